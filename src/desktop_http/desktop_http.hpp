// The native API transport: the page's calls to the service's API, sent with the main
// webview's session cookies. Its state object, built once at start and shared by every
// API request; its rules and request core; and its page commands.
#pragma once

#include "desktop_http/wire/api_request.hpp"
#include "desktop_http/wire/response_head.hpp"
#include "http/http.hpp"
#include "runtime/sync.hpp"
#include "shell/app.hpp"
#include "shell/channel.hpp"
#include "shell/command_table.hpp"
#include "url/url.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvo::desktop_http {

// The shared session-refresh record: how many refreshes have finished and how the last
// one ended (0 refreshed, 1 refused with 401 or 403, 2 failed).
struct RefreshState {
  std::uint64_t generation = 0;
  std::uint8_t last_result = 2;
};

// Ends one API request with "API request canceled". A one-shot signal with memory:
// fired before the request waits on it, the wait completes at once. Copies share the
// signal; `same` tells the very same handle from another one.
class CancelHandle {
public:
  void fire() const { signal_->fire(); }
  bool fired() const { return signal_->fired(); }
  const runtime::Signal& signal() const { return *signal_; }
  bool same(const CancelHandle& other) const { return signal_ == other.signal_; }

private:
  std::shared_ptr<runtime::Signal> signal_ = std::make_shared<runtime::Signal>();
};

// A cancel that came before its request: a fired handle and when it came. Marks 10 s or
// older are dropped by the next registration or cancel.
struct EarlyCancel {
  CancelHandle handle;
  std::chrono::steady_clock::time_point at;
};

inline constexpr std::string_view refresh_path = "/api/auth/refresh/";

// A feeder of the run-time through its HTTP client, which the run-time stops first.
struct DesktopHttp : runtime::Feeder {
  // Builds the HTTP client and the state; the session refresh URL is the API base joined
  // with "/api/auth/refresh/" and must pass the API URL rule. The client's own error or
  // "session refresh path is not an API path: /api/auth/refresh/" otherwise.
  static std::expected<std::unique_ptr<DesktopHttp>, std::string> create(url::Url api_base);

  url::Url api_base;
  std::optional<url::Url> refresh_url;
  std::chrono::milliseconds refresh_timeout{30000};
  std::shared_ptr<http::Client> client;
  std::shared_ptr<runtime::AsyncMutex<RefreshState>> refresh = std::make_shared<runtime::AsyncMutex<RefreshState>>();
  // The session generation: moves on only when the page's web data is cleared, so that
  // a request that began before writes no cookies of the old session afterwards. Held
  // while cookies are listed or written, never while a request is on the wire.
  runtime::AsyncMutex<std::uint64_t> session;

  // Lock order: `early_cancels_mutex` before `in_flight_mutex`; both only for map work.
  std::mutex in_flight_mutex;
  std::map<std::string, CancelHandle> in_flight;
  std::mutex early_cancels_mutex;
  std::map<std::string, EarlyCancel> early_cancels;

  void stop() override { client->stop(); }

private:
  DesktopHttp(url::Url base, std::shared_ptr<http::Client> c) : api_base(std::move(base)), client(std::move(c)) {}
};

// ---------------------------------------------------------------------------------------
// Rules.

// Same scheme, same host (or both none) and same effective port, for every scheme: two
// URLs of the window shell's own scheme on one host compare equal here, where the
// standard would give each an opaque origin.
bool same_origin(const url::Url& a, const url::Url& b);

// True when `url` may be sent through the API transport whose base is `base`: http or
// https, same origin as the base, no user name or password, and a path under "/api/" or
// "/auth/" as the parser serialised it.
bool is_api_url(const url::Url& url, const url::Url& base);

// ---------------------------------------------------------------------------------------
// Requests by id, for cancelling.

// What a running request holds: its id and its cancel handle. Ending it takes the
// request out of `in_flight`, unless the entry has since gone to another request.
class InFlightGuard {
public:
  InFlightGuard(DesktopHttp& http, std::string id, CancelHandle handle)
      : http_(&http), id_(std::move(id)), handle_(std::move(handle)) {}
  InFlightGuard(InFlightGuard&& other) noexcept
      : http_(std::exchange(other.http_, nullptr)), id_(std::move(other.id_)), handle_(std::move(other.handle_)) {}
  InFlightGuard& operator=(InFlightGuard&&) = delete;
  ~InFlightGuard();

