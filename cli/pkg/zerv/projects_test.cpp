/*
 * Tests the project calls and the search for a project against a fake HTTP server, along with the
 * ID-shape check and the JSON of the inputs. Replies are registered by method and path before the
 * call; afterwards the tests look at the result and often at the recorded requests, whose number
 * shows whether a second request was made or a call stopped before sending one.
 */
#include "cli/pkg/zerv/projects.hpp"

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup_test_rows.hpp"

namespace zerv {
namespace {

using namespace areatest;

constexpr const char* kLowerULID = "01hzy3k4m5n6p7q8r9s0t1v2w3";  // lower case, ID-shaped

TEST(Projects, LooksLikeULID) {
  EXPECT_TRUE(LooksLikeULID("01HZY3K4M5N6P7Q8R9S0T1V2W3"));
  EXPECT_TRUE(LooksLikeULID(kLowerULID));
  EXPECT_FALSE(LooksLikeULID("01HZY3K4M5N6P7Q8R9S0T1V2W"));    // 25
  EXPECT_FALSE(LooksLikeULID("01HZY3K4M5N6P7Q8R9S0T1V2W34"));  // 27
  // The bad character replaces one byte, so the length stays 26 and only the alphabet can refuse
  // the text. The 'i' shows that upper-casing does not let a lower-case letter slip through.
  for (char bad : {'I', 'L', 'O', 'U', 'i', '-'}) {
    std::string s = "01HZY3K4M5N6P7Q8R9S0T1V2W3";
    s[5] = bad;
    EXPECT_FALSE(LooksLikeULID(s)) << s;
  }
}

struct FindFixture : API {
  // The reply stays registered, so one call to this serves as many searches as the test makes.
  void list(std::string body) { server.on("GET", "/api/projects", json(std::move(body))); }
};

TEST(Projects, FindRows) {
  FindFixture f;
  auto c = f.client();
  lookuptest::checkRows(lookuptest::sharedRows(), [&](const auto& records, const std::string& ref) {
    nlohmann::json data = nlohmann::json::array();
    // The slug is built from the ID with a prefix, which keeps it apart from the row's own ID.
    for (const auto& r : records) data.push_back({{"id", r.id}, {"name", r.name}, {"slug", "s-" + r.id}});
    f.server.once("GET", "/api/projects", json(nlohmann::json{{"data", data}}.dump()));
    return lookuptest::outcomeOf(FindProject(c, bg(), ref), &Project::ID);
  });
  f.list(R"({"data":[{"id":"p1","name":"MyApp","slug":"my-app"},{"id":"p2","name":"MYAPP","slug":"myapp-2"}]})");
  // The reference is trimmed to "Myapp", which equals no ID, name or slug exactly. Without regard
  // to case it equals both names, so the search refuses to choose and lists them with their IDs.
  auto several = FindProject(c, bg(), " Myapp ");
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error().message(), R"(project "Myapp" is ambiguous: it matches several projects without regard )"
                                       R"(to case (MyApp (p1), MYAPP (p2)); use the exact name, the slug or the ID)");
}

TEST(Projects, FindByNameSlugIDAndCase) {
  FindFixture f;
  f.list(R"({"data":[{"id":"p1","name":"one","slug":"shared"},{"id":"p2","name":"shared","slug":"two"},
                     {"id":"p3","name":"Straße","slug":"MiXed"}]})");
  auto c = f.client();
  struct Case {
    std::string ref;
    std::string wantID;
  };
  // The exact name wins over an earlier project's slug; slugs and IDs are not compared without case.
  const Case cases[] = {{"  one\t", "p1"}, {"shared", "p2"}, {"p2", "p2"}, {"STRASSE", ""}, {"straße", "p3"},
                        {"ONE", "p1"},     {"mixed", ""},     {"two", "p2"}};
  for (const auto& tc : cases) {
    auto p = FindProject(c, bg(), tc.ref);
    if (tc.wantID.empty()) {
      EXPECT_FALSE(p) << tc.ref;
      // The loop goes on after a failed row, so one bad reference does not hide the results of the
      // rest.
      if (p) continue;
      auto* nf = base::as<NotFoundError>(p.error());
      EXPECT_NE(nf, nullptr) << p.error().message();
      if (nf == nullptr) continue;
      EXPECT_EQ(nf->Kind, "project");
      continue;
    }
    EXPECT_TRUE(p) << tc.ref << ": " << p.error().message();
    if (!p) continue;
    EXPECT_EQ(p->ID, tc.wantID) << tc.ref;
  }
  auto missing = FindProject(c, bg(), "  nope  ");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "project \"nope\" not found");
  // None of the references is 26 bytes long, so the direct read by ID must not have been tried.
  for (const auto& r : f.requests()) EXPECT_EQ(r.path, "/api/projects");
}

