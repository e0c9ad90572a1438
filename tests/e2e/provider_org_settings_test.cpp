// The organisation settings end to end, against the shared fake platform: secret stores of each type with
// their trust data, a project's monthly cost limit with its data source, and the brand of a scope.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/driver/plugin_driver.hpp"
#include "testing/fake_platform.hpp"
#include "testing/fake_platform_projects.hpp"
#include "tests/e2e/provider_binary.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

class OrgSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    binary = providerBinary();
    if (binary.empty()) GTEST_SKIP() << "terraform-provider-zerv not built";
    for (const char* n : {"ZERV_API_URL", "ZERV_TOKEN", "ZERV_CONTEXT"}) unsetenv(n);
    tf = std::make_unique<Terraform>(
        Terraform::Options{.binary = binary, .env = {{"ZERV_CONFIG", "/nonexistent/zerv-config.yaml"}}});
  }

  std::string providerBlock() const {
    return json{{"api_url", platform.url()}, {"token", "t"}, {"poll_interval", "10ms"}}.dump();
  }
  Configuration config(std::vector<ResourceBlock> resources, std::vector<ResourceBlock> data = {}) const {
    return Configuration{.provider = providerBlock(), .resources = std::move(resources), .data = std::move(data)};
  }
  Value attr(const std::string& address, const Path& p) {
    auto v = framework::valueAt(tf->stateValue(address), p);
    return v ? *v : Value();
  }
  Value attr(const std::string& address, const char* name) { return attr(address, Path::Root(name)); }
  Value dataAttr(const std::string& address, const char* name) {
    auto it = tf->dataValues().find(address);
    if (it == tf->dataValues().end()) return Value();
    auto v = framework::valueAt(it->second, Path::Root(name));
    return v ? *v : Value();
  }
  void ok(const Diagnostics& d) { ASSERT_FALSE(d.hasError()) << d.toString() << "\n" << tf->pluginLogs(); }
  bool noChange(const Configuration& c) {
    Plan p = tf->plan(c);
    EXPECT_FALSE(p.diagnostics.hasError()) << p.diagnostics.toString();
    return p.empty();
  }
  // The JSON bodies of the requests of `method` on `path`, in arrival order.
  std::vector<json> bodies(const std::string& method, const std::string& path) {
    std::vector<json> out;
    for (const auto& r : platform.server().requests())
      if (r.method == method && r.path == path) out.push_back(r.body.empty() ? json() : json::parse(r.body));
    return out;
  }
  // The single diagnostic with `summary`, or none.
  static const framework::Diagnostic* find(const Diagnostics& d, const std::string& summary) {
    for (const auto& x : d)
      if (x.summary == summary) return &x;
    return nullptr;
  }

  std::string binary;
  FakePlatform platform;
  std::unique_ptr<Terraform> tf;
};

// ---------------------------------------------------------------------------------------------
// zerv_secret_store

struct StoreType {
  std::string type;
  json settings;           // a valid configuration; the first one is written with blanks around it
  std::string padded;      // that setting
  std::string optional;    // an optional setting that a second apply removes ("" for none)
  std::string required;    // a required setting left out to see "Missing setting"
};

const StoreType kStoreTypes[] = {
    {"vault", {{"server", " https://vault.example.test "}, {"role", "app"}, {"mount", "kv"}}, "server", "mount",
     "role"},
    {"aws", {{"region", " eu-west-1 "}, {"role_arn", "arn:aws:iam::1:role/zerv"}, {"audience", "sts"}}, "region",
     "audience", "role_arn"},
    {"gcp", {{"project_id", " acme "}, {"audience", "//iam.googleapis.com/p"}, {"service_account_email", "a@b.c"}},
     "project_id", "service_account_email", "audience"},
    {"azure", {{"vault_url", " https://kv.vault.azure.net "}, {"tenant_id", "t1"}, {"client_id", "c1"}}, "vault_url",
     "", "client_id"},
};

ResourceBlock storeBlock(const std::string& name, const std::string& type, const json& settings) {
  return {"zerv_secret_store", "s", json{{"name", name}, {"type", type}, {"settings", settings}}.dump()};
}

