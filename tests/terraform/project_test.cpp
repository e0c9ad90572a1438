// zerv_project and the zerv_project data source under the real Terraform CLI.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "testing/fake_platform_projects.hpp"
#include "testing/fake_server.hpp"
#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using nlohmann::json;

std::string project(const std::string& name, const std::string& extra = "") {
  return "resource \"zerv_project\" \"p\" {\n  name      = \"" + name +
         "\"\n  type      = \"faas\"\n  runtime   = \"python\"\n  region_id = \"r1\"\n  handler   = \"app.main\"\n"
         "  network = {\n    access_mode   = \"allowlist\"\n    allowed_cidrs = [\"203.0.113.0/24\"]\n  }\n" +
         extra + "}\n";
}

TEST_F(TerraformAcceptance, ProjectLifecycle) {
  auto record = [](FakePlatform& p, const json& s) { return p.record("projects", s.value("id", "")); };
  runLifecycle({
      .address = "zerv_project.p",
      .create = project("billing"),
      .created =
          [&](FakePlatform& p, const json& s) {
            EXPECT_EQ(record(p, s)["config"]["handler"], "app.main");
            EXPECT_EQ(p.record("project_networks", s["id"].get<std::string>())["allowed_cidrs"],
                      json::array({"203.0.113.0/24"}));
            EXPECT_EQ(s["slug"], "billing");
            EXPECT_EQ(s["runtime_version"], "3.12");
          },
      .update = project("billing", "  description = \"bills customers\"\n"),
      .updateShows = "+ description",
      .updated = [&](FakePlatform& p, const json& s) { EXPECT_EQ(record(p, s)["description"], "bills customers"); },
      .replace = project("billing-v2", "  description = \"bills customers\"\n"),
      .replaceShows = "# zerv_project.p must be replaced",
      .drift = [](FakePlatform& p,
                  const json& s) { p.with([&](json& r) { r["projects"][s["id"].get<std::string>()]["description"] = "edited"; }); },
      .driftShows = "\"edited\" -> \"bills customers\"",
      // The import reads the primary trigger (trigger) and leaves the whole list (triggers) unset, so
      // the generated block sets only the one of the two.
      .importID = [](const json& s) { return s["id"].get<std::string>(); },
      .exists = [&](FakePlatform& p, const json& s) { return !record(p, s).is_null(); },
  });
}

std::string container(const std::string& extra = "") {
  return "resource \"zerv_project\" \"c\" {\n  name      = \"shop\"\n  type      = \"caas\"\n  region_id = \"r1\"\n"
         "  image     = \"registry.example.test/shop:1\"\n" +
         extra + "}\n";
}

// A container project that leaves its ports to the platform, which serves it on port 80: the state
// keeps the ports unset through apply, refresh and import, while ports set on the platform show.
TEST_F(TerraformAcceptance, ContainerProjectWithoutPortsLifecycle) {
  auto record = [](FakePlatform& p, const json& s) { return p.record("projects", s.value("id", "")); };
  runLifecycle({
      .address = "zerv_project.c",
      .create = container(),
      .created =
          [&](FakePlatform& p, const json& s) {
            EXPECT_EQ(record(p, s)["config"]["ports"], json::array({80}));
            EXPECT_TRUE(s["ports"].is_null()) << s.dump();
          },
      .update = container("  description = \"the shop\"\n"),
      .updateShows = "+ description",
      .updated =
          [&](FakePlatform& p, const json& s) {
            EXPECT_EQ(record(p, s)["description"], "the shop");
            EXPECT_TRUE(s["ports"].is_null()) << s.dump();
          },
      .drift =
          [](FakePlatform& p, const json& s) {
            p.with([&](json& r) { r["projects"][s["id"].get<std::string>()]["config"]["ports"] = json::array({8080}); });
          },
      .driftShows = "- ports",
      .importID = [](const json& s) { return s["id"].get<std::string>(); },
      .exists = [&](FakePlatform& p, const json& s) { return !record(p, s).is_null(); },
  });
}

