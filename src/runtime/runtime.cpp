/*
 * Implements both pools and the order they stop in. BlockingPool starts threads on demand, up to
 * max_threads_, and a thread idle for ten seconds ends; it cannot join itself, so it waits in
 * ended_ until a later submit or shutdown joins it. Runtime::shutdown stops the feeders, then
 * drains the blocking pool, then stops the Asio workers, so no wake-up is posted to a pool that is
 * already gone.
 */
#include "runtime/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace korvo::runtime {

namespace {
// An idle blocking thread waits this long for more work before it ends.
constexpr auto blocking_idle_time = std::chrono::seconds(10);

// hardware_concurrency may report 0; the max still gives four workers.
std::size_t default_workers() { return std::max<std::size_t>(4, std::thread::hardware_concurrency()); }
}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads) {}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::submit(std::function<void()> job) {
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      return;
    }
    // Threads that ended on their own are joined below, outside the lock, so the join never holds
    // the mutex.
    ended.swap(ended_);
    jobs_.push_back(std::move(job));
    // A thread starts only when the idle ones cannot cover the queue and the limit allows: two
    // idle threads and three queued jobs start a third.
    if (idle_ >= jobs_.size() || threads_.size() >= max_threads_) {
      wake_.notify_one();
    } else {
      threads_.emplace_back();
      // The thread keeps its own list position so it can erase itself; list iterators stay valid
      // as other threads come and go.
      auto self = std::prev(threads_.end());
      *self = std::thread([this, self] { worker(self); });
    }
  }
  for (auto& t : ended) {
    t.join();
  }
}

void BlockingPool::worker(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      ++idle_;
      bool woke = wake_.wait_for(lock, blocking_idle_time, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (stopping_) {
        return;
      }
      if (!woke) {
        // An idle thread ends; the next submit or the shutdown joins it.
        ended_.push_back(std::move(*self));
        threads_.erase(self);
        return;
      }
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // The job runs unlocked so that other threads can submit and take jobs meanwhile.
    lock.unlock();
    job();
    lock.lock();
  }
}

void BlockingPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Dropped jobs made by blocking_outcome resume their waiters as they are destroyed.
    jobs_.clear();
    threads.swap(ended_);
    for (auto& t : threads_) {
      threads.push_back(std::move(t));
    }
    threads_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads) {
    if (t.joinable()) {
      t.join();
    }
  }
}

Runtime::Runtime() : Runtime(default_workers()) {}

Runtime::Runtime(std::size_t workers, std::size_t max_blocking)
    : pool_(std::max<std::size_t>(workers, 1)), blocking_(max_blocking) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Task<void> task) {
  asio::co_spawn(pool_, std::move(task), [](const std::exception_ptr& error) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "task failed unexpectedly: %s\n", e.what());
      } catch (...) {
        std::fputs("task failed unexpectedly\n", stderr);
      }
      std::abort();
    }
  });
}

void Runtime::add_feeder(std::weak_ptr<Feeder> feeder) {
  {
    std::lock_guard lock(feeders_mutex_);
    // Once stop_feeders has run, a late feeder is stopped at once, outside the lock.
    if (!feeders_stopped_) {
      std::erase_if(feeders_, [](const std::weak_ptr<Feeder>& f) { return f.expired(); });
      feeders_.push_back(std::move(feeder));
      return;
    }
  }
  if (auto live = feeder.lock()) {
    live->stop();
  }
}

void Runtime::stop_feeders() {
  std::vector<std::weak_ptr<Feeder>> feeders;
  {
    std::lock_guard lock(feeders_mutex_);
    feeders_stopped_ = true;
    feeders.swap(feeders_);
  }
  // Their last wake-ups still find the workers running.
  for (auto& f : feeders) {
    if (auto live = f.lock()) {
      live->stop();
    }
  }
}

void Runtime::stop() {
  stop_feeders();
  // Feeders are stopped on every call; only the first call stops and joins the workers.
  if (stopped_.exchange(true)) {
    return;
  }
  pool_.stop();
  pool_.join();
}

void Runtime::shutdown() {
  stop_feeders();
  // The blocking jobs' last wake-ups reach workers that are still running.
  blocking_.shutdown();
  stop();
}

std::string describe_task_failure(const std::exception_ptr& thrown) {
  if (!thrown) {
    return "task was cancelled";
  }
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return std::string("task panicked: ") + e.what();
  } catch (...) {
    return "task panicked";
  }
}

}  // namespace korvo::runtime
