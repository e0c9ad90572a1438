/*
 * Drives the rightsizing calls through a client against a scripted HTTP server and checks the
 * decoded records, the request bodies and the mapping of error answers. Each test builds its own
 * API, registers answers on its server and takes a client from it. Answers set with once are used
 * up in the order they were registered, and a path with no answer left gives a 404, which the last
 * checks of the first test rely on.
 */
#include "cli/pkg/zerv/rightsizing.hpp"

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using namespace areatest;

TEST(Rightsizing, ListAndProjectViews) {
  API api;
  // The first listing gets this bare summary, the second gets the single recommendation below, and
  // a third finds nothing left to serve.
  api.server.once("GET", "/api/rightsizing", json(R"({"summary":{"count":0,"monthly_savings":"12.5","freed_cpu_m":3}})"));
  api.server.once("GET", "/api/rightsizing", json(R"({"data":[{"id":"r1","project_id":"p1","project":{"name":""},
      "evidence":{"throttled_ratio":"0.25","cpu_p95_m":null,"memory_max_mb":512},
      "savings":{"basis":"b","monthly":"3.5"}}]})"));
  api.server.on("GET", "/api/projects/a%2Fb/rightsizing",
                json(R"({"status":"collecting","collecting":{"days":2,"required_days":7},"pending_deploy":true})"));
  auto c = api.client();

  // An answer without data decodes to an empty list, not to an error. Amounts sent as text become
  // numbers, so "12.5" is read as 12.5.
  auto empty = Rightsizing(c, bg());
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->Data.empty());
  ASSERT_TRUE(empty->Summary.MonthlySavings);
  EXPECT_EQ(empty->Summary.MonthlySavings->value, 12.5);
  EXPECT_EQ(empty->Summary.FreedCPUM, 3);

  auto list = Rightsizing(c, bg());
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->Data.size(), 1u);
  const auto& r = list->Data[0];
  // The project's name is sent empty, so ProjectName falls back to the project id. The record
  // built by hand below has a name, and there the name wins.
  EXPECT_EQ(r.ProjectName(), "p1");
  EXPECT_EQ(r.Evidence.ThrottledRatio.value, 0.25);
  // A null member and a member that is not sent both leave the optional empty: the CPU figure is
  // null in the answer, the memory p95 is missing from it.
  EXPECT_FALSE(r.Evidence.CPUP95M);
  EXPECT_FALSE(r.Evidence.MemoryP95MB);
  EXPECT_EQ(r.Evidence.MemoryMaxMB->value, 512);
  EXPECT_EQ(r.Savings->Monthly->value, 3.5);
  Recommendation named;
  named.ProjectID = "p1";
  named.Project = RightsizingProject{.ID = "p1", .Name = "shop", .Slug = "", .ServiceType = ""};
  EXPECT_EQ(named.ProjectName(), "shop");

  // The slash in the id has to travel as %2F. Sent as it is, it would add a path segment and miss
  // the registered route.
  auto view = GetProjectRightsizing(c, bg(), "a/b");
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(view->Status, "collecting");
  EXPECT_FALSE(view->Data);
  ASSERT_TRUE(view->Collecting);
  EXPECT_EQ(view->Collecting->RequiredDays, 7);
  EXPECT_TRUE(view->PendingDeploy);

  // No rightsizing in this API at all.
  EXPECT_TRUE(base::is(Rightsizing(c, bg()).error(), ErrNotSupported));
  EXPECT_TRUE(base::is(GetProjectRightsizing(c, bg(), "p9").error(), ErrNotSupported));
  // This id is refused as invalid and not mapped to ErrNotSupported: as a path segment, two dots
  // mean the parent path.
  EXPECT_NE(base::as<InvalidIDError>(GetProjectRightsizing(c, bg(), "..").error()), nullptr);
}

