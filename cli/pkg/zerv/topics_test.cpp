/*
 * Checks topic decoding on its own and the topic calls against a fake server. Request bodies are
 * compared as exact text, which pins the member order and shows which empty members are left out.
 * Replies set with once are used up by one call, after which the same path answers 404; the error
 * checks depend on that order.
 */
#include "cli/pkg/zerv/topics.hpp"

#include <gtest/gtest.h>

#include "testing/fake_server.hpp"

namespace zerv {
namespace {

using zervtest::Reply;

// The server must be declared before the client, since members are initialised in order and the
// client takes its address from the server.
struct TopicsTest : ::testing::Test {
  zervtest::FakeServer server;
  Client client = *Client::New(Options{.APIURL = server.url(), .Token = "t", .Retries = -1});
  base::Context ctx;

  std::string lastBody() {
    auto reqs = server.requests();
    return reqs.empty() ? "<none>" : reqs.back().body;
  }
};

TEST(TopicDecoding, SubscriptionsReadLeniently) {
  struct Case {
    std::string value;
    int want;
  };
  // Only a list or a whole number that fits an int counts. 99999999999 is beyond a 32-bit int and
  // must read as 0, not as a wrapped number.
  const Case cases[] = {
      {R"([{"a":1},{"b":2},{"c":3}])", 3}, {"[]", 0}, {"2", 2}, {R"("2")", 0}, {"2.5", 0}, {"null", 0},
      {"true", 0}, {"{}", 0}, {"99999999999", 0},
  };
  for (const auto& c : cases) {
    auto t = base::json::unmarshal<Topic>(R"({"id":"t1","name":"n","subscriptions":)" + c.value + "}");
    EXPECT_TRUE(t) << c.value << ": " << t.error().message();
    if (!t) continue;
    EXPECT_EQ(t->Subscriptions, c.want) << c.value;
    // An unreadable count must not cost the rest of the record.
    EXPECT_EQ(t->Name, "n");
  }
}

TEST_F(TopicsTest, CreateAndDescriptionBodies) {
  server.on("POST", "/api/topics", Reply::json(201, R"({"data":{"id":"t1","name":"orders","knative_region_id":"r1"}})"));
  server.on("PATCH", "/api/topics/t1", Reply::json(200, R"({"data":{"id":"t1","description":"d"}})"));
  auto t = CreateTopic(client, ctx, "orders", "r1", "");
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->RegionID, "r1");
  EXPECT_EQ(lastBody(), R"({"name":"orders","knative_region_id":"r1"})");
  ASSERT_TRUE(CreateTopic(client, ctx, "orders", "r1", "all orders"));
  EXPECT_EQ(lastBody(), R"({"name":"orders","knative_region_id":"r1","description":"all orders"})");

  ASSERT_TRUE(UpdateTopicDescription(client, ctx, "t1", ""));
  // The member has to be present with null: leaving it out would not ask for the description to be
  // cleared.
  EXPECT_EQ(lastBody(), R"({"description":null})");
  auto u = UpdateTopicDescription(client, ctx, "t1", "d");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Description, "d");
  EXPECT_EQ(lastBody(), R"({"description":"d"})");
}

TEST_F(TopicsTest, PublishSendsNullForAnEmptyPayload) {
  // The slash in "a/b" has to stay inside one escaped segment, or the path would gain a level.
  server.on("POST", "/api/topics/a%2Fb/publish", Reply::json(202, R"({"data":{"id":"ev1","stream_id":"1-0"}})"));
  auto p = PublishTopic(client, ctx, "a/b", PublishInput{});
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->StreamID, "1-0");
  EXPECT_EQ(lastBody(), R"({"data":null})");
  PublishInput in;
  // The trailing zero of 1.50 shows that numbers in a payload are passed on as written, not
  // reformatted to 1.5.
  in.Data = *base::json::parse(R"({"n":1.50})");
  in.Type = "order.created";
  ASSERT_TRUE(PublishTopic(client, ctx, "a/b", in));
  EXPECT_EQ(lastBody(), R"({"data":{"n":1.50},"type":"order.created"})");
}

TEST_F(TopicsTest, ListAndNotFoundKinds) {
  // A null list under "data" is an empty result, not a decoding error.
  server.once("GET", "/api/topics", Reply::json(200, R"({"data":null})"));
  auto list = ListTopics(client, ctx);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_TRUE(list->empty());
  // The same call also accepts a bare array without the "data" wrapper.
  server.once("GET", "/api/topics", Reply::json(200, R"([{"id":"t1","subscriptions":[1]}])"));
  list = ListTopics(client, ctx);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Subscriptions, 1);
  // A JSON text is valid JSON but no list, so the failure comes from decoding and carries that
  // prefix.
  server.once("GET", "/api/topics", Reply::json(200, R"("x")"));
  list = ListTopics(client, ctx);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().message().starts_with("decode topics: ")) << list.error().message();

  // All three queued replies are used up by now, so this GET meets a 404, as does the POST below,
  // which never had a reply.
  EXPECT_TRUE(base::is(ListTopics(client, ctx).error(), ErrNotSupported));
  EXPECT_TRUE(base::is(CreateTopic(client, ctx, "n", "r", "").error(), ErrNotSupported));
  auto get = GetTopic(client, ctx, "t9");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().message(), R"(topic "t9" not found)");
  EXPECT_NE(base::as<NotFoundError>(DeleteTopic(client, ctx, "t9")), nullptr);
  EXPECT_NE(base::as<NotFoundError>(UpdateTopicDescription(client, ctx, "t9", "").error()), nullptr);
  EXPECT_NE(base::as<NotFoundError>(PublishTopic(client, ctx, "t9", {}).error()), nullptr);

  // Only a 404 is turned into NotFoundError; a conflict must keep its status.
  server.on("DELETE", "/api/topics/t1", Reply::json(409, R"({"message":"still subscribed"})"));
  auto del = DeleteTopic(client, ctx, "t1");
  EXPECT_TRUE(statusIs(del, 409));
  // An empty ID is refused by the check in topicPath, before a path is built.
  EXPECT_NE(base::as<InvalidIDError>(DeleteTopic(client, ctx, "")), nullptr);
}

}  // namespace
}  // namespace zerv
