// zerv_workflow, zerv_workflow_trigger and zerv_workflow_app end to end: the built provider, driven as
// Terraform drives it, against the shared fake platform's workflows area.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/driver/plugin_driver.hpp"
#include "testing/fake_platform.hpp"
#include "testing/fake_platform_projects.hpp"
#include "tests/e2e/provider_binary.hpp"

namespace zervtest {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// State holds an unset string attribute as a null typed as string, so expected values need this
// typed null to compare equal.
const Value kNullText = Value::Null(Type::String());
Value text(const char* s) { return Value::StringVal(s); }

// GoogleTest builds a new fixture for each test, so a test starts with an empty platform, an empty
// Terraform state and no recorded requests from the others. The helpers come in three groups:
// config() and workflow() build configurations, attr(), wf() and action() look at Terraform's
// side, and listed(), record(), seed() and sent() look at the platform's side. Tests compare the
// two sides after each operation.
class ProviderWorkflow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before fresh(), which copies the path into the driver's options.
    binary = providerBinary();
    // A skip in SetUp returns at once and GoogleTest then leaves out the test body, so tf staying
    // null here is never dereferenced by a test.
    if (binary.empty()) GTEST_SKIP() << "terraform-provider-zerv not built";
    tf = fresh();
    // The project "web" with the ID p1, for imports by name.
    seedWebProject(platform);
  }
  // Another Terraform over the same binary. It knows nothing of what tf holds in state but talks
  // to the same platform once config() gives it the URL, which is what the import tests and the
  // "already declared" tests need.
  std::unique_ptr<Terraform> fresh() { return std::make_unique<Terraform>(Terraform::Options{.binary = binary}); }

  // The provider block is the same for all resources of a test and points at this fixture's
  // platform, so two Terraforms given one configuration work on the same records.
  Configuration config(std::vector<ResourceBlock> resources) const {
    return Configuration{
        .provider = json{{"api_url", platform.url()}, {"token", "t"}, {"poll_interval", "10ms"}}.dump(),
        .resources = std::move(resources)};
  }
  // The body is a JSON merge patch over the base: a member replaces the default, as {"name":
  // "billing"} replaces "orders", and a null member is removed from the configuration instead of
  // being sent as null. The block's address is zerv_workflow.w, the default of action().
  Configuration workflow(json body) const {
    json base = {{"project_id", "p1"}, {"name", "orders"}};
    base.merge_patch(body);
    return config({{"zerv_workflow", "w", base.dump()}});
  }
  // Reads from t when given, else from tf. A path that the state does not hold gives a default
  // Value instead of failing, so the comparison in the caller reports it.
  Value attr(const std::string& address, const Path& p, Terraform* t = nullptr) {
    auto v = framework::valueAt((t ? t : tf.get())->stateValue(address), p);
    return v ? *v : Value();
  }
  Value wf(const char* name) { return attr("zerv_workflow.w", Path::Root(name)); }
  // Not fatal: the test goes on after a failure. The log printed is the one of tf.
  void ok(const Diagnostics& d) { EXPECT_FALSE(d.hasError()) << d.toString() << "\n" << tf->pluginLogs(); }
  // Only plans, never applies. An address the plan does not mention counts as NoOp, so expecting
  // NoOp covers both a change listed as such and no change at all.
  Action action(const Configuration& cfg, const std::string& address = "zerv_workflow.w") {
    Plan p = tf->plan(cfg);
    EXPECT_FALSE(p.diagnostics.hasError()) << p.diagnostics.toString();
    const Change* c = p.find(address);
    return c ? c->action : Action::NoOp;
  }
  // The workflows of project p1 (in `env`) as the platform holds them.
  json listed(const std::string& env = "") {
    // Lists are kept per project and environment under "<project>@<environment>": "p1@" without an
    // environment, "p1@staging" with one. A key not there yet reads as an empty list. The result
    // is a copy, so later writes do not alter it.
    return platform.with([&](json& r) { return r["workflows"].value("p1@" + env, json::array()); });
  }
  json record(const std::string& name, const std::string& env = "") {
    json found;
    // Archived entries are passed over, so a destroyed workflow gives null here although listed()
    // still has it.
    for (const auto& w : listed(env))
      if (w["name"] == name && !w.value("archived", false)) found = w;
    return found;
  }
  void seed(json workflow, const std::string& env = "") {
    platform.with([&](json& r) {
      json& list = r["workflows"]["p1@" + env];
      if (!list.is_array()) list = json::array();
      workflow["project_id"] = "p1";
      // Fills only what the caller left out, so seed() can also place an archived workflow or one
      // with other retries.
      if (!workflow.contains("archived")) workflow["archived"] = false;
      if (!workflow.contains("is_active")) workflow["is_active"] = true;
      if (!workflow.contains("retries")) workflow["retries"] = 3;
      list.push_back(workflow);
      return 0;
    });
  }
  // The bodies of the requests `method` sent to `path`.
  std::vector<json> sent(const std::string& method, const std::string& path) {
    std::vector<json> out;
    // Requests come in the order recorded, which is why back() is the latest write. One without a
    // body is kept as null so that size() still counts it.
    for (const auto& r : platform.server().requests())
      if (r.method == method && r.path == path) out.push_back(r.body.empty() ? json() : json::parse(r.body));
    return out;
  }

  std::string binary;
  // Declared before tf: members are destroyed in reverse order, so the Terraform driver goes first
  // and the platform it talks to is still there until then.
  FakePlatform platform;
  std::unique_ptr<Terraform> tf;
};

