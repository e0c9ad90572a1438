/*
 * Checks the load test calls against a scripted server: the requests they send, how answers are
 * read and how a wait ends. A path without a set reply answers 404, which the tests use for a load
 * test that is gone. Replies set with once are used up in order, while those set with on repeat.
 */
#include "cli/pkg/zerv/load_tests.hpp"

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using namespace areatest;

LoadTest loadTest(std::string id, std::string status) {
  LoadTest t;
  t.ID = std::move(id);
  t.Status = std::move(status);
  return t;
}

TEST(LoadTests, ListQueryAndAnswer) {
  API api;
  // The answer has no data field, which must read as an empty list and not as an error.
  api.server.on("GET", "/api/projects/p1/load-tests",
                json(R"({"meta":{"enabled":true,"users":[10,50],"methods":["GET"],"daily_limit":5,"used_today":2}})"));
  auto c = api.client();
  auto list = ListLoadTests(c, bg(), "p1", 0);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_TRUE(list->Tests.empty());
  EXPECT_TRUE(list->Options.Enabled);
  EXPECT_EQ(list->Options.Users, (std::vector<int>{10, 50}));
  EXPECT_EQ(list->Options.UsedToday, 2);
  EXPECT_EQ(api.requests().back().query, "");
  ASSERT_TRUE(ListLoadTests(c, bg(), "p1", 20));
  EXPECT_EQ(api.requests().back().query, "limit=20");
  // The project ID goes into the path unescaped, so one with a slash is refused.
  EXPECT_NE(base::as<InvalidIDError>(ListLoadTests(c, bg(), "p/1", 0).error()), nullptr);
}

TEST(LoadTests, StartCancelAndGet) {
  API api;
  // The space in the ID has to arrive as %20 in the cancel path. The null values of max and
  // pods_peak must read as absent, not as 0.
  api.server.on("POST", "/api/projects/p1/load-tests",
                json(R"({"data":{"id":"lt 1","status":"queued","users":10,"results":{"latency_ms":{"p95":12.5,"max":null},"pods_peak":null}}})", 201));
  api.server.on("POST", "/api/projects/p1/load-tests/lt%201/cancel", json(R"({"data":{"id":"lt 1","status":"cancelled"}})"));
  auto c = api.client();
  auto t = StartLoadTest(c, bg(), "p1", LoadTestInput{.Host = "", .Path = "/x", .Method = "", .Body = "", .ContentType = "",
                                                      .Users = 0, .DurationSeconds = 30});
  ASSERT_TRUE(t) << t.error().message();
  // Compared as parsed JSON, so the order of the fields does not matter.
  EXPECT_EQ(api.onlyBody(), nlohmann::json::parse(R"({"path":"/x","users":0,"duration_seconds":30})"));
  ASSERT_TRUE(t->Results);
  EXPECT_EQ(t->Results->LatencyMs.P95, 12.5);
  EXPECT_FALSE(t->Results->LatencyMs.Max);
  EXPECT_FALSE(t->Results->PodsPeak);
  auto cancelled = CancelLoadTest(c, bg(), "p1", "lt 1");
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_TRUE(cancelled->Done());

  auto gone = GetLoadTest(c, bg(), "p1", "lt9");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), R"(load test "lt9" not found)");
  // A status other than 404 must stay visible in the error instead of becoming not found.
  api.server.on("GET", "/api/projects/p1/load-tests/lt8", json(R"({"message":"boom"})", 500));
  EXPECT_TRUE(statusIs(GetLoadTest(c, bg(), "p1", "lt8").error(), 500));
}

TEST(LoadTests, WaitEnds) {
  {  // already completed: no request, one progress call
    API api;
    auto c = api.client();
    std::vector<std::string> progress;
    auto w = WaitLoadTest(c, bg(), "p1", loadTest("lt1", "completed"), fastWait(&progress));
    EXPECT_FALSE(w.err);
    EXPECT_TRUE(api.requests().empty());
    EXPECT_EQ(progress, std::vector<std::string>{"completed"});
  }
  {  // runs, then fails with a reason
    API api;
    // The queued status is reported from the test passed in, before the first request; the two
    // polls then bring running and failed, in the order set here.
    api.server.once("GET", "/api/projects/p1/load-tests/lt1", json(R"({"data":{"id":"lt1","status":"running"}})"));
    api.server.once("GET", "/api/projects/p1/load-tests/lt1",
                    json(R"({"data":{"id":"lt1","status":"failed","error":"target unreachable"}})"));
    auto c = api.client();
    std::vector<std::string> progress;
    auto w = WaitLoadTest(c, bg(), "p1", loadTest("lt1", "queued"), fastWait(&progress));
    auto* f = base::as<FailedError>(w.err);
    ASSERT_NE(f, nullptr) << w.err.message();
    EXPECT_EQ(w.err.message(), "load test lt1 failed: target unreachable");
    EXPECT_EQ(w.test.Status, "failed");
    EXPECT_EQ(progress, (std::vector<std::string>{"queued", "running", "failed"}));
  }
  {  // gone during the wait
    API api;
    auto c = api.client();
    // The first poll gets a 404, which ends the wait with that error, while w.test still holds the
    // test as last read.
    auto w = WaitLoadTest(c, bg(), "p1", loadTest("lt1", "running"), fastWait());
    EXPECT_NE(base::as<NotFoundError>(w.err), nullptr) << w.err.message();
    EXPECT_EQ(w.test.ID, "lt1");
  }
  {  // the limit passes while the test is still running
    API api;
    // Set with on, so each poll finds the test running and only the time limit can end the wait.
    api.server.on("GET", "/api/projects/p1/load-tests/lt1", json(R"({"data":{"id":"lt1","status":"running"}})"));
    auto c = api.client();
    auto w = WaitLoadTest(c, bg(), "p1", loadTest("lt1", "running"),
                          timeoutWait());
    auto* t = base::as<TimeoutError>(w.err);
    ASSERT_NE(t, nullptr) << w.err.message();
    EXPECT_EQ(t->What, "load test lt1");
    EXPECT_EQ(t->Last, "running");
  }
}

}  // namespace
}  // namespace zerv
