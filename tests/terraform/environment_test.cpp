// zerv_environment and zerv_environment_secret under the real Terraform CLI.
#include <string>
#include <vector>

#include "testing/fake_platform_projects.hpp"
#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using nlohmann::json;

// Region, position, approval, secrets, timed warmer and the strategy's options are left to the platform,
// which reports what it takes; overrides and the strategy set one member each.
std::string environment(const std::string& name, const std::string& branch) {
  return "resource \"zerv_environment\" \"e\" {\n  project_id = \"p1\"\n  name       = \"" + name +
         "\"\n  git_branch = \"" + branch +
         "\"\n  overrides  = { cpu = \"250m\" }\n  deploy_strategy = { strategy = \"canary\" }\n}\n";
}

TEST_F(TerraformAcceptance, EnvironmentLifecycle) {
  seedWebProject(platform);
  seedProduction(platform, "p1");
  auto record = [](FakePlatform& p, const json& s) { return p.record("environments", "p1")[s.value("id", "")]; };
  runLifecycle({
      .address = "zerv_environment.e",
      .create = environment("staging", "develop"),
      .created =
          [&](FakePlatform& p, const json& s) {
            EXPECT_EQ(record(p, s)["name"], "staging");
            EXPECT_EQ(s["workload_name"], "web-staging");
            EXPECT_EQ(s["region_id"], "r1");  // the project's
            EXPECT_EQ(s["overrides"]["cpu"], "250m");
            EXPECT_EQ(s["deploy_strategy"]["strategy"], "canary");
            EXPECT_EQ(s["deploy_strategy_inherited"], false);
          },
      .update = environment("staging", "main"),
      .updateShows = "~ git_branch",
      .updated = [&](FakePlatform& p, const json& s) { EXPECT_EQ(record(p, s)["git_branch"], "main"); },
      .replace = environment("qa", "main"),
      .replaceShows = "# zerv_environment.e must be replaced",
      .drift =
          [](FakePlatform& p, const json& s) {
            p.with([&](json& r) { r["environments"]["p1"][s["id"].get<std::string>()]["git_branch"] = "hotfix"; });
          },
      .driftShows = "~ git_branch",
      // The timed warmer is the project's: the import leaves scale_schedule unset beside the flag that
      // says so, and the generated block writes only the flag.
      .importID = [](const json& s) { return "web/" + s["name"].get<std::string>(); },
      .exists = [&](FakePlatform& p, const json& s) { return !record(p, s).is_null(); },
  });
}

// The project's own workload adopted: only approval and position are its to manage, and destroy resets
// them instead of deleting anything.
std::string production(const std::string& extra) {
  return "resource \"zerv_environment\" \"e\" {\n  project_id = \"p1\"\n  name       = \"production\"\n" + extra +
         "}\n";
}

TEST_F(TerraformAcceptance, ProductionEnvironmentLifecycle) {
  seedWebProject(platform);
  seedProduction(platform, "p1");
  auto record = [](FakePlatform& p) { return p.record("environments", "p1")["e0"]; };
  runLifecycle({
      .address = "zerv_environment.e",
      .create = production(""),
      .created = [&](FakePlatform& p, const json& s) {
        EXPECT_EQ(s["id"], "e0");
        EXPECT_TRUE(p.bodies("PATCH", "/api/projects/p1/environments/e0").empty());
      },
      .update = production("  requires_approval = false\n"),
      .updateShows = "~ requires_approval",
      .updated = [&](FakePlatform& p, const json&) { EXPECT_EQ(record(p)["requires_approval"], false); },
      .drift = [](FakePlatform& p, const json&) {
        p.with([&](json& r) { r["environments"]["p1"]["e0"]["requires_approval"] = true; });
      },
      .driftShows = "~ requires_approval",
      // production's other settings are the project's: the import leaves them unset, and so does the
      // generated block.
      .importID = [](const json&) { return std::string("web/production"); },
  });
  EXPECT_EQ(record(platform)["requires_approval"], true);
  EXPECT_EQ(record(platform)["position"], 1000);
}