// One workflow through its life; each step's plan, the write it makes and what the state then holds.
TEST_F(ProviderWorkflow, Lifecycle) {
  const std::string path = "/api/projects/p1/workflows/orders";
  // The blanks around the description are deliberate input: state has to hold the text exactly as
  // configured, or Terraform would see a difference after the apply.
  json body = {{"description", " Orders "}, {"timeout", "1h30m"}};
  ok(tf->apply(workflow(body)));
  // Fatal, because the next lines index the first request.
  ASSERT_EQ(sent("PUT", path).size(), 1u);
  EXPECT_FALSE(sent("PUT", path)[0].contains("triggers"));  // a new workflow without triggers
  // Retries are left out of the configuration and so out of the request, yet state ends with 3.
  EXPECT_FALSE(sent("PUT", path)[0].contains("retries"));
  EXPECT_EQ(wf("id"), text("p1/orders"));
  EXPECT_EQ(wf("description"), text(" Orders "));
  EXPECT_EQ(wf("retries"), Value::NumberIntVal(3));
  EXPECT_EQ(wf("active"), Value::BoolVal(true));
  // Null and not an empty list: leaving triggers out means "not managed here", while [] in a later
  // step means "none".
  EXPECT_TRUE(wf("triggers").isNull());
  // Planning the same configuration again is the check that what was stored agrees with what was
  // written; it is repeated after each step below.
  EXPECT_EQ(action(workflow(body)), Action::NoOp);

  // A trigger added outside Terraform shows after refresh and, with triggers left out, plans nothing.
  platform.with([](json& r) {
    // Index 0 works because this is the only workflow in the list of p1.
    r["workflows"]["p1@"][0]["triggers"] = json::array({{{"event", "order.created"}}});
    return 0;
  });
  ok(tf->refresh(workflow(body)));
  EXPECT_EQ(wf("triggers").elements().size(), 1u);
  EXPECT_EQ(action(workflow(body)), Action::NoOp);

  // The edits build on each other: each one is merged into body, so a step starts from the
  // configuration the one before it left. The members in declared have the names the API uses,
  // where a trigger's condition and a cancel_on expression are both sent as "if".
  struct Step {
    const char* what;
    json edit;
    std::string method;  // the write after the declaration ("" for none)
    json declared;       // members of the declaration sent
    Path path = Path();
    Value want = Value();
  } steps[] = {
      {"description changes, triggers left out: the platform's triggers are declared again",
       {{"description", "All orders"}}, "", {{"triggers", json::array({{{"event", "order.created"}}})}, {"retries", 3}},
       Path::Root("triggers").at(0).attribute("event"), text("order.created")},
      {"triggers configured: the platform reports the default zone, the configuration stays",
       {{"triggers", json::array({{{"cron", "0 9 * * *"}}, {{"event", "order.paid"}, {"condition", "(total > 10)"}}})},
        {"cancel_on", json::array({{{"event", "order.cancelled"}, {"expression", "id == event.id"}}})}},
       "",
       {{"triggers", json::array({{{"cron", "0 9 * * *"}}, {{"event", "order.paid"}, {"if", "(total > 10)"}}})},
        {"cancel_on", json::array({{{"event", "order.cancelled"}, {"if", "id == event.id"}}})}},
       Path::Root("triggers").at(0).attribute("timezone"), kNullText},
      {"an empty list clears the triggers", {{"triggers", json::array()}, {"cancel_on", nullptr}}, "",
       {{"triggers", json::array()}}, Path::Root("triggers"), Value::EmptyList(Type::Object({
           {"event", Type::String()}, {"condition", Type::String()}, {"cron", Type::String()},
           {"timezone", Type::String()}, {"queue", Type::String()}}))},
      {"paused", {{"active", false}}, "PATCH", {{"retries", 3}}, Path::Root("active"), Value::BoolVal(false)},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // A null in the edit takes the member out of body, which is how the third step drops cancel_on
    // again.
    body.merge_patch(step.edit);
    // Counted before the apply, so the checks below see only this step's requests and do not
    // depend on how many steps ran before.
    const std::size_t puts = sent("PUT", path).size(), patches = sent("PATCH", path).size();
    // Each edit has to be an update in place; a replacement would archive the workflow and lose
    // its history on the platform.
    EXPECT_EQ(action(workflow(body)), Action::Update);
    ok(tf->apply(workflow(body)));
    ASSERT_EQ(sent("PUT", path).size(), puts + 1);
    json declared = sent("PUT", path).back();
    // Only the members named in the step are compared. A member missing from the request reads as
    // null through operator[] and fails the comparison with its key printed.
    for (const auto& [key, value] : step.declared.items()) EXPECT_EQ(declared[key], value) << key;
    // Pausing is a separate PATCH after the declaration; the steps with an empty method must not
    // send one.
    EXPECT_EQ(sent("PATCH", path).size(), patches + (step.method == "PATCH" ? 1 : 0));
    EXPECT_EQ(attr("zerv_workflow.w", step.path), step.want);
    EXPECT_EQ(action(workflow(body)), Action::NoOp);
  }
  EXPECT_EQ(record("orders")["is_active"], false);

  // Import into a fresh state: the same configuration, triggers left out, plans nothing.
  json imported = body;
  // Body still has the empty list from the third step. Without the member, an import has to accept
  // whatever triggers the platform reports.
  imported.erase("triggers");
  auto other = fresh();
  ok(other->importResource(workflow(imported), "zerv_workflow.w", "web/orders"));
  // The import named the project "web"; state must hold its ID, as the configuration does.
  EXPECT_EQ(attr("zerv_workflow.w", Path::Root("project_id"), other.get()), text("p1"));
  EXPECT_EQ(attr("zerv_workflow.w", Path::Root("active"), other.get()), Value::BoolVal(false));
  Plan p = other->plan(workflow(imported));
  EXPECT_TRUE(p.empty()) << p.diagnostics.toString();

  ok(tf->destroy(workflow(body)));
  // Destroying archives: record() finds no live workflow, while the list still has the entry,
  // marked archived.
  EXPECT_TRUE(record("orders").is_null());
  EXPECT_EQ(listed()[0]["archived"], true);
  EXPECT_TRUE(tf->state().empty());
}