TEST_F(OrgSettings, SecretStoreOfEachType) {
  for (const auto& st : kStoreTypes) {
    SCOPED_TRACE(st.type);
    const std::string name = "store-" + st.type;
    tf = std::make_unique<Terraform>(
        Terraform::Options{.binary = binary, .env = {{"ZERV_CONFIG", "/nonexistent/zerv-config.yaml"}}});

    // The checks before any call: on the map element, or on settings for a missing one.
    json bad = st.settings;
    bad["secret_key"] = "s3cret";
    bad[st.padded] = "   ";
    bad.erase(st.required);
    Diagnostics d = tf->validate(config({storeBlock(name, st.type, bad)}));
    const framework::Diagnostic* unknown = find(d, "Unknown setting");
    EXPECT_NE(unknown, nullptr) << d.toString();
    if (unknown == nullptr) continue;
    EXPECT_EQ(unknown->path, Path::Root("settings").key("secret_key"));
    const framework::Diagnostic* empty = find(d, "Empty setting");
    EXPECT_NE(empty, nullptr) << d.toString();
    if (empty == nullptr) continue;
    EXPECT_EQ(empty->path, Path::Root("settings").key(st.padded));
    const framework::Diagnostic* missing = find(d, "Missing setting");
    EXPECT_NE(missing, nullptr) << d.toString();
    if (missing == nullptr) continue;
    EXPECT_EQ(missing->path, Path::Root("settings"));
    EXPECT_EQ(d.errorCount(), 3u) << d.toString();

    // Blanks the platform trims stay as configured, so the next plan is empty.
    auto c = config({storeBlock(name, st.type, st.settings)});
    ok(tf->apply(c));
    const std::string id = attr("zerv_secret_store.s", "id").asString();
    json rec = platform.record("secret_stores", id);
    EXPECT_TRUE(rec.is_object()) << id;
    if (!rec.is_object()) continue;
    const std::string configured = st.settings[st.padded];
    EXPECT_NE(rec["settings"][st.padded], configured);
    EXPECT_EQ(attr("zerv_secret_store.s", Path::Root("settings").key(st.padded)), Value::StringVal(configured));
    EXPECT_FALSE(attr("zerv_secret_store.s", "auth").isNull());
    EXPECT_TRUE(noChange(c));

    if (!st.optional.empty()) {
      // A setting removed from the configuration is sent as null; the others again with their values.
      json fewer = st.settings;
      fewer.erase(st.optional);
      auto c2 = config({storeBlock(name, st.type, fewer)});
      ok(tf->apply(c2));
      auto puts = bodies("PUT", "/api/secret-stores/" + id);
      EXPECT_FALSE(puts.empty());
      if (puts.empty()) continue;
      EXPECT_TRUE(puts.back()["settings"].contains(st.optional) && puts.back()["settings"][st.optional].is_null())
          << puts.back().dump();
      EXPECT_EQ(puts.back()["settings"][st.padded], configured) << puts.back().dump();
      EXPECT_FALSE(puts.back().contains("name")) << puts.back().dump();
      EXPECT_FALSE(platform.record("secret_stores", id)["settings"].contains(st.optional));
      EXPECT_TRUE(noChange(c2));
      c = c2;
    }

    // Import by name: the settings are the platform's as they are.
    tf->state().clear();
    ok(tf->importResource(c, "zerv_secret_store.s", name));
    EXPECT_EQ(attr("zerv_secret_store.s", "id"), Value::StringVal(id));
    EXPECT_EQ(attr("zerv_secret_store.s", Path::Root("settings").key(st.padded)),
              Value::StringVal(rec["settings"][st.padded].get<std::string>()));
    ok(tf->destroy(c));
    EXPECT_TRUE(platform.record("secret_stores", id).is_null());
  }
}

