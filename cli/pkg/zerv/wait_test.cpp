/*
 * Checks how status waits pause, when they end and which error they give, first on
 * detail::waitScope and detail::waitPause alone and then through the public wait functions. Most
 * scope tests put a FakeClock into the client, so minutes pass without real waiting and the
 * recorded pauses can be compared exactly. The last test runs four kinds of wait against a test
 * server twice, once with a caller who cancels during the second poll and once with a limit that
 * passes, and tells the two resulting error types apart.
 */
#include "cli/pkg/zerv/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/bindings.hpp"
#include "cli/pkg/zerv/deployments.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/models.hpp"
#include "cli/pkg/zerv/versions.hpp"

namespace zerv {
namespace {

using namespace areatest;
using namespace std::chrono_literals;
using Pauses = std::vector<base::Duration>;

// The tests built on this client call the wait helpers and read the clock; they poll nothing, so
// no server has to listen at the address.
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
  // The 5 s limit less two pauses of 2 s leaves 1 s, so the third pause is cut from 2 s to 1 s.
  // takePauses also empties the record, so the check further down sees just what came after this
  // one.
  EXPECT_EQ(clock.takePauses(), (Pauses{2s, 2s, 1s}));
  EXPECT_TRUE(scope.ended());
  // Past the deadline no pause is taken at all.
  EXPECT_FALSE(scope.pause(2s));
  EXPECT_TRUE(clock.takePauses().empty());
  // The injected clock keeps the deadline: the requests' context runs on with the caller's.
  EXPECT_FALSE(scope.ctx().done());
  EXPECT_FALSE(scope.ctx().deadline());
}

// Time spent in a poll counts against the limit. With the clock exactly at the deadline the wait
// is already over, so even a 1 ms pause is refused and none is recorded.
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
  // A limit of 10 minutes on a clock that stands still keeps the deadline out of reach, so the
  // cancellation alone can end this scope.
  detail::waitScope scope(c, ctx, 10min);
  EXPECT_FALSE(scope.ended());
  cancel();
  EXPECT_TRUE(scope.ended());
  EXPECT_FALSE(scope.pause(1s));
  EXPECT_TRUE(clock.takePauses().empty());
  EXPECT_TRUE(base::is(detail::waitPause(c, ctx, 1s), base::ErrCanceled));
  // An empty error converts to false, so this expects success: the ended context above does not
  // affect a pause on another one. The record then holds 3 s alone, which shows that the cancelled
  // pause was not recorded.
  EXPECT_FALSE(detail::waitPause(c, bg(), 3s));
  EXPECT_EQ(clock.takePauses(), Pauses{3s});
}

TEST(WaitScope, WithTheRealClockTheContextEndsAtTheLimit) {
  auto c = Client::New(Options{.APIURL = "http://127.0.0.1:9/api"});
  ASSERT_TRUE(c);
  // A null clock means that none was put in, and the helpers then fall back to the real one.
  EXPECT_EQ(c->waitClock(), nullptr);
  // Read before the scope is built, so the scope's own start cannot be earlier. The deadline is
  // therefore at least this time plus 10 minutes, however slowly the test runs.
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
  // Advanced after the client was made, so the next check passes only if a copy reads the same
  // running clock and not a time saved when it was copied.
  clock.advance(7s);
  EXPECT_EQ(detail::waitNow(c.long_()), clock.now());
}

TEST(WaitScope, AClockWithoutAPausePausesForReal) {
  FakeClock clock;
  auto c = Client::New(Options{.APIURL = "http://127.0.0.1:9/api"});
  ASSERT_TRUE(c);
  // Just the time source is filled in. Calling an empty std::function would throw, so the helpers
  // have to replace the missing pause with the real one.
  Client half = c->withWaitClock(WaitClock{.now = clock.waitClock().now, .pause = {}});
  EXPECT_EQ(detail::waitNow(half), clock.now());
  auto [ctx, cancel] = base::withCancel(bg());
  // Without this cancellation the pause below would really last 10 minutes.
  cancel();  // the real pause gives up at once on an ended context
  EXPECT_TRUE(base::is(detail::waitPause(half, ctx, 10min), base::ErrCanceled));
}