TEST_F(ProviderWorkflow, EnvironmentAndImportIDs) {
  Configuration cfg = workflow({{"environment", "staging"}, {"triggers", json::array({{{"queue", "orders"}}})}});
  ok(tf->apply(cfg));
  // With an environment the ID has three parts, project/environment/name; without one it has two,
  // as p1/orders in Lifecycle.
  EXPECT_EQ(wf("id"), text("p1/staging/orders"));
  // The workflow is stored under "p1@staging" and the list without an environment stays untouched.
  EXPECT_FALSE(record("orders", "staging").is_null());
  EXPECT_TRUE(record("orders").is_null());
  EXPECT_EQ(action(cfg), Action::NoOp);
  auto other = fresh();
  ok(other->importResource(cfg, "zerv_workflow.w", "web/staging/orders"));
  EXPECT_TRUE(other->plan(cfg).empty());
  // The import names the environment, the configuration its ID: the same workflow. Another environment's
  // ID replaces it.
  platform.with([](json& r) {
    // From here on staging can be named by its ID e1 as well, and qa is a second environment to
    // move to.
    r["environments"]["p1"]["e1"] = {{"id", "e1"}, {"name", "staging"}, {"is_primary", false}, {"position", 10}};
    r["environments"]["p1"]["e2"] = {{"id", "e2"}, {"name", "qa"}, {"is_primary", false}, {"position", 20}};
    return 0;
  });
  auto byID = fresh();
  ok(byID->importResource(cfg, "zerv_workflow.w", "web/staging/orders"));
  // The same configuration as cfg except for the way the environment is written. Neither plan made
  // from it is applied, so the workflow stays in staging for the checks further down.
  auto named = [&](const char* env) {
    return workflow({{"environment", env}, {"triggers", json::array({{{"queue", "orders"}}})}});
  };
  EXPECT_TRUE(byID->plan(named("e1")).empty());
  Plan moved = byID->plan(named("e2"));
  ASSERT_NE(moved.find("zerv_workflow.w"), nullptr);
  EXPECT_EQ(moved.find("zerv_workflow.w")->action, Action::DeleteThenCreate);

  // Accepted are two or three parts, none empty. These have an empty middle part, a single part
  // and four parts.
  for (const char* id : {"web//orders", "web", "web/a/b/c"}) {
    Diagnostics d = fresh()->importResource(cfg, "zerv_workflow.w", id);
    ASSERT_TRUE(d.hasError()) << id;
    EXPECT_EQ(d.errors()[0].summary, "Invalid import id") << id;
  }
  // Created again elsewhere: an import id the error names.
  Diagnostics d = fresh()->apply(cfg);
  // A fresh state does not know the workflow but the platform does, so creating has to stop
  // instead of taking it over. The import ID offered is built from the project ID p1, not from its
  // name.
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].summary, "Workflow already declared");
  EXPECT_THAT(d.errors()[0].detail, HasSubstr("terraform import <address> p1/staging/orders"));

  // The environment deleted: the workflow leaves state and its deletion is done.
  platform.with([](json& r) {
    r["workflows"]["_goneEnvironments"] = json::array({"staging"});
    return 0;
  });
  ok(tf->refresh(cfg));
  EXPECT_TRUE(tf->state().empty());
}

