// zerv_project end to end: the built provider, driven as Terraform drives it, against the shared fake
// platform's projects area (trigger lists, network, deploy strategy and global placement); and the
// zerv_project data source over the same fake.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/driver/plugin_driver.hpp"
#include "testing/fake_platform_projects.hpp"
#include "tests/e2e/provider_fixture.hpp"

namespace zervtest {
namespace {

using nlohmann::json;

// Shorthands for attribute paths relative to the resource's root: at("network", "callers") is
// network.callers, and at("triggers", 1, "config") is triggers[1].config, with indexes counted
// from 0.
Path at(const char* name) { return Path::Root(name); }
Path at(const char* name, const char* member) { return Path::Root(name).attribute(member); }
Path at(const char* name, std::int64_t i, const char* member) { return Path::Root(name).at(i).attribute(member); }

// In an expected value: null or unknown of whatever type the attribute has; a known empty list.
const Value kNull = Value();
// The dynamic element type is what marks this as a wildcard for matches(). A typed empty list or
// set, such as texts({}, true), is compared exactly instead.
const Value kEmpty = Value::EmptyList(Type::Dynamic());
const Value kUnknown = Value::Unknown(Type::Dynamic());

// Compares a value with an expectation that may be one of the wildcards above. The dynamic type is
// tested first because a real expectation carries its own type: Value::Null(Type::String()) skips
// the first three lines and has to equal the attribute, type included, while kNull accepts a null
// of another type too.
bool matches(const Value& got, const Value& want) {
  if (want.type().isDynamic() && want.isNull()) return got.isNull();
  if (want.type().isDynamic() && want.isUnknown()) return got.isUnknown();
  // The element type of the value read is not compared, so kEmpty also fits an empty list of
  // objects such as scale_schedule.
  if (want.type().isList() && want.type().element().isDynamic()) return got.isKnown() && got.length() == 0;
  return got == want;
}

Value text(const char* s) { return Value::StringVal(s); }
// Builds a list by default, where order counts, as for the regions of a global placement. With set
// it builds a set, as the network block uses for callers and allowed_cidrs. The element type is
// given explicitly, so an empty vector still yields a value typed as strings.
Value texts(std::vector<std::string> items, bool set = false) {
  Value::Elements e;
  for (auto& s : items) e.push_back(Value::StringVal(std::move(s)));
  return set ? Value::SetVal(Type::String(), std::move(e)) : Value::ListVal(Type::String(), std::move(e));
}

// Fixture for the resource zerv_project.p, which is why attr() and the plan lookups default to
// that address. The tests share one pattern: apply a configuration through tf, look at what
// reached the platform since a mark, then read the state back by path.
class ProviderProject : public ProviderE2E {
 protected:
  ProviderProject() : ProviderE2E("zerv_project", "p") {}
  // Makes another Terraform driver over the same provider binary. It starts without the state of
  // tf while the fake platform keeps its records, which is what lets a test import a project that
  // another driver created, or run several cases in a row.
  std::unique_ptr<Terraform> fresh() { return std::make_unique<Terraform>(Terraform::Options{.binary = binary}); }
  // Holds a data block and no resource, so the result is read from data.zerv_project.d and
  // planning is enough to obtain it.
  Configuration dataConfig(const std::string& body) {
    return Configuration{.provider = providerBlock(), .data = {{"zerv_project", "d", body}}};
  }
  // A path that leads to nothing reads as a default Value, which is null. A null expectation
  // therefore holds both for a null attribute and for a path that does not exist, so spell such
  // paths with care.
  static Value get(const Value& root, const Path& p) {
    auto v = framework::valueAt(root, p);
    return v ? *v : Value();
  }
  // Reads from the state of tf unless another driver is passed. The address matters when a
  // configuration holds several projects, as with zerv_project.api and zerv_project.web.
  Value attr(const Path& p, Terraform* t = nullptr, const std::string& address = "zerv_project.p") {
    return get((t ? t : tf.get())->stateValue(address), p);
  }
  std::string id(Terraform* t = nullptr) { return attr(at("id"), t).asString(); }
  // No change at all, and every change named when there is one.
  bool noChange(Terraform& t, const Configuration& cfg) {
    // Plans against the state left by the last apply or import, so calling it right after an apply
    // checks that the provider reads back what it was given. A plan with errors is recorded as a
    // failure of its own, apart from the returned result.
    Plan p = t.plan(cfg);
    EXPECT_FALSE(p.diagnostics.hasError()) << p.diagnostics.toString();
    for (const auto& c : p.changes)
      if (c.action != Action::NoOp) ADD_FAILURE() << c.address << ": " << actionName(c.action);
    return p.empty();
  }
  // The attributes of `names` that differ between the change's before and after.
  static std::vector<std::string> differing(const Change& c, const std::vector<std::string>& names) {
    // Compares whole top-level attributes, so a change of network.access_mode is reported as
    // "network". A value that is known before and unknown after counts as a difference; the step
    // that edits a trigger's config relies on this for "trigger".
    std::vector<std::string> out;
    for (const auto& n : names)
      if (get(c.before, at(n.c_str())) != get(c.after, at(n.c_str()))) out.push_back(n);
    return out;
  }

};

// The base of several tests. The http trigger comes first and becomes the primary one. A trigger's
// config is JSON text inside JSON, hence the escaped quotes. The ranges are deliberately usable in
// any order, as allowed_cidrs is a set, and values left out here, such as auto_promote, are filled
// in by the time they reach the state.
const char* kBilling = R"({"name": "Billing API", "type": "faas", "runtime": "python", "region_id": "r1",
    "handler": "app.main",
    "triggers": [{"name": "web", "type": "http"},
                 {"name": "nightly", "type": "schedule", "config": "{\"cron\": \"0 3 * * *\"}"}],
    "network": {"access_mode": "allowlist", "allowed_cidrs": ["203.0.113.0/24", "10.0.0.1"]},
    "deploy_strategy": {"strategy": "blue_green", "blue_green": {"health_path": "/healthz", "health_checks": 5}}})";

// Uses the single trigger block where kBilling uses the triggers list, so the schedule is part of
// the project's own settings and no trigger list is written for it.
const char* kEdge = R"({"name": "Edge Script", "type": "xaas", "runtime": "node", "region_id": "r1",
    "trigger": {"type": "schedule", "schedule": "*/5 * * * *", "timezone": "Europe/Berlin"},
    "global": {"regions": ["r1", "r2"], "mode": "proximity", "failover": "manual"}})";

