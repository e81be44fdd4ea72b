// The application shell's own page commands.
#include "main/page_commands.hpp"

#include "app_shell/app_shell.hpp"
#include "desktop_http/desktop_http.hpp"
#include "main/zoom.hpp"
#include "shell/app.hpp"
#include "updates/updates.hpp"

namespace korvo::main {
namespace {

namespace key = shell::key;
using shell::async;
using shell::sync;

std::expected<void, std::string> zoom_in(shell::App& app) {
  if (auto r = step_zoom_in(app); !r) {
    return std::unexpected(r.error().message);
  }
  return {};
}

std::expected<shell::RawJson, std::string> desktop_pending_update(shell::App& app) {
  auto payload = updates::pending_payload(app.state<updates::UpdateState>());
  return shell::RawJson{payload ? payload->serialize() : "null"};
}

runtime::Task<std::expected<void, std::string>> desktop_clear_web_data(shell::App& app) {
  auto& http = app.state<desktop_http::DesktopHttp>();
  // The generation moves first, under the session lock, and the lock is held until the
  // clearing is asked for: no API request that began before can write the old session's
  // cookies into the emptied store.
  auto locking = http.session.lock();
  auto session = co_await std::move(locking);
  *session += 1;
  auto clearing = app.on_main([&app]() -> std::expected<void, std::string> {
    auto window = app_shell::main_window(app);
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
  co_return cleared;
}

constexpr std::array table{
    sync<"zoom_in", zoom_in>(),
    async<"desktop_about", desktop_about>(),
    sync<"desktop_pending_update", desktop_pending_update>(),
    async<"desktop_clear_web_data", desktop_clear_web_data>(),
    async<"open_in_browser", open_in_browser, key::text<"url">>(),
};

}  // namespace

std::span<const shell::CommandArm> commands() { return table; }

}  // namespace korvo::main
