/*
 * Finds the resources folder through the Linux /proc/self/exe link, which names the running
 * executable.
 */
#include "shell/resources.hpp"

#include <system_error>

namespace korvo::shell {

Result<std::filesystem::path> resources_beside_executable() {
  std::error_code ec;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || executable.empty()) {
    return std::unexpected(Error{"unknown path"});
  }
  return executable.parent_path() / "resources";
}

}  // namespace korvo::shell
