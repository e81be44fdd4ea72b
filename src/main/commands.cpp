#include "main/commands.hpp"

#include "app_shell/app_shell.hpp"
#include "desktop_http/desktop_http.hpp"
#include "main/zoom.hpp"
#include "shell/app.hpp"
#include "updates/updates.hpp"

namespace korvo::main::command {

void zoom_in(shell::Invoke& invoke) {
  if (auto r = step_zoom_in(*invoke.app); !r) {
    invoke.responder.reject(r.error().message);
    return;
  }
  invoke.responder.resolve_json("null");
}

void desktop_pending_update(shell::Invoke& invoke) {
  auto payload = updates::pending_payload(invoke.app->state<updates::UpdateState>());
  invoke.responder.resolve_json(payload ? payload->serialize() : "null");
}

runtime::Task<void> desktop_clear_web_data(shell::Invoke invoke) {
  auto& http = invoke.app->state<desktop_http::DesktopHttp>();
  // The generation moves first, under the session lock, and the lock is held until the
  // clearing is asked for: no API request that began before can write the old session's
  // cookies into the emptied store.
  auto locking = http.session.lock();
  auto session = co_await std::move(locking);
  *session += 1;
  auto* app = invoke.app;
  auto clearing = app->on_main([app]() -> std::expected<void, std::string> {
    auto window = main_window(*app);
    if (!window) {
      return std::unexpected(std::string("no main webview window"));
    }
    if (auto cleared = window->clear_all_browsing_data(); !cleared) {
      return std::unexpected("clearing webview data: " + cleared.error().message);
    }
    return {};
  });
  auto cleared = co_await std::move(clearing);
  session = {};
  if (cleared) {
    invoke.responder.resolve_json("null");
  } else {
    invoke.responder.reject(cleared.error());
  }
}

}  // namespace korvo::main::command
