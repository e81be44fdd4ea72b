// Deep links and second launches: the sign-in callback that a browser sign-in opens, the
// listener of links that arrive while the program runs, and the second-launch handler.
#pragma once

#include "shell/app.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace korvo::main {

// Acts on the sign-in callback korvo://auth/callback: with "error" the page's sign-in
// screen shows it; with "code" and "state" the fresh sign-in is stamped and the main
// webview loads the service's exchange page. Every other outcome is one "deep-link: "
// line on standard error. Main thread.
void handle_deep_link(shell::App& app, std::string_view url);

// The listener of "deep-link://new-url": a JSON list of URLs, each handed on; a payload
// that is anything else is dropped whole, silently.
void on_deep_link_event(shell::App& app, std::string_view payload_json);

// A second launch brings the main window forward; its link, if any, came as an event.
void on_second_launch(shell::App& app, std::vector<std::string> argv, std::string cwd);

// The setup step's part: registers the deep-link schemes with the desktop, subscribes the
// listener and hands on the links this start brought.
void setup_deep_links(shell::App& app);

}  // namespace korvo::main
