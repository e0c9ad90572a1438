/*
 * Runs the client's API-product calls against the shared fake server and checks both sides: the
 * request that went out and the value or error that came back. A server test scripts an answer
 * with server.on, makes the call, then reads last() for the query or body. Since last() reports
 * the latest request, it has to be read before the next call is made. The fixture clears the
 * shared server around each test, so no scripted answer leaks into another one. The plan
 * description test at APIPlanString needs no server at all.
 */
#include "cli/pkg/zerv/api_product.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"

namespace zerv {
namespace {

using zervtest::Reply;
using APIProductTest = APITest;

TEST_F(APIProductTest, ListsFilterByGatewayOnlyWhenGiven) {
  // No burst is given here while the rate is 0, so one answer covers both an absent limit and a
  // present zero.
  server.on("GET", "/api/api-plans", Reply::json(200, R"({"data":[{"id":"pl1","name":"gold","rate_per_second":0}]})"));
  auto all = ListAPIPlans(client, ctx, "");
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(last().target, "/api/api-plans");
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].RatePerSecond, std::optional<std::int64_t>(0));  // present zero is a limit
  EXPECT_FALSE((*all)[0].Burst);
  // The gateway ID is form-encoded in the query, so the space in "gw 1" goes out as a plus sign.
  ASSERT_TRUE(ListAPIPlans(client, ctx, "gw 1"));
  EXPECT_EQ(last().query, "gateway_id=gw+1");

  // An object without "data" reads as an empty list, while the bare array scripted further down is
  // an error: these listings want the enclosing object.
  server.on("GET", "/api/api-consumers", Reply::json(200, R"({"meta":{}})"));
  auto consumers = ListAPIConsumers(client, ctx, "");
  ASSERT_TRUE(consumers);
  EXPECT_TRUE(consumers->empty());
  server.on("GET", "/api/api-consumers", Reply::json(200, R"([{"id":"c1"}])"));
  EXPECT_FALSE(ListAPIConsumers(client, ctx, ""));
}

TEST_F(APIProductTest, NotFoundReadsAsUnsupportedButStaysReachable) {
  // Nothing is scripted for this path, so the fake server's own 404 is what the call meets. The
  // error matches ErrNotSupported and still yields the APIError beneath it, which lets callers
  // test for either.
  auto err = DeleteAPIPlan(client, ctx, "pl1");
  EXPECT_TRUE(base::is(err, ErrNotSupported));
  EXPECT_EQ(err.message(), "not supported by this Zerv API");
  const auto* api = base::as<APIError>(err);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->StatusCode, 404);

  // Only a 404 is turned into "not supported"; a 403 keeps its status and must not match.
  server.on("DELETE", "/api/api-consumers/c1", Reply::json(403, R"({"message":"no"})"));
  err = DeleteAPIConsumer(client, ctx, "c1");
  EXPECT_TRUE(statusIs(err, 403));
  EXPECT_FALSE(base::is(err, ErrNotSupported));
}