// Attributes that a change elsewhere plans as they are (endpoint_url and latest_version_id are read anew).
const std::vector<std::string> kSettled = {"name",    "type",    "runtime",   "runtime_version", "region_id",
                                           "handler", "image",   "command",   "ports",           "resources",
                                           "scale",   "scale_schedule",       "trigger",         "triggers",
                                           "network", "deploy_strategy",      "global",          "slug"};

// One project to create, with the requests it must cause and the state it must leave. A null area
// means that its endpoint must not be written at all, which is a stricter check than leaving it
// untested.
struct CreateCase {
  const char* what;
  const char* body;
  json create;                   // POST /api/projects
  json triggers, network, strategy, global;  // the one write of each area, null: none
  std::vector<json> callers;     // POST .../network/callers
  // Checked through matches(), so kNull can stand for a null of the attribute's own type.
  std::vector<std::pair<Path, Value>> state;
};

TEST_F(ProviderProject, CreatesEachTypeWithItsBlocks) {
  // The cases show how settings split over requests. The edge project sends its mode and regions
  // with the POST and just failover with PUT /global. The shop project sends access_mode with PUT
  // /network, but its caller with a separate POST. The state also holds values that were not sent,
  // such as keep_previous_minutes 10, and keeps a trigger's config text with the spacing it was
  // written in.
  const CreateCase cases[] = {
      {"faas with triggers, allowlist and blue-green",
       kBilling,
       json::parse(R"({"name":"Billing API","service_type":"faas","runtime":"python","knative_region_id":"r1",
           "config":{"handler":"app.main"}})"),
       json::parse(R"({"triggers":[{"type":"http","name":"web"},
           {"type":"schedule","name":"nightly","config":{"cron":"0 3 * * *"}}]})"),
       json::parse(R"({"access_mode":"allowlist","allowed_cidrs":["10.0.0.1","203.0.113.0/24"]})"),
       json::parse(R"({"strategy":"blue_green","blue_green":{"health_path":"/healthz","health_checks":5}})"),
       nullptr,
       {},
       {{at("triggers", 1, "config"), text(R"({"cron": "0 3 * * *"})")},
        {at("triggers", 1, "effective_timezone"), text("UTC")},
        {at("triggers", 0, "primary"), Value::BoolVal(true)},
        {at("trigger", "type"), text("http")},
        {at("runtime_version"), text("3.12")},
        {at("deploy_strategy", "blue_green"),
         Value::ObjectVal({{"auto_promote", Value::BoolVal(true)}, {"health_path", text("/healthz")},
                           {"health_checks", Value::NumberIntVal(5)}, {"keep_previous_minutes", Value::NumberIntVal(10)}})},
        {at("network", "internal_name"), text("billing-api.acme")}}},
      {"xaas placed globally with a schedule",
       kEdge,
       json::parse(R"({"name":"Edge Script","service_type":"xaas","runtime":"node","knative_region_id":"r1",
           "config":{"trigger_type":"schedule","schedule":"*/5 * * * *","schedule_timezone":"Europe/Berlin"},
           "placement":"global","global_mode":"proximity","region_ids":["r1","r2"]})"),
       nullptr,
       nullptr,
       nullptr,
       json::parse(R"({"failover":"manual"})"),
       {},
       {{at("global", "failover"), text("manual")},
        {at("global", "hostname"), text("edge-script.global.example.test")},
        {at("global", "regions"), texts({"r1", "r2"})},
        {at("trigger", "effective_timezone"), text("Europe/Berlin")},
        {at("triggers", 0, "type"), text("schedule")},
        {at("filename"), text("main.js")},
        {at("deploy_strategy", "strategy"), text("direct")}}},
      {"caas with a webhook, internal callers and a canary",
       R"({"name": "shop", "type": "caas", "region_id": "r2", "image": "registry.example.test/shop:1",
           "command": ["/bin/shop"], "ports": [8080],
           "triggers": [{"name": "web", "type": "http"},
                        {"name": "orders", "type": "webhook", "config": "{ \"path\": \"/orders\" }",
                         "secrets": {"signing_secret": "s3cret"}}],
           "network": {"access_mode": "internal", "callers": ["billing-api.acme"]},
           "deploy_strategy": {"strategy": "canary", "canary": {"steps": [5, 50, 100], "error_rate_threshold": 2.5}}})",
       json::parse(R"({"name":"shop","service_type":"caas","knative_region_id":"r2",
           "config":{"image":"registry.example.test/shop:1","command":["/bin/shop"],"ports":[8080]}})"),
       json::parse(R"({"triggers":[{"type":"http","name":"web"},{"type":"webhook","name":"orders",
           "config":{"path":"/orders"},"secrets":{"signing_secret":"s3cret"}}]})"),
       json::parse(R"({"access_mode":"internal"})"),
       json::parse(R"({"strategy":"canary","canary":{"steps":[5,50,100],"error_rate_threshold":2.5}})"),
       nullptr,
       {json::parse(R"({"caller":"billing-api.acme"})")},
       {{at("triggers", 1, "config"), text(R"({ "path": "/orders" })")},
        {at("triggers", 1, "secret_names"), texts({"signing_secret"})},
        {at("triggers", 1, "url"), text("https://hooks.example.test/tr3")},
        {at("network", "callers"), texts({"billing-api.acme"}, true)},
        {at("network", "allowed_cidrs"), texts({}, true)},
        {at("runtime_version"), Value::Null(Type::String())},
        {at("global"), kNull}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tf = fresh();
    // The platform lives on across the cases, so its record of requests grows. Counting from this
    // mark leaves out the POST /api/projects of earlier cases, which would otherwise make the
    // count 2 in the second case.
    std::size_t from = platform.mark();
    Configuration cfg = config(c.body);
    ok(tf->apply(cfg));
    const std::string pid = id();
    const std::string base = "/api/projects/" + pid;
    // Checks the one expected write to a path, or that there was none when the expectation is
    // null. A failing ASSERT in here leaves just the lambda, so the remaining areas of the case
    // are still checked.
    auto one = [&](const char* method, const std::string& path, const json& want) {
      auto got = platform.bodies(method, path, from);
      if (want.is_null()) {
        EXPECT_TRUE(got.empty()) << method << " " << path << ": " << json(got).dump();
        return;
      }
      ASSERT_EQ(got.size(), 1u) << method << " " << path;
      if (got[0].contains("allowed_cidrs")) std::sort(got[0]["allowed_cidrs"].begin(), got[0]["allowed_cidrs"].end());
      EXPECT_EQ(got[0], want) << method << " " << path;
    };
    one("POST", "/api/projects", c.create);
    one("PUT", base + "/triggers", c.triggers);
    one("PUT", base + "/network", c.network);
    one("PUT", base + "/deploy-strategy", c.strategy);
    one("PUT", base + "/global", c.global);
    // Compares the whole list, so the cases with no callers also prove that none was posted.
    EXPECT_EQ(platform.bodies("POST", base + "/network/callers", from), c.callers);
    EXPECT_TRUE(platform.bodies("PUT", base, from).empty()) << "no project update after the create";
    for (const auto& [path, want] : c.state)
      EXPECT_TRUE(matches(attr(path), want)) << path.toString() << ": " << attr(path).goString();
    // Planning the same configuration again must find nothing to do. This catches defaults added
    // by the platform, or a trigger config rewritten on the way, that would otherwise show as a
    // change after each apply.
    EXPECT_TRUE(noChange(*tf, cfg));
  }
}


