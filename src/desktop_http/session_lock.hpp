// The session lock as every API request takes it: at once when it is free, which is
// nearly always, else after the holder lets go.
#pragma once

#include "desktop_http/desktop_http.hpp"

namespace korvo::desktop_http {

using SessionGuard = runtime::AsyncMutex<std::uint64_t>::Guard;

// Empty only when the wait was cancelled.
runtime::Task<SessionGuard> lock_session(DesktopHttp& http);

}  // namespace korvo::desktop_http
