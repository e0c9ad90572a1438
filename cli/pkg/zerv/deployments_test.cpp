/*
 * Runs the deployment calls against a scripted API server and checks the requests sent, the
 * decoded answers and the progress texts reported. Each test registers its routes on an API
 * fixture, makes a client from it and reads back what was recorded. The wait tests use fastWait,
 * which can collect the reported statuses, and count polls to show when a loop stops. Tables of
 * cases build a new fixture per case, so no routes or requests carry over.
 */
#include "cli/pkg/zerv/deployments.hpp"

#include <atomic>
#include <optional>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using namespace areatest;

// The ID and version are fixed, so polls go to queued-deploys/q1 and error texts speak of "v4".
QueuedDeploy queued(std::string status, std::string deploymentID = "", std::string message = "") {
  QueuedDeploy q;
  q.ID = "q1";
  q.Version = 4;
  q.Status = std::move(status);
  q.DeploymentID = std::move(deploymentID);
  q.Message = std::move(message);
  return q;
}

TEST(Deployments, QueuedLabel) {
  QueuedDeploy q;
  q.ID = "q7";
  EXPECT_EQ(q.label(), "q7");
  q.Version = 3;
  EXPECT_EQ(q.label(), "v3");
}

TEST(Deployments, WaitQueuedDeployDoneAtOnce) {
  API api;
  auto c = api.client();
  std::vector<std::string> seen;
  // The record is already complete, so no route is registered. The message "ignored" must not show
  // up in the progress text.
  auto w = WaitQueuedDeploy(c, bg(), "p1", queued("deployed", "d1", "ignored"), fastWait(&seen));
  EXPECT_FALSE(w.err) << w.err.message();
  EXPECT_EQ(seen, std::vector<std::string>{"deployed"});
  EXPECT_TRUE(api.requests().empty());
}

TEST(Deployments, WaitQueuedDeployPollsUntilItHasADeployment) {
  API api;
  std::atomic<int> poll{0};
  api.server.on("GET", "/api/projects/p1/queued-deploys/q1", [&](const RecordedRequest&) {
    // The middle answer says "deployed" without a deployment ID, which must not end the wait; the
    // third one supplies d9.
    switch (poll++) {
      case 0: return json(R"({"data":{"id":"q1","version":4,"status":"waiting","message":"behind v3"}})");
      case 1: return json(R"({"data":{"id":"q1","version":4,"status":"deployed"}})");
      default: return json(R"({"data":{"id":"q1","version":4,"status":"deployed","deployment_id":"d9"}})");
    }
  });
  auto c = api.client();
  std::vector<std::string> seen;
  auto w = WaitQueuedDeploy(c, bg(), "p1", queued("waiting", "", "behind v3"), fastWait(&seen));
  EXPECT_FALSE(w.err) << w.err.message();
  EXPECT_EQ(w.queued.DeploymentID, "d9");
  // The loop reports four times, twice for each status, yet two texts arrive: a repeated status is
  // passed on once.
  EXPECT_EQ(seen, (std::vector<std::string>{"waiting: behind v3", "deployed"}));
}

TEST(Deployments, WaitQueuedDeployFailureAndTimeout) {
  API api;
  auto c = api.client();
  // A cancelled deploy ends the wait from the given record alone, so no route is needed yet. Its
  // error is worded like a failure, with the message as the reason.
  auto f = WaitQueuedDeploy(c, bg(), "p1", queued("cancelled", "", "by ann"), fastWait());
  ASSERT_NE(base::as<FailedError>(f.err), nullptr);
  EXPECT_EQ(f.err.message(), "queued deploy v4 failed: by ann");

  // This route never leaves "waiting", so only the 30 ms limit can end the second wait.
  api.server.on("GET", "/api/projects/p1/queued-deploys/q1", json(R"({"data":{"id":"q1","version":4,"status":"waiting"}})"));
  auto t = WaitQueuedDeploy(c, bg(), "p1", queued("waiting"), fastWait(nullptr, std::chrono::milliseconds(30)));
  EXPECT_EQ(t.err.message(), "timed out after 30ms waiting for queued deploy v4 (last status: waiting)");
}

