#include "shell/headless.hpp"

#include "support/no_files.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace korvo::shell {
namespace {

using namespace std::chrono_literals;
using Cookies = Result<std::vector<Cookie>>;

struct MainHop : ::testing::Test {
  std::unique_ptr<headless::HeadlessApp> app;
  std::shared_ptr<headless::HeadlessWindow> main;

  void SetUp() override { make_app(std::make_unique<runtime::Runtime>(4)); }

  void make_app(std::unique_ptr<runtime::Runtime> rt) {
    auto ctx = context::build_context(std::make_unique<testing::NoFiles>(), context::ContextInputs{});
    ASSERT_TRUE(ctx);
    app = std::make_unique<headless::HeadlessApp>(Builder{}, std::move(*ctx), headless::Options{}, std::move(rt));
    main = app->add_window("main", "shell://localhost/index.html");
    main->cookies = {Cookie{.name = "sid", .value = "1", .domain = "api.korvo.example", .path = "/"}};
  }

  // Runs `task` on the run-time's workers while this thread works as the main thread.
  template <class T>
  T run(runtime::Task<T> task) {
    std::mutex mutex;
    std::optional<T> out;
    app->runtime().spawn([](App& a, runtime::Task<T> t, std::mutex& m, std::optional<T>& o) -> runtime::Task<void> {
      auto value = co_await std::move(t);
      {
        std::lock_guard lock(m);
        o.emplace(std::move(value));
      }
      a.run_on_main([] {});  // wakes the pump
    }(*app, std::move(task), mutex, out));
    auto done = [&] {
      std::lock_guard lock(mutex);
      return out.has_value();
    };
    EXPECT_TRUE(app->pump_until(done, std::chrono::steady_clock::now() + 10s)) << "the task did not finish";
    std::lock_guard lock(mutex);
    return out ? std::move(*out) : T{};
  }
};

// Where the main-thread work ran and where the task went on after it.
struct Trip {
  std::string url;
  bool ran_on_main = false;
  bool resumed_on_worker = false;
};

TEST_F(MainHop, ATaskGetsTheClosuresValueAndGoesOnOnItsWorker) {
  auto trip = [](App& a, std::shared_ptr<headless::HeadlessWindow> w) -> runtime::Task<Trip> {
    Trip t;
    auto asking = a.on_main([&a, &t, w] {
      t.ran_on_main = a.on_main_thread();
      return w->url();
    });
    auto url = co_await std::move(asking);
    t.url = url.value_or("");
    t.resumed_on_worker = !a.on_main_thread();
    co_return t;
  };
  auto t = run(trip(*app, main));
  EXPECT_EQ(t.url, "shell://localhost/index.html");
  EXPECT_TRUE(t.ran_on_main);
  EXPECT_TRUE(t.resumed_on_worker);
}

TEST_F(MainHop, AVoidClosureHasRunWhenTheTaskGoesOn) {
  auto navigate = [](App& a, std::shared_ptr<headless::HeadlessWindow> w) -> runtime::Task<std::size_t> {
    auto going = a.on_main([w] { (void)w->navigate(*url::Url::parse("https://korvo.example/next")); });
    co_await std::move(going);
    // The window's record is the main thread's; reading it here is safe only because
    // the closure has finished.
    co_return w->navigations.size();
  };
  EXPECT_EQ(run(navigate(*app, main)), 1u);
  EXPECT_EQ(main->navigations, std::vector<std::string>{"https://korvo.example/next"});
}

TEST_F(MainHop, ACallbackAPIResumesTheTaskWithTheCallbacksValue) {
  auto cookies = [](App& a, std::shared_ptr<headless::HeadlessWindow> w) -> runtime::Task<Cookies> {
    auto asking = a.on_main_callback<Cookies>([w](auto done) { w->all_cookies(std::move(done)); });
    co_return co_await std::move(asking);
  };
  auto got = run(cookies(*app, main));
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front().name, "sid");

