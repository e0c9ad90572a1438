/*
 * Runs the private connection calls against a fake HTTP server and checks the paths, bodies,
 * matches and errors that result. A test first registers replies by method and escaped path, then
 * makes its calls through the fixture's client and looks at the result or, with last(), at the
 * recorded request. Bodies are compared as text, so the order of the keys counts too.
 */
#include "cli/pkg/zerv/private_connections.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/lookup_test_rows.hpp"
#include "testing/fake_server.hpp"

namespace zerv {
namespace {

using zervtest::Reply;

using PrivateConnectionsTest = APITest;

TEST_F(PrivateConnectionsTest, EveryPathEscapesBothIDs) {
  // The slash inside each ID has to arrive as %2F. Sent raw it would split the ID into two
  // segments, and the request would not match this reply.
  server.on("GET", "/api/projects/a%2Fb/private-connections/c%2Fd/status",
            Reply::json(200, R"({"data":{"id":"c/d","name":"db"},"status":{"state":"pending","link":{"phase":"x"},"listener":[]}})"));
  server.on("DELETE", "/api/projects/a%2Fb/private-connections/c%2Fd", Reply::json(204, ""));
  auto st = GetPrivateConnectionStatus(client, ctx, "a/b", "c/d");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->Connection.Name, "db");
  EXPECT_EQ(st->Status.State, "pending");
  EXPECT_EQ(st->Status.Link.size(), 1u);
  // The reply gives listener as [] and not as an object; that has to decode to an empty map, not
  // fail the whole answer.
  EXPECT_TRUE(st->Status.Listener.empty());
  EXPECT_FALSE(DeletePrivateConnection(client, ctx, "a/b", "c/d"));

