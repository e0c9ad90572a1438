/*
 * Tests the strategy and rollout calls against a fake API server that answers registered routes
 * and records the requests it gets. The tests compare exact request bodies, decoded answers and
 * error kinds, and for waits the progress lines collected through fastWait. Tests that make calls
 * build their own API, so routes and recorded requests do not leak between them. Paths with no
 * route registered stand for an API that lacks the area.
 */
#include "cli/pkg/zerv/deploy_strategy.hpp"

#include <atomic>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using namespace areatest;

// Sends five changes and then compares the raw bodies in order, so a call added in the middle
// shifts the indexes below. The bodies show which members are left out, which are sent as null,
// and the order of the keys.
TEST(DeployStrategies, ChangeBodies) {
  API api;
  api.server.on("PUT", "/api/projects/p1/deploy-strategy", json(R"({"data":{"strategy":"canary"}})"));
  auto c = api.client();

  ASSERT_TRUE(ResetDeployStrategy(c, bg(), "p1", "qa"));
  ASSERT_TRUE(ResetDeployStrategy(c, bg(), "p1", ""));
  DeployStrategyInput in;
  in.Environment = "qa";
  in.BlueGreen = BlueGreenInput{};
  in.BlueGreen->HealthPath = NullOf<std::string>();
  // The input names "qa" but the empty argument wins, so the third body has no "environment" key.
  ASSERT_TRUE(UpdateDeployStrategyIn(c, bg(), "p1", "", in));
  DeployStrategyInput canary;
  canary.Canary = CanaryInput{};
  // Present but empty, so "steps" must be missing from the fourth body, while the null threshold
  // set next is written out.
  canary.Canary->Steps = std::vector<int>{};
  canary.Canary->P95ThresholdMs = NullOf<int>();
  canary.Canary->ErrorRateThreshold = NullableOf(2.5);
  ASSERT_TRUE(UpdateDeployStrategy(c, bg(), "p1", canary));
  DeployStrategyInput emptyBG;
  // A present group with no members set is still sent, as an empty object.
  emptyBG.BlueGreen = BlueGreenInput{};
  ASSERT_TRUE(UpdateDeployStrategy(c, bg(), "p1", emptyBG));

  auto reqs = api.requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].body, R"({"environment":"qa","reset":true})");
  EXPECT_EQ(reqs[1].body, R"({"reset":true})");
  EXPECT_EQ(reqs[2].body, R"({"blue_green":{"health_path":null}})");
  EXPECT_EQ(reqs[3].body, R"({"canary":{"error_rate_threshold":2.5,"p95_threshold_ms":null}})");
  EXPECT_EQ(reqs[4].body, R"({"blue_green":{}})");
}

TEST(DeployStrategies, InputEmpty) {
  DeployStrategyInput in;
  in.Environment = "qa";
  in.Reset = true;
  EXPECT_TRUE(in.Empty());
  in.BlueGreen = BlueGreenInput{};
  // A present group with nothing in it counts as no change.
  EXPECT_TRUE(in.Empty());
  CanaryInput emptySteps;
  emptySteps.Steps.emplace();
  in.Canary = std::move(emptySteps);
  // Steps counts by being present, even with no entries, although the encoder would not write it.
  EXPECT_FALSE(in.Empty());
  DeployStrategyInput s;
  s.Strategy = "direct";
  EXPECT_FALSE(s.Empty());
}

