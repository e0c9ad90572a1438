/*
 * Checks the network calls against a fake server: which body a mode change sends, how optional
 * members of an answer are read, how a caller is escaped, and which error type comes back. The
 * fixture gives each test its own server and client.
 */
#include "cli/pkg/zerv/network.hpp"

#include <gtest/gtest.h>

#include "testing/fake_server.hpp"

namespace zerv {
namespace {

using zervtest::Reply;

struct NetworkTest : ::testing::Test {
  zervtest::FakeServer server;
  // Uses server.url(), so the server must stay declared above: members are initialised in the
  // order of their declaration.
  Client client = *Client::New(Options{.APIURL = server.url(), .Token = "t", .Retries = -1});
  base::Context ctx;

  // Gives a marker text when nothing was sent, so a comparison fails readably instead of reading
  // the back of an empty list.
  std::string lastBody() {
    auto reqs = server.requests();
    return reqs.empty() ? "<none>" : reqs.back().body;
  }
};

TEST_F(NetworkTest, RangesGoOnlyWithTheAllowlistMode) {
  server.on("PUT", "/api/projects/p1/network", Reply::json(200, R"({"data":{"access_mode":"allowlist"}})"));
  const std::vector<std::string> cidrs = {"10.0.0.0/8", "1.2.3.4"};
  struct Case {
    std::string mode;
    std::string body;
  };
  // The same ranges are passed in every row. "Allowlist" with a capital is a different mode to the
  // client and goes out without them.
  const Case cases[] = {
      {"public", R"({"access_mode":"public"})"},
      {"Allowlist", R"({"access_mode":"Allowlist"})"},
      {"internal", R"({"access_mode":"internal"})"},
      {"allowlist", R"({"access_mode":"allowlist","allowed_cidrs":["10.0.0.0/8","1.2.3.4"]})"},
  };
  for (const auto& c : cases) {
    auto n = SetNetwork(client, ctx, "p1", c.mode, cidrs);
    EXPECT_TRUE(n) << n.error().message();
    // The check above does not stop the test, so a failed row is skipped before its result is
    // used.
    if (!n) continue;
    EXPECT_EQ(lastBody(), c.body) << c.mode;
    EXPECT_FALSE(n->Callers.has_value());  // the answer left callers out
  }
}

TEST_F(NetworkTest, ReadsEnforcedAsStatedOrNot) {
  struct Case {
    std::string answer;
    std::optional<bool> enforced;
  };
  // A null and a missing enforced both read as unset, which must stay distinct from a stated
  // false. An empty callers list counts as present.
  const Case cases[] = {
      {R"({"data":{"enforced":null,"callers":[]}})", std::nullopt},
      {R"({"data":{"callers":[]}})", std::nullopt},
      {R"({"data":{"enforced":true,"callers":[]}})", true},
      {R"({"data":{"enforced":false,"callers":[{"caller":"a.org","organization":"org","cross_tenant":true}]}})", false},
  };
  for (const auto& c : cases) {
    server.once("GET", "/api/projects/p1/network", Reply::json(200, c.answer));
    auto n = GetNetwork(client, ctx, "p1");
    EXPECT_TRUE(n) << n.error().message();
    if (!n) continue;
    EXPECT_EQ(n->Enforced, c.enforced) << c.answer;
    EXPECT_TRUE(n->Callers.has_value());
    if (!n->Callers.has_value()) continue;
  }
  // An answer without data is no error and gives a record with default values.
  server.once("GET", "/api/projects/p1/network", Reply::json(200, R"({})"));
  auto n = GetNetwork(client, ctx, "p1");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->AccessMode, "");
}

// The same name appears in two forms: plain in the JSON body and in the answer, escaped in the
// DELETE path.
TEST_F(NetworkTest, CallerNameEscapedInPathOnly) {
  server.on("POST", "/api/projects/p1/network/callers",
            Reply::json(201, R"({"data":{"caller":"a b/c","organization":"o"}})"));
  server.on("DELETE", "/api/projects/p1/network/callers/a%20b%2Fc", Reply::json(204, ""));
  auto added = AddNetworkCaller(client, ctx, "p1", "a b/c");
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(added->Caller, "a b/c");
  EXPECT_EQ(lastBody(), R"({"caller":"a b/c"})");
  EXPECT_FALSE(RemoveNetworkCaller(client, ctx, "p1", "a b/c"));
}

TEST_F(NetworkTest, NotFoundStaysAnAPIError) {
  // Nothing is scripted here, so the server's own 404 comes back. It must be recognised as not
  // found and must not turn into ErrNotSupported.
  auto n = GetNetwork(client, ctx, "p1");
  ASSERT_FALSE(n);
  EXPECT_TRUE(IsNotFound(n.error()));
  EXPECT_FALSE(base::is(n.error(), ErrNotSupported));
  auto err = RemoveNetworkCaller(client, ctx, "p1", "x.y");
  EXPECT_TRUE(IsNotFound(err));
  // An empty caller and a project ID with path parts are refused by type, before the missing route
  // could answer 404.
  EXPECT_NE(base::as<InvalidIDError>(RemoveNetworkCaller(client, ctx, "p1", "")), nullptr);
  EXPECT_NE(base::as<InvalidIDError>(GetNetwork(client, ctx, "../p").error()), nullptr);
}

}  // namespace
}  // namespace zerv
