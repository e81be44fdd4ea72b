// The GTK 3 + WebKitGTK 4.1 implementation of the window shell. This header names no
// GTK type: the program starts the shell through it.
#pragma once

#include "shell/builder.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvo::shell::gtk {

struct Options {
  std::filesystem::path resource_dir;
  // The program's arguments, its path first: the single-instance and deep-link plugins
  // read them.
  std::vector<std::string> argv;
  // Test builds: the control socket's path (empty: none), and what its "state" op
  // reports as the zoom factor.
  std::string control_socket;
  std::function<double(App&)> zoom_factor;
};

// Opens the display; false when there is none.
bool init();

// Builds the application: the webview context with its schemes, the plugins, the state
// objects and handlers.
Result<std::unique_ptr<App>> build(Builder&& builder, context::AppContext context, Options options);

// Runs the setup step once the main loop is ready, then the loop; ends the process with
// the status the application exits with.
[[noreturn]] void run(std::unique_ptr<App> app);

}  // namespace korvo::shell::gtk