TEST(DeployStrategies, ReadingAndAbsentArea) {
  API api;
  api.server.on("GET", "/api/projects/p1/deploy-strategy",
                json(R"({"data":{"strategy":"blue_green","blue_green":{"auto_promote":true,"health_path":null,
                  "health_checks":3},"environment":"qa","own":{"strategy":"blue_green"},"inherited":false}})"));
  auto c = api.client();
  // The space in the name checks that the query value is encoded; it arrives as "qa+team".
  auto s = GetDeployStrategyIn(c, bg(), "p1", "qa team");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Strategy, "blue_green");
  EXPECT_TRUE(s->BlueGreen.AutoPromote);
  EXPECT_FALSE(s->BlueGreen.HealthPath);
  EXPECT_EQ(s->BlueGreen.HealthChecks, 3);
  EXPECT_TRUE(s->OfEnvironment());
  EXPECT_EQ(s->Own["strategy"], "blue_green");
  EXPECT_EQ(api.requests()[0].query, "environment=qa+team");

  // No route is registered for p2, so the call fails. The error must match ErrNotSupported and
  // still expose the APIError underneath.
  auto missing = GetDeployStrategy(c, bg(), "p2");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::is(missing.error(), ErrNotSupported));
  EXPECT_FALSE(base::as<APIError>(missing.error()) == nullptr);
}

TEST(DeployStrategies, ProjectRolloutShapes) {
  API api;
  // Each answer serves a single request, in this order: two nulls that differ in spacing, an empty
  // body, then a rollout. The fifth call finds none left and has to fail as not supported.
  api.server.once("GET", "/api/projects/p1/rollout", json(R"({"data":null})"));
  api.server.once("GET", "/api/projects/p1/rollout", json(R"({"data": null })"));
  api.server.once("GET", "/api/projects/p1/rollout", json(""));
  api.server.once("GET", "/api/projects/p1/rollout", json(R"({"data":{"id":"r1","status":"running","open":true}})"));
  auto c = api.client();
  for (int i = 0; i < 2; ++i) {
    auto none = ProjectRollout(c, bg(), "p1");
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_FALSE(none->has_value());
  }
  auto blank = ProjectRollout(c, bg(), "p1");
  // An empty body must not pass for "no rollout", so the decoding prefix is checked as well.
  ASSERT_FALSE(blank);
  EXPECT_TRUE(blank.error().message().starts_with("decode the rollout: ")) << blank.error().message();
  auto one = ProjectRollout(c, bg(), "p1");
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ((*one)->ID, "r1");
  auto absent = ProjectRolloutIn(c, bg(), "p1", "qa");
  ASSERT_FALSE(absent);
  EXPECT_TRUE(base::is(absent.error(), ErrNotSupported));
}

TEST(DeployStrategies, ActionsAndEndedError) {
  API api;
  api.server.on("POST", "/api/projects/p1/deployments/d1/rollout/abort", json(R"({"data":{"id":"r1","status":"aborted"}})"));
  auto c = api.client();
  ASSERT_TRUE(AbortRollout(c, bg(), "p1", "d1", ""));
  ASSERT_TRUE(AbortRollout(c, bg(), "p1", "d1", "too slow"));
  auto reqs = api.requests();
  // Without a reason no body is sent at all, not even an empty object.
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(reqs[1].body, R"({"reason":"too slow"})");
  auto promote = PromoteRollout(c, bg(), "p1", "d1");
  ASSERT_FALSE(promote);
  // The rollout actions keep the plain not-found error, in contrast to the strategy and project
  // rollout reads.
  EXPECT_TRUE(IsNotFound(promote.error()));
  EXPECT_FALSE(base::is(promote.error(), ErrNotSupported));

  Rollout r;
  r.ID = "r1";
  r.Status = "rolled_back";
  r.Reason = "errors rose";
  EXPECT_EQ(rolloutEndedError(r).message(), "rollout r1 failed: rolled back: errors rose");
  r.Status = "aborted";
  r.Reason.clear();
  EXPECT_EQ(rolloutEndedError(r).message(), "rollout r1 failed: aborted");
  // The status is also carried as a field of FailedError, so callers need not parse the message.
  EXPECT_EQ(base::as<FailedError>(rolloutEndedError(r))->Status, "aborted");
}