// Settings that no apply could keep are refused before anything is written, naming the attribute: an
// empty deploy_strategy that is to be the environment's own (nothing would be written, and the
// environment would go on following the project's strategy), and an empty region ID. Validate refuses
// them as written; set from a variable, whose value validate does not know yet, plan refuses them.
TEST_F(TerraformAcceptance, EnvironmentSettingsNoApplyCanKeepAreRefused) {
  seedWebProject(platform);
  seedProduction(platform, "p1");
  struct Case {
    const char* what;
    std::string variable;  // its type; empty: no variable
    std::string value;     // the variable's default
    std::string settings;  // the resource's settings, possibly naming var.v
    std::vector<std::string> shows;
  } cases[] = {
      {"an empty deploy strategy of its own", "", "",
       "  deploy_strategy           = {}\n  deploy_strategy_inherited = false\n",
       {"Error: deploy_strategy_inherited = false needs deploy_strategy",
        "deploy_strategy sets none of strategy, blue_green and canary"}},
      {"an empty deploy strategy from a variable", "object({ strategy = optional(string) })", "{}",
       "  deploy_strategy           = var.v\n  deploy_strategy_inherited = false\n",
       {"Error: deploy_strategy_inherited = false needs deploy_strategy"}},
      {"an empty region ID", "", "", "  region_id = \"\"\n",
       {"Attribute region_id string length must be at least 1, got: 0"}},
      {"an empty region ID from a variable", "string", "\"\"", "  region_id = var.v\n",
       {"Attribute region_id string length must be at least 1, got: 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body = c.variable.empty() ? std::string()
                                          : "variable \"v\" {\n  type    = " + c.variable + "\n  default = " + c.value +
                                                "\n}\n";
    body += "resource \"zerv_environment\" \"e\" {\n  project_id = \"p1\"\n  name       = \"staging\"\n" + c.settings + "}\n";
    configure(body);
    auto validated = tf->validate();
    expectExit(validated, c.variable.empty() ? 1 : 0);
    const std::size_t from = platform.mark();
    auto planned = tf->plan();
    expectExit(planned, 1);
    for (const auto* r : {&validated, &planned}) {
      if (r->exit == 0) continue;
      const std::string shown = unwrapped(r->text());
      for (const auto& part : c.shows) EXPECT_TRUE(contains(shown, part)) << "missing \"" << part << "\" in:\n" << r->text();
      EXPECT_TRUE(contains(shown, "with zerv_environment.e,")) << r->text();
    }
    EXPECT_TRUE(platform.writes(from).empty());
    auto applied = tf->apply();
    expectExit(applied, 1);
    EXPECT_TRUE(platform.writes(from).empty());
    EXPECT_TRUE(platform.record("environments", "p1").size() == 1u) << platform.record("environments", "p1").dump();
  }
}

// The secret names its environment by ID; the import ID names it by name: the same environment.
std::string secret(const std::string& name, const std::string& value) {
  return "resource \"zerv_environment_secret\" \"s\" {\n  project_id  = \"p1\"\n  environment = \"e1\"\n"
         "  name        = \"" + name + "\"\n  value       = \"" + value + "\"\n}\n";
}

TEST_F(TerraformAcceptance, EnvironmentSecretLifecycle) {
  seedWebProject(platform);
  platform.with([](json& r) {
    r["environments"]["p1"]["e1"] = {{"id", "e1"}, {"name", "staging"}, {"is_primary", false}, {"position", 10}};
  });
  auto stored = [](FakePlatform& p, const json& s) {
    return p.record("environment_secrets", "p1")["e1"][s.value("name", "")];
  };
  runLifecycle({
      .address = "zerv_environment_secret.s",
      .create = secret("DB_PASSWORD", "one"),
      .created = [&](FakePlatform& p, const json& s) { EXPECT_EQ(stored(p, s)["value"], "one"); },
      .update = secret("DB_PASSWORD", "two"),
      .updateShows = "(sensitive value)",
      .updated = [&](FakePlatform& p, const json& s) { EXPECT_EQ(stored(p, s)["value"], "two"); },
      .replace = secret("DB_PASS", "two"),
      .replaceShows = "# zerv_environment_secret.s must be replaced",
      .drift =
          [](FakePlatform& p, const json& s) {
            p.with([&](json& r) { r["environment_secrets"]["p1"]["e1"].erase(s["name"].get<std::string>()); });
          },
      .driftShows = "will be created",
      .importID = [](const json& s) { return "web/staging/" + s["name"].get<std::string>(); },
      // The platform never answers a secret's value: after an import the plan writes it again.
      .importedPlanExit = 2,
      // Generated configuration has `value = null # sensitive`: the user writes the value in.
      .generatedFill = {{"value", "\"two\""}},
      .exists = [&](FakePlatform& p, const json& s) { return !stored(p, s).is_null(); },
  });
}

TEST_F(TerraformAcceptance, EnvironmentSecretWriteOnlyValueIsInNoFileOfTerraform) {
  seedWebProject(platform);
  const std::string value = "env-wo-7c2e";
  configure("variable \"v\" {\n  type      = string\n  sensitive = true\n  ephemeral = true\n}\n"
            "resource \"zerv_environment_secret\" \"s\" {\n  project_id       = \"p1\"\n  environment      = \"staging\"\n"
            "  name             = \"TOKEN\"\n  value_wo         = var.v\n  value_wo_version = \"1\"\n}\n");
  const TerraformCLI::Env env = {{"TF_VAR_v", value}, {"TF_LOG", "trace"}};
  auto plan = tf->run({"plan", "-out=tfplan"}, env);
  ASSERT_EQ(plan.exit, 0) << plan.text();
  json saved = tf->showJSON("tfplan");
  auto apply = tf->run({"apply", "-auto-approve", "tfplan"}, env);
  ASSERT_EQ(apply.exit, 0) << apply.text();
  EXPECT_EQ(platform.record("environment_secrets", "p1")["staging"]["TOKEN"]["value"], value);
  for (const auto& [what, text] : {std::pair<std::string, std::string>{"state", tf->stateFile()},
                                   {"saved plan", saved.dump()},
                                   {"plan log", plan.text()},
                                   {"apply log", apply.text()}})
    EXPECT_FALSE(contains(text, value)) << value << " is in the " << what;
}

// A secret imported under a configuration that sets `value_wo` without `value_wo_version`: the state
// holds no value, so the first apply after the import writes the configured one, as the import's
// warning says; after that write nothing changes. The same through an import block, in one apply.
TEST_F(TerraformAcceptance, EnvironmentSecretImportedWithAWriteOnlyValueIsWrittenByTheNextApply) {
  seedWebProject(platform);
  platform.callData("PUT", "/api/projects/p1/environments/staging/secrets/TOKEN", {{"value", "old"}});
  auto stored = [&] { return platform.record("environment_secrets", "p1")["staging"]["TOKEN"].value("value", ""); };
  auto block = [](const std::string& value) {
    return "variable \"v\" {\n  type      = string\n  sensitive = true\n  ephemeral = true\n  default   = \"" +
           value +
           "\"\n}\n"
           "resource \"zerv_environment_secret\" \"s\" {\n  project_id  = \"p1\"\n  environment = \"staging\"\n"
           "  name        = \"TOKEN\"\n  value_wo    = var.v\n}\n";
  };
  configure(block("new"));
  auto imported = tf->run({"import", "zerv_environment_secret.s", "web/staging/TOKEN"});
  ASSERT_EQ(imported.exit, 0) << imported.text();
  expectShows(imported, "The next apply writes the value of the configuration again.");
  auto plan = tf->planDetailed();
  EXPECT_EQ(plan.exit, 2) << plan.text();
  expectShows(plan, "1 to change");
  expectExit(tf->apply(), 0);
  EXPECT_EQ(stored(), "new");
  expectNoChanges("after the first apply");

  configure(block("newer"));
  expectImportBlockAdoptsAndWrites("zerv_environment_secret.s", "web/staging/TOKEN");
  EXPECT_EQ(stored(), "newer");
}

}  // namespace
}  // namespace zervtest
