// The inside of the HTTP client: the state one transfer shares between the network
// thread and the task that reads it, and the thread that drives every transfer.
#pragma once

#include "http/http.hpp"
#include "runtime/sync.hpp"

#include <curl/curl.h>

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace korvo::http::detail {

// A transfer's body may run this far ahead of its reader before the network thread
// stops taking it off the wire.
inline constexpr std::size_t buffered_limit = 1 << 20;

// A body that its reader takes whole, filled by the network thread as the bytes come, so
// that they are copied once and the reader is woken once, at the end.
struct Sink {
  virtual ~Sink() = default;
  virtual void append(const char* data, std::size_t size) = 0;
};

// One request and its answer. The fields under "shared" are guarded by the wait list's
// mutex; the others belong to the network thread once the transfer has started.
struct Transfer : runtime::detail::WaitList {
  explicit Transfer(Request r) : request(std::move(r)) {}

  Request request;

  // Network thread.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  Head building;
  bool head_published = false;
  // The head or body has moved on during this pass of the network thread; its readers are
  // woken once the pass is over, so that a small answer wakes them once, whole.
  bool wake_due = false;
  // When a byte last arrived (or the transfer started or was resumed), for the stall limit.
  std::chrono::steady_clock::time_point last_arrival;
  std::uint64_t body_taken = 0;
  bool over_body_limit = false;

  // Shared.
  bool head_ready = false;
  Head head;
  std::deque<std::string> pieces;
  std::size_t buffered = 0;
  // Set once the reader takes the rest whole: the body goes here instead of to `pieces`,
  // and the reader alone touches it once the transfer has finished.
  std::unique_ptr<Sink> sink;
  bool paused = false;
  bool resume_asked = false;
  bool finished = false;
  std::optional<Error> error;

  // Resumes every waiting task; each looks again at what it waits for. Called without
  // the mutex held.
  void wake();
};

class Engine {
public:
  Engine() = default;
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Each safe from any thread.
  void start(std::shared_ptr<Transfer> transfer);
  void abandon(std::shared_ptr<Transfer> transfer);
  void resume(std::shared_ptr<Transfer> transfer);
  // Ends every transfer and the thread; later requests fail at once.
  void stop();

private:
  enum class Op { start, abandon, resume };
  struct Command {
    Op op;
    std::shared_ptr<Transfer> transfer;
  };

  void post(Op op, std::shared_ptr<Transfer> transfer);
  void run();
  void begin(const std::shared_ptr<Transfer>& t);
  void end(const std::shared_ptr<Transfer>& t, std::optional<Error> error);
  // Ends every transfer that has waited past its stall limit; answers how long the
  // network thread may sleep before the next one could pass it.
  std::chrono::milliseconds end_stalled();

  // Made with the network thread, by the first request.
  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::deque<Command> queue_;
  bool stopping_ = false;
  std::thread thread_;
  // Network thread: the transfers on the wire, by their easy handle.
  std::map<CURL*, std::shared_ptr<Transfer>> running_;
};

// Suspends the calling task until `ready()` (asked under the transfer's mutex) holds;
// false when the wait was cancelled.
template <class Ready>
runtime::Task<bool> wait_for(std::shared_ptr<Transfer> t, Ready ready) {
  {
    // Most often what is waited for is there already: no trip through the executor.
    std::lock_guard lock(t->mutex);
    if (ready()) {
      co_return true;
    }
  }
  for (;;) {
    std::shared_ptr<runtime::detail::WaitList> list = t;
    auto waiting = runtime::detail::suspend(std::move(list), ready);
    bool woke = co_await std::move(waiting);
    if (!woke) {
      co_return false;
    }
    std::lock_guard lock(t->mutex);
    if (ready()) {
      co_return true;
    }
  }
}

}  // namespace korvo::http::detail
