// The native API transport's state object, built once at start and shared by every API
// request of the page.
#pragma once

#include "runtime/sync.hpp"
#include "url/url.hpp"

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

}  // namespace korvo::desktop_http
