// The page's commands of sign-in: each decodes its keys, does its work inline on the
// worker that runs it and answers once.
#include "handoff/handoff.hpp"

#include "desktop_http/desktop_http.hpp"
#include "shell/args.hpp"

namespace korvo::handoff::command {

namespace arg = shell::arg;

runtime::Task<void> desktop_session_handoff(shell::Invoke invoke) {
  shell::Args args(invoke);
  auto expected = args.required<arg::Text>("expectedUserId");
  if (args.rejected()) {
    co_return;
  }
  if (!invoke.webview) {
    invoke.responder.reject(std::string(desktop_http::not_a_window_text));
    co_return;
  }
  auto& http = invoke.app->state<desktop_http::DesktopHttp>();
  auto running = session_handoff(desktop_http::webview_of(invoke), http, *std::move(expected));
  auto result = co_await std::move(running);
  shell::answer(invoke, std::move(result));
}

runtime::Task<void> auth_sync_get(shell::Invoke invoke) {
  auto read = read_auth_sync(*invoke.app);
  if (!read) {
    invoke.responder.reject(std::move(read.error()));
    co_return;
  }
  std::string json = "null";
  if (*read) {
    json.clear();
    (*read)->serialize(json);
  }
  invoke.responder.resolve_json(std::move(json));
  co_return;
}

runtime::Task<void> auth_sync_set(shell::Invoke invoke) {
  shell::Args args(invoke);
  auto record = args.required<arg::Record<AuthSyncRecord>>("record");
  if (args.rejected()) {
    co_return;
  }
  auto written = write_auth_sync(*invoke.app, *record);
  if (!written) {
    invoke.responder.reject(std::move(written.error()));
    co_return;
  }
  invoke.responder.resolve_json("null");
  co_return;
}

runtime::Task<void> auth_sync_mark_sign_in(shell::Invoke invoke) {
  auto marked = mark_fresh_sign_in(*invoke.app);
  if (!marked) {
    invoke.responder.reject(std::move(marked.error()));
    co_return;
  }
  invoke.responder.resolve_json("null");
  co_return;
}

}  // namespace korvo::handoff::command
