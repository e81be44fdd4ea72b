// The zoom of the main webview: one factor for the program, changed first in ZoomState
// and then applied, so that menu, keys and page always agree.
#pragma once

#include "shell/app.hpp"

#include <mutex>
#include <string_view>

namespace korvo::main {

// The one zoom factor of the program, 1.0 at every start.
struct ZoomState {
  std::mutex mutex;
  double factor = 1.0;
};

inline constexpr double ZOOM_STEP = 0.1;
inline constexpr double ZOOM_MAX = 3.0;
inline constexpr double ZOOM_MIN = 0.3;

// One step up; success without a change when there is no main window.
shell::Result<> step_zoom_in(shell::App& app);

// The View menu's items "zoom_in", "zoom_out" and "zoom_reset"; other ids are ignored.
void on_menu_event(shell::App& app, std::string_view id);

}  // namespace korvo::main