// An API that knows only whole sets: every write declares the set of the other unarchived workflows (an
// SDK-reported one too) and this one.
TEST_F(ProviderWorkflow, WholeSetFallback) {
  platform.setFeature("workflow_declaration", false);
  // Two neighbours for the set: billing is live and has to be sent along with each write, gone is
  // archived and must not be sent, as that would bring it back.
  seed({{"name", "billing"}, {"source", "sdk"}, {"triggers", json::array()}});
  seed({{"name", "gone"}, {"archived", true}});
  const std::string set = "/api/projects/p1/workflows";
  // Keeps the order of the request, so the comparisons below also fix the order: the workflows
  // already there first, then the declared one.
  auto names = [](const json& declared) {
    std::vector<std::string> out;
    for (const auto& w : declared["workflows"]) out.push_back(w["name"]);
    return out;
  };
  ok(tf->apply(workflow({{"retries", 1}})));
  ASSERT_EQ(sent("PUT", set).size(), 1u);
  // What a set leaves out is taken away, as the destroy below shows with orders. A write without
  // billing would therefore remove a workflow Terraform does not manage.
  EXPECT_EQ(names(sent("PUT", set)[0]), (std::vector<std::string>{"billing", "orders"}));
  EXPECT_EQ(wf("retries"), Value::NumberIntVal(1));

  ok(tf->apply(workflow({{"retries", 2}})));
  ASSERT_EQ(sent("PUT", set).size(), 2u);
  EXPECT_EQ(names(sent("PUT", set)[1]), (std::vector<std::string>{"billing", "orders"}));
  EXPECT_EQ(record("orders")["retries"], 2);

  ok(tf->destroy(workflow({{"retries", 2}})));
  ASSERT_EQ(sent("PUT", set).size(), 3u);
  // Destroying is a write too: the set without orders.
  EXPECT_EQ(names(sent("PUT", set)[2]), (std::vector<std::string>{"billing"}));
  EXPECT_TRUE(record("orders").is_null());
  EXPECT_FALSE(record("billing").is_null());
}