// Takes the names by value and returns the shortened copy, so kSettled itself stays whole for the
// next step.
std::vector<std::string> without(std::vector<std::string> names, const std::set<std::string>& drop) {
  std::erase_if(names, [&](const std::string& n) { return drop.contains(n); });
  return names;
}

// The steps build on one another: each edits the same body and starts from the state the previous
// one applied. The callers step, for instance, adds to the network block that the first step
// replaced. Moving or removing a step can change what a later one has to send, and the checks
// after the loop look at the sum of them.
TEST_F(ProviderProject, ChangingOneBlockPlansAndWritesOnlyIt) {
  json body = json::parse(kBilling);
  ok(tf->apply(config(body.dump())));
  const std::string base = "/api/projects/" + id();
  // The expected bodies show that blocks are sent as differences: 7 health checks go out as that
  // one member, without the strategy or the health path. A member taken out of the configuration
  // is sent as an explicit null. The trigger list is the exception and goes out whole, including
  // the unchanged "web".
  struct Step {
    const char* what;
    // A plain function pointer, so an edit can be a lambda without captures and works on the body
    // it is passed.
    void (*edit)(json&);
    std::set<std::string> changes;  // the attributes the plan changes
    std::string write;              // the only write: method and path below the project's
    json sent;
    std::vector<std::pair<Path, Value>> planned = {};
  } steps[] = {
      {"network access mode",
       [](json& b) { b["network"] = {{"access_mode", "public"}}; },
       {"network"},
       "PUT /network",
       json::parse(R"({"access_mode":"public"})"),
       // The platform drops the ranges outside the allowlist mode; the plan says so.
       {{at("network", "allowed_cidrs"), texts({}, true)}, {at("network", "internal_name"), text("billing-api.acme")}}},
      {"network callers",
       [](json& b) { b["network"]["callers"] = json::array({"shop.acme"}); },
       {"network"},
       "POST /network/callers",
       json::parse(R"({"caller":"shop.acme"})")},
      {"blue-green health checks",
       [](json& b) { b["deploy_strategy"]["blue_green"]["health_checks"] = 7; },
       {"deploy_strategy"},
       "PUT /deploy-strategy",
       json::parse(R"({"blue_green":{"health_checks":7}})")},
      {"blue-green health path left out",
       [](json& b) { b["deploy_strategy"]["blue_green"].erase("health_path"); },
       {"deploy_strategy"},
       "PUT /deploy-strategy",
       json::parse(R"({"blue_green":{"health_path":null}})"),
       {{at("deploy_strategy", "blue_green").attribute("health_path"), kNull}}},
      {"one trigger's config",
       [](json& b) { b["triggers"][1]["config"] = R"({"cron": "0 4 * * *"})"; },
       {"triggers", "trigger"},
       "PUT /triggers",
       json::parse(R"({"triggers":[{"type":"http","name":"web"},
           {"type":"schedule","name":"nightly","config":{"cron":"0 4 * * *"}}]})"),
       // The primary trigger is read back once the list is written.
       {{at("trigger"), kUnknown}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.edit(body);
    Configuration cfg = config(body.dump());
    Plan plan = tf->plan(cfg);
    // Ending the whole test here is intended, as the later steps assume that this one was applied.
    ASSERT_FALSE(plan.diagnostics.hasError()) << plan.diagnostics.toString();
    const Change* c = plan.find("zerv_project.p");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->action, Action::Update);
    for (const auto& [path, want] : step.planned)
      EXPECT_TRUE(matches(get(c->after, path), want)) << path.toString() << ": " << get(c->after, path).goString();
    // The two checks work as a pair: what the step does not name must be planned unchanged, and
    // what it does name must differ. For the trigger step the second one needs both "triggers" and
    // "trigger", so a size of 2.
    EXPECT_THAT(differing(*c, without(kSettled, step.changes)), ::testing::IsEmpty());
    EXPECT_THAT(differing(*c, std::vector<std::string>(step.changes.begin(), step.changes.end())),
                ::testing::SizeIs(step.changes.size()));
    // Taken after the plan, so that what follows belongs to the apply.
    const std::size_t from = platform.mark();
    ok(tf->apply(cfg));
    // Splits the step's write at its first space: "PUT /network" gives the method PUT and the path
    // /api/projects/, the project's ID, then /network.
    const std::string method = step.write.substr(0, step.write.find(' '));
    const std::string path = base + step.write.substr(step.write.find(' ') + 1);
    // Requires exactly one write in total, so a block rewritten without need fails the step even
    // if the expected request was sent as well.
    EXPECT_THAT(platform.writes(from), ::testing::ElementsAre(method + " " + path));
    EXPECT_THAT(platform.bodies(method, path, from), ::testing::ElementsAre(step.sent));
    EXPECT_TRUE(noChange(*tf, cfg));
  }
  // The mode left the allowlist: the platform's ranges are gone and so is the planned set.
  EXPECT_EQ(attr(at("network", "allowed_cidrs")), texts({}, true));
  EXPECT_EQ(attr(at("triggers", 1, "config")), text(R"({"cron": "0 4 * * *"})"));
  // The callers were set in the second step and have to survive the three later ones, which touch
  // other blocks.
  EXPECT_EQ(attr(at("network", "callers")), texts({"shop.acme"}, true));
}