// Builds a rollout answer whose events are numbered from zero: 2 events give the messages "m0" and
// "m1". The number in a progress line thus shows which event was told.
std::string rolloutJSON(const std::string& status, bool open, int candidate, int events) {
  std::string ev;
  for (int i = 0; i < events; ++i) {
    ev += (i ? "," : "") + std::string(R"({"type":"step","message":"m)") + std::to_string(i) + "\"}";
  }
  return R"({"data":{"id":"r1","status":")" + status + R"(","open":)" + (open ? "true" : "false") +
         R"(,"traffic":{"candidate":)" + std::to_string(candidate) + R"(},"events":[)" + ev + "]}}";
}

// Covers four polls. The first has 3 events, which are taken as already known; the second adds
// "m3" with the status unchanged, so that line is not repeated; the third changes the traffic
// share and the fourth closes the rollout.
TEST(DeployStrategies, WaitRolloutReportsNewEventsAndStatusChanges) {
  API api;
  std::atomic<int> poll{0};
  api.server.on("GET", "/api/projects/p1/deployments/d1/rollout", [&](const RecordedRequest&) {
    switch (poll++) {
      case 0: return json(rolloutJSON("running", true, 10, 3));
      case 1: return json(rolloutJSON("running", true, 10, 4));
      case 2: return json(rolloutJSON("running", true, 50, 4));
      default: return json(rolloutJSON("promoted", false, 100, 4));
    }
  });
  auto c = api.client();
  std::vector<std::string> seen;
  auto w = WaitRollout(c, bg(), "p1", "d1", fastWait(&seen));
  EXPECT_FALSE(w.err) << w.err.message();
  ASSERT_TRUE(w.rollout);
  EXPECT_EQ(w.rollout->Status, "promoted");
  // Order matters here: "m0" to "m2" must not appear, and the status line shows up once for the
  // first two polls.
  EXPECT_EQ(seen, (std::vector<std::string>{"running, 10 % of the traffic on the new revision", "step: m3",
                                            "running, 50 % of the traffic on the new revision",
                                            "promoted, 100 % of the traffic on the new revision"}));
}

// Two endings with an error: a rollout that closed as aborted, and a wait that ran out of time. In
// both the last rollout read is still returned.
TEST(DeployStrategies, WaitRolloutEndings) {
  {
    API api;
    api.server.on("GET", "/api/projects/p1/deployments/d1/rollout", json(rolloutJSON("aborted", false, 0, 0)));
    auto c = api.client();
    auto w = WaitRollout(c, bg(), "p1", "d1", fastWait());
    ASSERT_TRUE(w.rollout);
    EXPECT_EQ(w.err.message(), "rollout r1 failed: aborted");
  }
  {
    API api;
    std::atomic<int> poll{0};
    api.server.on("GET", "/api/projects/p1/deployments/d1/rollout", [&](const RecordedRequest&) {
      if (poll++ == 0) return json(rolloutJSON("running", true, 20, 0));
      // Moves the test clock 2 seconds on while the request is being answered, past the 500
      // millisecond limit. The 503 therefore arrives after the wait has ended, and a TimeoutError
      // is expected in its place.
      api.clock.advance(std::chrono::seconds(2));
      return json(R"({"message":"down"})", 503);
    });
    auto c = api.client();
    // The second poll outlasts the limit.
    auto w = WaitRollout(c, bg(), "p1", "d1", fastWait(nullptr, std::chrono::milliseconds(500)));
    auto* t = base::as<TimeoutError>(w.err);
    ASSERT_NE(t, nullptr) << w.err.message();
    EXPECT_EQ(t->Last, "running, 20 % of the traffic on the new revision");
    EXPECT_EQ(t->What, "rollout of deployment d1");
    // The rollout comes from the first poll; the failed second one must not erase it.
    ASSERT_TRUE(w.rollout);
    EXPECT_EQ(w.rollout->Status, "running");
  }
}

}  // namespace
}  // namespace zerv
