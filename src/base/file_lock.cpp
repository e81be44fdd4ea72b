#include "base/file_lock.hpp"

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

}  // namespace korvo::base
