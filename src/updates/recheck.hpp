// The daily re-check's timing, apart from the wall clock so that it can be driven in
// tests.
#pragma once

#include "runtime/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <functional>

namespace korvo::shell {
class App;
}

namespace korvo::updates {

inline constexpr std::int64_t day_seconds = 86400;

// The next due time after `now` (seconds since the epoch, UTC): the next UTC midnight
// plus `offset`.
std::int64_t next_due(std::int64_t now, std::int64_t offset);

// A random offset of 0 to 899 seconds: a new version-4 UUID's 128-bit value modulo 900.
std::int64_t random_offset();

struct RecheckClock {
  // Whole seconds since the epoch; a clock before 1970 counts as 0.
  std::function<std::int64_t()> now;
  // Sleeps for the time given; false ends the task (only tests end it).
  std::function<runtime::Task<bool>(std::chrono::seconds)> sleep;
};

RecheckClock wall_clock();

runtime::Task<void> daily_recheck(shell::App& app, RecheckClock clock, std::int64_t offset);

}  // namespace korvo::updates
