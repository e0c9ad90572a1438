/*
 * Checks the region calls against a fake API server: what each request looks like, what becomes of
 * the answer, and how the waits end. Tables hold most cases, and a failing case moves on to the
 * next instead of stopping the test. Wait cases build a fresh API each, because their scripted
 * answers and poll counts belong to one wait. The timeout tests read and advance the API's own
 * clock, so a limit of minutes passes without real waiting. The last test also takes in the
 * registry and Redis waits, which keep the same rule about failed polls.
 */
#include "cli/pkg/zerv/region_migration.hpp"

#include <mutex>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/region_registry.hpp"

namespace zerv {
namespace {

using namespace areatest;
using J = nlohmann::json;

// Each case makes one call and compares the one request it caused. The region "r 1" shows that a
// name is escaped on its way into the path, giving r%201.
TEST(RegionMigration, Requests) {
  API api;
  auto c = api.client();
  struct Case {
    const char* name;
    std::function<bool()> call;
    const char* method;
    const char* path;
    J body;  // null: no body
  } cases[] = {
      {"migrate without data location", [&] { return bool(StartRegionMigration(c, bg(), "r 1", "KC", "")); }, "POST",
       "/api/knative-regions/r%201/migrate", J{{"kubeconfig", "KC"}}},
      {"migrate with data location", [&] { return bool(StartRegionMigration(c, bg(), "r", "KC", "s3://b")); }, "POST",
       "/api/knative-regions/r/migrate", J{{"kubeconfig", "KC"}, {"data_location", "s3://b"}}},
      {"complete", [&] { return bool(CompleteRegionMigration(c, bg(), "r")); }, "POST",
       "/api/knative-regions/r/complete-migration", nullptr},
      {"rollback", [&] { return bool(RollbackRegionMigration(c, bg(), "r")); }, "POST",
       "/api/knative-regions/r/rollback-migration", nullptr},
      {"function TLS",
       [&] { return bool(SetRegionFunctionTLS(c, bg(), "r", FunctionTLSInput{.Mode = "custom", .PrivateKey = "K"})); },
       "PUT", "/api/knative-regions/r/function-tls", J{{"mode", "custom"}, {"privateKey", "K"}}},
      {"function TLS removed", [&] { return bool(RemoveRegionFunctionTLS(c, bg(), "r")); }, "DELETE",
       "/api/knative-regions/r/function-tls", nullptr},
      {"monitoring", [&] { return bool(UpdateRegionMonitoring(c, bg(), "r", {{"prometheus_url", Json("http://p")}})); },
       "PUT", "/api/knative-regions/r/monitoring", J{{"prometheus_url", "http://p"}}},
      {"domain migration", [&] { return bool(CompleteRegionDomainMigration(c, bg(), "r")); }, "POST",
       "/api/knative-regions/r/complete-domain-migration", nullptr},
      {"skupper site", [&] { return bool(EnsureRegionSkupperSite(c, bg(), "r")); }, "POST",
       "/api/knative-regions/r/skupper/site", nullptr},
      {"capacity, memory only", [&] { return bool(SetRegionCapacity(c, bg(), "r", std::nullopt, 1.5)); }, "PUT",
       "/api/knative-regions/r/capacity", J{{"faas_memory_overcommit", 1.5}}},
      {"capacity, CPU 0 is sent", [&] { return bool(SetRegionCapacity(c, bg(), "r", 0.0, std::nullopt)); }, "PUT",
       "/api/knative-regions/r/capacity", J{{"faas_cpu_overcommit", 0}}},
      {"capacity, nothing", [&] { return bool(SetRegionCapacity(c, bg(), "r", std::nullopt, std::nullopt)); }, "PUT",
       "/api/knative-regions/r/capacity", J::object()},
      {"seed demo", [&] { return bool(SeedRegionDemo(c, bg(), "r")); }, "POST", "/api/knative-regions/r/demo-projects",
       nullptr},
      {"remove demo", [&] { return bool(RemoveRegionDemo(c, bg(), "r")); }, "DELETE",
       "/api/knative-regions/r/demo-projects", nullptr},
  };
  for (const auto& tc : cases) {
    // Drops the requests of the case before, so that the count of one below holds for this case
    // alone.
    api.server.clear();
    // An empty object is enough for these calls to succeed, since missing fields keep their
    // defaults. A true result therefore says that the call went through, not that the answer
    // carried a value.
    api.server.fallback([](const RecordedRequest&) { return Reply::json(200, "{}"); });
    EXPECT_TRUE(tc.call()) << tc.name;
    auto reqs = api.requests();
    EXPECT_EQ(reqs.size(), 1u) << tc.name;
    // Guards the reqs[0] below, which would be out of range if nothing was sent, and lets the
    // remaining cases run.
    if (reqs.size() != 1u) continue;
    EXPECT_EQ(reqs[0].method, tc.method) << tc.name;
    EXPECT_EQ(reqs[0].path, tc.path) << tc.name;
    // A null expectation means empty body text, which could not be parsed as JSON. The capacity
    // case without factors expects J::object(), which is not null, so {} must really be sent.
    if (tc.body.is_null()) {
      EXPECT_EQ(reqs[0].body, "") << tc.name;
    } else {
      // Comparing parsed values ignores key order and number format: a factor sent as 0.0 equals
      // the expected 0.
      EXPECT_EQ(J::parse(reqs[0].body), tc.body) << tc.name;
    }
  }
  api.server.clear();
  // Neither name can stand as a path segment: ".." would climb out of the regions path and ""
  // would leave the segment blank. Both must fail locally, which the empty request list confirms
  // after the clear above.
  EXPECT_FALSE(RegionMigrationState(c, bg(), ".."));
  EXPECT_FALSE(SeedRegionDemo(c, bg(), ""));
  EXPECT_TRUE(api.requests().empty());
}

TEST(RegionMigration, Answers) {
  API api;
  // The null site must decode to an absent Site, not to a SkupperSite with empty strings.
  api.server.on("GET", "/api/knative-regions/r/skupper",
                json(R"({"data":{"available":true,"api_version":"v2","namespace":"sk","site":null}})"));
  // One budget has a null utilization and the other 0.25, so that "none" can be told from a
  // number. The fields left out here are allowed to be missing.
  api.server.on("GET", "/api/knative-regions/r/capacity",
                json(R"({"data":{"region_id":"r","faas_cpu_overcommit":2,"cpu_m":{"capacity":8000,"utilization":null},
                         "memory_mb":{"capacity":16384,"utilization":0.25}}})"));
  api.server.on("GET", "/api/knative-regions/r/migration-status",
                json(R"({"migration_status":"completed","projects":[{"project_id":"p1","project":"shop","outcome":"moved","version":3}]})"));
  api.server.on("POST", "/api/knative-regions/r/demo-projects", json(R"({"region_demo_status":"seeding"})"));
  // The body is valid JSON, so it is the status 500 that has to turn this answer into an APIError.
  api.server.on("DELETE", "/api/knative-regions/r/demo-projects", json(R"({"message":"gone"})", 500));
  auto c = api.client();

