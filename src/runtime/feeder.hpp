// What the run-time must stop before its own threads: something outside it whose threads
// resume its tasks (the HTTP client's network thread posts each wake-up to the waiting
// task's executor). A wake-up posted after the pool is gone would touch freed memory.
#pragma once

namespace korvo::runtime {

class Feeder {
public:
  virtual ~Feeder() = default;
  // Ends the threads after they have delivered their last wake-ups; later work fails at
  // once. Safe to call more than once, from any thread but the feeder's own.
  virtual void stop() = 0;
};

}  // namespace korvo::runtime
