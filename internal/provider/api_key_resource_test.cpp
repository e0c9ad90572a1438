// zerv_api_key: following a rotation chain, and the copy of the platform's key.
#include "internal/provider/api_key_resource.hpp"

#include <gtest/gtest.h>

#include <string>

#include "internal/provider/api_product.hpp"
#include "testing/fake_server.hpp"

namespace provider {
namespace {

using zervtest::Reply;

// Checks the two places where the platform's view of a key meets the state. The first test serves
// key lists from a fake server and looks at which key currentAPIKey picks, starting from A each
// time. The second calls apiKeyModel::fromAPI three times on one model, so each step starts from
// what the step before left in it.
TEST(APIKeyCurrent, FollowsTheRotationChainToALiveKey) {
  zervtest::FakeServer server;
  auto api = zerv::Client::New(zerv::Options{.APIURL = server.url(), .Token = "t", .Retries = -1});
  ASSERT_TRUE(api);
  base::Context ctx = base::Context::background();
  struct Case {
    const char* what;
    int status;
    std::string list;
    std::string want;  // "" : no key
  } cases[] = {
      {"A revoked, B from A, C from B", 200,
       R"([{"id":"A","status":"revoked","revoked_at":"x"},{"id":"B","rotated_from_id":"A","status":"revoked"},
           {"id":"C","rotated_from_id":"B","status":"active"}])",
       "C"},
      {"the chain ends revoked", 200, R"([{"id":"A","status":"active"},{"id":"B","rotated_from_id":"A","status":"revoked"}])",
       ""},
      {"not listed", 200, R"([{"id":"Z","status":"active"}])", ""},
      {"the later successor wins", 200,
       R"([{"id":"A"},{"id":"B","rotated_from_id":"A"},{"id":"B2","rotated_from_id":"A","status":"active"}])", "B2"},
      {"a loop stops after as many steps as keys", 200,
       R"([{"id":"A","rotated_from_id":"B","status":"active"},{"id":"B","rotated_from_id":"A","status":"active"}])",
       "A"},
      {"consumer gone", 404, "", ""},
  };
  for (const auto& c : cases) {
    server.clear();
    // The 404 case registers no route and relies on the fake server's answer to an unknown path
    // counting as not found.
    if (c.status == 200)
      server.on("GET", "/api/api-consumers/c1/keys", Reply::json(200, R"({"data":)" + c.list + "}"));
    auto k = currentAPIKey(ctx, *api, "c1", "A");
    EXPECT_TRUE(k) << c.what << ": " << k.error().message();
    if (!k) continue;
    EXPECT_EQ(*k ? (*k)->ID : std::string(), c.want) << c.what;
  }
  // A server error must come back as an error and not as "no key", since Read would otherwise drop
  // a living key from the state.
  server.clear();
  server.on("GET", "/api/api-consumers/c1/keys", Reply::json(500, R"({"message":"boom"})"));
  EXPECT_FALSE(currentAPIKey(ctx, *api, "c1", "A"));
}

TEST(APIKeyModel, ScopesAndExpiryKeepTheHeldFormOfTheSameThing) {
  zerv::APIKey k;
  k.ID = "k1";
  k.ConsumerID = "c1";
  k.Name = "production";
  k.Prefix = "zk_live_abc";
  k.Status = "active";
  k.ExpiresAt = "2027-01-01T00:00:00Z";
  // Routes and methods both stand in the reverse of the held order, so the comparison has to
  // ignore order at both levels.
  k.Scopes = {{"r2", {}}, {"r1", {"POST", "GET"}}};

  framework::Diagnostics d;
  auto scope = [&](std::string route, std::optional<std::vector<std::string>> methods) {
    keyScopeModel s{.RouteID = types::StringValue(route), .Methods = stringSet(methods, d)};
    return s;
  };
  apiKeyModel m;
  // One o'clock at +01:00 is midnight UTC, the same instant as k.ExpiresAt in other words.
  m.ExpiresAt = types::StringValue("2027-01-01T01:00:00+01:00");
  m.Scopes = types::ListValueFrom(types::ObjectType(keyScopeAttrTypes()),
                                  std::vector<keyScopeModel>{scope("r1", std::vector<std::string>{"GET", "POST"}),
                                                             scope("r2", std::nullopt)},
                                  d);
  // Copied before the call, to compare the whole list, order included, with what fromAPI leaves.
  const types::List held = m.Scopes;
  m.fromAPI(k, d);
  EXPECT_EQ(m.ExpiresAt, types::StringValue("2027-01-01T01:00:00+01:00"));
  EXPECT_EQ(m.Scopes, held) << "the same scopes in another order";
  EXPECT_TRUE(m.PlanID.isNull());

  // Really different scopes must replace the held list: two items become one.
  k.Scopes = {{"r1", {"GET"}}};
  m.fromAPI(k, d);
  std::vector<keyScopeModel> got;
  d.append(m.Scopes.elementsAs(got));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].RouteID, types::StringValue("r1"));

  // With no scopes left the list must become null and not empty.
  k.Scopes.clear();
  m.fromAPI(k, d);
  EXPECT_TRUE(m.Scopes.isNull());
  EXPECT_FALSE(d.hasError()) << d.toString();
}

}  // namespace
}  // namespace provider