  auto sk = GetRegionSkupper(c, bg(), "r");
  // The streamed text is evaluated when the check fails, so error() is not read on a success.
  ASSERT_TRUE(sk) << sk.error().message();
  EXPECT_TRUE(sk->Available);
  EXPECT_EQ(sk->APIVersion, "v2");
  EXPECT_FALSE(sk->Site.has_value());

  auto cap = RegionCapacity(c, bg(), "r");
  ASSERT_TRUE(cap) << cap.error().message();
  EXPECT_EQ(cap->FaaSCPUOvercommit, 2);
  EXPECT_EQ(cap->CPUm.Capacity, 8000);
  EXPECT_FALSE(cap->CPUm.Utilization.has_value());
  ASSERT_TRUE(cap->MemoryMB.Utilization.has_value());
  EXPECT_EQ(*cap->MemoryMB.Utilization, 0.25);

  auto m = RegionMigrationState(c, bg(), "r");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->Projects.size(), 1u);
  EXPECT_EQ(m->Projects[0].Version, 3);

  auto seeded = SeedRegionDemo(c, bg(), "r");
  ASSERT_TRUE(seeded);
  EXPECT_EQ(*seeded, "seeding");
  EXPECT_TRUE(base::as<APIError>(RemoveRegionDemo(c, bg(), "r").error()));