// Wraps one deployment d1 in the "data" envelope. The arguments are pasted in unescaped, so they
// must not contain quotes or backslashes. The rollout member is present only when a rollout status
// is given, and its reason is then "bad p95".
std::string deploymentJSON(const std::string& status, const std::string& message = "", const std::string& rollout = "") {
  std::string s = R"({"data":{"id":"d1","status":")" + status + R"(","knative_message":")" + message + "\"";
  if (!rollout.empty()) s += R"(,"rollout":{"id":"r1","status":")" + rollout + R"(","reason":"bad p95"})";
  return s + "}}";
}

TEST(Deployments, WaitDeploymentEndings) {
  struct Case {
    std::string status, message, rollout;
    std::string wantErr;  // "" for success
    std::vector<std::string> wantSeen;
  };
  // Each row ends the wait at its first poll. The two "running" rows differ only in the rollout:
  // one under way is a success, a rolled back one an error. The "Ready" message is missing from
  // the progress text because the deployment is active.
  const Case cases[] = {
      {"active", "Ready", "", "", {"active"}},
      {"running", "", "running", "", {"running"}},
      {"running", "", "rolled_back", "rollout r1 failed: rolled back: bad p95", {"running"}},
      {"failed", "OOMKilled", "", "deployment d1 failed: OOMKilled", {"failed: OOMKilled"}},
      {"shut_down", "", "", "deployment d1 failed: no reason given", {"shut_down"}},
  };
  for (const auto& tc : cases) {
    API api;
    api.server.on("GET", "/api/projects/p1/deployments/d1", json(deploymentJSON(tc.status, tc.message, tc.rollout)));
    auto c = api.client();
    std::vector<std::string> seen;
    auto w = WaitDeployment(c, bg(), "p1", "d1", fastWait(&seen));
    // toString gives "<nil>" for an empty error, so success and failure can share one comparison.
    EXPECT_EQ(base::toString(w.err), tc.wantErr.empty() ? "<nil>" : tc.wantErr) << tc.status;
    EXPECT_EQ(seen, tc.wantSeen) << tc.status;
    // The record comes back on failures too, since the poll itself succeeded.
    EXPECT_TRUE(w.deployment);
    EXPECT_EQ(api.requests().size(), 1u) << tc.status;
  }
}

TEST(Deployments, WaitDeploymentKeepsWaitingWhileTheRolloutIsPending) {
  API api;
  std::atomic<int> poll{0};
  api.server.on("GET", "/api/projects/p1/deployments/d1", [&](const RecordedRequest&) {
    // Polls one and two show a pending rollout and the third an active deployment, hence the count
    // of 3 below.
    return json(poll++ < 2 ? deploymentJSON("running", "", "pending") : deploymentJSON("active"));
  });
  auto c = api.client();
  auto w = WaitDeployment(c, bg(), "p1", "d1", fastWait());
  EXPECT_FALSE(w.err) << w.err.message();
  EXPECT_EQ(poll.load(), 3);

  // With the routes gone the very first poll fails as not found, and the wait returns that error
  // with no deployment.
  api.server.clear();
  auto gone = WaitDeployment(c, bg(), "p1", "d1", fastWait());
  EXPECT_TRUE(IsNotFound(gone.err));
  EXPECT_FALSE(gone.deployment);
}

