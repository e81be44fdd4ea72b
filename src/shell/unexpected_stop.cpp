#include "shell/state.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace korvo::shell {

void report_unexpected(std::string_view message) {
  char name[32] = "main";
  if (syscall(SYS_gettid) != getpid()) {
    pthread_getname_np(pthread_self(), name, sizeof name);
  }
  std::fprintf(stderr, "thread '%s' stopped unexpectedly:\n%.*s\n", name, static_cast<int>(message.size()),
               message.data());
  std::fflush(stderr);
}

void unexpected_stop(std::string_view message) {
  report_unexpected(message);
  std::_Exit(101);
}

}  // namespace korvo::shell
