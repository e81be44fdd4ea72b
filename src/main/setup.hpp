#pragma once

#include "shell/app.hpp"

#include <string>

namespace korvo::main {

struct SetupInputs {
  std::string start_page;  // "index.html", inside the embedded page
  bool has_updater = false;
  // When true the page's session is not strict and the main window gets no navigation
  // handler; start-up always leaves it false.
  bool relaxed = false;
};

// Runs once when the main loop is ready: opens the main window on the embedded page
// with the page globals and the keyboard scripts.
shell::Result<> setup_app(shell::App& app, const SetupInputs& inputs);

}  // namespace korvo::main