  // The change hands back the answer's top-level message, also when it has none.
  struct Case {
    const char* answer;
    const char* message;
  } changes[] = {{R"({"message":"saved","data":{"region_id":"r","message":"inner"}})", "saved"},
                 {R"({"data":{"region_id":"r","message":"inner"}})", ""}};
  // Both answers hide "inner" inside "data", and it must not come through. In the second the top
  // level has no message, so the expected result is empty rather than a fallback to the inner one.
  for (const auto& tc : changes) {
    api.server.clear();
    api.server.on("PUT", "/api/knative-regions/r/capacity", json(tc.answer));
    auto set = SetRegionCapacity(c, bg(), "r", 1.0, std::nullopt);
    EXPECT_TRUE(set) << set.error().message();
    if (!set) continue;
    EXPECT_EQ(set->RegionID, "r");
    EXPECT_EQ(set->Message, tc.message) << tc.answer;
  }
}

// Plays a scripted list of answers to a wait and compares the progress reports, the error text and
// the status of the record handed back.
TEST(RegionMigration, Waits) {
  struct Case {
    const char* name;
    const char* route;
    // One answer per poll, in order; the last one has to end the wait.
    std::vector<std::string> answers;
    // Picks the wait to run. The two return different record types, hence the two branches in the
    // loop.
    bool demo;
    // Statuses as reported, without repeats and without the one that ends the wait: pending,
    // pending, in_progress, completed leaves two entries.
    std::vector<std::string> progress;
    const char* err;
    const char* last;  // status of the record handed back
  };
  const Case cases[] = {
      {"no migration ends at once", "/api/knative-regions/r/migration-status", {R"({})"}, false, {}, "", ""},
      {"pending, in progress, completed", "/api/knative-regions/r/migration-status",
       {R"({"migration_status":"pending"})", R"({"migration_status":"pending"})",
        R"({"migration_status":"in_progress"})", R"({"migration_status":"completed"})"},
       false, {"pending", "in_progress"}, "", "completed"},
      {"failed migration", "/api/knative-regions/r/migration-status",
       {R"({"migration_status":"in_progress"})", R"({"migration_status":"failed"})"}, false, {"in_progress"},
       "migration of region eu-1 failed: failed", "failed"},
      {"demo seeding then removing then done", "/api/knative-regions/r",
       {R"({"id":"r","region_demo_status":"seeding"})", R"({"id":"r","region_demo_status":"removing"})",
        R"({"id":"r","region_demo_status":""})"},
       true, {"seeding", "removing"}, "", ""},
      {"demo error prints the status", "/api/knative-regions/r", {R"({"id":"r","region_demo_status":"error"})"}, true,
       {}, "demo projects of region eu-1 failed: error", "error"},
  };
  for (const auto& tc : cases) {
    API api;
    api.server.on("GET", tc.route, sequence(tc.answers));
    std::vector<std::string> progress;
    auto c = api.client();
    // Both branches reduce their result to these two strings, so the checks after them are shared.
    std::string err, last;
    if (tc.demo) {
      auto w = WaitRegionDemo(c, bg(), "r", "eu-1", fastWait(&progress));
      err = w.err ? w.err.message() : "";
      // A record is expected in the error case too: the poll itself went well, and it is the
      // status inside the record that fails the wait.
      EXPECT_TRUE(w.value) << tc.name;
      if (!w.value) continue;
      last = w.value->DemoStatus;
    } else {
      auto w = WaitRegionMigration(c, bg(), "r", "eu-1", fastWait(&progress));
      err = w.err ? w.err.message() : "";
      EXPECT_TRUE(w.value) << tc.name;
      if (!w.value) continue;
      last = w.value->Status;
    }
    EXPECT_EQ(err, tc.err) << tc.name;
    EXPECT_EQ(progress, tc.progress) << tc.name;
    EXPECT_EQ(last, tc.last) << tc.name;
  }
}

// The status stays "in_progress", so the time limit is what ends the wait. The caller gets the
// TimeoutError together with the record of the last good poll.
TEST(RegionMigration, WaitTimesOutWithTheLastRecord) {
  API api;
  api.server.on("GET", "/api/knative-regions/r/migration-status", json(R"({"migration_status":"in_progress"})"));
  auto w = WaitRegionMigration(api.client(), bg(), "r", "eu-1", timeoutWait(std::chrono::milliseconds(50)));
  ASSERT_TRUE(w.err);
  EXPECT_TRUE(base::as<TimeoutError>(w.err));
  EXPECT_EQ(w.err.message(), "timed out after 50ms waiting for the migration of eu-1 (last status: in_progress)");
  ASSERT_TRUE(w.value);
  // The pause after the poll is cut to the deadline.
  EXPECT_EQ(api.clock.takePauses(), std::vector<base::Duration>{std::chrono::milliseconds(50)});
}