  // An error of the API comes as it is, not wrapped in another Result.
  main->failing = "the store is closed";
  got = run(cookies(*app, main));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "the store is closed");
}

TEST_F(MainHop, ALaterAnswerCountsAndOnlyTheFirstOne) {
  // The callback is kept and answered twice from a later turn of the main loop.
  auto later = [](App& a) -> runtime::Task<Result<int>> {
    auto asking = a.on_main_callback<int>([&a](MainCompletion<int> done) {
      a.run_on_main([done] {
        done(7);
        done(8);
      });
    });
    co_return co_await std::move(asking);
  };
  auto first = run(later(*app));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 7);

  auto nothing = [](App& a) -> runtime::Task<Result<>> {
    auto asking = a.on_main_callback<void>([&a](std::function<void()> done) { a.run_on_main(std::move(done)); });
    co_return co_await std::move(asking);
  };
  EXPECT_TRUE(run(nothing(*app)));
}

TEST_F(MainHop, ADroppedCallbackResumesTheTaskWithAnError) {
  auto dropped = [](App& a) -> runtime::Task<Cookies> {
    // The API forgets the callback, here on a later turn of the main loop.
    auto asking = a.on_main_callback<Cookies>([&a](auto done) { a.run_on_main([done] {}); });
    co_return co_await std::move(asking);
  };
  auto got = run(dropped(*app));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, unanswered_main_call);

  auto dropped_void = [](App& a) -> runtime::Task<Result<>> {
    auto asking = a.on_main_callback<void>([](auto) {});
    co_return co_await std::move(asking);
  };
  auto none = run(dropped_void(*app));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, unanswered_main_call);
}

TEST_F(MainHop, NoWorkerWaitsForTheMainThread) {
  // One worker only: while a task waits for the main thread, which is not pumping yet,
  // the worker must be free for the next task.
  make_app(std::make_unique<runtime::Runtime>(1));
  std::promise<void> other_ran;
  std::atomic<bool> hopped = false;
  app->runtime().spawn([](App& a, std::atomic<bool>& flag) -> runtime::Task<void> {
    auto going = a.on_main([] {});
    co_await std::move(going);
    flag = true;
    a.run_on_main([] {});  // wakes the pump
  }(*app, hopped));
  app->runtime().spawn([](std::promise<void>& p) -> runtime::Task<void> {
    p.set_value();
    co_return;
  }(other_ran));
  EXPECT_EQ(other_ran.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(hopped);
  EXPECT_TRUE(app->pump_until([&] { return hopped.load(); }, std::chrono::steady_clock::now() + 10s));
}

TEST_F(MainHop, OnTheMainThreadTheHopRunsAtOnce) {
  // A task that runs on the main thread itself (here on an executor this thread drives)
  // is never left waiting for a main loop that would have to run while it waits.
  asio::io_context here;
  std::optional<std::string> url;
  std::optional<Cookies> cookies;
  asio::co_spawn(
      here,
      [](App& a, std::shared_ptr<headless::HeadlessWindow> w, std::optional<std::string>& u,
         std::optional<Cookies>& c) -> runtime::Task<void> {
        auto asking = a.on_main([w] { return w->url().value_or(""); });
        u = co_await std::move(asking);
        auto store = a.on_main_callback<Cookies>([w](auto done) { w->all_cookies(std::move(done)); });
        c = co_await std::move(store);
      }(*app, main, url, cookies),
      [](std::exception_ptr e) {
        if (e) {
          std::rethrow_exception(e);
        }
      });
  here.run();
  EXPECT_EQ(url, "shell://localhost/index.html");
  ASSERT_TRUE(cookies && *cookies);
  EXPECT_EQ((*cookies)->size(), 1u);
}

#ifndef NDEBUG
TEST_F(MainHop, AWindowCallOffTheMainThreadStopsADebugBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([this] { (void)main->url(); }).join(), "window call `url` made off the main thread");
}
#endif

}  // namespace
}  // namespace korvo::shell