// Reasons left out (or null) differ from an empty list: the data source shows null for the first.
TEST(Rightsizing, ReasonsAbsentNullOrEmpty) {
  struct Case {
    const char* reasons;  // the member as sent, "" for none
    std::optional<std::vector<std::string>> want;
  } cases[] = {{"", std::nullopt},
               {R"(,"reasons":null)", std::nullopt},
               {R"(,"reasons":[])", std::vector<std::string>{}},
               {R"(,"reasons":["oom"])", std::vector<std::string>{"oom"}}};
  for (const auto& tc : cases) {
    API api;
    // The member is spliced in right after the id, which is why the non-empty cases begin with
    // their own comma. The first case gives just {"id":"r1"}.
    api.server.on("GET", "/api/projects/p1/rightsizing",
                  json(std::string(R"({"status":"open","data":{"id":"r1")") + tc.reasons + "}}"));
    auto view = GetProjectRightsizing(api.client(), bg(), "p1");
    EXPECT_TRUE(view) << view.error().message();
    // EXPECT_TRUE does not end the test, so a failed case is skipped before its result is
    // dereferenced.
    if (!view) continue;
    EXPECT_TRUE(view->Data) << tc.reasons;
    if (!view->Data) continue;
    // Whole optionals are compared, which keeps the two kinds of nothing apart: nullopt does not
    // equal an optional that holds an empty vector.
    EXPECT_EQ(view->Data->Reasons, tc.want) << tc.reasons;
  }
}

// A snooze is sent for a positive number of days: 7 gives the snooze_days member, while 0 and -3
// both give an empty object.
TEST(Rightsizing, DismissBodies) {
  struct Case {
    int days;
    const char* body;
  };
  for (const Case& k : {Case{0, "{}"}, Case{-3, "{}"}, Case{7, R"({"snooze_days":7})"}}) {
    API api;
    api.server.on("POST", "/api/projects/p1/rightsizing/dismiss", json(R"({"data":{"id":"r1","status":"dismissed"}})"));
    auto c = api.client();
    auto r = DismissRightsizing(c, bg(), "p1", k.days);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Status, "dismissed");
    // Both sides are parsed JSON, so spacing in the body does not count.
    EXPECT_EQ(api.onlyBody(), nlohmann::json::parse(k.body)) << k.days;
  }
}

TEST(Rightsizing, ApplyAndItsErrors) {
  struct Case {
    int status;
    const char* body;
    const base::Error* want;  // nullptr: the API error itself
  };
  // Status and code decide together. A 404 with rightsizing_none means there is no recommendation,
  // a 404 with another code or no body means the API lacks the feature, and a 409 stays an API
  // error even with the code rightsizing_none.
  const Case cases[] = {
      {404, R"({"message":"none","code":"rightsizing_none"})", &ErrNoRecommendation},
      {404, R"({"message":"x","code":"other"})", &ErrNotSupported},
      {404, "", &ErrNotSupported},
      {409, R"({"message":"blocked","code":"rightsizing_none"})", nullptr},
  };
  for (const auto& k : cases) {
    API api;
    // Apply and dismiss get the same answer, since both have to map it alike.
    api.server.on("POST", "/api/projects/p1/rightsizing/apply", json(k.body, k.status));
    api.server.on("POST", "/api/projects/p1/rightsizing/dismiss", json(k.body, k.status));
    auto c = api.client();
    auto applied = ApplyRightsizing(c, bg(), "p1");
    auto dismissed = DismissRightsizing(c, bg(), "p1", 0);
    EXPECT_FALSE(applied);
    if (applied) continue;
    EXPECT_FALSE(dismissed);
    if (dismissed) continue;
    for (const auto& err : {applied.error(), dismissed.error()}) {
      if (k.want != nullptr) {
        EXPECT_TRUE(base::is(err, *k.want)) << k.body << ": " << err.message();
        // The mapped error replaces the API error, so no APIError can be found in it any more.
        EXPECT_EQ(base::as<APIError>(err), nullptr);
      } else {
        EXPECT_TRUE(statusIs(err, k.status));
      }
    }
    // Two calls make two requests: neither call tries again after an error answer.
    EXPECT_EQ(api.requests().size(), 2u);
  }

  API api;
  api.server.on("POST", "/api/projects/p1/rightsizing/apply",
                json(R"({"data":{"id":"r1","status":"applied"},"version":{"id":"v9","number":9,"label":"v9"},
                         "deploy_required":true,"message":"saved"})"));
  auto c = api.client();
  auto a = ApplyRightsizing(c, bg(), "p1");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->Data.Status, "applied");
  EXPECT_EQ(a->Version.Number, 9);
  EXPECT_TRUE(a->DeployRequired);
  // Apply sends no body at all, unlike dismiss, which sends at least an empty object.
  EXPECT_TRUE(api.requests().back().body.empty());
}

}  // namespace
}  // namespace zerv
