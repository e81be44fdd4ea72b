#include "base/file_lock.hpp"

#include "base/files.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace korvo::base {

int retry_while_held(std::chrono::milliseconds wait, const std::function<int()>& attempt) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + wait;
  // Short pauses: a busy holder takes the lock again a moment after it let go, and a
  // longer pause would mostly miss that moment (two processes writing 1000 times each at
  // once had waits of 2 s at 4 ms pauses, below 1 s at 1 ms).
  constexpr auto longest = microseconds(1000);
  microseconds pause(250);
  for (;;) {
    int error = attempt();
    if (error == EINTR) {
      continue;
    }
    auto now = steady_clock::now();
    if (error != EWOULDBLOCK || now >= deadline) {
      return error;
    }
    std::this_thread::sleep_for(std::min<steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, longest);
  }
}

std::expected<FileLock, std::string> FileLock::beside(const std::filesystem::path& file, HoldWait& wait) {
  auto path = file;
  path += ".lock";
  if (has_nul(path)) {
    return FileLock();
  }
  // Opened for writing where it may be: where flock is carried out by byte-range locks (on
  // NFS), an exclusive lock needs a descriptor that may write. Else for reading, which a
  // local file system's flock needs no more than.
  auto open_as = [&](int flags) {
    for (;;) {
      Fd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
      if (fd || errno != EINTR) {
        return fd;
      }
    }
  };
  Fd fd = open_as(O_RDWR | O_CREAT);
  if (!fd && (errno == EACCES || errno == EROFS)) {
    fd = open_as(O_RDONLY);
  }
  if (!fd) {
    return FileLock();
  }
  auto attempt = [&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 ? 0 : errno; };
  int error = retry_while_held(std::chrono::milliseconds(0), attempt);
  if (error == EWOULDBLOCK) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (!wait.since) {
      wait.since = now;
    }
    auto left = std::max(duration_cast<milliseconds>(*wait.since + hold_wait - now), milliseconds(0));
    error = retry_while_held(left, attempt);
    if (error == EWOULDBLOCK) {
      return std::unexpected("locking " + path_text(path) + ": another process holds it");
    }
  }
  wait.since.reset();
  if (error != 0) {
    return FileLock();  // no locks on this file system
  }
  return FileLock(std::move(fd));
}

}  // namespace korvo::base