TEST_F(OrgSettings, SecretStoreTrustByIDAndByName) {
  // A store whose name looks like an ID: 26 letters and digits of the ID alphabet.
  const std::string idLike = "abcdefghjkmnpqrstvwxyz0123";
  const json settings = {{"server", "https://v"}, {"role", "app"}};
  auto trust = [&](const std::string& ref) {
    return ResourceBlock{"zerv_secret_store_trust", "t", json{{"store_id", ref}, {"region_id", "r1"}}.dump()};
  };
  for (const std::string& ref : {std::string("${zerv_secret_store.s.id}"), std::string("VAULT-MAIN"), idLike}) {
    SCOPED_TRACE(ref);
    const std::string name = ref == idLike ? idLike : "vault-main";
    // The store first: a data source that names it only by its name is read while planning.
    ok(tf->apply(config({storeBlock(name, "vault", settings)})));
    auto c = config({storeBlock(name, "vault", settings)}, {trust(ref)});
    ok(tf->apply(c));
    EXPECT_EQ(dataAttr("data.zerv_secret_store_trust.t", "store_id"),
              Value::StringVal(ref.starts_with("$") ? attr("zerv_secret_store.s", "id").asString() : ref));
    EXPECT_EQ(dataAttr("data.zerv_secret_store_trust.t", "service_account"), Value::StringVal("zerv-store-" + name));
    EXPECT_EQ(dataAttr("data.zerv_secret_store_trust.t", "region_name"), Value::StringVal("Region r1"));
    // The keys exactly as the platform wrote them; no audience for Vault's Kubernetes auth.
    EXPECT_EQ(dataAttr("data.zerv_secret_store_trust.t", "jwks"),
              Value::StringVal(R"({"keys": [ {"kty":"RSA","kid":"k1","n":"0vx7","e":"AQAB"} ]})"));
    EXPECT_TRUE(dataAttr("data.zerv_secret_store_trust.t", "audience").isNull());
    ok(tf->destroy(c));
  }
  Diagnostics d = tf->apply(config({}, {trust("nothing-here")}));
  const framework::Diagnostic* miss = find(d, "Secret store lookup failed");
  ASSERT_NE(miss, nullptr) << d.toString();
  // A new platform holds one store, "Vault"; the detail names the stores there are.
  EXPECT_EQ(miss->detail, "secret store \"nothing-here\" not found (stores: Vault)");
}

// ---------------------------------------------------------------------------------------------
// zerv_cost_limit

class CostLimits : public OrgSettings {
 protected:
  void SetUp() override {
    OrgSettings::SetUp();
    if (IsSkipped()) return;
    project("p1", "web");
  }
  // A project the platform knows, with this month's cost so far.
  void project(const std::string& id, const std::string& name, double monthToDate = 0) {
    seedProject(platform, {{"name", name}, {"service_type", "faas"}, {"runtime", "python"}, {"knative_region_id", "r1"}},
                {{"id", id}});
    platform.put("billing_month", id, {{"month_to_date", monthToDate}});
  }
  ResourceBlock limit(const std::string& project, const std::string& amount, const std::string& action) {
    return {"zerv_cost_limit", "l",
            R"({"project_id": ")" + project + R"(", "amount": )" + amount + R"(, "action": ")" + action + R"("})"};
  }
};

TEST_F(CostLimits, ExactAmountThroughPlanApplyAndRefresh) {
  auto c = config({limit("p1", "12.345", "notify")});
  ok(tf->apply(c));
  EXPECT_EQ(platform.record("cost_limits", "p1")["amount"].dump(), "12.345");
  EXPECT_EQ(attr("zerv_cost_limit.l", "currency"), Value::StringVal("EUR"));
  EXPECT_EQ(attr("zerv_cost_limit.l", "id"), Value::StringVal("p1"));
  EXPECT_TRUE(noChange(c));
  ok(tf->refresh(c));
  EXPECT_TRUE(noChange(c));

  // Import by the project's name: the same state, and still no difference.
  tf->state().clear();
  ok(tf->importResource(c, "zerv_cost_limit.l", "web"));
  EXPECT_EQ(attr("zerv_cost_limit.l", "project_id"), Value::StringVal("p1"));
  EXPECT_TRUE(noChange(c));
  project("p3", "idle");
  tf->state().clear();
  Diagnostics none = tf->importResource(config({limit("p3", "5", "notify")}), "zerv_cost_limit.l", "idle");
  const framework::Diagnostic* noLimit = find(none, "Import cost limit failed");
  ASSERT_NE(noLimit, nullptr) << none.toString();
  EXPECT_EQ(noLimit->detail, "Project idle has no monthly cost limit.");
  ok(tf->importResource(c, "zerv_cost_limit.l", "p1"));

  // The data source of the same type name reads the month's figures.
  auto withData = config({limit("p1", "12.345", "notify")},
                         {{"zerv_cost_limit", "m", R"({"project_id": "${zerv_cost_limit.l.project_id}"})"}});
  ok(tf->apply(withData));
  EXPECT_EQ(dataAttr("data.zerv_cost_limit.m", "action"), Value::StringVal("notify"));
  EXPECT_EQ(dataAttr("data.zerv_cost_limit.m", "state"), Value::StringVal("ok"));
  EXPECT_EQ(dataAttr("data.zerv_cost_limit.m", "warning_percent"), Value::NumberIntVal(80));
  EXPECT_TRUE(dataAttr("data.zerv_cost_limit.m", "warned_at").isNull());

  // Destroy removes the limit; the data source then reads no limit.
  ok(tf->destroy(withData));
  EXPECT_TRUE(platform.record("cost_limits", "p1").is_null());
  ok(tf->apply(config({}, {{"zerv_cost_limit", "m", R"({"project_id": "p1"})"}})));
  EXPECT_TRUE(dataAttr("data.zerv_cost_limit.m", "amount").isNull());
  EXPECT_EQ(dataAttr("data.zerv_cost_limit.m", "state"), Value::StringVal("none"));

  Diagnostics bad = tf->validate(config({limit("p1", "12.3456", "notify")}));
  const framework::Diagnostic* invalid = find(bad, "Invalid amount");
  ASSERT_NE(invalid, nullptr) << bad.toString();
  EXPECT_NE(invalid->detail.find("(got 12.3456)"), std::string::npos) << invalid->detail;
}

