// The deploy strategy block of zerv_environment and zerv_project under the real Terraform CLI: the
// configured options are what the platform keeps and what the state holds after create, update and
// import, with nothing left to change.
#include <string>

#include "testing/fake_platform_projects.hpp"
#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using nlohmann::json;

// Every member of `want` (nested objects member by member) equals the same member of `got`.
void expectHolds(const json& got, const json& want, const std::string& at) {
  // Walks only the members of `want`, so extra members in `got` pass unnoticed. Arrays are
  // compared whole: steps [10, 100] does not equal [100, 10].
  for (auto& [k, v] : want.items()) {
    if (v.is_object()) {
      // A missing or non-object parent is passed on as null instead of throwing, so each wanted
      // leaf below it fails under its own path, such as deploy_strategy.canary.steps.
      expectHolds(got.is_object() ? got.value(k, json()) : json(), v, at + "." + k);
      continue;
    }
    EXPECT_EQ(got.is_object() ? got.value(k, json()) : json(), v) << at << "." << k << " in " << got.dump();
  }
}

TEST_F(TerraformAcceptance, DeployStrategyOptionsAreKept) {
  // The environment rows attach to project p1, which therefore has to exist before the first of
  // them; the project rows create their own.
  seedWebProject(platform);
  seedProduction(platform, "p1");
  const std::string canarySteps = "{ strategy = \"canary\", canary = { steps = [10, 100] } }";
  // The configuration leaves interval_minutes out; the 5 is what the state must show for an option
  // not set. The same goes for health_checks 3 in the manual promotion case.
  const json canaryStepsHeld = {{"strategy", "canary"}, {"canary", {{"steps", {10, 100}}, {"interval_minutes", 5}}}};
  const std::string manualPromote = "{ strategy = \"blue_green\", blue_green = { auto_promote = false } }";
  const json manualPromoteHeld = {{"strategy", "blue_green"},
                                  {"blue_green", {{"auto_promote", false}, {"health_checks", 3}}}};
  // Sets the blue_green options although the strategy is canary, so the rows using it also check
  // that settings of the strategy not chosen are kept.
  const std::string everyOption =
      "{\n    strategy   = \"canary\"\n"
      "    blue_green = { auto_promote = false, health_path = \"/healthz\", health_checks = 5, "
      "keep_previous_minutes = 30 }\n"
      "    canary     = { steps = [5, 25, 100], interval_minutes = 15, error_rate_threshold = 2.5, "
      "p95_threshold_ms = 800 }\n  }";
  // In these initializer lists a list made up of pairs that start with a string becomes an object,
  // while {5, 25, 100} becomes an array. Keep that shape when adding options.
  const json everyOptionHeld = {
      {"strategy", "canary"},
      {"blue_green",
       {{"auto_promote", false}, {"health_path", "/healthz"}, {"health_checks", 5}, {"keep_previous_minutes", 30}}},
      {"canary",
       {{"steps", {5, 25, 100}}, {"interval_minutes", 15}, {"error_rate_threshold", 2.5}, {"p95_threshold_ms", 800}}}};
  // One row is one resource taken through create, an optional update, import and destroy. `held`
  // is checked twice, after the last apply and again after the import.
  struct Case {
    const char* what;
    const char* address;
    std::string create;  // the deploy_strategy of the first apply
    std::string update;  // of the second; empty: no update
    json held;           // members of deploy_strategy in the state after the last apply
  } cases[] = {
      {"environment, canary steps on create", "zerv_environment.e", canarySteps, "", canaryStepsHeld},
      {"environment, manual promotion on create", "zerv_environment.e", manualPromote, "", manualPromoteHeld},
      {"environment, every option on create", "zerv_environment.e", everyOption, "", everyOptionHeld},
      {"environment, canary steps on update", "zerv_environment.e", "{ strategy = \"canary\" }", canarySteps,
       canaryStepsHeld},
      {"environment, manual promotion on update", "zerv_environment.e", "{ strategy = \"blue_green\" }", manualPromote,
       manualPromoteHeld},
      {"environment, every option on update", "zerv_environment.e", canarySteps, everyOption, everyOptionHeld},
      {"project, canary steps on create", "zerv_project.p", canarySteps, "", canaryStepsHeld},
      {"project, manual promotion on create", "zerv_project.p", manualPromote, "", manualPromoteHeld},
      {"project, every option on create", "zerv_project.p", everyOption, "", everyOptionHeld},
      {"project, canary steps on update", "zerv_project.p", "{ strategy = \"canary\" }", canarySteps, canaryStepsHeld},
      {"project, manual promotion on update", "zerv_project.p", "{ strategy = \"blue_green\" }", manualPromote,
       manualPromoteHeld},
      {"project, every option on update", "zerv_project.p", canarySteps, everyOption, everyOptionHeld},
  };
  // The rows share one platform and one Terraform state, so each must end with a destroy before
  // the next begins; the environment rows even reuse the same project and name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool environment = std::string(c.address) == "zerv_environment.e";
    auto body = [&](const std::string& strategy) {
      if (environment)
        return "resource \"zerv_environment\" \"e\" {\n  project_id      = \"p1\"\n  name            = \"staging\"\n"
               "  deploy_strategy = " + strategy + "\n}\n";
      return "resource \"zerv_project\" \"p\" {\n  name      = \"shop\"\n  type      = \"faas\"\n"
             "  runtime   = \"python\"\n  region_id = \"r1\"\n  deploy_strategy = " + strategy + "\n}\n";
    };
    // A failed apply ends the row (destroying what it left), and the next row runs.
    auto applied = [&](const std::string& strategy, const char* when) {
      SCOPED_TRACE(when);
      configure(body(strategy));
      auto r = tf->apply();
      // EXPECT and a returned bool, because a failed ASSERT does a plain return, which does not
      // compile in a lambda returning bool.
      EXPECT_EQ(r.exit, 0) << r.text();
      if (r.exit != 0) return false;
      // Terraform uses this phrase when the values a provider returns after an apply differ from
      // those it planned.
      EXPECT_FALSE(contains(r.text(), "inconsistent result")) << r.text();
      expectNoChanges(std::string("after the ") + when);
      expectRefreshKeepsState(std::string("after the ") + when);
      return true;
    };
    // Short-circuiting keeps the order: the update runs only if there is one and the create
    // succeeded. A row with an empty update goes straight on to the state check.
    if (!applied(c.create, "create") || (!c.update.empty() && !applied(c.update, "update"))) {
      expectExit(tf->destroy(), 0);
      continue;
    }
    // A copy taken before the import step, which still needs the project's ID from it after the
    // resource has left the state.
    const json state = tf->values(c.address);
    expectHolds(state["deploy_strategy"], c.held, "deploy_strategy");
    if (environment) {
      EXPECT_EQ(state["deploy_strategy_inherited"], false);
    }

    {
      SCOPED_TRACE("import");
      // An environment is imported by project ID and name joined with a slash, a project by its ID
      // alone.
      const std::string id = environment ? "p1/staging" : state["id"].get<std::string>();
      // Forgets the resource without deleting it on the platform. Terraform refuses to import to
      // an address already in the state, and the object must still exist to be imported.
      expectExit(tf->run({"state", "rm", c.address}), 0);
      auto r = tf->run({"import", c.address, id});
      expectExit(r, 0);
      expectHolds(tf->values(c.address)["deploy_strategy"], c.held, "deploy_strategy");
      expectNoChanges("after the import");
      expectRefreshKeepsState("after the import");
    }
    // Runs on the imported state, so it also removes from the platform what the import took over.
    expectExit(tf->destroy(), 0);
  }
}

