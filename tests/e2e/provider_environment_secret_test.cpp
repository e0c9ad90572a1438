// zerv_environment_secret end to end: write-only values, rewrites on value_wo_version, foreign writes
// caught through the written version, a secret deleted outside Terraform, and import.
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

using ::testing::HasSubstr;
using ::testing::Not;

class ProviderEnvironmentSecret : public ProviderE2E {
 protected:
  // Project "p1" ("web") with a project secret API_KEY, which is not environment staging's own.
  ProviderEnvironmentSecret() : ProviderE2E("zerv_environment_secret", "s") {
    seedWebProject(platform);
    platform.with([](nlohmann::json& r) { r["project_secrets"]["p1"]["API_KEY"] = {{"source", "zerv"}, {"value", "k"}}; });
  }
  std::string privateData() { return tf->state()[address()].privateData; }

  // The values written to staging's secrets, in order.
  std::vector<std::string> writes() {
    std::vector<std::string> out;
    for (const auto& b : platform.bodies("PUT", "/api/projects/p1/environments/staging/secrets/*"))
      out.push_back(b.value("value", ""));
    return out;
  }
  nlohmann::json secrets() {
    nlohmann::json s = platform.record("environment_secrets", "p1")["staging"];
    return s.is_null() ? nlohmann::json::object() : s;
  }
  void setSecret(const std::string& name, const std::string& value, int version) {
    platform.with([&](nlohmann::json& r) {
      r["environment_secrets"]["p1"]["staging"][name] = {{"value", value}, {"version", version}};
    });
  }
};

TEST_F(ProviderEnvironmentSecret, WriteOnlyValueIsNeverStoredAndRewrittenOnVersionChange) {
  Configuration cfg = config(R"({"project_id": "p1", "environment": "staging", "name": "DB_PASSWORD",
                                 "value_wo": "first-secret", "value_wo_version": "1"})");
  ok(tf->apply(cfg));
  EXPECT_EQ(writes(), std::vector<std::string>{"first-secret"});
  EXPECT_EQ(attr("id"), Value::StringVal("p1/staging/DB_PASSWORD"));
  EXPECT_EQ(attr("version"), Value::NumberIntVal(1));
  EXPECT_TRUE(attr("value_wo").isNull());
  EXPECT_TRUE(attr("value").isNull());
  EXPECT_THAT(tf->state()["zerv_environment_secret.s"].stateJSON, Not(HasSubstr("first-secret")));
  EXPECT_THAT(privateData(), HasSubstr("written_version"));
  EXPECT_EQ(action(cfg), Action::NoOp);

  // A new write-only value alone plans nothing ...
  Configuration second = config(R"({"project_id": "p1", "environment": "staging", "name": "DB_PASSWORD",
                                    "value_wo": "second-secret", "value_wo_version": "1"})");
  EXPECT_EQ(action(second), Action::NoOp);
  // ... a new version writes it.
  Configuration rotated = config(R"({"project_id": "p1", "environment": "staging", "name": "DB_PASSWORD",
                                     "value_wo": "second-secret", "value_wo_version": "2"})");
  Plan p = tf->plan(rotated);
  ASSERT_NE(p.find("zerv_environment_secret.s"), nullptr);
  EXPECT_EQ(p.find("zerv_environment_secret.s")->action, Action::Update);
  EXPECT_THAT(p.find("zerv_environment_secret.s")->after.goString(), Not(HasSubstr("second-secret")));
  ok(tf->apply(rotated));
  EXPECT_EQ(writes(), (std::vector<std::string>{"first-secret", "second-secret"}));
  EXPECT_EQ(attr("version"), Value::NumberIntVal(2));
  EXPECT_THAT(tf->state()["zerv_environment_secret.s"].stateJSON, Not(HasSubstr("second-secret")));
  EXPECT_EQ(action(rotated), Action::NoOp);

  ok(tf->destroy(rotated));
  EXPECT_TRUE(secrets().empty());
}

TEST_F(ProviderEnvironmentSecret, ForeignWriteAndOutsideDeletionAreUndone) {
  Configuration cfg =
      config(R"({"project_id": "p1", "environment": "staging", "name": "TOKEN", "value": "mine"})");
  ok(tf->apply(cfg));
  EXPECT_EQ(attr("value"), Value::StringVal("mine"));

  // Someone else writes the secret: the refresh reads a version the provider did not write.
  {
    setSecret("TOKEN", "theirs", 4);
  }
  EXPECT_EQ(action(cfg), Action::Update);
  ok(tf->apply(cfg));
  EXPECT_EQ(secrets()["TOKEN"]["value"], "mine");
  EXPECT_EQ(attr("version"), Value::NumberIntVal(5));
  EXPECT_EQ(action(cfg), Action::NoOp);

  // Deleted outside Terraform: the refresh forgets it and the next apply creates it again.
  {
    platform.with([](nlohmann::json& r) { r["environment_secrets"]["p1"]["staging"] = nlohmann::json::object(); });
  }
  ok(tf->refresh(cfg));
  EXPECT_TRUE(tf->state().empty());
  ok(tf->apply(cfg));
  EXPECT_EQ(secrets()["TOKEN"]["value"], "mine");
  EXPECT_EQ(attr("version"), Value::NumberIntVal(1));
}