// Covers what may change on a global project without replacing it, then the opposite case, where a
// regional project turns global and has to be replaced. As in the test above, the steps share one
// body and are applied in order.
TEST_F(ProviderProject, GlobalPlacementChangesInPlace) {
  json body = json::parse(kEdge);
  ok(tf->apply(config(body.dump())));
  const std::string base = "/api/projects/" + id();
  // The regions are a list, so their order is part of the value and is sent as written: r2, r1,
  // r3. A schedule set through trigger belongs to the project's config, which is why the last step
  // writes to the project itself, with a config_message beside the changed member.
  struct Step {
    const char* what;
    void (*edit)(json&);
    std::string write;  // the only write, below the project's path ("" for the project itself)
    json sent;
  } steps[] = {
      {"the primary region moves",
       [](json& b) { b["region_id"] = "r2"; },
       "/global",
       json::parse(R"({"primary_region_id":"r2"})")},
      {"a third region, in a new order",
       [](json& b) { b["global"]["regions"] = json::array({"r2", "r1", "r3"}); },
       "/global",
       json::parse(R"({"region_ids":["r2","r1","r3"]})")},
      {"the schedule",
       [](json& b) { b["trigger"]["schedule"] = "0 * * * *"; },
       "",
       json::parse(R"({"config":{"schedule":"0 * * * *"},"config_message":"terraform"})")},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.edit(body);
    Configuration cfg = config(body.dump());
    Plan plan = tf->plan(cfg);
    ASSERT_FALSE(plan.diagnostics.hasError()) << plan.diagnostics.toString();
    const Change* c = plan.find("zerv_project.p");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->action, Action::Update);
    // Bindings are read from the platform, so the plan leaves them open in each of these steps,
    // even when just the schedule changes. They are known again after the apply.
    EXPECT_TRUE(get(c->after, at("global", "bindings")).isUnknown());
    const std::size_t from = platform.mark();
    ok(tf->apply(cfg));
    EXPECT_THAT(platform.writes(from), ::testing::ElementsAre("PUT " + base + step.write));
    EXPECT_THAT(platform.bodies("PUT", base + step.write, from), ::testing::ElementsAre(step.sent));
    EXPECT_TRUE(noChange(*tf, cfg));
  }
  EXPECT_EQ(attr(at("region_id")), text("r2"));
  EXPECT_EQ(attr(at("global", "regions")), texts({"r2", "r1", "r3"}));
  // The steps changed the schedule but not its zone. The request carried the schedule alone, and
  // the zone must still be there afterwards.
  EXPECT_EQ(attr(at("trigger", "timezone")), text("Europe/Berlin"));
  EXPECT_EQ(attr(at("trigger", "effective_timezone")), text("Europe/Berlin"));
  EXPECT_EQ(get(attr(at("global", "bindings")), Path().at(0).attribute("binding_id")), text("b1"));

  // Left out of the configuration, the placement stays.
  body.erase("global");
  EXPECT_TRUE(noChange(*tf, config(body.dump())));

  // A regional project that gets a global block is created again.
  auto regional = fresh();
  json billing = json::parse(kBilling);
  ok(regional->apply(config(billing.dump())));
  billing["global"] = {{"regions", {"r1", "r2"}}};
  Plan plan = regional->plan(config(billing.dump()));
  ASSERT_FALSE(plan.diagnostics.hasError()) << plan.diagnostics.toString();
  const Change* c = plan.find("zerv_project.p");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->action, Action::DeleteThenCreate);
  // The action alone would not say why the project is replaced; this ties the replacement to the
  // added global block.
  EXPECT_THAT(c->requiresReplace, ::testing::Contains(at("global")));
}

// A zone that the platform filled in must not turn unknown because of an unrelated change.
// Otherwise an edit of the description would show the zone as known after apply, and whatever
// refers to it would appear to change too.
TEST_F(ProviderProject, ScheduleZoneLeftOutStaysKnownThroughOtherChanges) {
  json body = json::parse(R"({"name": "cron", "type": "xaas", "runtime": "node", "region_id": "r1",
      "trigger": {"type": "schedule", "schedule": "*/5 * * * *"}})");
  ok(tf->apply(config(body.dump())));
  EXPECT_EQ(attr(at("trigger", "effective_timezone")), text("UTC"));
  body["description"] = "runs every five minutes";
  Plan plan = tf->plan(config(body.dump()));
  ASSERT_FALSE(plan.diagnostics.hasError()) << plan.diagnostics.toString();
  const Change* c = plan.find("zerv_project.p");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->action, Action::Update);
  // The trigger is planned as it is: neither zone shows as known after apply.
  EXPECT_EQ(get(c->after, at("trigger")), get(c->before, at("trigger")));
}

// The platform drops "colour", which a webhook does not know, and adds "verify". The configured
// text can then not stand for what is stored, so the apply has to end in an error that names both
// versions, while the project still enters the state.
TEST_F(ProviderProject, TriggerConfigStoredOtherwiseIsReported) {
  Configuration cfg = config(R"({"name": "hooks", "type": "faas", "runtime": "python", "region_id": "r1",
      "triggers": [{"name": "web", "type": "http"},
                   {"name": "orders", "type": "webhook", "config": "{\"path\": \"/orders\", \"colour\": \"red\"}"}]})");
  Diagnostics d = tf->apply(cfg);
  std::vector<std::string> summaries;
  for (const auto& e : d.errors()) summaries.push_back(e.summary);
  // Makes sure that the loop below has an error to look at; without it a missing error would pass
  // unnoticed, since the loop skips other summaries.
  ASSERT_THAT(summaries, ::testing::Contains("Zerv stored another trigger config")) << d.toString();
  for (const auto& e : d.errors()) {
    if (e.summary != "Zerv stored another trigger config") continue;
    EXPECT_EQ(e.detail,
              R"(Trigger orders: Zerv keeps {"path":"/orders","verify":"hmac"} for the configured )"
              R"({"path": "/orders", "colour": "red"}. Set the values as Zerv stores them (see the trigger )"
              R"(type's settings); values a type does not know are dropped.)");
  }
  // The project is tracked, with the config the platform keeps.
  EXPECT_FALSE(tf->state().empty());
  // The state takes the stored config in compact form, not the configured text, so later plans
  // compare against what the platform really holds.
  EXPECT_EQ(attr(at("triggers", 1, "config")), text(R"({"path":"/orders","verify":"hmac"})"));
}