// An environment that sets one option deploys with the project's other settings, which it reads back
// from the project created in the same apply (its ID known only then).
TEST_F(TerraformAcceptance, EnvironmentDeployStrategyInheritsTheProjectsOtherSettings) {
  // The environment sets only auto_promote and names no strategy. Its reference to
  // zerv_project.p.id makes Terraform create the project first.
  configure(
      "resource \"zerv_project\" \"p\" {\n  name      = \"shop\"\n  type      = \"faas\"\n  runtime   = \"python\"\n"
      "  region_id = \"r1\"\n  deploy_strategy = { strategy = \"canary\", canary = { steps = [10, 100] } }\n}\n"
      "resource \"zerv_environment\" \"e\" {\n  project_id      = zerv_project.p.id\n  name            = \"staging\"\n"
      "  deploy_strategy = { blue_green = { auto_promote = false } }\n}\n");
  auto r = tf->apply();
  // ASSERT here, since the checks below have no state to look at after a failed apply.
  ASSERT_EQ(r.exit, 0) << r.text();
  // The merged result: strategy canary and steps [10, 100] come from the project, auto_promote
  // false from the environment, and health_checks 3 and interval_minutes 5 are set by neither.
  const json held = {{"strategy", "canary"},
                     {"blue_green", {{"auto_promote", false}, {"health_checks", 3}}},
                     {"canary", {{"steps", {10, 100}}, {"interval_minutes", 5}}}};
  expectHolds(tf->values("zerv_environment.e")["deploy_strategy"], held, "deploy_strategy");
  // Setting a single option is enough to make this false, even though the strategy itself comes
  // from the project.
  EXPECT_EQ(tf->values("zerv_environment.e")["deploy_strategy_inherited"], false);
  expectNoChanges("after the apply");
  expectRefreshKeepsState("after the apply");
}

}  // namespace
}  // namespace zervtest