// A poll after the first fails: before the deadline the wait ends with that request's error, once the
// deadline has passed during the poll with a TimeoutError naming the last status. The queued-deploy wait
// hands back the record it had; the deployment wait hands back none.
TEST(Deployments, WaitsWhoseLaterPollFails) {
  struct Case {
    const char* what;
    bool queuedWait;
    bool late;            // the failing poll outlasts the limit
    std::string err;      // "" for the 403 of the request itself
    const char* status;   // of the record handed back, nullptr for none
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"queued deploy, poll refused", true, false, "", "building", {"waiting", "building"}},
      {"queued deploy, poll refused after the deadline", true, true,
       "timed out after 20s waiting for queued deploy v4 (last status: building)", "building", {"waiting", "building"}},
      {"deployment, poll refused", false, false, "", nullptr, {"pending"}},
      {"deployment, poll refused after the deadline", false, true,
       "timed out after 20s waiting for deployment d1 (last status: pending)", nullptr, {"pending"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    API api;
    std::atomic<int> poll{0};
    auto handler = [&](const char* first) {
      // first is captured by value because it is a parameter of the outer lambda and is gone by
      // the time the server calls the handler. The other captures refer to objects that live for
      // the whole case.
      return [&, first](const RecordedRequest&) {
        if (poll++ == 0) return json(first);
        // Moves the fixture's clock a minute on while the request is being answered, past the 20 s
        // limit. The pause before it had still succeeded, so this reaches the failed-poll branch
        // and not the one for a failed pause.
        if (tc.late) api.clock.advance(std::chrono::minutes(1));
        return json(R"({"message":"Forbidden."})", 403);
      };
    };
    // Both routes are registered for each case but only one is polled, so the shared counter still
    // tells how often that one was asked.
    api.server.on("GET", "/api/projects/p1/queued-deploys/q1", handler(R"({"data":{"id":"q1","version":4,"status":"building"}})"));
    api.server.on("GET", "/api/projects/p1/deployments/d1", handler(R"({"data":{"id":"d1","status":"pending"}})"));
    auto c = api.client();
    std::vector<std::string> seen;
    base::Error err;
    // Stays empty when the deployment wait hands back no record, which the cases mark with a null
    // status.
    std::optional<std::string> status;
    if (tc.queuedWait) {
      auto w = WaitQueuedDeploy(c, bg(), "p1", queued("waiting"), fastWait(&seen));
      err = w.err;
      status = w.queued.Status;
    } else {
      auto w = WaitDeployment(c, bg(), "p1", "d1", fastWait(&seen));
      err = w.err;
      if (w.deployment) status = w.deployment->Status;
    }
    // One poll succeeds and the second fails. The queued wait reports its starting record first,
    // so it sees "waiting" and then "building", while the deployment wait sees only "pending".
    EXPECT_EQ(poll.load(), 2);
    if (tc.err.empty()) {
      const auto* api403 = base::as<APIError>(err);
      EXPECT_TRUE(api403 && api403->StatusCode == 403) << base::toString(err);
    } else {
      EXPECT_NE(base::as<TimeoutError>(err), nullptr) << base::toString(err);
      EXPECT_EQ(base::toString(err), tc.err);
    }
    EXPECT_EQ(status.has_value(), tc.status != nullptr);
    if (status && tc.status) {
      EXPECT_EQ(*status, tc.status);
    }
    EXPECT_EQ(seen, tc.seen);
  }
}

TEST(Deployments, CurrentDeploymentPicks) {
  struct Case {
    std::string list;
    std::string want;
  };
  // Ordered by preference: active beats an earlier running one, pending beats an earlier failed
  // one, a lone failed one is still returned, and an empty list gives no deployment rather than an
  // error.
  const Case cases[] = {
      {R"([{"id":"1","status":"failed"},{"id":"2","status":"running"},{"id":"3","status":"active"}])", "3"},
      {R"([{"id":"1","status":"failed"},{"id":"2","status":"pending"}])", "2"},
      {R"([{"id":"1","status":"failed"}])", "1"},
      {R"([])", ""},
  };
  for (const auto& tc : cases) {
    API api;
    api.server.on("GET", "/api/projects/p1/deployments", json(R"({"data":)" + tc.list + "}"));
    auto c = api.client();
    auto d = CurrentDeployment(c, bg(), "p1");
    EXPECT_TRUE(d) << d.error().message();
    // A failed call must not be dereferenced below; continue lets the remaining cases run.
    if (!d) continue;
    EXPECT_EQ(*d ? (*d)->ID : "", tc.want);
  }
}

TEST(Deployments, StartDeployBodiesAndAnswers) {
  API api;
  // The three one-time answers are used up in order, so the calls below have to keep this
  // sequence.
  api.server.once("POST", "/api/projects/p1/deploy", json(R"({"data":{"id":"d1","status":"pending"}})"));
  api.server.once("POST", "/api/projects/p1/deploy",
                  json(R"({"queued_deploy":{"id":"q1","version":2,"status":"waiting","message":"own"},"message":""})"));
  // An empty queued ID makes this a deployment, read from the outer object without a "data"
  // wrapper.
  api.server.once("POST", "/api/projects/p1/deploy", json(R"({"queued_deploy":{"id":""},"id":"d2","status":"x"})"));
  auto c = api.client();

  DeployOptions strategyOnly;
  strategyOnly.Override = DeployConfig{};
  strategyOnly.Override->Strategy = "canary";
  auto now = StartDeployWith(c, bg(), "p1", "v1", strategyOnly);
  ASSERT_TRUE(now) << now.error().message();
  ASSERT_TRUE(now->Deployment);
  EXPECT_EQ(now->Deployment->ID, "d1");

  DeployOptions full;
  full.Override = DeployConfig{};
  // Zero is a real setting here and has to reach the body as "min_scale":0.
  full.Override->MinScale = 0;
  full.Environment = "qa";
  full.RestoreConfig = true;
  auto q = StartDeployWith(c, bg(), "p1", "v1", full);
  ASSERT_TRUE(q) << q.error().message();
  ASSERT_TRUE(q->Queued);
  EXPECT_EQ(q->Message, "own");

  auto emptyQueued = StartDeploy(c, bg(), "p1", "v1", std::nullopt);
  ASSERT_TRUE(emptyQueued) << emptyQueued.error().message();
  ASSERT_TRUE(emptyQueued->Deployment);
  EXPECT_EQ(emptyQueued->Deployment->ID, "d2");

  auto reqs = api.requests();
  EXPECT_EQ(reqs[0].body, R"({"version_id":"v1","strategy":"canary"})");
  EXPECT_EQ(reqs[1].body, R"({"version_id":"v1","deploy_config":{"min_scale":0},"environment":"qa","restore_config":true})");
  EXPECT_EQ(reqs[2].body, R"({"version_id":"v1"})");

  // The one-time answers are spent, so this call finds no route. Because an environment is named,
  // the failure turns into ErrNotSupported.
  auto unknownEnv = StartDeployWith(c, bg(), "p1", "v1", full);
  EXPECT_TRUE(base::is(unknownEnv.error(), ErrNotSupported));
}

TEST(Deployments, DeployWaitsForAQueuedDeploy) {
  API api;
  // The queued answer already names d5, so Deploy goes straight to fetching it and no
  // queued-deploys route is needed.
  api.server.on("POST", "/api/projects/p1/deploy",
                json(R"({"queued_deploy":{"id":"q1","version":2,"status":"deployed","deployment_id":"d5"}})"));
  api.server.on("GET", "/api/projects/p1/deployments/d5", json(R"({"data":{"id":"d5","status":"active"}})"));
  auto c = api.client();
  auto d = Deploy(c, bg(), "p1", "v1", std::nullopt);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->ID, "d5");
}