// Edits made behind Terraform's back must appear as the before side of the next plan, with the
// configuration as the after side, and the apply must undo them with one write per area.
TEST_F(ProviderProject, OutsideChangesShowInTheNextPlan) {
  Configuration cfg = config(kBilling);
  ok(tf->apply(cfg));
  const std::string pid = id();
  // Changes the platform's records directly instead of through its API. The ranges are therefore
  // cleared by hand along with the access mode, to leave the network as a real change to public
  // would.
  platform.with([&](json& r) {
    r["projects"][pid]["description"] = "edited outside";
    r["project_networks"][pid]["access_mode"] = "public";
    r["project_networks"][pid]["allowed_cidrs"] = json::array();
    r["project_strategies"][pid]["strategy"] = "direct";
    r["project_triggers"][pid][1]["config"]["cron"] = "0 4 * * *";
  });
  Plan plan = tf->plan(cfg);
  ASSERT_FALSE(plan.diagnostics.hasError()) << plan.diagnostics.toString();
  const Change* c = plan.find("zerv_project.p");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->action, Action::Update);
  EXPECT_EQ(get(c->before, at("description")), text("edited outside"));
  EXPECT_TRUE(get(c->after, at("description")).isNull());
  EXPECT_EQ(get(c->before, at("network", "access_mode")), text("public"));
  EXPECT_EQ(get(c->after, at("network", "access_mode")), text("allowlist"));
  EXPECT_EQ(get(c->before, at("deploy_strategy", "strategy")), text("direct"));
  EXPECT_EQ(get(c->after, at("deploy_strategy", "strategy")), text("blue_green"));
  // The stored config means something else than the configured one now, so the platform's own text
  // is shown, including the empty timezone it keeps. While both mean the same, the configured
  // spelling stays in the state.
  EXPECT_EQ(get(c->before, at("triggers", 1, "config")), text(R"({"cron":"0 4 * * *","timezone":""})"));
  EXPECT_EQ(get(c->after, at("triggers", 1, "config")), text(R"({"cron": "0 3 * * *"})"));

  const std::size_t from = platform.mark();
  ok(tf->apply(cfg));
  const std::string base = "/api/projects/" + pid;
  // ElementsAre checks the order as well: the project first, then triggers, network and deploy
  // strategy.
  EXPECT_THAT(platform.writes(from), ::testing::ElementsAre("PUT " + base, "PUT " + base + "/triggers",
                                                            "PUT " + base + "/network", "PUT " + base + "/deploy-strategy"));
  // A description missing from the configuration is cleared by sending an empty string. The
  // platform then stores "", and the final noChange() needs that to read back as not set.
  EXPECT_THAT(platform.bodies("PUT", base, from), ::testing::ElementsAre(json::parse(R"({"description":""})")));
  // The outside edit touched the strategy's name but not the blue_green settings, so the name is
  // the one member to send.
  EXPECT_THAT(platform.bodies("PUT", base + "/deploy-strategy", from),
              ::testing::ElementsAre(json::parse(R"({"strategy":"blue_green"})")));
  EXPECT_EQ(platform.record("projects", pid)["description"], "");
  EXPECT_TRUE(noChange(*tf, cfg));
}

TEST_F(ProviderProject, ImportsByIDNameAndSlug) {
  // Everything but the whole trigger list reads back from the platform: the import reads the primary
  // trigger, and the list (with the webhook's secret) is the configuration's.
  Configuration cfg = config(R"({"name": "Billing API", "type": "faas", "runtime": "python", "region_id": "r1",
      "triggers": [{"name": "web", "type": "http"},
                   {"name": "hook", "type": "webhook", "secrets": {"signing_secret": "s"}}],
      "network": {"access_mode": "allowlist", "allowed_cidrs": ["10.0.0.0/8"]},
      "deploy_strategy": {"strategy": "blue_green"}})");
  ok(tf->apply(cfg));
  const std::string pid = id();
  std::optional<Value> first;
  std::unique_ptr<Terraform> other;
  // The slug of "Billing API" is "billing-api". Each reference is imported into an empty state,
  // and each later result is compared with the one before it.
  for (const std::string& ref : {pid, std::string("Billing API"), std::string("billing-api")}) {
    SCOPED_TRACE(ref);
    other = fresh();
    ok(other->importResource(cfg, "zerv_project.p", ref));
    Value imported = other->stateValue("zerv_project.p");
    EXPECT_EQ(get(imported, at("id")), Value::StringVal(pid));
    if (first) {
      EXPECT_EQ(imported, *first) << "the same state whatever the reference";
    }
    first = imported;
    EXPECT_TRUE(get(imported, at("triggers")).isNull());
    EXPECT_EQ(get(imported, at("trigger", "type")), text("http"));

    // The trigger list (with the secret's value) is new to the imported state: it is written again.
    Plan plan = other->plan(cfg);
    ASSERT_FALSE(plan.diagnostics.hasError()) << plan.diagnostics.toString();
    const Change* c = plan.find("zerv_project.p");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->action, Action::Update);
    // The two trigger attributes are left out because the import does not hold the list.
    // Everything else that settles must already equal the configuration.
    EXPECT_THAT(differing(*c, without(kSettled, {"triggers", "trigger"})), ::testing::IsEmpty());
    EXPECT_EQ(get(c->after, at("triggers", 1, "secrets")),
              Value::MapVal(Type::String(), {{"signing_secret", Value::StringVal("s")}}));
  }
  // The loop does nothing but import and plan, so nothing has been rewritten yet. The driver left
  // over from the last reference now applies, and the trigger list is its one write.
  const std::size_t from = platform.mark();
  ok(other->apply(cfg));
  EXPECT_THAT(platform.writes(from), ::testing::ElementsAre("PUT /api/projects/" + pid + "/triggers"));
  EXPECT_EQ(platform.record("trigger_secrets", pid)["tr3"]["signing_secret"], "s");
  EXPECT_TRUE(noChange(*other, cfg));
  // A global project with a schedule has nothing an import cannot read: the state is the created one,
  // but for the whole trigger list, which its configuration leaves out (`trigger` sets the schedule).
  auto edge = fresh();
  ok(edge->apply(config(kEdge)));
  auto imported = fresh();
  ok(imported->importResource(config(kEdge), "zerv_project.p", "edge-script"));
  const Value created = edge->stateValue("zerv_project.p"), read = imported->stateValue("zerv_project.p");
  EXPECT_TRUE(get(read, at("triggers")).isNull());
  // Builds the expected import from the created state, replacing the trigger list by the null that
  // was read, which has the attribute's type. Comparing whole objects covers attributes added to
  // the resource later without touching this test.
  Value::Attributes want = created.attributes();
  want.insert_or_assign("triggers", get(read, at("triggers")));
  EXPECT_EQ(read, Value::ObjectVal(created.type(), want));
  EXPECT_TRUE(noChange(*imported, config(kEdge)));

  Diagnostics bad = fresh()->importResource(cfg, "zerv_project.p", "no such project");
  ASSERT_TRUE(bad.hasError());
  EXPECT_EQ(bad.errors()[0].summary, "Import project failed");
}

