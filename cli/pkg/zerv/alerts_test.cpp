/*
 * Checks the alert channel, rule, event and delivery calls against a fake HTTP server. A test
 * first registers a canned reply for a method and path, then makes the call through the fixture's
 * client and ctx, and last checks the decoded result, the error or the recorded request. last()
 * gives the latest request, so it has to be read before the next call goes out. Replies set with
 * on serve repeated calls, while those set with once are registered anew for each call.
 */
#include "cli/pkg/zerv/alerts.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/lookup_test_rows.hpp"
#include "testing/fake_server.hpp"

namespace zerv {
namespace {

using zervtest::Reply;

using AlertsTest = APITest;

// Create and update take the same input struct, but only the create body may carry the type. The
// exact body texts also pin what is left out: an unset name and an empty config vanish, while
// is_enabled is sent even when false.
TEST_F(AlertsTest, UpdatesNeverSendTheType) {
  server.on("POST", "/api/observability/alert-channels", Reply::json(200, R"({"data":{"id":"c1","config":{"url":"u"}}})"));
  // The slash in the ID "c/1" must arrive as %2F, or it would split the path into two segments and
  // miss this route.
  server.on("PUT", "/api/observability/alert-channels/c%2F1", Reply::json(200, R"({"data":{"id":"c/1"}})"));
  AlertChannelInput in{.Name = std::nullopt, .Type = "slack", .Config = {}, .IsEnabled = false};
  auto created = CreateAlertChannel(client, ctx, in);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(last().body, R"({"type":"slack","is_enabled":false})");
  EXPECT_EQ(created->Config.String("url"), "u");
  ASSERT_TRUE(UpdateAlertChannel(client, ctx, "c/1", in));
  EXPECT_EQ(last().body, R"({"is_enabled":false})");

  server.on("POST", "/api/observability/alert-rules", Reply::json(200, R"({"data":{"id":"r1"}})"));
  server.on("PUT", "/api/observability/alert-rules/r1", Reply::json(200, R"({"data":{"id":"r1"}})"));
  AlertRuleInput rule;
  rule.Type = "error_rate";
  // An engaged but empty vector is sent as [], which differs from an unset member, which is left
  // out.
  rule.ChannelIDs = std::vector<std::string>{};
  ASSERT_TRUE(CreateAlertRule(client, ctx, rule));
  EXPECT_EQ(last().body, R"({"type":"error_rate","channel_ids":[]})");
  // rule.Type is still "error_rate" here, so its absence from the body below shows that the update
  // drops it.
  rule.Params = {{"threshold", 5}};
  ASSERT_TRUE(UpdateAlertRule(client, ctx, "r1", rule));
  EXPECT_EQ(last().body, R"({"params":{"threshold":5},"channel_ids":[]})");
}

TEST_F(AlertsTest, FindRows) {
  // The shared rows, for channels and rules alike.
  for (const std::string area : {"alert-channels", "alert-rules"}) {
    SCOPED_TRACE(area);
    // The callback turns the records of each row into a list answer just before the lookup, so a
    // row sees only its own records.
    lookuptest::checkRows(lookuptest::sharedRows(), [&](const auto& records, const std::string& ref) {
      Json data = Json::array();
      for (const auto& r : records) data.push_back({{"id", r.id}, {"name", r.name}});
      server.once("GET", "/api/observability/" + area, Reply::json(200, Json{{"data", data}}.dump()));
      if (area == "alert-rules") return lookuptest::outcomeOf(FindAlertRule(client, ctx, ref), &AlertRule::ID);
      return lookuptest::outcomeOf(FindAlertChannel(client, ctx, ref), &AlertChannel::ID);
    });
  }
  // The names collide on purpose: r1 is named like the ID r3, r2 and r3 differ only in case, and
  // so do r4 and r5.
  server.on("GET", "/api/observability/alert-rules",
            Reply::json(200, R"({"data":[{"id":"r1","name":"r3"},{"id":"r2","name":"High CPU"},{"id":"r3","name":"high cpu"},)"
                             R"({"id":"r4","name":"Errors"},{"id":"r5","name":"ERRORS"}]})"));
  // An ID beats a name, so "r3" finds r3 and not r1. An exact name beats one that differs in case,
  // so "high cpu" finds r3. An empty want marks the ambiguous case.
  struct Case {
    std::string ref, want;
  } cases[] = {{"r3", "r3"}, {"high cpu", "r3"}, {"High CPU", "r2"}, {"errors", ""}};
  for (const auto& tc : cases) {
    auto r = FindAlertRule(client, ctx, tc.ref);
    if (tc.want.empty()) {
      ASSERT_FALSE(r) << tc.ref;
      EXPECT_EQ(r.error().message(), R"(alert rule "errors" is ambiguous: it matches several alert rules without )"
                                     R"(regard to case (Errors (r4), ERRORS (r5)); use the exact name or the ID)");
      continue;
    }
    EXPECT_TRUE(r) << tc.ref << ": " << r.error().message();
    if (!r) continue;
    EXPECT_EQ(r->ID, tc.want) << tc.ref;
  }
  // IDs are matched with regard to case, so "R1" does not find r1.
  auto missing = FindAlertRule(client, ctx, "R1");
  ASSERT_FALSE(missing);
  auto* nf = base::as<NotFoundError>(missing.error());
  ASSERT_NE(nf, nullptr);
  EXPECT_EQ(nf->Kind, "alert rule");

  // An answer without data reads as an empty list, so the lookup reports not found and no decode
  // error.
  server.on("GET", "/api/observability/alert-channels", Reply::json(200, R"({})"));
  auto none = FindAlertChannel(client, ctx, "x");
  ASSERT_FALSE(none);
  ASSERT_NE(base::as<NotFoundError>(none.error()), nullptr);
  EXPECT_EQ(base::as<NotFoundError>(none.error())->Kind, "alert channel");
}

TEST_F(AlertsTest, ChannelConfigMustBeAnObject) {
  // One channel whose config is a string fails the whole list.
  server.on("GET", "/api/observability/alert-channels", Reply::json(200, R"({"data":[{"id":"c1","config":"secret"}]})"));
  EXPECT_FALSE(ListAlertChannels(client, ctx));
}

TEST_F(AlertsTest, EventAndDeliveryFilters) {
  server.on("GET", "/api/observability/alert-events", Reply::json(200, R"({"data":[{"id":"e1","data":{"value":3}}]})"));
  // Each pair is a status and the query it must produce; an empty status adds no parameter.
  for (auto [status, query] : {std::pair{"", ""}, std::pair{"firing", "status=firing"}}) {
    auto events = ListAlertEvents(client, ctx, status);
    ASSERT_TRUE(events) << events.error().message();
    EXPECT_EQ(last().query, query);
    // The JSON number 3 is read as the text "3".
    EXPECT_EQ(events->at(0).Data.String("value"), "3");
  }

  // A bare array is accepted too; having no meta, it leaves Total at 0 although one record came
  // back.
  server.once("GET", "/api/observability/alert-deliveries", Reply::json(200, R"([{"id":"d1","attempts":2}])"));
  auto bare = ListAlertDeliveries(client, ctx, "", "");
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(last().query, "");
  ASSERT_EQ(bare->first.size(), 1u);
  EXPECT_EQ(bare->second.Total, 0);

  server.once("GET", "/api/observability/alert-deliveries",
              Reply::json(200, R"({"data":[{"id":"d1","event":{"title":"t"}},{"id":"d2"}],"meta":{"current_page":1,"total":2}})"));
  auto paged = ListAlertDeliveries(client, ctx, "c 1", "failed");
  ASSERT_TRUE(paged) << paged.error().message();
  // The space in "c 1" is encoded as a plus sign.
  EXPECT_EQ(last().query, "channel_id=c+1&status=failed");
  ASSERT_EQ(paged->first.size(), 2u);
  EXPECT_EQ(paged->first[0].Event->Title, "t");
  EXPECT_EQ(paged->second.Total, 2);

  // A JSON string is neither of the accepted shapes, so decoding fails with a prefix naming what
  // was read.
  server.once("GET", "/api/observability/alert-deliveries", Reply::json(200, R"("x")"));
  auto bad = ListAlertDeliveries(client, ctx, "", "");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("decode alert deliveries: ")) << bad.error().message();
}

TEST_F(AlertsTest, UnknownObjects) {
  server.on("POST", "/api/observability/alert-deliveries/d9/retry", Reply::json(404, R"({"message":"no"})"));
  auto retry = RetryAlertDelivery(client, ctx, "d9");
  ASSERT_FALSE(retry);
  auto* nf = base::as<NotFoundError>(retry.error());
  ASSERT_NE(nf, nullptr);
  EXPECT_EQ(nf->Kind, "alert delivery");
  EXPECT_EQ(nf->Ref, "d9");

  // No reply is registered for this DELETE, so the test counts on the fake server answering 404.
  // The error must be readable as an APIError.
  auto del = DeleteAlertRule(client, ctx, "r9");
  auto* api = base::as<APIError>(del);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->StatusCode, 404);

  // A channel test that failed at the receiver still counts as a successful call: the 500 is data
  // inside a 200 answer.
  server.on("POST", "/api/observability/alert-channels/c1/test",
            Reply::json(200, R"({"data":{"ok":false,"response_code":500,"error":"bad","channel":{"id":"c1","last_test_ok":false}}})"));
  auto test = TestAlertChannel(client, ctx, "c1");
  ASSERT_TRUE(test) << test.error().message();
  EXPECT_EQ(test->ResponseCode, 500);
  EXPECT_EQ(test->Channel.LastTestOK, false);
}

}  // namespace
}  // namespace zerv
