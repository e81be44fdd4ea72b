// g++ 12 reports -Wmismatched-new-delete on the frame of a coroutine that returns a value
// once it inlines asio's frame allocation (GCC bug 109224, fixed in g++ 13); the pair
// does match.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "desktop_http/desktop_http.hpp"

#include "desktop_http/session_cookies.hpp"
#include "desktop_http/session_lock.hpp"

#include "base/text.hpp"

#include <algorithm>

namespace korvo::desktop_http {
namespace {

constexpr std::uint32_t max_requests = 10;

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

const std::string* first_value(const HeaderList& fields, std::string_view name) {
  for (const auto& [n, v] : fields) {
    if (n == name) {
      return &v;
    }
  }
  return nullptr;
}

// A redirect that turns the request into a GET leaves its body and content type behind.
void become_get(PreparedRequest& r) {
  r.method = "GET";
  r.body.reset();
  std::erase_if(r.headers, [](const auto& h) { return h.first == "content-type"; });
}

}  // namespace

runtime::Task<SessionGuard> lock_session(DesktopHttp& http) {
  auto guard = http.session.try_lock();
  if (!guard) {
    auto locking = http.session.lock();
    guard = co_await std::move(locking);
  }
  co_return guard;
}

runtime::Task<std::expected<void, std::string>> check_session_generation(DesktopHttp& http, std::uint64_t generation) {
  auto locking = lock_session(http);
  auto session = co_await std::move(locking);
  if (!session || *session != generation) {
    co_return std::unexpected(std::string("session changed during request"));
  }
  co_return std::expected<void, std::string>();
}

runtime::Task<std::expected<http::Response, std::string>> send_with_redirects(
    PreparedRequest request, Deadline deadline, Webview webview, DesktopHttp& http, std::uint64_t session,
    std::optional<FirstHopCookies> first_hop) {
  for (std::uint32_t sent = 0;; ++sent) {
    if (sent == max_requests) {
      co_return std::unexpected(std::string("too many API redirects"));
    }
    http::Request hop{request.method, request.url.href(), request.headers, std::nullopt, std::nullopt};
    if (deadline) {
      if (std::chrono::steady_clock::now() >= *deadline) {
        co_return std::unexpected(std::string("API request timed out"));
      }
      hop.deadline = deadline;
    }

    // The session's cookies as the store holds them now, listed under the session lock so
    // that a clearing of the web data cannot slip in between.
    {
      SessionGuard generation;
      std::optional<ListedCookies> listed;
      if (first_hop) {
        generation = std::move(first_hop->session);
        listed.emplace(std::move(first_hop->cookies));
        first_hop.reset();
      } else {
        auto locking = lock_session(http);
        generation = co_await std::move(locking);
      }
      if (!generation || *generation != session) {
        co_return std::unexpected(std::string("session changed during request"));
      }
      if (!listed) {
        auto listing = list_cookies(webview);
        listed.emplace(co_await std::move(listing));
      }
      auto cookie = hop_cookie_header(*listed, request.url);
      if (!cookie) {
        co_return std::unexpected(cookie.error());
      }
      if (*cookie) {
        hop.headers.emplace_back("cookie", **cookie);
      }
    }
    hop.shared_body = request.body;

    auto sending = http.client->send(std::move(hop));
    auto answer = co_await std::move(sending);
    if (!answer) {
      co_return std::unexpected(
          std::string(answer.error().timed_out() ? "API request timed out" : "API request failed"));
    }

    // Every answer's cookies go to the store, redirects and 401s included, unless the web
    // data was cleared since the request began.
    {
      auto locking = lock_session(http);
      auto generation = co_await std::move(locking);
      if (!generation || *generation != session) {
        co_return std::unexpected(std::string("session changed during request"));
      }
      auto writing = write_back_cookies(webview, answer->head().headers, request.url);
      auto written = co_await std::move(writing);
      if (!written) {
        co_return std::unexpected(written.error());
      }
    }

    const auto status = answer->head().status;
    const std::string* location = first_value(answer->head().headers, "location");
    if (!is_redirect(status) || !location) {
      co_return std::move(*answer);
    }
    if (!base::visible_ascii(*location)) {
      co_return std::unexpected(std::string("invalid API redirect"));
    }
    auto target = request.url.join(*location);
    if (!target) {
      co_return std::unexpected(std::string("invalid API redirect"));
    }
    if (!is_api_url(*target, http.api_base)) {
      co_return std::unexpected(std::string("API redirect is not allowed"));
    }
    const bool see_other = status == 303 && request.method != "HEAD";
    const bool moved_post = (status == 301 || status == 302) && request.method == "POST";
    if (see_other || moved_post) {
      become_get(request);
    }
    request.url = *std::move(target);
  }
}

}  // namespace korvo::desktop_http