TEST_F(CostLimits, StopBelowThisMonthsCostWarnsAndSaves) {
  project("p2", "api", 50);
  Diagnostics d = tf->apply(config({limit("p2", "20", "stop")}));
  ok(d);
  ASSERT_NE(find(d, "Project stopped by its cost limit"), nullptr) << d.toString();
  EXPECT_EQ(attr("zerv_cost_limit.l", "action"), Value::StringVal("stop"));
  // Removing the limit leaves the project stopped, and says so.
  Diagnostics gone = tf->destroy(config({limit("p2", "20", "stop")}));
  ok(gone);
  EXPECT_NE(find(gone, "Project stays stopped"), nullptr) << gone.toString();
}

TEST_F(CostLimits, NoCostLimitsAndNoProject) {
  platform.setFeature("cost_limits", false);
  Diagnostics d = tf->apply(config({limit("p1", "10", "notify")}));
  ASSERT_NE(find(d, "Cost limits not available"), nullptr) << d.toString();
  platform.setFeature("cost_limits", true);
  d = tf->apply(config({limit("nope", "10", "notify")}));
  const framework::Diagnostic* failed = find(d, "Cost limit failed");
  ASSERT_NE(failed, nullptr) << d.toString();
  EXPECT_NE(failed->detail.find("404"), std::string::npos) << failed->detail;
  EXPECT_TRUE(tf->state().empty());
}

// ---------------------------------------------------------------------------------------------
// zerv_branding

