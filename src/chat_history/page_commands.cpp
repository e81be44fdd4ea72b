// The history's page commands as the dispatcher runs them: each takes its keys, resolves
// the application folders afresh and does its file and database work inline on the
// worker.
#include "chat_history/history.hpp"

#include "base/files.hpp"
#include "shell/app.hpp"

#include "korvo/ipc/json_writer.hpp"

#include <type_traits>

namespace korvo::chat_history::command {
namespace {

using shell::Args;
namespace arg = shell::arg;

// Answers with what `run` makes of the application folders: its record's JSON form, a
// JSON text as it is (a std::string result), null for none, or its error text.
template <class Run>
void run_history(const shell::Invoke& invoke, Run run) {
  auto paths = main::AppPaths::resolve(invoke.app->context().config.identifier);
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
    invoke.responder.resolve_json(to_json(*result));
  }
}

}  // namespace

runtime::Task<void> chat_list_sessions(shell::Invoke invoke) {
  Args args(invoke);
  auto account = args.required<arg::Text>("account");
  if (!args.rejected()) {
    run_history(invoke, [&](const main::AppPaths& paths) { return list_sessions(paths, *account); });
  }
  co_return;
}

runtime::Task<void> chat_get_session(shell::Invoke invoke) {
  Args args(invoke);
  auto account = args.required<arg::Text>("account");
  auto id = args.required<arg::Text>("sessionId");
  if (!args.rejected()) {
    run_history(invoke, [&](const main::AppPaths& paths) { return get_session(paths, *account, *id); });
  }
  co_return;
}

runtime::Task<void> chat_create_session(shell::Invoke invoke) {
  Args args(invoke);
  auto account = args.required<arg::Text>("account");
  auto session = args.required<arg::Record<NewChatSession>>("session");
  if (!args.rejected()) {
    run_history(invoke, [&](const main::AppPaths& paths) { return create_session(paths, *account, *session); });
  }
  co_return;
}

runtime::Task<void> chat_rename_session(shell::Invoke invoke) {
  Args args(invoke);
  auto account = args.required<arg::Text>("account");
  auto id = args.required<arg::Text>("sessionId");
  auto title = args.required<arg::Text>("title");
  if (!args.rejected()) {
    run_history(invoke, [&](const main::AppPaths& paths) { return rename_session(paths, *account, *id, *title); });
  }
  co_return;
}

runtime::Task<void> chat_set_thread_id(shell::Invoke invoke) {
  Args args(invoke);
  auto account = args.required<arg::Text>("account");
  auto id = args.required<arg::Text>("sessionId");
  auto thread = args.required<arg::Text>("engineThreadId");
  if (!args.rejected()) {
    run_history(invoke, [&](const main::AppPaths& paths) { return set_thread_id(paths, *account, *id, *thread); });
  }
  co_return;
}

runtime::Task<void> chat_delete_session(shell::Invoke invoke) {
  Args args(invoke);
  auto account = args.required<arg::Text>("account");
  auto id = args.required<arg::Text>("sessionId");
  if (!args.rejected()) {
    run_history(invoke, [&](const main::AppPaths& paths) { return delete_session(paths, *account, *id); });
  }
  co_return;
}

runtime::Task<void> chat_list_events(shell::Invoke invoke) {
  Args args(invoke);
  auto account = args.required<arg::Text>("account");
  auto id = args.required<arg::Text>("sessionId");
  if (!args.rejected()) {
    run_history(invoke, [&](const main::AppPaths& paths) { return list_events_json(paths, *account, *id); });
  }
  co_return;
}

runtime::Task<void> chat_append_event(shell::Invoke invoke) {
  Args args(invoke);
  auto account = args.required<arg::Text>("account");
  auto id = args.required<arg::Text>("sessionId");
  auto event = args.required<arg::Record<NewChatEvent>>("event");
  if (!args.rejected()) {
    run_history(invoke, [&](const main::AppPaths& paths) { return append_event(paths, *account, *id, *event); });
  }
  co_return;
}

runtime::Task<void> chat_clear_history(shell::Invoke invoke) {
  Args args(invoke);
  auto account = args.required<arg::Text>("account");
  if (!args.rejected()) {
    run_history(invoke, [&](const main::AppPaths& paths) { return clear_history(paths, *account); });
  }
  co_return;
}

runtime::Task<void> chat_working_dir(shell::Invoke invoke) {
  Args args(invoke);
  auto account = args.required<arg::Text>("account");
  auto workspace = args.required<arg::Text>("workspace");
  auto project = args.required<arg::Text>("project");
  if (!args.rejected()) {
    run_history(invoke, [&](const main::AppPaths& paths) -> std::expected<std::string, std::string> {
      auto folder = work_dir(paths.chat, *account, *workspace, *project);
      if (!folder) {
        return std::unexpected(folder.error());
      }
      std::string json;
      ipc::append_json_string(json, base::path_text(*folder));
      return json;
    });
  }
  co_return;
}

}  // namespace korvo::chat_history::command
