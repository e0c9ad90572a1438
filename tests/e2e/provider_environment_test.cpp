// zerv_environment end to end: create, update, refresh and import of an environment with overrides and
// a timed warmer; the adoption of "production"; variables hidden from the token; the deploy strategy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/driver/plugin_driver.hpp"
#include "testing/fake_platform_projects.hpp"
#include "tests/e2e/provider_fixture.hpp"

namespace zervtest {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

class ProviderEnvironment : public ProviderE2E {
 protected:
  // Project "p1" ("web") whose production environment is e0.
  ProviderEnvironment() : ProviderE2E("zerv_environment", "e") {
    seedWebProject(platform);
    seedProduction(platform, "p1");
  }
  std::vector<json> posts() { return platform.bodies("POST", "/api/projects/p1/environments"); }
  std::vector<json> patches() { return platform.bodies("PATCH", "/api/projects/p1/environments/*"); }
  std::vector<json> puts() { return platform.bodies("PUT", "/api/projects/p1/deploy-strategy"); }
  json env(const char* id) { return platform.record("environments", "p1")[id]; }
};

TEST_F(ProviderEnvironment, CreateUpdateRefreshImportAndDelete) {
  Configuration cfg = config(R"({"project_id": "p1", "name": "staging", "git_branch": "develop",
      "overrides": {"env_vars": {"MODE": "staging"}, "remove_env_vars": ["DEBUG"], "cpu": "250m"},
      "scale_schedule": [{"cron": "0 9 * * 1-5", "min_scale": 1}]})");
  ok(tf->apply(cfg));
  ASSERT_EQ(posts().size(), 1u);
  EXPECT_EQ(posts()[0],
            json::parse(R"({"name":"staging","git_branch":"develop","overrides":{"env_vars":{"MODE":"staging",
                "DEBUG":null},"cpu":"250m","scale_schedule":[{"cron":"0 9 * * 1-5","min_scale":1}]}})"));
  EXPECT_EQ(attr("id"), Value::StringVal("e1"));
  EXPECT_EQ(attr("scale_schedule_inherited"), Value::BoolVal(false));
  EXPECT_EQ(attr("workload_name"), Value::StringVal("web-staging"));
  EXPECT_EQ(attr("deploy_strategy_inherited"), Value::BoolVal(true));
  EXPECT_TRUE(attr(Path::Root("overrides").attribute("memory_mb")).isNull());
  EXPECT_TRUE(puts().empty());
  EXPECT_TRUE(noChange(*tf, cfg));

  // A changed cpu sends the overrides whole (with the rows), nothing else.
  Configuration cpu = config(R"({"project_id": "p1", "name": "staging", "git_branch": "develop",
      "overrides": {"env_vars": {"MODE": "staging"}, "remove_env_vars": ["DEBUG"], "cpu": "500m"},
      "scale_schedule": [{"cron": "0 9 * * 1-5", "min_scale": 1}]})");
  ok(tf->apply(cpu));
  ASSERT_EQ(patches().size(), 1u);
  EXPECT_EQ(patches()[0],
            json::parse(R"({"overrides":{"env_vars":{"MODE":"staging","DEBUG":null},"cpu":"500m",
                "scale_schedule":[{"cron":"0 9 * * 1-5","min_scale":1}]}})"));
  EXPECT_TRUE(noChange(*tf, cpu));

  // Import into a fresh state matches the configuration.
  Terraform other(Terraform::Options{.binary = binary});
  ok(other.importResource(cpu, "zerv_environment.e", "web/staging"));
  EXPECT_EQ(attr(Path::Root("project_id"), &other), Value::StringVal("p1"));
  EXPECT_TRUE(noChange(other, cpu));
  Diagnostics bad = Terraform(Terraform::Options{.binary = binary}).importResource(cpu, "zerv_environment.e", "web/staging/x");
  ASSERT_TRUE(bad.hasError());
  EXPECT_EQ(bad.errors()[0].summary, "Invalid import id");

  // Deleted with an incomplete clean-up: a warning, and gone from state.
  Diagnostics d = tf->destroy(cpu);
  ok(d);
  ASSERT_EQ(d.warnings().size(), 1u) << d.toString();
  EXPECT_EQ(d.warnings()[0].summary, "Environment deleted, its region not fully cleaned up");
  EXPECT_TRUE(tf->state().empty());

  // Gone outside Terraform: forgotten at refresh.
  ok(other.refresh(cpu));
  EXPECT_TRUE(other.state().empty());
}

