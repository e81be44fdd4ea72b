// Small primitives the run-time needs and Asio does not have: a one-shot signal that
// remembers a firing that came before the wait, an asynchronous lock whose guard can be
// handed to another task, and races of a task against a signal or a deadline.
#pragma once

#include "runtime/runtime.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace korvo::runtime {

namespace detail {

// One suspended task. `complete` resumes it on its own executor with whether it got
// what it waited for (false: its wait was cancelled).
struct Waiter {
  virtual ~Waiter() = default;
  virtual void complete(bool granted) = 0;
  bool done = false;
};

// The task resumes with `make(granted)`, made when the wait ends.
template <class Handler, class Make>
struct WaiterImpl final : Waiter {
  WaiterImpl(Handler h, Make m) : handler(std::move(h)), make(std::move(m)) {}
  void complete(bool granted) override {
    auto executor = asio::get_associated_executor(handler);
    asio::post(executor,
               [h = std::move(handler), result = make(granted)]() mutable { std::move(h)(std::move(result)); });
  }
  Handler handler;
  Make make;
};

// The waiters of a signal or a lock, behind a plain mutex that is held only for list work.
struct WaitList {
  std::mutex mutex;
  std::list<std::shared_ptr<Waiter>> waiters;

  // Removes and returns the first waiter, or null. Caller holds `mutex`.
  std::shared_ptr<Waiter> pop() {
    if (waiters.empty()) {
      return nullptr;
    }
    auto w = std::move(waiters.front());
    waiters.pop_front();
    w->done = true;
    return w;
  }
};

// Suspends the calling task until `grant_now` (called under the list's mutex) says the
// wait is over, or a later grant comes from the list's owner, and resumes it with
// `make(true)`. A cancelled wait leaves the list and resumes with `make(false)`.
// Not a coroutine itself: it hands back the awaitable of the operation, so no frame of
// its own holds the list (g++ 12 mishandles converted temporaries in coroutine frames).
template <class GrantNow, class Make>
Task<std::invoke_result_t<Make&, bool>> suspend(std::shared_ptr<WaitList> list, GrantNow grant_now, Make make) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::invoke_result_t<Make&, bool>)>(
      [list = std::move(list), grant_now = std::move(grant_now), make = std::move(make)](auto handler) mutable {
        using Impl = WaiterImpl<decltype(handler), Make>;
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::unique_lock lock(list->mutex);
        if (grant_now()) {
          lock.unlock();
          Impl(std::move(handler), std::move(make)).complete(true);
          return;
        }
        auto waiter = std::make_shared<Impl>(std::move(handler), std::move(make));
        list->waiters.push_back(waiter);
        if (slot.is_connected()) {
          slot.assign([list, weak = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type) {
            std::unique_lock inner(list->mutex);
            auto w = weak.lock();
            if (!w || w->done) {
              return;
            }
            w->done = true;
            list->waiters.remove(w);
            inner.unlock();
            w->complete(false);
          });
        }
      },
      asio::use_awaitable);
}

// The same, resuming with whether the wait was granted.
template <class GrantNow>
Task<bool> suspend(std::shared_ptr<WaitList> list, GrantNow grant_now) {
  return suspend(std::move(list), std::move(grant_now), [](bool granted) { return granted; });
}

}  // namespace detail

// A one-shot signal. `fire` wakes every waiter; a wait that starts after the firing
// completes at once. A wait can be cancelled, so a race of a task against the signal
// cleans up whichever loses.
class Signal {
public:
  Signal() : state_(std::make_shared<State>()) {}

  void fire() const;
  bool fired() const;
  // Resolves when the signal fires; true, or false when this wait was cancelled.
  Task<bool> wait() const;

private:
  struct State : detail::WaitList {
    bool fired = false;
  };
  std::shared_ptr<State> state_;
};

// A lock for tasks: waiting for it suspends the task, not the thread. Waiters are
// served in the order they came. The guard owns its hold and can be moved between
// tasks; dropping it releases the lock.
template <class T>
class AsyncMutex {
  struct State : detail::WaitList {
    bool locked = false;
    T value{};
  };

public:
  class Guard {
  public:
    Guard() = default;
    Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Guard() { release(); }

    T& operator*() const { return state_->value; }
    T* operator->() const { return &state_->value; }
    explicit operator bool() const { return state_ != nullptr; }

