// The start-up step that builds what the user sees: the main window on the embedded page,
// the View menu and the tray, then the deep links of the start and the update tasks.
#pragma once

#include "shell/app.hpp"

#include <string>
#include <vector>

namespace korvo::main {

struct SetupInputs {
  std::string start_page;  // "index.html", inside the embedded page
  bool has_updater = false;
  // When true the page's session is not strict and the main window gets no navigation
  // handler; start-up always leaves it false.
  bool relaxed = false;
};

// Runs once when the main loop is ready: opens the main window on the embedded page
// with the page globals and the keyboard scripts, then builds the View menu and the
// tray and registers the View menu's handler.
shell::Result<> setup_app(shell::App& app, const SetupInputs& inputs);

// The application's menu: one submenu "View" with the zoom items.
std::vector<shell::MenuItem> view_menu();
// The tray icon with its menu and its two handlers.
shell::TraySpec tray_spec(shell::App& app);

}  // namespace korvo::main
