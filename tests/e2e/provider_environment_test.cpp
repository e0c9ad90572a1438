// zerv_environment end to end: create, update, refresh and import of an environment with overrides and
// a timed warmer; the adoption of "production"; variables hidden from the token; the deploy strategy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/driver/plugin_driver.hpp"
#include "testing/fake_server.hpp"
#include "tests/e2e/provider_fixture.hpp"

namespace zervtest {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// The environments of project p1 ("web"); production is e0.
class EnvironmentPlatform {
 public:
  explicit EnvironmentPlatform(FakeServer& s) : server(s) {
    envs["e0"] = {{"id", "e0"},           {"name", "production"}, {"is_primary", true},
                  {"workload_name", "web"}, {"knative_region_id", "r1"}, {"position", 1000},
                  {"requires_approval", true}, {"url", "https://web.example.test"}};
    server.on("GET", "/api/projects", Reply::json(200, R"({"data":[{"id":"p1","name":"web","slug":"web"}]})"));
    server.on("GET", "/api/projects/p1", Reply::json(200, R"({"data":{"id":"p1","name":"web","config":{"trigger_type":"http"}}})"));
    server.on("GET", "/api/projects/p1/environments/*", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      json* e = find(r.path.substr(r.path.rfind('/') + 1));
      if (!e) return Reply::json(404, R"({"message":"no such environment","code":"environment_not_found"})");
      return Reply::json(200, json{{"data", view(*e)}}.dump());
    });
    server.on("POST", "/api/projects/p1/environments", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      json in = json::parse(r.body);
      posts.push_back(in);
      std::string id = "e" + std::to_string(++made);
      std::string name = in["name"];
      json e = {{"id", id},
                {"name", name},
                {"is_primary", false},
                {"workload_name", "web-" + name},
                {"knative_region_id", in.value("knative_region_id", "r1")},
                {"own_region", in.contains("knative_region_id")},
                {"position", in.value("position", 10)},
                {"requires_approval", in.value("requires_approval", false)},
                {"git_branch", in.value("git_branch", "")},
                {"auto_deploy", in.value("auto_deploy", false)},
                {"inherit_secrets", in.value("inherit_secrets", true)},
                {"url", "https://web-" + name + ".example.test"},
                {"default_url", "https://web-" + name + ".example.test"},
                {"overrides", json::object()},
                {"scale_schedule", json::array()},
                {"scale_schedule_inherited", true}};
      setOverrides(e, in.value("overrides", json::object()));
      envs[id] = e;
      strategies[id] = {{"strategy", "direct"}, {"own", json::object()}, {"inherited", true}};
      return Reply::json(201, json{{"data", view(e)}}.dump());
    });
    server.on("PATCH", "/api/projects/p1/environments/*", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      json* e = find(r.path.substr(r.path.rfind('/') + 1));
      if (!e) return Reply::json(404, R"({"message":"no such environment","code":"environment_not_found"})");
      json in = json::parse(r.body);
      patches.push_back(in);
      for (auto& [k, v] : in.items())
        if (k != "overrides") (*e)[k] = v;
      if (in.contains("overrides")) setOverrides(*e, in["overrides"]);
      return Reply::json(200, json{{"data", view(*e)}}.dump());
    });
    server.on("DELETE", "/api/projects/p1/environments/*", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      envs.erase(r.path.substr(r.path.rfind('/') + 1));
      return Reply::json(200, R"({"incomplete":true})");
    });
    server.on("GET", "/api/projects/p1/deploy-strategy", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      std::string id = r.query.substr(r.query.find('=') + 1);
      return Reply::json(200, json{{"data", strategy(id)}}.dump());
    });
    server.on("PUT", "/api/projects/p1/deploy-strategy", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      json in = json::parse(r.body);
      puts.push_back(in);
      std::string id = in["environment"];
      json& s = strategies[id];
      if (in.value("reset", false)) {
        s = {{"strategy", "direct"}, {"own", json::object()}, {"inherited", true}};
      } else {
        if (in.contains("strategy")) {
          s["strategy"] = in["strategy"];
          s["own"]["strategy"] = true;
        }
        s["inherited"] = false;
      }
      return Reply::json(200, json{{"data", strategy(id)}}.dump());
    });
  }

  json* find(const std::string& ref) {
    for (auto& [id, e] : envs.items())
      if (id == ref || e["name"] == ref) return &e;
    return nullptr;
  }
  void setOverrides(json& e, json o) {
    if (o.contains("scale_schedule")) {
      e["scale_schedule"] = o["scale_schedule"];
      e["scale_schedule_inherited"] = false;
      o.erase("scale_schedule");
    }
    e["overrides"] = o;
  }
  json view(json e) {
    if (hidden && e.contains("overrides")) {
      e["overrides"].erase("env_vars");
      e["overrides"]["env_vars_hidden"] = true;
    }
    return e;
  }
  json strategy(const std::string& id) {
    json s = strategies.value(id, json{{"strategy", "direct"}, {"inherited", true}});
    s["blue_green"] = {{"auto_promote", true}, {"health_path", nullptr}, {"health_checks", 3}, {"keep_previous_minutes", 10}};
    s["canary"] = {{"steps", {10, 50, 100}}, {"interval_minutes", 5}};
    s["environment"] = id;
    return s;
  }

  FakeServer& server;
  std::mutex mu;
  json envs = json::object();
  json strategies = json::object();
  std::vector<json> posts, patches, puts;
  int made = 0;
  bool hidden = false;
};

