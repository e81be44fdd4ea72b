/*
 * Locates the daemon's socket as korvo.sock in the resolved runtime folder, or returns the folder
 * lookup's error.
 */
#include "daemon/daemon.hpp"

#include "base/folders.hpp"

namespace korvo::daemon {

std::expected<std::filesystem::path, std::string> socket_path() {
  auto dirs = base::StandardDirs::resolve();
  if (!dirs) {
    return std::unexpected(dirs.error());
  }
  return dirs->runtime / "korvo.sock";
}

}  // namespace korvo::daemon
