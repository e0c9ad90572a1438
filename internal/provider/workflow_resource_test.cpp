// zerv_workflow: configuration checks, the declaration map, the writing of the platform's answer into
// state, and the lists of a whole-set declaration.
#include "internal/provider/workflow_resource.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/framework/pipeline.hpp"
#include "internal/provider/workflow_declarations.hpp"

namespace provider {
namespace {

using framework::Path;
using framework::Type;
using framework::Value;

// Exercises the workflow resource through its public functions, with small builders that make
// platform triggers and Terraform values for the cases below. Configurations are pushed through
// the schema's validators and the resource's own check, and the resulting summaries are compared
// as text. The model tests go both ways: from a planned model to the declaration map, and from a
// platform record back into a model that already holds prior values. The last tests cover the
// helpers that pick a workflow out of a listing, build a whole-set declaration and choose between
// two spellings. No test needs a configured client.
zerv::WorkflowTrigger ev(std::string event, std::string cond = "") {
  zerv::WorkflowTrigger t;
  t.Event = std::move(event);
  t.If = std::move(cond);
  return t;
}
// An empty zone stands for a cron trigger the platform returned without one, which is a different
// case from an explicit "UTC".
zerv::WorkflowTrigger cr(std::string expr, std::string zone = "") {
  zerv::WorkflowTrigger t;
  t.Cron = std::move(expr);
  t.Timezone = std::move(zone);
  return t;
}


// A null pointer gives a null value, which is an attribute left out of the configuration; str("")
// gives a known empty string instead. The timeout test depends on the difference, because there ""
// has to be refused.
Value str(const char* s) { return s == nullptr ? Value::Null(Type::String()) : Value::StringVal(s); }
Value unknownStr() { return Value::Unknown(Type::String()); }

// The arguments run event, cron, queue, condition, timezone, which is neither the order of the
// object's attributes nor that of workflowTriggerItem. A time zone on a queue is therefore written
// trigger(null, null, "q", null, "UTC"). All five attributes are set in each object, the omitted
// ones as typed nulls.
Value trigger(Value event, Value cron = str(nullptr), Value queue = str(nullptr), Value condition = str(nullptr),
              Value timezone = str(nullptr)) {
  return Value::ObjectVal(Type::Object(workflowTriggerAttrTypes()), {{"event", std::move(event)},
                                                                     {"condition", std::move(condition)},
                                                                     {"cron", std::move(cron)},
                                                                     {"timezone", std::move(timezone)},
                                                                     {"queue", std::move(queue)}});
}
// An item of a list that is known only at apply (another resource's output, say).
Value laterItem(const types::AttrTypes& attrTypes) { return Value::Unknown(Type::Object(attrTypes)); }
// The element type is passed explicitly, so an empty vector still gives a list of trigger objects,
// as the "empty triggers" case needs.
Value triggers(std::vector<Value> items) {
  return Value::ListVal(Type::Object(workflowTriggerAttrTypes()), std::move(items));
}
// The key is a Value rather than text, so that a case can pass a null key (a limit without a key)
// or an unknown one.
Value concurrency(std::int64_t limit, Value key) {
  return Value::ObjectVal(Type::Object(workflowConcurrencyAttrTypes()),
                          {{"limit", Value::NumberIntVal(limit)}, {"key", std::move(key)}});
}
// The event is plain text because no case needs it unknown; the expression can be null, known or
// unknown.
Value cancel(const char* event, Value expression = str(nullptr)) {
  return Value::ObjectVal(Type::Object(workflowCancelOnAttrTypes()),
                          {{"event", str(event)}, {"expression", std::move(expression)}});
}

// The schema's validators and the resource's configuration check on a configuration of project p1 and
// workflow orders, with `attrs` set over it.
framework::Diagnostics validate(std::map<std::string, Value> attrs) {
  // A new resource is made for each call, so nothing carries over from one case to the next.
  auto r = NewWorkflowResource();
  framework::resource::SchemaResponse sr;
  r->Schema(base::Context::background(), {}, sr);
  const Type t = sr.schema.type();
  // emplace does not overwrite, so a case that sets its own name, such as "App", keeps it and the
  // default "orders" is dropped.
  attrs.emplace("project_id", str("p1"));
  attrs.emplace("name", str("orders"));
  Value::Attributes all;
  // The object is built from the schema's attributes, each one missing from `attrs` becoming a
  // null of its own type. A misspelt attribute name in a case is thus ignored without an error,
  // and the case then tests a configuration without it.
  for (const auto& a : sr.schema.attributes) {
    auto it = attrs.find(a.name());
    all.emplace(a.name(), it != attrs.end() ? it->second : Value::Null(a.type()));
  }
  framework::resource::ValidateConfigRequest req;
  // The configuration takes a pointer to the schema, so `sr` has to stay alive until both checks
  // have run.
  req.config = framework::Config(&sr.schema, t, Value::ObjectVal(t, std::move(all)));
  framework::resource::ValidateConfigResponse resp;
  // The schema's validators run first and the resource's check adds to the same diagnostics. The
  // order matters to callers that look at the first diagnostic or compare the joined summaries.
  framework::pipeline::validateAttributes(sr.schema, req.config, true, resp.diagnostics);
  // The cast is to a reference, so a resource that no longer implements ValidateConfig throws
  // std::bad_cast here instead of passing with fewer checks.
  dynamic_cast<framework::ResourceWithValidateConfig&>(*r).ValidateConfig(base::Context::background(), req, resp);
  return resp.diagnostics;
}

// Joining every summary into one string lets a single comparison fix the number, the order and the
// text of the diagnostics. An unexpected second error shows up as "first; second", and no
// diagnostics at all give "".
std::string summaries(const framework::Diagnostics& d) {
  std::string out;
  for (const auto& x : d) out += (out.empty() ? "" : "; ") + x.summary;
  return out;
}

// Table of configurations with the summaries each must give. The recurring rule is that an unknown
// value delays a check rather than failing it: a trigger with an unknown event and a known cron
// gives no error, because the event may still turn out null. Cases with a path also fix where the
// diagnostic is attached.
TEST(WorkflowValidation, Configurations) {
  // The 21 items are each valid and all alike, so the one summary expected for them comes from the
  // length of the list and not from an item.
  const Value many = triggers(std::vector<Value>(21, trigger(str("a"))));
  struct Case {
    const char* what;
    std::map<std::string, Value> attrs;
    std::string want;  // the summaries, "" for none
    Path path = Path();
  } cases[] = {
      {"event and cron", {{"triggers", triggers({trigger(str("a"), str("* * * * *"))})}},
       "Set exactly one of event, cron and queue", Path::Root("triggers").at(0)},
      {"no kind", {{"triggers", triggers({trigger(str(nullptr))})}}, "Set exactly one of event, cron and queue"},
      {"unknown event", {{"triggers", triggers({trigger(unknownStr(), str("* * * * *"))})}}, ""},
      {"timezone on a queue", {{"triggers", triggers({trigger(str(nullptr), str(nullptr), str("q"), str(nullptr), str("UTC"))})}},
       "timezone without cron", Path::Root("triggers").at(0).attribute("timezone")},
      {"timezone, cron unknown",
       {{"triggers", triggers({trigger(str(nullptr), unknownStr(), str(nullptr), str(nullptr), str("UTC"))})}}, ""},
      {"condition on cron", {{"triggers", triggers({trigger(str(nullptr), str("* * * * *"), str(nullptr), str("x"))})}},
       "condition on a cron trigger", Path::Root("triggers").at(0).attribute("condition")},
      {"condition on an event", {{"triggers", triggers({trigger(str("a"), str(nullptr), str(nullptr), str("x"))})}}, ""},
      {"queue event", {{"triggers", triggers({trigger(str("b"), str(nullptr)), trigger(str("queue/orders"))})}},
       "Queue event name", Path::Root("triggers").at(1).attribute("event")},
      {"reserved", {{"triggers", triggers({trigger(str("zerv/deploy"))})}}, "Reserved event name"},
      {"event named queue", {{"triggers", triggers({trigger(str("queue"))})}}, ""},
      {"empty triggers", {{"triggers", triggers({})}}, ""},
      {"21 triggers", {{"triggers", many}}, "Invalid Attribute Value"},
      {"name App", {{"name", str("App")}}, "Invalid Attribute Value Match"},
      {"name SYNC", {{"name", str("SYNC")}}, "Invalid Attribute Value Match"},
      {"name app2", {{"name", str("app2")}}, ""},
      {"name of 101", {{"name", Value::StringVal(std::string(101, 'a'))}}, "Invalid Attribute Value Match"},
      {"retries 21", {{"retries", Value::NumberIntVal(21)}}, "Invalid Attribute Value"},
      {"two keyed", {{"concurrency", Value::ListVal(Type::Object(workflowConcurrencyAttrTypes()),
                                                     {concurrency(1, str("a")), concurrency(2, str("b"))})}},
       "Two keyed concurrency limits", Path::Root("concurrency")},
      {"a key not known yet", {{"concurrency", Value::ListVal(Type::Object(workflowConcurrencyAttrTypes()),
                                                               {concurrency(1, str("a")), concurrency(2, unknownStr())})}},
       ""},
      {"timezone not known yet on a queue",
       {{"triggers", triggers({trigger(str(nullptr), str(nullptr), str("q"), str(nullptr), unknownStr())})}}, ""},
      {"condition not known yet on cron",
       {{"triggers", triggers({trigger(str(nullptr), str("* * * * *"), str(nullptr), unknownStr())})}}, ""},
      {"one keyed", {{"concurrency", Value::ListVal(Type::Object(workflowConcurrencyAttrTypes()),
                                                     {concurrency(1, str("a")), concurrency(2, str(nullptr))})}},
       ""},
      // Items known only at apply wait for their values; the items after them are named by their places.
      {"a trigger known only at apply", {{"triggers", triggers({laterItem(workflowTriggerAttrTypes())})}}, ""},
      {"event and cron after a trigger known only at apply",
       {{"triggers", triggers({laterItem(workflowTriggerAttrTypes()), trigger(str("a"), str("* * * * *"))})}},
       "Set exactly one of event, cron and queue", Path::Root("triggers").at(1)},
      {"a queue event after two triggers known only at apply",
       {{"triggers", triggers({laterItem(workflowTriggerAttrTypes()), trigger(str("b")),
                               laterItem(workflowTriggerAttrTypes()), trigger(str("queue/orders"))})}},
       "Queue event name", Path::Root("triggers").at(3).attribute("event")},
      {"a keyed limit beside one known only at apply",
       {{"concurrency", Value::ListVal(Type::Object(workflowConcurrencyAttrTypes()),
                                       {laterItem(workflowConcurrencyAttrTypes()), concurrency(1, str("a"))})}},
       ""},
      {"limit 0", {{"concurrency", Value::ListVal(Type::Object(workflowConcurrencyAttrTypes()),
                                                   {concurrency(0, str(nullptr))})}},
       "Invalid Attribute Value"},
      {"limit 1001", {{"concurrency", Value::ListVal(Type::Object(workflowConcurrencyAttrTypes()),
                                                      {concurrency(1001, str(nullptr))})}},
       "Invalid Attribute Value"},
      {"11 cancel items",
       {{"cancel_on", Value::ListVal(Type::Object(workflowCancelOnAttrTypes()), std::vector<Value>(11, cancel("x")))}},
       "Invalid Attribute Value"},
  };
  for (const auto& c : cases) {
    auto d = validate(c.attrs);
    EXPECT_EQ(summaries(d), c.want) << c.what;
    // The path is compared only where a case names one, since the default Path has no steps. The
    // second condition is needed because EXPECT_EQ does not stop the test: when an expected
    // diagnostic is missing, d[0] would read past the end.
    if (!c.path.steps().empty() && !d.empty()) {
      EXPECT_EQ(d[0].path, c.path) << c.what;
    }
  }
  // The detail has to name the replacement with the prefix taken off: the event "queue/orders"
  // leads to the advice to set queue to "orders".
  auto d = validate({{"triggers", triggers({trigger(str("queue/orders"))})}});
  // ASSERT rather than EXPECT, so that d[0] is not read when there is no diagnostic.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].detail, "Set queue = \"orders\" for a queue stream.");
}

// Accepted forms include several units in one text, capital letters, a fraction, a bare number and
// the ISO 8601 form PT1H. Refused are a space before a word, a unit before its number, an empty
// text and an unknown unit.
TEST(WorkflowValidation, Timeouts) {
  for (const char* ok : {"1h30m", "500MS", "1.5d", "90", "PT1H", "2w"})
    EXPECT_EQ(summaries(validate({{"timeout", str(ok)}})), "") << ok;
  for (const char* bad : {"1 hour", "h1", "", "1x"}) {
    auto d = validate({{"timeout", str(bad)}});
    ASSERT_EQ(d.size(), 1u) << bad;
    // Only a part of the detail is matched, so the wording around it can change without breaking
    // the test.
    EXPECT_NE(d[0].detail.find("must be a duration such as \"30m\""), std::string::npos) << d[0].detail;
  }
}

// The smallest usable model: project and name are set, and the three lists are nulls that carry
// their element type. The environment stays unset, which is why the ids expected below have two
// parts.
workflowModel model() {
  workflowModel m;
  m.ProjectID = types::StringValue("p1");
  m.Name = types::StringValue("orders");
  m.Triggers = types::ListNull(types::ObjectType(workflowTriggerAttrTypes()));
  m.Concurrency = types::ListNull(types::ObjectType(workflowConcurrencyAttrTypes()));
  m.CancelOn = types::ListNull(types::ObjectType(workflowCancelOnAttrTypes()));
  return m;
}

// The second trigger is a cron schedule that also carries an event and a condition. They are there
// to be dropped: the definition test expects only the cron expression of it. The retry count of 5
// differs from the planned 0 used later, so the test can tell which source was used.
zerv::Workflow current() {
  zerv::Workflow w;
  w.Name = "orders";
  w.Retries = 5;
  w.Triggers = {ev("order.created"), [] { auto t = cr("0 * * * *"); t.Event = "x"; t.If = "y"; return t; }()};
  return w;
}

// Follows the two keys through three sources in turn: no current workflow, a plan that leaves them
// open, and a plan that sets them. The same model is changed from step to step, so the order of
// the steps matters.
TEST(WorkflowDefinition, TriggersAndRetriesComeFromThePlanElseFromTheCurrentWorkflow) {
  framework::Diagnostics d;
  workflowModel m = model();
  // A new workflow with nothing left open: neither key.
  auto def = m.definition(nullptr, d);
  // The key has to be absent, which is not the same as an empty list: the last step sends "[]" for
  // triggers that are planned empty.
  EXPECT_EQ(def.count("triggers"), 0u);
  EXPECT_EQ(def.count("retries"), 0u);
  EXPECT_EQ(def.at("name"), "orders");
  // An update with triggers and retries left open: the current workflow's (a cron drops its condition).
  m.Triggers = types::ListUnknown(types::ObjectType(workflowTriggerAttrTypes()));
  // Unknown, not null, is what marks the retries as left open by the plan, so the current
  // workflow's 5 is expected in the definition.
  m.Retries = types::Int64Unknown();
  const zerv::Workflow cur = current();
  def = m.definition(&cur, d);
  EXPECT_EQ(def.at("triggers").dump(), R"([{"event":"order.created"},{"cron":"0 * * * *"}])");
  EXPECT_EQ(def.at("retries"), 5);
  // Planned values win; an empty list clears the triggers.
  m.Triggers = types::ListValueMust(types::ObjectType(workflowTriggerAttrTypes()), {});
  // Zero is a planned value like any other. Treating it as unset would bring back the current
  // workflow's 5.
  m.Retries = types::Int64Value(0);
  def = m.definition(&cur, d);
  EXPECT_EQ(def.at("triggers").dump(), "[]");
  EXPECT_EQ(def.at("retries"), 0);
  EXPECT_FALSE(d.hasError()) << d.toString();
}

// A null attribute adds no key to its item. The first concurrency item becomes {"limit":3} with no
// "key", and the second cancel item has no "if". Values that are set go out as configured, so the
// expression "(a)" keeps its parentheses in this direction.
TEST(WorkflowDefinition, ItemsSendOnlyWhatIsKnown) {
  framework::Diagnostics d;
  workflowModel m = model();
  m.Description = types::StringValue("Orders");
  m.Timeout = types::StringValue("1h");
  m.Triggers = types::List(triggers({trigger(str(nullptr), str("0 9 * * *"), str(nullptr), str(nullptr), str("Europe/Paris")),
                                     trigger(str(nullptr), str(nullptr), str("orders"), str("x > 1")),
                                     trigger(str("order.paid"), str(nullptr), str(nullptr), str("y"))}));
  m.Concurrency = types::List(Value::ListVal(Type::Object(workflowConcurrencyAttrTypes()),
                                             {concurrency(3, str(nullptr)), concurrency(1, str("event.customer"))}));
  m.CancelOn = types::List(Value::ListVal(Type::Object(workflowCancelOnAttrTypes()),
                                          {cancel("order.cancelled", str("(a)")), cancel("order.void")}));
  auto def = m.definition(nullptr, d);
  EXPECT_FALSE(d.hasError()) << d.toString();
  // The dumps are compared as text, so the order of keys counts too: "queue" stands before "if",
  // which is not alphabetical. A JSON type that sorts its keys would fail here.
  const std::string want = R"([{"cron":"0 9 * * *","timezone":"Europe/Paris"},{"queue":"orders","if":"x > 1"},)"
                           R"({"event":"order.paid","if":"y"}])";
  EXPECT_EQ(def.at("triggers").dump(), want);
  EXPECT_EQ(def.at("concurrency").dump(), R"([{"limit":3},{"limit":1,"key":"event.customer"}])");
  // The raw string has its own delimiter because the JSON contains a closing parenthesis followed
  // by a quote, which would end a plain raw string early.
  EXPECT_EQ(def.at("cancel_on").dump(), R"x([{"event":"order.cancelled","if":"(a)"},{"event":"order.void"}])x");
  EXPECT_EQ(def.at("description"), "Orders");
  EXPECT_EQ(def.at("timeout"), "1h");
  // Attributes the model leaves unset must not appear at all, not even as null or false.
  EXPECT_EQ(def.count("idempotency"), 0u);
  EXPECT_EQ(def.count("active"), 0u);
}

// The environment is the middle part of the id and is left out together with its slash while it is
// not known.
TEST(WorkflowState, IDNamesTheEnvironmentWhenThereIsOne) {
  workflowModel m = model();
  EXPECT_EQ(m.id(), "p1/orders");
  m.Environment = types::StringValue("staging");
  EXPECT_EQ(m.id(), "p1/staging/orders");
}

// What the platform answers denotes the configured value: the configuration's spelling stays, so that
// Terraform finds the applied state equal to the plan.
TEST(WorkflowState, ConfiguredValuesStayWhileThePlatformHoldsTheSame) {
  framework::Diagnostics d;
  workflowModel m = model();
  // The surrounding spaces are deliberate: the platform's answer below has the same text without
  // them, and the configured spelling must survive.
  m.Description = types::StringValue("  Orders ");
  m.Timeout = types::StringValue("1h30m");
  m.Triggers = types::List(triggers({trigger(str(nullptr), str("0 9 * * *")),
                                     trigger(str("order.paid"), str(nullptr), str(nullptr), str("(a > 1)")),
                                     trigger(str(nullptr), str(nullptr), str("orders"))}));
  m.Concurrency = types::List(Value::ListVal(Type::Object(workflowConcurrencyAttrTypes()),
                                             {concurrency(3, str(nullptr)), concurrency(1, str("k"))}));
  m.CancelOn = types::List(Value::ListVal(Type::Object(workflowCancelOnAttrTypes()), {cancel("c", str("(a)"))}));
  // The copy has to be taken before workflowToState, which writes over `m`; it is what the results
  // are compared with.
  const workflowModel configured = m;

  zerv::Workflow w;
  w.Name = "orders";
  w.Description = "Orders";
  // 1h30m is 60 + 30 = 90 minutes, so "90m" is the same length in another spelling and the
  // configured text stays.
  w.Timeout = "90m";
  w.Retries = 3;
  w.IsActive = true;
  // Reordered, with the default zone, the condition without parentheses and the queue as its event.
  w.Triggers = {ev("queue/orders"), cr("0 9 * * *", "UTC"), ev("order.paid", "a > 1")};
  // The configured order is the limit of 3 and then the keyed limit of 1; the answer has them
  // reversed. The empty key here has to match the null key of the configured item.
  w.Concurrency = {{1, "k"}, {3, ""}};
  // The configured "(a)" and the answered "((a))" differ by one enclosing pair of parentheses,
  // which counts as the same condition.
  w.CancelOn = {{"c", "((a))"}};
  workflowToState(m, w, d);
  EXPECT_FALSE(d.hasError()) << d.toString();
  // From here on each attribute is compared with the configured copy and not with the platform's
  // text, which is what shows that the prior spelling was kept.
  EXPECT_EQ(m.Description, configured.Description);
  EXPECT_EQ(m.Timeout, configured.Timeout);
  EXPECT_EQ(m.Triggers, configured.Triggers);
  EXPECT_EQ(m.Concurrency, configured.Concurrency);
  EXPECT_EQ(m.CancelOn, configured.CancelOn);
  // Retries and the active flag had no configured value to keep, so the platform's values go
  // straight into the model. The id is worked out in the same call.
  EXPECT_EQ(m.Retries, types::Int64Value(3));
  EXPECT_EQ(m.Active, types::BoolValue(true));
  EXPECT_EQ(m.ID, types::StringValue("p1/orders"));
}

// What the platform holds otherwise shows, so that drift appears in the plan.
TEST(WorkflowState, ThePlatformsValuesShowWhereTheyDiffer) {
  framework::Diagnostics d;
  workflowModel m = model();
  m.Timeout = types::StringValue("1h");
  // Neither item has a counterpart in the answer: "a" is missing there, and the cron schedule
  // comes back with a zone that is not the default. Both must show as the platform has them.
  m.Triggers = types::List(triggers({trigger(str("a")), trigger(str(nullptr), str("0 9 * * *"))}));
  zerv::Workflow w;
  w.Description = "set elsewhere";
  w.Timeout = "2h";
  w.Triggers = {ev("b", "x"), cr("0 9 * * *", "Europe/Paris")};
  // Spaces and parentheses are both present, and no prior item supplies a spelling. The expected
  // state holds the bare "a > 1".
  w.CancelOn = {{"c", " (a > 1) "}};
  workflowToState(m, w, d);
  EXPECT_EQ(m.Description, types::StringValue("set elsewhere"));
  EXPECT_EQ(m.Timeout, types::StringValue("2h"));
  // The expected list follows the platform's order, with the event's new condition and the
  // schedule's zone written out.
  EXPECT_EQ(m.Triggers, types::List(triggers({trigger(str("b"), str(nullptr), str(nullptr), str("x")),
                                              trigger(str(nullptr), str("0 9 * * *"), str(nullptr), str(nullptr),
                                                      str("Europe/Paris"))})));
  // Not configured: the answer's cancel items enter state, the expression without its parentheses.
  EXPECT_EQ(m.CancelOn, types::List(Value::ListVal(Type::Object(workflowCancelOnAttrTypes()), {cancel("c", str("a > 1"))})));
  // Nothing configured and nothing answered stays null; a configured empty list stays empty.
  EXPECT_TRUE(m.Concurrency.isNull());
  // A known empty list is the prior value here, where the concurrency above was null. Both meet an
  // empty answer, and each has to keep its own form; otherwise a configuration with an empty list
  // would differ from its state.
  m.Triggers = types::ListValueMust(types::ObjectType(workflowTriggerAttrTypes()), {});
  w.Triggers.clear();
  workflowToState(m, w, d);
  EXPECT_TRUE(known(m.Triggers));
  EXPECT_TRUE(m.Triggers.elements().empty());
  // Without a prior item (an import) the platform's zone shows.
  m.Triggers = types::ListNull(types::ObjectType(workflowTriggerAttrTypes()));
  // The same answer as in the test of configured values, where the prior schedule without a zone
  // hid "UTC". Here the list is null, so there is no prior item to take the spelling from and the
  // zone enters state.
  w.Triggers = {cr("0 9 * * *", "UTC")};
  workflowToState(m, w, d);
  EXPECT_EQ(m.Triggers, types::List(triggers({trigger(str(nullptr), str("0 9 * * *"), str(nullptr), str(nullptr),
                                                      str("UTC"))})));
  EXPECT_FALSE(d.hasError()) << d.toString();
}

// After an import the state holds the platform's forms: a configuration that writes the same values its
// own way plans the state's values, one that writes other values plans them.
TEST(WorkflowPlan, TheStatesFormOfTheConfiguredValues) {
  framework::Diagnostics d;
  workflowModel state = model();
  state.Description = types::StringValue("Orders");
  // 1h30m0s and the configured 90m are the same length, so the plan must take the state's text.
  // The description, the trigger's zone and the cancel expression are paired in the same way.
  state.Timeout = types::StringValue("1h30m0s");
  state.Triggers = types::List(triggers({trigger(str(nullptr), str("0 9 * * *"), str(nullptr), str(nullptr), str("UTC"))}));
  state.CancelOn = types::List(Value::ListVal(Type::Object(workflowCancelOnAttrTypes()), {cancel("c", str("a > 1"))}));
  workflowModel config = model();
  config.Description = types::StringValue(" Orders ");
  config.Timeout = types::StringValue("90m");
  config.Triggers = types::List(triggers({trigger(str(nullptr), str("0 9 * * *"))}));
  config.CancelOn = types::List(Value::ListVal(Type::Object(workflowCancelOnAttrTypes()), {cancel("c", str("(a > 1)"))}));
  // The plan begins as a copy of the configuration, and keepStateForms then replaces values in it.
  // The comparisons below are with `state`, so a call that did nothing would fail.
  workflowModel planned = config;
  keepStateForms(planned, state, config, d);
  EXPECT_FALSE(d.hasError()) << d.toString();
  EXPECT_EQ(planned.Description, state.Description);
  EXPECT_EQ(planned.Timeout, state.Timeout);
  EXPECT_EQ(planned.Triggers, state.Triggers);
  EXPECT_EQ(planned.CancelOn, state.CancelOn);

  // Now each value really differs from the state, and the plan must keep what is configured;
  // otherwise the change would never be sent.
  config.Description = types::StringValue("All orders");
  config.Timeout = types::StringValue("2h");
  config.Triggers = types::List(triggers({trigger(str(nullptr), str("0 9 * * *"), str(nullptr), str(nullptr),
                                                  str("Europe/Paris"))}));
  // An unknown expression cannot be shown to match the state's "a > 1", so it stays unknown in the
  // plan.
  config.CancelOn = types::List(Value::ListVal(Type::Object(workflowCancelOnAttrTypes()), {cancel("c", unknownStr())}));
  planned = config;
  keepStateForms(planned, state, config, d);
  EXPECT_EQ(planned.Description, config.Description);
  EXPECT_EQ(planned.Timeout, config.Timeout);
  EXPECT_EQ(planned.Triggers, config.Triggers);
  EXPECT_EQ(planned.CancelOn, config.CancelOn);
  EXPECT_FALSE(d.hasError()) << d.toString();

  // An item known only at apply may be anything: each list is planned as configured, that item with it.
  config = model();
  // The first trigger alone would match the state's schedule with "UTC". With an unknown item
  // beside it the list is not rewritten in part, and the schedule stays without its zone.
  config.Triggers = types::List(triggers({trigger(str(nullptr), str("0 9 * * *")), laterItem(workflowTriggerAttrTypes())}));
  config.Concurrency = types::List(Value::ListVal(Type::Object(workflowConcurrencyAttrTypes()),
                                                  {laterItem(workflowConcurrencyAttrTypes())}));
  config.CancelOn = types::List(Value::ListVal(Type::Object(workflowCancelOnAttrTypes()),
                                               {cancel("c", str("(a > 1)")), laterItem(workflowCancelOnAttrTypes())}));
  planned = config;
  keepStateForms(planned, state, config, d);
  EXPECT_FALSE(d.hasError()) << d.toString();
  // Comparing the whole models also covers the description and the time limit: the fresh
  // configuration leaves them out, and the state's values must not slip into the plan.
  EXPECT_EQ(planned, config);
}

TEST(WorkflowSet, CurrentWorkflowAndTheWholeSet) {
  // Four workflows with different roles: a plain one, the one being changed, an archived one and
  // one that comes from the SDK.
  std::vector<zerv::Workflow> listed(4);
  listed[0].Name = "a";
  listed[1].Name = "orders";
  listed[1].Retries = 1;
  listed[2].Name = "old";
  listed[2].Archived = true;
  listed[3].Name = "b";
  listed[3].Source = "sdk";
  // The result is compared by address: currentWorkflow returns a pointer into the listing, so the
  // listing must outlive it. An archived workflow is not found, and names are matched with their
  // case.
  EXPECT_EQ(currentWorkflow(listed, "orders"), &listed[1]);
  EXPECT_EQ(currentWorkflow(listed, "old"), nullptr);
  EXPECT_EQ(currentWorkflow(listed, "Orders"), nullptr);

  // Writes each definition as name(retries) in order, for example "a(0) ". at() throws on a
  // missing key, so each definition in the set has to carry both.
  auto names = [](const std::vector<zerv::WorkflowDefinition>& set) {
    std::string out;
    for (const auto& d : set) out += d.at("name").get<std::string>() + "(" + std::to_string(d.at("retries").get<int>()) + ") ";
    return out;
  };
  // The retry count of 9 tells this definition from the listed "orders", which has 1.
  zerv::WorkflowDefinition mine{{"name", "orders"}, {"retries", 9}};
  // With false the new definition goes to the end, and with true it takes the place of the
  // workflow it replaces. Without a definition the named workflow is left out. The archived "old"
  // is in no set, while the SDK's "b" stays in each.
  EXPECT_EQ(names(workflowSet(listed, "orders", &mine, false)), "a(0) b(0) orders(9) ");
  EXPECT_EQ(names(workflowSet(listed, "orders", &mine, true)), "a(0) orders(9) b(0) ");
  EXPECT_EQ(names(workflowSet(listed, "orders", nullptr, false)), "a(0) b(0) ");
  // No listed workflow is called "new", so nothing is replaced: the listed orders(1) stays and the
  // given definition is added at the end, even with true. The name argument decides what is
  // replaced, not the name inside the definition.
  EXPECT_EQ(names(workflowSet(listed, "new", &mine, true)), "a(0) orders(1) b(0) orders(9) ");
}

// The first argument is the prior value and the second is the platform's text. The prior value
// wins only when both say the same; an empty platform text gives null, even over a known prior
// value, and an unknown prior value gives way to the platform's.
TEST(WorkflowSet, Spelling) {
  EXPECT_EQ(spelling(types::StringValue(" a "), "a"), types::StringValue(" a "));
  EXPECT_EQ(spelling(types::StringValue("a"), "b"), types::StringValue("b"));
  EXPECT_EQ(spelling(types::StringValue("a"), ""), types::StringNull());
  EXPECT_EQ(spelling(types::StringUnknown(), "b"), types::StringValue("b"));
  EXPECT_EQ(spelling(types::StringNull(), ""), types::StringNull());
}

}  // namespace
}  // namespace provider