// A global project whose placement cannot be read (404) is imported: the project stays global, so the
// configuration's global block plans no replacement, and once applied nothing changes.
TEST_F(TerraformAcceptance, GlobalProjectImportedWhosePlacementReadsNotFound) {
  seedProject(platform,
              {{"name", "edge"}, {"service_type", "faas"}, {"runtime", "python"}, {"knative_region_id", "r1"},
               {"placement", "global"}, {"region_ids", {"r1", "r2"}}},
              {{"id", "p1"}});
  platform.erase("project_globals", "p1");
  configure(
      "resource \"zerv_project\" \"g\" {\n  name      = \"edge\"\n  type      = \"faas\"\n  runtime   = \"python\"\n"
      "  region_id = \"r1\"\n  global = {\n    regions = [\"r1\", \"r2\"]\n  }\n}\n");
  auto imported = tf->run({"import", "zerv_project.g", "p1"});
  ASSERT_EQ(imported.exit, 0) << imported.text();
  auto plan = tf->plan();
  expectExit(plan, 0);
  expectNoReplacement(plan, "after the import");
  expectExit(tf->apply(), 0);
  EXPECT_FALSE(platform.record("projects", "p1").is_null());
  EXPECT_EQ(platform.count("POST", "/api/projects"), 0u);
  EXPECT_EQ(platform.count("DELETE", "/api/projects/"), 0u);
  expectNoChanges("after the apply");
  expectRefreshKeepsState("after the apply");
}

// api_url pointed at a server that answers every request 404 with a page of its own (a wrong path, a
// proxy): such a 404 does not say that the objects are gone. Plan and refresh fail, naming the status and
// api_url, and the state keeps the project and its variable; back at the platform nothing changes.
TEST_F(TerraformAcceptance, NotFoundPagesOfAnotherServerKeepTheState) {
  // The variable names its project by ID once it exists, so that both objects are read on refresh.
  auto objects = [](const std::string& projectID) {
    return project("billing") + "resource \"zerv_env_var\" \"v\" {\n  project_id = " + projectID +
           "\n  name       = \"GREETING\"\n  value      = \"hello\"\n}\n";
  };
  configure(objects("zerv_project.p.id"));
  ASSERT_EQ(tf->apply().exit, 0);
  const std::string byID = objects("\"" + tf->values("zerv_project.p")["id"].get<std::string>() + "\"");
  const json before = stateResources();
  ASSERT_EQ(before.size(), 2u);

  FakeServer elsewhere;
  elsewhere.fallback([](const RecordedRequest&) {
    return Reply{.status = 404,
                 .headers = {{"Content-Type", "text/html"}},
                 .body = "<html><body><h1>Not Found</h1><p>The page does not exist.</p></body></html>"};
  });
  tf->write("main.tf", TerraformCLI::preamble(elsewhere.url()) + byID);
  auto plan = tf->plan();
  EXPECT_EQ(plan.exit, 1) << plan.text();
  // Terraform wraps a diagnostic's detail at its width.
  const std::string shown = unwrapped(plan.text());
  for (const char* part : {"Error: Read project failed with zerv_project.p,", "Error: Read project failed with zerv_env_var.v,",
                           "GET /projects/", ": 404 Not Found", "check that api_url points to the Zerv API"})
    EXPECT_TRUE(contains(shown, part)) << "missing \"" << part << "\" in:\n" << plan.text();
  EXPECT_FALSE(contains(plan.text(), "will be created")) << plan.text();
  auto refresh = tf->apply({"-refresh-only"});
  EXPECT_EQ(refresh.exit, 1) << refresh.text();
  EXPECT_EQ(stateResources(), before) << refresh.text();

  configure(byID);
  expectNoChanges("back at the platform");
}

// The platform's address redirects the DELETE of a project to another host (as an apex host redirects
// to its www host). The provider does not send the DELETE on as a GET, whose answer would read as done:
// destroy fails naming the redirect, the project stays in the state and on the platform, and a later
// destroy that gets through removes it.
TEST_F(TerraformAcceptance, ADestroyWhoseDeleteIsRedirectedKeepsTheProject) {
  configure(project("billing"));
  ASSERT_EQ(tf->apply().exit, 0);
  const std::string id = tf->values("zerv_project.p")["id"].get<std::string>();
  const std::string moved = "http://localhost:" + std::to_string(platform.server().port()) + "/api/projects/" + id;
  std::atomic<bool> redirect = true;
  platform.route("DELETE", "/api/projects/*", [&](FakePlatform&, const RecordedRequest&) {
    if (!redirect) return FakePlatform::pass();
    return Reply{.status = 301, .headers = {{"Location", moved}}, .body = "", .delay = {}};
  });

  auto r = tf->destroy();
  EXPECT_EQ(r.exit, 1) << r.text();
  const std::string shown = unwrapped(r.text());
  for (const std::string& part : {std::string("Error: Delete project failed"), "DELETE " + platform.url() + "/api/projects/" + id + ":",
                                 "the server answered 301 with Location " + moved + ", which a DELETE does not follow"})
    EXPECT_TRUE(contains(shown, part)) << "missing \"" << part << "\" in:\n" << r.text();
  EXPECT_FALSE(contains(shown, "may have carried out")) << r.text();
  EXPECT_EQ(platform.count("DELETE", "/api/projects/"), 1u);
  const auto sent = platform.server().requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().method + " " + sent.back().path, "DELETE /api/projects/" + id) << "the DELETE went on as a GET";
  EXPECT_FALSE(platform.record("projects", id).is_null());
  EXPECT_FALSE(tf->values("zerv_project.p").is_null());

  redirect = false;
  expectExit(tf->destroy(), 0);
  EXPECT_TRUE(platform.record("projects", id).is_null());
  EXPECT_TRUE(tf->values("zerv_project.p").is_null());
}

