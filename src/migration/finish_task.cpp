// The finish moves files, so it runs on the blocking pool while the command's task waits.
#include "migration/migration.hpp"

#include <exception>

namespace korvo::migration {

runtime::Task<std::expected<LegacyFinishResult, std::string>> finish_on_pool(runtime::Runtime& rt, std::string dir,
                                                                             std::string account,
                                                                             std::optional<std::string> daemon_account,
                                                                             main::AppPaths paths,
                                                                             main::StandardDirs dirs) {
  auto finish = [dir = std::move(dir), account = std::move(account), daemon_account = std::move(daemon_account),
                 paths = std::move(paths),
                 dirs = std::move(dirs)] { return finish_legacy_folder(dir, account, daemon_account, paths, dirs); };
  std::optional<std::expected<LegacyFinishResult, std::string>> finished;
  std::string failure;
  try {
    auto finishing = rt.blocking(std::move(finish));
    finished = co_await std::move(finishing);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "the task panicked";
  }
  if (finished) {
    co_return *std::move(finished);
  }
  co_return std::unexpected("migration task failed: " + failure);
}

}  // namespace korvo::migration