TEST_F(ProviderWorkflow, DefinitionsOfTheCode) {
  // The source "sdk" marks a workflow reported by the application's code, which Terraform must not
  // overwrite.
  seed({{"name", "orders"}, {"source", "sdk"}});
  Diagnostics d = tf->apply(workflow(json::object()));
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].summary, "Workflow defined by the code");
  // The refusal comes before the declaration, so nothing was changed on the platform and nothing
  // entered state.
  EXPECT_EQ(sent("PUT", "/api/projects/p1/workflows/orders").size(), 0u);
  EXPECT_TRUE(tf->state().empty());

  // Declared through Terraform, then taken over by the code: destroy leaves it, with a warning.
  ok(tf->apply(workflow({{"name", "billing"}})));
  // Changes the owner on the platform only; state still says Terraform declared it, so the
  // provider has to find this out while destroying.
  platform.with([](json& r) {
    for (auto& w : r["workflows"]["p1@"])
      if (w["name"] == "billing") w["source"] = "sdk";
    return 0;
  });
  d = tf->destroy(workflow({{"name", "billing"}}));
  // Leaving the workflow alone counts as a successful destroy, so the only trace is the warning
  // checked next.
  ok(d);
  ASSERT_EQ(d.warnings().size(), 1u) << d.toString();
  EXPECT_EQ(d.warnings()[0].summary, "Workflow left to the code");
  EXPECT_EQ(platform.count("DELETE", "/api/projects/p1/workflows/"), 0u);
  EXPECT_FALSE(record("billing").is_null());
}

// Pausing fails after the declaration: the declared workflow is kept in state (tainted), so the next
// apply replaces it instead of stopping at "Workflow already declared".
TEST_F(ProviderWorkflow, PartialCreateKeepsTheWorkflow) {
  // The fake platform now refuses the second of the two writes that creating a paused workflow
  // takes; the declaration before it still succeeds.
  platform.setFeature("workflow_pause", false);
  Configuration cfg = workflow({{"active", false}});
  Diagnostics d = tf->apply(cfg);
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].summary, "Pause or resume workflow failed");
  ASSERT_EQ(tf->state().count("zerv_workflow.w"), 1u);
  EXPECT_TRUE(tf->state()["zerv_workflow.w"].tainted);
  // State tells what the platform really has, an active workflow, and not the planned value false.
  EXPECT_EQ(wf("active"), Value::BoolVal(true));

  platform.setFeature("workflow_pause", true);
  // A tainted resource is planned as a replacement even though its configuration has not changed.
  EXPECT_EQ(action(cfg), Action::DeleteThenCreate);
  ok(tf->apply(cfg));
  EXPECT_EQ(record("orders")["is_active"], false);
  EXPECT_FALSE(tf->state()["zerv_workflow.w"].tainted);
}

TEST_F(ProviderWorkflow, Validation) {
  // "queue/orders" is the event name behind a queue stream; the error tells the user the attribute
  // to use and the value for it.
  Diagnostics d = tf->validate(workflow({{"triggers", json::array({{{"event", "queue/orders"}}})}}));
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].detail, "Set queue = \"orders\" for a queue stream.");
  // The ISO 8601 form PT1H is accepted beside the 1h30m used in Lifecycle. An event not known yet
  // next to a cron is no error at this stage.
  ok(tf->validate(workflow({{"timeout", "PT1H"}, {"triggers", json::array({{{"event", "${unknown}"}, {"cron", "* * * * *"}}})}})));
}

