/*
 * Checks the account, token and server-information calls against a fake server. A test registers a
 * reply for a method and path, makes the call through the fixture's client, then compares the
 * decoded result and the last request the server saw. Bodies are compared as exact strings, so the
 * order of members and the omission of empty ones are part of what is checked.
 */
#include "cli/pkg/zerv/auth.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "testing/fake_server.hpp"

namespace zerv {
namespace {

using zervtest::Reply;

// The client holds a token from the start, so a missing Authorization header shows that the call
// left it out, not that there was none to send.
struct AuthTest : APITest {
  AuthTest() : APITest("held-token") {}
};

TEST_F(AuthTest, LoginSendsNoTokenAndTheCodeOnlyWhenGiven) {
  // The user ID is a JSON number here and a string in the version test; FlexID reads both, and
  // String() gives "12" for this one.
  server.on("POST", "/api/auth/login",
            Reply::json(200, R"({"token":"new","user":{"id":12,"name":"Ann","username":"ann","email":"a@x"}})"));
  auto r = Login(client, ctx, "ann", "pw", "");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Token, "new");
  EXPECT_EQ(r->User.ID.String(), "12");
  EXPECT_EQ(last().body, R"({"login":"ann","password":"pw"})");
  EXPECT_FALSE(last().header.has("Authorization"));
  ASSERT_TRUE(Login(client, ctx, "ann", "pw", "123456"));
  EXPECT_EQ(last().body, R"({"login":"ann","password":"pw","two_factor_code":"123456"})");
}

TEST_F(AuthTest, SecondFactor) {
  struct Case {
    std::string answer;
    bool twoFactor;
    std::string token;
  };
  // The rows vary the flag and the token: an absent and an empty token count alike, a token
  // outweighs the flag, and without the flag even a missing token is a success.
  const Case cases[] = {
      {R"({"requires_2fa":true})", true, ""},
      {R"({"requires_2fa":true,"token":""})", true, ""},
      {R"({"requires_2fa":true,"token":"t"})", false, "t"},
      {R"({"requires_2fa":false})", false, ""},
  };
  for (const auto& c : cases) {
    // Registered anew in each round, so each log-in meets the reply of its own row.
    server.once("POST", "/api/auth/login", Reply::json(200, c.answer));
    auto r = Login(client, ctx, "ann", "pw", "");
    if (c.twoFactor) {
      EXPECT_FALSE(r) << c.answer;
      // EXPECT_FALSE records a failure and goes on, so this skips reading an error that a
      // successful result does not hold.
      if (r) continue;
      EXPECT_TRUE(base::is(r.error(), ErrTwoFactorRequired));
      EXPECT_EQ(r.error().message(), "two-factor authentication code required");
    } else {
      EXPECT_TRUE(r) << c.answer << ": " << r.error().message();
      if (!r) continue;
      EXPECT_EQ(r->Token, c.token);
    }
  }
  // A refused password has to stay recognisable as a 401.
  server.once("POST", "/api/auth/login", Reply::json(401, R"({"message":"bad credentials"})"));
  auto r = Login(client, ctx, "ann", "no", "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(statusIs(r.error(), 401));
}

TEST_F(AuthTest, VersionWithoutTokenMeWithIt) {
  server.on("GET", "/api/version", Reply::json(200, R"({"version":"1.4.2"})"));
  server.on("GET", "/api/auth/me", Reply::json(200, R"({"id":"u1","name":"Ann"})"));
  auto v = ServerVersion(client, ctx);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, "1.4.2");
  EXPECT_FALSE(last().header.has("Authorization"));
  auto me = Me(client, ctx);
  ASSERT_TRUE(me) << me.error().message();
  EXPECT_EQ(me->ID.String(), "u1");
  // Me goes through the same client as ServerVersion, which shows that leaving the token out
  // applies to one request and does not change the client.
  EXPECT_EQ(last().header.get("Authorization"), "Bearer held-token");
}

TEST_F(AuthTest, Tokens) {
  server.on("GET", "/api/tokens",
            Reply::json(200, R"({"tokens":[{"id":7,"name":"ci","abilities":["deploy"]}],"available_abilities":["deploy","read"]})"));
  server.on("POST", "/api/tokens", Reply::json(201, R"({"plain_token":"zt_1","token":{"id":8,"name":"cli"}})"));
  server.on("DELETE", "/api/tokens/8", Reply::json(204, ""));
  server.on("POST", "/api/auth/logout", Reply::json(204, ""));

  auto list = ListTokens(client, ctx);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->Tokens.size(), 1u);
  EXPECT_EQ(list->Tokens[0].ID.String(), "7");
  EXPECT_EQ(list->AvailableAbilities, (std::vector<std::string>{"deploy", "read"}));

  auto created = CreateToken(client, ctx, CreateTokenInput{.Name = "cli", .Abilities = {}, .ExpiresAt = std::nullopt});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->PlainToken, "zt_1");
  EXPECT_EQ(created->Token.ID.String(), "8");
  // Empty abilities and an absent expiry leave no trace in the body, not even [] or null.
  EXPECT_EQ(last().body, R"({"name":"cli"})");
  auto expiry = base::ParseRFC3339("2027-01-31T00:00:00Z");
  ASSERT_TRUE(expiry);
  ASSERT_TRUE(CreateToken(client, ctx, CreateTokenInput{.Name = "ci", .Abilities = {"deploy"}, .ExpiresAt = *expiry}));
  EXPECT_EQ(last().body, R"({"name":"ci","abilities":["deploy"],"expires_at":"2027-01-31T00:00:00Z"})");

  // A base::Error is true when it holds an error, so EXPECT_FALSE asserts success here, the
  // reverse of the results above.
  EXPECT_FALSE(DeleteToken(client, ctx, "8"));
  // No route is registered for this ID: the error must come from the ID check, not from a 404.
  EXPECT_NE(base::as<InvalidIDError>(DeleteToken(client, ctx, "8/../x")), nullptr);
  EXPECT_FALSE(Logout(client, ctx));
  EXPECT_EQ(last().body, "");
}

TEST_F(AuthTest, ExecutorImages) {
  // The extra "other" member shows that unknown settings do not make the decoding fail.
  server.on("GET", "/api/settings",
            Reply::json(200, R"({"executor_images":[{"id":"node20","runtime":"node","version":"20","is_default":true,"sort_order":1,"eol_at":"2026-04-30"}],"other":1})"));
  auto images = ExecutorImages(client, ctx);
  ASSERT_TRUE(images) << images.error().message();
  ASSERT_EQ(images->size(), 1u);
  EXPECT_TRUE((*images)[0].IsDefault);
  EXPECT_EQ((*images)[0].EOLAt, "2026-04-30");
}

}  // namespace
}  // namespace zerv
