// The settings' page commands as the dispatcher runs them: each takes its keys, resolves
// the application folders afresh and does its file work inline on the worker.
#include "account_settings/account_settings.hpp"

#include "shell/app.hpp"

namespace korvo::account_settings::command {
namespace {

using shell::Args;
namespace arg = shell::arg;

using PageResult = std::expected<std::string, std::string>;

// The JSON answer of a command's result.
PageResult page_result(std::expected<std::string, std::string> json) { return json; }
PageResult page_result(const std::expected<void, std::string>& done) {
  return done ? PageResult("null") : std::unexpected(done.error());
}
PageResult page_result(const std::expected<NoticeState, std::string>& state) {
  return state ? PageResult(to_page_result(*state)) : std::unexpected(state.error());
}

// Answers with what `run` makes of the application folders, resolved afresh.
template <class Run>
void run_settings(const shell::Invoke& invoke, Run run) {
  auto paths = main::AppPaths::resolve(invoke.app->context().config.identifier);
  if (!paths) {
    invoke.responder.reject(paths.error());
    return;
  }
  shell::answer(invoke, page_result(run(*paths)));
}

}  // namespace

runtime::Task<void> chat_approval_modes_load(shell::Invoke invoke) {
  Args args(invoke);
  auto account = args.required<arg::Text>("account");
  if (!args.rejected()) {
    run_settings(invoke, [&](const main::AppPaths& paths) { return approval_modes(paths, *account); });
  }
  co_return;
}

runtime::Task<void> chat_approval_modes_save(shell::Invoke invoke) {
  Args args(invoke);
  auto account = args.required<arg::Text>("account");
  auto modes = args.required<ipc::codec::Map<arg::Text>>("modes");
  if (!args.rejected()) {
    run_settings(invoke, [&](const main::AppPaths& paths) { return save_approval_modes(paths, *account, *modes); });
  }
  co_return;
}

runtime::Task<void> desktop_notices_load(shell::Invoke invoke) {
  Args args(invoke);
  auto account = args.required<arg::Text>("account");
  if (!args.rejected()) {
    run_settings(invoke, [&](const main::AppPaths& paths) { return load_notices(paths, *account); });
  }
  co_return;
}

runtime::Task<void> desktop_notices_record(shell::Invoke invoke) {
  Args args(invoke);
  auto account = args.required<arg::Text>("account");
  auto notices = args.required<arg::Record<Notices>>("notices");
  if (!args.rejected()) {
    run_settings(invoke, [&](const main::AppPaths& paths) { return record_notices(paths, *account, *notices); });
  }
  co_return;
}

runtime::Task<void> desktop_notices_dismiss(shell::Invoke invoke) {
  Args args(invoke);
  auto account = args.required<arg::Text>("account");
  auto keys = args.required<arg::TextList>("keys");
  if (!args.rejected()) {
    run_settings(invoke, [&](const main::AppPaths& paths) { return dismiss_notices(paths, *account, *keys); });
  }
  co_return;
}

}  // namespace korvo::account_settings::command
