// Waiting out what another process holds on a file for a moment: the retry of a call
// that the system refuses while someone else holds the file (a lease).
#pragma once

#include <chrono>
#include <functional>

namespace korvo::base {

// How long a reader or writer waits for another process's lock or lease on a file before
// it gives up: far longer than any holder takes to read and replace a small file or to let
// go of a lease once told, and shorter than the 45 s that the system gives a lease holder
// by default.
inline constexpr std::chrono::milliseconds hold_wait{10'000};

// Calls `attempt` (0 or an error number) again, after short pauses, while it fails with
// EWOULDBLOCK and `wait` has not passed, and again at once after EINTR; its last result.
int retry_while_held(std::chrono::milliseconds wait, const std::function<int()>& attempt);

}  // namespace korvo::base
