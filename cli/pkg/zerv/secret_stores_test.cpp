/*
 * Tests how stores are picked, what the requests carry and how answers decode. Tests that need a
 * server create an API fixture, register fixed answers with server.on and read what arrived from
 * requests(); the routes carry an /api prefix that the tested code's own paths lack. A fixture
 * without a registered route plays an API that has no secret stores. Picking, decoding and the
 * tables are tested directly on values, with no server.
 */
#include "cli/pkg/zerv/secret_stores.hpp"

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using namespace areatest;

// The picking tests need only an ID and a name; the other fields keep their defaults.
SecretStore store(std::string id, std::string name) {
  SecretStore s;
  s.ID = std::move(id);
  s.Name = std::move(name);
  return s;
}

TEST(SecretStores, TolerantSettingsAndRegions) {
  // Each text gives one member a wrong shape. In the last of each kind the outer object is right
  // but an entry is not, such as the number 7 for a status, and the whole map must come out empty.
  for (const char* raw : {R"({"settings":null})", R"({"settings":[]})", R"({"settings":{"a":1}})", R"({"settings":5})",
                          R"({"regions":["x"]})", R"({"regions":{"r1":{"status":7}}})"}) {
    auto s = base::json::unmarshal<SecretStore>(raw);
    ASSERT_TRUE(s) << raw << ": " << s.error().message();
    EXPECT_TRUE(s->Settings.empty()) << raw;
    EXPECT_TRUE(s->Regions.empty()) << raw;
  }
  auto s = base::json::unmarshal<SecretStore>(
      R"({"id":"s1","settings":{"server":"https://v"},"regions":{"r1":{"status":"ready"}},"refresh_interval":60})");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Settings.at("server"), "https://v");
  EXPECT_EQ(s->Regions.at("r1").Status, "ready");
  // Tolerance covers the two maps only: a wrong type in a plain member still fails the store.
  EXPECT_FALSE(base::json::unmarshal<SecretStore>(R"({"refresh_interval":"soon"})"));
}

TEST(SecretStores, PickPrefersIDThenExactNameThenOneNameWithoutCase) {
  // In name order, as ListSecretStores hands them over: "PROD" < "Prod" < "Vault" < "s1" < "vault".
  const std::vector<SecretStore> list = {store("s5", "PROD"), store("s4", "Prod"), store("s1", "Vault"),
                                         store("s3", "s1"), store("s2", "vault"), store("s6", "Main")};
  // Here want is the ID of the expected store, since names in the list differ only by case.
  struct Case {
    std::string ref, want;
  };
  // An ID wins over a name, an exact name over one that differs only in case (wherever it stands in the
  // list), and a name that differs only in case is taken when it is the only such name.
  const Case cases[] = {{"s1", "s1"},     {"vault", "s2"}, {"Vault", "s1"}, {" s3 ", "s3"}, {"Prod", "s4"},
                        {"PROD", "s5"},   {"s2", "s2"},    {"  MAIN ", "s6"}, {"main", "s6"}};
  // "s1" is the ID of "Vault" and also the name of store s3; the ID wins, so s1 is expected. "
  // MAIN " is trimmed and then matches "Main" alone, giving s6.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.ref);
    auto s = PickSecretStore(list, tc.ref);
    // A failed expectation lets the loop go on to the other references, which is why the result is
    // tested again before it is read.
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    if (s) {
      EXPECT_EQ(s->ID, tc.want);
    }
  }
  // Several names equal without regard to case and none exactly: no store is guessed.
  for (const char* ref : {"VAULT", "prod"}) {
    SCOPED_TRACE(ref);
    auto ambiguous = PickSecretStore(list, ref);
    EXPECT_FALSE(ambiguous);
    if (!ambiguous) {
      // Candidates appear in the order of the list, each with its ID, so the user can repeat the
      // command with one of them.
      const std::string want = std::string(ref) == "VAULT" ? "Vault (s1), vault (s2)" : "PROD (s5), Prod (s4)";
      EXPECT_EQ(ambiguous.error().message(),
                "secret store " + base::quote(ref) +
                    " is ambiguous: it matches several stores without regard to case (" + want +
                    "); use the exact name or the ID");
    }
  }
}

TEST(SecretStores, PickFailures) {
  auto none = PickSecretStore({}, "x");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "secret store \"x\" not found: the organization has none (create one in Settings → Secret stores)");
  // The quote inside the reference must come out escaped, so that the end of the quoted text stays
  // clear in the message.
  auto missing = PickSecretStore({store("1", "a"), store("2", "b")}, "c\"");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "secret store \"c\\\"\" not found (stores: a, b)");
}

