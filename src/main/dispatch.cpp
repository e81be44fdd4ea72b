// The program's own page commands by name: how each runs, and the arguments it takes,
// decoded in the order the command lists them.
#include "main/dispatch.hpp"

#include "chat_history/history.hpp"
#include "daemon/daemon.hpp"
#include "main/paths.hpp"
#include "main/zoom.hpp"
#include "updates/pending.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/channel.hpp"

#include "korvo/ipc/records.hpp"

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace korvo::main {
namespace {

namespace codec = ipc::codec;
using shell::Invoke;
using runtime::Task;

// Reads a command's argument keys one after the other; the first failure is kept and
// every later read is skipped, so the command answers the first key that failed.
class Args {
public:
  explicit Args(const Invoke& invoke) : invoke_(invoke) {}

  template <class Codec>
  std::optional<typename Codec::type> required(std::string_view key) {
    if (error_) {
      return std::nullopt;
    }
    auto v = shell::required_arg<Codec>(invoke_, invoke_.command, key);
    if (!v) {
      error_ = v.error();
      return std::nullopt;
    }
    return *std::move(v);
  }

  template <class Codec>
  std::optional<typename Codec::type> optional(std::string_view key) {
    if (error_) {
      return std::nullopt;
    }
    auto v = shell::optional_arg<Codec>(invoke_, invoke_.command, key);
    if (!v) {
      error_ = v.error();
      return std::nullopt;
    }
    return *std::move(v);
  }

  // The channel argument of a streamed command.
  void channel(std::string_view key) {
    if (error_) {
      return;
    }
    if (auto c = shell::Channel::from_arg(invoke_, invoke_.command, key); !c) {
      error_ = c.error();
    }
  }

  // When a key failed: answers its error and gives true.
  bool rejected() const {
    if (error_) {
      invoke_.responder.reject(*error_);
    }
    return error_.has_value();
  }

private:
  const Invoke& invoke_;
  std::optional<std::string> error_;
};

using Text = codec::Text;
using Uuid = codec::Uuid;
using Bool = codec::Bool;
using TextList = codec::List<codec::Text>;
using Mode = codec::Enum<ipc::ApprovalMode>;
using Decision = codec::Enum<ipc::ApprovalDecision>;
// Records and objects whose subsystem decodes them itself.
using Object = codec::Any;
using NewChatSession = codec::Record<chat_history::NewChatSession>;
using NewChatEvent = codec::Record<chat_history::NewChatEvent>;

void not_built(const Invoke& invoke) {
  invoke.responder.reject("command " + invoke.command + " is not available in this build yet");
}

// ---------------------------------------------------------------------------------------
// Synchronous arms: on the main thread, answered before the dispatcher returns.

void zoom_in_arm(Invoke& invoke) {
  if (auto r = step_zoom_in(*invoke.app); !r) {
    invoke.responder.reject(r.error().message);
    return;
  }
  invoke.responder.resolve_json("null");
}

void desktop_about_arm(Invoke& invoke) { not_built(invoke); }

void desktop_pending_update_arm(Invoke& invoke) {
  auto payload = updates::pending_payload(invoke.app->state<updates::UpdateState>());
  invoke.responder.resolve_json(payload ? payload->serialize() : "null");
}

void desktop_api_cancel_arm(Invoke& invoke) {
  Args args(invoke);
  args.required<Text>("id");
  if (args.rejected()) {
    return;
  }
  not_built(invoke);
}

// ---------------------------------------------------------------------------------------
// Asynchronous arms: each a task of the run-time that decodes its keys and answers.

Task<void> no_keys(Invoke invoke) {
  not_built(invoke);
  co_return;
}

Task<void> open_in_browser(Invoke invoke) {
  Args args(invoke);
  args.required<Text>("url");
  if (!args.rejected()) {
    not_built(invoke);
  }
  co_return;
}

// ---------------------------------------------------------------------------------------
// The daemon commands: each answers what its daemon call gives.

void answer(const Invoke& invoke, daemon::PageResult result) {
  if (result) {
    invoke.responder.resolve_json(*std::move(result));
  } else {
    invoke.responder.reject(std::move(result.error()));
  }
}

// The daemon commands without keys.
template <Task<daemon::PageResult> (*Command)()>
Task<void> daemon_arm(Invoke invoke) {
  auto running = Command();
  auto result = co_await std::move(running);
  answer(invoke, std::move(result));
}

Task<void> daemon_discover(Invoke invoke) {
  Args args(invoke);
  auto identity = args.required<codec::Record<daemon::AppIdentity>>("appIdentity");
  if (args.rejected()) {
    co_return;
  }
  auto running = daemon::daemon_discover(*std::move(identity), invoke.app->runtime());
  auto result = co_await std::move(running);
  answer(invoke, std::move(result));
}

Task<void> daemon_engine_set_paused(Invoke invoke) {
  Args args(invoke);
  auto paused = args.required<Bool>("paused");
  if (args.rejected()) {
    co_return;
  }
  auto running = daemon::daemon_engine_set_paused(*paused);
  auto result = co_await std::move(running);
  answer(invoke, std::move(result));
}

Task<void> daemon_engine_settings_set(Invoke invoke) {
  Args args(invoke);
  auto task_root = args.optional<Text>("taskRoot");
  if (args.rejected()) {
    co_return;
  }
  auto running = daemon::daemon_engine_settings_set(std::move(task_root));
  auto result = co_await std::move(running);
  answer(invoke, std::move(result));
}

Task<void> daemon_engine_runner_add(Invoke invoke) {
  Args args(invoke);
  auto workspace = args.required<Text>("workspace");
  auto project = args.required<Text>("project");
  auto working_dir = args.optional<Text>("workingDir");
  if (args.rejected()) {
    co_return;
  }
  auto running =
      daemon::daemon_engine_runner_add(*std::move(workspace), *std::move(project), std::move(working_dir));
  auto result = co_await std::move(running);
  answer(invoke, std::move(result));
}

// daemon_engine_runner_remove and daemon_engine_runner_rebind.
template <Task<daemon::PageResult> (*Command)(std::string)>
Task<void> daemon_runner_arm(Invoke invoke) {
  Args args(invoke);
  auto runner = args.required<Text>("runner");
  if (args.rejected()) {
    co_return;
  }
  auto running = Command(*std::move(runner));
  auto result = co_await std::move(running);
  answer(invoke, std::move(result));
}

// desktop_api_request reads its own raw frame.
Task<void> desktop_api_request(Invoke invoke) {
  not_built(invoke);
  co_return;
}

Task<void> desktop_api_stream(Invoke invoke) {
  Args args(invoke);
  args.required<Object>("request");
  args.channel("channel");
  if (!args.rejected()) {
    not_built(invoke);
  }
  co_return;
}

Task<void> desktop_session_handoff(Invoke invoke) {
  Args args(invoke);
  args.required<Text>("expectedUserId");
  if (!args.rejected()) {
    not_built(invoke);
  }
  co_return;
}

Task<void> auth_sync_set(Invoke invoke) {
  Args args(invoke);
  args.required<Object>("record");
  if (!args.rejected()) {
    not_built(invoke);
  }
  co_return;
}

Task<void> chat_warm(Invoke invoke) {
  Args args(invoke);
  args.required<Uuid>("chatSessionId");
  args.optional<Text>("runner");
  args.optional<Text>("cwd");
  args.optional<Text>("model");
  args.optional<Mode>("mode");
  args.optional<Text>("localThreadId");
  args.optional<Text>("localSessionId");
  if (!args.rejected()) {
    not_built(invoke);
  }
  co_return;
}

Task<void> chat_send(Invoke invoke) {
  Args args(invoke);
  args.required<Uuid>("chatSessionId");
  args.required<Uuid>("messageId");
  args.required<Text>("content");
  args.optional<Text>("runner");
  args.optional<Text>("cwd");
  args.optional<Text>("model");
  args.optional<Mode>("mode");
  args.optional<Text>("localThreadId");
  args.optional<Text>("localSessionId");
  if (!args.rejected()) {
    not_built(invoke);
  }
  co_return;
}

// chat_close and chat_cancel.
Task<void> chat_stop(Invoke invoke) {
  Args args(invoke);
  args.required<Uuid>("chatSessionId");
  args.optional<Text>("runner");
  args.optional<Text>("reason");
  if (!args.rejected()) {
    not_built(invoke);
  }
  co_return;
}

Task<void> chat_decide(Invoke invoke) {
  Args args(invoke);
  args.required<Uuid>("chatSessionId");
  args.required<Text>("localApprovalId");
  args.required<Decision>("decision");
  args.optional<Text>("runner");
  if (!args.rejected()) {
    not_built(invoke);
  }
  co_return;
}

// chat_approval_modes_load, desktop_notices_load.
Task<void> account_arm(Invoke invoke) {
  Args args(invoke);
  args.required<Text>("account");
  if (!args.rejected()) {
    not_built(invoke);
  }
  co_return;
}

// ---------------------------------------------------------------------------------------
// The history commands: their file and database work runs inline on the worker.

// Resolves the application folders, worked out anew for each command, and answers with
// what `run` makes of them: its record's JSON form, a JSON text as it is (a std::string
// result), null for none, or its error text.
template <class Run>
void run_history(const Invoke& invoke, Run run) {
  auto paths = AppPaths::resolve(invoke.app->context().config.identifier);
  if (!paths) {
    invoke.responder.reject(paths.error());
    return;
  }
  auto result = run(*paths);
  using T = typename decltype(result)::value_type;
  if (!result) {
    invoke.responder.reject(result.error());
  } else if constexpr (std::is_void_v<T>) {
    invoke.responder.resolve_json("null");
  } else if constexpr (std::is_same_v<T, std::string>) {
    invoke.responder.resolve_json(*std::move(result));
  } else {
    invoke.responder.resolve_json(chat_history::to_json(*result));
  }
}

Task<void> chat_list_sessions(Invoke invoke) {
  Args args(invoke);
  auto account = args.required<Text>("account");
  if (!args.rejected()) {
    run_history(invoke, [&](const AppPaths& paths) { return chat_history::list_sessions(paths, *account); });
  }
  co_return;
}

Task<void> chat_get_session(Invoke invoke) {
  Args args(invoke);
  auto account = args.required<Text>("account");
  auto id = args.required<Text>("sessionId");
  if (!args.rejected()) {
    run_history(invoke, [&](const AppPaths& paths) { return chat_history::get_session(paths, *account, *id); });
  }
  co_return;
}

Task<void> chat_create_session(Invoke invoke) {
  Args args(invoke);
  auto account = args.required<Text>("account");
  auto session = args.required<NewChatSession>("session");
  if (!args.rejected()) {
    run_history(invoke,
                [&](const AppPaths& paths) { return chat_history::create_session(paths, *account, *session); });
  }
  co_return;
}

Task<void> chat_rename_session(Invoke invoke) {
  Args args(invoke);
  auto account = args.required<Text>("account");
  auto id = args.required<Text>("sessionId");
  auto title = args.required<Text>("title");
  if (!args.rejected()) {
    run_history(invoke,
                [&](const AppPaths& paths) { return chat_history::rename_session(paths, *account, *id, *title); });
  }
  co_return;
}

Task<void> chat_set_thread_id(Invoke invoke) {
  Args args(invoke);
  auto account = args.required<Text>("account");
  auto id = args.required<Text>("sessionId");
  auto thread = args.required<Text>("engineThreadId");
  if (!args.rejected()) {
    run_history(invoke,
                [&](const AppPaths& paths) { return chat_history::set_thread_id(paths, *account, *id, *thread); });
  }
  co_return;
}

Task<void> chat_delete_session(Invoke invoke) {
  Args args(invoke);
  auto account = args.required<Text>("account");
  auto id = args.required<Text>("sessionId");
  if (!args.rejected()) {
    run_history(invoke, [&](const AppPaths& paths) { return chat_history::delete_session(paths, *account, *id); });
  }
  co_return;
}

Task<void> chat_list_events(Invoke invoke) {
  Args args(invoke);
  auto account = args.required<Text>("account");
  auto id = args.required<Text>("sessionId");
  if (!args.rejected()) {
    run_history(invoke, [&](const AppPaths& paths) { return chat_history::list_events_json(paths, *account, *id); });
  }
  co_return;
}

Task<void> chat_append_event(Invoke invoke) {
  Args args(invoke);
  auto account = args.required<Text>("account");
  auto id = args.required<Text>("sessionId");
  auto event = args.required<NewChatEvent>("event");
  if (!args.rejected()) {
    run_history(invoke,
                [&](const AppPaths& paths) { return chat_history::append_event(paths, *account, *id, *event); });
  }
  co_return;
}

Task<void> chat_clear_history(Invoke invoke) {
  Args args(invoke);
  auto account = args.required<Text>("account");
  if (!args.rejected()) {
    run_history(invoke, [&](const AppPaths& paths) { return chat_history::clear_history(paths, *account); });
  }
  co_return;
}

Task<void> chat_working_dir(Invoke invoke) {
  Args args(invoke);
  auto account = args.required<Text>("account");
  auto workspace = args.required<Text>("workspace");
  auto project = args.required<Text>("project");
  if (!args.rejected()) {
    run_history(invoke, [&](const AppPaths& paths) -> std::expected<std::string, std::string> {
      auto folder = chat_history::work_dir(paths.chat, *account, *workspace, *project);
      if (!folder) {
        return std::unexpected(folder.error());
      }
      std::string json;
      ipc::append_json_string(json, chat_history::path_text(*folder));
      return json;
    });
  }
  co_return;
}

Task<void> chat_approval_modes_save(Invoke invoke) {
  Args args(invoke);
  args.required<Text>("account");
  args.required<Object>("modes");
  if (!args.rejected()) {
    not_built(invoke);
  }
  co_return;
}

Task<void> desktop_notices_record(Invoke invoke) {
  Args args(invoke);
  args.required<Text>("account");
  args.required<Object>("notices");
  if (!args.rejected()) {
    not_built(invoke);
  }
  co_return;
}

Task<void> desktop_notices_dismiss(Invoke invoke) {
  Args args(invoke);
  args.required<Text>("account");
  args.required<TextList>("keys");
  if (!args.rejected()) {
    not_built(invoke);
  }
  co_return;
}

Task<void> legacy_restore_folder(Invoke invoke) {
  Args args(invoke);
  args.required<Text>("runner");
  args.required<Text>("workingDir");
  if (!args.rejected()) {
    not_built(invoke);
  }
  co_return;
}

Task<void> legacy_finish(Invoke invoke) {
  Args args(invoke);
  args.required<Text>("dir");
  args.required<Text>("account");
  args.optional<Text>("daemonAccount");
  if (!args.rejected()) {
    not_built(invoke);
  }
  co_return;
}

Task<void> korvo_cli_login(Invoke invoke) {
  Args args(invoke);
  args.required<Text>("deviceCode");
  args.required<Text>("cloudUrl");
  args.optional<Text>("workspace");
  args.optional<Bool>("force");
  if (!args.rejected()) {
    not_built(invoke);
  }
  co_return;
}

Task<void> korvo_cli_logout(Invoke invoke) {
  Args args(invoke);
  args.optional<Bool>("localOnly");
  if (!args.rejected()) {
    not_built(invoke);
  }
  co_return;
}

Task<void> korvo_cli_engine_login(Invoke invoke) {
  Args args(invoke);
  args.required<Text>("deviceCode");
  if (!args.rejected()) {
    not_built(invoke);
  }
  co_return;
}

struct Arm {
  std::string_view name;
  void (*sync)(Invoke&);
  Task<void> (*async)(Invoke);
};

constexpr Arm sync_arm(std::string_view name, void (*fn)(Invoke&)) { return {name, fn, nullptr}; }
constexpr Arm async_arm(std::string_view name, Task<void> (*fn)(Invoke)) { return {name, nullptr, fn}; }

constexpr std::array<Arm, 58> arms{{
    sync_arm("zoom_in", zoom_in_arm),
    sync_arm("desktop_about", desktop_about_arm),
    sync_arm("desktop_pending_update", desktop_pending_update_arm),
    async_arm("desktop_clear_web_data", no_keys),
    async_arm("open_in_browser", open_in_browser),
    async_arm("daemon_hello", daemon_arm<daemon::daemon_hello>),
    async_arm("daemon_status", daemon_arm<daemon::daemon_status>),
    async_arm("daemon_runners", daemon_arm<daemon::daemon_runners>),
    async_arm("daemon_discover", daemon_discover),
    async_arm("daemon_reconnect", daemon_arm<daemon::daemon_reconnect>),
    async_arm("daemon_active_runs", daemon_arm<daemon::daemon_active_runs>),
    async_arm("daemon_engine_status", daemon_arm<daemon::daemon_engine_status>),
    async_arm("daemon_engine_set_paused", daemon_engine_set_paused),
    async_arm("daemon_engine_settings_get", daemon_arm<daemon::daemon_engine_settings_get>),
    async_arm("daemon_engine_settings_set", daemon_engine_settings_set),
    async_arm("daemon_engine_runner_add", daemon_engine_runner_add),
    async_arm("daemon_engine_runner_remove", daemon_runner_arm<daemon::daemon_engine_runner_remove>),
    async_arm("daemon_engine_runner_rebind", daemon_runner_arm<daemon::daemon_engine_runner_rebind>),
    async_arm("daemon_credentials_reload", daemon_arm<daemon::daemon_credentials_reload>),
    async_arm("desktop_api_request", desktop_api_request),
    async_arm("desktop_api_stream", desktop_api_stream),
    sync_arm("desktop_api_cancel", desktop_api_cancel_arm),
    async_arm("desktop_session_handoff", desktop_session_handoff),
    async_arm("auth_sync_get", no_keys),
    async_arm("auth_sync_set", auth_sync_set),
    async_arm("auth_sync_mark_sign_in", no_keys),
    async_arm("chat_warm", chat_warm),
    async_arm("chat_send", chat_send),
    async_arm("chat_close", chat_stop),
    async_arm("chat_cancel", chat_stop),
    async_arm("chat_decide", chat_decide),
    async_arm("chat_list_sessions", chat_list_sessions),
    async_arm("chat_get_session", chat_get_session),
    async_arm("chat_create_session", chat_create_session),
    async_arm("chat_rename_session", chat_rename_session),
    async_arm("chat_set_thread_id", chat_set_thread_id),
    async_arm("chat_delete_session", chat_delete_session),
    async_arm("chat_list_events", chat_list_events),
    async_arm("chat_append_event", chat_append_event),
    async_arm("chat_clear_history", chat_clear_history),
    async_arm("chat_working_dir", chat_working_dir),
    async_arm("chat_approval_modes_load", account_arm),
    async_arm("chat_approval_modes_save", chat_approval_modes_save),
    async_arm("desktop_notices_load", account_arm),
    async_arm("desktop_notices_record", desktop_notices_record),
    async_arm("desktop_notices_dismiss", desktop_notices_dismiss),
    async_arm("legacy_scan", no_keys),
    async_arm("legacy_restore_folder", legacy_restore_folder),
    async_arm("legacy_finish", legacy_finish),
    async_arm("detect_korvo_cli", no_keys),
    async_arm("install_korvo_cli", no_keys),
    async_arm("korvo_cli_login", korvo_cli_login),
    async_arm("korvo_cli_logout", korvo_cli_logout),
    async_arm("korvo_cli_engine_login", korvo_cli_engine_login),
    async_arm("daemon_install_service", no_keys),
    async_arm("daemon_ensure_engine", no_keys),
    async_arm("daemon_update_cli", no_keys),
    async_arm("desktop_install_update", no_keys),
}};

}  // namespace

bool dispatch_command(Invoke& invoke) {
  for (const Arm& arm : arms) {
    if (invoke.command != arm.name) {
      continue;
    }
    if (arm.sync) {
      arm.sync(invoke);
    } else {
      // The task owns the command from here on: nothing cancels it, and it answers
      // even when the page that called is gone.
      auto& rt = invoke.app->runtime();
      rt.spawn(arm.async(std::move(invoke)));
    }
    return true;
  }
  return false;
}

}  // namespace korvo::main
