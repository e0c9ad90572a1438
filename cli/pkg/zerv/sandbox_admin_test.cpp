/*
 * Exercises the sandbox administration calls against a fake API server: region lookup, request
 * building, blank answers and the metrics text. Each test scripts the server's answers, makes its
 * calls through a client taken from the same `API` fixture, and then checks the returned value or
 * the request the server recorded. An answer has to be set up before the call it serves, so tests
 * that need several answers change the script between calls.
 */
#include "cli/pkg/zerv/sandbox_admin.hpp"

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/lookup_test_rows.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using namespace areatest;

// The average is in whole milliseconds with the fraction cut off: 10 / 3 gives 3. With a count of
// 0 it is 0 whatever the sum, so nothing is divided by zero.
TEST(SandboxAdmin, AverageStartTime) {
  EXPECT_EQ((SandboxStartTimes{.Count = 3, .SumMS = 10}).AverageMS(), 3);
  EXPECT_EQ((SandboxStartTimes{.Count = 0, .SumMS = 10}).AverageMS(), 0);
}

// Runs the shared lookup rows against the region lookup. For each row the callback turns the
// records into a region list, queues it as the answer and reduces the result to the found region's
// ID, the form in which outcomes are compared.
TEST(SandboxAdmin, FindRegionRows) {
  API api;
  auto c = api.client();
  lookuptest::checkRows(lookuptest::sharedRows(), [&](const auto& records, const std::string& ref) {
    nlohmann::json data = nlohmann::json::array();
    for (const auto& r : records) data.push_back({{"region", {{"id", r.id}, {"name", r.name}}}});
    api.server.once("GET", "/api/sandbox-regions", json(nlohmann::json{{"data", data}}.dump()));
    return lookuptest::outcomeOf(FindSandboxRegion(c, bg(), ref),
                                 [](const SandboxRegionSettings& s) { return s.Region->ID; });
  });
}

TEST(SandboxAdmin, FindRegion) {
  API api;
  auto c = api.client();
  // The first entry has no region object, so the search has to step over it to reach the others.
  api.server.on("GET", "/api/sandbox-regions",
                json(R"({"data":[{"enabled":true},{"region":{"id":"R2","name":"Straße"}},
                                 {"region":{"id":"eu","name":"other"}},{"region":{"id":"x","name":"EU"}}]})"));
  struct Case {
    const char* ref;
    const char* wantID;  // nullptr: not found
  } cases[] = {
      {"STRASSE", nullptr},  // simple folding only
      {"straSSe", nullptr},
      {"STRAßE", "R2"},
      {"R2", "R2"},
      {"r2", nullptr},       // an ID matches exactly only
      {"eu", "eu"},          // an earlier ID match wins over a later name
      {"Eu", "x"},
      {" eu", nullptr},      // not trimmed
  };
  for (const auto& tc : cases) {
    auto r = FindSandboxRegion(c, bg(), tc.ref);
    if (tc.wantID) {
      EXPECT_TRUE(r) << tc.ref << ": " << r.error().message();
      // Going on here keeps a failed row from reading a missing value and lets the remaining rows
      // run.
      if (!r) continue;
      EXPECT_EQ(r->Region->ID, tc.wantID) << tc.ref;
      continue;
    }
    EXPECT_FALSE(r) << tc.ref;
    if (r) continue;
    const auto* e = base::as<APIError>(r.error());
    EXPECT_NE(e, nullptr) << tc.ref;
    if (e == nullptr) continue;
    // The server did answer with a list, so this 404 is made by the lookup itself. Its path lacks
    // the /api prefix of the served route.
    EXPECT_EQ(e->StatusCode, 404);
    EXPECT_EQ(e->Path, "/sandbox-regions");
    EXPECT_EQ(e->Message, "no region " + base::quote(tc.ref) + " offers sandboxes");
  }
  // The reference is quoted with escapes, so a quote mark or line break in it shows as \" or \n
  // and the message stays on one line.
  auto quoted = FindSandboxRegion(c, bg(), "a\"b\n");
  ASSERT_FALSE(quoted);
  EXPECT_EQ(base::as<APIError>(quoted.error())->Message, R"(no region "a\"b\n" offers sandboxes)");
}

