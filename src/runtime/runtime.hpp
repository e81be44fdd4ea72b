// The asynchronous run-time: a pool of worker threads running C++20 coroutines on Asio,
// and a blocking pool for work that waits on the operating system (child processes,
// file moves, the login shell).
#pragma once

#include "runtime/feeder.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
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
#include <system_error>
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

  // Runs `fn` on the blocking pool and resumes the awaiting task with its result. A job
  // that the pool drops unrun (it is shutting down) never resumes the task.
  template <class F>
  auto blocking(F fn) -> Task<std::invoke_result_t<F>>;

  // The outcome of a job on the blocking pool: its value, what it threw, or neither when
  // the pool dropped it unrun; in that case the awaiting task is resumed too.
  template <class R>
  struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> value;
    std::exception_ptr error;
  };

  // Runs `fn` on the blocking pool and resumes the awaiting task with its outcome, also
  // when the job was dropped unrun.
  template <class F>
  auto blocking_outcome(F fn) -> Task<Outcome<std::invoke_result_t<F>>>;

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

  // Submits `fn` to the blocking pool; the awaiting task resumes once it has run, and
  // also when the pool drops it unrun if `resume_when_dropped`.
  template <class F>
  auto submit_blocking(F fn, bool resume_when_dropped) -> Task<Outcome<std::invoke_result_t<F>>>;

  asio::thread_pool pool_;
  BlockingPool blocking_;
  std::atomic<bool> stopped_{false};
  std::mutex feeders_mutex_;
  std::vector<std::weak_ptr<Feeder>> feeders_;
  bool feeders_stopped_ = false;
};

namespace detail {
// Resumes an awaiting coroutine from another thread by posting its handler to its
// executor: when the job has run, or, if asked, when the job is dropped unrun.
template <class Handler>
class Resume {
public:
  Resume(asio::any_io_executor executor, Handler handler, bool when_dropped)
      : executor_(std::move(executor)), handler_(std::move(handler)), when_dropped_(when_dropped) {}
  Resume(const Resume&) = delete;
  Resume& operator=(const Resume&) = delete;
  ~Resume() {
    if (when_dropped_) {
      post();
    }
  }

  // Resumes the waiter once; later calls do nothing.
  void post() {
    if (!handler_) {
      return;
    }
    asio::post(executor_, [h = std::move(*handler_)]() mutable { std::move(h)(); });
    handler_.reset();
  }

private:
  asio::any_io_executor executor_;
  std::optional<Handler> handler_;
  bool when_dropped_;
};
}  // namespace detail

template <class F>
auto Runtime::submit_blocking(F fn, bool resume_when_dropped) -> Task<Outcome<std::invoke_result_t<F>>> {
  using R = std::invoke_result_t<F>;
  auto executor = co_await asio::this_coro::executor;
  auto outcome = std::make_shared<Outcome<R>>();
  // Bound to a named local before the co_await: g++ 12 destroys capturing temporaries
  // of a co_await expression twice.
  auto done = asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, outcome, executor, resume_when_dropped, fn = std::move(fn)](auto handler) mutable {
        // Shared, so that the job stays copyable; the last copy to go resumes a dropped job.
        auto resume =
            std::make_shared<detail::Resume<decltype(handler)>>(executor, std::move(handler), resume_when_dropped);
        blocking_.submit([outcome, fn = std::move(fn), resume]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              fn();
              outcome->value.emplace();
            } else {
              outcome->value.emplace(fn());
            }
          } catch (...) {
            outcome->error = std::current_exception();
          }
          resume->post();
        });
      },
      asio::use_awaitable);
  co_await std::move(done);
  co_return std::move(*outcome);
}

template <class F>
auto Runtime::blocking(F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto running = submit_blocking(std::move(fn), false);
  auto outcome = co_await std::move(running);
  if (!outcome.value) {
    std::rethrow_exception(outcome.error);  // `fn` threw, so no value was stored
  }
  if constexpr (!std::is_void_v<R>) {
    co_return std::move(*outcome.value);
  }
}

template <class F>
auto Runtime::blocking_outcome(F fn) -> Task<Outcome<std::invoke_result_t<F>>> {
  return submit_blocking(std::move(fn), true);
}

// The run-time's description of a blocking task that gave no value: "task panicked: "
// and what it threw ("task panicked" alone for what is not an exception), or "task was
// cancelled" when it never ran or its waiter was cancelled (`thrown` empty).
std::string describe_task_failure(const std::exception_ptr& thrown);

// Runs `fn` on the blocking pool; a task that threw or was cancelled gives the text of
// `describe_task_failure` instead of its value.
template <class F>
runtime::Task<std::expected<std::invoke_result_t<F>, std::string>> run_blocking(runtime::Runtime& rt, F fn) {
  using R = std::invoke_result_t<F>;
  std::exception_ptr thrown;
  try {
    // Bound to a named local: g++ 12 destroys temporaries of a co_await expression twice.
    auto running = rt.blocking_outcome(std::move(fn));
    auto outcome = co_await std::move(running);
    if (outcome.value) {
      if constexpr (std::is_void_v<R>) {
        co_return std::expected<void, std::string>();
      } else {
        co_return std::expected<R, std::string>(std::move(*outcome.value));
      }
    }
    thrown = outcome.error;
  } catch (const std::system_error& e) {
    // What the job threw is in its outcome; the wait itself throws when the awaiting task
    // is cancelled.
    if (e.code() != asio::error::operation_aborted) {
      thrown = std::current_exception();
    }
  } catch (...) {
    thrown = std::current_exception();
  }
  co_return std::unexpected(describe_task_failure(thrown));
}

// What `run_blocking` gave for a body with an error text of its own: the body's result,
// or `prefix` followed by the description of the failed task.
template <class T>
std::expected<T, std::string> task_result(std::expected<std::expected<T, std::string>, std::string> ran,
                                          std::string_view prefix) {
  if (!ran) {
    return std::unexpected(std::string(prefix) + ran.error());
  }
  return *std::move(ran);
}

}  // namespace korvo::runtime
