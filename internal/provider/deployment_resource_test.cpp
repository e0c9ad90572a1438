// The deploy step of zerv_deployment against a scripted platform.
#include "internal/provider/deployment_resource.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/fake_server.hpp"

namespace provider {
namespace {

using zervtest::Reply;

class DeployStep : public ::testing::Test {
 protected:
  void SetUp() override {
    auto api = zerv::Client::New(zerv::Options{.APIURL = server.url(), .Token = "t", .Retries = -1});
    ASSERT_TRUE(api) << api.error().message();
    client = std::make_unique<Client>(api->withSleep([](base::Duration) {}), std::chrono::milliseconds(1));
    m.ProjectID = types::StringValue("p1");
    m.Wait = types::BoolValue(true);
    m.Timeout = types::StringValue("10m");
    m.Triggers = types::MapNull(types::StringType());
    m.ID = m.Status = m.VersionLabel = m.URL = m.ReadyAt = m.VersionID = types::StringUnknown();
  }
  static Reply json(std::string body, int status = 200) { return Reply::json(status, std::move(body)); }
  void project(const std::string& type, const std::string& image = "") {
    server.on("GET", "/api/projects/p1",
              json(nlohmann::json{{"data",
                                   {{"id", "p1"},
                                    {"name", "web"},
                                    {"service_type", type},
                                    {"endpoint_url", "https://web.example.test"},
                                    {"config", {{"image", image}}}}}}
                       .dump()));
  }
  std::size_t count(const std::string& method, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : server.requests())
      if (r.method == method && r.path == path) ++n;
    return n;
  }

  zervtest::FakeServer server;
  std::unique_ptr<Client> client;
  deploymentModel m;
  base::Context ctx = base::Context::background();
};

TEST_F(DeployStep, DeploysTheLatestVersionAndWaits) {
  project("faas");
  server.on("GET", "/api/projects/p1/versions",
            json(R"({"data":[{"id":"v2","number":2,"label":"v2","build_status":"building"},
                             {"id":"v1","number":1,"label":"v1","build_status":"ready"}]})"));
  // The build finishes on the first poll; the deployment is pending once, then active.
  server.once("GET", "/api/projects/p1/versions",
              json(R"({"data":[{"id":"v2","number":2,"label":"v2","build_status":"building"}]})"));
  server.on("POST", "/api/projects/p1/deploy", json(R"({"data":{"id":"d1","status":"pending"}})"));
  server.once("GET", "/api/projects/p1/deployments/d1", json(R"({"data":{"id":"d1","status":"pending"}})"));
  server.on("GET", "/api/projects/p1/deployments/d1",
            json(R"({"data":{"id":"d1","status":"active","ready_at":"2026-03-01T12:00:00+02:00"}})"));
  server.once("GET", "/api/projects/p1/versions",
              json(R"({"data":[{"id":"v2","number":2,"label":"v2","build_status":"ready"}]})"));

  ASSERT_FALSE(deployModel(ctx, *client, m)) << "deploy failed";
  EXPECT_EQ(m.ID.valueString(), "d1");
  EXPECT_EQ(m.VersionID.valueString(), "v2");
  EXPECT_EQ(m.VersionLabel.valueString(), "v2");
  EXPECT_EQ(m.Status.valueString(), "active");
  EXPECT_EQ(m.ReadyAt.valueString(), "2026-03-01T10:00:00Z");
  EXPECT_EQ(m.URL.valueString(), "https://web.example.test");
  for (const auto& r : server.requests()) {
    if (r.method == "POST") {
      EXPECT_EQ(nlohmann::json::parse(r.body)["version_id"], "v2");
    }
  }
}

