// The set-up's page commands that run one blocking body and answer what it gave.
#include "setup/setup.hpp"

#include "korvo_cli/korvo_cli.hpp"
#include "shell/app.hpp"

namespace korvo::setup::command {
namespace {

using shell::Args;
namespace arg = shell::arg;

// Runs `body` on the blocking pool and answers null, its error text, or `task_failure`
// with what its task threw.
template <class Body>
runtime::Task<void> answer_blocking(shell::Invoke invoke, Body body) {
  auto running = korvo_cli::run_blocking(invoke.app->runtime(), std::move(body));
  auto result = co_await std::move(running);
  shell::answer_done(invoke, korvo_cli::task_result(std::move(result), task_failure));
}

}  // namespace

runtime::Task<void> daemon_ensure_engine(shell::Invoke invoke) {
  shell::App& app = *invoke.app;
  return answer_blocking(std::move(invoke), [&app] { return ensure_engine(app); });
}

runtime::Task<void> daemon_update_cli(shell::Invoke invoke) {
  shell::App& app = *invoke.app;
  auto bundled = korvo_cli::bundled_cli_path(app);
  return answer_blocking(std::move(invoke), [&app, bundled] { return update_cli(app, bundled); });
}

runtime::Task<void> korvo_cli_logout(shell::Invoke invoke) {
  Args args(invoke);
  auto local_only = args.optional<arg::Bool>("localOnly");
  if (args.rejected()) {
    co_return;
  }
  shell::App& app = *invoke.app;
  auto answering =
      answer_blocking(std::move(invoke), [&app, local = local_only.value_or(false)] { return cli_logout(app, local); });
  co_await std::move(answering);
}

runtime::Task<void> korvo_cli_engine_login(shell::Invoke invoke) {
  Args args(invoke);
  auto device_code = args.required<arg::Text>("deviceCode");
  if (args.rejected()) {
    co_return;
  }
  shell::App& app = *invoke.app;
  auto answering =
      answer_blocking(std::move(invoke), [&app, code = *std::move(device_code)] { return engine_login(app, code); });
  co_await std::move(answering);
}

}  // namespace korvo::setup::command
