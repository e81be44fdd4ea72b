// The finish moves files, so it runs on the blocking pool while the command's task waits.
#include "runtime/frame_warning.hpp"

#include "migration/migration.hpp"

namespace korvo::migration {

runtime::Task<std::expected<LegacyFinishResult, std::string>> finish_on_pool(runtime::Runtime& rt, std::string dir,
                                                                             std::string account,
                                                                             std::optional<std::string> daemon_account,
                                                                             base::AppPaths paths,
                                                                             base::StandardDirs dirs) {
  // The closure owns moved copies, so the views passed to finish_legacy_folder point into its own
  // strings while it runs on the pool.
  auto finish = [dir = std::move(dir), account = std::move(account), daemon_account = std::move(daemon_account),
                 paths = std::move(paths),
                 dirs = std::move(dirs)] { return finish_legacy_folder(dir, account, daemon_account, paths, dirs); };
  auto finishing = runtime::run_blocking(rt, std::move(finish));
  auto finished = co_await std::move(finishing);
  // A failure of the pool task itself, as opposed to an error returned by finish, becomes text
  // prefixed "migration task failed: ".
  co_return runtime::task_result(std::move(finished), "migration task failed: ");
}

}  // namespace korvo::migration
