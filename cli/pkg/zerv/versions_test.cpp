/*
 * Checks how versions are picked, listed and waited for. The picking tests work on lists built in
 * memory, while the others talk to a fake API whose handlers play the build's progress. Waits use
 * fastWait, which can collect the reported statuses, and the API's own clock can be moved forward
 * to pass a time limit without sleeping.
 */
#include "cli/pkg/zerv/versions.hpp"

#include <atomic>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/lookup_test_rows.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using namespace areatest;

// Builds a record with just the fields that picking and waiting look at.
Version ver(std::string id, int number, std::string label = "", std::string status = "") {
  Version v;
  v.ID = std::move(id);
  v.Number = number;
  v.Label = std::move(label);
  v.BuildStatus = std::move(status);
  return v;
}

TEST(Versions, PickRows) {
  // By ID and label; case counts.
  lookuptest::checkRows(
      lookuptest::sharedRows(),
      [](const auto& records, const std::string& ref) {
        std::vector<Version> list;
        // Giving each record the number 0 keeps numbers from deciding the match, unless a
        // reference itself reads as 0.
        for (const auto& r : records) list.push_back(ver(r.id, 0, r.name));
        return lookuptest::outcomeOf(PickVersion(list, ref), &Version::ID);
      },
      {.folds = false});
}

TEST(Versions, PickVersionRules) {
  // The versions b and c share the highest number, so "latest" must give b, the earlier one. The
  // label of d is "7" although its number is 1.
  const std::vector<Version> list = {ver("a", 2, "v2"), ver("b", 5, "blue"), ver("c", 5, "v5"), ver("d", 1, "7")};
  struct Case {
    std::string ref;
    std::string wantID;
  };
  // " +1 " is trimmed and loses its plus, so it picks number 1, which is d. "7" is nobody's number
  // and reaches d by its label instead.
  const Case cases[] = {
      {"latest", "b"}, {"", "b"},       {" LATEST ", "b"}, {"2", "a"},    {"v2", "a"},
      {"V2", "a"},     {"7", "d"},      {"blue", "b"},     {"c", "c"},    {" +1 ", "d"},
  };
  for (const auto& tc : cases) {
    auto v = PickVersion(list, tc.ref);
    EXPECT_TRUE(v) << tc.ref << ": " << v.error().message();
    if (!v) continue;
    EXPECT_EQ(v->ID, tc.wantID) << tc.ref;
  }
  // Labels are compared with case, so "Blue" misses the label "blue".
  auto blue = PickVersion(list, "Blue");
  ASSERT_FALSE(blue);
  EXPECT_EQ(blue.error().message(), "version \"Blue\" not found");

  // An empty reference means the latest version, which is why the message names "latest" and not
  // an empty string.
  auto none = PickVersion({}, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "version \"latest\" not found");
  EXPECT_NE(base::as<NotFoundError>(none.error()), nullptr);
}

// A negative time limit and an interval left alone both take their defaults, and the 600 seconds
// print as 10m0s.
TEST(Versions, WaitOptionsDefaults) {
  WaitOptions o;
  o.Timeout = -base::Second;
  auto d = o.withDefaults();
  EXPECT_EQ(d.Timeout, std::chrono::seconds(600));
  EXPECT_EQ(d.Interval, std::chrono::seconds(2));
  EXPECT_EQ(timedOut("the build of v1", d.Timeout, "").message(), "timed out after 10m0s waiting for the build of v1");
}

TEST(Versions, WaitReturnsAtOnceForAFinishedBuild) {
  API api;
  auto c = api.client();
  for (const char* status : {"ready", ""}) {
    std::vector<std::string> seen;
    auto w = WaitVersion(c, bg(), "p1", ver("v1", 1, "v1", status), fastWait(&seen));
    EXPECT_FALSE(w.err) << w.err.message();
    EXPECT_TRUE(seen.empty());
  }
  // Neither status may cost a request, since the wait looks at the record it was given before it
  // polls.
  EXPECT_TRUE(api.requests().empty());
}

TEST(Versions, WaitReportsEachNewStatusOnce) {
  API api;
  std::atomic<int> polls{0};
  // The wait starts at "S" and reports it. Poll 1 brings "S" again and is silent, poll 2 reports
  // "T", poll 3 is silent, and poll 4 brings "ready", which ends the wait unreported. That makes
  // four polls and two reports.
  const char* statuses[] = {"S", "T", "T", "ready"};
  api.server.on("GET", "/api/projects/p1/versions", [&](const RecordedRequest&) {
    int i = polls++;
    // The index stops at 3, so a further poll would read "ready" again and not run past the array.
    return json(std::string(R"({"data":[{"id":"v1","number":1,"build_status":")") + statuses[std::min(i, 3)] + "\"}]}");
  });
  auto c = api.client();
  std::vector<std::string> seen;
  auto w = WaitVersion(c, bg(), "p1", ver("v1", 1, "v1", "S"), fastWait(&seen));
  EXPECT_FALSE(w.err) << w.err.message();
  EXPECT_EQ(w.version.BuildStatus, "ready");
  EXPECT_EQ(seen, (std::vector<std::string>{"S", "T"}));
  EXPECT_EQ(polls.load(), 4);
}