// A poll that outlasts the limit ends the wait before any pause: the deadline is seen first.
TEST(RegionMigration, WaitSeesADeadlinePassedDuringAPollBeforePausing) {
  API api;
  api.server.on("GET", "/api/knative-regions/r/migration-status", [&api](const RecordedRequest&) {
    // Eleven minutes is more than the ten that an empty WaitOptions gets by default. The answer
    // still arrives, so the poll succeeds and the limit is noticed afterwards, when the loop wants
    // to pause.
    api.clock.advance(std::chrono::minutes(11));
    return json(R"({"migration_status":"pending"})");
  });
  auto w = WaitRegionMigration(api.client(), bg(), "r", "eu-1", WaitOptions{});
  // "pending" in the text shows that the status was reported before the limit was noticed.
  EXPECT_EQ(w.err.message(), "timed out after 10m0s waiting for the migration of eu-1 (last status: pending)");
  ASSERT_TRUE(w.value);
  // No pause and a single request together show that the loop did not go round again.
  EXPECT_TRUE(api.clock.takePauses().empty());
  EXPECT_EQ(api.requests().size(), 1u);
}

// A poll that fails after earlier ones went well ends the wait with its error and no record: the
// record of the poll before is not handed back as if it were current.
TEST(RegionWaits, ALaterFailedPollGivesItsErrorAndNoRecord) {
  struct Case {
    const char* name;
    const char* route;
    const char* waiting;  // the answer of the polls before the failure
    // The waits return records of different types, so each case reduces its result to this common
    // pair.
    std::function<std::pair<bool, base::Error>(const Client&)> wait;  // record present, error
  };
  // A generic lambda, since w has a different RegionWait type in most of the cases.
  auto outcome = [](const auto& w) { return std::pair{w.value.has_value(), w.err}; };
  const Case cases[] = {
      {"registry setup", "/api/registry-setup/tok/status", R"({"status":"running","phase":"cluster"})",
       [&](const Client& c) { return outcome(WaitRegistrySetup(c, bg(), "tok", "eu-1", fastWait())); }},
      {"redis", "/api/knative-regions/r/redis-status", R"({"knative_redis_status":"installing"})",
       [&](const Client& c) { return outcome(WaitRegionRedis(c, bg(), "r", "eu-1", fastWait())); }},
      {"registry", "/api/knative-regions/r", R"({"id":"r","registry_status":"installing"})",
       [&](const Client& c) { return outcome(WaitRegionRegistry(c, bg(), "r", "eu-1", fastWait())); }},
      {"migration", "/api/knative-regions/r/migration-status", R"({"migration_status":"in_progress"})",
       [&](const Client& c) { return outcome(WaitRegionMigration(c, bg(), "r", "eu-1", fastWait())); }},
      {"demo", "/api/knative-regions/r", R"({"id":"r","region_demo_status":"seeding"})",
       [&](const Client& c) { return outcome(WaitRegionDemo(c, bg(), "r", "eu-1", fastWait())); }},
  };
  for (const auto& tc : cases) {
    API api;
    // The stored handler and this test both hold the counter, hence the shared pointer. It is
    // atomic so that requests may be counted on another thread than the one that reads it.
    auto polls = std::make_shared<std::atomic<int>>(0);
    api.server.on("GET", tc.route, [&tc, polls](const RecordedRequest&) {
      // Polls one and two give the waiting answer and the third fails with 500. By then a record
      // has been received, which a failure on the first poll could not show being dropped.
      return ++*polls == 3 ? json(R"({"message":"broken"})", 500) : json(tc.waiting);
    });
    auto [hasRecord, err] = tc.wait(api.client());
    // Exactly three polls mean that the wait went on through the waiting answers and did not try
    // again after the failure.
    EXPECT_EQ(polls->load(), 3) << tc.name;
    EXPECT_TRUE(err) << tc.name;
    if (!err) continue;
    // The server's own error must come through, not a timeout or a failed status reported by the
    // wait.
    EXPECT_TRUE(base::as<APIError>(err)) << tc.name << ": " << err.message();
    if (!(base::as<APIError>(err))) continue;
    EXPECT_EQ(base::as<APIError>(err)->StatusCode, 500) << tc.name;
    EXPECT_FALSE(hasRecord) << tc.name;
  }
}

}  // namespace
}  // namespace zerv
