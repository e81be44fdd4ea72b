// Requests by id: registration, cancels that come before or after their request, the
// 10 s memory of early cancels, and the page-load cancel of everything in flight.
#include "desktop_http/desktop_http.hpp"

#include <gtest/gtest.h>

namespace korvo::desktop_http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each test gets a fresh DesktopHttp and a fixed t0, and passes every time to register_request and
// cancel_request itself, so window boundaries are checked to the millisecond without reading the
// clock.
class Cancels : public ::testing::Test {
protected:
  std::unique_ptr<DesktopHttp> http = *DesktopHttp::create(*url::Url::parse("https://api.korvo.example"));
  Clock::time_point t0 = Clock::now();
};

TEST_F(Cancels, ACancelFiresTheRunningRequestAndTheGuardLeaves) {
  // The guard holds the id's entry in in_flight for as long as it lives, and its handle reports
  // whether a cancel has reached the request.
  auto guard = register_request(*http, "a", t0);
  EXPECT_FALSE(guard.handle().fired());
  cancel_request(*http, "a", t0 + 1s);
  EXPECT_TRUE(guard.handle().fired());
  // The cancel both fires the handle and removes the entry while the guard still lives; since the
  // request was running, no early cancel is stored.
  EXPECT_TRUE(http->in_flight.empty());
  EXPECT_TRUE(http->early_cancels.empty());
}

TEST_F(Cancels, EarlyCancelsLastJustUnderTenSeconds) {
  struct Case {
    Clock::duration registered_after;
    bool cancelled;
  };
  // Each pass cancels the empty id at t0, while no request of it exists, so the cancel is
  // remembered; a registration 9999 ms later is still caught, one at 10 s or more is not. Either
  // way the registration clears the remembered cancel, which is why every pass starts from an
  // empty early_cancels.
  for (auto c : {Case{3s, true}, Case{9999ms, true}, Case{10s, false}, Case{15s, false}}) {
    cancel_request(*http, "", t0);
    auto guard = register_request(*http, "", t0 + c.registered_after);
    EXPECT_EQ(guard.handle().fired(), c.cancelled);
    EXPECT_TRUE(http->early_cancels.empty());
  }
}

TEST_F(Cancels, ASecondCancelRestartsTheTenSeconds) {
  cancel_request(*http, "x", t0);
  // The second cancel restarts the window, so the registration at 13 s is only 5 s after it and is
  // caught.
  cancel_request(*http, "x", t0 + 8s);
  auto guard = register_request(*http, "x", t0 + 13s);
  EXPECT_TRUE(guard.handle().fired());
}

TEST_F(Cancels, ACancelAfterTheEndCatchesTheNextRequestOfTheId) {
  {
    // The guard ends with this scope, and its end removes the id's entry.
    auto done = register_request(*http, "x", t0);
  }
  EXPECT_TRUE(http->in_flight.empty());
  cancel_request(*http, "x", t0 + 1s);
  auto again = register_request(*http, "x", t0 + 2s);
  EXPECT_TRUE(again.handle().fired());
}

TEST_F(Cancels, TheLaterRequestOfAnIdTakesItOver) {
  // The optionals let the test end the first guard while the second one of the same id is still
  // alive.
  std::optional<InFlightGuard> first(register_request(*http, "x", t0));
  CancelHandle first_handle = first->handle();
  std::optional<InFlightGuard> second(register_request(*http, "x", t0));
  // The first's end leaves the later request's entry in place.
  first.reset();
  ASSERT_EQ(http->in_flight.count("x"), 1u);
  EXPECT_TRUE(http->in_flight.at("x").same(second->handle()));
  // Only the entry now in in_flight, the second request's, is fired; the first handle is no longer
  // reachable by id.
  cancel_request(*http, "x", t0);
  EXPECT_FALSE(first_handle.fired());
  EXPECT_TRUE(second->handle().fired());
}

TEST_F(Cancels, APageLoadCancelsEverythingInFlightButKeepsEarlyCancels) {
  auto a = register_request(*http, "a", t0);
  auto b = register_request(*http, "b", t0);
  auto c = register_request(*http, "c", t0);
  // No request of "later" exists yet, so this cancel becomes an early cancel that
  // cancel_all_in_flight leaves in place; the registration at t0 + 1s is caught by it.
  cancel_request(*http, "later", t0);
  cancel_all_in_flight(*http);
  EXPECT_TRUE(a.handle().fired() && b.handle().fired() && c.handle().fired());
  EXPECT_TRUE(http->in_flight.empty());
  auto later = register_request(*http, "later", t0 + 1s);
  EXPECT_TRUE(later.handle().fired());
}

}  // namespace
}  // namespace korvo::desktop_http