TEST(WaitScope, StoppedTellsTheCallersEndFromTheLimit) {
  FakeClock clock;
  Client c = clientOn(clock);
  auto [ctx, cancel] = base::withCancel(bg());
  detail::waitScope scope(c, ctx, 5s);
  // The clock stands at the limit while the caller's context is still open, so the limit is the
  // reason reported first.
  clock.advance(5s);
  auto limit = scope.stopped("the build of blue", "building");
  ASSERT_NE(base::as<TimeoutError>(limit), nullptr) << limit.message();
  EXPECT_EQ(limit.message(), "timed out after 5s waiting for the build of blue (last status: building)");
  cancel();  // once the caller has ended, that is the reason, also past the limit
  auto ended = scope.stopped("the build of blue", "building");
  EXPECT_EQ(base::as<TimeoutError>(ended), nullptr);
  EXPECT_TRUE(base::is(ended, base::ErrCanceled));
  EXPECT_EQ(ended.message(), "stopped waiting for the build of blue (last status: building): context canceled");
  // With an empty last status the message leaves out the whole bracketed part.
  EXPECT_EQ(scope.stopped("x", "").message(), "stopped waiting for x: context canceled");
}

// Every wait stopped by its caller (Terraform stopping the provider) reports the cancellation with the
// last status; only a limit that passed reports a time-out.
TEST(Waits, ACancelledWaitIsNoTimeout) {
  // One kind of wait: what the server answers, what the error must name, and a call that hides the
  // differing signatures and keeps just the error. No body holds an end state, so the loop can end
  // only by cancellation or by its limit.
  struct Row {
    const char* name;
    const char* path;   // the poll
    std::string body;   // its answer: still on the way
    std::string what, last;
    std::function<base::Error(const Client&, const base::Context&, const WaitOptions&)> run;
  };
  // The answers differ in shape: the build poll reads a list and has to find its version there,
  // the deployment and binding come wrapped in "data", and the model service comes bare.
  const Row rows[] = {
      {"build", "/api/projects/p1/versions", R"({"data":[{"id":"v1","label":"blue","build_status":"building"}]})",
       "the build of blue", "building",
       [](const Client& c, const base::Context& ctx, const WaitOptions& o) {
         Version v;
         v.ID = "v1";
         v.Label = "blue";
         v.BuildStatus = "building";
         return WaitVersion(c, ctx, "p1", v, o).err;
       }},
      {"deployment", "/api/projects/p1/deployments/d1", R"({"data":{"id":"d1","status":"pending"}})", "deployment d1",
       "pending",
       [](const Client& c, const base::Context& ctx, const WaitOptions& o) {
         return WaitDeployment(c, ctx, "p1", "d1", o).err;
       }},
      {"binding", "/api/bindings/b1", R"({"data":{"id":"b1","name":"cache","status":"provisioning"}})", "binding cache",
       "provisioning",
       [](const Client& c, const base::Context& ctx, const WaitOptions& o) {
         return WaitBinding(c, ctx, Binding{.ID = "b1", .Name = "cache", .Status = "provisioning", .Attachments = {}}, o)
             .err;
       }},
      {"model service", "/api/model-services/s1", R"({"id":"s1","status":"deploying"})", "model service s1",
       "deploying",
       [](const Client& c, const base::Context& ctx, const WaitOptions& o) {
         return WaitModelService(c, ctx, "s1", o).err;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    API api;
    Client c = api.client();
    // The caller ends during the second poll, with a status already reported.
    auto [ctx, cancel] = base::withCancel(bg());
    auto polls = std::make_shared<std::atomic<int>>(0);
    // The cancel function and the shared counter are captured by value, so the handler holds its
    // own copies of them.
    api.server.on("GET", row.path, [&, polls, cancel = cancel](const RecordedRequest&) {
      if (++*polls == 2) cancel();
      return json(row.body);
    });
    auto err = row.run(c, ctx, fastWait());
    EXPECT_EQ(base::as<TimeoutError>(err), nullptr) << err.message();
    EXPECT_TRUE(base::is(err, base::ErrCanceled)) << err.message();
    // base::as gives null when the error is not of the type asked for, hence the assertion before
    // the fields are read.
    const auto* stopped = base::as<WaitCanceledError>(err);
    ASSERT_NE(stopped, nullptr) << err.message();
    EXPECT_EQ(stopped->What, row.what);
    EXPECT_EQ(stopped->Last, row.last);

    // The limit passed with the caller still there: the time-out.
    api.server.on("GET", row.path, json(row.body));
    WaitOptions limited = timeoutWait();
    // This context is never cancelled, which leaves the limit as the one thing that can stop the
    // wait.
    auto late = row.run(c, bg(), limited);
    const auto* t = base::as<TimeoutError>(late);
    ASSERT_NE(t, nullptr) << late.message();
    EXPECT_EQ(t->What, row.what);
    EXPECT_EQ(t->Last, row.last);
    // The error carries the limit that was set, not the time that was really spent.
    EXPECT_EQ(t->Timeout, limited.Timeout);
  }
}

}  // namespace
}  // namespace zerv
