// zerv_private_connection under the real Terraform CLI.
#include <string>

#include "testing/fake_platform_projects.hpp"
#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using nlohmann::json;

std::string connection(const std::string& environment, const std::string& version) {
  return "variable \"password\" {\n  type      = string\n  sensitive = true\n  ephemeral = true\n  default   = \"pw-" +
         version +
         "\"\n}\n"
         "resource \"zerv_private_connection\" \"c\" {\n  project_id             = \"p1\"\n"
         "  environment            = \"" + environment + "\"\n"
         "  name                   = \"orders\"\n  routing_key            = \"orders-db\"\n"
         "  database               = \"orders\"\n  username               = \"app\"\n"
         "  link_token             = \"tok\"\n  password_wo            = var.password\n"
         "  credentials_wo_version = \"" + version + "\"\n}\n";
}

// A connection of `environment` (as the configuration writes it), imported by its ID alone: the import
// names the environment the platform's way (none for the own workload, else its name).
Lifecycle connectionLifecycle(const std::string& environment) {
  auto record = [](FakePlatform& p, const json& s) { return p.record("private_connections", "p1")[s.value("id", "")]; };
  return {
      .address = "zerv_private_connection.c",
      .create = connection(environment, "1"),
      .created =
          [=](FakePlatform& p, const json& s) {
            EXPECT_EQ(record(p, s)["routing_key"], "orders-db");
            EXPECT_EQ(p.bodies("POST", "/api/projects/p1/private-connections").back()["password"], "pw-1");
            EXPECT_FALSE(contains(s.dump(), "pw-1"));
            EXPECT_EQ(s["environment"], environment);
            EXPECT_EQ(s["port"], 5432);
            EXPECT_EQ(s["sslmode"], "require");
          },
      // New credentials make a new connection with the current write-only password.
      .replace = connection(environment, "2"),
      .replaceShows = "# zerv_private_connection.c must be replaced",
      .drift =
          [](FakePlatform& p, const json& s) {
            p.with([&](json& r) { r["private_connections"]["p1"].erase(s["id"].get<std::string>()); });
          },
      .driftShows = "will be created",
      .importID = [](const json& s) { return "web/" + s["id"].get<std::string>(); },
      // The platform never answers the credentials: after an import the plan sets them (in place).
      .importedPlanExit = 2,
      // Generated configuration has no credentials either (the link token is sensitive, the rest unread).
      .generatedPlanExit = 1,
      .generatedNote = "Error: Missing Configuration for Required Attribute",
      .exists = [=](FakePlatform& p, const json& s) { return !record(p, s).is_null(); },
  };
}

TEST_F(TerraformAcceptance, PrivateConnectionLifecycle) {
  seedWebProject(platform);
  runLifecycle(connectionLifecycle("production"));
}

TEST_F(TerraformAcceptance, PrivateConnectionOfAnEnvironmentByIDLifecycle) {
  seedWebProject(platform);
  platform.with([](json& r) {
    r["environments"]["p1"]["e7"] = {{"id", "e7"}, {"name", "staging"}, {"is_primary", false}, {"position", 10}};
  });
  runLifecycle(connectionLifecycle("e7"));
}

}  // namespace
}  // namespace zervtest
