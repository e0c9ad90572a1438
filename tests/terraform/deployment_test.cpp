// zerv_deployment under the real Terraform CLI.
#include <string>

#include "testing/fake_platform_projects.hpp"
#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using nlohmann::json;

std::string deployment(const std::string& rev, const std::string& extra = "") {
  return "resource \"zerv_deployment\" \"web\" {\n  project_id = \"p1\"\n" + extra + "  triggers   = {\n    rev = \"" +
         rev + "\"\n  }\n}\n";
}

// The project's own deployment is created and deployed again; then it moves to the environment
// "staging", where it lives through refresh, import and destroy.
TEST_F(TerraformAcceptance, DeploymentLifecycle) {
  seedWebProject(platform);
  seedProduction(platform, "p1");
  const std::string staging = platform.callData("POST", "/api/projects/p1/environments", {{"name", "staging"}})["id"];
  auto record = [](FakePlatform& p, const json& s) { return p.record("deployments", "p1")[s.value("id", "")]; };
  runLifecycle({
      .address = "zerv_deployment.web",
      .create = deployment("1"),
      .created =
          [&](FakePlatform& p, const json& s) {
            EXPECT_EQ(record(p, s)["status"], "active");
            EXPECT_EQ(s["status"], "active");
            EXPECT_EQ(s["version_id"], "ver1");
          },
      // New triggers deploy again, in place: the resource follows the new deployment.
      .update = deployment("2"),
      .updateShows = "~ triggers",
      .updated =
          [&](FakePlatform& p, const json& s) {
            EXPECT_EQ(s["id"], "d2");
            EXPECT_EQ(record(p, s)["status"], "active");
          },
      .replace = deployment("2", "  environment = \"staging\"\n"),
      .replaceShows = "= \"staging\" # forces replacement",
      .replaced =
          [&](FakePlatform& p, const json& s) {
            EXPECT_EQ(record(p, s)["environment_id"], staging);
            EXPECT_EQ(s["environment"], "staging");
            EXPECT_EQ(s["url"], "https://web-staging.example.test");
          },
      // The project and the deployment: the bare project would take the project's current deployment.
      .importID = [](const json& s) { return "web/" + s["id"].get<std::string>(); },
      // The triggers are the configuration's own (the platform keeps none): after an import the plan
      // sets them, which deploys again.
      .importedPlanExit = 2,
      .exists = [&](FakePlatform& p, const json& s) { return !record(p, s).is_null(); },
  });
}

// A replacement under create_before_destroy whose wait ends before it serves fails the apply: the new
// deployment is saved tainted and the one it was to replace keeps serving. The next apply deploys again,
// and only once that deployment serves are the old ones removed.
TEST_F(TerraformAcceptance, AReplacementWhoseWaitEndsEarlyKeepsTheServingDeployment) {
  seedWebProject(platform);
  seedProduction(platform, "p1");
  platform.callData("POST", "/api/projects/p1/environments", {{"name", "staging"}});
  const std::string lifecycle = "  lifecycle {\n    create_before_destroy = true\n  }\n";
  configure(deployment("1", lifecycle));
  expectExit(tf->apply(), 0);
  ASSERT_EQ(tf->values("zerv_deployment.web")["id"], "d1");

  // The replacement, d2, stays pending until the test lets it finish.
  platform.with([](json& r) { r["deployments_meta"]["polls"]["d2"] = -1000000; });
  configure(deployment("1", lifecycle + "  environment = \"staging\"\n  timeout     = \"50ms\"\n"));
  auto r = tf->apply();
  expectExit(r, 1);
  expectShows(r, "Error: Deployment failed");
  expectShows(r, "timed out after 50ms");
  EXPECT_EQ(platform.count("POST", "/api/projects/p1/deploy"), 2u);
  EXPECT_EQ(platform.count("DELETE", "/api/projects/p1/deployments/d1"), 0u);
  EXPECT_EQ(platform.record("deployments", "p1")["d1"]["status"], "active");
  EXPECT_EQ(tf->values("zerv_deployment.web")["id"], "d2");
  EXPECT_EQ(tf->values("zerv_deployment.web")["status"], "pending");
  EXPECT_TRUE(contains(tf->stateFile(), "\"status\": \"tainted\"")) << tf->stateFile();

  // The next apply, with time enough for the wait, deploys again.
  configure(deployment("1", lifecycle + "  environment = \"staging\"\n"));
  auto again = tf->apply();
  expectExit(again, 0);
  EXPECT_EQ(platform.count("POST", "/api/projects/p1/deploy"), 3u);
  const json now = tf->values("zerv_deployment.web");
  EXPECT_EQ(now["id"], "d3");
  EXPECT_EQ(now["status"], "active");
  const json left = platform.record("deployments", "p1");
  EXPECT_TRUE(left.contains("d3") && !left.contains("d1") && !left.contains("d2")) << left.dump();
  expectNoChanges("after the new deployment came to serve");
}

}  // namespace
}  // namespace zervtest
