// zerv_deployment under the real Terraform CLI.
#include <string>
#include <vector>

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

// A create whose wait ends before the deployment serves (its time limit) keeps it in the state untainted
// with a warning, on a first create as in a replacement under create_before_destroy (which removes the
// deployment of the environment it leaves, as planned). The next apply, also with -refresh=false, tears
// nothing down and deploys nothing again: the deployment serves by then.
class DeploymentWaitAcceptance : public TerraformAcceptance {
 protected:
  void waitEndsEarly(bool replacing) {
    seedWebProject(platform);
    seedProduction(platform, "p1");
    platform.callData("POST", "/api/projects/p1/environments", {{"name", "staging"}});
    const std::string lifecycle = "  lifecycle {\n    create_before_destroy = true\n  }\n";
    const std::string id = replacing ? "d2" : "d1";
    if (replacing) {
      configure(deployment("1", lifecycle));
      expectExit(tf->apply(), 0);
      ASSERT_EQ(tf->values("zerv_deployment.web")["id"], "d1");
    }

    // The new deployment stays pending until the test lets it finish.
    platform.with([&](json& r) { r["deployments_meta"]["polls"][id] = -1000000; });
    const std::string where = replacing ? lifecycle + "  environment = \"staging\"\n" : std::string();
    configure(deployment("1", where + "  timeout     = \"50ms\"\n"));
    auto r = tf->apply();
    expectExit(r, 0);
    expectShows(r, "Warning: Deployment failed");
    expectShows(r, "timed out after");
    EXPECT_FALSE(contains(tf->stateFile(), "tainted")) << tf->stateFile();
    EXPECT_EQ(tf->values("zerv_deployment.web")["id"], id);
    EXPECT_EQ(tf->values("zerv_deployment.web")["status"], "pending");
    EXPECT_EQ(platform.record("deployments", "p1").contains("d1"), !replacing);
    expectExit(tf->planDetailed({"-refresh=false"}), 0);

    const std::size_t from = platform.mark();
    platform.with([&](json& rec) { rec["deployments_meta"]["polls"][id] = 1; });
    auto again = tf->apply();
    expectExit(again, 0);
    expectShows(again, "0 added, 0 changed, 0 destroyed");
    EXPECT_EQ(platform.writes(from), std::vector<std::string>{});
    EXPECT_EQ(tf->values("zerv_deployment.web")["id"], id);
    EXPECT_EQ(tf->values("zerv_deployment.web")["status"], "active");
    expectNoChanges("after the deployment came to serve");
  }
};

TEST_F(DeploymentWaitAcceptance, AFirstCreateWhoseWaitEndsEarlyIsKeptUntainted) { waitEndsEarly(false); }

TEST_F(DeploymentWaitAcceptance, AReplacementWhoseWaitEndsEarlyIsKeptUntainted) { waitEndsEarly(true); }

}  // namespace
}  // namespace zervtest