// The version the platform lists decides whether someone else wrote the secret; a list (or a write)
// that reports no version says nothing of the kind.
TEST_F(ProviderEnvironmentSecret, OnlyAReportedVersionThatDiffersRewrites) {
  // staging's own secrets, each listed with the version under "listed_versions" when one is there (null:
  // no version member), else with the one the platform holds.
  platform.route("GET", "/api/projects/p1/environments/staging/secrets", [](FakePlatform& p, const RecordedRequest&) {
    nlohmann::json list = nlohmann::json::array();
    nlohmann::json listed = p.area("listed_versions");
    for (auto& [name, s] : p.area("environment_secrets")["p1"]["staging"].items()) {
      nlohmann::json item = {{"name", name}, {"scope", "environment"}};
      nlohmann::json version = listed.contains(name) ? listed[name] : s["version"];
      if (!version.is_null()) item["version"] = version;
      list.push_back(item);
    }
    return Reply::json(200, nlohmann::json{{"data", list}, {"inherit_secrets", true}}.dump());
  });
  struct Case {
    const char* name;
    bool writtenWithoutVersion;  // the write's answer reports no version
    nlohmann::json listed;       // the version the list reports after the write (null: none)
    Action next;
    Value version;  // in the state after the refresh
  } cases[] = {
      {"NONE_LISTED", false, nullptr, Action::NoOp, Value::NumberIntVal(1)},
      {"SAME_LISTED", false, 1, Action::NoOp, Value::NumberIntVal(1)},
      {"OTHER_LISTED", false, 4, Action::Update, Value::NumberIntVal(4)},
      {"NONE_WRITTEN", true, 3, Action::NoOp, Value::NumberIntVal(3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terraform t(Terraform::Options{.binary = binary});
    Configuration cfg = config(
        nlohmann::json{{"project_id", "p1"}, {"environment", "staging"}, {"name", c.name}, {"value", "v"}}.dump());
    if (c.writtenWithoutVersion) {
      setSecret(c.name, "v", 2);
      server.once("PUT", std::string("/api/projects/p1/environments/staging/secrets/") + c.name,
                  Reply::json(200, nlohmann::json{{"data", {{"name", c.name}, {"scope", "environment"}}}}.dump()));
    }
    ok(t.apply(cfg));
    platform.with([&](nlohmann::json& r) { r["listed_versions"][c.name] = c.listed; });
    ok(t.refresh(cfg));
    EXPECT_EQ(attr(Path::Root("version"), &t), c.version);
    Plan p = t.plan(cfg);
    EXPECT_FALSE(p.diagnostics.hasError()) << p.diagnostics.toString();
    const Change* change = p.find(address());
    EXPECT_EQ(change ? change->action : Action::NoOp, c.next);
  }
}

TEST_F(ProviderEnvironmentSecret, ImportAndConfigurationChecks) {
  {
    setSecret("SIGNING_KEY", "old", 3);
  }
  Configuration cfg =
      config(R"({"project_id": "p1", "environment": "staging", "name": "SIGNING_KEY", "value": "new"})");
  Diagnostics d = tf->importResource(cfg, "zerv_environment_secret.s", "web/staging/SIGNING_KEY");
  ok(d);
  ASSERT_EQ(d.warnings().size(), 1u) << d.toString();
  EXPECT_EQ(d.warnings()[0].summary, "Secret value not imported");
  EXPECT_EQ(d.warnings()[0].detail,
            "SIGNING_KEY is a secret variable: Zerv never returns its value, so the state holds none. The next "
            "apply writes the value of the configuration again.");
  EXPECT_EQ(attr("id"), Value::StringVal("p1/staging/SIGNING_KEY"));
  EXPECT_EQ(attr("project_id"), Value::StringVal("p1"));
  EXPECT_EQ(attr("version"), Value::NumberIntVal(3));
  EXPECT_EQ(action(cfg), Action::Update);
  ok(tf->apply(cfg));
  EXPECT_EQ(secrets()["SIGNING_KEY"]["value"], "new");

  Terraform other(Terraform::Options{.binary = binary});
  for (const char* id : {"web/staging", "web/staging/A/B", "web//A"}) {
    Diagnostics e = other.importResource(cfg, "zerv_environment_secret.s", id);
    ASSERT_TRUE(e.hasError()) << id;
    EXPECT_EQ(e.errors()[0].summary, "Invalid import id") << id;
  }
  // Only the project's variable of that name: not the environment's own, so the import finds nothing.
  Diagnostics gone = other.importResource(cfg, "zerv_environment_secret.s", "web/staging/API_KEY");
  EXPECT_TRUE(gone.hasError()) << gone.toString();

  Diagnostics v = tf->validate(config(R"({"project_id": "p1", "environment": "production", "name": "A", "value": "x"})"));
  ASSERT_EQ(v.errorCount(), 1u) << v.toString();
  EXPECT_EQ(v.errors()[0].summary, "Not for production");
  EXPECT_EQ(v.errors()[0].detail, "production's secret variables are the project's: use zerv_env_var with secret = true.");
  v = tf->validate(config(R"({"project_id": "p1", "environment": "staging", "name": "A", "value": "x", "value_wo": "y"})"));
  EXPECT_TRUE(v.hasError()) << v.toString();
  v = tf->validate(config(R"({"project_id": "p1", "environment": "staging", "name": "A"})"));
  EXPECT_TRUE(v.hasError()) << v.toString();
  v = tf->validate(config(R"({"project_id": "p1", "environment": "staging", "name": "1A", "value": "x",
                              "value_wo_version": "1"})"));
  ASSERT_EQ(v.errorCount(), 1u) << v.toString();
  EXPECT_EQ(v.errors()[0].summary, "Invalid variable name");
  ASSERT_EQ(v.warnings().size(), 1u) << v.toString();
  EXPECT_EQ(v.warnings()[0].summary, "value_wo_version without value_wo");
}

}  // namespace
}  // namespace zervtest