TEST(Deployments, RollbackLogsAndPaths) {
  API api;
  api.server.on("GET", "/api/projects/p1/deployments/d1/logs", json(R"({"logs":"hello","last_ts_ms":5,"pods":[{"name":"a","ready":true}]})"));
  // Registered in escaped form, which shows that the ID "d 1" is encoded on its way into the path.
  api.server.on("POST", "/api/projects/p1/deployments/d%201/rollback", json(R"({"data":{"id":"d3","status":"pending"}})"));
  auto c = api.client();
  // A since of 0 leaves the query empty, while the later call with a timestamp sends it in full.
  auto logs = DeploymentLogs(c, bg(), "p1", "d1", 0);
  ASSERT_TRUE(logs) << logs.error().message();
  EXPECT_EQ(logs->LogText, "hello");
  EXPECT_TRUE(logs->Pods[0].Ready);
  ASSERT_TRUE(DeploymentLogs(c, bg(), "p1", "d1", 1700000000123));
  auto rb = RollbackDeployment(c, bg(), "p1", "d 1", true);
  ASSERT_TRUE(rb) << rb.error().message();
  auto reqs = api.requests();
  EXPECT_EQ(reqs[0].query, "");
  EXPECT_EQ(reqs[1].query, "since=1700000000123");
  EXPECT_EQ(reqs[2].body, R"({"keep_current_config":true})");
  // No route exists for d9, and rollback reports the resulting 404 as not supported.
  auto missing = RollbackDeployment(c, bg(), "p1", "d9", false);
  EXPECT_TRUE(base::is(missing.error(), ErrNotSupported));
  EXPECT_FALSE(GetDeployment(c, bg(), "p1", "d 1"));  // inserted unescaped, so refused
}

}  // namespace
}  // namespace zerv