TEST_F(OrgSettings, BrandingScopeFromPermissions) {
  struct Case {
    const char* name;
    json permissions;  // null: the default administrator; "404": no permissions endpoint
    std::string want;
  } cases[] = {
      {"platform administrator", nullptr, "install"},
      {"member of a multi-tenant installation", {{"edition", "multi"}, {"platform_admin", false}}, "organization"},
      {"no permissions endpoint", "404", "install"},
  };
  platform.put("branding", "install", {{"stored", json::object()}, {"tenant_overrides_enabled", true}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform.setFeature("permissions", c.permissions != "404");
    if (c.permissions.is_object()) platform.put("permissions", "me", c.permissions);
    else platform.erase("permissions", "me");
    auto cfg = config({{"zerv_branding", "b", R"({"product_name": "Acme"})"}});
    ok(tf->apply(cfg));
    EXPECT_EQ(attr("zerv_branding.b", "scope"), Value::StringVal(c.want));
    EXPECT_EQ(attr("zerv_branding.b", "id"), Value::StringVal(c.want));
    EXPECT_EQ(platform.record("branding", c.want)["stored"]["product_name"], "Acme");
    EXPECT_TRUE(noChange(cfg));
    ok(tf->destroy(cfg));
  }
}

TEST_F(OrgSettings, BrandingWholeBrandAndReset) {
  platform.put("branding", "install",
               {{"stored", {{"login_text", "Set in the console"}, {"logo_light_url", "/a/l.png"}, {"logo_light_uploaded", true}}},
                {"tenant_overrides_enabled", true}});
  auto cfg = config({{"zerv_branding", "b",
                      R"({"scope": "install", "product_name": "Acme", "primary_color": "#2563EB",
                          "footer_links": [{"label": "Docs", "url": "https://docs.example.test"}]})"}});
  ok(tf->apply(cfg));
  auto puts = bodies("PUT", "/api/admin/branding");
  ASSERT_EQ(puts.size(), 1u);
  const json& sent = puts[0];
  EXPECT_EQ(sent["product_name"], "Acme");
  for (const char* unset : {"company_name", "login_text", "logo_light_url", "support_url", "powered_by"})
    EXPECT_TRUE(sent.contains(unset) && sent[unset].is_null()) << unset << ": " << sent.dump();
  EXPECT_FALSE(sent.contains("tenant_overrides_enabled")) << sent.dump();
  // The uploaded logo stays while its attribute is unset; the console's text was cleared.
  json stored = platform.record("branding", "install")["stored"];
  EXPECT_EQ(stored["logo_light_uploaded"], true);
  EXPECT_FALSE(stored.contains("login_text"));
  EXPECT_TRUE(noChange(cfg));

  ok(tf->destroy(cfg));
  puts = bodies("PUT", "/api/admin/branding");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_TRUE(puts[1]["product_name"].is_null());
  EXPECT_TRUE(puts[1]["footer_links"].is_null());
  EXPECT_FALSE(puts[1].contains("tenant_overrides_enabled"));
  EXPECT_FALSE(platform.record("branding", "install")["stored"].contains("product_name"));
  EXPECT_EQ(platform.record("branding", "install")["tenant_overrides_enabled"], true);
}

TEST_F(OrgSettings, BrandingInstallOnlySettings) {
  struct Case {
    const char* body;
    const char* path;  // "" when the configuration passes
  } cases[] = {
      {R"({"scope": "organization", "powered_by": false})", "powered_by"},
      {R"({"scope": "organization", "tenant_branding_enabled": true})", "tenant_branding_enabled"},
      // Not known yet (an input variable that may be null): judged when Terraform validates the known value.
      {R"({"scope": "organization", "powered_by": "${unknown}"})", ""},
      {R"({"scope": "install", "powered_by": true, "tenant_branding_enabled": true})", ""},
      {R"({"powered_by": true})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Diagnostics d = tf->validate(config({{"zerv_branding", "b", c.body}}));
    const framework::Diagnostic* only = find(d, "Install-only setting");
    if (!*c.path) {
      EXPECT_FALSE(d.hasError()) << d.toString();
      continue;
    }
    EXPECT_NE(only, nullptr) << d.toString();
    if (only == nullptr) continue;
    EXPECT_EQ(only->path, Path::Root(c.path));
  }
}

TEST_F(OrgSettings, BrandingImportByScopeName) {
  platform.put("branding", "organization", {{"stored", {{"product_name", "Acme"}}}});
  auto cfg = config({{"zerv_branding", "b", R"({"product_name": "Acme"})"}});
  Diagnostics refused = tf->importResource(cfg, "zerv_branding.b", "Install");
  const framework::Diagnostic* invalid = find(refused, "Invalid import id");
  ASSERT_NE(invalid, nullptr) << refused.toString();
  EXPECT_EQ(invalid->detail, "Use install or organization.");
  EXPECT_TRUE(platform.server().requests().empty());

  // The import itself asks the platform nothing; the read after it reads the scope's brand.
  ok(tf->importResource(cfg, "zerv_branding.b", "organization"));
  EXPECT_EQ(attr("zerv_branding.b", "scope"), Value::StringVal("organization"));
  EXPECT_EQ(attr("zerv_branding.b", "product_name"), Value::StringVal("Acme"));
  ASSERT_EQ(platform.server().requests().size(), 1u);
  EXPECT_EQ(platform.server().requests()[0].path, "/api/tenant/branding");

  // As Terraform's import command does, the driver refuses a provider configuration that is not known
  // (under `terraform plan` with an import block such an import runs; see the acceptance suite).
  tf->state().clear();
  Configuration unknownURL{.provider = R"({"api_url": "${unknown}", "token": "t"})", .resources = cfg.resources};
  Diagnostics d = tf->importResource(unknownURL, "zerv_branding.b", "organization");
  const framework::Diagnostic* unconfigured = find(d, "Invalid provider configuration");
  ASSERT_NE(unconfigured, nullptr) << d.toString();
  EXPECT_EQ(unconfigured->detail, "The configuration for provider[\"registry.terraform.io/ostrel/zerv\"] depends on "
                                  "values that cannot be determined until apply.");
}

}  // namespace
}  // namespace zervtest
