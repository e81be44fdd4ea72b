// Pointing a runner of the daemon back at a task folder of the older layout.
#include "migration/canonical.hpp"
#include "migration/migration.hpp"

#include "base/files.hpp"

#include <sys/stat.h>

namespace korvo::migration {

runtime::Task<std::expected<void, std::string>> restore_folder(base::AppPaths paths, std::string runner,
                                                               std::string working_dir) {
  // A folder that is gone (or cannot be looked at) has nothing to restore.
  struct stat st{};
  std::filesystem::path given(working_dir);
  if (base::has_nul(given) || ::stat(given.c_str(), &st) != 0) {
    co_return std::expected<void, std::string>();
  }
  auto root = canonical_path(paths.managed / "workdirs");
  if (!root) {
    co_return std::unexpected("legacy task folders: " + root.error());
  }
  auto folder = canonical_path(given);
  if (!folder) {
    co_return std::unexpected("legacy task folder " + working_dir + ": " + folder.error());
  }
  // Strictly inside, by whole components: "workdirs2" beside the root is outside.
  if (!daemon::path_is_under(*folder, *root) || daemon::same_path(*folder, *root)) {
    co_return std::unexpected(working_dir + " is not a legacy task folder");
  }
  auto calling = daemon::set_runner_working_dir(std::move(runner), *std::move(folder));
  auto done = co_await std::move(calling);
  co_return done;
}

}  // namespace korvo::migration
