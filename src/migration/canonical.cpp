/*
 * Resolves a path with realpath. Paths with a NUL are refused first, because the C string would
 * cut them short.
 */
#include "migration/canonical.hpp"

#include "base/files.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace korvo::migration {

std::expected<std::filesystem::path, std::string> canonical_path(const std::filesystem::path& path) {
  if (base::has_nul(path)) {
    return std::unexpected(std::string(base::nul_in_path));
  }
  // realpath given nullptr allocates its result, so std::free releases it.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    return std::unexpected(base::os_error(errno));
  }
  return std::filesystem::path(resolved.get());
}

}  // namespace korvo::migration
