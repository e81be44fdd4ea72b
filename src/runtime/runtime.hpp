// The asynchronous run-time: a pool of worker threads running C++20 coroutines on Asio,
// and a blocking pool for work that waits on the operating system (child processes,
// file moves, the login shell).
#pragma once

#include "runtime/feeder.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

namespace korvo::runtime {

template <class T = void>
using Task = asio::awaitable<T>;

// Runs closures on threads that may block; grows on demand up to a limit and lets idle
// threads go after a while.
class BlockingPool {
public:
  explicit BlockingPool(std::size_t max_threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(std::function<void()> job);
  void shutdown();

private:
  void worker(std::list<std::thread>::iterator self);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> threads_;
  std::vector<std::thread> ended_;
  std::size_t max_threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

class Runtime {
public:
  // At least four workers whatever the core count; up to 64 blocking threads.
  Runtime();
  explicit Runtime(std::size_t workers, std::size_t max_blocking = 64);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return pool_.get_executor(); }

  // Starts a task that nobody awaits. A task that throws ends the process: every
  // command and task of the program reports its failures as values.
  void spawn(Task<void> task);

  // Runs `fn` on the blocking pool and resumes the awaiting task with its result.
  template <class F>
  auto blocking(F fn) -> Task<std::invoke_result_t<F>>;

  // Has `feeder` stopped before the run-time's own threads; at once when that time has
  // come already. Held weakly: a feeder that is gone has stopped by itself.
  void add_feeder(std::weak_ptr<Feeder> feeder);

  // Stops the feeders, then the workers: no task runs after it and nothing posts into the
  // pool from outside. Jobs still running on the blocking pool are left to finish; their
  // wake-ups wait in the stopped pool, which stays until the run-time is destroyed. For a
  // process that ends right after, without waiting for a child process to end.
  void stop();

  // Stops the feeders, joins the blocking pool's threads, then stops the workers and
  // joins them; tasks still pending are dropped.
  void shutdown();

  BlockingPool& blocking_pool() { return blocking_; }

private:
  void stop_feeders();

  asio::thread_pool pool_;
  BlockingPool blocking_;
  std::atomic<bool> stopped_{false};
  std::mutex feeders_mutex_;
  std::vector<std::weak_ptr<Feeder>> feeders_;
  bool feeders_stopped_ = false;
};

namespace detail {
// Completes an awaiting coroutine from another thread by posting to its executor.
template <class T>
struct Pending {
  std::optional<T> value;
  std::exception_ptr error;
};
}  // namespace detail

template <class F>
auto Runtime::blocking(F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto executor = co_await asio::this_coro::executor;
  auto pending = std::make_shared<detail::Pending<Stored>>();
  // Bound to a named local before the co_await: g++ 12 destroys capturing temporaries
  // of a co_await expression twice.
  auto done = asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, pending, executor, fn = std::move(fn)](auto handler) mutable {
        auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
        blocking_.submit([pending, executor, fn = std::move(fn), shared_handler]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              fn();
              pending->value.emplace();
            } else {
              pending->value.emplace(fn());
            }
          } catch (...) {
            pending->error = std::current_exception();
          }
          asio::post(executor, [shared_handler]() mutable { std::move (*shared_handler)(); });
        });
      },
      asio::use_awaitable);
  co_await std::move(done);
  auto& value = pending->value;
  if (!value) {
    std::rethrow_exception(pending->error);  // `fn` threw, so no value was stored
  }
  if constexpr (!std::is_void_v<R>) {
    co_return std::move(*value);
  }
}

// Runs `fn` on the blocking pool; a task that threw gives the text of what it threw
// ("unknown failure" for what is not an exception) instead of its value.
template <class F>
runtime::Task<std::expected<std::invoke_result_t<F>, std::string>> run_blocking(runtime::Runtime& rt, F fn) {
  using R = std::invoke_result_t<F>;
  std::string failure;
  try {
    // Bound to a named local: g++ 12 destroys temporaries of a co_await expression twice.
    auto running = rt.blocking(std::move(fn));
    if constexpr (std::is_void_v<R>) {
      co_await std::move(running);
      co_return std::expected<void, std::string>();
    } else {
      R value = co_await std::move(running);
      co_return std::expected<R, std::string>(std::move(value));
    }
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  co_return std::unexpected(std::move(failure));
}

// What `run_blocking` gave for a body with an error text of its own: the body's result,
// or `task_failure` followed by what its task threw.
template <class T>
std::expected<T, std::string> task_result(std::expected<std::expected<T, std::string>, std::string> ran,
                                          std::string_view task_failure) {
  if (!ran) {
    return std::unexpected(std::string(task_failure) + ran.error());
  }
  return *std::move(ran);
}

}  // namespace korvo::runtime