TEST(Projects, FindBlankAndEmptyList) {
  FindFixture f;
  f.list(R"({"data":[]})");
  auto c = f.client();
  auto blank = FindProject(c, bg(), " \t ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "no project given");
  // Blank text is refused before a request is made.
  EXPECT_TRUE(f.requests().empty());
  auto none = FindProject(c, bg(), "x");
  ASSERT_FALSE(none);
  // An empty list is a valid answer, so the error is the ordinary not-found one.
  EXPECT_NE(base::as<NotFoundError>(none.error()), nullptr);
}

TEST(Projects, FindIDShapedReadsDirectlyAsTyped) {
  FindFixture f;
  // The path holds the reference in lower case, so the search must send it as typed and not in the
  // upper-case form used for the shape check. The returned ID is "X" to show that the answer is
  // taken without comparing it to the reference.
  f.server.on("GET", std::string("/api/projects/") + kLowerULID, json(R"({"data":{"id":"X","name":"n"}})"));
  auto c = f.client();
  auto p = FindProject(c, bg(), kLowerULID);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->ID, "X");
  // A single request means that the list was not read after the direct read succeeded.
  ASSERT_EQ(f.requests().size(), 1u);
}

TEST(Projects, FindIDShapedFallsBackToListOnlyOn404) {
  {
    FindFixture f;
    f.server.on("GET", std::string("/api/projects/") + kLowerULID, json(R"({"message":"gone"})", 404));
    // This project has the ID-shaped text as its slug. The direct read gives 404, then the list is
    // searched and the slug step finds "q".
    f.list(std::string(R"({"data":[{"id":"q","slug":")") + kLowerULID + "\"}]}");
    auto c = f.client();
    auto p = FindProject(c, bg(), kLowerULID);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->ID, "q");
  }
  {
    FindFixture f;
    // A 403 says nothing about whether the project exists, so it has to reach the caller; falling
    // back to the empty list would turn it into a not-found error.
    f.server.on("GET", std::string("/api/projects/") + kLowerULID, json(R"({"message":"no"})", 403));
    f.list(R"({"data":[]})");
    auto c = f.client();
    auto p = FindProject(c, bg(), kLowerULID);
    ASSERT_FALSE(p);
    EXPECT_TRUE(statusIs(p.error(), 403));
    EXPECT_EQ(f.requests().size(), 1u);  // the list is not read
  }
}

TEST(Projects, ConfigInputSendsSetMembersEvenWhenEmpty) {
  ConfigInput in;
  EXPECT_TRUE(in.Empty());
  EXPECT_TRUE(Empty(static_cast<const ConfigInput*>(nullptr)));
  // The map is now set but empty, which already counts as a change to the configuration.
  in.EnvVars.emplace();
  EXPECT_FALSE(in.Empty());
  in.Handler = "";
  in.ScaleToZero = false;
  in.Ports = std::vector<int>{};
  // Omit-empty drops only the unset members here: "", false, [] and {} are all sent. The keys
  // follow the order of jsonFields, not the order of the assignments above.
  EXPECT_EQ(base::json::marshal(in), R"({"handler":"","ports":[],"env_vars":{},"scale_to_zero":false})");
}

TEST(Projects, CreateAndUpdateBodies) {
  API api;
  api.server.on("POST", "/api/projects", json(R"({"data":{"id":"p9","name":"n"}})"));
  // This reply is a bare project while the one for POST wraps it in "data"; both forms have to
  // decode.
  api.server.on("PUT", "/api/projects/p9", json(R"({"id":"p9","name":"m"})"));
  auto c = api.client();
  CreateProjectInput in;
  in.Name = "n";
  in.ServiceType = "function";
  auto p = CreateProject(c, bg(), in);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->ID, "p9");
  // The region and the configuration are sent even when empty, as "" and {}, since their fields
  // are not marked omit-empty. Both sides are parsed JSON, so key order does not matter here.
  EXPECT_EQ(api.onlyBody(), nlohmann::json::parse(R"({"name":"n","service_type":"function","knative_region_id":"","config":{}})"));

  api.server.clear();
  api.server.on("PUT", "/api/projects/p9", json(R"({"id":"p9","name":"m"})"));
  UpdateProjectInput up;
  up.Description = "";
  up.ConfigMessage = "terraform";
  auto u = UpdateProject(c, bg(), "p9", up);
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ(u->Name, "m");
  // The description was set to "", so it is sent and can clear the old text; the unset region and
  // configuration are left out.
  EXPECT_EQ(api.requests().back().body, R"({"description":"","config_message":"terraform"})");
}

