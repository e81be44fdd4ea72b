// The native API transport: its state object, built once at start and shared by every API
// request of the page; its URL rules; and its page commands.
#pragma once

#include "runtime/sync.hpp"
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

namespace korvo::desktop_http {

// The shared session-refresh record: which refresh round this is and how the last one
// ended (0 refreshed, 1 refused with 401 or 403, 2 failed).
struct RefreshState {
  std::uint64_t generation = 0;
  std::uint8_t last_result = 2;
};

// Fired to end one API request with "API request canceled".
using CancelHandle = runtime::Signal;

struct HttpClientOptions {
  bool follow_redirects = false;
};

// The HTTP client of the transport. It starts its network thread on first use, so
// building it at start costs nothing.
class HttpClient {
public:
  static std::expected<std::shared_ptr<HttpClient>, std::string> create(HttpClientOptions options);
  const HttpClientOptions& options() const { return options_; }

private:
  explicit HttpClient(HttpClientOptions options) : options_(options) {}
  HttpClientOptions options_;
};

struct DesktopHttp {
  DesktopHttp(url::Url api_base, std::shared_ptr<HttpClient> client)
      : api_base(std::move(api_base)), client(std::move(client)) {}

  url::Url api_base;
  std::optional<url::Url> refresh_url;
  std::chrono::milliseconds refresh_timeout{30000};
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<runtime::AsyncMutex<RefreshState>> refresh = std::make_shared<runtime::AsyncMutex<RefreshState>>();
  // The session generation: moves on when the page's web data is cleared.
  runtime::AsyncMutex<std::uint64_t> session;

  // Lock order: `early_cancels_mutex` before `in_flight_mutex`.
  std::mutex in_flight_mutex;
  std::map<std::string, CancelHandle> in_flight;
  std::mutex early_cancels_mutex;
  std::map<std::string, std::chrono::steady_clock::time_point> early_cancels;
};

// Ends every API request that is running: the map is swapped for an empty one under
// its lock, and the requests are cancelled after the lock is released.
void cancel_all_in_flight(DesktopHttp& http);

// Same scheme, same host (or both none) and same effective port, for every scheme: two
// URLs of the window shell's own scheme on one host compare equal here, where the
// standard would give each an opaque origin.
bool same_origin(const url::Url& a, const url::Url& b);

// True when `url` may be sent through the API transport whose base is `base`: http or
// https, same origin as the base, no user name or password, and a path under "/api/" or
// "/auth/" as the parser serialised it.
bool is_api_url(const url::Url& url, const url::Url& base);

// The page commands as the dispatcher runs them.
namespace not_built = shell::not_built;
inline constexpr std::array commands{
    shell::async_command("desktop_api_request", not_built::command<>),
    shell::async_command("desktop_api_stream",
                         not_built::command<not_built::Required<shell::arg::Any, "request">, not_built::Channel<"channel">>),
    shell::sync_command("desktop_api_cancel", not_built::sync_command<not_built::Required<shell::arg::Text, "id">>),
};

}  // namespace korvo::desktop_http
