// zerv_secret_store: the configuration checks, the store's settings in state, and the change record.
#include "internal/provider/secret_store_resource.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace provider {
namespace {

using framework::Path;

// Tests for the pure parts of the secret store resource: the configuration checks, the copy of an
// API store into the model, and the update record built from plan and state. No request is made;
// small builders make the models and the API store, and table cases feed them to
// validateSecretStore and fromAPI. Diagnostics are compared by position, so the order in which the
// checks report is part of what is tested. Update records are compared as dumped JSON text.
types::Map settingsMap(const std::map<std::string, types::String>& entries) {
  framework::Diagnostics d;
  return types::MapValueFrom(types::StringType(), entries, d);
}

// A null type stands for a type that is still unknown while planning, and auth is null unless a
// case sets it. Missing settings are simply left out of the map.
secretStoreModel config(const char* type, std::map<std::string, types::String> settings,
                        types::String auth = types::StringNull()) {
  secretStoreModel m;
  m.Type = type ? types::StringValue(type) : types::StringUnknown();
  m.Auth = auth;
  m.Settings = settingsMap(settings);
  return m;
}

types::String S(const char* s) { return types::StringValue(s); }

// The parts of an expected diagnostic that are compared. The path matters as much as the text: a
// missing setting is reported on the whole map, an unknown or empty one on its own key.
struct diag {
  std::string summary;
  Path path;
  std::string detail;
};

TEST(SecretStoreValidate, AuthAndSettings) {
  const Path settings = Path::Root("settings");
  struct Case {
    const char* name;
    secretStoreModel config;
    std::vector<diag> want;
  } cases[] = {
      {"vault with cloud auth", config("vault", {{"server", S("https://v")}, {"role", S("app")}}, S("workload_identity")),
       {{"Invalid auth", Path::Root("auth"), "A vault store authenticates with kubernetes or jwt."}}},
      {"aws with jwt", config("aws", {{"region", S("eu-west-1")}, {"role_arn", S("arn")}}, S("jwt")),
       {{"Invalid auth", Path::Root("auth"), "A aws store authenticates with workload_identity."}}},
      {"a credential", config("aws", {{"region", S("eu-west-1")}, {"role_arn", S("arn")}, {"secret_key", S("k")}}),
       {{"Unknown setting", settings.key("secret_key"),
         "\"secret_key\" is not a setting of a aws store (it takes audience, region, role_arn). A store trusts the "
         "region's identity; Zerv takes no credential for it."}}},
      {"missing role", config("vault", {{"server", S("https://v")}}),
       {{"Missing setting", settings, "A vault store needs the setting \"role\"."}}},
      {"missing both, role first", config("vault", {}),
       {{"Missing setting", settings, "A vault store needs the setting \"role\"."},
        {"Missing setting", settings, "A vault store needs the setting \"server\"."}}},
      {"kv_version v3", config("vault", {{"server", S("s")}, {"role", S("r")}, {"kv_version", S("v3")}}),
       {{"Invalid kv_version", settings.key("kv_version"), "Use v1 or v2."}}},
      {"kv_version v1", config("vault", {{"server", S("s")}, {"role", S("r")}, {"kv_version", S("v1")}}), {}},
      {"kv_version unknown",
       config("vault", {{"server", S("s")}, {"role", S("r")}, {"kv_version", types::StringUnknown()}}), {}},
      {"blank setting", config("gcp", {{"project_id", S("  ")}, {"audience", S("a")}}),
       {{"Empty setting", settings.key("project_id"), "Leave the setting out instead of setting it empty."}}},
      {"unknown value", config("gcp", {{"project_id", types::StringUnknown()}, {"audience", S("a")}}), {}},
      {"azure complete", config("azure", {{"vault_url", S("https://k")}, {"tenant_id", S("t")}, {"client_id", S("c")}}),
       {}},
      {"type unknown", config(nullptr, {{"anything", S("")}}), {}},
  };
  for (const auto& c : cases) {
    framework::Diagnostics diags;
    validateSecretStore(c.config, diags);
    // The count is checked first, with all reported diagnostics in the failure text, because the
    // loop below indexes both lists with the same i.
    EXPECT_EQ(diags.size(), c.want.size()) << c.name << ": " << diags.toString();
    // EXPECT_EQ does not end the test, so without this skip a shorter result would be indexed past
    // its end.
    if (diags.size() != c.want.size()) continue;
    // Compared in order: an empty vault configuration must report "role" before "server".
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(diags[i].summary, c.want[i].summary) << c.name;
      EXPECT_EQ(diags[i].path, c.want[i].path) << c.name;
      EXPECT_EQ(diags[i].detail, c.want[i].detail) << c.name;
    }
  }
  // A settings map that is unknown as a whole is not checked, and neither is an unknown auth.
  secretStoreModel unknownMap = config("vault", {}, types::StringUnknown());
  // Replaces the empty map, which would otherwise give the two "Missing setting" errors of the
  // case "missing both, role first".
  unknownMap.Settings = types::MapUnknown(types::StringType());
  framework::Diagnostics none;
  validateSecretStore(unknownMap, none);
  EXPECT_TRUE(none.empty()) << none.toString();
}

// An API store with fixed members around the given settings. Audience and Regions stay unset,
// which the import and bare cases below depend on.
zerv::SecretStore store(std::map<std::string, std::string> settings) {
  zerv::SecretStore s;
  s.ID = "01J0000000000000000000000A";
  s.Name = "vault";
  s.Provider = "vault";
  s.Auth = "kubernetes";
  for (auto& [k, v] : settings) s.Settings[k] = v;
  s.RefreshInterval = 3600;
  s.KubernetesName = "zerv-store-vault";
  return s;
}