  const CancelHandle& handle() const { return handle_; }

private:
  DesktopHttp* http_;
  std::string id_;
  CancelHandle handle_;
};

// Registers a request under its id (a later one with the same id takes the entry over);
// an early cancel of the id, not yet 10 s old, is taken over already fired. `now` is the
// monotonic clock's reading.
InFlightGuard register_request(DesktopHttp& http, std::string id);
InFlightGuard register_request(DesktopHttp& http, std::string id, std::chrono::steady_clock::time_point now);

// `desktop_api_cancel`: fires the running request's handle, or remembers the cancel for
// 10 s when no request has the id yet.
void cancel_request(DesktopHttp& http, std::string_view id);
void cancel_request(DesktopHttp& http, std::string_view id, std::chrono::steady_clock::time_point now);

// Ends every API request that is running: the map is swapped for an empty one under
// its lock, and the handles are fired after the lock is released. Early cancels stay.
void cancel_all_in_flight(DesktopHttp& http);

// ---------------------------------------------------------------------------------------
// The request core.

// The webview that issued a command: its application, for hops to the main thread, and
// its window, whose operations run on the main thread only.
struct Webview {
  shell::App* app = nullptr;
  std::shared_ptr<shell::Window> window;
  std::string label;
};

// The webview that sent a command.
inline Webview webview_of(const shell::Invoke& invoke) {
  return Webview{invoke.app, invoke.webview, invoke.webview_label};
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// A request as the engine sends it: header names in lower case, several values per name
// allowed, never a Cookie header (each hop forms its own). The body's bytes are shared by
// every hop and by the retry after a refresh, never copied; none sends no body.
struct PreparedRequest {
  url::Url url;
  std::string method;
  HeaderList headers;
  std::shared_ptr<const std::string> body;
};

// The service's final answer, its body still to be read, with the session generation the
// request read at its start.
struct CoreAnswer {
  http::Response response;
  std::uint64_t session = 0;
};

// Checks the caller, the URL, the method and the headers, sets the Origin, and sends the
// request through the engine; a 401 gets one shared session refresh and one retry.
// The sign-in handoff sends its redeem request through here too.
runtime::Task<std::expected<CoreAnswer, std::string>> execute_request(ApiRequest request,
                                                                      std::optional<std::string> body,
                                                                      Deadline deadline, Webview webview,
                                                                      DesktopHttp& http);

// The webview's cookies as its store listed them.
using ListedCookies = shell::Result<std::vector<shell::Cookie>>;

// The cookies a request listed for its first hop ahead of time, with the session lock
// it has held since (its generation the request's own): the hop forms its Cookie header
// from them as if it had listed them itself, and lets the lock go.
struct FirstHopCookies {
  runtime::AsyncMutex<std::uint64_t>::Guard session;
  ListedCookies cookies;
};

// The engine: one request, its redirects followed by hand inside the API URL rule (10
// requests at most), each hop with the webview's cookies and its Set-Cookie answers
// written back to the webview's store while the session generation is still `session`.
runtime::Task<std::expected<http::Response, std::string>> send_with_redirects(
    PreparedRequest request, Deadline deadline, Webview webview, DesktopHttp& http, std::uint64_t session,
    std::optional<FirstHopCookies> first_hop = std::nullopt);

// "session changed during request" when the session generation is no longer `generation`.
runtime::Task<std::expected<void, std::string>> check_session_generation(DesktopHttp& http, std::uint64_t generation);

// The head of an answer as the page gets it.
ApiResponseHead response_head(const http::Response& answer);

// ---------------------------------------------------------------------------------------
// The page commands.

// Refused when the command's caller is no webview window.
inline constexpr std::string_view not_a_window_text = "the calling webview is not a window";

// `desktop_api_request`: a request frame in, a reply frame out (4-byte big-endian head
// length, the head's JSON, the body).
runtime::Task<std::expected<std::vector<std::uint8_t>, std::string>> handle_api_request(Webview webview,
                                                                                        DesktopHttp& http,
                                                                                        shell::InvokeBody body);

// `desktop_api_stream`: the answer's head, its body as UTF-8 text pieces and an end mark
// over the page's channel.
runtime::Task<std::expected<void, std::string>> handle_api_stream(Webview webview, DesktopHttp& http,
                                                                  ApiRequest request, shell::Channel channel);

// The page commands as the dispatcher runs them, one row each.
std::span<const shell::CommandArm> commands();

}  // namespace korvo::desktop_http
