// A create whose answer names no object (no ID): an error, nothing in the state, and no further request,
// across the resources whose later steps address the object by the ID the answer gives (the client
// refuses some such answers itself, the resources the rest).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/driver/plugin_driver.hpp"
#include "testing/fake_platform.hpp"
#include "testing/fake_platform_projects.hpp"
#include "tests/e2e/provider_fixture.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

class ProviderCreateAnswer : public ProviderE2E {
 protected:
  ProviderCreateAnswer() : ProviderE2E("zerv_project", "x") {}
  void SetUp() override {
    ProviderE2E::SetUp();
    if (IsSkipped()) return;
    seedWebProject(platform, "p1");
  }
};

TEST_F(ProviderCreateAnswer, AnAnswerWithoutAnIDSavesAndSendsNothingMore) {
  const std::string group = platform.callData("POST", "/api/groups", {{"name", "Platform Team"}})["group"]["id"];
  struct Case {
    std::string type;
    json body;
    std::string method, path;  // the create's request, answered without an ID once
    std::string summary;
  } cases[] = {
      // The deploy strategy step would otherwise change the project's own strategy.
      {"zerv_environment", {{"project_id", "p1"}, {"name", "qa"}, {"deploy_strategy", {{"strategy", "direct"}}}},
       "POST", "/api/projects/p1/environments", "Create environment failed"},
      {"zerv_project", {{"name", "api"}, {"type", "faas"}, {"runtime", "python"}, {"region_id", "r1"}}, "POST",
       "/api/projects", "Create project failed"},
      {"zerv_domain", {{"project_id", "p1"}, {"domain", "shop.example.com"}}, "POST", "/api/projects/p1/domains",
       "Add domain failed"},
      {"zerv_deployment", {{"project_id", "p1"}}, "POST", "/api/projects/p1/deploy", "Deployment failed"},
      {"zerv_private_connection",
       {{"project_id", "p1"}, {"name", "orders"}, {"routing_key", "orders-db"}, {"database", "orders"},
        {"username", "app"}, {"link_token", "tok"}, {"password", "pw"}},
       "POST", "/api/projects/p1/private-connections", "Create private connection failed"},
      {"zerv_topic", {{"name", "orders"}, {"region_id", "r1"}}, "POST", "/api/topics", "Create topic failed"},
      {"zerv_role", {{"name", "Auditors"}, {"permissions", {"env.edit"}}}, "POST", "/api/roles", "Create role failed"},
      {"zerv_group", {{"name", "ops"}, {"members", {"u1"}}}, "POST", "/api/groups", "Create group failed"},
      {"zerv_project_access", {{"project_id", "p1"}, {"group_id", group}, {"role", "developer"}}, "POST",
       "/api/projects/p1/access", "Grant project access failed"},
      {"zerv_secret_store",
       {{"name", "vault-main"}, {"type", "vault"}, {"settings", {{"server", "https://v"}, {"role", "app"}}}}, "POST",
       "/api/secret-stores", "Create secret store failed"},
      {"zerv_runtime", {{"manifest", "apiVersion: zerv/v1\nid: rt1\nname: First\n"}, {"enabled", false}}, "POST",
       "/api/runtimes", "Register runtime failed"},
      {"zerv_runtime_source", {{"name", "team"}, {"kind", "git"}, {"url", "https://git.example/team.git"}}, "POST",
       "/api/runtime-sources", "Connect runtime source failed"},
      {"zerv_model_service", {{"hub_id", "acme/Tiny-LM"}, {"region_id", "r1"}}, "POST", "/api/model-services",
       "Create model service failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Terraform t(Terraform::Options{.binary = binary});
    Configuration cfg{.provider = providerBlock(), .resources = {{c.type, "x", c.body.dump()}}};
    server.once(c.method, c.path, Reply::json(200, R"({"data":{"name":"x"}})"));
    Diagnostics d = t.apply(cfg);
    EXPECT_TRUE(d.hasError()) << d.toString();
    if (d.hasError()) {
      EXPECT_EQ(d.errors()[0].summary, c.summary) << d.toString();
    }
    EXPECT_TRUE(t.stateValue(c.type + ".x").isNull());
    // The create's request was the last one.
    std::vector<RecordedRequest> sent = server.requests();
    EXPECT_EQ(sent.empty() ? "" : sent.back().method + " " + sent.back().path, c.method + " " + c.path);
  }
}

}  // namespace
}  // namespace zervtest