TEST(SandboxAdmin, RequestsAndBodies) {
  API api;
  // One object serves as the answer to every call here, since only the requests matter.
  api.server.fallback([](const RecordedRequest&) { return json(R"({"data":{"id":"p"}})"); });
  auto c = api.client();
  // An unset optional is left out of the body, while a set false or 0 is sent: a size of 0 gives
  // {"size":0}. IDs are escaped as one path segment, so "p/1" becomes p%2F1. Unset metrics options
  // add no query, and set ones appear in key order.
  struct Case {
    std::function<bool()> call;
    const char* method;
    const char* target;
    const char* body;
  } cases[] = {
      {[&] { return bool(UpdateSandboxPool(c, bg(), "p/1", {.Size = std::nullopt, .IsEnabled = false})); }, "PUT",
       "/api/sandbox-pools/p%2F1", R"({"is_enabled":false})"},
      {[&] { return bool(UpdateSandboxPool(c, bg(), "p", {.Size = 0, .IsEnabled = std::nullopt})); }, "PUT",
       "/api/sandbox-pools/p", R"({"size":0})"},
      {[&] { return bool(CreateSandboxPool(c, bg(), {.Region = "eu", .Runtime = "py", .Size = 2})); }, "POST",
       "/api/sandbox-pools", R"({"region":"eu","runtime":"py","size":2})"},
      {[&] { return bool(UpdateSandboxRegion(c, bg(), "eu", {{"enabled", true}})); }, "PUT", "/api/sandbox-regions/eu",
       R"({"enabled":true})"},
      {[&] { return bool(SetSandboxQuota(c, bg(), "t 1", {{"max_concurrent", 0}})); }, "PUT",
       "/api/sandbox-quotas/t%201", R"({"max_concurrent":0})"},
      {[&] { return bool(GetSandboxMetrics(c, bg(), {})); }, "GET", "/api/sandbox-metrics", nullptr},
      {[&] { return bool(GetSandboxMetrics(c, bg(), {.Window = "1h", .Region = "eu", .AllTenants = true})); }, "GET",
       "/api/sandbox-metrics?all_tenants=1&region=eu&window=1h", nullptr},
      {[&] { return bool(GetSandboxQuota(c, bg())); }, "GET", "/api/sandbox-quotas", nullptr},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(cases[i].call()) << i;
    // The newest recorded request is the one the call above just made.
    const auto r = api.requests().back();
    EXPECT_EQ(r.method, cases[i].method) << i;
    EXPECT_EQ(r.target, cases[i].target) << i;
    if (cases[i].body) {
      // Both sides are parsed, so key order and spacing do not count.
      EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json::parse(cases[i].body)) << i;
    }
  }
}

TEST(SandboxAdmin, BlankAnswers) {
  API api;
  auto c = api.client();
  // A 204 with no body must read as an empty list and not as a decode error.
  api.server.fallback([](const RecordedRequest&) { return Reply{.status = 204, .headers = {}, .body = ""}; });
  auto regions = ListSandboxRegions(c, bg());
  auto pools = ListSandboxPools(c, bg());
  auto quotas = ListSandboxQuotas(c, bg());
  auto usage = SandboxUsage(c, bg(), "", "");
  ASSERT_TRUE(regions && pools && quotas && usage);
  EXPECT_TRUE(regions->empty() && pools->empty() && quotas->empty() && usage->empty());
  // The two empty arguments of the usage call add nothing to the query.
  EXPECT_EQ(api.requests().back().query, "");
  // These calls return an error value, which is false when there is none, so EXPECT_FALSE asserts
  // success.
  EXPECT_FALSE(DeleteSandboxPool(c, bg(), "p"));
  EXPECT_FALSE(ResetSandboxQuota(c, bg(), "t"));
  api.server.clear();
  api.server.fallback([](const RecordedRequest&) { return json(R"({"message":"ok"})"); });
  EXPECT_FALSE(DeleteSandboxPool(c, bg(), "p"));  // whatever the body
  auto bad = GetSandboxMetrics(c, bg(), {});
  EXPECT_TRUE(bad);  // unknown members are ignored
  api.server.clear();
  // Unlike an unknown member, a known one of the wrong type fails the decoding, and the message
  // says what was being decoded.
  api.server.fallback([](const RecordedRequest&) { return json(R"({"data":{"active":"x"}})"); });
  bad = GetSandboxMetrics(c, bg(), {});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("decode the metrics: ")) << bad.error().message();
}

TEST(SandboxAdmin, Prometheus) {
  API api;
  auto c = api.client();
  api.server.on("GET", "/api/sandbox-metrics/prometheus",
                Reply{.status = 200, .headers = {{"Content-Type", "text/plain"}}, .body = "zerv_active 3\n"});
  std::string text;
  // Chunks are appended because the text may arrive in pieces; the empty error tells the writer to
  // go on.
  auto sink = [&](std::string_view chunk) {
    text.append(chunk);
    return base::Error{};
  };
  ASSERT_FALSE(WriteSandboxPrometheus(c, bg(), sink));
  EXPECT_EQ(text, "zerv_active 3\n");
  EXPECT_EQ(api.requests().back().header.get("Accept"), "text/plain");
  api.server.on("GET", "/api/sandbox-metrics/prometheus", json(R"({"message":"denied"})", 403));
  text.clear();
  auto err = WriteSandboxPrometheus(c, bg(), sink);
  ASSERT_NE(base::as<APIError>(err), nullptr);
  // The body of a refused request goes into the error and must not reach the sink, where it would
  // pass for metrics.
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace zerv
