/*
 * Checks the trigger calls through a scripted HTTP server, along with the decoding rules and the
 * table of secret keys. Request bodies are compared as exact text, so the order of members and the
 * choice between leaving one out and sending it empty are both part of what is tested. Error tests
 * separate a 404 on the whole collection, which means the API does not support triggers, from a
 * 404 on one trigger, which means that trigger is gone. Lookup by reference is run over rows
 * shared through a test helper, with cases for trimming and precedence added here.
 */
#include "cli/pkg/zerv/triggers.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/lookup_test_rows.hpp"
#include "testing/fake_server.hpp"

namespace zerv {
namespace {

using zervtest::Reply;

using TriggersTest = APITest;

TEST_F(TriggersTest, ReplaceSendsSpecsInOrderAndEmptySetAsArray) {
  server.on("PUT", "/api/projects/p1/triggers",
            Reply::json(200, R"({"data":[{"id":"t1","name":"web","type":"http","primary":true}],"plan":{"workload":"w","public":true},"cleanup":[{"trigger":"old","message":"removed"}]})"));
  // An empty set must still go out as a list, since that is how a caller asks for every trigger to
  // be removed.
  auto empty = ReplaceTriggers(client, ctx, "p1", {});
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(last().body, R"({"triggers":[]})");
  EXPECT_EQ(empty->Plan.Workload, "w");
  ASSERT_EQ(empty->Cleanup.size(), 1u);
  EXPECT_EQ(empty->Cleanup[0].Message, "removed");
  ASSERT_NE(empty->Primary(), nullptr);
  EXPECT_EQ(empty->Primary()->ID, "t1");

  std::vector<TriggerSpec> specs(3);
  // An optional that is set is sent even when false, but an empty plain string is dropped: this
  // spec becomes {"type":"http","enabled":false}. The second spec leaves Enabled unset, so that
  // member disappears instead.
  specs[0] = {.Type = "http", .Name = "", .Enabled = false, .Config = {}, .Secrets = {}};
  specs[1] = {.Type = "webhook", .Name = "hook", .Enabled = std::nullopt, .Config = {{"path", "/in"}},
              .Secrets = {{"signing_secret", "s"}}};
  specs[2] = {.Type = "schedule", .Name = "", .Enabled = true, .Config = {}, .Secrets = {}};
  ASSERT_TRUE(ReplaceTriggers(client, ctx, "p1", specs));
  EXPECT_EQ(last().body,
            R"({"triggers":[{"type":"http","enabled":false},{"type":"webhook","name":"hook","config":{"path":"/in"},)"
            R"("secrets":{"signing_secret":"s"}},{"type":"schedule","enabled":true}]})");
}

TEST_F(TriggersTest, UpdateNeverSendsTypeAndCarriesCleanup) {
  // The trigger ID a/b is valid and travels as the single segment a%2Fb.
  server.on("PATCH", "/api/projects/p1/triggers/a%2Fb",
            Reply::json(200, R"({"data":{"id":"a/b","name":"n","type":"kafka"},"cleanup":[{"trigger":"n","slots":["s1"],"message":"m"}]})"));
  // Each of these values would be easy to lose as empty. Name is an optional here, unlike in
  // TriggerSpec, so the empty name is sent and can clear the old one; only the type must be
  // missing from the body.
  TriggerInput in{.Type = "kafka", .Name = "", .Enabled = false, .Position = 0, .Config = {}, .Secrets = {}};
  auto t = UpdateTrigger(client, ctx, "p1", "a/b", in);
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(last().body, R"({"name":"","enabled":false,"position":0})");
  ASSERT_EQ(t->Cleanup.size(), 1u);
  EXPECT_EQ(t->Cleanup[0].Slots, std::vector<std::string>{"s1"});
}

TEST(TriggerDecoding, ConfigReadsAnythingButAnObjectAsEmpty) {
  // A configuration of the wrong shape must not make the trigger unreadable, so decoding succeeds
  // and leaves an empty map.
  for (const char* config : {"null", "[1,2]", "\"x\"", "3"}) {
    auto t = base::json::unmarshal<Trigger>(std::string(R"({"id":"t","config":)") + config + "}");
    ASSERT_TRUE(t) << config << ": " << t.error().message();
    EXPECT_TRUE(t->Config.empty()) << config;
  }
  auto missing = base::json::unmarshal<Trigger>(R"({"id":"t"})");
  ASSERT_TRUE(missing);
  EXPECT_NE(base::json::marshal(*missing).find(R"("config":{})"), std::string::npos);  // present, never absent

  // Values keep their JSON types and numbers keep their spelling: 1.50 comes back as 1.50, where a
  // round trip through a double would print 1.5. The keys come out sorted because the
  // configuration is a std::map.
  auto t = base::json::unmarshal<Trigger>(
      R"({"config":{"s":"x","n":1.50,"b":true,"l":[1,"a"],"o":{"k":null}}})");
  ASSERT_TRUE(t);
  EXPECT_EQ(base::json::dump(base::json::encode(t->Config)), R"({"b":true,"l":[1,"a"],"n":1.50,"o":{"k":null},"s":"x"})");
  EXPECT_TRUE(t->Config.at("s").is_string());
  EXPECT_TRUE(base::json::isNumber(t->Config.at("n")));
}

TEST_F(TriggersTest, ListDecodingAndItsErrors) {
  // A null data member reads as an empty list, not as a decoding error, and the plan beside it is
  // still read.
  server.once("GET", "/api/projects/p1/triggers", Reply::json(200, R"({"data":null,"plan":{"workload":"fn","gateway":true}})"));
  auto list = ListTriggers(client, ctx, "p1");
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_TRUE(list->Triggers.empty());
  EXPECT_TRUE(list->Plan.Gateway);

  // The entry itself would be valid, but a bare list lacks the enclosing object and is refused.
  server.once("GET", "/api/projects/p1/triggers", Reply::json(200, R"([{"id":"t1"}])"));
  list = ListTriggers(client, ctx, "p1");
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().message().starts_with("decode triggers: ")) << list.error().message();