// Destroying takes a single DELETE on the project, with no requests for its areas. A project that
// is gone from the platform is planned as a new one instead of raising an error.
TEST_F(ProviderProject, DestroyAndDeletedOutside) {
  Configuration cfg = config(kBilling);
  ok(tf->apply(cfg));
  std::string pid = id();
  std::size_t from = platform.mark();
  ok(tf->destroy(cfg));
  EXPECT_THAT(platform.writes(from), ::testing::ElementsAre("DELETE /api/projects/" + pid));
  EXPECT_TRUE(tf->state().empty());

  ok(tf->apply(cfg));
  // The second apply creates another project, so the ID has to be read again before its record is
  // erased.
  pid = id();
  platform.erase("projects", pid);
  Plan plan = tf->plan(cfg);
  ASSERT_FALSE(plan.diagnostics.hasError()) << plan.diagnostics.toString();
  const Change* c = plan.find("zerv_project.p");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->action, Action::Create);
  // The state may still name the erased project at this point, and destroying must succeed even
  // though the platform no longer has it.
  ok(tf->destroy(cfg));
}

// An empty string or list is a value of its own and differs from leaving the attribute out. It has
// to be sent as written and come back as written; turning it into null would make the applied
// state disagree with the configuration.
TEST_F(ProviderProject, EmptyValuesStayAsConfigured) {
  Configuration cfg = config(R"({"name": "worker", "type": "caas", "region_id": "r1",
      "image": "registry.example.test/worker:2", "description": "", "command": [], "args": [], "ports": [],
      "resources": {"cpu": ""}})");
  ok(tf->apply(cfg));
  // Needs no mark, since this test creates a single project; the size check guards the index
  // below.
  auto created = platform.bodies("POST", "/api/projects");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["config"],
            json::parse(R"({"image":"registry.example.test/worker:2","command":[],"args":[],"ports":[],"cpu":""})"));
  EXPECT_EQ(attr(at("command")), texts({}));
  EXPECT_EQ(attr(at("args")), texts({}));
  EXPECT_EQ(attr(at("ports")), Value::EmptyList(Type::Number()));
  EXPECT_EQ(attr(at("description")), text(""));
  EXPECT_EQ(attr(at("resources", "cpu")), text(""));
  EXPECT_TRUE(noChange(*tf, cfg));
}

// The project record stays and just its placement record is missing. Reading that as "no global
// block" would set the configured block against a null one, which plans a replacement, as the end
// of GlobalPlacementChangesInPlace shows. The refresh has to keep the regions and mode it knew.
TEST_F(ProviderProject, GlobalPlacementReadingNotFoundIsNoReplacement) {
  Configuration cfg = config(kEdge);
  ok(tf->apply(cfg));
  const std::string pid = id();
  platform.erase("project_globals", pid);
  ok(tf->refresh(cfg));
  EXPECT_EQ(attr(at("global", "regions")), texts({"r1", "r2"}));
  EXPECT_EQ(attr(at("global", "mode")), text("proximity"));
  EXPECT_TRUE(noChange(*tf, cfg));
}

// Covers three meanings of a trigger's secrets: a map with values sets them, no attribute leaves
// the stored ones alone, and an empty map removes them. The parts run in order on one project,
// each starting from what the previous one stored.
TEST_F(ProviderProject, TriggerSecretsLeftOutStayAndAnEmptyMapRemovesThem) {
  json body = json::parse(R"({"name": "hooks", "type": "faas", "runtime": "python", "region_id": "r1",
      "triggers": [{"name": "web", "type": "http"},
                   {"name": "orders", "type": "webhook", "secrets": {"signing_secret": "s3cret"}}]})");
  ok(tf->apply(config(body.dump())));
  const std::string pid = id();
  const std::string base = "/api/projects/" + pid;
  // Reads the record anew on each call. The platform keeps the names with the trigger and the
  // values apart under trigger_secrets, so the checks look at both places.
  auto platformSecrets = [&] { return platform.record("project_triggers", pid)[1]["secrets"]; };
  EXPECT_EQ(platform.record("trigger_secrets", pid)["tr3"]["signing_secret"], "s3cret");

  // Removed outside Terraform: it drops out of the state and the next apply sets it again.
  platform.with([&](json& r) { r["project_triggers"][pid][1]["secrets"] = json::array(); });
  Configuration cfg = config(body.dump());
  Plan plan = tf->plan(cfg);
  ASSERT_NE(plan.find("zerv_project.p"), nullptr);
  EXPECT_EQ(plan.find("zerv_project.p")->action, Action::Update);
  std::size_t from = platform.mark();
  ok(tf->apply(cfg));
  EXPECT_EQ(platform.bodies("PUT", base + "/triggers", from).at(0)["triggers"][1]["secrets"],
            json::parse(R"({"signing_secret":"s3cret"})"));
  EXPECT_EQ(platformSecrets(), json::parse(R"(["signing_secret"])"));

  // Without the attribute the request must not mention secrets at all. The state then holds null
  // for them, while secret_names still lists what the platform keeps.
  body["triggers"][1].erase("secrets");
  Configuration untouched = config(body.dump());
  from = platform.mark();
  ok(tf->apply(untouched));
  auto sent = platform.bodies("PUT", base + "/triggers", from);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0]["triggers"][1].contains("secrets")) << sent[0].dump();
  EXPECT_EQ(platformSecrets(), json::parse(R"(["signing_secret"])"));
  EXPECT_EQ(platform.record("trigger_secrets", pid)["tr3"]["signing_secret"], "s3cret");
  EXPECT_TRUE(attr(at("triggers", 1, "secrets")).isNull());
  EXPECT_EQ(attr(at("triggers", 1, "secret_names")), texts({"signing_secret"}));
  EXPECT_TRUE(noChange(*tf, untouched));

  body["triggers"][1]["secrets"] = json::object();
  Configuration none = config(body.dump());
  from = platform.mark();
  ok(tf->apply(none));
  sent = platform.bodies("PUT", base + "/triggers", from);
  ASSERT_EQ(sent.size(), 1u);
  // Removal is written as an empty value for each stored name. The configured map is empty and
  // cannot supply "signing_secret", so the name has to come from what is already known of the
  // trigger.
  EXPECT_EQ(sent[0]["triggers"][1]["secrets"], json::parse(R"({"signing_secret":""})"));
  EXPECT_EQ(platformSecrets(), json::array());
  EXPECT_TRUE(noChange(*tf, none));
}

