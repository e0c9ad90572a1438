// zerv_workflow, zerv_workflow_trigger and zerv_workflow_app under the real Terraform CLI, against the
// shared fake platform's workflows area.
#include <string>
#include <vector>

#include "testing/fake_platform_projects.hpp"
#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

// The unarchived workflow `name` of p1's own workload or environment `env` on the platform; null when none.
json workflowOn(FakePlatform& p, const std::string& name, const std::string& env = "") {
  return p.with([&](json& r) {
    json found;
    for (const auto& w : r["workflows"].value("p1@" + env, json::array()))
      if (w["name"] == name && !w.value("archived", false)) found = w;
    return found;
  });
}

std::string workflowBlock(const std::string& name, const std::string& attrs) {
  return "resource \"zerv_workflow\" \"w\" {\n  project_id = \"p1\"\n  name = \"" + name + "\"\n" + attrs + "}\n";
}

class WorkflowAcceptance : public TerraformAcceptance {
 protected:
  void SetUp() override {
    TerraformAcceptance::SetUp();
    if (IsSkipped()) return;
    // The project "web" with the ID p1, for imports by name, and its environment staging.
    seedWebProject(platform);
    platform.callData("POST", "/api/projects/p1/environments", {{"name", "staging"}});
  }
  json record(const std::string& name, const std::string& env = "") { return workflowOn(platform, name, env); }
  void seed(json workflow) {
    platform.with([&](json& r) {
      json& list = r["workflows"]["p1@"];
      if (!list.is_array()) list = json::array();
      workflow.merge_patch({{"project_id", "p1"}, {"archived", false}, {"is_active", true}, {"retries", 3}});
      list.push_back(workflow);
      return 0;
    });
  }
  std::vector<json> sent(const std::string& method, const std::string& path) {
    std::vector<json> out;
    for (const auto& r : platform.server().requests())
      if (r.method == method && r.path == path) out.push_back(r.body.empty() ? json() : json::parse(r.body));
    return out;
  }
  // A second working folder on the same platform, for imports into a fresh state.
  std::unique_ptr<TerraformCLI> other(const std::string& body) {
    auto t = std::make_unique<TerraformCLI>(TerraformCLI::Options{.providerBinary = providerUnderTest()});
    t->write("main.tf", TerraformCLI::preamble(platform.url()) + body);
    auto r = t->init();
    EXPECT_EQ(r.exit, 0) << r.text();
    return t;
  }
};

// The configuration leaves retries and active to the platform and writes what the platform re-spells in
// another form: a description and idempotency key with blanks around them (stored trimmed), time limits
// the platform writes in hours, minutes and seconds, a cron schedule without a zone (stored with "UTC")
// and a cancel condition without parentheses (stored in them). An import reads the platform's forms.
TEST_F(WorkflowAcceptance, Lifecycle) {
  const std::string shared =
      "  triggers = [{ cron = \"0 9 * * *\" }, { event = \"order.paid\", condition = \"total > 10\" }]\n"
      "  cancel_on = [{ event = \"order.cancelled\", expression = \"id == event.id\" }]\n";
  const std::string updated = "  description = \" All orders \"\n  timeout = \"PT2H\"\n  idempotency = \" event.id \"\n"
                              "  concurrency = [{ limit = 2, key = \"event.customer\" }]\n" + shared;
  runLifecycle({
      .address = "zerv_workflow.w",
      .create = workflowBlock("orders", "  description = \" Orders \"\n  timeout = \"1h30m\"\n" + shared),
      .created = [](FakePlatform& p, const json& s) {
        const json w = workflowOn(p, "orders");
        EXPECT_EQ(w["description"], "Orders");
        EXPECT_EQ(w["timeout"], "1h30m0s");
        EXPECT_EQ(w["triggers"][0]["timezone"], "UTC");
        EXPECT_EQ(w["cancel_on"][0]["expression"], "(id == event.id)");
        EXPECT_EQ(s["description"], " Orders ");
        EXPECT_EQ(s["retries"], 3);
        EXPECT_TRUE(s["triggers"][0]["timezone"].is_null());
      },
      .update = workflowBlock("orders", updated),
      .updateShows = "~ description",
      .replace = workflowBlock("orders-v2", updated),
      .replaceShows = "# zerv_workflow.w must be replaced",
      .drift = [](FakePlatform& p, const json& s) {
        p.with([&](json& r) {
          for (auto& w : r["workflows"]["p1@"])
            if (w["name"] == s["name"] && !w.value("archived", false)) w["description"] = "edited";
        });
      },
      .driftShows = "\"edited\" -> \" All orders \"",
      .importID = [](const json& s) { return "web/" + s["name"].get<std::string>(); },
      .exists = [](FakePlatform& p, const json& s) { return !workflowOn(p, s["name"].get<std::string>()).is_null(); },
  });
}