  // A blank body is an error and must not pass for a project without triggers.
  EXPECT_FALSE(decodeTriggerList("  "));
  auto bad = decodeTriggerList(R"({"data":[{"position":"x"}]})");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("decode triggers: ")) << bad.error().message();
}

TEST_F(TriggersTest, NotFoundMeansAbsentAreaOrGoneTrigger) {
  // Unmatched routes answer 404.
  auto list = ListTriggers(client, ctx, "p1");
  ASSERT_FALSE(list);
  // The translated error has to satisfy both tests, so callers that look only for a plain
  // not-found keep working.
  EXPECT_TRUE(base::is(list.error(), ErrNotSupported));
  EXPECT_TRUE(IsNotFound(list.error()));
  // FindTrigger lists first, so it reports the unsupported area and not that "x" is missing.
  EXPECT_TRUE(base::is(FindTrigger(client, ctx, "p1", "x").error(), ErrNotSupported));
  EXPECT_TRUE(base::is(CreateTrigger(client, ctx, "p1", {}).error(), ErrNotSupported));
  EXPECT_TRUE(base::is(ReplaceTriggers(client, ctx, "p1", {}).error(), ErrNotSupported));

  auto del = DeleteTrigger(client, ctx, "p1", "t9");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().message(), R"(trigger "t9" not found)");
  auto upd = UpdateTrigger(client, ctx, "p1", "t9", {});
  ASSERT_FALSE(upd);
  EXPECT_NE(base::as<NotFoundError>(upd.error()), nullptr);

  // A refusal must reach the caller with its status; only a 404 is reinterpreted.
  server.on("DELETE", "/api/projects/p1/triggers/t1", Reply::json(403, R"({"message":"no"})"));
  del = DeleteTrigger(client, ctx, "p1", "t1");
  ASSERT_FALSE(del);
  EXPECT_TRUE(statusIs(del.error(), 403));
  EXPECT_FALSE(base::is(del.error(), ErrNotSupported));
}

TEST_F(TriggersTest, DeleteReturnsCleanupOrNothing) {
  // A 204 has no body to decode, which must count as success with an empty report.
  server.once("DELETE", "/api/projects/p1/triggers/t1", Reply{.status = 204, .headers = {}, .body = "", .delay = {}});
  auto del = DeleteTrigger(client, ctx, "p1", "t1");
  ASSERT_TRUE(del) << del.error().message();
  EXPECT_TRUE(del->empty());
  server.once("DELETE", "/api/projects/p1/triggers/t1", Reply::json(200, R"({"cleanup":[{"trigger":"t1","message":"ok"}]})"));
  del = DeleteTrigger(client, ctx, "p1", "t1");
  ASSERT_TRUE(del);
  ASSERT_EQ(del->size(), 1u);
}

