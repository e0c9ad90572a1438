// zerv_environment_secret end to end: write-only values, rewrites on value_wo_version, foreign writes
// caught through the written version, a secret deleted outside Terraform, and import.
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

using ::testing::HasSubstr;
using ::testing::Not;

// The secrets of environment "staging" of project p1 (named "web").
class SecretPlatform {
 public:
  explicit SecretPlatform(FakeServer& s) : server(s) {
    server.on("GET", "/api/projects", Reply::json(200, R"({"data":[{"id":"p1","name":"web","slug":"web"}]})"));
    server.on("GET", "/api/projects/p1", Reply::json(200, R"({"data":{"id":"p1","name":"web"}})"));
    server.on("PUT", "/api/projects/p1/environments/staging/secrets/*", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      std::string name = r.path.substr(r.path.rfind('/') + 1);
      auto& s = secrets[name];
      s.value = nlohmann::json::parse(r.body).value("value", "");
      ++s.version;
      writes.push_back(s.value);
      return Reply::json(200, nlohmann::json{{"data", {{"name", name}, {"scope", "environment"}, {"version", s.version}}}}
                                  .dump());
    });
    server.on("GET", "/api/projects/p1/environments/staging/secrets", [this](const RecordedRequest&) {
      std::lock_guard l(mu);
      nlohmann::json list = nlohmann::json::array();
      // The project's variable of the same name does not count as the environment's own.
      list.push_back({{"name", "API_KEY"}, {"scope", "project"}, {"version", 9}});
      for (const auto& [name, s] : secrets)
        list.push_back({{"name", name}, {"scope", "environment"}, {"version", s.version}});
      return Reply::json(200, nlohmann::json{{"data", list}, {"inherit_secrets", true}}.dump());
    });
    server.on("DELETE", "/api/projects/p1/environments/staging/secrets/*", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      secrets.erase(r.path.substr(r.path.rfind('/') + 1));
      return Reply::json(204, "");
    });
  }
  struct secret {
    std::string value;
    int version = 0;
  };
  FakeServer& server;
  std::mutex mu;
  std::map<std::string, secret> secrets;
  std::vector<std::string> writes;
};

class ProviderEnvironmentSecret : public ProviderE2E {
 protected:
  ProviderEnvironmentSecret() : ProviderE2E("zerv_environment_secret", "s") {}
  std::string privateData() { return tf->state()[address()].privateData; }

  SecretPlatform platform{server};
};

TEST_F(ProviderEnvironmentSecret, WriteOnlyValueIsNeverStoredAndRewrittenOnVersionChange) {
  Configuration cfg = config(R"({"project_id": "p1", "environment": "staging", "name": "DB_PASSWORD",
                                 "value_wo": "first-secret", "value_wo_version": "1"})");
  ok(tf->apply(cfg));
  EXPECT_EQ(platform.writes, std::vector<std::string>{"first-secret"});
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
  EXPECT_EQ(platform.writes, (std::vector<std::string>{"first-secret", "second-secret"}));
  EXPECT_EQ(attr("version"), Value::NumberIntVal(2));
  EXPECT_THAT(tf->state()["zerv_environment_secret.s"].stateJSON, Not(HasSubstr("second-secret")));
  EXPECT_EQ(action(rotated), Action::NoOp);

  ok(tf->destroy(rotated));
  EXPECT_TRUE(platform.secrets.empty());
}

TEST_F(ProviderEnvironmentSecret, ForeignWriteAndOutsideDeletionAreUndone) {
  Configuration cfg =
      config(R"({"project_id": "p1", "environment": "staging", "name": "TOKEN", "value": "mine"})");
  ok(tf->apply(cfg));
  EXPECT_EQ(attr("value"), Value::StringVal("mine"));

  // Someone else writes the secret: the refresh reads a version the provider did not write.
  {
    std::lock_guard l(platform.mu);
    platform.secrets["TOKEN"] = {"theirs", 4};
  }
  EXPECT_EQ(action(cfg), Action::Update);
  ok(tf->apply(cfg));
  EXPECT_EQ(platform.secrets["TOKEN"].value, "mine");
  EXPECT_EQ(attr("version"), Value::NumberIntVal(5));
  EXPECT_EQ(action(cfg), Action::NoOp);

  // Deleted outside Terraform: the refresh forgets it and the next apply creates it again.
  {
    std::lock_guard l(platform.mu);
    platform.secrets.clear();
  }
  ok(tf->refresh(cfg));
  EXPECT_TRUE(tf->state().empty());
  ok(tf->apply(cfg));
  EXPECT_EQ(platform.secrets["TOKEN"].value, "mine");
  EXPECT_EQ(attr("version"), Value::NumberIntVal(1));
}

TEST_F(ProviderEnvironmentSecret, ImportAndConfigurationChecks) {
  {
    std::lock_guard l(platform.mu);
    platform.secrets["SIGNING_KEY"] = {"old", 3};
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
  EXPECT_EQ(platform.secrets["SIGNING_KEY"].value, "new");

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
