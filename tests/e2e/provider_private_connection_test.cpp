// zerv_private_connection end to end: create with write-only credentials, the spellings of the own
// workload, replacement on a credential change, status, removal outside Terraform, and import.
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

class ProviderPrivateConnection : public ProviderE2E {
 protected:
  ProviderPrivateConnection() : ProviderE2E("zerv_private_connection", "c") { seedWebProject(platform); }
  Configuration config(nlohmann::json body) {
    nlohmann::json base = {{"project_id", "p1"},     {"name", "orders"},       {"routing_key", "orders-db"},
                           {"database", "orders"},   {"username", "app"},      {"link_token", "tok"},
                           {"password_wo", "pw-1"},  {"credentials_wo_version", "1"}};
    base.merge_patch(body);
    return ProviderE2E::config(base.dump());
  }

  // The create requests, in order.
  std::vector<nlohmann::json> posts() { return platform.bodies("POST", "/api/projects/p1/private-connections"); }
  nlohmann::json connections() {
    nlohmann::json c = platform.record("private_connections", "p1");
    return c.is_null() ? nlohmann::json::object() : c;
  }
};

TEST_F(ProviderPrivateConnection, CreateKeepsTheOwnWorkloadSpellingAndReplacesOnNewCredentials) {
  // environment = "" names the project's own workload and reaches state as written.
  Configuration cfg = config({{"environment", ""}});
  ok(tf->apply(cfg));
  ASSERT_EQ(posts().size(), 1u);
  EXPECT_FALSE(posts()[0].contains("environment"));
  EXPECT_EQ(posts()[0]["password"], "pw-1");
  EXPECT_EQ(posts()[0]["link_token"], "tok");
  EXPECT_EQ(posts()[0]["port"], 5432);
  EXPECT_EQ(posts()[0]["sslmode"], "require");
  EXPECT_EQ(attr("environment"), Value::StringVal(""));
  EXPECT_EQ(attr("id"), Value::StringVal("pc1"));
  EXPECT_EQ(attr("status"), Value::StringVal("ready"));
  EXPECT_EQ(attr("env_prefix"), Value::StringVal(""));
  EXPECT_EQ(attr("host"), Value::StringVal("db-pc1"));
  EXPECT_TRUE(attr("password_wo").isNull());
  EXPECT_THAT(tf->state()["zerv_private_connection.c"].stateJSON, Not(HasSubstr("pw-1")));
  EXPECT_EQ(action(cfg), Action::NoOp);

  // The other spellings of the own workload replace nothing; a new password_wo alone plans nothing.
  EXPECT_EQ(action(config({{"environment", "production"}})), Action::Update);
  EXPECT_EQ(action(config(nlohmann::json::object())), Action::Update);
  EXPECT_EQ(action(config({{"environment", ""}, {"password_wo", "pw-2"}})), Action::NoOp);

  // A new credentials version replaces the connection, created with the current write-only password.
  Configuration rotated = config({{"environment", ""}, {"password_wo", "pw-2"}, {"credentials_wo_version", "2"}});
  EXPECT_EQ(action(rotated), Action::DeleteThenCreate);
  ok(tf->apply(rotated));
  ASSERT_EQ(posts().size(), 2u);
  EXPECT_EQ(posts()[1]["password"], "pw-2");
  EXPECT_EQ(attr("id"), Value::StringVal("pc2"));
  EXPECT_FALSE(connections().contains("pc1"));

  // A status the region does not report is a warning, not a failure.
  platform.with([](nlohmann::json& r) { r["private_connections_meta"]["status_down"] = true; });
  Diagnostics d = tf->refresh(rotated);
  ok(d);
  EXPECT_EQ(attr("status"), Value::StringVal("unknown"));
  ASSERT_EQ(d.warnings().size(), 1u) << d.toString();
  EXPECT_EQ(d.warnings()[0].summary, "Private connection status unknown");

  // Removed outside Terraform: forgotten at refresh (a delete answered 404: DestroyOfAConnectionAlreadyDeleted).
  {
    platform.with([](nlohmann::json& r) { r["private_connections"]["p1"] = nlohmann::json::object(); });
  }
  ok(tf->refresh(rotated));
  EXPECT_TRUE(tf->state().empty());
}

