// The history's page commands: each takes its keys, then the application folders,
// resolved afresh, and does its file and database work inline on the worker.
#include "chat_history/history.hpp"

#include "base/files.hpp"
#include "shell/app.hpp"

#include "korvo/ipc/json_writer.hpp"

namespace korvo::chat_history {
namespace {

namespace key = shell::key;
using shell::async;

// The work folder's path as a JSON text.
std::expected<shell::RawJson, std::string> chat_working_dir(const base::AppPaths& paths, std::string_view account,
                                                            std::string_view workspace, std::string_view project) {
  // work_dir checks each name and creates the folders; its error, whether a refused name or a
  // failed creation, becomes the command's answer as it is.
  auto folder = work_dir(paths.chat, account, workspace, project);
  if (!folder) {
    return std::unexpected(folder.error());
  }
  std::string json;
  // The path text is written quoted and escaped, so the answer is one JSON string rather than a
  // bare path.
  ipc::append_json_string(json, base::path_text(*folder));
  return shell::RawJson{std::move(json)};
}

// Each row pairs a command name as the page sends it with the function it runs and the keys taken
// from its arguments, in the order of that function's parameters after the application folders.
// chat_list_events runs list_events_json, not list_events, so its events go straight into the
// answer's text.
constexpr std::array table{
    async<"chat_list_sessions", list_sessions, key::text<"account">>(),
    async<"chat_get_session", get_session, key::text<"account">, key::text<"sessionId">>(),
    async<"chat_create_session", create_session, key::text<"account">, key::record<"session", NewChatSession>>(),
    async<"chat_rename_session", rename_session, key::text<"account">, key::text<"sessionId">, key::text<"title">>(),
    async<"chat_set_thread_id", set_thread_id, key::text<"account">, key::text<"sessionId">,
          key::text<"engineThreadId">>(),
    async<"chat_delete_session", delete_session, key::text<"account">, key::text<"sessionId">>(),
    async<"chat_list_events", list_events_json, key::text<"account">, key::text<"sessionId">>(),
    async<"chat_append_event", append_event, key::text<"account">, key::text<"sessionId">,
          key::record<"event", NewChatEvent>>(),
    async<"chat_clear_history", clear_history, key::text<"account">>(),
    async<"chat_working_dir", chat_working_dir, key::text<"account">, key::text<"workspace">, key::text<"project">>(),
};

}  // namespace

// The table is a constant of this file, so the span over it stays valid for the whole run.
std::span<const shell::CommandArm> commands() { return table; }

}  // namespace korvo::chat_history