// Triggers added to a workflow declared elsewhere, and taken out again.
TEST_F(ProviderWorkflow, Triggers) {
  seed({{"name", "w0"}, {"triggers", json::array({{{"event", "queue/orders"}}})}});
  const std::string path = "/api/projects/p1/workflows/w0";
  // Reads the platform anew at each call, so it can be compared before and after a change.
  auto triggers = [&] { return record("w0")["triggers"]; };
  // The id is the expected state ID, a kind, a colon and the value, with "@" and the zone after a
  // cron expression. When writes is false the trigger is there already and the apply adopts it
  // without a request.
  struct Case {
    const char* name;
    json body;
    const char* id;
    bool writes;
  } cases[] = {
      {"event", {{"event", "order.paid"}, {"condition", "total > 10"}}, "p1/w0/event:order.paid", true},
      {"cron", {{"cron", "0 9 * * *"}, {"timezone", "America/New_York"}}, "p1/w0/cron:0 9 * * *@America/New_York",
       true},
      {"queue", {{"queue", "orders"}}, "p1/w0/queue:orders", false},  // the same as the event queue/orders
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json body = {{"project_id", "p1"}, {"workflow", "w0"}};
    body.merge_patch(c.body);
    Configuration cfg = config({{"zerv_workflow_trigger", "t", body.dump()}});
    const std::size_t puts = sent("PUT", path).size();
    const std::size_t before = triggers().size();
    ok(tf->apply(cfg));
    EXPECT_EQ(sent("PUT", path).size(), puts + (c.writes ? 1 : 0));
    EXPECT_EQ(triggers().size(), before + (c.writes ? 1 : 0));
    EXPECT_EQ(attr("zerv_workflow_trigger.t", Path::Root("id")), text(c.id));
    EXPECT_EQ(action(cfg, "zerv_workflow_trigger.t"), Action::NoOp);

    // Imported by its key, which may hold "@" and "/": the read fills the condition.
    auto other = fresh();
    // Cuts the project and workflow off the ID: "p1/w0/event:order.paid" leaves
    // "event:order.paid". The import then puts the project's name in front and must still arrive
    // at the ID with p1.
    const std::string key = std::string(c.id).substr(std::string("p1/w0/").size());
    ok(other->importResource(cfg, "zerv_workflow_trigger.t", "web/w0/" + key));
    EXPECT_EQ(attr("zerv_workflow_trigger.t", Path::Root("id"), other.get()), text(c.id));
    EXPECT_TRUE(other->plan(cfg).empty());

    // Ends the queue case without a destroy, so the trigger seeded at the start is still there for
    // the check after the loop. It has to stay the last case, as tf keeps the trigger in state.
    if (!c.writes) continue;
    ok(tf->destroy(cfg));
    // Only the trigger this resource added is gone; the seeded one remains.
    EXPECT_EQ(triggers().size(), before);
    EXPECT_TRUE(tf->state().empty());
  }
  // Declared again by the changes, the event queue/orders reads as the queue stream it names.
  EXPECT_EQ(triggers(), json::array({{{"queue", "orders"}}}));

  Configuration missing = config({{"zerv_workflow_trigger", "t", R"({"project_id":"p1","workflow":"nope","event":"a"})"}});
  Diagnostics d = fresh()->apply(missing);
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].summary, "Add workflow trigger failed");
  EXPECT_THAT(d.errors()[0].detail, HasSubstr("workflow \"nope\" does not exist in project p1"));
  // In order: no trigger part, an unknown kind, a cron without an expression, an empty project.
  for (const char* id : {"web/w0", "web/w0/webhook:x", "web/w0/cron:@UTC", "/w0/event:a"}) {
    Diagnostics e = fresh()->importResource(missing, "zerv_workflow_trigger.t", id);
    ASSERT_TRUE(e.hasError()) << id;
    EXPECT_EQ(e.errors()[0].summary, "Invalid import id") << id;
  }
}

// After an import the state holds the zone as the import ID spelt it; a configuration that writes the
// same zone another way (the platform's default left empty, blanks around it) changes nothing, another
// zone replaces the trigger.
TEST_F(ProviderWorkflow, ImportedTriggerZoneWrittenAnotherWay) {
  seed({{"name", "w0"},
        {"triggers", json::array({{{"cron", "0 9 * * *"}, {"timezone", "UTC"}},
                                  {{"cron", "0 6 * * *"}, {"timezone", "Europe/Berlin"}}})}});
  struct Case {
    const char* key;       // of the import ID
    const char* cron;
    const char* timezone;  // as configured
    Action want;
  } cases[] = {
      {"cron:0 9 * * *@UTC", "0 9 * * *", "", Action::NoOp},
      {"cron:0 6 * * *@Europe/Berlin", "0 6 * * *", " Europe/Berlin", Action::NoOp},
      {"cron:0 6 * * *@Europe/Berlin", "0 6 * * *", "Europe/Paris", Action::DeleteThenCreate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " as '" + c.timezone + "'");
    Configuration cfg = config({{"zerv_workflow_trigger", "t",
                                 json{{"project_id", "p1"}, {"workflow", "w0"}, {"cron", c.cron},
                                      {"timezone", c.timezone}}
                                     .dump()}});
    // A fresh state for each case, since all of them import to the same address.
    auto other = fresh();
    ok(other->importResource(cfg, "zerv_workflow_trigger.t", std::string("web/w0/") + c.key));
    Plan p = other->plan(cfg);
    EXPECT_FALSE(p.diagnostics.hasError()) << p.diagnostics.toString();
    const Change* change = p.find("zerv_workflow_trigger.t");
    // The first two pairs name one zone, "UTC" against an empty text and a name against the same
    // name after a blank, so no change may appear; Berlin against Paris is a real one.
    EXPECT_EQ(change ? change->action : Action::NoOp, c.want);
  }
}

