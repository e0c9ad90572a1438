/*
 * Runs the uptime-check, incident and status-page calls against a fake HTTP server. A test first
 * registers a canned reply for a method and path, then makes the call, and then compares both the
 * decoded result and what the server recorded, such as the query or the exact body. The fixture
 * supplies the client, context, server and last(), the latest recorded request, so last() has to
 * be read before another call is made. The last test works on a plain record and needs no server.
 */
#include "cli/pkg/zerv/uptime.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/lookup_test_rows.hpp"
#include "testing/fake_server.hpp"

namespace zerv {
namespace {

using zervtest::Reply;

using UptimeTest = APITest;

// The second check's ID is "API", which also equals the names "api" and "Api" when case is
// ignored. One reference can therefore hit an ID and two names at once, which is what the lookup
// test needs to tell the matching steps apart.
constexpr const char* kChecks =
    R"({"data":[{"id":"c1","name":"api"},{"id":"API","name":"web"},{"id":"c3","name":"Api"},{"id":"c4","name":"Straße"}]})";

// Serves the records of each shared lookup row as the project's check list, then compares what the
// lookup makes of the row's reference with the row's expected outcome.
TEST_F(UptimeTest, FindRows) {
  lookuptest::checkRows(
      lookuptest::sharedRows(),
      [&](const auto& records, const std::string& ref) {
        // Starting from an array keeps `data` a list even for a row without records.
        Json data = Json::array();
        for (const auto& r : records) data.push_back({{"id", r.id}, {"name", r.name}});
        // Rows share one path but need different answers, so a one-time reply is registered just
        // before the call that uses it up.
        server.once("GET", "/api/projects/p1/uptime-checks", Reply::json(200, Json{{"data", data}}.dump()));
        return lookuptest::outcomeOf(FindUptimeCheck(client, ctx, "p1", ref), &UptimeCheck::ID);
      },
      {.namesCandidates = false});
}

TEST_F(UptimeTest, FindPrefersTheIDThenTheOnlyNameIgnoringCase) {
  server.on("GET", "/api/projects/p1/uptime-checks", Reply::json(200, kChecks));
  // "API" is an exact ID and, ignoring case, also the name of c1 and c3. The ID wins, so the check
  // named "web" comes back and no ambiguity is reported.
  auto byID = FindUptimeCheck(client, ctx, "p1", "API");
  ASSERT_TRUE(byID) << byID.error().message();
  EXPECT_EQ(byID->Name, "web");

  // No ID equals "WEB", so names are compared ignoring case and only "web" matches.
  auto byName = FindUptimeCheck(client, ctx, "p1", "WEB");
  ASSERT_TRUE(byName) << byName.error().message();
  EXPECT_EQ(byName->ID, "API");

  // IDs are compared with case, so "aPI" is not the ID "API". It falls through to the names, where
  // "api" and "Api" both match and the count in the message is 2.
  auto ambiguous = FindUptimeCheck(client, ctx, "p1", "aPI");
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().message(), R"(2 uptime checks are named "aPI"; use the id)");

