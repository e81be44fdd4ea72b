// A process whose getrandom fails, to show what code does when the system's random
// source does: a seccomp filter that this process and its threads can never lift, so it
// belongs in a death test's child, which ends with the test.
#pragma once

#include "support/syscall_filter.hpp"

#include <sys/syscall.h>

namespace korvo::testing {

// Every later getrandom of this process fails with `error`; false when the filter could
// not be installed.
inline bool fail_getrandom(int error) {
  return filter_syscall(SYS_getrandom, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA));
}

}  // namespace korvo::testing
