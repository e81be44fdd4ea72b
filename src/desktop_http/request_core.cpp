#include "runtime/frame_warning.hpp"

#include "desktop_http/desktop_http.hpp"

#include "app_shell/app_shell.hpp"
#include "desktop_http/refresh.hpp"
#include "desktop_http/session_lock.hpp"
#include "desktop_http/wire/rules.hpp"

#include <memory>

namespace korvo::desktop_http {
namespace {

std::string text(std::string_view s) { return std::string(s); }

// The Origin of a request: the embedded page's own origin text for a page under the
// window shell's scheme, else the page's origin as the URL standard serialises it.
std::string origin_for(const url::Url& page) {
  std::string_view bundle = app_shell::BUNDLE_ORIGIN;
  auto bundle_scheme = bundle.substr(0, bundle.find(':'));
  if (page.scheme() == bundle_scheme) {
    return std::string(bundle);
  }
  return page.origin().serialize();
}

void set_only(HeaderList& headers, std::string_view name, std::string value) {
  std::erase_if(headers, [name](const auto& h) { return h.first == name; });
  headers.emplace_back(std::string(name), std::move(value));
}

}  // namespace

ApiResponseHead response_head(const http::Response& answer) {
  return response_head(answer.head().status, answer.head().headers);
}

runtime::Task<std::expected<CoreAnswer, std::string>> execute_request(ApiRequest request,
                                                                      std::optional<std::string> body,
                                                                      Deadline deadline, Webview webview,
                                                                      DesktopHttp& http) {
  const auto& config = webview.app->state<app_shell::AppConfig>();

  // Nearly always neither the session nor a refresh is held by anyone. Then the page's
  // address and the store's cookies for the first hop are read in one trip to the main
  // thread, under the session lock as the hop would list them, and the lock stays with
  // the request until its first hop has formed its Cookie header; the refresh count is
  // read as a request that finds no refresh running reads it. Otherwise each is read
  // where it is needed.
  auto window = webview.window;
  shell::Result<std::string> page_text;
  std::optional<FirstHopCookies> first_hop;
  std::optional<std::uint64_t> refreshes_now;
  if (auto session_guard = http.session.try_lock()) {
    if (auto record = http.refresh->try_lock()) {
      refreshes_now = record->generation;
    }
    if (refreshes_now) {
      auto address = std::make_shared<shell::Result<std::string>>();
      auto asking = webview.app->on_main_callback<ListedCookies>([window, address](auto done) {
        *address = window->url();
        window->all_cookies(std::move(done));
      });
      ListedCookies cookies = co_await std::move(asking);
      page_text = std::move(*address);
      first_hop.emplace(FirstHopCookies{std::move(session_guard), std::move(cookies)});
    }
  }
  if (!first_hop) {
    // Who asks: the main webview, showing the app UI.
    auto asking = webview.app->on_main([window] { return window->url(); });
    page_text = co_await std::move(asking);
  }
  if (!page_text) {
    co_return std::unexpected(text("cannot determine request source"));
  }
  auto page = url::Url::parse(*page_text);
  if (!page) {
    co_return std::unexpected(text("cannot determine request source"));
  }
  const url::Url& app_ui = config.bundle_url ? *config.bundle_url : config.server_url;
  if (webview.label != app_shell::MAIN_LABEL || !same_origin(*page, app_ui)) {
    co_return std::unexpected(text("native API requests require the app UI"));
  }

  // What is asked.
  if (!is_api_url(request.url, http.api_base)) {
    co_return std::unexpected(text("API URL is not allowed"));
  }
  if (auto refusal = method_refusal(request.method)) {
    co_return std::unexpected(text(*refusal));
  }
  auto headers = filter_page_headers(request.headers);
  if (!headers) {
    co_return std::unexpected(text(headers.error()));
  }
  std::string origin = origin_for(*page);
  if (!is_sendable_value(origin)) {
    co_return std::unexpected(text("invalid origin"));
  }
  set_only(*headers, "origin", origin);
  std::shared_ptr<const std::string> shared_body;
  if (body) {
    shared_body = std::make_shared<const std::string>(*std::move(body));
  }
  PreparedRequest prepared{request.url, request.method, *std::move(headers), std::move(shared_body)};

  std::uint64_t session = 0;
  std::expected<std::uint64_t, std::string> refreshes;
  if (first_hop && refreshes_now) {
    session = *first_hop->session;
    refreshes = *refreshes_now;
  } else {
    first_hop.reset();
    {
      auto locking = lock_session(http);
      auto generation = co_await std::move(locking);
      if (!generation) {
        co_return std::unexpected(text("API request canceled"));
      }
      session = *generation;
    }
    // A request that begins while a refresh runs waits for it, and is then sent with the
    // renewed cookies.
    auto reading = refresh_generation(http, deadline);
    refreshes = co_await std::move(reading);
    if (!refreshes) {
      co_return std::unexpected(refreshes.error());
    }
  }

  PreparedRequest kept = prepared;
  auto sending = send_with_redirects(std::move(prepared), deadline, webview, http, session, std::move(first_hop));
  auto first = co_await std::move(sending);
  if (!first) {
    co_return std::unexpected(first.error());
  }
  bool refresh =
      http.refresh_url && first->head().status == 401 && request.url.pathname() != http.refresh_url->pathname();
  if (!refresh) {
    co_return CoreAnswer{std::move(*first), session};
  }

  PreparedRequest refresh_request{*http.refresh_url, "POST", {{"origin", origin}}, nullptr};
  std::uint8_t result = 2;
  auto refreshing = refresh_session(webview, std::move(refresh_request), http, session, *refreshes);
  if (deadline) {
    auto raced = runtime::with_deadline(std::move(refreshing), *deadline);
    auto outcome = co_await std::move(raced);
    if (!outcome) {
      co_return std::unexpected(text("API request timed out"));
    }
    result = *outcome;
  } else {
    result = co_await std::move(refreshing);
  }

  if (result == refreshed) {
    auto resending = send_with_redirects(std::move(kept), deadline, webview, http, session);
    auto second = co_await std::move(resending);
    if (!second) {
      co_return std::unexpected(second.error());
    }
    co_return CoreAnswer{std::move(*second), session};
  }
  if (result == refused) {
    co_return CoreAnswer{std::move(*first), session};
  }
  auto checking = check_session_generation(http, session);
  auto unchanged = co_await std::move(checking);
  co_return std::unexpected(text(unchanged ? "session refresh failed" : "session changed during request"));
}

}  // namespace korvo::desktop_http
