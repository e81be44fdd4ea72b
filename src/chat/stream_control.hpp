// What a running stream task is stopped through: its strand and the signal that cancels
// the wait it is in.
#pragma once

#include "chat/chat.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <memory>

namespace korvo::chat {

// A stream task runs on a strand of its own, and an abort is carried out on that strand.
// So the abort either cancels the wait the task is in, or comes before the task looks at
// `aborted` after its next wait; the task never misses it and never sees it halfway.
// Only the task owns its control (the entries of `ChatState` hold weak handles), so no
// strand outlives the run-time that it belongs to.
class StreamControl : public std::enable_shared_from_this<StreamControl> {
public:
  explicit StreamControl(const asio::any_io_executor& executor) : strand_(asio::make_strand(executor)) {}

  // Safe from any thread, and never waits.
  void abort();

  // On the task's strand only.
  bool aborted() const { return aborted_.load(std::memory_order_relaxed); }
  // Called on the strand once the task has ended: later aborts have nothing to cancel.
  void ended();

  const asio::strand<asio::any_io_executor>& strand() const { return strand_; }
  asio::cancellation_slot slot() { return signal_.slot(); }

private:
  asio::strand<asio::any_io_executor> strand_;
  asio::cancellation_signal signal_;
  std::atomic<bool> aborted_{false};
  bool ended_ = false;
};

}  // namespace korvo::chat
