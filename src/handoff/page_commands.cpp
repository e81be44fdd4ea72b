// The page's commands of sign-in.
#include "handoff/handoff.hpp"

#include "desktop_http/desktop_http.hpp"

namespace korvo::handoff {
namespace {

namespace key = shell::key;
using shell::async;

// Refuses a call that came from no window before touching the HTTP state; otherwise it runs
// `session_handoff` with the app's DesktopHttp and passes its result through unchanged.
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

// Each row pairs a command name with its handler and the page's argument keys: "expectedUserId"
// arrives as text, and "record" is decoded as an AuthSyncRecord before the handler runs.
constexpr std::array table{
    async<"desktop_session_handoff", desktop_session_handoff, key::text<"expectedUserId">>(),
    async<"auth_sync_get", auth_sync_get>(),
    async<"auth_sync_set", auth_sync_set, key::record<"record", AuthSyncRecord>>(),
    async<"auth_sync_mark_sign_in", auth_sync_mark_sign_in>(),
};

}  // namespace

// A view of the static table, valid for the life of the program.
std::span<const shell::CommandArm> commands() { return table; }

}  // namespace korvo::handoff
