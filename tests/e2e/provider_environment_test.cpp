// zerv_environment end to end: create, update, refresh and import of an environment with overrides and
// a timed warmer; the adoption of "production"; variables hidden from the token; the deploy strategy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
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


// A failing deploy strategy step is reported with its own summary and stops before the final read; an
// environment it just created stays in the state, and the next apply, with the platform answering
// again, completes the step.
TEST_F(ProviderEnvironment, DeployStrategyFailuresKeepTheEnvironment) {
  const char* pinned = R"({"project_id": "p1", "name": "staging", "deploy_strategy": {"strategy": "canary"}})";
  const char* follow = R"({"project_id": "p1", "name": "staging", "deploy_strategy_inherited": true})";
  struct Case {
    const char* what;
    const char* first;   // applied before the failure, nullptr: none (the failing apply creates)
    const char* body;    // the failing apply
    std::string method;  // answered with `status` once
    int status;
    const char* summary;
    const char* detail;  // nullptr: the client's error text, which names the status
  } cases[] = {
      {"no deploy strategies on create", nullptr, pinned, "GET", 404, "Deploy strategies not supported",
       "This Zerv API has no deploy strategies; remove deploy_strategy."},
      {"no deploy strategies, following the project", nullptr, follow, "GET", 404, "Deploy strategies not supported",
       "This Zerv API has no deploy strategies; remove deploy_strategy."},
      {"read refused on create", nullptr, pinned, "GET", 403, "Read deploy strategy failed", nullptr},
      {"write refused on create", nullptr, pinned, "PUT", 403, "Set deploy strategy failed", nullptr},
      {"reset refused on update", pinned, follow, "PUT", 403, "Reset deploy strategy failed", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tf = std::make_unique<Terraform>(Terraform::Options{.binary = binary});
    if (c.first) ok(tf->apply(config(c.first)));
    server.once(c.method, "/api/projects/p1/deploy-strategy", Reply::json(c.status, R"({"message":"Not here."})"));
    const std::size_t puts0 = puts().size();
    Diagnostics d = tf->apply(config(c.body));
    EXPECT_TRUE(d.hasError());
    if (d.hasError()) {
      EXPECT_EQ(d.errors()[0].summary, c.summary) << d.toString();
      if (c.detail) {
        EXPECT_EQ(d.errors()[0].detail, c.detail);
      } else {
        EXPECT_THAT(d.errors()[0].detail, HasSubstr(std::to_string(c.status)));
      }
    }
    if (c.method == "GET") {  // nothing written after a failed read
      EXPECT_EQ(puts().size(), puts0);
    }
    const Value id = attr("id");
    EXPECT_TRUE(id.isKnown() && !id.isNull()) << "environment dropped from the state";
    if (id.isKnown() && !id.isNull()) {
      EXPECT_FALSE(env(id.asString().c_str()).is_null());
    }
    // With the platform answering again the step is done and nothing is left to change.
    ok(tf->apply(config(c.body)));
    EXPECT_TRUE(noChange(*tf, config(c.body)));
    ok(tf->destroy(config(c.body)));
  }
}

TEST_F(ProviderEnvironment, ConfigurationChecks) {
  struct Want {
    Path path;
    const char* summary;
    const char* detail;
  };
  struct Case {
    const char* what;
    const char* body;
    std::vector<Want> want;
  };
  const Path removed = Path::Root("overrides").attribute("remove_env_vars");
  const Case cases[] = {
      {"names set and removed: one error each",
       R"({"project_id": "p1", "name": "staging",
           "overrides": {"env_vars": {"A": "1", "B": "2"}, "remove_env_vars": ["A", "C", "B"]}})",
       {{removed, "Variable set and removed", "A is in env_vars and in remove_env_vars: keep it in one of them."},
        {removed, "Variable set and removed", "B is in env_vars and in remove_env_vars: keep it in one of them."}}},
      {"variables unknown: not compared",
       R"({"project_id": "p1", "name": "staging", "overrides": {"env_vars": "${unknown}", "remove_env_vars": ["A"]}})",
       {}},
      {"a warm row above the maximum, after a row still unknown",
       R"({"project_id": "p1", "name": "staging", "overrides": {"max_scale": 3},
           "scale_schedule": [{"cron": "${unknown}", "min_scale": 2}, {"cron": "0 9 * * *", "min_scale": 5}]})",
       {{Path::Root("scale_schedule").at(1).attribute("min_scale"), "above overrides.max_scale",
         "Row 2 keeps 5 containers warm; the environment's max_scale is 3."}}},
      {"the first row above the maximum",
       R"({"project_id": "p1", "name": "staging", "overrides": {"max_scale": 3},
           "scale_schedule": [{"cron": "0 9 * * *", "min_scale": 5}, {"cron": "0 18 * * *", "min_scale": 3}]})",
       {{Path::Root("scale_schedule").at(0).attribute("min_scale"), "above overrides.max_scale",
         "Row 1 keeps 5 containers warm; the environment's max_scale is 3."}}},
      {"no maximum of its own: rows not compared",
       R"({"project_id": "p1", "name": "staging", "scale_schedule": [{"cron": "0 9 * * *", "min_scale": 9}]})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Diagnostics d = tf->validate(config(c.body));
    EXPECT_EQ(d.errorCount(), c.want.size()) << d.toString();
    for (std::size_t i = 0; i < std::min(d.errors().size(), c.want.size()); ++i) {
      EXPECT_EQ(d.errors()[i].summary, c.want[i].summary);
      EXPECT_EQ(d.errors()[i].detail, c.want[i].detail);
      EXPECT_EQ(d.errors()[i].path, std::optional<Path>(c.want[i].path)) << d.toString();
    }
  }
}

