#include "cli/pkg/zerv/wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "cli/pkg/zerv/areas_test_support.hpp"

namespace zerv {
namespace {

using namespace areatest;
using namespace std::chrono_literals;
using Pauses = std::vector<base::Duration>;

Client clientOn(const FakeClock& clock) {
  auto c = Client::New(Options{.APIURL = "http://127.0.0.1:9/api"});
  EXPECT_TRUE(c);
  return c->withWaitClock(clock.waitClock());
}

TEST(WaitScope, PausesOnTheClientsClockAndStopsAtTheDeadline) {
  FakeClock clock;
  Client c = clientOn(clock);
  detail::waitScope scope(c, bg(), 5s);
  EXPECT_TRUE(scope.pause(2s));
  EXPECT_TRUE(scope.pause(2s));
  EXPECT_FALSE(scope.ended());
  // The deadline comes before the interval is over: the pause ends there and says so.
  EXPECT_FALSE(scope.pause(2s));
  EXPECT_EQ(clock.takePauses(), (Pauses{2s, 2s, 1s}));
  EXPECT_TRUE(scope.ended());
  // Past the deadline no pause is taken at all.
  EXPECT_FALSE(scope.pause(2s));
  EXPECT_TRUE(clock.takePauses().empty());
  // The injected clock keeps the deadline: the requests' context runs on with the caller's.
  EXPECT_FALSE(scope.ctx().done());
  EXPECT_FALSE(scope.ctx().deadline());
}

TEST(WaitScope, NoticesADeadlinePassedDuringAPollBeforePausing) {
  FakeClock clock;
  Client c = clientOn(clock);
  detail::waitScope scope(c, bg(), 5s);
  clock.advance(5s);  // a poll that took the whole limit
  EXPECT_TRUE(scope.ended());
  EXPECT_FALSE(scope.pause(1ms));
  EXPECT_TRUE(clock.takePauses().empty());
}

TEST(WaitScope, TheCallersEndStopsTheWait) {
  FakeClock clock;
  Client c = clientOn(clock);
  auto [ctx, cancel] = base::withCancel(bg());
  detail::waitScope scope(c, ctx, 10min);
  EXPECT_FALSE(scope.ended());
  cancel();
  EXPECT_TRUE(scope.ended());
  EXPECT_FALSE(scope.pause(1s));
  EXPECT_TRUE(clock.takePauses().empty());
  EXPECT_TRUE(base::is(detail::waitPause(c, ctx, 1s), base::ErrCanceled));
  EXPECT_FALSE(detail::waitPause(c, bg(), 3s));
  EXPECT_EQ(clock.takePauses(), Pauses{3s});
}

TEST(WaitScope, WithTheRealClockTheContextEndsAtTheLimit) {
  auto c = Client::New(Options{.APIURL = "http://127.0.0.1:9/api"});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->waitClock(), nullptr);
  const auto before = base::Clock::now();
  detail::waitScope scope(*c, bg(), 10min);
  ASSERT_TRUE(scope.ctx().deadline());
  EXPECT_GE(*scope.ctx().deadline(), before + 10min);
  EXPECT_FALSE(scope.ended());
}

TEST(WaitScope, CopiesOfTheClientKeepTheClock) {
  FakeClock clock;
  Client c = clientOn(clock);
  EXPECT_NE(c.WithToken("x").waitClock(), nullptr);
  EXPECT_NE(c.long_().waitClock(), nullptr);
  clock.advance(7s);
  EXPECT_EQ(detail::waitNow(c.long_()), clock.now());
}

TEST(WaitScope, AClockWithoutAPausePausesForReal) {
  FakeClock clock;
  auto c = Client::New(Options{.APIURL = "http://127.0.0.1:9/api"});
  ASSERT_TRUE(c);
  Client half = c->withWaitClock(WaitClock{.now = clock.waitClock().now, .pause = {}});
  EXPECT_EQ(detail::waitNow(half), clock.now());
  auto [ctx, cancel] = base::withCancel(bg());
  cancel();  // the real pause gives up at once on an ended context
  EXPECT_TRUE(base::is(detail::waitPause(half, ctx, 10min), base::ErrCanceled));
}

}  // namespace
}  // namespace zerv
