// zerv_deployment end to end: the built provider, driven as Terraform drives it, against a small
// stateful fake of the platform.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/driver/plugin_driver.hpp"
#include "testing/fake_server.hpp"
#include "tests/e2e/provider_fixture.hpp"

namespace zervtest {
namespace {

// The platform side: one faas project with versions, deploys that go through "pending" to a final
// status, and deletes.
class Platform {
 public:
  explicit Platform(FakeServer& s) : server(s) {
    server.on("GET", "/api/projects/p1", [this](const RecordedRequest&) {
      return Reply::json(200, nlohmann::json{{"data",
                                              {{"id", "p1"},
                                               {"name", "web"},
                                               {"service_type", "faas"},
                                               {"endpoint_url", "https://web.example.test"}}}}
                                  .dump());
    });
    server.on("GET", "/api/projects", Reply::json(200, R"({"data":[{"id":"p1","name":"web","slug":"web"}]})"));
    server.on("GET", "/api/projects/p1/versions", [this](const RecordedRequest&) {
      std::lock_guard l(mu);
      return Reply::json(200, nlohmann::json{{"data", versions}}.dump());
    });
    server.on("POST", "/api/projects/p1/deploy", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      std::string id = "d" + std::to_string(++deploys);
      std::string version = nlohmann::json::parse(r.body).value("version_id", "");
      deployments[id] = {{"id", id}, {"status", "pending"}, {"version", {{"id", version}, {"label", version}}}};
      polls[id] = 0;
      return Reply::json(200, nlohmann::json{{"data", deployments[id]}}.dump());
    });
    server.on("GET", "/api/projects/p1/deployments/*", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      std::string id = r.path.substr(r.path.rfind('/') + 1);
      if (!deployments.contains(id)) return Reply::json(404, R"({"message":"deployment not found"})");
      auto& d = deployments[id];
      if (d["status"] == "pending" && ++polls[id] >= 2) {
        d["status"] = finalStatus;
        if (finalStatus == "active") d["ready_at"] = "2026-05-01T08:30:00+02:00";
        else d["knative_message"] = "image pull failed";
      }
      return Reply::json(200, nlohmann::json{{"data", d}}.dump());
    });
    server.on("GET", "/api/projects/p1/deployments", [this](const RecordedRequest&) {
      std::lock_guard l(mu);
      nlohmann::json list = nlohmann::json::array();
      for (const auto& [id, d] : deployments.items()) list.push_back(d);
      return Reply::json(200, nlohmann::json{{"data", list}}.dump());
    });
    server.on("DELETE", "/api/projects/p1/deployments/*", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      deployments.erase(r.path.substr(r.path.rfind('/') + 1));
      return Reply::json(200, "{}");
    });
  }
  FakeServer& server;
  std::mutex mu;
  nlohmann::json versions = nlohmann::json::array({{{"id", "v1"}, {"number", 1}, {"label", "v1"}}});
  nlohmann::json deployments = nlohmann::json::object();
  std::map<std::string, int> polls;
  int deploys = 0;
  std::string finalStatus = "active";
};

class ProviderDeployment : public ProviderE2E {
 protected:
  ProviderDeployment() : ProviderE2E("zerv_deployment", "web") {}

  Platform platform{server};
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
    std::lock_guard l(platform.mu);
    platform.versions.push_back({{"id", "v2"}, {"number", 2}, {"label", "v2"}});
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
  platform.finalStatus = "failed";
  Configuration cfg = config(R"({"project_id": "p1"})");
  Diagnostics d = tf->apply(cfg);
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].summary, "Deployment failed");
  EXPECT_EQ(d.errors()[0].detail, "deployment d1 failed: image pull failed");
  ASSERT_EQ(tf->state().count("zerv_deployment.web"), 1u);
  EXPECT_TRUE(tf->state()["zerv_deployment.web"].tainted);
  EXPECT_EQ(attr("status"), Value::StringVal("failed"));

  // The failed deployment drops out at refresh; the next apply deploys again.
  platform.finalStatus = "active";
  ok(tf->refresh(cfg));
  EXPECT_TRUE(tf->state().empty());
  ok(tf->apply(cfg));
  EXPECT_EQ(attr("id"), Value::StringVal("d2"));

  // No version and no image.
  {
    std::lock_guard l(platform.mu);
    platform.versions = nlohmann::json::array();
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
    std::lock_guard l(platform.mu);
    platform.deployments["d0"] = {{"id", "d0"}, {"status", "failed"}};
    platform.deployments["d9"] = {{"id", "d9"}, {"status", "active"}, {"version", {{"id", "v1"}, {"label", "v1"}}}};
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
