/*
 * Builds what the user sees once the main loop is ready. setup_app creates the main window from a
 * WindowSpec, then sets the menu from view_menu and the tray from tray_spec. Only after all three
 * succeed does it register the menu handler, the deep links and the update tasks. The first
 * failing step returns its shell error unchanged, and every later step is skipped.
 */
#include "main/window_and_tray.hpp"

#include "desktop_http/desktop_http.hpp"
#include "main/deep_link.hpp"
#include "main/page_scripts.hpp"
#include "main/windows.hpp"
#include "main/zoom.hpp"
#include "updates/updates.hpp"

namespace korvo::main {

std::vector<shell::MenuItem> view_menu() {
  using shell::MenuItem;
  // The second "Zoom In" gives the shifted key of the first its own accelerator.
  std::vector<MenuItem> items{
      MenuItem::entry("zoom_in", "Zoom In", "CmdOrCtrl+="),
      MenuItem::entry("zoom_out", "Zoom Out", "CmdOrCtrl+-"),
      MenuItem::entry("zoom_reset", "Actual Size", "CmdOrCtrl+0"),
  };
  // Pushed after the other three entries, so the shifted accelerator comes last in the submenu; it
  // shares the id "zoom_in", so on_menu_event treats both entries the same.
  items.push_back(MenuItem::entry("zoom_in", "Zoom In", "CmdOrCtrl+Shift+="));
  return {MenuItem::submenu("View", std::move(items))};
}

shell::TraySpec tray_spec(shell::App& app) {
  using shell::MenuItem;
  shell::TraySpec tray;
  tray.id = "main";
  tray.icon = app.context().default_window_icon;
  tray.tooltip = "Korvo";
  tray.menu = {MenuItem::entry("tray_show", "Show Korvo"), MenuItem::separator(),
               MenuItem::entry("tray_quit", "Quit Korvo")};
  // With the menu kept off the left click, a left click reaches on_tray_icon_event, which shows
  // the main window.
  tray.menu_on_left_click = false;
  tray.on_menu_event = on_tray_menu_event;
  tray.on_icon_event = on_tray_icon_event;
  return tray;
}

shell::Result<> setup_app(shell::App& app, const SetupInputs& inputs) {
  const auto& http = app.state<desktop_http::DesktopHttp>();
  std::string api_origin = http.api_base.origin().serialize();

  shell::WindowSpec spec;
  spec.label = std::string(app_shell::MAIN_LABEL);
  spec.url = inputs.start_page;
  // The page globals get the API origin, whether a refresh URL is set, and strict mode as the
  // inverse of relaxed.
  spec.init_scripts.push_back(page_scripts::globals(api_origin, http.refresh_url.has_value(), !inputs.relaxed));
  spec.title = "Korvo";
  spec.width = 1400;
  spec.height = 900;
  spec.min_width = 800;
  spec.min_height = 600;
  spec.resizable = true;
  spec.drag_drop = false;  // drops are the page's own
  spec.init_scripts.emplace_back(page_scripts::zoom_keys);
  spec.init_scripts.emplace_back(page_scripts::undo_redo);
  // The handler holds app by reference, so app must outlive the window.
  spec.on_new_window = [&app](std::string_view requested) { on_new_window(app, requested); };
  if (!inputs.relaxed) {
    // With relaxed set, no navigation handler is installed and on_navigation's bundle check never
    // runs for this window.
    spec.on_navigation = [&app](const url::Url& url) { return on_navigation(app, url); };
  }
  auto window = app.create_window(std::move(spec));
  if (!window) {
    return std::unexpected(window.error());
  }

  // If the menu fails, the tray, handlers, deep links and update tasks are not set up.
  if (auto menu = app.set_menu(view_menu()); !menu) {
    return menu;
  }
  if (auto tray = app.create_tray(tray_spec(app)); !tray) {
    return tray;
  }
  app.on_menu_event(on_menu_event);
  setup_deep_links(app);

  // The program's own updates: a check now with the user's answer, then one a day.
  if (inputs.has_updater) {
    app.runtime().spawn(updates::startup_check(app));
    app.runtime().spawn(updates::daily_recheck(app));
  }
  return {};
}

}  // namespace korvo::main
