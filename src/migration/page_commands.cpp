// The migration's page commands as the dispatcher runs them. The scan and the restore's
// checks run inline on the worker; the finish moves files and runs on the blocking pool.
#include "migration/migration.hpp"

#include "shell/app.hpp"

namespace korvo::migration::command {
namespace {

using shell::Args;
namespace arg = shell::arg;

std::expected<main::AppPaths, std::string> app_paths(const shell::Invoke& invoke) {
  return main::AppPaths::resolve(invoke.app->context().config.identifier);
}

}  // namespace

runtime::Task<void> legacy_scan(shell::Invoke invoke) {
  auto paths = app_paths(invoke);
  shell::answer(invoke, paths ? migration::legacy_scan(*paths) : std::unexpected(paths.error()));
  co_return;
}

runtime::Task<void> legacy_restore_folder(shell::Invoke invoke) {
  Args args(invoke);
  auto runner = args.required<arg::Text>("runner");
  auto working_dir = args.required<arg::Text>("workingDir");
  if (args.rejected()) {
    co_return;
  }
  auto paths = app_paths(invoke);
  if (!paths) {
    invoke.responder.reject(paths.error());
    co_return;
  }
  auto restoring = restore_folder(*std::move(paths), *std::move(runner), *std::move(working_dir));
  auto restored = co_await std::move(restoring);
  shell::answer_done(invoke, restored);
}

runtime::Task<void> legacy_finish(shell::Invoke invoke) {
  Args args(invoke);
  auto dir = args.required<arg::Text>("dir");
  auto account = args.required<arg::Text>("account");
  auto daemon_account = args.optional<arg::Text>("daemonAccount");
  if (args.rejected()) {
    co_return;
  }
  auto paths = app_paths(invoke);
  if (!paths) {
    invoke.responder.reject(paths.error());
    co_return;
  }
  auto dirs = main::StandardDirs::resolve();
  if (!dirs) {
    invoke.responder.reject(dirs.error());
    co_return;
  }
  auto finishing = finish_on_pool(invoke.app->runtime(), *std::move(dir), *std::move(account),
                                  std::move(daemon_account), *std::move(paths), *std::move(dirs));
  auto finished = co_await std::move(finishing);
  shell::answer(invoke, finished ? to_json(*finished) : std::unexpected(finished.error()));
}

}  // namespace korvo::migration::command
