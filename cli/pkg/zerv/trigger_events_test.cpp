/*
 * Exercises the stored-event calls against a scripted HTTP server and the event decoding on
 * literal JSON. The fixture tests set up a reply for one method and path, make the call, then
 * compare the result and often the request that last() reports. The routes are written in escaped
 * form, so reaching a scripted reply also proves how the IDs were put into the path. The plain
 * tests need no server: one encodes filters, the other decodes different shapes of headers.
 */
#include "cli/pkg/zerv/trigger_events.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "testing/fake_server.hpp"

namespace zerv {
namespace {

using zervtest::Reply;

using TriggerEventsTest = APITest;

TEST(TriggerEventFilter, Query) {
  struct Case {
    TriggerEventFilter filter;
    std::string query;
  };
  // The last row fixes two details of the encoding: per_page comes before status although the
  // filter declares Status first, and the space in "dead letter" becomes a plus.
  const Case cases[] = {
      {{"", 0}, ""},
      {{"", -5}, ""},
      {{"failed", 0}, "status=failed"},
      {{"dead letter", 25}, "per_page=25&status=dead+letter"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.filter.values().encode(), c.query) << c.filter.Status;
}

TEST(TriggerEventDecoding, Headers) {
  // X-Mixed combines both header rules: 1 and true are not texts, so each reads as its JSON text,
  // and the list is then joined to "1, true".
  auto e = base::json::unmarshal<TriggerEvent>(
      R"({"id":"e1","size":12,"headers":{"Content-Type":"text/plain","X-Multi":["a","b"],"X-Num":3,"X-Mixed":[1,true]},"body_text":"hi"})");
  ASSERT_TRUE(e) << e.error().message();
  ASSERT_TRUE(e->Headers.has_value());
  EXPECT_EQ(*e->Headers, (TriggerEventHeaders{{"Content-Type", "text/plain"},
                                               {"X-Mixed", "1, true"},
                                               {"X-Multi", "a, b"},
                                               {"X-Num", "3"}}));
  EXPECT_EQ(e->Size, 12);
  EXPECT_EQ(e->BodyText, "hi");

  // A headers member of the wrong shape must not fail the whole event: each of these values still
  // decodes, with Headers left absent.
  for (const char* headers : {"null", R"(["a"])", R"("x")"}) {
    auto n = base::json::unmarshal<TriggerEvent>(std::string(R"({"id":"e","headers":)") + headers + "}");
    ASSERT_TRUE(n) << headers << ": " << n.error().message();
    EXPECT_FALSE(n->Headers.has_value()) << headers;
  }
  auto missing = base::json::unmarshal<TriggerEvent>(R"({"id":"e"})");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->Headers.has_value());
  EXPECT_FALSE(missing->BodyText.has_value());
}

TEST_F(TriggerEventsTest, ListWithPagingAndEscapedTrigger) {
  // The slash of hook/1 has to arrive as %2F; sent bare, it would split the ID into two path
  // segments.
  server.once("GET", "/api/projects/p1/triggers/hook%2F1/events",
              Reply::json(200, R"({"data":[{"id":"e1","status":"delivered"}],"meta":{"current_page":1,"last_page":3,"per_page":1,"total":3}})"));
  auto list = ListTriggerEvents(client, ctx, "p1", "hook/1", {"delivered", 1});
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(last().query, "per_page=1&status=delivered");
  ASSERT_EQ(list->Events.size(), 1u);
  EXPECT_EQ(list->Page.Total, 3);

  // The default filter adds no query at all, so the page size of 20 checked below can only come
  // from the answer's meta.
  server.once("GET", "/api/projects/p1/triggers/t/events", Reply::json(200, R"({"data":[],"meta":{"total":0,"per_page":20}})"));
  list = ListTriggerEvents(client, ctx, "p1", "t", {});
  ASSERT_TRUE(list);
  EXPECT_EQ(last().query, "");
  EXPECT_TRUE(list->Events.empty());
  EXPECT_EQ(list->Page.PerPage, 20);

  // The data list is valid here; the text in place of the meta object is enough to fail the call.
  server.once("GET", "/api/projects/p1/triggers/t/events", Reply::json(200, R"({"data":[],"meta":"x"})"));
  list = ListTriggerEvents(client, ctx, "p1", "t", {});
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().message().starts_with("decode trigger events: ")) << list.error().message();
}

TEST_F(TriggerEventsTest, ReplaysAndNotFoundKinds) {
  server.on("POST", "/api/projects/p1/triggers/t/events/replay", Reply::json(200, R"({"replayed":4})"));
  server.on("POST", "/api/projects/p1/triggers/t/events/e%3F1/replay",
            Reply::json(200, R"({"data":{"id":"e?1","replays":2}})"));
  // Unlike the list filter, which drops an empty status, the bulk replay sends it as a member.
  auto n = ReplayTriggerEvents(client, ctx, "p1", "t", "");
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 4);
  EXPECT_EQ(last().body, R"({"status":""})");
  auto e = ReplayTriggerEvent(client, ctx, "p1", "t", "e?1");
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->Replays, 2);
  EXPECT_EQ(last().body, "");

  // Nothing is scripted for these IDs. The list and the bulk replay name the trigger in their
  // error, while the calls on one event name the event.
  auto list = ListTriggerEvents(client, ctx, "p1", "gone", {});
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), R"(trigger with stored events "gone" not found)");
  EXPECT_EQ(ReplayTriggerEvents(client, ctx, "p1", "gone", "failed").error().message(),
            R"(trigger with stored events "gone" not found)");
  EXPECT_EQ(GetTriggerEvent(client, ctx, "p1", "t", "e9").error().message(), R"(trigger event "e9" not found)");
  EXPECT_EQ(ReplayTriggerEvent(client, ctx, "p1", "t", "e9").error().message(), R"(trigger event "e9" not found)");

  // Only a 404 turns into a not-found error; a 500 keeps its status for the caller to test.
  server.on("GET", "/api/projects/p1/triggers/t/events/e1", Reply::json(500, R"({"message":"x"})"));
  auto failed = GetTriggerEvent(client, ctx, "p1", "t", "e1");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(statusIs(failed.error(), 500));
}

}  // namespace
}  // namespace zerv