TEST_F(ProviderEnvironment, PlanFillsTheFlagsAndWhatAChangeRecomputes) {
  // Create: the flags follow what the configuration sets.
  struct Flags {
    const char* what;
    const char* body;
    const char* attribute;
    Value planned;  // an unknown bool: left to the platform
  } creates[] = {
      {"a warm schedule of its own", R"({"project_id": "p1", "name": "staging",
           "scale_schedule": [{"cron": "0 9 * * *", "min_scale": 1}]})",
       "scale_schedule_inherited", Value::BoolVal(false)},
      {"a strategy of its own", R"({"project_id": "p1", "name": "staging", "deploy_strategy": {"strategy": "canary"}})",
       "deploy_strategy_inherited", Value::BoolVal(false)},
      {"an empty strategy pins nothing", R"({"project_id": "p1", "name": "staging", "deploy_strategy": {}})",
       "deploy_strategy_inherited", Value::Unknown(Type::Bool())},
  };
  for (const auto& c : creates) {
    SCOPED_TRACE(c.what);
    Plan p = tf->plan(config(c.body));
    ok(p.diagnostics);
    const Change* ch = p.find("zerv_environment.e");
    if (!ch) {
      ADD_FAILURE() << "no change";
      continue;
    }
    EXPECT_EQ(*framework::valueAt(ch->after, Path::Root(c.attribute)), c.planned);
  }

  // Update: following the project again plans the followed settings unknown; a new region the URLs.
  ok(tf->apply(config(R"({"project_id": "p1", "name": "staging", "region_id": "r1",
      "scale_schedule": [{"cron": "0 9 * * *", "min_scale": 1}], "deploy_strategy": {"strategy": "canary"}})")));
  struct Update {
    const char* what;
    const char* body;
    std::vector<const char*> unknown, known;
  } updates[] = {
      {"the schedule followed again",
       R"({"project_id": "p1", "name": "staging", "region_id": "r1", "scale_schedule_inherited": true,
           "deploy_strategy": {"strategy": "canary"}})",
       {"scale_schedule"}, {"deploy_strategy", "url", "default_url", "own_region"}},
      {"the strategy followed again",
       R"({"project_id": "p1", "name": "staging", "region_id": "r1", "deploy_strategy_inherited": true,
           "scale_schedule": [{"cron": "0 9 * * *", "min_scale": 1}]})",
       {"deploy_strategy"}, {"scale_schedule", "url", "default_url", "own_region"}},
      {"another region",
       R"({"project_id": "p1", "name": "staging", "region_id": "r2",
           "scale_schedule": [{"cron": "0 9 * * *", "min_scale": 1}], "deploy_strategy": {"strategy": "canary"}})",
       {"url", "default_url", "own_region"}, {"scale_schedule", "deploy_strategy"}},
      {"region left out: nothing recomputed",
       R"({"project_id": "p1", "name": "staging",
           "scale_schedule": [{"cron": "0 9 * * *", "min_scale": 1}], "deploy_strategy": {"strategy": "canary"}})",
       {}, {"url", "default_url", "own_region", "scale_schedule", "deploy_strategy"}},
  };
  for (const auto& c : updates) {
    SCOPED_TRACE(c.what);
    Plan p = tf->plan(config(c.body));
    ok(p.diagnostics);
    const Change* ch = p.find("zerv_environment.e");
    if (!ch) {
      EXPECT_TRUE(c.unknown.empty()) << "no change";
      continue;
    }
    for (const char* a : c.unknown) EXPECT_TRUE(framework::valueAt(ch->after, Path::Root(a))->isUnknown()) << a;
    for (const char* a : c.known) EXPECT_TRUE(framework::valueAt(ch->after, Path::Root(a))->isWhollyKnown()) << a;
  }
}

TEST_F(ProviderEnvironment, RolloutStrategyNeedsAnHTTPOrWorkflowTrigger) {
  struct Case {
    const char* what;
    const char* trigger;  // the project's trigger type, "" for none
    const char* body;
    bool refused;
  } cases[] = {
      {"schedule project, blue-green", "schedule",
       R"({"project_id": "p1", "name": "staging", "deploy_strategy": {"strategy": "blue_green"}})", true},
      {"schedule project, direct", "schedule",
       R"({"project_id": "p1", "name": "staging", "deploy_strategy": {"strategy": "direct"}})", false},
      {"http project, canary", "http",
       R"({"project_id": "p1", "name": "staging", "deploy_strategy": {"strategy": "canary"}})", false},
      {"workflow project, canary", "workflow",
       R"({"project_id": "p1", "name": "staging", "deploy_strategy": {"strategy": "canary"}})", false},
      {"no trigger type: http", "",
       R"({"project_id": "p1", "name": "staging", "deploy_strategy": {"strategy": "canary"}})", false},
      {"project not known at plan time", "schedule",
       R"({"project_id": "${unknown}", "name": "staging", "deploy_strategy": {"strategy": "canary"}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform.with([&](json& r) { r["projects"]["p1"]["config"]["trigger_type"] = c.trigger; });
    Plan p = tf->plan(config(c.body));
    EXPECT_EQ(p.diagnostics.hasError(), c.refused) << p.diagnostics.toString();
    if (c.refused && p.diagnostics.hasError()) {
      EXPECT_EQ(p.diagnostics.errors()[0].summary, "strategy needs an http or workflow trigger");
      EXPECT_EQ(p.diagnostics.errors()[0].path, std::optional<Path>(Path::Root("deploy_strategy").attribute("strategy")));
    }
  }
}

}  // namespace
}  // namespace zervtest
