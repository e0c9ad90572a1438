/*
 * Checks the project resource in two ways: the mapping between the Terraform-side model and the
 * API's project, and the checks made on a configuration before it is applied. The mapping tests
 * fill a projectModel by hand and call fromAPI, which reads the held values before replacing them,
 * or configInput, which compares the plan with a prior configuration. The validation tests go
 * through validate(), which builds a full configuration from the real schema and returns the
 * diagnostics. Much of what is checked rests on the difference between null, known but empty, and
 * unknown, so the fixtures set these states on purpose.
 */
#include "internal/provider/project_resource.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "internal/framework/provider.hpp"
#include "internal/provider/project_triggers.hpp"
#include "internal/provider/provider.hpp"

namespace provider {
namespace {

using framework::Type;
using framework::Value;

// An empty vector gives a known, empty list, not a null one. The element type is passed explicitly
// because an empty list has no element to take it from.
types::List strings(std::vector<std::string> v) {
  Value::Elements e;
  for (auto& s : v) e.push_back(Value::StringVal(s));
  return types::ListValueMust(Type::String(), e);
}

// The project below reports nothing for these fields, so null and empty look the same in it. Only
// the value already held in the model can tell which of the two the configuration had, which is
// why the model is filled before fromAPI runs.
TEST(ProjectMapping, ConfiguredEmptyValuesReadBackAsConfigured) {
  projectModel m;
  // Command and Args form a pair: both are empty on the platform's side, but the first must come
  // back as a known empty list and the second as null. Ports and Handler repeat the empty case,
  // Description the null one.
  m.Command = strings({});
  m.Args = types::ListNull(Type::String());
  m.Ports = types::ListValueMust(Type::Number(), {});
  m.Handler = types::StringValue("");
  m.Description = types::StringNull();
  zerv::Project p;
  p.ID = "p1";
  p.Name = "api";
  p.ServiceType = "caas";
  framework::Diagnostics d;
  m.fromAPI(p, d);
  ASSERT_FALSE(d.hasError());
  EXPECT_TRUE(known(m.Command));
  EXPECT_TRUE(m.Command.elements().empty());
  EXPECT_TRUE(m.Args.isNull());
  EXPECT_TRUE(known(m.Ports));
  EXPECT_EQ(m.Handler.valueString(), "");
  EXPECT_TRUE(m.Description.isNull());
  EXPECT_TRUE(m.Filename.isNull());
  // The trigger reads back "http" when the project reports none.
  triggerModel t;
  d.append(m.Trigger.as(t, {}));
  EXPECT_EQ(t.Type.valueString(), "http");
  // No schedule was put in the model and the project has no rows, yet the result is a known empty
  // list. This differs from Args, where null stays null.
  EXPECT_TRUE(m.ScaleSchedule.elements().empty() && known(m.ScaleSchedule));
}

// Like strings(), an empty vector gives a known empty list, which the cases below set against the
// null list.
types::List ports(std::vector<int> v) {
  Value::Elements e;
  for (int n : v) e.push_back(Value::NumberIntVal(n));
  return types::ListValueMust(Type::Number(), e);
}

// The platform serves a container project on port 80 when it has none: no ports (unset or empty) stay
// so in the state and are not sent again, while other ports, or 80 on a function, are the platform's.
TEST(ProjectMapping, DefaultPortOfAContainerProject) {
  const types::List none = types::ListNull(Type::Number());
  // `held` is the model's list before the read, `platform` what the project reports, `want` the
  // model's list after it. With nothing held, {80} reads back as null for "caas" but as {80} for
  // "faas", so the result depends on the service type as well as on the ports.
  struct Case {
    const char* what;
    std::string type;
    types::List held;
    std::vector<int> platform;
    types::List want;
  } cases[] = {
      {"unset, platform's default", "caas", none, {80}, none},
      {"empty, platform's default", "caas", ports({}), {80}, ports({})},
      {"unset, other ports: drift", "caas", none, {8080}, ports({8080})},
      {"configured 80", "caas", ports({80}), {80}, ports({80})},
      {"unset, 80 on a function", "faas", none, {80}, ports({80})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    projectModel m;
    m.Ports = c.held;
    zerv::Project p;
    p.ServiceType = c.type;
    p.Config.Ports.values = c.platform;
    framework::Diagnostics d;
    m.fromAPI(p, d);
    EXPECT_FALSE(d.hasError());
    // An ASSERT would leave the whole test at the first bad row; this skips just the comparison,
    // so the later rows still run.
    if (d.hasError()) continue;
    EXPECT_EQ(m.Ports, c.want);
  }

  // An update of a container project that only has the default port sends no ports.
  for (const types::List& planned : {none, ports({})}) {
    // The attributes other than Type and Ports are typed nulls, and the prior configuration sets
    // nothing but ports, so the ports are the one thing that varies between the two calls.
    projectModel m;
    m.Type = types::StringValue("caas");
    m.Command = m.Args = types::ListNull(Type::String());
    m.Ports = planned;
    m.Resources = types::ObjectNull(resourcesAttrTypes());
    m.Scale = types::ObjectNull(scaleAttrTypes());
    m.ScaleSchedule = types::ListNull(Type::Object(scheduleRowAttrTypes()));
    m.Trigger = types::ObjectNull(triggerAttrTypes());
    zerv::ProjectConfig prior;
    prior.Ports.values = {80};
    framework::Diagnostics d;
    // Planned null or empty against a prior {80} counts as no change, so the field stays unset.
    // Otherwise each update would try to clear a port the platform supplies by itself.
    EXPECT_FALSE(m.configInput(&prior, d).Ports);
    prior.Ports.values = {8080};
    // A prior {8080} is not the default, so it has to be cleared. An unset field means "leave as
    // is", while a present but empty list means "remove the ports"; the two must not be mixed up.
    auto cleared = m.configInput(&prior, d);
    ASSERT_TRUE(cleared.Ports);
    EXPECT_TRUE(cleared.Ports->empty());
  }
}

// A schedule the platform spells with other blanks between the cron fields is the same schedule: the
// held spelling stays; another schedule is drift.
TEST(ProjectMapping, ScaleScheduleKeepsTheHeldSpelling) {
  // Builds a list of one row, used for both the held value and the expected one.
  auto rows = [](const std::string& cron, int min) {
    const Type row = Type::Object(scheduleRowAttrTypes());
    return types::ListValueMust(
        row, {Value::ObjectVal(row, {{"cron", Value::StringVal(cron)}, {"min_scale", Value::NumberIntVal(min)}})});
  };
  // The held row is "0 9 * * 1-5" with a minimum of 1, and the platform answers with two blanks
  // after the 0. With a minimum of 1 the rows match and the held text stays; with 2 they differ,
  // so the platform's row is taken whole, its spelling included.
  struct Case {
    const char* what;
    int platformMin;
    std::string want;
  } cases[] = {{"same schedule", 1, "0 9 * * 1-5"}, {"another schedule", 2, "0  9 * * 1-5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    projectModel m;
    m.ScaleSchedule = rows("0 9 * * 1-5", 1);
    zerv::Project p;
    p.Config.ScaleSchedule = {{"0  9 * * 1-5", c.platformMin}};
    framework::Diagnostics d;
    m.fromAPI(p, d);
    EXPECT_FALSE(d.hasError());
    if (d.hasError()) continue;
    EXPECT_EQ(m.ScaleSchedule, rows(c.want, c.platformMin));
  }
}

// Each field stands in a different relation to the prior configuration: equal, cleared, reordered
// or changed. The same model is then mapped without a prior, as on create.
TEST(ProjectMapping, ConfigInputSendsOnlyDifferences) {
  framework::Diagnostics d;
  projectModel m;
  m.Handler = types::StringValue("main.run");
  // A null Command against a prior {"run"} must be sent as an empty list to clear it. Args is null
  // too, but the prior has none, so nothing is sent.
  m.Command = types::ListNull(Type::String());
  m.Args = types::ListNull(Type::String());
  // The same two ports as in the prior, in the other order. The order counts, so {81, 80} against
  // {80, 81} is a difference and the list is sent as planned.
  m.Ports = types::ListValueMust(Type::Number(), {Value::NumberIntVal(81), Value::NumberIntVal(80)});
  m.Resources = types::ObjectNull(resourcesAttrTypes());
  m.Scale = types::ObjectNull(scaleAttrTypes());
  m.ScaleSchedule = types::ListValueMust(Type::Object(scheduleRowAttrTypes()), {});
  // The prior sets no trigger type, so "schedule" is a change. The cron text equals the prior one
  // and is still expected in the result. The empty timezone differs from the prior "UTC" and is
  // sent as "", which clears it. The unknown effective_timezone must not cause an error.
  m.Trigger = types::ObjectValueMust(triggerAttrTypes(), {{"type", Value::StringVal("schedule")},
                                                           {"schedule", Value::StringVal("0 9 * * *")},
                                                           {"timezone", Value::StringVal("")},
                                                           {"effective_timezone", Value::Unknown(Type::String())},
                                                           {"queue", Value::Null(Type::String())}});
  zerv::ProjectConfig prior;
  prior.Handler = "main.run";
  prior.Command = {"run"};
  prior.Ports.values = {80, 81};
  prior.Schedule = "0 9 * * *";
  prior.ScheduleTimezone = "UTC";
  prior.ScaleSchedule = {{"0  9 * * *", 1}};
  auto in = m.configInput(&prior, d);
  ASSERT_FALSE(d.hasError());
  EXPECT_FALSE(in.Handler);
  ASSERT_TRUE(in.Command);
  EXPECT_TRUE(in.Command->empty());
  EXPECT_FALSE(in.Args);
  ASSERT_TRUE(in.Ports);
  // The extra parentheses keep the comma inside the braces from being read as a separator between
  // macro arguments.
  EXPECT_EQ(*in.Ports, (std::vector<int>{81, 80}));
  ASSERT_TRUE(in.ScaleSchedule);
  EXPECT_TRUE(in.ScaleSchedule->empty());
  EXPECT_EQ(in.TriggerType, "schedule");
  EXPECT_EQ(in.Schedule, "0 9 * * *");  // a change of type carries its schedule
  EXPECT_EQ(in.ScheduleTimezone, "");

  // With a null prior there is nothing to clear, so empty values that an update would send are
  // left out, while the handler, equal to the prior one above and so omitted there, is now sent.
  auto fresh = m.configInput(nullptr, d);
  EXPECT_FALSE(fresh.ScheduleTimezone);  // no empty zone on create
  EXPECT_FALSE(fresh.ScaleSchedule);
  EXPECT_EQ(fresh.Handler, "main.run");
}

TEST(ProjectMapping, ScheduleRowsSkipUnknownRows) {
  framework::Diagnostics d;
  Type row = Type::Object(scheduleRowAttrTypes());
  // The second row has a known min_scale but an unknown cron; one unknown part is enough to leave
  // out the whole row.
  auto list = types::ListValueMust(
      row, {Value::ObjectVal(row, {{"cron", Value::StringVal("0  9 * * 1-5")}, {"min_scale", Value::NumberIntVal(2)}}),
            Value::ObjectVal(row, {{"cron", Value::Unknown(Type::String())}, {"min_scale", Value::NumberIntVal(3)}})});
  auto rows = scheduleRows(list, d);
  ASSERT_EQ(rows.size(), 1u);
  // The two blanks after the 0 come back as one: scheduleRows normalizes the cron text, unlike
  // placedScheduleRow, which holds it as configured.
  EXPECT_EQ(rows[0].Cron, "0 9 * * 1-5");
  EXPECT_TRUE(known(scheduleList({}, d)));
}

}  // namespace
}  // namespace provider

namespace provider {
namespace {

// Runs the resource's configuration checks on the given attributes, with the rest null. The schema
// is fetched first because both the object's type and its list of attributes come from it.
framework::Diagnostics validate(std::map<std::string, framework::Value> attrs) {
  auto r = NewProjectResource();
  framework::resource::SchemaResponse sr;
  r->Schema(base::Context::background(), {}, sr);
  framework::Type t = sr.schema.type();
  framework::Value::Attributes all;
  // The loop goes over the schema's names, so a key in `attrs` that the schema lacks is silently
  // dropped. A misspelt name in a test therefore acts like an unset attribute.
  for (const auto& a : sr.schema.attributes) {
    auto it = attrs.find(a.name());
    all.emplace(a.name(), it != attrs.end() ? it->second : framework::Value::Null(a.type()));
  }
  framework::resource::ValidateConfigRequest req;
  // The configuration is given the address of the schema inside `sr`, so `sr` has to outlive the
  // request.
  req.config = framework::Config(&sr.schema, t, framework::Value::ObjectVal(t, std::move(all)));
  framework::resource::ValidateConfigResponse resp;
  // Casting to a reference throws if the resource does not implement the validation interface, so
  // a test fails instead of passing with no diagnostics.
  dynamic_cast<framework::ResourceWithValidateConfig&>(*r).ValidateConfig(base::Context::background(), req, resp);
  return resp.diagnostics;
}

TEST(ProjectValidation, WarmerRowsNamedByTheirPlaceInTheList) {
  using framework::Type;
  using framework::Value;
  Type row = Type::Object(scheduleRowAttrTypes());
  // The first row cannot be judged because its cron is unknown, but it still takes up a place. The
  // second has index 1 and is reported as "Row 2", because its minimum of 5 is above the maximum
  // of 3.
  auto sched = Value::ListVal(
      row, {Value::ObjectVal(row, {{"cron", Value::Unknown(Type::String())}, {"min_scale", Value::NumberIntVal(2)}}),
            Value::ObjectVal(row, {{"cron", Value::StringVal("0 9 * * *")}, {"min_scale", Value::NumberIntVal(5)}})});
  auto scale = Value::ObjectVal(Type::Object(scaleAttrTypes()), {{"min", Value::Null(Type::Number())},
                                                                  {"max", Value::NumberIntVal(3)},
                                                                  {"to_zero", Value::Null(Type::Bool())}});
  auto d = validate({{"name", Value::StringVal("api")},
                     {"type", Value::StringVal("faas")},
                     {"runtime", Value::StringVal("python")},
                     {"region_id", Value::StringVal("r1")},
                     {"scale", scale},
                     {"scale_schedule", sched}});
  // A count of exactly one also shows that the unknown row adds no diagnostic of its own.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].summary, "above scale.max");
  EXPECT_EQ(d[0].detail, "Row 2 keeps 5 containers warm; scale.max is 3.");
}

TEST(ProjectValidation, TypeRules) {
  using framework::Type;
  using framework::Value;
  // One configuration breaks two rules: a "faas" project without a runtime, and an image on a type
  // other than "caas". Both are reported in one pass, in this order.
  auto d = validate({{"name", Value::StringVal("api")},
                     {"type", Value::StringVal("faas")},
                     {"region_id", Value::StringVal("r1")},
                     {"image", Value::StringVal("nginx")}});
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].summary, "runtime required");
  EXPECT_EQ(d[1].summary, "image applies to caas only");
  // A value not known yet (a module input that may be null) is judged once it is known.
  EXPECT_FALSE(validate({{"name", Value::StringVal("api")},
                         {"type", Value::StringVal("faas")},
                         {"runtime", Value::StringVal("python")},
                         {"region_id", Value::StringVal("r1")},
                         {"image", Value::Unknown(Type::String())}})
                   .hasError());
  // A "caas" project passes with neither runtime nor image, so the runtime rule does not extend to
  // it and the image is not required.
  EXPECT_FALSE(validate({{"name", Value::StringVal("api")},
                         {"type", Value::StringVal("caas")},
                         {"region_id", Value::StringVal("r1")}})
                   .hasError());
}


// One item of the trigger list: the given attributes, the others null.
framework::Value triggerItem(std::map<std::string, framework::Value> given) {
  using framework::Type;
  using framework::Value;
  Value::Attributes a;
  // Names come from the trigger's attribute types, so the object is complete whatever the caller
  // gives; a name outside that set is ignored.
  for (const auto& [name, type] : projectTriggerAttrTypes()) {
    auto it = given.find(name);
    a.emplace(name, it != given.end() ? it->second : Value::Null(type));
  }
  return Value::ObjectVal(Type::Object(projectTriggerAttrTypes()), std::move(a));
}

TEST(ProjectValidation, TriggerListChecks) {
  using framework::Path;
  using framework::Type;
  using framework::Value;
  // The type is passed as a Value, not as text, so that a case can make it unknown. A null name or
  // an empty set of secrets leaves that attribute out, and triggerItem then makes it null.
  auto item = [](const char* name, Value type, std::map<std::string, std::string> secrets = {}, bool withSecrets = false) {
    std::map<std::string, Value> a{{"type", type}};
    if (name) a.emplace("name", Value::StringVal(name));
    if (withSecrets || !secrets.empty()) {
      Value::Attributes m;
      for (const auto& [k, v] : secrets) m.emplace(k, Value::StringVal(v));
      a.emplace("secrets", Value::MapVal(Type::String(), std::move(m)));
    }
    return triggerItem(std::move(a));
  };
  const Value http = Value::StringVal("http");
  const Value unknown = Value::Unknown(Type::String());
  // Here the whole item is unknown, whereas `unknown` above stands for a single attribute of an
  // item whose other attributes can be known.
  const Value later = Value::Unknown(Type::Object(projectTriggerAttrTypes()));
  struct Want {
    Path path;
    const char* summary;
    std::string detail;
  };
  struct Case {
    const char* what;
    std::vector<Value> items;
    std::vector<Want> want;
  };
  // Paths count from 0, so at(1, "name") points at the name of the second item.
  auto at = [](std::int64_t i, const char* member) { return Path::Root("triggers").at(i).attribute(member); };
  // Expected diagnostics are listed in the order they are reported. The first holder of a name or
  // of the http type is accepted and the later ones are blamed: three http items give errors at 1
  // and 2, not at 0. In the last case the unknown types hide the secret "any" from the check, yet
  // the shared name "a" is still caught at index 2.
  const Case cases[] = {
      {"two items named alike: the second",
       {item("a", http), item("a", Value::StringVal("schedule"))},
       {{at(1, "name"), "duplicate trigger name", "Trigger names are unique in a project: a."}}},
      {"names compared exactly", {item("a", http), item("A", Value::StringVal("schedule"))}, {}},
      {"three http items: the second and the third",
       {item("w1", http), item("w2", http), item("w3", http)},
       {{at(1, "type"), "more than one http trigger", "A project has at most one http trigger."},
        {at(2, "type"), "more than one http trigger", "A project has at most one http trigger."}}},
      {"a workflow trigger alone", {item("flow", Value::StringVal("workflow"))}, {}},
      {"a workflow trigger with another",
       {item("web", http), item("flow", Value::StringVal("workflow"))},
       {{at(1, "type"), "workflow trigger with others", "A workflow trigger must be the project's only trigger."}}},
      {"a secret the type has", {item("hook", Value::StringVal("webhook"), {{"signing_secret", "s"}})}, {}},
      {"a secret of another type",
       {item("hook", Value::StringVal("webhook"), {{"sasl_password", "s"}})},
       {{at(0, "secrets"), "unknown trigger secret", "A webhook trigger has no secret \"sasl_password\"."}}},
      {"an http trigger with a secret",
       {item("web", http, {{"x\"y", "s"}})},
       {{at(0, "secrets"), "unknown trigger secret", "A http trigger has no secret \"x\\\"y\"."}}},
      // An item known only at apply is checked once known: it still counts as an item, and the items after
      // it are named by their places.
      {"two http items after an item known only at apply",
       {later, item("w1", http), later, item("w2", http)},
       {{at(3, "type"), "more than one http trigger", "A project has at most one http trigger."}}},
      {"a workflow trigger beside an item known only at apply",
       {later, item("flow", Value::StringVal("workflow"))},
       {{at(1, "type"), "workflow trigger with others", "A workflow trigger must be the project's only trigger."}}},
      {"only items known only at apply", {later, later}, {}},
      {"an unknown type is not tested",
       {item("a", unknown, {{"any", "s"}}), item("b", http), item("a", unknown)},
       {{at(2, "name"), "duplicate trigger name", "Trigger names are unique in a project: a."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Type itemType = Type::Object(projectTriggerAttrTypes());
    auto d = validate({{"name", Value::StringVal("api")},
                       {"type", Value::StringVal("faas")},
                       {"runtime", Value::StringVal("python")},
                       {"region_id", Value::StringVal("r1")},
                       {"triggers", Value::ListVal(itemType, c.items)}});
    EXPECT_EQ(d.size(), c.want.size()) << d.toString();
    // Stopping at the shorter length keeps a wrong count, already reported above, from reading
    // past the end of either vector.
    for (std::size_t i = 0; i < std::min(d.size(), c.want.size()); ++i) {
      EXPECT_TRUE(d[i].isError());
      EXPECT_EQ(d[i].path, c.want[i].path) << d[i].summary;
      EXPECT_EQ(d[i].summary, c.want[i].summary);
      EXPECT_EQ(d[i].detail, c.want[i].detail);
    }
  }
}

// The primary trigger is the first enabled item: an item known only at apply before it may be that one.
TEST(ProjectValidation, PrimaryTriggerTypeWaitsForAnItemKnownOnlyAtApply) {
  using framework::Type;
  using framework::Value;
  const Type itemType = Type::Object(projectTriggerAttrTypes());
  const Value later = Value::Unknown(itemType);
  const Value schedule = triggerItem({{"type", Value::StringVal("schedule")}});
  // A disabled item cannot be the primary one, so the search moves on to the next item.
  const Value off = triggerItem({{"type", Value::StringVal("http")}, {"enabled", Value::BoolVal(false)}});
  // An unknown item stops the search with "" if it is reached before a known enabled one. In
  // {schedule, later} the first item settles the answer, so the unknown one behind it does not
  // matter. The schedule item leaves `enabled` null, which counts as enabled.
  struct Case {
    const char* what;
    std::vector<Value> items;
    std::string want;
  } cases[] = {
      {"an item known only at apply first", {later, schedule}, ""},
      {"a disabled item, then one known only at apply", {off, later, schedule}, ""},
      {"a known item first", {schedule, later}, "schedule"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    projectModel m;
    // The single trigger block is null, so the answer can come only from the list.
    m.Trigger = types::ObjectNull(triggerAttrTypes());
    m.Triggers = types::List(Value::ListVal(itemType, c.items));
    framework::Diagnostics d;
    EXPECT_EQ(configuredPrimaryType(m, d), c.want);
    // Not being able to tell the type yet is an ordinary result, not an error.
    EXPECT_FALSE(d.hasError()) << d.toString();
  }
}

// A trigger secret the type does not know is named as Go's %q writes it: a zero-width space shows.
TEST(ProjectValidation, UnknownTriggerSecretQuotedAsGo) {
  using framework::Type;
  using framework::Value;
  Type item = Type::Object(projectTriggerAttrTypes());
  Value::Attributes attrs;
  // Every attribute starts as null and the three that matter are overwritten afterwards, so the
  // object has its full set of attributes.
  for (const auto& [name, t] : projectTriggerAttrTypes()) attrs.emplace(name, Value::Null(t));
  attrs["name"] = Value::StringVal("orders");
  attrs["type"] = Value::StringVal("nats");
  // The three escaped bytes are the UTF-8 form of U+200B. A hex escape runs on for as long as hex
  // digits follow; the "w" ends this one, but a letter from a to f in its place would be
  // swallowed.
  attrs["secrets"] = Value::MapVal(Type::String(), {{"pass\xE2\x80\x8Bword", Value::StringVal("x")}});
  auto d = validate({{"name", Value::StringVal("api")},
                     {"type", Value::StringVal("caas")},
                     {"region_id", Value::StringVal("r1")},
                     {"triggers", Value::ListVal(item, {Value::ObjectVal(item, std::move(attrs))})}});
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].summary, "unknown trigger secret");
  EXPECT_EQ(d[0].detail, R"(A nats trigger has no secret "pass\u200bword".)");
}

}  // namespace
}  // namespace provider
