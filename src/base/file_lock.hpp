// Waiting out what another process holds on a file for a moment: a lock that the writers
// of one file take across processes, and the retry of a call that the system refuses
// while someone else holds the file (a lease).
#pragma once

#include "base/fd.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace korvo::base {

// How long a reader or writer waits for another process's lock or lease on a file before
// it gives up: far longer than any holder takes to read and replace a small file or to let
// go of a lease once told, and shorter than the 45 s that the system gives a lease holder
// by default. Such waits block their thread: they belong on the blocking pool, never on
// the main thread or a worker of the run-time.
inline constexpr std::chrono::milliseconds hold_wait{10'000};

// Calls `attempt` (0 or an error number) again, after short pauses, while it fails with
// EWOULDBLOCK and `wait` has not passed, and again at once after EINTR; its last result.
int retry_while_held(std::chrono::milliseconds wait, const std::function<int()>& attempt);

// How long the callers that take turns on one file, under a lock of their own, have been
// kept out of it by another process. The wait begins when the first of them finds the file
// held and ends `hold_wait` later for all of them, so that callers queued behind a file
// that another process keeps do not each wait anew; a caller that gets the lock, or goes on
// without one, starts it afresh. It belongs to the callers queued together: one that comes
// when no other holds the turn or waits for it starts it afresh too, however an earlier
// wait ended (runtime::run_blocking_locked does so).
struct HoldWait {
  std::optional<std::chrono::steady_clock::time_point> since;
};

// An exclusive lock that holds across processes: flock on the lock file "<file>.lock"
// beside the file it guards, released when this is dropped. Within a process it keeps
// apart two holders too, but the callers hold a lock of their own first, so that only one
// of their tasks at a time waits here. The lock file is never removed: a writer that
// removed it would let the next one lock a new file while a third still holds the old.
class FileLock {
public:
  // Locks "<file>.lock" (created with mode 0600 when missing, never through a symbolic
  // link), waiting while another process holds it until `wait` ends; then fails with
  // "locking {lock file}: another process holds it".
  //
  // The lock only keeps writers of ours apart; where none can be had here, the caller goes
  // on with its own lock alone, as before there was this one: the lock file cannot be
  // opened or created (a read-only folder, where the caller's own write then says what is
  // wrong), or the file system grants no locks (NFS without its lock service, and others
  // that answer ENOLCK, EOPNOTSUPP, ENOSYS or EINVAL). A lock file that only allows
  // reading is locked all the same.
  static std::expected<FileLock, std::string> beside(const std::filesystem::path& file, HoldWait& wait);

  // Whether other processes are kept out, rather than the caller going on without.
  bool held() const { return static_cast<bool>(fd_); }

private:
  FileLock() = default;
  explicit FileLock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

}  // namespace korvo::base
