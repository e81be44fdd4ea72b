// Waiting out what another process holds on a file for a moment: a lock that the writers
// of one file take across processes, and the retry of a call that the system refuses
// while someone else holds the file (a lease).
#pragma once

#include "base/fd.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace korvo::base {

// How long a reader or writer waits for another process's lock or lease on a file before
// it gives up: far longer than any holder takes to read and replace a small file or to let
// go of a lease once told, and shorter than the 45 s that the system gives a lease holder
// by default.
inline constexpr std::chrono::milliseconds hold_wait{10'000};

// Calls `attempt` (0 or an error number) again, after short pauses, while it fails with
// EWOULDBLOCK and `wait` has not passed, and again at once after EINTR; its last result.
int retry_while_held(std::chrono::milliseconds wait, const std::function<int()>& attempt);

// An exclusive lock that holds across processes: flock on a lock file of its own beside
// what it guards, released when this is dropped. Within a process it also keeps apart
// two holders, but the callers hold a mutex of their own first, so that only one thread
// at a time waits here. The lock file is never removed: a writer that removed it would
// let the next one lock a new file while a third still holds the old.
class FileLock {
public:
  // Opens `path` (created with mode 0600 when missing, never through a symbolic link)
  // and locks it, waiting at most `wait` while another holds it. The error is the
  // system's error text; a lock still held after the wait fails with EWOULDBLOCK's.
  static std::expected<FileLock, std::string> take(const std::filesystem::path& path,
                                                   std::chrono::milliseconds wait = hold_wait);

private:
  explicit FileLock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

}  // namespace korvo::base