TEST(Versions, WaitEndsWithBuildError) {
  API api;
  // The build error text takes the place of the bare status in the message, and the failed record
  // itself is returned beside the error.
  api.server.on("GET", "/api/projects/p1/versions",
                json(R"({"data":[{"id":"v1","number":3,"build_status":"failed","build_error":"exit 1"}]})"));
  auto c = api.client();
  auto w = WaitVersion(c, bg(), "p1", ver("v1", 3, "v3", "building"), fastWait());
  ASSERT_TRUE(w.err);
  EXPECT_EQ(w.err.message(), "build of v3 failed: exit 1");
  EXPECT_NE(base::as<BuildError>(w.err), nullptr);
  EXPECT_EQ(w.version.BuildStatus, "failed");
}

TEST(Versions, WaitPollFailureBeforeAndAfterTheLimit) {
  {
    // The limit has not passed here, so the server's 500 comes back as it is, with the last good
    // record still "building".
    API api;
    api.server.on("GET", "/api/projects/p1/versions", json(R"({"message":"boom"})", 500));
    auto c = api.client();
    auto w = WaitVersion(c, bg(), "p1", ver("v1", 1, "v1", "building"), fastWait());
    ASSERT_TRUE(w.err);
    EXPECT_TRUE(statusIs(w.err, 500)) << w.err.message();
    EXPECT_EQ(w.version.BuildStatus, "building");
  }
  {
    // The answer comes after the limit: the failed poll reads as a time-out.
    API api;
    api.server.on("GET", "/api/projects/p1/versions", [&api](const RecordedRequest&) {
      // Moves the clock 300 ms while the request is being answered, well past the 60 ms limit, so
      // the scope has ended by the time the 500 arrives.
      api.clock.advance(std::chrono::milliseconds(300));
      return json(R"({"message":"boom"})", 500);
    });
    auto c = api.client();
    auto w = WaitVersion(c, bg(), "p1", ver("v1", 1, "v1", "building"),
                         fastWait(nullptr, std::chrono::milliseconds(60)));
    ASSERT_TRUE(w.err);
    auto* t = base::as<TimeoutError>(w.err);
    ASSERT_NE(t, nullptr) << w.err.message();
    EXPECT_EQ(w.err.message(), "timed out after 60ms waiting for the build of v1 (last status: building)");
  }
}

TEST(Versions, CancelledContextEndsTheWaitAsCancelled) {
  API api;
  api.server.on("GET", "/api/projects/p1/versions", json(R"({"data":[{"id":"v1","build_status":"building"}]})"));
  auto c = api.client();
  auto [ctx, cancel] = base::withCancel(bg());
  // Cancelling before the wait starts makes the first pause give up, so no poll is needed. The
  // status is reported before that pause, hence "last status: building" in the message.
  cancel();
  auto w = WaitVersion(c, ctx, "p1", ver("v1", 1, "v1", "building"), fastWait());
  EXPECT_EQ(base::as<TimeoutError>(w.err), nullptr) << w.err.message();
  EXPECT_TRUE(base::is(w.err, base::ErrCanceled)) << w.err.message();
  EXPECT_EQ(w.err.message(), "stopped waiting for the build of v1 (last status: building): context canceled");
}

TEST(Versions, ListShapes) {
  API api;
  // One-time replies are used in the order they were registered, so the three calls below see a
  // blank body, an object without `data` and a bare array, in that order. The first two read as
  // empty lists; the array is a decoding error.
  api.server.once("GET", "/api/projects/p1/versions", json(""));
  api.server.once("GET", "/api/projects/p1/versions", json(R"({"meta":{}})"));
  api.server.once("GET", "/api/projects/p1/versions", json(R"([{"id":"v1"}])"));
  auto c = api.client();
  auto blank = ListVersions(c, bg(), "p1");
  ASSERT_TRUE(blank) << blank.error().message();
  EXPECT_TRUE(blank->empty());
  auto noData = ListVersions(c, bg(), "p1");
  ASSERT_TRUE(noData);
  EXPECT_TRUE(noData->empty());
  auto bare = ListVersions(c, bg(), "p1");
  ASSERT_FALSE(bare);
  EXPECT_TRUE(bare.error().message().starts_with("decode GET /projects/p1/versions: ")) << bare.error().message();
}

TEST(Versions, GetVersionAndFiles) {
  API api;
  api.server.on("GET", "/api/projects/p1/versions", json(R"({"data":[{"id":"v1","number":1}]})"));
  api.server.on("GET", "/api/projects/p1/versions/v1/files", json(R"({"files":{"a":"b"}})"));
  auto c = api.client();
  // IDs are matched with case, so "V1" is not found although "v1" is listed.
  auto missing = GetVersion(c, bg(), "p1", "V1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "version \"V1\" not found");
  auto files = VersionFiles(c, bg(), "p1", "v1");
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(files->at("a"), "b");
  // This ID would change the request path, so it has to be refused.
  auto unsafe = VersionFiles(c, bg(), "p1", "../x");
  EXPECT_FALSE(unsafe);
}

}  // namespace
}  // namespace zerv
