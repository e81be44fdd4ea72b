/*
 * Keeps the main window as the program's one window. Closing hides it, and the tray items or a
 * left click show it again. New-window requests go to the system browser. Pages of the server's
 * origin are sent to the embedded bundle. bundle_url_for serves on_navigation, which refuses the
 * load and spawns a task to redirect, and on_page_load, which navigates at once after a finished
 * load. Both read AppConfig from the app state.
 */
#include "main/windows.hpp"

#include "app_shell/app_shell.hpp"
#include "base/diagnostic.hpp"
#include "desktop_http/desktop_http.hpp"
#include "main/deep_link.hpp"

#include <string>

namespace korvo::main {
namespace {

// The target is moved into the closure because the task outlives the caller. The main window is
// looked up again on the main thread, and if it is gone nothing happens.
runtime::Task<void> bounce_to_bundle(shell::App& app, url::Url target) {
  // The window shell's operations belong to the main thread; the task only carries the
  // request over.
  app.run_on_main([&app, target = std::move(target)] {
    auto w = app_shell::main_window(app);
    if (!w) {
      return;
    }
    if (auto r = w->navigate(target); !r) {
      base::diagnostic("nav: bounce failed: " + r.error().message);
    }
  });
  co_return;
}

}  // namespace

void on_window_event(shell::App&, shell::Window& window, shell::WindowEvent& event) {
  if (window.label() != app_shell::MAIN_LABEL || event.kind != shell::WindowEventKind::close_requested) {
    return;
  }
  // Set before hiding, so the close stays prevented even if hide fails.
  event.prevent_close = true;
  if (auto r = window.hide(); !r) {
    base::diagnostic("window: hide-to-tray failed: " + r.error().message);
  }
}

void on_tray_menu_event(shell::App& app, std::string_view id) {
  if (id == "tray_show") {
    app_shell::show_main_window(app);
  } else if (id == "tray_quit") {
    app.exit(0);
  }
}

void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
  // Only a left-button click counts; other buttons and event kinds are ignored.
  if (event.kind == shell::TrayEventKind::click && event.button == shell::MouseButton::left) {
    app_shell::show_main_window(app);
  }
}

std::optional<url::Url> bundle_url_for(const url::Url& url, const app_shell::AppConfig& config) {
  if (!config.bundle_url || !desktop_http::same_origin(url, config.server_url)) {
    return std::nullopt;
  }
  std::string_view path = url.pathname();
  // Paths starting with "/api/" stay on the server, for example "/api/v1/x". A bare "/api" is
  // still mapped.
  if (path.size() >= 5 && path.substr(0, 5) == "/api/") {
    return std::nullopt;
  }
  // Example: server page "/chats/7?tab=a" becomes text "/chats/7?tab=a", joined onto bundle_url.
  // The fragment is dropped.
  std::string text(path);
  if (auto query = url.query()) {
    text += '?';
    text += *query;
  }
  return app_shell::join_or_base(*config.bundle_url, text);
}

bool on_navigation(shell::App& app, const url::Url& url) {
  const auto& config = app.state<app_shell::AppConfig>();
  if (!config.bundle_url) {
    return true;
  }
  auto target = bundle_url_for(url, config);
  if (!target) {
    return true;
  }
  // Returning false cancels this navigation; the redirect follows later from the spawned task.
  base::diagnostic("nav: blocked server host navigation to " + app_shell::redacted_url(url) + ", bouncing to bundle");
  app.runtime().spawn(bounce_to_bundle(app, *std::move(target)));
  return false;
}

void on_page_load(shell::App& app, shell::Window& window, const shell::PageLoad& load) {
  if (load.kind == shell::PageLoadKind::started) {
    if (window.label() == app_shell::MAIN_LABEL) {
      // Only load starts in the main window cancel the in-flight requests; starts in other windows
      // do nothing.
      desktop_http::cancel_all_in_flight(app.state<desktop_http::DesktopHttp>());
    }
    return;
  }
  // Runs on every finished load, before the bundle check, so it happens even when no bundle is
  // configured.
  finish_scheme_registration(app);
  const auto& config = app.state<app_shell::AppConfig>();
  if (!config.bundle_url) {
    return;
  }
  auto loaded = url::Url::parse(load.url);
  if (!loaded) {
    return;
  }
  auto target = bundle_url_for(*loaded, config);
  if (!target) {
    return;
  }
  base::diagnostic("nav: server host page loaded (" + app_shell::redacted_url(*loaded) + "), bouncing to bundle");
  // The load has already finished here, so the window is navigated directly instead of through a
  // task.
  if (auto r = window.navigate(*target); !r) {
    base::diagnostic("nav: bounce failed: " + r.error().message);
  }
}

void on_new_window(shell::App& app, std::string_view requested) {
  auto parsed = url::Url::parse(requested);
  if (!parsed) {
    base::diagnostic("new-window: refused " + app_shell::redacted_url(requested));
    return;
  }
  const url::Url& url = *parsed;
  const auto& config = app.state<app_shell::AppConfig>();
  std::optional<url::Url> target = url;
  // Example: "<bundle origin>/settings?x=1#y" becomes sign_in_url joined with "/settings", query
  // "x=1" and fragment "y". If the join fails, the target is cleared and the request refused.
  if (config.bundle_url && desktop_http::same_origin(url, *config.bundle_url)) {
    // The embedded page's own addresses go to the service's web app at the same path.
    target = std::nullopt;
    if (auto rewritten = config.sign_in_url.join(url.pathname())) {
      rewritten->set_query(url.query());
      rewritten->set_fragment(url.fragment());
      target = *std::move(rewritten);
    }
  }
  // Only http and https targets are opened; any other scheme falls through to the refusal
  // diagnostic.
  if (target && (target->scheme() == "http" || target->scheme() == "https")) {
    if (auto r = app.open_url(target->href()); !r) {
      base::diagnostic("new-window: opening " + app_shell::redacted_url(*target) +
                       " in the browser failed: " + r.error().message);
    }
    return;
  }
  base::diagnostic("new-window: refused " + app_shell::redacted_url(url));
}

}  // namespace korvo::main
