#include "main/windows.hpp"

#include "desktop_http/state.hpp"
#include "main/app_state.hpp"
#include "main/join_or_base.hpp"
#include "desktop_http/url_rules.hpp"

#include <cstdio>
#include <string>

namespace korvo::main {
namespace {

void diagnostic(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

runtime::Task<void> bounce_to_bundle(shell::App& app, url::Url target) {
  // The window shell's operations belong to the main thread; the task only carries the
  // request over.
  app.run_on_main([&app, target = std::move(target)] {
    auto w = main_window(app);
    if (!w) {
      return;
    }
    if (auto r = w->navigate(target); !r) {
      diagnostic("nav: bounce failed: " + r.error().message);
    }
  });
  co_return;
}

}  // namespace

std::shared_ptr<shell::Window> main_window(shell::App& app) { return app.window(MAIN_LABEL); }

void show_main_window(shell::App& app) {
  auto w = main_window(app);
  if (!w) {
    diagnostic("window: main window not found");
    return;
  }
  if (auto r = w->show(); !r) {
    diagnostic("window: show failed: " + r.error().message);
  }
  if (auto r = w->unminimize(); !r) {
    diagnostic("window: unminimize failed: " + r.error().message);
  }
  if (auto r = w->set_focus(); !r) {
    diagnostic("window: focus failed: " + r.error().message);
  }
}

void on_window_event(shell::App&, shell::Window& window, shell::WindowEvent& event) {
  if (window.label() != MAIN_LABEL || event.kind != shell::WindowEventKind::close_requested) {
    return;
  }
  event.prevent_close = true;
  if (auto r = window.hide(); !r) {
    diagnostic("window: hide-to-tray failed: " + r.error().message);
  }
}

std::optional<url::Url> bundle_url_for(const url::Url& url, const AppConfig& config) {
  if (!config.bundle_url || !desktop_http::same_origin(url, config.server_url)) {
    return std::nullopt;
  }
  std::string_view path = url.pathname();
  if (path.size() >= 5 && path.substr(0, 5) == "/api/") {
    return std::nullopt;
  }
  std::string text(path);
  if (auto query = url.query()) {
    text += '?';
    text += *query;
  }
  return join_or_base(*config.bundle_url, text);
}

bool on_navigation(shell::App& app, const url::Url& url) {
  const auto& config = app.state<AppConfig>();
  if (!config.bundle_url) {
    return true;
  }
  auto target = bundle_url_for(url, config);
  if (!target) {
    return true;
  }
  diagnostic("nav: blocked server host navigation to " + url.href() + ", bouncing to bundle");
  app.runtime().spawn(bounce_to_bundle(app, *std::move(target)));
  return false;
}

void on_page_load(shell::App& app, shell::Window& window, const shell::PageLoad& load) {
  if (load.kind == shell::PageLoadKind::started) {
    if (window.label() == MAIN_LABEL) {
      desktop_http::cancel_all_in_flight(app.state<desktop_http::DesktopHttp>());
    }
    return;
  }
  const auto& config = app.state<AppConfig>();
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
  diagnostic("nav: server host page loaded (" + loaded->href() + "), bouncing to bundle");
  if (auto r = window.navigate(*target); !r) {
    diagnostic("nav: bounce failed: " + r.error().message);
  }
}

void on_new_window(shell::App& app, const url::Url& url) {
  const auto& config = app.state<AppConfig>();
  std::optional<url::Url> target = url;
  if (config.bundle_url && desktop_http::same_origin(url, *config.bundle_url)) {
    // The embedded page's own addresses go to the service's web app at the same path.
    target = std::nullopt;
    if (auto rewritten = config.sign_in_url.join(url.pathname())) {
      rewritten->set_query(url.query());
      rewritten->set_fragment(url.fragment());
      target = *std::move(rewritten);
    }
  }
  if (target && (target->scheme() == "http" || target->scheme() == "https")) {
    if (auto r = app.open_url(target->href()); !r) {
      diagnostic("new-window: opening " + target->href() + " in the browser failed: " + r.error().message);
    }
    return;
  }
  diagnostic("new-window: refused " + url.href());
}

}  // namespace korvo::main