TEST_F(TriggersTest, FindRows) {
  lookuptest::checkRows(
      lookuptest::sharedRows(),
      [&](const auto& records, const std::string& ref) {
        // Each row's records are turned into a list answer in their given order, and the route is
        // scripted anew for each call because the records differ between rows.
        Json data = Json::array();
        for (const auto& r : records) data.push_back({{"id", r.id}, {"name", r.name}});
        server.once("GET", "/api/projects/p1/triggers", Reply::json(200, Json{{"data", data}}.dump()));
        return lookuptest::outcomeOf(FindTrigger(client, ctx, "p1", ref), &Trigger::ID);
      },
      {.folds = false});
}

TEST_F(TriggersTest, FindTrimsButReportsTheReferenceAsPassed) {
  server.on("GET", "/api/projects/p1/triggers",
            Reply::json(200, R"({"data":[{"id":"t1","name":"web"},{"id":"web","name":"other"},{"id":"t3","name":"t1x"}]})"));
  // The reference is trimmed to web, which matches the first trigger by name and the second by ID.
  auto t = FindTrigger(client, ctx, "p1", "  web\t");
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->ID, "web");  // the ID of the second wins over the name of the first
  // The search uses the trimmed text, but the message quotes the reference with its spaces.
  t = FindTrigger(client, ctx, "p1", " nope ");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), R"(trigger " nope " not found)");

  auto list = ListTriggers(client, ctx, "p1");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Find("web")->ID, "web");  // an ID wins over an earlier name
  // With no ID equal to "other", the lookup falls back to names and reaches the trigger whose ID
  // is web.
  EXPECT_EQ(list->Find("other")->ID, "web");
  // Find on the list does not trim, so the leading space alone prevents a match.
  EXPECT_EQ(list->Find(" web"), nullptr);
  // No trigger in the answer carries a primary member, so the flag stays false on all three.
  EXPECT_EQ(list->Primary(), nullptr);
}

TEST_F(TriggersTest, CreateSendsOnlySetMembers) {
  server.on("POST", "/api/projects/p1/triggers", Reply::json(201, R"({"data":{"id":"n1","name":"q","type":"nats"}})"));
  // The unset Enabled and Position and the empty Config must all be missing from the body, leaving
  // type, name and secrets.
  TriggerInput in{.Type = "nats", .Name = "q", .Enabled = std::nullopt, .Position = std::nullopt, .Config = {},
                  .Secrets = {{"token", "x"}}};
  auto t = CreateTrigger(client, ctx, "p1", in);
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->ID, "n1");
  EXPECT_EQ(last().body, R"({"type":"nats","name":"q","secrets":{"token":"x"}})");
}

TEST(TriggerPaths, IdentifiersAreCheckedBeforeAnyRequest) {
  // Nothing listens on port 1: a request that went out would fail with a NetworkError instead.
  Client client = *Client::New(Options{.APIURL = "http://127.0.0.1:1", .Token = "t", .Retries = -1});
  base::Context ctx;
  // Three kinds of bad ID are covered: a slash in a project ID, an empty trigger ID, and "..",
  // which as a path segment would mean the parent path.
  EXPECT_NE(base::as<InvalidIDError>(ListTriggers(client, ctx, "p/1").error()), nullptr);
  EXPECT_NE(base::as<InvalidIDError>(DeleteTrigger(client, ctx, "p1", "").error()), nullptr);
  EXPECT_NE(base::as<InvalidIDError>(UpdateTrigger(client, ctx, "p1", "..", {}).error()), nullptr);
}

TEST(TriggerSecretKeys, Table) {
  EXPECT_TRUE(triggerSecretKeysOf("http").empty());
  EXPECT_TRUE(triggerSecretKeysOf("workflow").empty());
  EXPECT_EQ(triggerSecretKeysOf("nats"), (std::vector<std::string>{"password", "token", "nkey_seed", "creds"}));
  EXPECT_EQ(triggerSecretKeysOf("s3"), (std::vector<std::string>{"access_key", "secret_key"}));
  // The size is fixed as well, so adding or removing a type in the table has to be matched here.
  EXPECT_EQ(triggerSecretKeys().size(), 8u);
}

}  // namespace
}  // namespace zerv