// The same for deletes and for other objects' reads: against a server whose 404 is no word of the
// platform's (an HTML page; JSON without any member of the platform's error envelope), the destroy of a
// project and the removal of a cost limit fail naming the status, a workflow's read fails, and the state
// keeps all three.
TEST_F(TerraformAcceptance, NotFoundPagesOfAnotherServerFailDeletesAndReads) {
  seedWebProject(platform);
  const std::string body = project("billing") +
                           "resource \"zerv_cost_limit\" \"l\" {\n  project_id = \"p1\"\n  amount     = 10\n"
                           "  action     = \"notify\"\n}\n"
                           "resource \"zerv_workflow\" \"w\" {\n  project_id = \"p1\"\n  name       = \"orders\"\n}\n";
  configure(body);
  ASSERT_EQ(tf->apply().exit, 0);
  const json before = stateResources();
  ASSERT_EQ(before.size(), 3u);

  struct Case {
    const char* what;
    const char* contentType;
    const char* body;
  } cases[] = {
      {"an HTML page", "text/html", "<html><body><h1>Not Found</h1></body></html>"},
      {"JSON without the platform's members", "application/json", R"({"status":404})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer elsewhere;
    elsewhere.fallback([&c](const RecordedRequest&) {
      return Reply{.status = 404, .headers = {{"Content-Type", c.contentType}}, .body = c.body};
    });
    tf->write("main.tf", TerraformCLI::preamble(elsewhere.url()) + body);

    auto plan = tf->plan();
    EXPECT_EQ(plan.exit, 1) << plan.text();
    const std::string planned = unwrapped(plan.text());
    for (const char* part : {"Error: Read workflow failed with zerv_workflow.w,", ": 404 Not Found"})
      EXPECT_TRUE(contains(planned, part)) << "missing \"" << part << "\" in:\n" << plan.text();

    // Without the refresh the destroy sends the deletes.
    auto destroy = tf->destroy({"-refresh=false"});
    EXPECT_EQ(destroy.exit, 1) << destroy.text();
    const std::string destroyed = unwrapped(destroy.text());
    for (const char* part : {"Error: Delete project failed DELETE /projects/", ": 404 Not Found",
                             "Error: Remove cost limit failed", "check that api_url points to the Zerv API"})
      EXPECT_TRUE(contains(destroyed, part)) << "missing \"" << part << "\" in:\n" << destroy.text();
    std::size_t deletes = 0;
    for (const auto& req : elsewhere.requests()) deletes += req.method == "DELETE";
    EXPECT_GE(deletes, 2u) << "the project's and the cost limit's deletes were sent";
    EXPECT_EQ(stateResources(), before) << destroy.text();
  }

  configure(body);
  expectNoChanges("back at the platform");
}

// The network settings, the deploy strategy, the trigger list or the global placement answer 404 once
// while the state is read (the area was briefly away): the state holds the block as null (a global
// project keeps its placement on a refresh, but an import has none to keep). An apply that plans from
// that state (in the same run, or later with -refresh=false once the area is back) reads the blocks back
// from the platform: it plans unknown what it cannot know yet and keeps what it plans. Then nothing
// changes. The same holds for a known deploy strategy whose option object the state holds as null
// (edited into the state file here, as a hand edit may leave it).
TEST_F(TerraformAcceptance, ProjectBlocksReadNotFoundOnceApplyAsPlanned) {
  struct Case {
    const char* what;
    std::string blocks;
    const char* area;  // the path that answers 404 once; none where `nulled` is set
    bool refreshFirst;  // a refresh of its own writes the null block; the apply then skips the refresh
    const char* check;  // a member of the state the platform fills in
    const char* later = nullptr;  // the blocks of the second configuration, when they differ
    bool importFirst = false;  // instead of that refresh the project is imported again, which reads the block
    const char* nulled = nullptr;  // instead of the refresh the state file gets this member of `check` null
  } cases[] = {
      {"network, 404 in the apply's refresh",
       "  network = {\n    access_mode = \"internal\"\n    callers     = [\"shop.acme\"]\n  }\n", "network", false,
       "network"},
      {"network, refreshed then applied with -refresh=false",
       "  network = {\n    access_mode = \"internal\"\n    callers     = [\"shop.acme\"]\n  }\n", "network", true,
       "network"},
      {"network left out, applied with -refresh=false", "", "network", true, "network"},
      {"deploy strategy, 404 in the apply's refresh", "  deploy_strategy = {\n    strategy = \"blue_green\"\n  }\n",
       "deploy-strategy", false, "deploy_strategy"},
      {"deploy strategy options, applied with -refresh=false",
       "  deploy_strategy = {\n    strategy   = \"canary\"\n    blue_green = { auto_promote = false }\n"
       "    canary     = { steps = [10, 100] }\n  }\n",
       "deploy-strategy", true, "deploy_strategy"},
      {"deploy strategy left out, applied with -refresh=false", "", "deploy-strategy", true, "deploy_strategy"},
      {"blue-green options null in the state, applied with -refresh=false",
       "  deploy_strategy = {\n    strategy = \"canary\"\n  }\n", nullptr, true, "deploy_strategy", nullptr, false,
       "blue_green"},
      {"canary options null in the state, applied with -refresh=false",
       "  deploy_strategy = {\n    strategy = \"canary\"\n    canary   = { interval_minutes = 5 }\n  }\n", nullptr,
       true, "deploy_strategy", nullptr, false, "canary"},
      {"trigger list left out, 404 in the apply's refresh", "", "triggers", false, "triggers"},
      {"trigger list left out, applied with -refresh=false", "", "triggers", true, "triggers"},
      {"trigger list, applied with -refresh=false", "  triggers = [{ type = \"http\" }]\n", "triggers", true,
       "triggers"},
      {"primary trigger, applied with -refresh=false", "  trigger = { type = \"http\" }\n", "triggers", true,
       "triggers"},
      {"global placement, 404 in the apply's refresh", "  global = {\n    regions = [\"r1\", \"r2\"]\n  }\n", "global",
       false, "global"},
      {"global placement, imported then applied with -refresh=false",
       "  global = {\n    regions = [\"r1\", \"r2\"]\n  }\n", "global", true, "global", nullptr, true},
      {"global placement left out, imported then applied with -refresh=false",
       "  global = {\n    regions = [\"r1\", \"r2\"]\n  }\n", "global", true, "global", "", true},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "blocks" + std::to_string(++round);
    auto body = [&](const std::string& description, const std::string& blocks) {
      return "resource \"zerv_project\" \"p\" {\n  name        = \"" + name +
             "\"\n  type        = \"faas\"\n  runtime     = \"python\"\n  region_id   = \"r1\"\n"
             "  description = \"" + description + "\"\n" + blocks + "}\n";
    };
    configure(body("one", c.blocks));
    ASSERT_EQ(tf->apply().exit, 0);
    const std::string id = tf->values("zerv_project.p")["id"].get<std::string>();

    auto away = std::make_shared<std::atomic<bool>>(c.area != nullptr);
    if (c.area) {
      platform.route("GET", std::string("/api/projects/*/") + c.area, [away](FakePlatform&, const RecordedRequest& r) {
        if (!*away || !FakePlatform::query(r, "environment").empty()) return FakePlatform::pass();
        *away = false;
        return FakePlatform::error(404, "not found");
      });
    }
    // The second apply also changes the description, so that it is an update whatever the blocks plan.
    configure(body("two", c.later ? c.later : c.blocks));
    if (c.nulled) {
      editState("zerv_project.p", [&](json& attributes, json&) { attributes[c.check][c.nulled] = nullptr; });
      EXPECT_TRUE(tf->values("zerv_project.p")[c.check][c.nulled].is_null());
    } else if (c.importFirst) {
      expectExit(tf->run({"state", "rm", "zerv_project.p"}), 0);
      expectExit(tf->run({"import", "zerv_project.p", id}), 0);
      EXPECT_TRUE(tf->values("zerv_project.p")[c.check].is_null()) << "the import read the area as missing";
    } else if (c.refreshFirst) {
      expectExit(tf->apply({"-refresh-only"}), 0);
      EXPECT_TRUE(tf->values("zerv_project.p")[c.check].is_null()) << "the refresh read the area as missing";
    }
    auto r = tf->apply(c.refreshFirst ? std::vector<std::string>{"-refresh=false"} : std::vector<std::string>{});
    expectExit(r, 0);
    EXPECT_FALSE(contains(r.text(), "inconsistent result")) << r.text();
    EXPECT_FALSE(*away) << "the area never answered 404";
    const json s = tf->values("zerv_project.p");
    EXPECT_FALSE(s[c.check].is_null()) << s.dump();
    if (c.nulled) {
      EXPECT_FALSE(s[c.check][c.nulled].is_null()) << s.dump();
    }
    if (c.area && std::string(c.area) == "network") {
      EXPECT_EQ(s["network"]["internal_name"], name + ".acme") << s.dump();
    }
    EXPECT_EQ(s["id"], id);
    expectNoChanges("after the apply");
    expectExit(tf->destroy(), 0);
  }
}

// A regional project has no global placement: its update plans `global` null (not a placement known
// after apply), with and without a refresh, and the apply keeps it so.
TEST_F(TerraformAcceptance, ARegionalProjectsUpdatePlansNoGlobalPlacement) {
  configure(project("web", "  description = \"one\"\n"));
  expectExit(tf->apply(), 0);
  int round = 0;
  for (std::vector<std::string> args : {std::vector<std::string>{}, std::vector<std::string>{"-refresh=false"}}) {
    SCOPED_TRACE(args.empty() ? "with a refresh" : "-refresh=false");
    configure(project("web", "  description = \"" + std::to_string(++round) + "\"\n"));
    args.push_back("-out=tfplan");
    auto plan = tf->plan(args);
    ASSERT_EQ(plan.exit, 0) << plan.text();
    expectShows(plan, "~ description");
    EXPECT_FALSE(contains(plan.text(), "global")) << plan.text();
    const json change = tf->showJSON("tfplan")["resource_changes"][0]["change"];
    EXPECT_EQ(change["actions"], json{"update"});
    EXPECT_TRUE(change["after"]["global"].is_null()) << change.dump();
    EXPECT_FALSE(change["after_unknown"].contains("global")) << change["after_unknown"].dump();
    expectExit(tf->apply({"tfplan"}), 0);
    EXPECT_TRUE(tf->values("zerv_project.p")["global"].is_null());
  }
  expectNoChanges("after the updates");
}

// A memory size past the API's 32-bit range is refused by validate, naming the attribute, before any plan.
TEST_F(TerraformAcceptance, ProjectMemoryPastTheAPIRangeFailsValidate) {
  configure("resource \"zerv_project\" \"p\" {\n  name      = \"billing\"\n  type      = \"faas\"\n"
            "  runtime   = \"python\"\n  region_id = \"r1\"\n  handler   = \"app.main\"\n"
            "  resources = {\n    memory_mb = 2147483648\n  }\n}\n");
  auto r = tf->validate();
  expectExit(r, 1);
  const std::string shown = unwrapped(r.text());
  for (const char* part : {"Error: Invalid Attribute Value with zerv_project.p,",
                           "Attribute resources.memory_mb value must be between -2147483648 and 2147483647, got: "
                           "2147483648"})
    EXPECT_TRUE(contains(shown, part)) << "missing \"" << part << "\" in:\n" << r.text();
  EXPECT_EQ(platform.mark(), 0u);
}

TEST_F(TerraformAcceptance, ProjectDataSourceByNameSlugAndID) {
  const std::string id = seedProject(platform, {{"name", "Web App"}, {"service_type", "faas"}, {"runtime", "python"},
                                                {"knative_region_id", "r1"}})["id"];
  struct Case {
    const char* what;
    std::string args;
  } cases[] = {{"by name", "name = \"Web App\""}, {"by slug", "name = \"web-app\""}, {"by ID", "id = \"" + id + "\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    configure("data \"zerv_project\" \"d\" {\n  " + c.args + "\n}\noutput \"slug\" {\n  value = data.zerv_project.d.slug\n}\n");
    auto r = tf->apply();
    EXPECT_EQ(r.exit, 0) << r.text();
    if (r.exit != 0) continue;
    json d = tf->values("data.zerv_project.d");
    EXPECT_EQ(d["id"], id);
    EXPECT_EQ(d["name"], "Web App");
    EXPECT_EQ(d["region_name"], "Region r1");
    expectShows(r, "slug = \"web-app\"");
  }
  configure("data \"zerv_project\" \"d\" {\n  name = \"nope\"\n}\n");
  auto missing = tf->plan();
  EXPECT_EQ(missing.exit, 1);
  expectShows(missing, "Error: Project lookup failed");
  expectShows(missing, "on main.tf line");
}

}  // namespace
}  // namespace zervtest
