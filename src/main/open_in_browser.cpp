// Web pages the page wants shown outside the program go to the system browser; no
// other kind of link does.
#include "main/commands.hpp"

#include "shell/app.hpp"
#include "url/url.hpp"

namespace korvo::main::command {

runtime::Task<void> open_in_browser(shell::Invoke invoke) {
  shell::Args args(invoke);
  auto text = args.required<shell::arg::Text>("url");
  if (args.rejected()) {
    co_return;
  }
  auto parsed = url::Url::parse(*text);
  if (!parsed) {
    invoke.responder.reject("invalid URL: " + parsed.error().message());
    co_return;
  }
  if (parsed->scheme() != "https" && parsed->scheme() != "http") {
    invoke.responder.reject("scheme not allowed: " + std::string(parsed->scheme()));
    co_return;
  }
  // The handler gets the text as the page sent it; the launch belongs to the main thread.
  auto* app = invoke.app;
  auto opening = app->on_main([app, url = *std::move(text)] { return app->open_url(url); });
  auto opened = co_await std::move(opening);
  if (!opened) {
    invoke.responder.reject(opened.error().message);
    co_return;
  }
  invoke.responder.resolve_json("null");
}

}  // namespace korvo::main::command
