// Web pages the page wants shown outside the program go to the system browser; no
// other kind of link does.
#include "main/page_commands.hpp"

#include "shell/app.hpp"
#include "url/url.hpp"

namespace korvo::main {

runtime::Task<std::expected<void, std::string>> open_in_browser(shell::App& app, std::string url) {
  auto parsed = url::Url::parse(url);
  if (!parsed) {
    co_return std::unexpected("invalid URL: " + parsed.error().message());
  }
  if (parsed->scheme() != "https" && parsed->scheme() != "http") {
    co_return std::unexpected("scheme not allowed: " + std::string(parsed->scheme()));
  }
  // The handler gets the text as the page sent it; the launch belongs to the main thread.
  auto opening = app.on_main([&app, url = std::move(url)] { return app.open_url(url); });
  auto opened = co_await std::move(opening);
  if (!opened) {
    co_return std::unexpected(opened.error().message);
  }
  co_return std::expected<void, std::string>();
}

}  // namespace korvo::main
