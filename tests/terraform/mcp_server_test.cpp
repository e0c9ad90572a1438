// zerv_mcp_server under the real Terraform CLI against the fake platform: the defaults a plan sends, a
// path the platform spells otherwise, a project that already has a server, and import by project name.
#include <string>

#include <nlohmann/json.hpp>

#include "testing/fake_platform_projects.hpp"
#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

class MCPServerAcceptance : public TerraformAcceptance {
 protected:
  void SetUp() override {
    TerraformAcceptance::SetUp();
    seedProject(platform, {{"name", "Web Tools"}, {"service_type", "faas"}, {"knative_region_id", "r1"}}, {{"id", "p1"}});
  }
  void server(const std::string& extra = "") {
    configure("resource \"zerv_mcp_server\" \"s\" {\n  project_id = \"p1\"\n" + extra + "}\n");
  }
  json state() { return tf->values("zerv_mcp_server.s"); }
};

TEST_F(MCPServerAcceptance, DefaultsAreSentAndAPathKeepsItsSpelling) {
  server();
  expectExit(tf->apply(), 0);
  auto reqs = platform.server().requests();
  json sent;
  for (const auto& r : reqs)
    if (r.method == "PUT") sent = json::parse(r.body);
  EXPECT_EQ(sent, json({{"access_mode", "token"}, {"audit_calls", false}, {"path", "/mcp"}}));
  EXPECT_EQ(state()["access_mode"], "token");
  EXPECT_EQ(state()["path"], "/mcp");
  EXPECT_EQ(state()["audit_calls"], false);
  EXPECT_EQ(state()["handle"], "web-tools");
  expectExit(tf->planDetailed(), 0);

  // The platform stores "/tools/mcp"; the configured spelling stays, in the apply and in a refresh.
  server("  path = \"/tools/mcp/\"\n  audit_calls = true\n");
  expectExit(tf->apply(), 0);
  EXPECT_EQ(state()["path"], "/tools/mcp/");
  EXPECT_EQ(platform.record("mcp_servers", "p1")["path"], "/tools/mcp");
  expectExit(tf->planDetailed(), 0);
  EXPECT_EQ(platform.count("DELETE", "/api/projects/p1/mcp-server"), 0u);
}

// A path changed by a trailing or a doubled slash alone is a change like any other: the apply writes
// it. Where the platform answers it in its own form (without the trailing slash), the configured form
// stays in the state.
TEST_F(MCPServerAcceptance, APathChangedOnlyByItsSlashesIsWritten) {
  server("  path = \"/a//b/\"\n");
  expectExit(tf->apply(), 0);
  EXPECT_EQ(platform.record("mcp_servers", "p1")["path"], "/a//b");
  struct Step {
    const char *path, *stored;
  } steps[] = {{"/a/b", "/a/b"}, {"/a/b/", "/a/b"}, {"/a//b", "/a//b"}};
  for (const auto& st : steps) {
    SCOPED_TRACE(st.path);
    server(std::string("  path = \"") + st.path + "\"\n");
    auto plan = tf->planDetailed();
    EXPECT_EQ(plan.exit, 2) << plan.text();
    expectShows(plan, "~ path");
    const std::size_t puts = platform.count("PUT", "/api/projects/p1/mcp-server");
    expectExit(tf->apply(), 0);
    EXPECT_EQ(platform.count("PUT", "/api/projects/p1/mcp-server"), puts + 1);
    EXPECT_EQ(platform.record("mcp_servers", "p1")["path"], st.stored);
    EXPECT_EQ(state()["path"], st.path);
    expectExit(tf->planDetailed(), 0);
  }
}

TEST_F(MCPServerAcceptance, Lifecycle) {
  seedProject(platform, {{"name", "api"}, {"service_type", "faas"}, {"knative_region_id", "r1"}}, {{"id", "p2"}});
  auto block = [](const std::string& project, const std::string& extra) {
    return "resource \"zerv_mcp_server\" \"s\" {\n  project_id = \"" + project + "\"\n" + extra + "}\n";
  };
  runLifecycle({
      .address = "zerv_mcp_server.s",
      .create = block("p1", "  path = \"/mcp/\"\n"),
      .created = [](FakePlatform& p, const json&) { EXPECT_EQ(p.record("mcp_servers", "p1")["access_mode"], "token"); },
      .update = block("p1", "  path = \"/mcp/\"\n  audit_calls = true\n"),
      .updateShows = "~ audit_calls",
      .updated = [](FakePlatform& p, const json&) { EXPECT_EQ(p.record("mcp_servers", "p1")["audit_calls"], true); },
      .replace = block("p2", "  path = \"/mcp/\"\n  audit_calls = true\n"),
      .replaceShows = "# zerv_mcp_server.s must be replaced",
      .drift = [](FakePlatform& p, const json& s) {
        p.with([&](json& r) { r["mcp_servers"][s["project_id"].get<std::string>()]["access_mode"] = "public"; });
      },
      .driftShows = "\"public\" -> \"token\"",
      .importID = [](const json& s) { return s["project_id"].get<std::string>(); },
      // The import holds the platform's "/mcp", the configuration "/mcp/": the plan writes the configured
      // path (which the platform stores as "/mcp" again) and keeps its form.
      .importedPlanExit = 2,
      .exists = [](FakePlatform& p, const json& s) {
        return !p.record("mcp_servers", s["project_id"].get<std::string>()).is_null();
      },
  });
}

TEST_F(MCPServerAcceptance, AServedProjectGivesTheImportHintAndImportsByName) {
  platform.put("mcp_servers", "p1",
               {{"id", "srv1"}, {"project_id", "p1"}, {"handle", "web-tools"},
                {"url", "https://z.example/mcp/servers/web-tools"}, {"access_mode", "token"}, {"path", "/mcp"},
                {"audit_calls", false}, {"resource_metadata", "https://z.example/rm"}});
  server();
  auto r = tf->apply();
  expectExit(r, 1);
  EXPECT_NE(r.text().find("Project already served as an MCP server"), std::string::npos) << r.text();
  EXPECT_NE(r.text().find("terraform import <address> p1"), std::string::npos) << r.text();
  EXPECT_EQ(platform.count("PUT", "/api/projects/p1/mcp-server"), 0u);

  expectExit(tf->run({"import", "zerv_mcp_server.s", "Web Tools"}), 0);
  EXPECT_EQ(state()["id"], "srv1");
  EXPECT_EQ(state()["project_id"], "p1");
  expectExit(tf->planDetailed(), 0);
}

}  // namespace
}  // namespace zervtest