  // The typed error keeps the kind and the reference as separate fields, so callers need not parse
  // the message.
  auto missing = FindUptimeCheck(client, ctx, "p1", "nope");
  ASSERT_FALSE(missing);
  auto* nf = base::as<NotFoundError>(missing.error());
  ASSERT_NE(nf, nullptr);
  EXPECT_EQ(nf->Kind, "uptime check");
  EXPECT_EQ(nf->Ref, "nope");
}

TEST_F(UptimeTest, ChecksSendOnlyTheGivenMembers) {
  // The slash in the check ID travels as %2F, so "a/b" stays a single path segment.
  server.on("PUT", "/api/projects/p1/uptime-checks/a%2Fb", Reply::json(200, R"({"data":{"id":"a/b","is_enabled":false}})"));
  UptimeCheckInput in;
  // A member set to false is still sent; being unset, not being false, is what leaves a member out
  // of the body.
  in.IsEnabled = false;
  auto updated = UpdateUptimeCheck(client, ctx, "p1", "a/b", in);
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_EQ(last().body, R"({"is_enabled":false})");

  server.on("POST", "/api/projects/p1/uptime-checks", Reply::json(200, R"({"data":{"id":"c9","name":""}})"));
  UptimeCheckInput create;
  // An empty string, an empty list and a zero all count as given, so each must show up in the body
  // below.
  create.Name = "";
  create.Headers = std::map<std::string, std::string>{{"X-Token", "v"}};
  create.RegionIDs = std::vector<std::string>{};
  create.StatusPageOrder = 0;
  ASSERT_TRUE(CreateUptimeCheck(client, ctx, "p1", create));
  EXPECT_EQ(last().body, R"({"name":"","headers":{"X-Token":"v"},"region_ids":[],"status_page_order":0})");

  // Identifiers that would change the path are refused before anything is sent.
  server.clear();
  // The two expectations look opposite because a list result is false when it failed, while the
  // delete call returns the error itself, which is true when there is one.
  EXPECT_FALSE(ListUptimeChecks(client, ctx, "p1/../x"));
  EXPECT_TRUE(DeleteUptimeCheck(client, ctx, "p1", ""));  // an error
  EXPECT_TRUE(server.requests().empty());
}

// Each identifier is refused by this area's own check, before anything is sent. The values are ones
// the client's general path check lets through (a slash or a percent sign in an ID inserted as it
// stands, an empty escaped segment), so only the area's check can stop them.
TEST_F(UptimeTest, IdentifiersAreRefusedByTheAreaBeforeSending) {
  // `what` and `value` are the fields expected in the InvalidIDError. Check and incident IDs are
  // tried only as empty strings, since a slash in them is escaped and accepted, as the update of
  // "a/b" above shows.
  struct Case {
    const char* name;
    // The calls return different result types; reducing each to its error lets one loop run them
    // all.
    std::function<base::Error()> call;
    std::string what, value;
  } cases[] = {
      {"list checks", [&] { return ListUptimeChecks(client, ctx, "p1/x").error(); }, "project ID", "p1/x"},
      {"create check", [&] { return CreateUptimeCheck(client, ctx, "p%31", {}).error(); }, "project ID", "p%31"},
      {"update check", [&] { return UpdateUptimeCheck(client, ctx, "p1", "", {}).error(); }, "uptime check ID", ""},
      {"delete check", [&] { return DeleteUptimeCheck(client, ctx, "p1", ""); }, "uptime check ID", ""},
      {"results", [&] { return UptimeResults(client, ctx, "p1", "", 0, "").error(); }, "uptime check ID", ""},
      {"run", [&] { return RunUptimeCheck(client, ctx, "a/b", "c1").error(); }, "project ID", "a/b"},
      {"list incidents", [&] { return ListUptimeIncidents(client, ctx, "p1/x").error(); }, "project ID", "p1/x"},
      {"update incident project",
       [&] { return UpdateUptimeIncident(client, ctx, "p%2F", "i1", std::nullopt, std::nullopt).error(); },
       "project ID", "p%2F"},
      {"update incident", [&] { return UpdateUptimeIncident(client, ctx, "p1", "", "t", std::nullopt).error(); },
       "uptime incident ID", ""},
  };
  for (const auto& tc : cases) {
    // Forgets earlier requests, so the emptiness check below speaks for this case alone.
    server.clear();
    base::Error err = tc.call();
    const auto* bad = base::as<InvalidIDError>(err);
    EXPECT_NE(bad, nullptr) << tc.name << ": " << err.message();
    // Skips the field checks instead of reading through a null pointer, and lets the remaining
    // cases run.
    if (bad == nullptr) continue;
    EXPECT_EQ(bad->What, tc.what) << tc.name;
    EXPECT_EQ(bad->Value, tc.value) << tc.name;
    EXPECT_TRUE(server.requests().empty()) << tc.name;
  }
}

TEST_F(UptimeTest, ResultsQueryAndEmptyLists) {
  // The null `results` must decode to an empty list and the null "7d" to an unset value, not to 0.
  server.on("GET", "/api/projects/p1/uptime-checks/c1/results",
            Reply::json(200, R"({"data":{"check":{"id":"c1"},"results":null,"uptime":{"24h":99.5,"7d":null},"days":[{"date":"d","total":2,"up":1}]}})"));
  // Zero or negative hours and an empty location are left out of the query: -1 with "eu west"
  // gives only location=eu+west, with the space written as a plus.
  struct Case {
    int hours;
    std::string location, query;
  } cases[] = {{0, "", ""}, {24, "", "hours=24"}, {-1, "eu west", "location=eu+west"}, {6, "us", "hours=6&location=us"}};
  for (const auto& tc : cases) {
    auto report = UptimeResults(client, ctx, "p1", "c1", tc.hours, tc.location);
    EXPECT_TRUE(report) << report.error().message();
    if (!report) continue;
    EXPECT_EQ(last().query, tc.query) << tc.hours;
    EXPECT_TRUE(report->Results.empty());
    EXPECT_TRUE(report->Uptime.H24);
    if (!report->Uptime.H24) continue;
    EXPECT_DOUBLE_EQ(*report->Uptime.H24, 99.5);
    EXPECT_FALSE(report->Uptime.D7);
  }
  auto report = UptimeResults(client, ctx, "p1", "c1", 0, "");
  // The served day has no uptime, and writing it back gives an explicit null, so an unknown figure
  // is not mistaken for 0.
  EXPECT_EQ(base::json::marshal(report->Days), R"([{"date":"d","total":2,"up":1,"uptime":null}])");

  server.on("GET", "/api/projects/p1/uptime-checks/gone/results", Reply::json(404, R"({"message":"gone"})"));
  auto gone = UptimeResults(client, ctx, "p1", "gone", 0, "");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(IsNotFound(gone.error()));
}

TEST_F(UptimeTest, RunReturnsTheOutcomeWithTheCheck) {
  server.on("POST", "/api/projects/p1/uptime-checks/c1/run",
            Reply::json(200, R"({"data":{"ok":true,"status_code":200,"response_ms":12,"check":{"id":"c1","status":"up"}}})"));
  auto run = RunUptimeCheck(client, ctx, "p1", "c1");
  ASSERT_TRUE(run) << run.error().message();
  // The run request is a POST that carries no body at all.
  EXPECT_TRUE(last().body.empty());
  EXPECT_TRUE(run->OK);
  EXPECT_EQ(run->StatusCode, 200);
  EXPECT_EQ(run->Check.Status, "up");
}

TEST_F(UptimeTest, IncidentUpdateBodyAndUnknownIncident) {
  server.on("PATCH", "/api/projects/p1/uptime-incidents/i1", Reply::json(200, R"({"data":{"id":"i1","title":""}})"));
  // An unset optional is left out of the body while an empty string is sent, so {} and
  // {"title":""} are different requests.
  struct Case {
    std::optional<std::string> title, message;
    std::string body;
  } cases[] = {{std::nullopt, std::nullopt, "{}"}, {"", std::nullopt, R"({"title":""})"},
               {"t", "m", R"({"title":"t","message":"m"})"}};
  for (const auto& tc : cases) {
    auto incident = UpdateUptimeIncident(client, ctx, "p1", "i1", tc.title, tc.message);
    EXPECT_TRUE(incident) << incident.error().message();
    if (!incident) continue;
    EXPECT_EQ(last().body, tc.body);
  }

  // The space is escaped only in the path; the error must give back the reference as the caller
  // wrote it, "x y".
  server.on("PATCH", "/api/projects/p1/uptime-incidents/x%20y", Reply::json(404, R"({"message":"no"})"));
  auto missing = UpdateUptimeIncident(client, ctx, "p1", "x y", std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  auto* nf = base::as<NotFoundError>(missing.error());
  ASSERT_NE(nf, nullptr);
  EXPECT_EQ(nf->Kind, "uptime incident");
  EXPECT_EQ(nf->Ref, "x y");
}

TEST_F(UptimeTest, IncidentListAndOpen) {
  server.on("GET", "/api/projects/p1/uptime-incidents",
            Reply::json(200, R"({"data":[{"id":"i1"},{"id":"i2","resolved_at":"2024-05-01T12:00:00Z"}]})"));
  auto list = ListUptimeIncidents(client, ctx, "p1");
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  // Open() follows from the resolution time: i1 has none and is open, i2 has one and is not.
  EXPECT_TRUE((*list)[0].Open());
  EXPECT_FALSE((*list)[1].Open());

  // An answer without a `data` member reads as an empty list, not as an error.
  server.on("GET", "/api/projects/p2/uptime-incidents", Reply::json(200, R"({})"));
  list = ListUptimeIncidents(client, ctx, "p2");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

TEST_F(UptimeTest, StatusPageBodies) {
  const char* answer = R"({"data":{"page":{"slug":"s","title":"T","exists":true},"components":[{"id":"c1","status":"up"}],"public_path":"/status/s"}})";
  server.on("GET", "/api/observability/status-page", Reply::json(200, answer));
  server.on("PUT", "/api/observability/status-page", Reply::json(200, answer));

  auto page = GetStatusPage(client, ctx);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_TRUE(page->Page.Exists);
  EXPECT_EQ(page->PublicPath, "/status/s");
  ASSERT_EQ(page->Components.size(), 1u);

  // The slug, title and public flag are sent even when left at their defaults; the description,
  // history days and components are not.
  ASSERT_TRUE(SetStatusPage(client, ctx, StatusPageInput{}));
  EXPECT_EQ(last().body, R"({"slug":"","title":"","is_public":false})");

  StatusPageInput in;
  in.Slug = "s";
  in.Title = "T";
  in.Description = "";
  in.IsPublic = true;
  // Zero days and an empty description are sent once they are set. In the component,
  // show_on_status_page goes out as false although it was never assigned.
  in.HistoryDays = 0;
  StatusPageComponentInput component;
  component.ID = "c1";
  component.StatusPageOrder = 2;
  in.Components.push_back(component);
  ASSERT_TRUE(SetStatusPage(client, ctx, in));
  EXPECT_EQ(last().body,
            R"({"slug":"s","title":"T","description":"","is_public":true,"history_days":0,)"
            R"("components":[{"id":"c1","show_on_status_page":false,"status_page_order":2}]})");
}

// The URL wins over the path when both are set, and "/" stands in when neither is.
TEST(UptimeRecords, Target) {
  struct Case {
    std::string url, path, want;
  } cases[] = {{"", "", "/"}, {"", "/health", "/health"}, {"https://x.test/h", "/health", "https://x.test/h"}};
  for (const auto& tc : cases) {
    UptimeCheck c;
    c.URL = tc.url;
    c.Path = tc.path;
    EXPECT_EQ(c.Target(), tc.want);
  }
}

}  // namespace
}  // namespace zerv