TEST(Projects, DecodeFailureAndBareList) {
  API api;
  // The number where a string belongs makes decoding fail after a successful request, and
  // projectCall adds the "decode project" prefix.
  api.server.on("GET", "/api/projects/p1", json(R"({"data":{"id":5}})"));
  // Unlike a single project, the list must come under "data"; a bare array is a decode error.
  api.server.on("GET", "/api/projects", json(R"([{"id":"p1"}])"));
  auto c = api.client();
  auto p = GetProject(c, bg(), "p1");
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().message().starts_with("decode project: ")) << p.error().message();
  auto l = ListProjects(c, bg());
  ASSERT_FALSE(l);
  EXPECT_TRUE(l.error().message().starts_with("decode GET /projects: ")) << l.error().message();
}

// A Go service writes the zero time (the year 0001) for a health check that never ran and the year 9999
// for "never": such a region does not make the whole project unreadable, and its times write back as read.
TEST(Projects, GlobalRegionTimesOfEveryYear) {
  API api;
  api.server.on("GET", "/api/projects/p1",
                json(R"({"data":{"id":"p1","placement":"global","global":{"mode":"ha","regions":[)"
                     R"({"region_id":"r1","role":"primary","health_checked_at":"0001-01-01T00:00:00Z",)"
                     R"("unhealthy_since":"0000-01-01T00:00:00+14:00","fenced_at":"9999-12-31T23:59:59.999999999-12:00"},)"
                     R"({"region_id":"r2","health_checked_at":"2300-01-02T03:04:05.5Z"}]}}})"));
  auto c = api.client();
  auto p = GetProject(c, bg(), "p1");
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_TRUE(p->Global.has_value());
  ASSERT_EQ(p->Global->Regions.size(), 2u);
  const GlobalRegion& r1 = p->Global->Regions[0];
  ASSERT_TRUE(r1.HealthCheckedAt && r1.UnhealthySince && r1.FencedAt);
  EXPECT_EQ(base::FormatRFC3339(*r1.HealthCheckedAt), "0001-01-01T00:00:00Z");
  // The +14:00 offset moves this time to 10:00 UTC on the last day before the year 0000, so it is
  // well before the year 1.
  EXPECT_TRUE(r1.UnhealthySince->before(*r1.HealthCheckedAt));
  // With -12:00 this is nearly noon UTC on the first day of the year 10000, later than the other
  // region's 2300.
  EXPECT_TRUE(r1.FencedAt->after(*p->Global->Regions[1].HealthCheckedAt));
  auto back = nlohmann::json::parse(base::json::marshal(r1));
  EXPECT_EQ(back["health_checked_at"], "0001-01-01T00:00:00Z");
  // The time is written with its own offset. Converted to UTC, it and the next one would fall
  // outside the four-digit years that RFC 3339 can express.
  EXPECT_EQ(back["unhealthy_since"], "0000-01-01T00:00:00+14:00");
  EXPECT_EQ(back["fenced_at"], "9999-12-31T23:59:59.999999999-12:00");
  EXPECT_EQ(base::FormatRFC3339Nano(*p->Global->Regions[1].HealthCheckedAt), "2300-01-02T03:04:05.5Z");
}

TEST(Projects, DeleteRefusesUnsafeIDs) {
  API api;
  api.server.on("DELETE", "/api/projects/p1", json("", 204));
  auto c = api.client();
  EXPECT_FALSE(DeleteProject(c, bg(), "p1"));
  // A true base::Error means failure, so this ID was refused, and the count below shows that only
  // the first delete was sent.
  EXPECT_TRUE(DeleteProject(c, bg(), "p1/../../x"));
  EXPECT_EQ(api.requests().size(), 1u);
}

}  // namespace
}  // namespace zerv