TEST_F(ProviderEnvironment, AdoptsProduction) {
  Configuration cfg = config(R"({"project_id": "p1", "name": "production", "position": 1000})");
  ok(tf->apply(cfg));
  EXPECT_TRUE(patches().empty());
  EXPECT_TRUE(posts().empty());
  EXPECT_EQ(attr("id"), Value::StringVal("e0"));
  EXPECT_TRUE(attr("overrides").isKnown());
  EXPECT_TRUE(noChange(*tf, cfg));

  Configuration open = config(R"({"project_id": "p1", "name": "production", "requires_approval": false})");
  ok(tf->apply(open));
  ASSERT_EQ(patches().size(), 1u);
  EXPECT_EQ(patches()[0], json::parse(R"({"requires_approval":false})"));
  EXPECT_TRUE(noChange(*tf, open));

  ok(tf->destroy(open));
  ASSERT_EQ(patches().size(), 2u);
  EXPECT_EQ(patches()[1], json::parse(R"({"requires_approval":true})"));
  EXPECT_EQ(env("e0")["requires_approval"], true);

  Diagnostics v = tf->validate(config(R"({"project_id": "p1", "name": "production", "git_branch": ""})"));
  ASSERT_EQ(v.errorCount(), 1u) << v.toString();
  EXPECT_EQ(v.errors()[0].summary, "git_branch does not apply to production");
}

TEST_F(ProviderEnvironment, HiddenVariablesAreNeverDropped) {
  Configuration cfg = config(R"({"project_id": "p1", "name": "staging",
      "overrides": {"env_vars": {"MODE": "staging"}, "cpu": "250m"}})");
  ok(tf->apply(cfg));
  platform.with([](json& r) { r["environments_meta"]["hidden"] = true; });
  Diagnostics r = tf->refresh(cfg);
  ok(r);
  ASSERT_EQ(r.warnings().size(), 1u) << r.toString();
  EXPECT_EQ(r.warnings()[0].summary, "Environment variables hidden");
  EXPECT_TRUE(noChange(*tf, cfg));

  // A change that would send the overrides without the variables this token cannot read stops.
  Diagnostics d = tf->apply(config(R"({"project_id": "p1", "name": "staging",
      "overrides": {"env_vars": {"MODE": "staging"}, "cpu": "500m"}})"));
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].summary, "Environment variables hidden");
  EXPECT_THAT(d.errors()[0].detail, HasSubstr("permission env.view"));
  EXPECT_TRUE(patches().empty());
  EXPECT_EQ(env("e1")["overrides"]["env_vars"], json({{"MODE", "staging"}}));
}

TEST_F(ProviderEnvironment, DeployStrategyPinnedAndReset) {
  Configuration cfg = config(R"({"project_id": "p1", "name": "staging", "deploy_strategy": {"strategy": "direct"}})");
  ok(tf->apply(cfg));
  // The inherited strategy is pinned as the environment's own.
  ASSERT_EQ(puts().size(), 1u);
  EXPECT_EQ(puts()[0], json::parse(R"({"strategy":"direct","environment":"e1"})"));
  EXPECT_EQ(attr("deploy_strategy_inherited"), Value::BoolVal(false));
  EXPECT_EQ(attr(Path::Root("deploy_strategy").attribute("strategy")), Value::StringVal("direct"));
  EXPECT_TRUE(noChange(*tf, cfg));

  Configuration follow = config(R"({"project_id": "p1", "name": "staging", "deploy_strategy_inherited": true})");
  ok(tf->apply(follow));
  ASSERT_EQ(puts().size(), 2u);
  EXPECT_EQ(puts()[1], json::parse(R"({"environment":"e1","reset":true})"));
  EXPECT_EQ(attr("deploy_strategy_inherited"), Value::BoolVal(true));
  EXPECT_TRUE(noChange(*tf, follow));
}

}  // namespace
}  // namespace zervtest