// A cron schedule without a zone, which the platform holds with its zone "UTC", stays the resource's
// trigger: it is found on refresh and after an import, and taken out again when the trigger goes.
TEST_F(WorkflowAcceptance, TriggerLifecycle) {
  seed({{"name", "w0"}, {"triggers", json::array({{{"event", "order.created"}}})}});
  auto block = [](const std::string& attrs) {
    return "resource \"zerv_workflow_trigger\" \"t\" {\n  project_id = \"p1\"\n  workflow = \"w0\"\n" + attrs + "}\n";
  };
  auto held = [](FakePlatform& p, const json& s) {
    const json w0 = workflowOn(p, "w0");
    for (const auto& t : w0["triggers"]) {
      for (const char* kind : {"cron", "event"})
        if (!s[kind].is_null() && t.contains(kind) && t[kind] == s[kind]) return true;
    }
    return false;
  };
  runLifecycle({
      .address = "zerv_workflow_trigger.t",
      .create = block("  cron = \"0 9 * * *\"\n"),
      .created = [](FakePlatform& p, const json& s) {
        const json triggers = workflowOn(p, "w0")["triggers"];
        ASSERT_EQ(triggers.size(), 2u) << triggers.dump();
        EXPECT_EQ(triggers[1], json({{"cron", "0 9 * * *"}, {"timezone", "UTC"}}));
        EXPECT_EQ(s["id"], "p1/w0/cron:0 9 * * *");
      },
      .replace = block("  event = \"order.paid\"\n  condition = \"total > 10\"\n"),
      .replaceShows = "# zerv_workflow_trigger.t must be replaced",
      .drift = [](FakePlatform& p, const json&) {
        p.with([](json& r) {
          for (auto& w : r["workflows"]["p1@"])
            if (w["name"] == "w0") w["triggers"] = json::array({{{"event", "order.created"}}});
        });
      },
      .driftShows = "zerv_workflow_trigger.t will be created",
      .importID = [](const json& s) { return "web/w0/" + s["id"].get<std::string>().substr(std::string("p1/w0/").size()); },
      .exists = held,
  });
  EXPECT_EQ(workflowOn(platform, "w0")["triggers"], json::array({{{"event", "order.created"}}}));
}

// The platform writes an endpoint URL with its scheme and host in lower case; the configuration's
// spelling stays, and after an import the platform's form plans no update.
TEST_F(WorkflowAcceptance, AppLifecycle) {
  auto block = [](const std::string& attrs) {
    return "resource \"zerv_workflow_app\" \"a\" {\n  project_id = \"p1\"\n" + attrs + "}\n";
  };
  auto override_ = [](FakePlatform& p, const json& s) {
    const std::string env = s["environment"].is_null() ? "" : s["environment"].get<std::string>();
    return p.with([&](json& r) { return r["workflows"].value("app:p1@" + env, std::string()); });
  };
  const std::string other = "  endpoint_url = \"https://Other.Example.com:443/wf\"\n";
  runLifecycle({
      .address = "zerv_workflow_app.a",
      .create = block("  endpoint_url = \"https://Hooks.example.com\"\n"),
      .created = [&](FakePlatform& p, const json& s) {
        EXPECT_EQ(override_(p, s), "https://hooks.example.com/");
        EXPECT_EQ(s["endpoint_url"], "https://Hooks.example.com");
      },
      .update = block(other),
      .updateShows = "~ endpoint_url",
      .replace = block("  environment = \"staging\"\n" + other),
      .replaceShows = "# zerv_workflow_app.a must be replaced",
      .drift = [](FakePlatform& p, const json&) {
        p.with([](json& r) { r["workflows"]["app:p1@staging"] = "https://elsewhere.example.com/"; });
      },
      .driftShows = "\"https://elsewhere.example.com/\" -> \"https://Other.Example.com:443/wf\"",
      .importID = [](const json& s) { return "web/" + s["environment"].get<std::string>(); },
      .exists = [&](FakePlatform& p, const json& s) { return !override_(p, s).empty(); },
  });
}

