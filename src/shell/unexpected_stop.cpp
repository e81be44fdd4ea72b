/*
 * Reports unexpected conditions on standard error, naming the thread, then exits with status 101
 * or aborts.
 */
#include "shell/main_thread_check.hpp"
#include "shell/state.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace korvo::shell {

void report_unexpected(std::string_view message) {
  char name[32] = "main";
  // On Linux the main thread's id equals the process id; any other thread reports its pthread
  // name.
  if (syscall(SYS_gettid) != getpid()) {
    pthread_getname_np(pthread_self(), name, sizeof name);
  }
  std::fprintf(stderr, "thread '%s' stopped unexpectedly:\n%.*s\n", name, static_cast<int>(message.size()),
               message.data());
  std::fflush(stderr);
}

void unexpected_stop(std::string_view message) {
  report_unexpected(message);
  // _Exit ends the process at once, without running atexit handlers or static destructors.
  std::_Exit(101);
}

void expect_main_thread(bool on_main, std::string_view call) {
  if (on_main) {
    return;
  }
  report_unexpected("window call `" + std::string(call) + "` made off the main thread");
  // Abort raises SIGABRT, unlike the plain status 101 of unexpected_stop.
  std::abort();
}

}  // namespace korvo::shell
