// Objects made outside Terraform, whose settings only the platform chose, adopted with an import block
// and `plan -generate-config-out`: the configuration Terraform generates validates, the import writes
// nothing and the next plan is empty. (Every resource's lifecycle runs the same steps on the object it
// made.)
#include <string>

#include "testing/fake_platform_projects.hpp"
#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using nlohmann::json;

TEST_F(TerraformAcceptance, GeneratedConfigurationOfObjectsMadeOutsideTerraform) {
  seedWebProject(platform);
  seedProduction(platform, "p1");
  // qa follows the project's timed warmer and deploy strategy; the organisation's brand is an
  // installation's member's, with the switch for organisation brands set on the install scope.
  platform.callData("POST", "/api/projects/p1/environments", {{"name", "qa"}});
  platform.put("branding", "install", {{"stored", json::object()}, {"tenant_overrides_enabled", true}});
  platform.put("branding", "organization", {{"stored", {{"product_name", "Acme"}}}});
  struct Case {
    const char* address;
    const char* id;
  } cases[] = {
      {"zerv_environment.qa", "web/qa"},
      {"zerv_branding.org", "organization"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    expectGeneratedConfigImports(c.address, "", c.id);
    if (HasFatalFailure()) return;
    expectExit(tf->run({"state", "rm", c.address}), 0);
  }
}

}  // namespace
}  // namespace zervtest