// One workflow through its life: after every apply the same configuration plans nothing.
TEST_F(WorkflowAcceptance, WorkflowLifecycle) {
  const std::string path = "/api/projects/p1/workflows/orders";
  struct Step {
    const char* what;
    std::string attrs;   // inside the resource block, after project_id and name
    json declared;       // members of the last declaration sent
    bool paused = false;
  } steps[] = {
      {"created with triggers left out", "description = \" Orders \"\n", json::object()},
      {"description changed, triggers left out: the platform's triggers are kept",
       "description = \"All orders\"\n", {{"triggers", json::array({{{"event", "order.created"}}})}, {"retries", 3}}},
      {"triggers and cancel events configured (the platform adds a zone and parentheses)",
       "description = \"All orders\"\ntriggers = [{ cron = \"0 9 * * *\" }, { event = \"order.paid\", condition = "
       "\"(total > 10)\" }]\ncancel_on = [{ event = \"order.cancelled\", expression = \"id == event.id\" }]\n"
       "timeout = \"1h30m\"\n",
       {{"triggers", json::array({{{"cron", "0 9 * * *"}}, {{"event", "order.paid"}, {"if", "(total > 10)"}}})}}},
      {"an empty list clears the triggers", "description = \"All orders\"\ntriggers = []\n",
       {{"triggers", json::array()}}},
      {"paused", "description = \"All orders\"\ntriggers = []\nactive = false\n", {{"triggers", json::array()}}, true},
  };
  std::string last;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    last = "resource \"zerv_workflow\" \"w\" {\n  project_id = \"p1\"\n  name = \"orders\"\n" + s.attrs + "}\n";
    configure(last);
    expectExit(tf->apply(), 0);
    ASSERT_FALSE(sent("PUT", path).empty());
    const json declared = sent("PUT", path).back();
    for (const auto& [key, value] : s.declared.items()) EXPECT_EQ(declared[key], value) << key;
    expectExit(tf->planDetailed(), 0);
    EXPECT_EQ(record("orders")["is_active"], !s.paused);
    if (std::string(s.what).starts_with("created")) {
      EXPECT_FALSE(declared.contains("triggers"));
      EXPECT_EQ(tf->values("zerv_workflow.w")["description"], " Orders ");
      EXPECT_EQ(tf->values("zerv_workflow.w")["retries"], 3);
      // A trigger added outside Terraform: refreshed into state, no change planned.
      platform.with([](json& r) {
        r["workflows"]["p1@"][0]["triggers"] = json::array({{{"event", "order.created"}}});
        return 0;
      });
      expectExit(tf->planDetailed(), 0);
    }
  }
  EXPECT_EQ(tf->values("zerv_workflow.w")["id"], "p1/orders");

  // Imported into a fresh state: the configuration with triggers left out plans nothing.
  const std::string imported =
      "resource \"zerv_workflow\" \"w\" {\n  project_id = \"p1\"\n  name = \"orders\"\n  description = \"All "
      "orders\"\n  active = false\n}\n";
  auto fresh = other(imported);
  expectExit(fresh->run({"import", "zerv_workflow.w", "web/orders"}), 0);
  expectExit(fresh->planDetailed(), 0);

  expectExit(tf->destroy(), 0);
  EXPECT_TRUE(record("orders").is_null());
}

