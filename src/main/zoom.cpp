/*
 * Changes the main webview's zoom from the View menu. Each change updates ZoomState.factor under
 * its mutex and applies it with set_zoom while the lock is held. Without a main window, nothing
 * changes.
 */
#include "main/zoom.hpp"

#include "app_shell/app_shell.hpp"
#include "base/diagnostic.hpp"

#include <algorithm>

namespace korvo::main {

shell::Result<> step_zoom_in(shell::App& app) {
  auto window = app_shell::main_window(app);
  if (!window) {
    return {};
  }
  auto& zoom = app.state<ZoomState>();
  // Held until the webview has the new factor, so two steps never interleave.
  std::lock_guard lock(zoom.mutex);
  // Clamped at the top: 2.95 + 0.1 gives 3.05, which becomes 3.0.
  zoom.factor = std::min(zoom.factor + ZOOM_STEP, ZOOM_MAX);
  return window->set_zoom(zoom.factor);
}

void on_menu_event(shell::App& app, std::string_view id) {
  if (id == "zoom_in") {
    if (auto r = step_zoom_in(app); !r) {
      base::diagnostic("set_zoom failed: " + r.error().message);
    }
    return;
  }
  auto window = app_shell::main_window(app);
  if (!window) {
    return;
  }
  auto& zoom = app.state<ZoomState>();
  std::lock_guard lock(zoom.mutex);
  if (id == "zoom_reset") {
    zoom.factor = 1.0;
  } else if (id == "zoom_out") {
    // Clamped at the bottom: 0.35 - 0.1 gives 0.25, which becomes 0.3.
    zoom.factor = std::max(zoom.factor - ZOOM_STEP, ZOOM_MIN);
  } else {
    // Unknown ids leave the factor unchanged and skip set_zoom.
    return;
  }
  if (auto r = window->set_zoom(zoom.factor); !r) {
    base::diagnostic("set_zoom failed: " + r.error().message);
  }
}

}  // namespace korvo::main
