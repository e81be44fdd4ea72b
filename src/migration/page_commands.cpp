// The migration's page commands. The restore's checks run inline on the worker; the scan,
// whose reads wait out another program's lease on a file, and the finish, which moves
// files, run on the blocking pool.
#include "migration/migration.hpp"

#include "shell/app.hpp"

namespace korvo::migration {
namespace {

namespace key = shell::key;
using shell::async;

runtime::Task<std::expected<shell::RawJson, std::string>> scan_on_pool(runtime::Runtime& rt, base::AppPaths paths) {
  auto scanning = runtime::run_blocking(rt, [paths = std::move(paths)] { return legacy_scan(paths); });
  auto scanned = co_await std::move(scanning);
  co_return runtime::task_result(std::move(scanned), "migration task failed: ");
}

runtime::Task<std::expected<LegacyFinishResult, std::string>> legacy_finish(runtime::Runtime& rt, base::AppPaths paths,
                                                                            std::string dir, std::string account,
                                                                            std::optional<std::string> daemon_account) {
  auto dirs = base::StandardDirs::resolve();
  if (!dirs) {
    co_return std::unexpected(dirs.error());
  }
  auto finishing = finish_on_pool(rt, std::move(dir), std::move(account), std::move(daemon_account), std::move(paths),
                                  *std::move(dirs));
  auto finished = co_await std::move(finishing);
  co_return finished;
}

constexpr std::array table{
    async<"legacy_scan", scan_on_pool>(),
    async<"legacy_restore_folder", restore_folder, key::text<"runner">, key::text<"workingDir">>(),
    async<"legacy_finish", legacy_finish, key::text<"dir">, key::text<"account">,
          key::optional_text<"daemonAccount">>(),
};

}  // namespace

std::span<const shell::CommandArm> commands() { return table; }

}  // namespace korvo::migration
