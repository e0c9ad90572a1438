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
      // Generated configuration has no credentials either (the link token is sensitive, the rest
      // unread): the user writes them in.
      .generatedFill = {{"link_token", "\"tok\""}, {"database", "\"orders\""}, {"username", "\"app\""},
                        {"password", "\"pw-2\""}},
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

// A connection whose credentials the state never held (written only, no credentials_wo_version): a new
// credential still reaches the platform, through a new connection, and exactly once.
std::string writtenOnly(const std::string& password, const std::string& credentials) {
  auto ephemeral = [](const std::string& name, const std::string& value) {
    return "variable \"" + name + "\" {\n  type      = string\n  sensitive = true\n  ephemeral = true\n  default   = \"" +
           value + "\"\n}\n";
  };
  return ephemeral("password", password) + ephemeral("token", "tok-1") +
         "resource \"zerv_private_connection\" \"c\" {\n  project_id    = \"p1\"\n  name          = \"orders\"\n"
         "  routing_key   = \"orders-db\"\n  database      = \"orders\"\n  username      = \"app\"\n"
         "  link_token_wo = var.token\n" +
         credentials + "}\n";
}

TEST_F(TerraformAcceptance, PrivateConnectionCreatedWriteOnlyTakesANewCredentialOnce) {
  seedWebProject(platform);
  const std::string creates = "/api/projects/p1/private-connections";
  auto sent = [&](const std::string& password) {
    std::size_t n = 0;
    for (const auto& b : platform.bodies("POST", creates)) n += b.value("password", "") == password ? 1 : 0;
    return n;
  };
  auto connectionID = [&] { return tf->values("zerv_private_connection.c").value("id", ""); };

  configure(writtenOnly("pw-1", "  password_wo   = var.password\n"));
  expectExit(tf->apply(), 0);
  ASSERT_EQ(platform.bodies("POST", creates).size(), 1u);
  EXPECT_EQ(platform.bodies("POST", creates).back()["link_token"], "tok-1");
  EXPECT_FALSE(contains(tf->stateFile(), "pw-1"));
  expectNoChanges("after the create");

  struct Step {
    const char* what;
    std::string password;     // the ephemeral variable's value
    std::string credentials;  // the credential lines of the block
    std::string expected;     // the password the new connection is made with
  } steps[] = {
      {"a first credentials_wo_version with a new password_wo", "pw-2",
       "  password_wo   = var.password\n  credentials_wo_version = \"2\"\n", "pw-2"},
      {"password_wo switched to password", "pw-2", "  password      = \"pw-3\"\n  credentials_wo_version = \"2\"\n",
       "pw-3"},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.what);
    const std::string before = connectionID();
    configure(writtenOnly(st.password, st.credentials));
    auto plan = tf->plan();
    expectExit(plan, 0);
    expectShows(plan, "# zerv_private_connection.c must be replaced");
    expectExit(tf->apply(), 0);
    EXPECT_EQ(sent(st.expected), 1u);
    EXPECT_NE(connectionID(), before);
    EXPECT_TRUE(platform.record("private_connections", "p1")[before].is_null()) << "the old connection is left";
    expectNoChanges(std::string("after ") + st.what);
    EXPECT_EQ(sent(st.expected), 1u) << "sent again";
  }
  EXPECT_EQ(platform.bodies("POST", creates).size(), 3u);
}

}  // namespace
}  // namespace zervtest