TEST_F(DeployStep, ImageOnlyForCaasAndWrittenOnlyWhenItChanged) {
  m.Image = types::StringValue("nginx:1");
  project("faas");
  base::Error err = deployModel(ctx, *client, m);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "image applies to caas projects; web is faas");
  EXPECT_EQ(count("PUT", "/api/projects/p1"), 0u);

  server.clear();
  project("caas", "nginx:1");
  server.on("GET", "/api/projects/p1/versions", json(R"({"data":[{"id":"v1","number":1,"label":"v1"}]})"));
  server.on("POST", "/api/projects/p1/deploy", json(R"({"data":{"id":"d1","status":"active"}})"));
  server.on("GET", "/api/projects/p1/deployments/d1", json(R"({"data":{"id":"d1","status":"active"}})"));
  ASSERT_FALSE(deployModel(ctx, *client, m));
  EXPECT_EQ(count("PUT", "/api/projects/p1"), 0u);  // same image: no configuration update

  m.Image = types::StringValue("nginx:2");
  server.on("PUT", "/api/projects/p1", json(R"({"data":{"id":"p1","name":"web","service_type":"caas"}})"));
  ASSERT_FALSE(deployModel(ctx, *client, m));
  ASSERT_EQ(count("PUT", "/api/projects/p1"), 1u);
  for (const auto& r : server.requests()) {
    if (r.method != "PUT") continue;
    auto b = nlohmann::json::parse(r.body);
    EXPECT_EQ(b["config"], nlohmann::json({{"image", "nginx:2"}}));
    EXPECT_EQ(b["config_message"], "terraform: image nginx:2");
  }
  // The project lock was released.
  auto unlock = client->lock("p1");
}

TEST_F(DeployStep, VersionErrors) {
  server.on("GET", "/api/projects/p1/versions", json(R"({"data":[]})"));
  base::Error err = deployModel(ctx, *client, m);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "the project has no version yet: upload code with `zerv deploy` or set image (caas)");

  m.VersionID = types::StringValue("v9");
  err = deployModel(ctx, *client, m);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), R"(version "v9" not found)");
  EXPECT_EQ(count("POST", "/api/projects/p1/deploy"), 0u);
}

TEST_F(DeployStep, EnvironmentWithQueuedDeployAndNoWait) {
  m.Environment = types::StringValue("staging");
  m.Wait = types::BoolValue(false);
  server.on("GET", "/api/projects/p1/versions", json(R"({"data":[{"id":"v1","number":1,"label":"v1"}]})"));
  server.on("GET", "/api/projects/p1/environments/staging",
            json(R"({"data":{"id":"e1","name":"staging","url":"https://staging.example.test"}})"));
  server.on("POST", "/api/projects/p1/deploy",
            json(R"({"queued_deploy":{"id":"q1","status":"queued","version":1},"message":"queued"})"));
  server.on("GET", "/api/projects/p1/queued-deploys/q1",
            json(R"({"data":{"id":"q1","status":"deployed","deployment_id":"d7"}})"));
  server.on("GET", "/api/projects/p1/deployments/d7", json(R"({"data":{"id":"d7","status":"pending"}})"));

  ASSERT_FALSE(deployModel(ctx, *client, m));
  EXPECT_EQ(m.ID.valueString(), "d7");
  EXPECT_EQ(m.Status.valueString(), "pending");  // as the deploy left it: no wait
  EXPECT_TRUE(m.ReadyAt.isNull());
  EXPECT_EQ(m.URL.valueString(), "https://staging.example.test");
  for (const auto& r : server.requests()) {
    if (r.method == "POST") {
      EXPECT_EQ(nlohmann::json::parse(r.body)["environment"], "staging");
    }
  }
}

TEST_F(DeployStep, FailedWaitKeepsTheStartedDeployment) {
  server.on("GET", "/api/projects/p1/versions", json(R"({"data":[{"id":"v1","number":1,"label":"v1"}]})"));
  server.on("POST", "/api/projects/p1/deploy", json(R"({"data":{"id":"d1","status":"pending"}})"));
  server.on("GET", "/api/projects/p1/deployments/d1",
            json(R"({"data":{"id":"d1","status":"failed","knative_message":"image pull failed"}})"));
  base::Error err = deployModel(ctx, *client, m);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "deployment d1 failed: image pull failed");
  EXPECT_EQ(m.ID.valueString(), "d1");
  EXPECT_EQ(m.Status.valueString(), "failed");
  EXPECT_TRUE(m.ReadyAt.isNull());
}

}  // namespace
}  // namespace provider
