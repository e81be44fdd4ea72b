// The page's commands of sign-in: each does its work inline on the worker that runs it
// and answers once.
#include "handoff/handoff.hpp"

#include "desktop_http/desktop_http.hpp"

namespace korvo::handoff {
namespace {

namespace key = shell::key;
using shell::async;

runtime::Task<std::expected<shell::RawJson, std::string>> desktop_session_handoff(const shell::Invoke& invoke,
                                                                                  std::string expected_user_id) {
  if (!invoke.webview) {
    co_return std::unexpected(std::string(desktop_http::not_a_window_text));
  }
  auto& http = invoke.app->state<desktop_http::DesktopHttp>();
  auto running = session_handoff(desktop_http::webview_of(invoke), http, std::move(expected_user_id));
  auto result = co_await std::move(running);
  co_return result;
}

// The record, or null when there is none.
std::expected<shell::RawJson, std::string> auth_sync_get(const shell::App& app) {
  auto read = read_auth_sync(app);
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  std::string json = "null";
  if (const auto& record = *read) {
    json.clear();
    record->serialize(json);
  }
  return shell::RawJson{std::move(json)};
}

constexpr std::array table{
    async<"desktop_session_handoff", desktop_session_handoff, key::text<"expectedUserId">>(),
    async<"auth_sync_get", auth_sync_get>(),
    async<"auth_sync_set", write_auth_sync, key::record<"record", AuthSyncRecord>>(),
    async<"auth_sync_mark_sign_in", mark_fresh_sign_in>(),
};

}  // namespace

std::span<const shell::CommandArm> commands() { return table; }

}  // namespace korvo::handoff
