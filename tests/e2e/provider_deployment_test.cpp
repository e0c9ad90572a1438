// zerv_deployment end to end: the built provider, driven as Terraform drives it, against the shared fake
// platform's deployments area (deployments go through "pending" to a final status).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/driver/plugin_driver.hpp"
#include "testing/fake_platform_projects.hpp"
#include "tests/e2e/provider_fixture.hpp"

namespace zervtest {
namespace {

class ProviderDeployment : public ProviderE2E {
 protected:
  ProviderDeployment() : ProviderE2E("zerv_deployment", "web") { seed(); }

  // Project "p1" ("web") with one version, v1.
  void seed() {
    seedWebProject(platform);
    platform.with([](nlohmann::json& r) {
      r["project_versions"]["p1"] = nlohmann::json::array({{{"id", "v1"}, {"number", 1}, {"label", "v1"}}});
    });
  }
  void finalStatus(const char* s) {
    platform.with([&](nlohmann::json& r) { r["deployments_meta"]["final_status"] = s; });
  }
};

TEST_F(ProviderDeployment, DeployWaitRedeployOnTriggersAndDestroy) {
  Configuration cfg = config(R"({"project_id": "p1", "triggers": {"rev": "1"}})");
  ok(tf->apply(cfg));
  EXPECT_EQ(attr("id"), Value::StringVal("d1"));
  EXPECT_EQ(attr("status"), Value::StringVal("active"));  // waited through "pending"
  EXPECT_EQ(attr("version_id"), Value::StringVal("v1"));
  EXPECT_EQ(attr("version_label"), Value::StringVal("v1"));
  EXPECT_EQ(attr("ready_at"), Value::StringVal("2026-05-01T06:30:00Z"));
  EXPECT_EQ(attr("url"), Value::StringVal("https://web.example.test"));
  EXPECT_EQ(attr("wait"), Value::BoolVal(true));
  EXPECT_EQ(attr("timeout"), Value::StringVal("10m"));
  EXPECT_TRUE(tf->plan(cfg).empty());

  // Only the wait settings: nothing deployed, the deployment's values kept.
  Configuration nowait = config(R"({"project_id": "p1", "triggers": {"rev": "1"}, "wait": false})");
  ok(tf->apply(nowait));
  EXPECT_EQ(count("POST", "/api/projects/p1/deploy"), 1u);
  EXPECT_EQ(attr("id"), Value::StringVal("d1"));
  EXPECT_EQ(attr("status"), Value::StringVal("active"));

  // A new trigger value with a newer version: version_id is planned unknown and the latest deployed.
  {
    platform.with([](nlohmann::json& r) { r["project_versions"]["p1"].push_back({{"id", "v2"}, {"number", 2}, {"label", "v2"}}); });
  }
  Configuration bump = config(R"({"project_id": "p1", "triggers": {"rev": "2"}})");
  Plan p = tf->plan(bump);
  ok(p.diagnostics);
  ASSERT_NE(p.find("zerv_deployment.web"), nullptr);
  EXPECT_EQ(actionName(p.find("zerv_deployment.web")->action), "Update");
  EXPECT_TRUE(framework::valueAt(p.find("zerv_deployment.web")->after, Path::Root("version_id"))->isUnknown());
  ok(tf->apply(bump));
  EXPECT_EQ(attr("id"), Value::StringVal("d2"));
  EXPECT_EQ(attr("version_id"), Value::StringVal("v2"));
  EXPECT_TRUE(tf->plan(bump).empty());

  ok(tf->destroy(bump));
  EXPECT_TRUE(tf->state().empty());
  EXPECT_EQ(count("DELETE", "/api/projects/p1/deployments/d2"), 1u);
}

TEST_F(ProviderDeployment, PlatformErrorsReachTerraform) {
  // A deployment that fails while it is awaited stays in the state (tainted) and the apply fails.
  finalStatus("failed");
  Configuration cfg = config(R"({"project_id": "p1"})");
  Diagnostics d = tf->apply(cfg);
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].summary, "Deployment failed");
  EXPECT_EQ(d.errors()[0].detail, "deployment d1 failed: image pull failed");
  ASSERT_EQ(tf->state().count("zerv_deployment.web"), 1u);
  EXPECT_TRUE(tf->state()["zerv_deployment.web"].tainted);
  EXPECT_EQ(attr("status"), Value::StringVal("failed"));

  // The failed deployment drops out at refresh; the next apply deploys again.
  finalStatus("active");
  ok(tf->refresh(cfg));
  EXPECT_TRUE(tf->state().empty());
  ok(tf->apply(cfg));
  EXPECT_EQ(attr("id"), Value::StringVal("d2"));

  // No version and no image.
  {
    platform.with([](nlohmann::json& r) { r["project_versions"]["p1"] = nlohmann::json::array(); });
  }
  Terraform fresh(Terraform::Options{.binary = binary});
  d = fresh.apply(cfg);
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].detail,
            "the project has no version yet: upload code with `zerv deploy` or set image (caas)");
  EXPECT_TRUE(fresh.state().empty());

  // Configuration checks.
  Diagnostics v = fresh.validate(config(R"({"project_id": "p1", "version_id": "v1", "image": "x", "timeout": "5"})"));
  ASSERT_EQ(v.errorCount(), 2u) << v.toString();
  EXPECT_EQ(v.errors()[0].summary, "version_id and image are exclusive");
  EXPECT_EQ(v.errors()[1].summary, "Invalid duration");
}

TEST_F(ProviderDeployment, ImportByProjectReference) {
  Configuration cfg = config(R"({"project_id": "p1"})");
  // A project that was never deployed.
  Diagnostics d = tf->importResource(cfg, "zerv_deployment.web", "web");
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].summary, "Import deployment failed");
  EXPECT_EQ(d.errors()[0].detail, "project web has no deployment");

  {
    platform.with([](nlohmann::json& r) {
    r["deployments"]["p1"]["d0"] = {{"id", "d0"}, {"status", "failed"}};
    r["deployments"]["p1"]["d9"] = {{"id", "d9"}, {"status", "active"}, {"version", {{"id", "v1"}, {"label", "v1"}}}};
    });
  }
  ok(tf->importResource(cfg, "zerv_deployment.web", "web"));
  EXPECT_EQ(attr("id"), Value::StringVal("d9"));
  EXPECT_EQ(attr("project_id"), Value::StringVal("p1"));
  EXPECT_EQ(attr("version_id"), Value::StringVal("v1"));
  EXPECT_EQ(attr("wait"), Value::BoolVal(true));
  EXPECT_EQ(attr("timeout"), Value::StringVal("10m"));
  EXPECT_EQ(attr("url"), Value::StringVal("https://web.example.test"));
  EXPECT_TRUE(tf->plan(cfg).empty());
}

}  // namespace
}  // namespace zervtest
