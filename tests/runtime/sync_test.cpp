#include "runtime/sync.hpp"

#include "support/run_task.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvo::runtime {
namespace {

using namespace std::chrono_literals;

using korvo::testing::run_task;

Task<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(Signal, RemembersAFiringBeforeTheWait) {
  Runtime rt(4);
  Signal signal;
  signal.fire();
  EXPECT_TRUE(signal.fired());
  EXPECT_TRUE(run_task(rt, signal.wait()));
}

TEST(Signal, WakesEveryWaiter) {
  // The waiters run on an executor of the test's own thread: once it has nothing left to
  // run, each of them is suspended in its wait.
  asio::io_context io;
  Signal signal;
  int woken = 0;
  for (int i = 0; i < 8; ++i) {
    asio::co_spawn(
        io,
        [](Signal s, int& n) -> Task<void> {
          co_await s.wait();
          ++n;
        }(signal, woken),
        asio::detached);
  }
  io.poll();
  EXPECT_EQ(woken, 0);
  signal.fire();
  io.restart();
  io.run_for(30s);  // ends as soon as every waiter has ended
  EXPECT_EQ(woken, 8);
}

TEST(Race, SignalEndsALongTaskAndATaskBeatsAQuietSignal) {
  Runtime rt(4);
  Signal cancel;
  std::promise<void> running;
  auto long_task = [&running]() -> Task<int> {
    running.set_value();
    co_await sleep_for(10s);
    co_return 1;
  };
  std::thread firer([cancel, started = running.get_future()] {
    started.wait();
    cancel.fire();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_task(rt, race(long_task(), cancel)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  firer.join();

  auto quick = []() -> Task<int> { co_return 7; };
  EXPECT_EQ(run_task(rt, race(quick(), Signal())), 7);
}

TEST(Race, ASignalFiredBeforeTheRaceLetsTheTaskTakeNoStep) {
  // As a request whose cancel came first: the task must not get as far as sending.
  Runtime rt(4);
  Signal cancel;
  cancel.fire();
  std::atomic<bool> stepped = false;
  auto task = [&stepped]() -> Task<int> {
    stepped = true;
    co_return 1;
  };
  EXPECT_EQ(run_task(rt, race(task(), cancel)), std::nullopt);
  EXPECT_FALSE(stepped);
}

TEST(Race, DeadlinePassesOrTaskFinishes) {
  Runtime rt(4);
  auto slow = []() -> Task<int> {
    co_await sleep_for(10s);
    co_return 1;
  };
  EXPECT_EQ(run_task(rt, with_deadline(slow(), std::chrono::steady_clock::now() + 20ms)), std::nullopt);
  auto quick = []() -> Task<int> { co_return 3; };
  EXPECT_EQ(run_task(rt, with_deadline(quick(), std::chrono::steady_clock::now() + 10s)), 3);
}

TEST(Race, TheLoserIsCancelledWhileItHopsBetweenThreads) {
  // The loser keeps resuming on the workers (from the blocking pool) while the signal is
  // fired from a thread of its own: the cancel must be ordered with the loser's steps,
  // which the ThreadSanitizer build checks, and must end it.
  Runtime rt(4);
  for (int round = 0; round < 100; ++round) {
    Signal stop;
    std::atomic<bool> hopping = false;
    auto hop_on = [](Runtime& r, std::atomic<bool>& started) -> Task<int> {
      for (int i = 0; i < 1'000'000; ++i) {
        auto hop = r.blocking([] {});
        co_await std::move(hop);
        started = true;
      }
      co_return 1;
    };
    std::thread firer([stop, &hopping] {
      while (!hopping) {
        std::this_thread::yield();
      }
      stop.fire();
    });
    EXPECT_EQ(run_task(rt, race(hop_on(rt, hopping), stop)), std::nullopt);
    firer.join();
  }
}

TEST(AsyncMutex, SerialisesHoldersInArrivalOrder) {
  // One worker starts the tasks in the order they were spawned, so they queue for the lock
  // in a known order without any timing.
  Runtime rt(1);
  AsyncMutex<std::vector<int>> mutex;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first);
  EXPECT_FALSE(mutex.try_lock());

  std::promise<void> all;
  std::atomic<int> finished = 0;
  for (int i = 0; i < 5; ++i) {
    rt.spawn([](AsyncMutex<std::vector<int>>& m, int id, std::atomic<int>& n, std::promise<void>& p) -> Task<void> {
      {
        auto guard = co_await m.lock();
        guard->push_back(id);
      }
      // Counted after the guard is gone, so the last one leaves the lock free.
      if (++n == 5) {
        p.set_value();
      }
    }(mutex, i, finished, all));
  }
  EXPECT_EQ(finished.load(), 0);
  first = {};  // release: the waiters run one after the other
  all.get_future().get();
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(*guard, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(AsyncMutex, HoldersOnManyThreadsSeeEachOthersWrites) {
  // The guarded value is a plain int: each holder must see the last one's write, whether
  // the lock came at once or through the queue, and also when the guard was taken on one
  // thread and dropped on another (held across a hop to the blocking pool and back). The
  // ThreadSanitizer build reports a hand-off that orders nothing.
  Runtime rt(4);
  AsyncMutex<int> mutex;
  constexpr int tasks = 8;
  constexpr int rounds = 50;
  std::promise<void> all;
  std::atomic<int> finished = 0;
  for (int i = 0; i < tasks; ++i) {
    rt.spawn([](Runtime& r, AsyncMutex<int>& m, std::atomic<int>& n, std::promise<void>& p) -> Task<void> {
      for (int round = 0; round < rounds; ++round) {
        auto guard = m.try_lock();
        if (!guard) {
          guard = co_await m.lock();
        }
        int seen = *guard;
        if (round % 5 == 0) {
          auto hop = r.blocking([] {});
          co_await std::move(hop);
        }
        *guard = seen + 1;
      }
      if (++n == tasks) {
        p.set_value();
      }
    }(rt, mutex, finished, all));
  }
  all.get_future().get();
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(*guard, tasks * rounds);
}

TEST(AsyncMutex, ACancelledWaiterLeavesTheQueue) {
  Runtime rt(4);
  AsyncMutex<int> mutex;
  auto held = mutex.try_lock();
  Signal cancel;
  cancel.fire();
  auto waiting = [](AsyncMutex<int>& m) -> Task<int> {
    auto g = co_await m.lock();
    co_return g ? 1 : 0;
  };
  EXPECT_EQ(run_task(rt, race(waiting(mutex), cancel)), std::nullopt);
  held = {};
  // The lock is free again: the cancelled waiter did not take it.
  EXPECT_TRUE(mutex.try_lock());
}

TEST(RunBlockingLocked, TheValueBelongsToTheTasksQueuedTogether) {
  // One worker starts the tasks in the order they were spawned, so a task spawned after
  // others runs once each of them waits in the queue.
  Runtime rt(1);
  AsyncMutex<int> mutex;
  auto take = [&] { return run_blocking_locked(rt, mutex, [](int& value) { return value++; }); };

  // A task that finds nobody holding or waiting starts afresh, whatever the turn before
  // it left.
  EXPECT_EQ(run_task(rt, take()), 0);
  EXPECT_EQ(run_task(rt, take()), 0);

  // Tasks queued behind a holder each see what the turns before them left.
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  *held = 5;
  std::vector<std::promise<int>> seen(3);
  for (auto& p : seen) {
    rt.spawn([](Task<std::expected<int, std::string>> t, std::promise<int>& out) -> Task<void> {
      auto value = co_await std::move(t);
      out.set_value(value.value_or(-1));
    }(take(), p));
  }
  run_task(rt, []() -> Task<void> { co_return; }());
  held = {};
  std::vector<int> values;
  for (auto& p : seen) {
    values.push_back(p.get_future().get());
  }
  EXPECT_EQ(values, (std::vector<int>{5, 6, 7}));
}

TEST(Runtime, BlockingRunsOffTheWorkersAndReturnsTheValue) {
  Runtime rt(4);
  auto task = [](Runtime& r) -> Task<int> {
    int v = co_await r.blocking([] {
      std::this_thread::sleep_for(10ms);
      return 41;
    });
    co_return v + 1;
  };
  EXPECT_EQ(run_task(rt, task(rt)), 42);
}

TEST(Runtime, RunBlockingSaysWhetherTheTaskPanickedOrWasCancelled) {
  struct Case {
    std::function<int()> body;
    std::string expected;
  };
  const std::vector<Case> cases{
      {[] { return 7; }, "7"},
      {[]() -> int { throw std::runtime_error("boom"); }, "task panicked: boom"},
      {[]() -> int { throw 3; }, "task panicked"},
  };
  Runtime rt(2);
  for (const auto& c : cases) {
    auto ran = run_task(rt, run_blocking(rt, c.body));
    EXPECT_EQ(ran ? std::to_string(*ran) : ran.error(), c.expected);
  }
  // A pool that shuts down drops the jobs it has not run; their waiters still get an answer.
  rt.blocking_pool().shutdown();
  std::atomic<bool> ran = false;
  auto dropped = run_task(rt, run_blocking(rt, [&ran] { ran = true; }));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), "task was cancelled");
  EXPECT_FALSE(ran);
}

// Stands for a thread outside the run-time that wakes a waiting task as it stops, as the
// HTTP client's network thread does.
struct Waker : Feeder {
  Signal signal;
  std::atomic<int> stops{0};
  void stop() override {
    ++stops;
    signal.fire();
  }
};

TEST(Runtime, StopsItsFeedersFirstAndALateOneAtOnce) {
  auto early = std::make_shared<Waker>();
  auto gone = std::make_shared<Waker>();
  auto late = std::make_shared<Waker>();
  {
    Runtime rt(2);
    rt.add_feeder(early);
    rt.add_feeder(std::weak_ptr<Waker>(gone));
    gone.reset();
    // A task waits on the feeder; its wake-up comes while the pool still exists.
    std::promise<void> suspended;
    rt.spawn([](Signal s, std::promise<void>& p) -> Task<void> {
      auto waiting = s.wait();
      p.set_value();
      co_await std::move(waiting);
    }(early->signal, suspended));
    suspended.get_future().wait();
    rt.shutdown();
    EXPECT_EQ(early->stops, 1);
    rt.add_feeder(late);
    EXPECT_EQ(late->stops, 1);
    rt.shutdown();
    EXPECT_EQ(early->stops, 1);
  }
  EXPECT_EQ(late->stops, 1);
}

}  // namespace
}  // namespace korvo::runtime
