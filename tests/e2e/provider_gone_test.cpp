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
  }
  Configuration config(const std::string& type, const json& body) const {
    return Configuration{.provider = providerBlock(), .resources = {{type, "x", body.dump()}}};
  }
};

const json kRole = {{"name", "Auditors"}, {"permissions", {"env.edit"}}};
const json kStore = {{"name", "vault-main"}, {"type", "vault"}, {"settings", {{"server", "https://v"}, {"role", "app"}}}};
const json kBrand = {{"product_name", "Acme"}};
const json kLimit = {{"project_id", "p1"}, {"amount", 10}, {"action", "notify"}};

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

}  // namespace
}  // namespace zervtest