TEST_F(WorkflowAcceptance, EnvironmentAndAlreadyDeclared) {
  const std::string body =
      "resource \"zerv_workflow\" \"w\" {\n  project_id = \"p1\"\n  environment = \"staging\"\n  name = \"orders\"\n"
      "  triggers = [{ queue = \"orders\" }]\n}\n";
  configure(body);
  expectExit(tf->apply(), 0);
  EXPECT_EQ(tf->values("zerv_workflow.w")["id"], "p1/staging/orders");
  EXPECT_FALSE(record("orders", "staging").is_null());
  expectExit(tf->planDetailed(), 0);

  auto again = other(body);
  auto r = again->apply();
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.text().find("Workflow already declared"), std::string::npos) << r.text();
  EXPECT_NE(r.text().find("p1/staging/orders"), std::string::npos) << r.text();
  expectExit(again->run({"import", "zerv_workflow.w", "web/staging/orders"}), 0);
  expectExit(again->planDetailed(), 0);

  auto bad = other(body)->run({"import", "zerv_workflow.w", "web//orders"});
  EXPECT_EQ(bad.exit, 1);
  EXPECT_NE(bad.text().find("Invalid import id"), std::string::npos) << bad.text();
}

TEST_F(WorkflowAcceptance, WholeSetFallback) {
  platform.setFeature("workflow_declaration", false);
  seed({{"name", "billing"}, {"source", "sdk"}, {"triggers", json::array()}});
  const std::string set = "/api/projects/p1/workflows";
  auto names = [](const json& declared) {
    std::vector<std::string> out;
    for (const auto& w : declared["workflows"]) out.push_back(w["name"]);
    return out;
  };
  for (int retries : {1, 2}) {
    configure("resource \"zerv_workflow\" \"w\" {\n  project_id = \"p1\"\n  name = \"orders\"\n  retries = " +
              std::to_string(retries) + "\n}\n");
    expectExit(tf->apply(), 0);
    ASSERT_FALSE(sent("PUT", set).empty());
    EXPECT_EQ(names(sent("PUT", set).back()), (std::vector<std::string>{"billing", "orders"}));
    EXPECT_EQ(record("orders")["retries"], retries);
    expectExit(tf->planDetailed(), 0);
  }
  expectExit(tf->destroy(), 0);
  EXPECT_EQ(names(sent("PUT", set).back()), (std::vector<std::string>{"billing"}));
  EXPECT_TRUE(record("orders").is_null());
  EXPECT_FALSE(record("billing").is_null());
}

TEST_F(WorkflowAcceptance, DefinitionsOfTheCode) {
  seed({{"name", "orders"}, {"source", "sdk"}});
  configure("resource \"zerv_workflow\" \"w\" {\n  project_id = \"p1\"\n  name = \"orders\"\n}\n");
  auto r = tf->apply();
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.text().find("Workflow defined by the code"), std::string::npos) << r.text();

  configure("resource \"zerv_workflow\" \"w\" {\n  project_id = \"p1\"\n  name = \"billing\"\n}\n");
  expectExit(tf->apply(), 0);
  platform.with([](json& rec) {
    for (auto& w : rec["workflows"]["p1@"])
      if (w["name"] == "billing") w["source"] = "sdk";
    return 0;
  });
  auto d = tf->destroy();
  expectExit(d, 0);
  EXPECT_NE(d.text().find("Workflow left to the code"), std::string::npos) << d.text();
  EXPECT_FALSE(record("billing").is_null());
}

TEST_F(WorkflowAcceptance, PartialCreateKeepsTheWorkflow) {
  platform.setFeature("workflow_pause", false);
  configure("resource \"zerv_workflow\" \"w\" {\n  project_id = \"p1\"\n  name = \"orders\"\n  active = false\n}\n");
  auto r = tf->apply();
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.text().find("Pause or resume workflow failed"), std::string::npos) << r.text();
  const json state = json::parse(tf->stateFile());
  ASSERT_EQ(state["resources"].size(), 1u) << state.dump();
  EXPECT_EQ(state["resources"][0]["instances"][0]["status"], "tainted");

  platform.setFeature("workflow_pause", true);
  auto again = tf->apply();
  expectExit(again, 0);
  EXPECT_EQ(again.text().find("Workflow already declared"), std::string::npos) << again.text();
  EXPECT_EQ(record("orders")["is_active"], false);
  expectExit(tf->planDetailed(), 0);
}

