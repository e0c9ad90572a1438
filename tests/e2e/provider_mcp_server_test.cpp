// zerv_mcp_server end to end against the fake platform: the defaults a plan sends, a path the platform
// spells otherwise, changes in place, a project that already has a server, removal outside Terraform,
// and import by the project's name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fake_platform_projects.hpp"
#include "tests/e2e/provider_platform_fixture.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

// Drives one MCP server resource through apply, plan, refresh, import and validate, and compares
// what was sent, what the state holds and what the platform stored. Two projects are seeded for
// each test: p1, which configurations use unless told otherwise, and p2, the target of a move and
// the project without a server in the import test. Steps within a test build on the same Terraform
// state and platform records, so their order matters.
class ProviderMCPServer : public PlatformE2E {
 protected:
  ProviderMCPServer() : PlatformE2E("zerv_mcp_server", "s") {
    // The IDs are fixed so that the tests can spell out request paths. The name has a capital and
    // a space, which makes the expected handle, web-tools, differ from it.
    seedProject(platform, {{"name", "Web Tools"}, {"service_type", "faas"}, {"knative_region_id", "r1"}}, {{"id", "p1"}});
    seedProject(platform, {{"name", "api"}, {"service_type", "faas"}, {"knative_region_id", "r1"}}, {{"id", "p2"}});
  }
  // Members of extra win over the default, so passing project_id p2 moves the server to the other
  // project.
  Configuration server(json extra = json::object()) {
    json body = {{"project_id", "p1"}};
    body.merge_patch(extra);
    return config(body);
  }
  std::string text(const char* name, Terraform* t = nullptr) { return attr(Path::Root(name), t).asString(); }
};

TEST_F(ProviderMCPServer, DefaultsAreSentAndChangesStayInPlace) {
  ok(tf->apply(server()));
  // The project is named only by the request path; the body carries the three settings, filled
  // with defaults although the configuration gave none.
  EXPECT_EQ(lastBody("PUT", "/api/projects/p1/mcp-server"),
            json({{"access_mode", "token"}, {"audit_calls", false}, {"path", "/mcp"}}));
  EXPECT_EQ(text("access_mode"), "token");
  EXPECT_EQ(text("path"), "/mcp");
  EXPECT_EQ(attr("audit_calls"), Value::BoolVal(false));
  EXPECT_EQ(text("handle"), "web-tools");
  EXPECT_EQ(text("url"), platform.url() + "/mcp/servers/web-tools");
  EXPECT_FALSE(text("resource_metadata").empty());
  EXPECT_TRUE(noChange(*tf, server()));

  struct Step {
    const char* what;
    json change;
    json sent;
  };
  // Changes add up from step to step, and sent is the whole set of settings each time: the last
  // step changes only access_mode but still expects audit_calls true and the path from the steps
  // before.
  const std::vector<Step> steps = {
      {"audit", {{"audit_calls", true}}, {{"access_mode", "token"}, {"audit_calls", true}, {"path", "/mcp"}}},
      // The platform keeps the path without its trailing slash; the configured spelling stays.
      {"path", {{"path", "/tools/mcp/"}}, {{"access_mode", "token"}, {"audit_calls", true}, {"path", "/tools/mcp/"}}},
      {"public", {{"access_mode", "public"}}, {{"access_mode", "public"}, {"audit_calls", true}, {"path", "/tools/mcp/"}}},
  };
  json cfg = json::object();
  for (const auto& s : steps) {
    cfg.merge_patch(s.change);
    // Counted before the apply, so that puts + 1 proves the step sent exactly one PUT.
    const std::size_t puts = platform.count("PUT", "/api/projects/p1/mcp-server");
    EXPECT_EQ(action(server(cfg)), Action::Update) << s.what;
    ok(tf->apply(server(cfg)));
    EXPECT_EQ(platform.count("PUT", "/api/projects/p1/mcp-server"), puts + 1) << s.what;
    EXPECT_EQ(lastBody("PUT", "/api/projects/p1/mcp-server"), s.sent) << s.what;
    // Matters most for the path step: the platform stores /tools/mcp, and if the state took that
    // spelling over the configured /tools/mcp/, every later plan would show a change.
    EXPECT_TRUE(noChange(*tf, server(cfg))) << s.what;
  }
  EXPECT_EQ(text("path"), "/tools/mcp/");
  EXPECT_EQ(platform.record("mcp_servers", "p1")["path"], "/tools/mcp");
  // Filled while access_mode was token, empty now that the server is public.
  EXPECT_EQ(text("resource_metadata"), "");
  // Has to be checked before the move to p2 below, which removes the server of p1.
  EXPECT_EQ(platform.count("DELETE", "/api/projects/p1/mcp-server"), 0u);

  // Another project replaces the server: the old one goes.
  EXPECT_EQ(action(server({{"project_id", "p2"}})), Action::DeleteThenCreate);
  ok(tf->apply(server({{"project_id", "p2"}})));
  EXPECT_TRUE(platform.record("mcp_servers", "p1").is_null());
  EXPECT_FALSE(platform.record("mcp_servers", "p2").is_null());

  // Removed outside Terraform: forgotten at refresh; destroying it then succeeds.
  platform.erase("mcp_servers", "p2");
  ok(tf->refresh(server({{"project_id", "p2"}})));
  EXPECT_TRUE(tf->state().empty());
}