  private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> s) : state_(std::move(s)) {}
    void release() {
      if (!state_) {
        return;
      }
      auto state = std::move(state_);
      std::unique_lock lock(state->mutex);
      if (auto next = state->pop()) {
        // The lock passes straight to the first waiter and stays taken.
        lock.unlock();
        next->complete(true);
      } else {
        state->locked = false;
      }
    }
    std::shared_ptr<State> state_;
  };

  AsyncMutex() : state_(std::make_shared<State>()) {}
  explicit AsyncMutex(T value) : AsyncMutex() { state_->value = std::move(value); }
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock; an empty guard when the wait was cancelled.
  // Not a coroutine: g++ 12 names a coroutine frame's slot for an awaited temporary by a
  // count of the file being compiled, so a coroutine defined in a header and used by two
  // files has two different frame types, and link-time optimisation reports them as a
  // broken one-definition rule. The guard is made when the wait ends instead.
  Task<Guard> lock() {
    auto grant_now = [raw = state_.get()] {
      if (raw->locked) {
        return false;
      }
      raw->locked = true;
      return true;
    };
    auto guard = [state = state_](bool granted) { return granted ? Guard(state) : Guard(); };
    return detail::suspend(state_, grant_now, std::move(guard));
  }

  // Takes the lock when it is free; an empty guard otherwise.
  Guard try_lock() {
    std::lock_guard lock(state_->mutex);
    if (state_->locked) {
      return Guard();
    }
    state_->locked = true;
    return Guard(state_);
  }

private:
  std::shared_ptr<State> state_;
};

namespace detail {

// A race's two sides run on one strand of the caller's executor. The winner cancels the
// loser through Asio's cancellation slots, which are not safe against the loser stepping
// on another worker at that moment; on one strand the two never overlap. A race inside a
// race gets a strand of the outer one, so the outer cancel is ordered with it too.
template <class T>
Task<T> on_strand(Task<T> task) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto done = asio::co_spawn(strand, std::move(task), asio::use_awaitable);
  co_return co_await std::move(done);
}

// What `task || waiting` gave: the task's value, or none when the wait ended first.
template <class T, class Waited>
std::optional<T> task_value(std::variant<T, Waited> result) {
  if (result.index() == 0) {
    return std::move(std::get<0>(result));
  }
  return std::nullopt;
}

template <class T>
Task<std::optional<T>> race_here(Task<T> task, Signal signal) {
  using namespace asio::experimental::awaitable_operators;
  auto waiting = signal.wait();
  co_return task_value(co_await (std::move(task) || std::move(waiting)));
}

template <class T>
Task<std::optional<T>> deadline_here(Task<T> task, std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto waiting = timer.async_wait(asio::use_awaitable);
  co_return task_value(co_await (std::move(task) || std::move(waiting)));
}

}  // namespace detail

// Runs `task` until it finishes or `signal` fires, whichever is first; the loser is
// cancelled. Gives the task's value, or none when the signal won. A signal that fired
// before the race wins it before the task takes a step: started, the task would run on
// until the cancel reached it, which may be past work that cannot be taken back.
template <class T>
Task<std::optional<T>> race(Task<T> task, Signal signal) {
  if (signal.fired()) {
    co_return std::nullopt;
  }
  auto body = detail::race_here(std::move(task), std::move(signal));
  co_return co_await detail::on_strand(std::move(body));
}

// Runs `task` until it finishes or `deadline` passes on the monotonic clock.
template <class T>
Task<std::optional<T>> with_deadline(Task<T> task, std::chrono::steady_clock::time_point deadline) {
  auto body = detail::deadline_here(std::move(task), deadline);
  co_return co_await detail::on_strand(std::move(body));
}

// Runs `fn` on the blocking pool with the value that `mutex` guards, once this task holds
// the lock; the job keeps the lock for as long as it runs, whatever becomes of the task.
// The value belongs to the tasks queued together: one that finds the lock free, with no
// task holding it or waiting for it, starts it afresh (T{}), whatever earlier turns left
// in it; one that waits in the queue sees what the turns before it left.
// What `fn` gave, or the text of `describe_task_failure` when the wait or the job failed.
template <class T, class F>
Task<std::expected<std::invoke_result_t<F&, T&>, std::string>> run_blocking_locked(Runtime& rt, AsyncMutex<T>& mutex,
                                                                                   F fn) {
  auto held = mutex.try_lock();
  if (held) {
    *held = T{};
  } else {
    auto locking = mutex.lock();
    held = co_await std::move(locking);
    if (!held) {
      co_return std::unexpected(describe_task_failure(nullptr));
    }
  }
  using Guard = typename AsyncMutex<T>::Guard;
  auto hold = std::make_shared<Guard>(std::move(held));
  auto running = run_blocking(rt, [fn = std::move(fn), hold]() mutable {
    // Let go as soon as the job is done, before the task hears of it: a task that comes
    // once this one has ended finds the lock free, and no queue it did not join.
    struct Release {
      Guard& guard;
      ~Release() { guard = Guard(); }
    } release{*hold};
    return fn(*release.guard);
  });
  auto ran = co_await std::move(running);
  co_return ran;
}

}  // namespace korvo::runtime
