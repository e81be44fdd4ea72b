// Deep links and second launches: the sign-in callback that a browser sign-in opens, the
// listener of links that arrive while the program runs, and the second-launch handler.
#pragma once

#include "runtime/sync.hpp"
#include "shell/app.hpp"

#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::main {

// Acts on the sign-in callback korvo://auth/callback: with "error" the page's sign-in
// screen shows it; with "code" and "state" the fresh sign-in is stamped and then the main
// webview loads the service's exchange page. The stamp is made on the blocking pool, so
// that the window never waits for another process that holds the record; the page loads
// once it is done (or has failed, with its line). Links navigate in the order they came.
// Every other outcome is one "deep-link: " line on standard error. Main thread.
void handle_deep_link(shell::App& app, std::string_view text);

// The order of the links' navigations: `last` fires once the navigation of the latest link
// that navigates is done, so that a link waits for the stamp of one before it. A state
// object; main thread.
struct DeepLinkTurns {
  DeepLinkTurns() { last.fire(); }
  runtime::Signal last;
};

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