// A workflow and two triggers of one project in one apply: each list is followed by its own write.
TEST_F(ProviderWorkflow, DeclarationsOfOneProjectNeverInterleave) {
  seed({{"name", "w0"}});
  ok(tf->apply(config({{"zerv_workflow", "w", R"({"project_id":"p1","name":"orders"})"},
                       {"zerv_workflow_trigger", "a", R"({"project_id":"p1","workflow":"w0","event":"a"})"},
                       {"zerv_workflow_trigger", "b", R"({"project_id":"p1","workflow":"w0","event":"b"})"}})));
  json log = platform.with([](json& r) { return r["workflows"]["_log"]; });
  // Three resources, each with one list and one write, make six calls.
  ASSERT_EQ(log.size(), 6u) << log.dump();
  // Even positions are lists, odd ones writes. An order such as list, list, write, write would
  // mean that the second write was built from a list older than the first write.
  for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i]["call"], i % 2 == 0 ? "list" : "write") << log.dump();
  // With such a stale list one of the two triggers would be overwritten and only one would remain.
  EXPECT_EQ(record("w0")["triggers"].size(), 2u);
}

TEST_F(ProviderWorkflow, App) {
  auto app = [&](json body) {
    json base = {{"project_id", "p1"}};
    base.merge_patch(body);
    return config({{"zerv_workflow_app", "a", base.dump()}});
  };
  auto at = [&](const char* name) { return attr("zerv_workflow_app.a", Path::Root(name)); };
  const std::string path = "/api/projects/p1/workflows/app";
  // An override set outside Terraform is cleared by a resource without one.
  platform.with([](json& r) {
    r["workflows"]["app:p1@"] = "https://old.example.com/";
    return 0;
  });
  // Unlike in Lifecycle the bodies do not build on each other: each is the whole configuration, so
  // the third step clears the endpoint by leaving it out again.
  struct Step {
    const char* what;
    json body;
    json sentURL;
    Value url;
  } steps[] = {
      {"created without an endpoint", json::object(), nullptr, text("https://p1.fn.zerv.test/")},
      {"endpoint set", {{"endpoint_url", "https://hooks.example.com/wf"}}, "https://hooks.example.com/wf",
       text("https://hooks.example.com/wf")},
      {"endpoint cleared", json::object(), nullptr, text("https://p1.fn.zerv.test/")},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    ok(tf->apply(app(s.body)));
    // Fatal, because back() on an empty list is undefined.
    ASSERT_FALSE(sent("PATCH", path).empty());
    EXPECT_EQ(sent("PATCH", path).back()["endpoint_url"], s.sentURL);
    EXPECT_EQ(at("url"), s.url);
    EXPECT_EQ(at("key_fingerprint"), text("fp-p1"));
    EXPECT_EQ(action(app(s.body), "zerv_workflow_app.a"), Action::NoOp);
  }
  EXPECT_EQ(at("id"), text("p1"));

  // In an environment that is then deleted: it leaves state at the next refresh.
  Configuration staged = app({{"environment", "staging"}, {"endpoint_url", "https://hooks.example.com/wf"}});
  // A state of its own, so the app of the project itself stays in tf while this one belongs to
  // staging.
  auto other = fresh();
  ok(other->apply(staged));
  EXPECT_EQ(attr("zerv_workflow_app.a", Path::Root("id"), other.get()), text("p1/staging"));
  EXPECT_EQ(sent("PATCH", path).back()["environment"], "staging");
  platform.with([](json& r) {
    r["workflows"]["_goneEnvironments"] = json::array({"staging"});
    return 0;
  });
  ok(other->refresh(staged));
  EXPECT_TRUE(other->state().empty());
  // State is already empty, so this destroy has nothing to do and must still succeed.
  ok(other->destroy(staged));

  auto imported = fresh();
  // An import ID is project/environment; an empty environment after the slash means the project
  // itself, hence the ID p1. A third part is refused below.
  ok(imported->importResource(app({}), "zerv_workflow_app.a", "web/"));
  EXPECT_EQ(attr("zerv_workflow_app.a", Path::Root("id"), imported.get()), text("p1"));
  Diagnostics d = fresh()->importResource(app({}), "zerv_workflow_app.a", "web/a/b");
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].summary, "Invalid import id");
}

}  // namespace
}  // namespace zervtest
