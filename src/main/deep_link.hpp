// Deep links and second launches: the sign-in callback that a browser sign-in opens, the
// listener of links that arrive while the program runs, and the second-launch handler.
#pragma once

#include "shell/app.hpp"

#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::main {

// Acts on the sign-in callback korvo://auth/callback: with "error" the page's sign-in
// screen shows it; with "code" and "state" the fresh sign-in is stamped and the main
// webview loads the service's exchange page. Every other outcome is one "deep-link: "
// line on standard error. Main thread.
void handle_deep_link(shell::App& app, std::string_view text);

// The listener of "deep-link://new-url": a JSON list of URLs, each handed on; a payload
// that is anything else is dropped whole, silently.
void on_deep_link_event(shell::App& app, std::string_view payload_json);

// A second launch brings the main window forward; its link, if any, came as an event.
void on_second_launch(shell::App& app, const std::vector<std::string>& argv, const std::string& cwd);

// The registration as the desktop's handler of the deep-link schemes writes and syncs the
// desktop entry and the mime defaults: tens of milliseconds on a busy disk, so it runs on
// a thread of its own beside the first page load. A state object; its end waits for it.
struct SchemeRegistration {
  std::future<void> done;
};

// The setup step's part: starts the registration of the deep-link schemes with the
// desktop, subscribes the listener and hands on the links this start brought.
void setup_deep_links(shell::App& app);

// Waits for the registration that setup started, if it is still running: the end of the
// first page load calls it, so that from then on the desktop knows the handler. Main
// thread.
void finish_scheme_registration(shell::App& app);

}  // namespace korvo::main
