/*
 * Opens the main window once the main loop is ready. setup_app takes the API origin and the
 * refresh URL from the DesktopHttp state and builds a window spec whose first init script defines
 * the page globals, followed by the two keyboard scripts. The spec also gets a new-window handler
 * and, unless relaxed, a navigation handler. globals turns the origin and two flags into that
 * script.
 */
#include "main/setup.hpp"

#include "desktop_http/desktop_http.hpp"
#include "main/page_scripts.hpp"
#include "main/windows.hpp"
#include "shell/json_text.hpp"

namespace korvo::main {

namespace page_scripts {

std::string globals(std::string_view api_origin, bool refresh, bool strict) {
  // With refresh true and strict false this gives {"refresh":true,"strict":false}, which the
  // script then freezes.
  std::string session = std::string("{\"refresh\":") + (refresh ? "true" : "false") +
                        ",\"strict\":" + (strict ? "true" : "false") + "}";
  return "Object.defineProperty(window, '__KORVO_NATIVE_HTTP__', { value: " + shell::json_string(api_origin) +
         " });Object.defineProperty(window, '__KORVO_NATIVE_SESSION__', { value: Object.freeze(" + session + ") });";
}

}  // namespace page_scripts

shell::Result<> setup_app(shell::App& app, const SetupInputs& inputs) {
  const auto& http = app.state<desktop_http::DesktopHttp>();
  std::string api_origin = http.api_base.origin().serialize();

  shell::WindowSpec spec;
  spec.label = std::string(MAIN_LABEL);
  spec.url = inputs.start_page;
  // Refresh is true only when DesktopHttp holds a refresh URL, and strict is the negation of
  // relaxed.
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
  spec.on_new_window = [&app](const url::Url& url) { on_new_window(app, url); };
  if (!inputs.relaxed) {
    spec.on_navigation = [&app](const url::Url& url) { return on_navigation(app, url); };
  }
  auto window = app.create_window(std::move(spec));
  if (!window) {
    return std::unexpected(window.error());
  }
  return {};
}

}  // namespace korvo::main
