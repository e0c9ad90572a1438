// zerv_workflow_trigger: the trigger keys of its ids and the configuration check.
#include "internal/provider/workflow_trigger_resource.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "internal/framework/schema.hpp"

namespace provider {
namespace {

using framework::Path;
using framework::Type;
using framework::Value;

// Checks the trigger keys and the resource's configuration check through tables of cases. ev, cr
// and qu build triggers with one kind of source set, which the key tests pass to triggerKey or
// expect back from parseTriggerKey. The validation test hands attribute maps to validate, which
// completes them from the resource's own schema, runs ValidateConfig and returns the diagnostics
// for comparison.
zerv::WorkflowTrigger ev(std::string event, std::string cond = "") {
  zerv::WorkflowTrigger t;
  t.Event = std::move(event);
  t.If = std::move(cond);
  return t;
}
zerv::WorkflowTrigger cr(std::string expr, std::string zone = "") {
  zerv::WorkflowTrigger t;
  t.Cron = std::move(expr);
  t.Timezone = std::move(zone);
  return t;
}
zerv::WorkflowTrigger qu(std::string stream, std::string cond = "") {
  zerv::WorkflowTrigger t;
  t.Queue = std::move(stream);
  t.If = std::move(cond);
  return t;
}


// A condition leaves the key unchanged, and an event named "queue/orders" must give the same key
// as the queue stream "orders".
TEST(WorkflowTriggerKey, ByKind) {
  struct Case {
    zerv::WorkflowTrigger t;
    const char* key;
  } cases[] = {
      {ev("order.created", "x"), "event:order.created"},
      {ev("queue/orders"), "queue:orders"},
      {qu("orders", "x"), "queue:orders"},
      {cr("0 9 * * *"), "cron:0 9 * * *"},
      {cr("0 9 * * *", "America/New_York"), "cron:0 9 * * *@America/New_York"},
  };
  for (const auto& c : cases) EXPECT_EQ(triggerKey(c.t), c.key) << c.key;
}

// Only cron keys are split at "@": "event:a/b@c" keeps its whole name. An empty zone after "@"
// parses to the same trigger as no zone at all.
TEST(WorkflowTriggerKey, Parse) {
  struct Case {
    const char* key;
    std::optional<zerv::WorkflowTrigger> want;
  } cases[] = {
      {"event:a/b@c", ev("a/b@c")},
      {"queue:orders", qu("orders")},
      {"cron:0 9 * * *@Europe/Paris", cr("0 9 * * *", "Europe/Paris")},
      {"cron:0 9 * * *", cr("0 9 * * *")},
      {"cron:0 9 * * *@", cr("0 9 * * *")},
      {"cron:@UTC", std::nullopt},
      {"event:", std::nullopt},
      {"webhook:x", std::nullopt},
      {"order.created", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseTriggerKey(c.key), c.want) << c.key;
}

framework::Diagnostics validate(std::map<std::string, Value> attrs) {
  auto r = NewWorkflowTriggerResource();
  framework::resource::SchemaResponse sr;
  r->Schema(base::Context::background(), {}, sr);
  const Type t = sr.schema.type();
  // emplace keeps an entry that is already there, so a case can supply its own project_id or
  // workflow.
  attrs.emplace("project_id", Value::StringVal("p1"));
  attrs.emplace("workflow", Value::StringVal("orders"));
  Value::Attributes all;
  // The object needs a value for each schema attribute, so those a case leaves out become typed
  // nulls. A name the schema lacks is dropped silently.
  for (const auto& a : sr.schema.attributes) {
    auto it = attrs.find(a.name());
    all.emplace(a.name(), it != attrs.end() ? it->second : Value::Null(a.type()));
  }
  framework::resource::ValidateConfigRequest req;
  req.config = framework::Config(&sr.schema, t, Value::ObjectVal(t, std::move(all)));
  framework::resource::ValidateConfigResponse resp;
  // The cast is to a reference, so a resource without ValidateConfig throws std::bad_cast here.
  dynamic_cast<framework::ResourceWithValidateConfig&>(*r).ValidateConfig(base::Context::background(), req, resp);
  return resp.diagnostics;
}

// An unknown value may still turn out null or set, so the cases with one expect no diagnostic.
TEST(WorkflowTriggerValidation, Rules) {
  const Value unknown = Value::Unknown(Type::String());
  auto s = [](const char* v) { return Value::StringVal(v); };
  struct Case {
    const char* what;
    std::map<std::string, Value> attrs;
    std::string want;
    std::optional<Path> path = std::nullopt;
  } cases[] = {
      {"event", {{"event", s("order.created")}, {"condition", s("x")}}, ""},
      {"none", {}, "Set exactly one of event, cron and queue"},
      {"two", {{"event", s("a")}, {"queue", s("q")}}, "Set exactly one of event, cron and queue"},
      {"one unknown", {{"event", unknown}, {"queue", s("q")}}, ""},
      {"zone without cron", {{"queue", s("q")}, {"timezone", s("UTC")}}, "timezone without cron", Path::Root("timezone")},
      {"zone, cron unknown", {{"cron", unknown}, {"timezone", s("UTC")}}, ""},
      {"zone not known yet, no cron", {{"queue", s("q")}, {"timezone", unknown}}, ""},
      {"condition not known yet on cron", {{"cron", s("* * * * *")}, {"condition", unknown}}, ""},
      {"condition on cron", {{"cron", s("* * * * *")}, {"condition", s("x")}}, "condition on a cron trigger",
       Path::Root("condition")},
      {"reserved", {{"event", s("zerv/deploy")}}, "Reserved event name", Path::Root("event")},
  };
  for (const auto& c : cases) {
    auto d = validate(c.attrs);
    // Joining the summaries makes a surplus diagnostic fail the case too; "" stands for none.
    std::string got;
    for (const auto& x : d) got += (got.empty() ? "" : "; ") + x.summary;
    EXPECT_EQ(got, c.want) << c.what;
    // A case without a path expects the first diagnostic to carry none.
    if (!d.empty()) {
      EXPECT_EQ(d[0].path, c.path) << c.what;
    }
  }
}

}  // namespace
}  // namespace provider