TEST(SecretStoreState, SettingsFromTheStore) {
  struct Case {
    const char* name;
    std::map<std::string, types::String> held;
    std::map<std::string, std::string> api;
    bool applied;
    std::map<std::string, types::String> want;
  } cases[] = {
      {"read keeps stray spaces the API trimmed", {{"server", S(" https://v ")}, {"role", S("app")}},
       {{"server", "https://v"}, {"role", "app"}}, false, {{"server", S(" https://v ")}, {"role", S("app")}}},
      {"read takes a real change", {{"server", S("https://v")}, {"role", S("app")}},
       {{"server", "https://w"}, {"role", "app"}}, false, {{"server", S("https://w")}, {"role", S("app")}}},
      {"read shows what the platform added and dropped", {{"server", S("s")}, {"role", S("r")}},
       {{"server", "s"}, {"mount", "secret"}}, false, {{"server", S("s")}, {"mount", S("secret")}}},
      {"apply keeps the configured settings", {{"server", S("https://v/")}, {"role", S("r")}},
       {{"server", "https://v"}, {"role", "r"}, {"kv_version", "v2"}}, true,
       {{"server", S("https://v/")}, {"role", S("r")}}},
  };
  for (const auto& c : cases) {
    secretStoreModel m;
    // The held map is what the model has before the copy; fromAPI weighs it against the API's
    // settings or, after an apply, keeps it.
    m.Settings = settingsMap(c.held);
    framework::Diagnostics d;
    m.fromAPI(store(c.api), c.applied, d);
    EXPECT_FALSE(d.hasError()) << d.toString();
    // The whole map is compared, so an extra or a lost key fails too: with held server and role
    // and an API answer of server and mount, a read must end with server and mount.
    EXPECT_EQ(m.Settings, settingsMap(c.want)) << c.name << ": " << m.Settings.toString();
  }

  // An import starts from a null map and takes the store's settings as they are.
  secretStoreModel imported;
  imported.Settings = types::MapNull(types::StringType());
  imported.Regions = types::MapNull(types::ObjectType(storeRegionAttrTypes()));
  auto s = store({{"server", "s"}});
  // The empty message and check time must become null in state, not empty strings.
  s.Regions["r1"] = zerv::SecretStoreRegionStatus{"pending", "", ""};
  s.Regions["r2"] = zerv::SecretStoreRegionStatus{"failed", "no route", "2026-01-01T00:00:00Z"};
  framework::Diagnostics d;
  imported.fromAPI(s, false, d);
  ASSERT_FALSE(d.hasError()) << d.toString();
  EXPECT_EQ(imported.Settings, settingsMap({{"server", S("s")}}));
  // The store has no audience, so the attribute must be null rather than "".
  EXPECT_EQ(imported.Audience, types::StringNull());
  EXPECT_EQ(imported.RefreshInterval, types::Int64Value(3600));
  const auto& regions = imported.Regions.elements();
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions.at("r1").attributes().at("status"), framework::Value::StringVal("pending"));
  EXPECT_TRUE(regions.at("r1").attributes().at("message").isNull());
  EXPECT_TRUE(regions.at("r1").attributes().at("checked_at").isNull());
  EXPECT_EQ(regions.at("r2").attributes().at("message"), framework::Value::StringVal("no route"));

  // A model that was given no maps, with a store that has no settings or regions: both must come
  // out as empty maps, not null.
  secretStoreModel bare;
  bare.fromAPI(store({}), false, d);
  EXPECT_FALSE(bare.Regions.isNull());
  EXPECT_TRUE(bare.Regions.elements().empty());
  EXPECT_FALSE(bare.Settings.isNull());
}

TEST(SecretStoreChange, SendsAllSettingsAndOnlyChangedMembers) {
  secretStoreModel state, plan;
  state.Name = S("vault");
  state.Auth = S("kubernetes");
  state.RefreshInterval = types::Int64Value(3600);
  state.Settings = settingsMap({{"server", S("s")}, {"role", S("r")}, {"mount", S("kv")}});
  // Starts the plan as a copy of the state, so that the settings are the sole difference in the
  // first check.
  plan = state;
  plan.Settings = settingsMap({{"server", S("s")}, {"role", S("r2")}});
  framework::Diagnostics d;
  auto up = secretStoreChange(plan, state, d);
  // "mount" is in the state but not in the plan, so it is sent as null; "role" changed from r to
  // r2; "server" is sent although it is unchanged. Name, auth and refresh interval equal the state
  // and are absent.
  EXPECT_EQ(base::json::dump(up.body()), R"({"settings":{"mount":null,"role":"r2","server":"s"}})");

  plan.Name = S("vault-2");
  plan.Auth = S("jwt");
  plan.RefreshInterval = types::Int64Value(60);
  up = secretStoreChange(plan, state, d);
  // The text comparison is exact, so it also relies on the keys being dumped in alphabetical
  // order. Here the three other members differ from the state and join the settings.
  EXPECT_EQ(base::json::dump(up.body()),
            R"({"auth":"jwt","name":"vault-2","refresh_interval":60,"settings":{"mount":null,"role":"r2","server":"s"}})");

  // Unknown values differ from the state but hold nothing that could be sent, so they must leave
  // their members unset.
  plan.Auth = types::StringUnknown();
  plan.RefreshInterval = types::Int64Unknown();
  // Back to the state's name, so this member is unset because it is unchanged, not because it is
  // unknown.
  plan.Name = state.Name;
  up = secretStoreChange(plan, state, d);
  EXPECT_FALSE(up.Auth);
  EXPECT_FALSE(up.RefreshInterval);
  EXPECT_FALSE(up.Name);
  // The same diagnostics went through all three calls, so this covers each of them.
  EXPECT_FALSE(d.hasError()) << d.toString();
}

}  // namespace
}  // namespace provider
