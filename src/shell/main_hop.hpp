// How a task hops to the main thread and back (App::on_main, App::on_main_callback).
// Other modules include "shell/app.hpp", which brings this in.
#pragma once

#include "shell/app.hpp"

#include <asio/post.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace korvo::shell {
namespace detail {

// Where the main thread leaves the outcome for the task. The task reads it only after it
// was resumed through a post to its executor, which orders the write before the read.
template <class V>
struct HopSlot {
  std::optional<V> value;
  std::exception_ptr error;
};

// Resumes a suspended task on its own executor. Dropped without a call, it destroys the
// task's handler, and with it the suspended task (Asio unwinds it on its executor).
class Resume {
public:
  template <class Handler>
  Resume(asio::any_io_executor executor, Handler handler)
      : executor_(std::move(executor)),
        wake_([h = std::make_shared<Handler>(std::move(handler))]() mutable { std::move (*h)(); }) {}

  void operator()() {
    if (wake_) {
      asio::post(executor_, std::exchange(wake_, nullptr));
    }
  }

private:
  asio::any_io_executor executor_;
  std::function<void()> wake_;
};

// Shared by every copy of a MainCompletion: the first answer resumes the task; the last
// copy going without an answer resumes it with `unanswered_main_call`.
template <class Answer>
class CompletionLink {
public:
  CompletionLink(std::shared_ptr<HopSlot<Answer>> slot, Resume resume)
      : slot_(std::move(slot)), resume_(std::move(resume)) {}
  CompletionLink(const CompletionLink&) = delete;
  CompletionLink& operator=(const CompletionLink&) = delete;
  ~CompletionLink() { complete(std::unexpected(Error{std::string(unanswered_main_call)})); }

  void complete(Answer answer) {
    if (!done_.exchange(true)) {
      slot_->value.emplace(std::move(answer));
      resume_();
    }
  }
  void fail(std::exception_ptr error) {
    if (!done_.exchange(true)) {
      slot_->error = std::move(error);
      resume_();
    }
  }

private:
  std::shared_ptr<HopSlot<Answer>> slot_;
  Resume resume_;
  std::atomic<bool> done_{false};
};

}  // namespace detail

// The completion callback that App::on_main_callback hands to its `start`: call it once
// with the answer (without arguments for T = void). Copies share one answer.
template <class T>
class MainCompletion {
public:
  explicit MainCompletion(std::shared_ptr<detail::CompletionLink<MainAnswer<T>>> link) : link_(std::move(link)) {}

  void operator()() const
    requires std::is_void_v<T>
  {
    link_->complete(MainAnswer<T>());
  }
  template <class U = T>
    requires(!std::is_void_v<U>)
  void operator()(std::type_identity_t<U> value) const {
    link_->complete(MainAnswer<T>(std::move(value)));
  }

private:
  std::shared_ptr<detail::CompletionLink<MainAnswer<T>>> link_;
};

template <class F>
runtime::Task<std::invoke_result_t<F>> App::on_main(F fn) {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) {
    if constexpr (std::is_void_v<R>) {
      fn();
      co_return;
    } else {
      co_return fn();
    }
  }
  using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto slot = std::make_shared<detail::HopSlot<Stored>>();
  auto executor = co_await asio::this_coro::executor;
  // Bound to a named local before the co_await: g++ 12 destroys capturing temporaries
  // of a co_await expression twice.
  auto hop = asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, slot, executor, fn = std::move(fn)](auto handler) mutable {
        // std::function wants a copyable job; the closure and the resumption are shared.
        auto resume = std::make_shared<detail::Resume>(executor, std::move(handler));
        auto work = std::make_shared<F>(std::move(fn));
        run_on_main([slot, resume, work] {
          try {
            if constexpr (std::is_void_v<R>) {
              (*work)();
              slot->value.emplace();
            } else {
              slot->value.emplace((*work)());
            }
          } catch (...) {
            slot->error = std::current_exception();
          }
          (*resume)();
        });
      },
      asio::use_awaitable);
  co_await std::move(hop);
  auto& value = slot->value;
  if (!value) {
    std::rethrow_exception(slot->error);  // the work threw, so no value was stored
  }
  if constexpr (!std::is_void_v<R>) {
    co_return std::move(*value);
  }
}

template <class T, class Start>
runtime::Task<MainAnswer<T>> App::on_main_callback(Start start) {
  using Answer = MainAnswer<T>;
  auto slot = std::make_shared<detail::HopSlot<Answer>>();
  auto executor = co_await asio::this_coro::executor;
  // Bound to a named local before the co_await, as above.
  auto hop = asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, slot, executor, start = std::move(start)](auto handler) mutable {
        auto link =
            std::make_shared<detail::CompletionLink<Answer>>(slot, detail::Resume(executor, std::move(handler)));
        auto work = std::make_shared<Start>(std::move(start));
        // The job gives its own hold on the link away when it runs, so that a `start`
        // that keeps no copy of the completion resumes the task at once.
        auto job = [link, work]() mutable {
          auto mine = std::move(link);
          try {
            (*work)(MainCompletion<T>(mine));
          } catch (...) {
            mine->fail(std::current_exception());
          }
        };
        if (on_main_thread()) {
          job();
        } else {
          run_on_main(std::move(job));
        }
      },
      asio::use_awaitable);
  co_await std::move(hop);
  auto& value = slot->value;
  if (!value) {
    std::rethrow_exception(slot->error);  // the start threw, so no answer was stored
  }
  co_return std::move(*value);
}

}  // namespace korvo::shell