// A connection deleted on the platform after the last refresh: the destroy's delete answered 404 is
// done; another failure keeps the connection in the state and names itself.
TEST_F(ProviderPrivateConnection, DestroyOfAConnectionAlreadyDeleted) {
  struct Case {
    const char* what;
    const char* environment;
    int status;
    const char* error;  // nullptr: the destroy succeeds
  } cases[] = {
      {"own workload, already deleted", "", 404, nullptr},
      {"environment, already deleted", "staging", 404, nullptr},
      {"delete refused", "", 500, "Remove private connection failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tf = std::make_unique<Terraform>(Terraform::Options{.binary = binary});
    Configuration cfg = config({{"environment", c.environment}});
    ok(tf->apply(cfg));
    const std::string id = attr("id").asString();
    const std::string path = "/api/projects/p1/private-connections/" + id;
    server.once("DELETE", path, Reply::json(c.status, R"({"message":"Not found."})"));
    const std::size_t before = count("DELETE", path);
    Diagnostics d = tf->destroy(cfg);
    EXPECT_EQ(count("DELETE", path), before + 1);  // the delete was sent and met the scripted answer
    if (!c.error) {
      EXPECT_FALSE(d.hasError()) << d.toString();
      EXPECT_TRUE(tf->state().empty());
      platform.with([&](nlohmann::json& r) { r["private_connections"]["p1"].erase(id); });
      continue;
    }
    EXPECT_TRUE(d.hasError());
    if (d.hasError()) {
      EXPECT_EQ(d.errors()[0].summary, c.error);
    }
    EXPECT_EQ(attr("id"), Value::StringVal(id));
    ok(tf->destroy(cfg));
    EXPECT_TRUE(tf->state().empty());
  }
}

TEST_F(ProviderPrivateConnection, ImportTakesCredentialsInPlace) {
  ok(tf->apply(config({{"environment", "staging"}, {"env_prefix", "ORDERS_"}})));
  const std::size_t created = posts().size();
  EXPECT_EQ(posts()[0]["environment"], "staging");
  EXPECT_EQ(attr("env_names"), Value::ListVal(Type::String(), {Value::StringVal("ORDERS_DATABASE_URL")}));

  // A fresh state imports the connection by its ID alone: the list of the own workload does not have it,
  // the status lookup finds it and names its environment.
  Terraform other(Terraform::Options{.binary = binary});
  Configuration cfg = config({{"environment", "staging"}, {"env_prefix", "ORDERS_"}});
  Diagnostics d = other.importResource(cfg, "zerv_private_connection.c", "web/pc1");
  EXPECT_FALSE(d.hasError()) << d.toString();
  ASSERT_EQ(d.warnings().size(), 1u) << d.toString();
  EXPECT_EQ(d.warnings()[0].summary, "Credentials not imported");
  auto env = framework::valueAt(other.stateValue("zerv_private_connection.c"), Path::Root("environment"));
  ASSERT_TRUE(env);
  EXPECT_EQ(*env, Value::StringVal("staging"));
  // The credentials come into the state without a new connection.
  Plan p = other.plan(cfg);
  ASSERT_NE(p.find("zerv_private_connection.c"), nullptr) << p.diagnostics.toString();
  EXPECT_EQ(p.find("zerv_private_connection.c")->action, Action::Update);
  EXPECT_FALSE(other.apply(cfg).hasError());
  EXPECT_EQ(posts().size(), created);
  EXPECT_TRUE(other.plan(cfg).empty());

  for (const char* id : {"web", "web/a/b/c", "/pc1", "web/staging/"}) {
    Diagnostics e = Terraform(Terraform::Options{.binary = binary}).importResource(cfg, "zerv_private_connection.c", id);
    ASSERT_TRUE(e.hasError()) << id;
    EXPECT_EQ(e.errors()[0].summary, "Invalid import id") << id;
  }
  Diagnostics missing =
      Terraform(Terraform::Options{.binary = binary}).importResource(cfg, "zerv_private_connection.c", "web/nope");
  ASSERT_TRUE(missing.hasError());
  EXPECT_EQ(missing.errors()[0].summary, "Import private connection failed");
  EXPECT_EQ(missing.errors()[0].detail, R"(private connection "nope" not found)");

  Diagnostics v = tf->validate(config({{"password", "x"}}));
  EXPECT_TRUE(v.hasError()) << v.toString();
}

}  // namespace
}  // namespace zervtest