TEST_F(APIProductTest, AMissingObjectKeepsThePlatformsMessage) {
  // The platform's error envelope for an object it does not know names the object (its code ends in
  // "_not_found"); a 404 without such a code is an API without the area. The 404 stays reachable, and
  // says that the object is not there only when it came in the platform's envelope.
  struct Case {
    const char* answer;
    bool area;      // read as not supported
    bool platform;  // the platform's own 404
  };
  // The two flags are independent. {"message":"no route"} carries no code, so it reads as not
  // supported, yet it is still the platform's JSON and IsNotFound holds. The HTML page and the
  // empty body have no envelope, so IsNotFound is false for them. The code "gone" lacks the
  // "_not_found" ending and is treated like no code.
  const Case cases[] = {
      {R"({"message":"API consumer not found","code":"api_consumer_not_found"})", false, true},
      {R"({"message":"no route"})", true, true},
      {"<html><body>Not Found</body></html>", true, false},
      {"", true, false},
      {R"({"message":"gone","code":"gone"})", true, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.answer);
    server.clear();
    // Scripting the same 404 for all four methods on all six paths spares the table from naming
    // the method that each call uses.
    for (const char* m : {"GET", "POST", "PATCH", "DELETE"}) {
      for (const char* path : {"/api/api-consumers/c1", "/api/api-consumers/c1/keys", "/api/api-keys/k1/revoke",
                               "/api/api-keys/k1/rotate", "/api/api-plans/pl1", "/api/api-usage"})
        server.on(m, path, Reply::json(404, tc.answer));
    }
    // The eight calls all run while this list is built, before the first check. The two deletes
    // return the error itself, the others a result whose error() is taken.
    for (const base::Error& err : {GetAPIConsumer(client, ctx, "c1").error(), ListAPIKeys(client, ctx, "c1").error(),
                                   CreateAPIKey(client, ctx, "c1", {.Name = "k"}).error(),
                                   RevokeAPIKey(client, ctx, "k1").error(), RotateAPIKey(client, ctx, "k1", {}).error(),
                                   DeleteAPIPlan(client, ctx, "pl1"), DeleteAPIConsumer(client, ctx, "c1"),
                                   GetAPIUsage(client, ctx, {}).error()}) {
      EXPECT_EQ(base::is(err, ErrNotSupported), tc.area) << err.message();
      EXPECT_TRUE(statusIs(err, 404)) << err.message();
      EXPECT_EQ(IsNotFound(err), tc.platform) << err.message();
      // The text before the colon differs from call to call, so only the shared tail is compared
      // here; one full message is checked after the loop.
      if (!tc.area) {
        EXPECT_THAT(err.message(), ::testing::HasSubstr(": 404 API consumer not found"));
      }
    }
  }
  server.clear();
  server.on("GET", "/api/api-consumers/c1", Reply::json(404, cases[0].answer));
  EXPECT_EQ(GetAPIConsumer(client, ctx, "c1").error().message(),
            "GET /api-consumers/c1: 404 API consumer not found (api_consumer_not_found)");
}

TEST_F(APIProductTest, RequestsAndBodies) {
  // The slash in the ID must be escaped as %2F, or it would split into a further path segment and
  // miss this handler.
  server.on("GET", "/api/api-consumers/c%2F1", Reply::json(200, R"({"data":{"id":"c/1","plan":{"id":"p","name":"gold"},"keys":{"total":2,"active":1}}})"));
  auto consumer = GetAPIConsumer(client, ctx, "c/1");
  ASSERT_TRUE(consumer) << consumer.error().message();
  EXPECT_EQ(consumer->Keys->Active, 1);

  server.on("POST", "/api/api-consumers", Reply::json(201, R"({"data":{"id":"c2"}})"));
  // Members left unset do not appear in the body, and metadata values keep their JSON type: 2 is
  // sent as a number.
  ASSERT_TRUE(CreateAPIConsumer(client, ctx, {.Name = "acme", .Metadata = {{"tier", Json(2)}}}));
  EXPECT_EQ(last().body, R"({"name":"acme","metadata":{"tier":2}})");

  server.on("PATCH", "/api/api-consumers/c2", Reply::json(200, R"({"data":{"id":"c2"}})"));
  // A null value is sent as an explicit null instead of being dropped, so an update can tell "set
  // to null" from "leave alone".
  ASSERT_TRUE(UpdateAPIConsumer(client, ctx, "c2", {{"email", Json(nullptr)}, {"name", Json("n")}}));
  EXPECT_EQ(last().body, R"({"email":null,"name":"n"})");

  server.on("POST", "/api/api-consumers/c2/keys", Reply::json(201, R"({"data":{"id":"k1","key":"zk_secret"}})"));
  auto key = CreateAPIKey(client, ctx, "c2", {.Name = "ci", .Scopes = {{.RouteID = "r1"}}});
  ASSERT_TRUE(key);
  EXPECT_EQ(key->Key, "zk_secret");
  EXPECT_EQ(last().body, R"({"name":"ci","scopes":[{"route_id":"r1"}]})");

  server.on("POST", "/api/api-keys/k1/rotate", Reply::json(200, R"({"data":{"id":"k2","rotated_from_id":"k1"}})"));
  // Without an overlap the body is still an empty object; with 30 it carries overlap_minutes.
  // Revoking, further down, sends no body at all.
  auto rotated = RotateAPIKey(client, ctx, "k1", std::nullopt);
  ASSERT_TRUE(rotated);
  EXPECT_EQ(rotated->RotatedFrom, "k1");
  EXPECT_EQ(last().body, "{}");
  ASSERT_TRUE(RotateAPIKey(client, ctx, "k1", 30));
  EXPECT_EQ(last().body, R"({"overlap_minutes":30})");

  server.on("POST", "/api/api-keys/k1/revoke", Reply::json(200, R"({"data":{"id":"k1","status":"revoked"}})"));
  auto revoked = RevokeAPIKey(client, ctx, "k1");
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->Status, "revoked");
  EXPECT_EQ(last().body, "");

  server.on("POST", "/api/api-plans", Reply::json(201, R"({"data":{"id":"pl2"}})"));
  // The quota of 0 must reach the server, because zero is a limit and differs from an unset one;
  // the members left unset are omitted.
  ASSERT_TRUE(CreateAPIPlan(client, ctx, {.Name = "free", .RatePerSecond = 5, .QuotaPerDay = 0}));
  EXPECT_EQ(last().body, R"({"name":"free","rate_per_second":5,"quota_per_day":0})");
}