TEST(SecretStores, ListSortsAndFinds) {
  API api;
  // The answer puts "b" first, so finding "a" at index 0 proves that the list was sorted.
  api.server.on("GET", "/api/secret-stores", json(R"({"data":[{"id":"2","name":"b"},{"id":"1","name":"a"}]})"));
  auto c = api.client();
  auto list = ListSecretStores(c, bg());
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Name, "a");
  auto miss = FindSecretStore(c, bg(), "z");
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().message(), "secret store \"z\" not found (stores: a, b)");

  // No route is registered here, and the resulting error must still be ErrNotSupported after
  // passing through FindSecretStore.
  API old;
  auto oc = old.client();
  auto absent = FindSecretStore(oc, bg(), "a");
  ASSERT_FALSE(absent);
  EXPECT_TRUE(base::is(absent.error(), ErrNotSupported));

  API broken;
  // A JSON string parses but is not a list, so the failure belongs to decoding and carries the
  // decode prefix.
  broken.server.on("GET", "/api/secret-stores", json(R"("nope")"));
  auto bc = broken.client();
  auto bad = ListSecretStores(bc, bg());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("decode GET /secret-stores: ")) << bad.error().message();
}

TEST(SecretStores, WriteBodies) {
  SecretStoreUpdate up;
  EXPECT_EQ(base::json::dump(up.body()), "{}");
  // Zero must reach the body as null, unlike the untouched update above, which leaves the member
  // out.
  up.RefreshInterval = 0;
  up.Settings.emplace();
  (*up.Settings)["mount"] = std::nullopt;
  (*up.Settings)["role"] = "app";
  up.Name = "n";
  EXPECT_EQ(base::json::dump(up.body()), R"({"name":"n","refresh_interval":null,"settings":{"mount":null,"role":"app"}})");
  up.RefreshInterval = 30;
  EXPECT_EQ(base::json::dump(up.body()), R"({"name":"n","refresh_interval":30,"settings":{"mount":null,"role":"app"}})");

  API api;
  api.server.on("POST", "/api/secret-stores", json(R"({"data":{"id":"s1","name":"v"}})"));
  // Registered under the escaped form of the ID "s/1", so the call below succeeds only if the
  // slash was encoded.
  api.server.on("GET", "/api/secret-stores/s%2F1/trust", json(R"({"data":{"issuer":"https://i","region":{"id":"r"}}})"));
  auto c = api.client();
  SecretStoreInput in;
  in.Name = "v";
  in.Provider = "vault";
  auto created = CreateSecretStore(c, bg(), in);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->ID, "s1");
  auto trust = GetSecretStoreTrust(c, bg(), "s/1", "");
  ASSERT_TRUE(trust) << trust.error().message();
  EXPECT_EQ(trust->Issuer, "https://i");
  auto reqs = api.requests();
  // Requests are kept in the order they arrived: the create is first, the trust second. Unset auth
  // and refresh_interval are left out, but settings goes out as {}.
  EXPECT_EQ(reqs[0].body, R"({"name":"v","provider":"vault","settings":{}})");
  // An empty region is still sent as a parameter with no value.
  EXPECT_EQ(reqs[1].query, "region_id=");
}

TEST(SecretStores, TrustKeepsTheKeysAsSent) {
  struct Case {
    std::string answer, jwks;
    std::optional<std::vector<std::string>> pem;
  } cases[] = {
      {R"({"data":{"jwks": {"keys":[{"kid":"a","n":"x"}], "b":1.50} ,"pem_keys":["k"]}})",
       R"({"keys":[{"kid":"a","n":"x"}], "b":1.50})", std::vector<std::string>{"k"}},
      {R"({"data":{"jwks":null,"pem_keys":null}})", "null", std::nullopt},
      {R"({"data":{"pem_keys":[]}})", "", std::vector<std::string>{}},
      {R"({"data":{}})", "", std::nullopt},
  };
  // The odd spacing and 1.50 would change if the keys were re-encoded. The cases also separate an
  // empty pem_keys list from none, and a null jwks, kept as its text, from an absent one.
  for (const auto& tc : cases) {
    // A new server for each case gives the same route a different answer and makes request 0 the
    // one this case sent.
    API api;
    api.server.on("GET", "/api/secret-stores/s1/trust", json(tc.answer));
    auto c = api.client();
    auto trust = GetSecretStoreTrust(c, bg(), "s1", "r1");
    EXPECT_TRUE(trust) << tc.answer << ": " << trust.error().message();
    if (!trust) continue;
    EXPECT_EQ(trust->JWKS.text, tc.jwks) << tc.answer;
    EXPECT_EQ(trust->PEMKeys, tc.pem) << tc.answer;
    EXPECT_EQ(api.requests()[0].query, "region_id=r1");
  }
  API broken;
  broken.server.on("GET", "/api/secret-stores/s1/trust", json(R"({"data":{"issuer":5}})"));
  auto bc = broken.client();
  // The prefix must name the full path even though the request was already handed to the client
  // when decoding failed.
  auto bad = GetSecretStoreTrust(bc, bg(), "s1", "");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("decode GET /secret-stores/s1/trust: ")) << bad.error().message();
}

TEST(SecretStores, Tables) {
  const auto& settings = secretStoreSettings();
  ASSERT_EQ(settings.at("vault").size(), 8u);
  EXPECT_EQ(settings.at("vault")[0].Name, "server");
  // The second gcp setting is audience, which is required there but optional for vault and aws.
  EXPECT_TRUE(settings.at("gcp")[1].Required);
  EXPECT_EQ(secretStoreAuthMethods().at("vault"), (std::vector<std::string>{"kubernetes", "jwt"}));
  EXPECT_FALSE(settings.contains("onprem"));
}

}  // namespace
}  // namespace zerv
