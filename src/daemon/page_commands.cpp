// The daemon's page commands as the dispatcher runs them: each takes its keys, calls the
// daemon and answers what the call gives.
#include "daemon/daemon.hpp"

#include "shell/app.hpp"

namespace korvo::daemon::command {
namespace {

using shell::Args;
namespace arg = shell::arg;

// Awaits a daemon command and answers with what it gave. The commands bind each awaited
// task to a named local first: g++ 12 destroys temporaries of a co_await expression twice.
template <class Running>
runtime::Task<void> answer_with(shell::Invoke invoke, Running running) {
  auto result = co_await std::move(running);
  shell::answer(invoke, std::move(result));
}

}  // namespace

runtime::Task<void> daemon_hello(shell::Invoke invoke) {
  return answer_with(std::move(invoke), daemon::daemon_hello());
}
runtime::Task<void> daemon_status(shell::Invoke invoke) {
  return answer_with(std::move(invoke), daemon::daemon_status());
}
runtime::Task<void> daemon_runners(shell::Invoke invoke) {
  return answer_with(std::move(invoke), daemon::daemon_runners());
}
runtime::Task<void> daemon_reconnect(shell::Invoke invoke) {
  return answer_with(std::move(invoke), daemon::daemon_reconnect());
}
runtime::Task<void> daemon_active_runs(shell::Invoke invoke) {
  return answer_with(std::move(invoke), daemon::daemon_active_runs());
}
runtime::Task<void> daemon_engine_status(shell::Invoke invoke) {
  return answer_with(std::move(invoke), daemon::daemon_engine_status());
}
runtime::Task<void> daemon_engine_settings_get(shell::Invoke invoke) {
  return answer_with(std::move(invoke), daemon::daemon_engine_settings_get());
}
runtime::Task<void> daemon_credentials_reload(shell::Invoke invoke) {
  return answer_with(std::move(invoke), daemon::daemon_credentials_reload());
}

runtime::Task<void> daemon_discover(shell::Invoke invoke) {
  Args args(invoke);
  auto identity = args.required<arg::Record<AppIdentity>>("appIdentity");
  if (args.rejected()) {
    co_return;
  }
  auto running = daemon::daemon_discover(*std::move(identity), invoke.app->runtime());
  auto answering = answer_with(std::move(invoke), std::move(running));
  co_await std::move(answering);
}

runtime::Task<void> daemon_engine_set_paused(shell::Invoke invoke) {
  Args args(invoke);
  auto paused = args.required<arg::Bool>("paused");
  if (args.rejected()) {
    co_return;
  }
  auto running = daemon::daemon_engine_set_paused(*paused);
  auto answering = answer_with(std::move(invoke), std::move(running));
  co_await std::move(answering);
}

runtime::Task<void> daemon_engine_settings_set(shell::Invoke invoke) {
  Args args(invoke);
  auto task_root = args.optional<arg::Text>("taskRoot");
  if (args.rejected()) {
    co_return;
  }
  auto running = daemon::daemon_engine_settings_set(std::move(task_root));
  auto answering = answer_with(std::move(invoke), std::move(running));
  co_await std::move(answering);
}

runtime::Task<void> daemon_engine_runner_add(shell::Invoke invoke) {
  Args args(invoke);
  auto workspace = args.required<arg::Text>("workspace");
  auto project = args.required<arg::Text>("project");
  auto working_dir = args.optional<arg::Text>("workingDir");
  if (args.rejected()) {
    co_return;
  }
  auto running = daemon::daemon_engine_runner_add(*std::move(workspace), *std::move(project), std::move(working_dir));
  auto answering = answer_with(std::move(invoke), std::move(running));
  co_await std::move(answering);
}

runtime::Task<void> daemon_engine_runner_remove(shell::Invoke invoke) {
  Args args(invoke);
  auto runner = args.required<arg::Text>("runner");
  if (args.rejected()) {
    co_return;
  }
  auto running = daemon::daemon_engine_runner_remove(*std::move(runner));
  auto answering = answer_with(std::move(invoke), std::move(running));
  co_await std::move(answering);
}

runtime::Task<void> daemon_engine_runner_rebind(shell::Invoke invoke) {
  Args args(invoke);
  auto runner = args.required<arg::Text>("runner");
  if (args.rejected()) {
    co_return;
  }
  auto running = daemon::daemon_engine_runner_rebind(*std::move(runner));
  auto answering = answer_with(std::move(invoke), std::move(running));
  co_await std::move(answering);
}

}  // namespace korvo::daemon::command