class ProviderEnvironment : public ProviderE2E {
 protected:
  ProviderEnvironment() : ProviderE2E("zerv_environment", "e") {}

  EnvironmentPlatform platform{server};
};

TEST_F(ProviderEnvironment, CreateUpdateRefreshImportAndDelete) {
  Configuration cfg = config(R"({"project_id": "p1", "name": "staging", "git_branch": "develop",
      "overrides": {"env_vars": {"MODE": "staging"}, "remove_env_vars": ["DEBUG"], "cpu": "250m"},
      "scale_schedule": [{"cron": "0 9 * * 1-5", "min_scale": 1}]})");
  ok(tf->apply(cfg));
  ASSERT_EQ(platform.posts.size(), 1u);
  EXPECT_EQ(platform.posts[0],
            json::parse(R"({"name":"staging","git_branch":"develop","overrides":{"env_vars":{"MODE":"staging",
                "DEBUG":null},"cpu":"250m","scale_schedule":[{"cron":"0 9 * * 1-5","min_scale":1}]}})"));
  EXPECT_EQ(attr("id"), Value::StringVal("e1"));
  EXPECT_EQ(attr("scale_schedule_inherited"), Value::BoolVal(false));
  EXPECT_EQ(attr("workload_name"), Value::StringVal("web-staging"));
  EXPECT_EQ(attr("deploy_strategy_inherited"), Value::BoolVal(true));
  EXPECT_TRUE(attr(Path::Root("overrides").attribute("memory_mb")).isNull());
  EXPECT_TRUE(platform.puts.empty());
  EXPECT_TRUE(noChange(*tf, cfg));

  // A changed cpu sends the overrides whole (with the rows), nothing else.
  Configuration cpu = config(R"({"project_id": "p1", "name": "staging", "git_branch": "develop",
      "overrides": {"env_vars": {"MODE": "staging"}, "remove_env_vars": ["DEBUG"], "cpu": "500m"},
      "scale_schedule": [{"cron": "0 9 * * 1-5", "min_scale": 1}]})");
  ok(tf->apply(cpu));
  ASSERT_EQ(platform.patches.size(), 1u);
  EXPECT_EQ(platform.patches[0],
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
  EXPECT_TRUE(platform.patches.empty());
  EXPECT_TRUE(platform.posts.empty());
  EXPECT_EQ(attr("id"), Value::StringVal("e0"));
  EXPECT_TRUE(attr("overrides").isKnown());
  EXPECT_TRUE(noChange(*tf, cfg));

  Configuration open = config(R"({"project_id": "p1", "name": "production", "requires_approval": false})");
  ok(tf->apply(open));
  ASSERT_EQ(platform.patches.size(), 1u);
  EXPECT_EQ(platform.patches[0], json::parse(R"({"requires_approval":false})"));
  EXPECT_TRUE(noChange(*tf, open));

  ok(tf->destroy(open));
  ASSERT_EQ(platform.patches.size(), 2u);
  EXPECT_EQ(platform.patches[1], json::parse(R"({"requires_approval":true})"));
  EXPECT_EQ(platform.envs["e0"]["requires_approval"], true);

  Diagnostics v = tf->validate(config(R"({"project_id": "p1", "name": "production", "git_branch": ""})"));
  ASSERT_EQ(v.errorCount(), 1u) << v.toString();
  EXPECT_EQ(v.errors()[0].summary, "git_branch does not apply to production");
}

TEST_F(ProviderEnvironment, HiddenVariablesAreNeverDropped) {
  Configuration cfg = config(R"({"project_id": "p1", "name": "staging",
      "overrides": {"env_vars": {"MODE": "staging"}, "cpu": "250m"}})");
  ok(tf->apply(cfg));
  platform.hidden = true;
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
  EXPECT_TRUE(platform.patches.empty());
  EXPECT_EQ(platform.envs["e1"]["overrides"]["env_vars"], json({{"MODE", "staging"}}));
}

TEST_F(ProviderEnvironment, DeployStrategyPinnedAndReset) {
  Configuration cfg = config(R"({"project_id": "p1", "name": "staging", "deploy_strategy": {"strategy": "direct"}})");
  ok(tf->apply(cfg));
  // The inherited strategy is pinned as the environment's own.
  ASSERT_EQ(platform.puts.size(), 1u);
  EXPECT_EQ(platform.puts[0], json::parse(R"({"strategy":"direct","environment":"e1"})"));
  EXPECT_EQ(attr("deploy_strategy_inherited"), Value::BoolVal(false));
  EXPECT_EQ(attr(Path::Root("deploy_strategy").attribute("strategy")), Value::StringVal("direct"));
  EXPECT_TRUE(noChange(*tf, cfg));

  Configuration follow = config(R"({"project_id": "p1", "name": "staging", "deploy_strategy_inherited": true})");
  ok(tf->apply(follow));
  ASSERT_EQ(platform.puts.size(), 2u);
  EXPECT_EQ(platform.puts[1], json::parse(R"({"environment":"e1","reset":true})"));
  EXPECT_EQ(attr("deploy_strategy_inherited"), Value::BoolVal(true));
  EXPECT_TRUE(noChange(*tf, follow));
}

}  // namespace
}  // namespace zervtest
