/*
 * Finds the webview window labelled "main" and brings it forward, writing each failed step as a
 * diagnostic.
 */
#include "app_shell/app_shell.hpp"

#include "base/diagnostic.hpp"

namespace korvo::app_shell {

std::shared_ptr<shell::Window> main_window(shell::App& app) { return app.window(MAIN_LABEL); }

void show_main_window(shell::App& app) {
  auto w = main_window(app);
  if (!w) {
    base::diagnostic("window: main window not found");
    return;
  }
  // Each step's failure is written and the next step is still tried, so a failed show does not
  // keep the window from being focused.
  if (auto r = w->show(); !r) {
    base::diagnostic("window: show failed: " + r.error().message);
  }
  if (auto r = w->unminimize(); !r) {
    base::diagnostic("window: unminimize failed: " + r.error().message);
  }
  if (auto r = w->set_focus(); !r) {
    base::diagnostic("window: focus failed: " + r.error().message);
  }
}

}  // namespace korvo::app_shell
