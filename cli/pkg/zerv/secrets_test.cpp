#include "cli/pkg/zerv/secrets.hpp"

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/env.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using namespace areatest;

// The config text is spliced into the outer JSON unquoted, so it must itself be a valid JSON
// value. By default DUP is a plain variable that a listed secret can collide with, and ONLYCFG is
// a secret known only to the configuration.
Project withSecrets(std::string config = R"({"env_vars":{"PLAIN":"p","DUP":"plain"},"secret_env_keys":["ONLYCFG"]})") {
  auto p = base::json::unmarshal<Project>(R"({"id":"p1","name":"app","config":)" + config + "}");
  EXPECT_TRUE(p) << p.error().message();
  return *p;
}

TEST(Secrets, ReferenceString) {
  // Positional values follow the declaration order StoreID, StoreName, Provider, Path, Key, so
  // reordering those fields would change this test's meaning.
  SecretReference r{"st1", "vault-main", "vault", "kv/app", "password"};
  EXPECT_EQ(r.String(), "vault-main:kv/app#password");
  r.StoreName.clear();
  EXPECT_EQ(r.String(), "st1:kv/app#password");
  r.Key.clear();
  EXPECT_EQ(r.String(), "st1:kv/app");
  EXPECT_EQ(String(std::optional<SecretReference>{}), "");
}

// An unescaped slash would split the name into two path segments and address another resource, so
// "a/b c" must travel as "a%2Fb%20c".
TEST(Secrets, NameIsOneEscapedSegment) {
  API api;
  auto c = api.client();
  (void)DeleteSecret(c, bg(), "p1", "a/b c");
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_EQ(api.requests()[0].path, "/api/projects/p1/secrets/a%2Fb%20c");
}

TEST(Secrets, SetAnswersAndReference) {
  API api;
  // The two once answers serve the same path in turn: the first PUT gets a bare message, the
  // second a wrapped record.
  api.server.once("PUT", "/api/projects/p1/secrets/K", json(R"({"message":"ok"})"));
  api.server.once("PUT", "/api/projects/p1/secrets/K",
                  json(R"({"data":{"name":"K","source":"external","updated_by":{"id":12,"name":"ann"}}})"));
  auto c = api.client();
  auto empty = SetSecret(c, bg(), "p1", "K", "v");
  ASSERT_TRUE(empty) << empty.error().message();
  // An answer without a secret record still counts as success and leaves the fields at their
  // defaults.
  EXPECT_EQ(empty->Name, "");
  auto ref = SetSecretReference(c, bg(), "p1", "K", SecretReferenceInput{"st1", "kv/app", ""});
  ASSERT_TRUE(ref) << ref.error().message();
  EXPECT_TRUE(ref->External());
  // The id arrives as the JSON number 12 and reads back as text.
  EXPECT_EQ(ref->UpdatedBy->ID.String(), "12");
  // The empty Key must be left out of the body. Comparing parsed JSON keeps member order and
  // spacing out of the check.
  EXPECT_EQ(nlohmann::json::parse(api.requests()[1].body),
            nlohmann::json::parse(R"({"reference":{"store_id":"st1","path":"kv/app"}})"));
}

TEST(Secrets, ListShapesAndRefresh) {
  auto bare = decodeSecretList(R"([{"name":"A"}])");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->Secrets.size(), 1u);
  // A bare array has no room for can_view_values, so the flag stays at its false default.
  EXPECT_FALSE(bare->CanViewValues);
  auto wrapped = decodeSecretList(R"({"data":[{"name":"A"},{"name":"B"}],"can_view_values":true,"storage":"vault"})");
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->Secrets.size(), 2u);
  EXPECT_TRUE(wrapped->CanViewValues);
  EXPECT_EQ(wrapped->Storage, "vault");
  auto none = decodeSecretList(R"({"data":null})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Secrets.empty());

  for (int status : {404, 405}) {
    API api;
    api.server.on("POST", "/api/projects/p1/secrets/refresh", json("{}", status));
    auto c = api.client();
    auto r = RefreshSecrets(c, bg(), "p1");
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::is(r.error(), ErrNotSupported)) << status;
    // The error matches ErrNotSupported and still carries the original status.
    EXPECT_TRUE(statusIs(r.error(), status));
  }
}

TEST(Secrets, EnvDetailsMergesAndReveals) {
  API api;
  api.server.on("GET", "/api/projects/p1/secrets",
                json(R"({"data":[{"name":"DUP","version":2},{"name":"EXT","source":"external"}],"can_view_values":true})"));
  api.server.on("GET", "/api/projects/p1/secrets/DUP/value", json(R"({"name":"DUP","value":"hidden"})"));
  auto c = api.client();
  auto p = withSecrets();

  auto plain = EnvDetails(c, bg(), p, false);
  ASSERT_TRUE(plain) << plain.error().message();
  ASSERT_EQ(plain->size(), 3u);  // DUP (the secret), EXT, PLAIN; ONLYCFG is replaced by the API's list
  EXPECT_EQ((*plain)[0].Name, "DUP");
  EXPECT_TRUE((*plain)[0].Secret);
  EXPECT_EQ((*plain)[0].Value, "");
  EXPECT_EQ((*plain)[1].Name, "EXT");
  EXPECT_EQ((*plain)[2].Name, "PLAIN");
  // Without revealing, no value may even be requested.
  for (const auto& r : api.requests()) EXPECT_EQ(r.path.find("/value"), std::string::npos);

  auto revealed = EnvDetails(c, bg(), p, true);
  ASSERT_TRUE(revealed) << revealed.error().message();
  EXPECT_EQ((*revealed)[0].Value, "hidden");
  EXPECT_TRUE((*revealed)[0].Revealed);
  EXPECT_FALSE((*revealed)[1].Revealed);  // external secrets are never revealed
}

TEST(Secrets, EnvDetailsPermissionsAndMissingAPI) {
  {
    API api;
    api.server.on("GET", "/api/projects/p1/secrets", json(R"({"data":[{"name":"S"}],"can_view_values":false})"));
    auto c = api.client();
    auto r = EnvDetails(c, bg(), withSecrets(), true);
    ASSERT_FALSE(r);
    // One listed secret plus a denied right is enough to fail the whole call, with an APIError
    // naming the missing permission.
    EXPECT_EQ(base::as<APIError>(r.error())->Permissions, std::vector<std::string>{"secrets.view_values"});
    EXPECT_EQ(r.error().message(),
              "GET /projects/p1/secrets: 403 reading secret values of app is not allowed (requires secrets.view_values)");
  }
  {
    API api;
    // The right is denied here too, but with no secrets listed there is nothing to reveal, so the
    // call succeeds.
    api.server.on("GET", "/api/projects/p1/secrets", json(R"({"data":[],"can_view_values":false})"));
    auto c = api.client();
    auto r = EnvDetails(c, bg(), withSecrets(), true);
    ASSERT_TRUE(r) << r.error().message();
  }
  {
    API api;  // no secrets endpoint: the configuration's view
    auto c = api.client();
    auto r = EnvDetails(c, bg(), withSecrets(), false);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 3u);
    // The entries come in name order, DUP, ONLYCFG, PLAIN, which puts the configuration's secret
    // key at index 1.
    EXPECT_EQ((*r)[1].Name, "ONLYCFG");
    EXPECT_TRUE((*r)[1].Secret);
  }
}

}  // namespace
}  // namespace zerv
