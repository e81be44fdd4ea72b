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

std::expected<FileLock, std::string> FileLock::take(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  if (has_nul(path)) {
    return std::unexpected(std::string(nul_in_path));
  }
  // Open for writing too: where flock is carried out by byte-range locks (on NFS), an
  // exclusive lock needs a descriptor that may write.
  Fd fd;
  for (;;) {
    fd = Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (fd || errno != EINTR) {
      break;
    }
  }
  if (!fd) {
    return std::unexpected(os_error(errno));
  }
  int error = retry_while_held(wait, [&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 ? 0 : errno; });
  if (error != 0) {
    return std::unexpected(os_error(error));
  }
  return FileLock(std::move(fd));
}

}  // namespace korvo::base