  // No reply is registered for "zz", so this is the plain not-found case. It must not turn into
  // ErrNotSupported, since a delete names no environment.
  auto gone = DeletePrivateConnection(client, ctx, "a/b", "zz");
  EXPECT_TRUE(IsNotFound(gone));
  EXPECT_FALSE(base::is(gone, ErrNotSupported));
  EXPECT_NE(base::as<InvalidIDError>(DeletePrivateConnection(client, ctx, "a/b", "..")), nullptr);
}

TEST_F(PrivateConnectionsTest, CreateBody) {
  server.on("POST", "/api/projects/p1/private-connections",
            Reply::json(201, R"({"data":{"id":"pc1","name":"db","port":5432},"env_synced":true})"));
  PrivateConnectionInput in;
  auto created = CreatePrivateConnection(client, ctx, "p1", in);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE(created->EnvSynced);
  EXPECT_EQ(created->Connection.Port, 5432);
  // The four omit-empty fields (environment, env_prefix, port and sslmode) disappear when empty or
  // 0; the other six are sent even as "".
  EXPECT_EQ(last().body, R"({"name":"","routing_key":"","link_token":"","database":"","username":"","password":""})");

  in = PrivateConnectionInput{.Environment = "staging", .Name = "db", .EnvPrefix = "PG", .RoutingKey = "pg",
                              .Port = 6543, .SSLMode = "require", .LinkToken = "tok", .Database = "app",
                              .Username = "u", .Password = "p"};
  ASSERT_TRUE(CreatePrivateConnection(client, ctx, "p1", in));
  EXPECT_EQ(last().body,
            R"({"environment":"staging","name":"db","env_prefix":"PG","routing_key":"pg","port":6543,"sslmode":"require",)"
            R"("link_token":"tok","database":"app","username":"u","password":"p"})");
}

TEST_F(PrivateConnectionsTest, EnvironmentErrorsOnlyWithAnEnvironment) {
  server.on("GET", "/api/projects/p1/private-connections", [](const zervtest::RecordedRequest& r) {
    // Only the "qa" query gets the environment_not_found code. Any other list request gets a 404
    // without a code, which is read differently depending on whether an environment was asked for.
    if (r.query == "environment=qa") return Reply::json(404, R"({"message":"no","code":"environment_not_found"})");
    return Reply::json(404, R"({"message":"no route"})");
  });
  auto plain = ListPrivateConnections(client, ctx, "p1", "");
  ASSERT_FALSE(plain);
  EXPECT_TRUE(IsNotFound(plain.error()));
  EXPECT_FALSE(base::is(plain.error(), ErrNotSupported));

  auto qa = ListPrivateConnections(client, ctx, "p1", "qa");
  ASSERT_FALSE(qa);
  EXPECT_EQ(qa.error().message(), R"(environment "qa" not found)");
  // "dev" gets the 404 without a code, so environmentErr reports ErrNotSupported, and the find
  // passes the list's error on as it is.
  auto other = FindPrivateConnection(client, ctx, "p1", "dev", "db");
  ASSERT_FALSE(other);
  EXPECT_TRUE(base::is(other.error(), ErrNotSupported));

  PrivateConnectionInput in;
  in.Environment = "qa";
  // The handler above answers GET only, so this POST fails on the server, and the environment in
  // the body is what sends the error through environmentErr.
  auto created = CreatePrivateConnection(client, ctx, "p1", in);
  ASSERT_FALSE(created);
  EXPECT_TRUE(base::is(created.error(), ErrNotSupported));
}

TEST_F(PrivateConnectionsTest, FindRows) {
  lookuptest::checkRows(
      lookuptest::sharedRows(),
      [&](const auto& records, const std::string& ref) {
        Json data = Json::array();
        // The added "-x" keeps the resource name different from the name, so a row that matches by
        // name does so in the name step.
        for (const auto& r : records) data.push_back({{"id", r.id}, {"name", r.name}, {"resource_name", r.name + "-x"}});
        // The reply is used once, so each shared row searches its own list.
        server.once("GET", "/api/projects/p1/private-connections", Reply::json(200, Json{{"data", data}}.dump()));
        return lookuptest::outcomeOf(FindPrivateConnection(client, ctx, "p1", "", ref), &PrivateConnection::ID);
      },
      {.folds = false});
}

TEST_F(PrivateConnectionsTest, FindByIDNameOrResourceName) {
  server.on("GET", "/api/projects/p1/private-connections",
            Reply::json(200, R"({"data":[{"id":"pc1","name":"db","resource_name":"db-x1"},{"id":"pc2","name":"cache","resource_name":"cache-y2"}]})"));
  // All three references belong to the second connection, so a search that just took the first one
  // would fail.
  for (const char* ref : {"pc2", "cache", "cache-y2"}) {
    auto pc = FindPrivateConnection(client, ctx, "p1", "", ref);
    ASSERT_TRUE(pc) << ref << ": " << pc.error().message();
    EXPECT_EQ(pc->ID, "pc2") << ref;
  }
  // The reference is not trimmed: the leading space makes it differ from "db", and it shows up in
  // the message.
  auto miss = FindPrivateConnection(client, ctx, "p1", "", " db");
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().message(), R"(private connection " db" not found)");
  EXPECT_FALSE(FindPrivateConnection(client, ctx, "p1", "", "DB"));

  // The single-use reply comes ahead of the standing one. An answer without data is an empty list,
  // not an error.
  server.once("GET", "/api/projects/p1/private-connections", Reply::json(200, R"({})"));
  auto list = ListPrivateConnections(client, ctx, "p1", "");
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_TRUE(list->empty());
}

TEST(PrivateConnection, EnvironmentName) {
  PrivateConnection pc;
  EXPECT_EQ(pc.EnvironmentName(), "production");
  pc.Environment = "ignored";
  EXPECT_EQ(pc.EnvironmentName(), "production");
  pc.EnvironmentID = "env1";
  EXPECT_EQ(pc.EnvironmentName(), "ignored");
  pc.Environment.clear();
  EXPECT_EQ(pc.EnvironmentName(), "env1");
}

}  // namespace
}  // namespace zerv