TEST_F(WorkflowAcceptance, TriggersAddedAndRemoved) {
  seed({{"name", "w0"}, {"triggers", json::array({{{"event", "order.created"}}})}});
  struct Case {
    const char* attrs;
    const char* key;
  } cases[] = {
      {"event = \"order/paid@eu\"\n  condition = \"total > 10\"", "event:order/paid@eu"},
      {"cron = \"0 9 * * *\"\n  timezone = \"America/New_York\"", "cron:0 9 * * *@America/New_York"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string body = std::string("resource \"zerv_workflow_trigger\" \"t\" {\n  project_id = \"p1\"\n  workflow = "
                                         "\"w0\"\n  ") + c.attrs + "\n}\n";
    configure(body);
    expectExit(tf->apply(), 0);
    EXPECT_EQ(record("w0")["triggers"].size(), 2u);
    EXPECT_EQ(tf->values("zerv_workflow_trigger.t")["id"], std::string("p1/w0/") + c.key);
    expectExit(tf->planDetailed(), 0);

    auto fresh = other(body);
    expectExit(fresh->run({"import", "zerv_workflow_trigger.t", std::string("web/w0/") + c.key}), 0);
    expectExit(fresh->planDetailed(), 0);

    expectExit(tf->destroy(), 0);
    EXPECT_EQ(record("w0")["triggers"], json::array({{{"event", "order.created"}}}));
  }
}

// A workflow and two triggers of one project in one apply, which Terraform runs at once: each list of the
// project's workflows is followed by its own write.
TEST_F(WorkflowAcceptance, DeclarationsOfOneProjectNeverInterleave) {
  seed({{"name", "w0"}});
  configure(
      "resource \"zerv_workflow\" \"w\" {\n  project_id = \"p1\"\n  name = \"orders\"\n}\n"
      "resource \"zerv_workflow_trigger\" \"a\" {\n  project_id = \"p1\"\n  workflow = \"w0\"\n  event = \"a\"\n}\n"
      "resource \"zerv_workflow_trigger\" \"b\" {\n  project_id = \"p1\"\n  workflow = \"w0\"\n  event = \"b\"\n}\n");
  expectExit(tf->apply(), 0);
  json log = platform.with([](json& r) { return r["workflows"]["_log"]; });
  ASSERT_EQ(log.size(), 6u) << log.dump();
  for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i]["call"], i % 2 == 0 ? "list" : "write") << log.dump();
  EXPECT_EQ(record("w0")["triggers"].size(), 2u);
}

TEST_F(WorkflowAcceptance, AppEndpointSetClearedAndKeptOverADeletedEnvironment) {
  const std::string path = "/api/projects/p1/workflows/app";
  struct Step {
    const char* attrs;
    json sentURL;
    const char* url;
  } steps[] = {
      {"", nullptr, "https://p1.fn.zerv.test/"},
      // The platform writes the URL in its own form; the configuration's stays.
      {"endpoint_url = \"https://Hooks.example.com\"", "https://Hooks.example.com", "https://hooks.example.com/"},
      {"", nullptr, "https://p1.fn.zerv.test/"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.attrs);
    configure(std::string("resource \"zerv_workflow_app\" \"a\" {\n  project_id = \"p1\"\n  ") + s.attrs + "\n}\n");
    expectExit(tf->apply(), 0);
    EXPECT_EQ(sent("PATCH", path).back()["endpoint_url"], s.sentURL);
    EXPECT_EQ(tf->values("zerv_workflow_app.a")["url"], s.url);
    expectExit(tf->planDetailed(), 0);
  }

  const std::string staged =
      "resource \"zerv_workflow_app\" \"a\" {\n  project_id = \"p1\"\n  environment = \"staging\"\n}\n";
  configure(staged);
  expectExit(tf->apply(), 0);
  EXPECT_EQ(tf->values("zerv_workflow_app.a")["id"], "p1/staging");
  auto second = other(staged);
  expectExit(second->apply(), 0);
  platform.with([](json& r) {
    r["workflows"]["_goneEnvironments"] = json::array({"staging"});
    return 0;
  });
  // The environment deleted: a refresh drops the app from state, and deleting it succeeds.
  expectExit(tf->run({"apply", "-refresh-only", "-auto-approve"}), 0);
  EXPECT_TRUE(tf->values("zerv_workflow_app.a").is_null());
  expectExit(second->destroy({"-refresh=false"}), 0);
  EXPECT_TRUE(second->values("zerv_workflow_app.a").is_null());
}

}  // namespace
}  // namespace zervtest
