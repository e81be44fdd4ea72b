// The session refresh: one renewal of the web session for every request that meets a
// 401 while it runs, in a task of its own that outlives the request that started it.
#pragma once

#include "desktop_http/desktop_http.hpp"

namespace korvo::desktop_http {

// Results of a refresh.
inline constexpr std::uint8_t refreshed = 0;
inline constexpr std::uint8_t refused = 1;  // the service answered 401 or 403
inline constexpr std::uint8_t failed = 2;

// The number of finished refreshes, read at a request's start; waits while a refresh
// runs. "API request timed out" when the deadline passes first (a free record is read
// even then).
runtime::Task<std::expected<std::uint64_t, std::string>> refresh_generation(DesktopHttp& http, Deadline deadline);

// Renews the session unless a refresh has finished since the request read `refreshes`,
// whose result it then gives without sending anything. A new refresh runs as a task of
// its own with the 30 s refresh deadline; dropping this call leaves that task running.
runtime::Task<std::uint8_t> refresh_session(Webview webview, PreparedRequest refresh_request, DesktopHttp& http,
                                            std::uint64_t session, std::uint64_t refreshes);

}  // namespace korvo::desktop_http
