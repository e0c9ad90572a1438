// Objects that went away outside Terraform: a delete that meets one already gone succeeds, and a read
// that finds one gone removes it from the state, across the organisation resources.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/driver/plugin_driver.hpp"
#include "testing/fake_platform.hpp"
#include "testing/fake_platform_projects.hpp"
#include "tests/e2e/provider_fixture.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

class ProviderGone : public ProviderE2E {
 protected:
  ProviderGone() : ProviderE2E("zerv_role", "r") {}
  void SetUp() override {
    ProviderE2E::SetUp();
    if (IsSkipped()) return;
    seedWebProject(platform, "p1");
    platform.with([](json& r) {
      r["environments"]["p1"]["e7"] = {{"id", "e7"}, {"name", "staging"}, {"is_primary", false}, {"position", 10}};
    });
  }
  Configuration config(const std::string& type, const json& body) const {
    return Configuration{.provider = providerBlock(), .resources = {{type, "x", body.dump()}}};
  }
};

const json kRole = {{"name", "Auditors"}, {"permissions", {"env.edit"}}};
const json kStore = {{"name", "vault-main"}, {"type", "vault"}, {"settings", {{"server", "https://v"}, {"role", "app"}}}};
const json kBrand = {{"product_name", "Acme"}};
const json kLimit = {{"project_id", "p1"}, {"amount", 10}, {"action", "notify"}};
const json kEnvironment = {{"project_id", "p1"}, {"name", "qa"}};
const json kEnvironmentSecret = {{"project_id", "p1"}, {"environment", "staging"}, {"name", "TOKEN"}, {"value", "v"}};
const json kConnection = {{"project_id", "p1"}, {"environment", "staging"}, {"name", "orders"},
                          {"routing_key", "orders-db"}, {"database", "orders"}, {"username", "app"},
                          {"link_token", "tok"}, {"password", "pw"}};

TEST_F(ProviderGone, DeletesOfObjectsAlreadyGoneSucceed) {
  struct Case {
    const char* what;
    std::string type;
    json body;
    std::string method, path;  // the delete's request, answered 404 once
  } cases[] = {
      {"role", "zerv_role", kRole, "DELETE", "/api/roles/"},
      {"secret store", "zerv_secret_store", kStore, "DELETE", "/api/secret-stores/"},
      // A brand is reset, not deleted: the reset of a scope that answers 404 is done.
      {"branding", "zerv_branding", kBrand, "PUT", "/api/admin/branding"},
      // A 404 that names no environment: nothing is left at that path either.
      {"environment", "zerv_environment", kEnvironment, "DELETE", "/api/projects/p1/environments/"},
      {"environment secret", "zerv_environment_secret", kEnvironmentSecret, "DELETE",
       "/api/projects/p1/environments/staging/secrets/"},
      {"private connection", "zerv_private_connection", kConnection, "DELETE", "/api/projects/p1/private-connections/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Terraform t(Terraform::Options{.binary = binary});
    Configuration cfg = config(c.type, c.body);
    ok(t.apply(cfg));
    EXPECT_FALSE(t.stateValue(c.type + ".x").isNull());
    if (t.stateValue(c.type + ".x").isNull()) continue;
    const std::string pattern = c.path.back() == '/' ? c.path + "*" : c.path;
    platform.server().once(c.method, pattern, Reply::json(404, R"({"message":"Not found."})"));
    const std::size_t before = platform.count(c.method, c.path);
    Diagnostics d = t.destroy(cfg);
    EXPECT_FALSE(d.hasError()) << d.toString();
    EXPECT_EQ(platform.count(c.method, c.path), before + 1);  // the delete was sent and met the 404
    EXPECT_TRUE(t.stateValue(c.type + ".x").isNull());
  }
}

TEST_F(ProviderGone, ReadsOfObjectsGoneRemoveThemFromTheState) {
  auto idOf = [](const Value& state) { return framework::valueAt(state, Path::Root("id"))->asString(); };
  struct Case {
    const char* what;
    std::string type;
    json body;
    std::function<void(FakePlatform&, const std::string& id)> gone;
  } cases[] = {
      {"secret store deleted", "zerv_secret_store", kStore,
       [](FakePlatform& p, const std::string& id) { p.erase("secret_stores", id); }},
      {"cost limit removed", "zerv_cost_limit", kLimit,
       [](FakePlatform& p, const std::string& id) { p.erase("cost_limits", id); }},
      {"project of the cost limit deleted", "zerv_cost_limit", kLimit,
       [](FakePlatform& p, const std::string& id) { p.erase("projects", id); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Terraform t(Terraform::Options{.binary = binary});
    Configuration cfg = config(c.type, c.body);
    ok(t.apply(cfg));
    const Value state = t.stateValue(c.type + ".x");
    EXPECT_FALSE(state.isNull());
    if (state.isNull()) continue;
    c.gone(platform, idOf(state));
    Diagnostics d = t.refresh(cfg);
    EXPECT_FALSE(d.hasError()) << d.toString();
    EXPECT_TRUE(t.stateValue(c.type + ".x").isNull());
  }
}

// An environment-scoped read answered 404 without the code environment_not_found: an API without
// environments (an older one, or a proxy in front), unless the project itself is gone as well.
TEST_F(ProviderGone, EnvironmentScopedReadsTellGoneFromNotSupported) {
  struct Case {
    const char* what;
    std::string type;
    json body;
    std::string read;  // the read's request path
  } cases[] = {
      {"environment", "zerv_environment", kEnvironment, "/api/projects/p1/environments/*"},
      {"environment secret", "zerv_environment_secret", kEnvironmentSecret,
       "/api/projects/p1/environments/staging/secrets"},
      {"private connection of an environment", "zerv_private_connection", kConnection,
       "/api/projects/p1/private-connections"},
  };
  const Reply notFound = Reply::json(404, R"({"message":"Not found."})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Terraform t(Terraform::Options{.binary = binary});
    Configuration cfg = config(c.type, c.body);
    ok(t.apply(cfg));
    ASSERT_FALSE(t.stateValue(c.type + ".x").isNull());

    // The project is there: not supported, an error, and the object stays in the state.
    platform.server().once("GET", c.read, notFound);
    Diagnostics d = t.refresh(cfg);
    EXPECT_TRUE(d.hasError()) << d.toString();
    if (d.hasError()) {
      EXPECT_EQ(d.errors()[0].detail, "This Zerv API has no project environments (Zerv 0.6.0 or later).");
    }
    EXPECT_FALSE(t.stateValue(c.type + ".x").isNull());

    // The project answers 404 too: gone, removed without an error.
    platform.server().once("GET", c.read, notFound);
    platform.server().once("GET", "/api/projects/p1", notFound);
    d = t.refresh(cfg);
    EXPECT_FALSE(d.hasError()) << d.toString();
    EXPECT_TRUE(t.stateValue(c.type + ".x").isNull());
  }
}

}  // namespace
}  // namespace zervtest