// The web project's configuration text is the same before and after; just the value it refers to
// changes. The plan must still show an update with that attribute unknown, and the apply must
// carry the new value through to the platform.
TEST_F(ProviderProject, ValueUnknownInTheConfigurationIsAChange) {
  // The web project refers to a value of the api project that its next change leaves unknown in the plan.
  struct Case {
    const char* what;
    json api, apiChanged;  // the api project's settings before and after
    json web;              // the web project's settings
    Path referred, referring;
    json::json_pointer sent;  // where the platform keeps the web project's value
  } cases[] = {
      {"a description from the newest version",
       {{"handler", "app.main"}},
       {{"handler", "app.run"}},
       {{"description", "${zerv_project.api.latest_version_id}"}},
       at("latest_version_id"),
       at("description"),
       json::json_pointer("/description")},
      {"a schedule's zone from another schedule",
       {{"trigger", {{"type", "schedule"}, {"schedule", "0 1 * * *"}, {"timezone", "Asia/Tokyo"}}}},
       {{"trigger", {{"type", "schedule"}, {"schedule", "0 1 * * *"}, {"timezone", "Europe/Paris"}}}},
       {{"trigger",
         {{"type", "schedule"}, {"schedule", "0 2 * * *"}, {"timezone", "${zerv_project.api.trigger.effective_timezone}"}}}},
       at("trigger", "effective_timezone"),
       at("trigger", "timezone"),
       json::json_pointer("/config/schedule_timezone")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tf = fresh();
    auto cfg = [&](const json& api) {
      json a = {{"name", "api"}, {"type", "faas"}, {"runtime", "python"}, {"region_id", "r1"}};
      json w = {{"name", "web"}, {"type", "faas"}, {"runtime", "python"}, {"region_id", "r1"}};
      // Merges by top-level key, so a case's settings are added to the defaults and would replace
      // one of the same name.
      a.update(api);
      w.update(c.web);
      return Configuration{.provider = providerBlock(),
                           .resources = {{"zerv_project", "api", a.dump()}, {"zerv_project", "web", w.dump()}}};
    };
    ok(tf->apply(cfg(c.api)));
    const Value before = attr(c.referred, nullptr, "zerv_project.api");
    EXPECT_EQ(attr(c.referring, nullptr, "zerv_project.web"), before);

    Plan plan = tf->plan(cfg(c.apiChanged));
    EXPECT_FALSE(plan.diagnostics.hasError()) << plan.diagnostics.toString();
    // Moves on to the next case instead of ending the test, as the cases are independent and each
    // starts with its own driver.
    if (plan.diagnostics.hasError()) continue;
    const Change* web = plan.find("zerv_project.web");
    EXPECT_NE(web, nullptr);
    if (web == nullptr) continue;
    EXPECT_EQ(web->action, Action::Update);
    EXPECT_TRUE(get(web->after, c.referring).isUnknown());

    ok(tf->apply(cfg(c.apiChanged)));
    const Value after = attr(c.referred, nullptr, "zerv_project.api");
    // Without a real change of the referred value, the comparison below would also hold for an
    // attribute that was never updated.
    EXPECT_NE(after, before);
    EXPECT_EQ(attr(c.referring, nullptr, "zerv_project.web"), after);
    const std::string webID = attr(at("id"), nullptr, "zerv_project.web").asString();
    // A pointer that does not resolve gives the null default, so a value missing on the platform
    // fails the comparison instead of throwing.
    EXPECT_EQ(platform.record("projects", webID).value(c.sent, json()), after.asString());
    EXPECT_TRUE(noChange(*tf, cfg(c.apiChanged)));
  }
}

// Once the POST has succeeded the project exists, whatever fails next. The apply must report the
// error and still record the ID, or Terraform would lose track of the project and create a second
// one on the next run.
TEST_F(ProviderProject, CreateWhoseBlocksFailStillTracksTheProject) {
  struct Case {
    const char* what;
    void (*breakIt)(FakePlatform&);
    const char* error;
    // The blocks that must be null in the state because they were not read or written. In the
    // second case network and deploy_strategy are not listed, so nothing is claimed about them.
    std::vector<const char*> nullBlocks;
  } cases[] = {
      {"the network cannot be read",
       [](FakePlatform& p) { p.server().once("GET", "/api/projects/*/network", Reply::json(403, R"({"message":"no"})")); },
       "Read the new project failed",
       {"triggers", "network", "deploy_strategy", "global"}},
      {"the API has no trigger list",
       [](FakePlatform& p) { p.setFeature("triggers", false); },
       "Trigger list not supported",
       {"triggers", "global"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tf = fresh();
    // Must come before the apply. The 403 is set up for one request, but nothing in the loop turns
    // the trigger list on again, so a case added after that one would run without it.
    c.breakIt(platform);
    const std::size_t from = platform.mark();
    Diagnostics d = tf->apply(config(kBilling));
    EXPECT_TRUE(d.hasError());
    if (!d.hasError()) continue;
    EXPECT_EQ(d.errors()[0].summary, c.error) << d.toString();
    // Nothing but the project was written, and the project is in the state.
    EXPECT_THAT(platform.writes(from), ::testing::ElementsAre("POST /api/projects"));
    EXPECT_FALSE(tf->state().empty());
    if (tf->state().empty()) continue;
    EXPECT_FALSE(platform.record("projects", id()).is_null());
    for (const char* block : c.nullBlocks) EXPECT_TRUE(attr(at(block)).isNull()) << block;
  }
}

// Seeds three projects straight into the platform: an ordinary one, a global one with a version
// and a deployment, and one whose area records are missing. Each lookup is a plan with a data
// block, so nothing is applied.
TEST_F(ProviderProject, DataSourceByNameSlugAndID) {
  const std::string web = seedProject(platform,
      json::parse(R"({"name":"Web App","service_type":"faas","runtime":"python","knative_region_id":"r1"})"),
      json::parse(R"({"latest_version":null})"))["id"];
  const std::string edge = seedProject(platform,
      json::parse(R"({"name":"Edge","service_type":"xaas","runtime":"node","knative_region_id":"r1",
          "placement":"global","region_ids":["r1","r2"]})"),
      json::parse(R"({"latest_version":{"id":"ver-edge","label":"2026.1"},"latest_deployment":{"status":"ready"},
          "warm_scale":{"applied":2}})"))["id"];
  const std::string ghost = seedProject(platform,
      json::parse(R"({"name":"Ghost","service_type":"faas","runtime":"python","knative_region_id":"r1",
          "placement":"global","region_ids":["r1","r2"]})"),
      json::parse(R"({"latest_version":{"id":"ver-ghost","label":""}})"))["id"];
  // The kafka config is stored with "topic" first but expected as text with its keys sorted:
  // brokers, group, topic. The http trigger has no config, which reads as "{}" and not as null.
  platform.with([&](json& r) {
    r["project_triggers"][web] = json::parse(R"([
        {"id":"t1","name":"http","type":"http","enabled":true,"primary":true,"runs_on":"service"},
        {"id":"t2","name":"orders","type":"kafka","enabled":false,"primary":false,
         "config":{"topic":"orders","brokers":["k:9092"],"group":"zerv"}}])");
    r["projects"][edge]["config"]["scale_schedule"] = json::parse(R"([{"cron":"0 9 * * 1-5","min_scale":2}])");
    // The project itself still says that it is placed globally. The lookup must therefore report
    // placement "global" while the regions, the trigger list, the network values and the strategy
    // are null, and must not fail over the missing records.
    for (const char* area : {"project_globals", "project_triggers", "project_networks", "project_strategies"})
      r[area].erase(ghost);
  });
  // Supplies both the expected schedule row and, through its type, the element type of the
  // expected list.
  const Value row = Value::ObjectVal({{"cron", text("0 9 * * 1-5")}, {"min_scale", Value::NumberIntVal(2)}});
  // The cases tell absent values from empty ones: with no latest version the label is null, while
  // a version with an empty label gives "". Names are found by slug and regardless of case, yet
  // the name returned is the stored "Web App".
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::pair<Path, Value>> want;
  } cases[] = {
      {"by name",
       R"({"name": "Web App"})",
       {{at("id"), Value::StringVal(web)},
        {at("slug"), text("web-app")},
        {at("type"), text("faas")},
        {at("runtime_version"), text("3.12")},
        {at("handler"), text("main.handler")},
        {at("image"), kNull},
        {at("region_name"), text("Region r1")},
        {at("trigger_type"), text("http")},
        {at("triggers", 0, "config"), text("{}")},
        {at("triggers", 0, "url"), kNull},
        {at("triggers", 1, "config"), text(R"({"brokers":["k:9092"],"group":"zerv","topic":"orders"})")},
        {at("triggers", 1, "enabled"), Value::BoolVal(false)},
        {at("latest_version_id"), kNull},
        {at("latest_version_label"), kNull},
        {at("deployment_status"), kNull},
        {at("scale_schedule"), kEmpty},
        {at("access_mode"), text("public")},
        {at("internal_name"), text("web-app.acme")},
        {at("deploy_strategy"), text("direct")},
        {at("placement"), text("regional")},
        {at("global_regions"), kNull},
        {at("warm_scale_applied"), kNull}}},
      {"by slug, keeping the name", R"({"name": "web-app"})", {{at("id"), Value::StringVal(web)}, {at("name"), text("Web App")}}},
      {"by name in another case", R"({"name": "web app"})", {{at("name"), text("Web App")}}},
      {"by ID, global",
       json{{"id", edge}}.dump(),
       {{at("name"), text("Edge")},
        {at("placement"), text("global")},
        {at("global_regions"), texts({"r1", "r2"})},
        {at("latest_version_id"), text("ver-edge")},
        {at("latest_version_label"), text("2026.1")},
        {at("deployment_status"), text("ready")},
        {at("warm_scale_applied"), Value::NumberIntVal(2)},
        {at("scale_schedule"), Value::ListVal(row.type(), {row})}}},
      {"by ID, without trigger list and placement",
       json{{"id", ghost}}.dump(),
       {{at("triggers"), kNull},
        {at("placement"), text("global")},
        {at("global_regions"), kNull},
        {at("access_mode"), kNull},
        {at("internal_url"), kNull},
        {at("deploy_strategy"), kNull},
        {at("latest_version_label"), text("")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Plan plan = tf->plan(dataConfig(c.body));
    EXPECT_FALSE(plan.diagnostics.hasError()) << plan.diagnostics.toString();
    if (plan.diagnostics.hasError()) continue;
    const Value& d = tf->dataValues().at("data.zerv_project.d");
    for (const auto& [path, want] : c.want)
      EXPECT_TRUE(matches(get(d, path), want)) << path.toString() << ": " << get(d, path).goString();
  }
  // A name that matches no project is an error, not a result full of nulls.
  Plan missing = tf->plan(dataConfig(R"({"name": "nope"})"));
  ASSERT_TRUE(missing.diagnostics.hasError());
  EXPECT_EQ(missing.diagnostics.errors()[0].summary, "Project lookup failed");
}

}  // namespace
}  // namespace zervtest