TEST(APIPlanString, DescribesTheLimits) {
  struct Case {
    APIPlan plan;
    const char* want;
  };
  // The burst is named only when it differs from the rate: 10 with 10 gives "10/s", 10 with 20
  // adds "(burst 20)". A plan with no limit set says "no limits".
  for (const Case& tc : {Case{{.RatePerSecond = 10, .Burst = 10}, "10/s"},
                         Case{{.RatePerSecond = 10, .Burst = 20, .QuotaPerDay = 1000}, "10/s (burst 20), 1000/day"},
                         Case{{.RatePerMinute = 60, .QuotaPerMonth = 5}, "60/min, 5/month"},
                         Case{{.QuotaPerMonth = 5}, "5/month"}, Case{{}, "no limits"}}) {
    EXPECT_EQ(tc.plan.String(), tc.want);
  }
}

TEST_F(APIProductTest, UsageSendsOnlyTheFiltersSetAndKeepsMissingLatencies) {
  server.on("GET", "/api/api-usage",
            Reply::json(200, R"({"from":"2026-01-01","group_by":"consumer","totals":{"requests":9,"unauthorized":1,"forbidden":2,"rate_limited":3,"quota_exceeded":1,"latency_avg_ms":1.5},)"
                             R"("data":[{"requests":4,"latency_p95_ms":null,"consumer":{"id":"c1","name":"acme"},"period":"2026-01-01"}]})"));
  auto usage = GetAPIUsage(client, ctx, {.From = "2026-01-01", .GroupBy = "consumer"});
  ASSERT_TRUE(usage) << usage.error().message();
  EXPECT_EQ(last().query, "from=2026-01-01&group_by=consumer");
  // Refused() adds up the four refusal counts: 1 unauthorized + 2 forbidden + 3 rate limited + 1
  // over quota = 7. The 9 requests are not part of it.
  EXPECT_EQ(usage->Totals.Refused(), 7);
  EXPECT_EQ(usage->Totals.LatencyAvgMS, 1.5);
  ASSERT_EQ(usage->Data.size(), 1u);
  const UsageRow& row = usage->Data[0];
  EXPECT_EQ(row.Requests, 4);
  // A null latency (p95) and one missing from the row (average) both stay unset, so neither can be
  // mistaken for 0 ms.
  EXPECT_FALSE(row.LatencyP95MS);
  EXPECT_FALSE(row.LatencyAvgMS);
  EXPECT_EQ(row.Consumer->Name, "acme");
}

}  // namespace
}  // namespace zerv