TEST_F(ProviderMCPServer, AServedProjectGivesTheImportHintAndImportsByName) {
  // Written straight into the platform, so the server exists there while the Terraform state is
  // still empty.
  platform.put("mcp_servers", "p1",
               {{"id", "srv1"}, {"project_id", "p1"}, {"handle", "web-tools"}, {"url", "https://z.example/mcp/servers/web-tools"},
                {"access_mode", "oauth"}, {"path", "/mcp"}, {"audit_calls", true}, {"resource_metadata", "https://z.example/rm"}});
  Diagnostics d = tf->apply(server());
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].summary, "Project already served as an MCP server");
  EXPECT_EQ(d.errors()[0].detail,
            "The project is an MCP server at https://z.example/mcp/servers/web-tools; import it with "
            "`terraform import <address> p1`.");
  // The refusal must come before the write: a PUT with the defaults would ask for token and no
  // auditing on a server that has oauth and auditing on.
  EXPECT_EQ(platform.count("PUT", "/api/projects/p1/mcp-server"), 0u);
  EXPECT_TRUE(tf->state().empty());

  // Repeats the stored values that differ from the defaults; path is left out because the stored
  // /mcp is the default. Otherwise the plan after the import would not be empty.
  Configuration cfg = server({{"access_mode", "oauth"}, {"audit_calls", true}});
  ok(tf->importResource(cfg, "zerv_mcp_server.s", "Web Tools"));
  EXPECT_EQ(text("id"), "srv1");
  EXPECT_EQ(text("project_id"), "p1");
  EXPECT_EQ(text("access_mode"), "oauth");
  EXPECT_TRUE(noChange(*tf, cfg));

  // The same project by name and by ID: both must resolve, and the message gives the name api
  // either way. Each import starts from a new Terraform, since tf already holds a resource at this
  // address.
  for (const char* ref : {"api", "p2"}) {
    Diagnostics e = Terraform(Terraform::Options{.binary = binary}).importResource(cfg, "zerv_mcp_server.s", ref);
    ASSERT_TRUE(e.hasError()) << ref;
    EXPECT_EQ(e.errors()[0].summary, "Import MCP server failed") << ref;
    EXPECT_EQ(e.errors()[0].detail, "Project api is not served as an MCP server.") << ref;
  }
}

TEST_F(ProviderMCPServer, Validation) {
  struct Case {
    json body;
    bool valid;
  };
  // Each body is laid over a valid project_id, so only the attribute shown can cause an error. The
  // long path has 201 characters with its slash, and Token fails because the modes are
  // case-sensitive.
  const std::vector<Case> cases = {
      {{{"path", "/"}}, true},
      {{{"path", "/a/b/c"}}, true},
      {{{"path", "mcp"}}, false},
      {{{"path", "/a b"}}, false},
      {{{"path", "/" + std::string(200, 'a')}}, false},
      {{{"access_mode", "Token"}}, false},
      {{{"access_mode", "oauth"}}, true},
  };
  for (const auto& c : cases) {
    Diagnostics d = tf->validate(server(c.body));
    EXPECT_EQ(d.hasError(), !c.valid) << c.body << d.toString();
  }
}

}  // namespace
}  // namespace zervtest
