// Runs one task of the run-time to its end from a test's thread.
#pragma once

#include "runtime/runtime.hpp"

#include <future>
#include <utility>

namespace korvo::testing {

// Starts `task` on the run-time's workers and blocks until it has finished; its result.
template <class T>
T run_task(runtime::Runtime& rt, runtime::Task<T> task) {
  std::promise<T> done;
  auto result = done.get_future();
  rt.spawn([](runtime::Task<T> t, std::promise<T>& p) -> runtime::Task<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(t);
      p.set_value();
    } else {
      // Bound to a named local: g++ 12 miscompiles a co_await inside a call's arguments.
      auto value = co_await std::move(t);
      p.set_value(std::move(value));
    }
  }(std::move(task), done));
  return result.get();
}

}  // namespace korvo::testing
