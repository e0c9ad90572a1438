/*
 * Translates the `deploy_strategy` block between Terraform values and the API's settings, and
 * declares and checks it. Towards the API, the plan is read into the models and compared with the
 * settings in force; on the way back, the settings are built into typed objects for the state.
 * Both directions rely on the same attribute names, so a new option has to be added to the schema,
 * the model with its field table, the type map and both conversions. Problems are added to the
 * caller's Diagnostics while the functions carry on, so a returned value counts only once the
 * caller has checked for errors there.
 */
#include "internal/provider/deploy_strategy.hpp"

#include <memory>
#include <optional>
#include <vector>


#include "internal/framework/planmodifier.hpp"

namespace provider {

namespace fw = framework;
using fw::Path;
using fw::Type;
using fw::Value;

// blue_green and canary stay whole objects at this level. deployStrategyInput can then see that
// one of them is null or unknown as a whole, and opens it into its own model only when it is
// known.
const fw::Fields<deployStrategyModel>& deployStrategyModel::fields() {
  static const fw::Fields<deployStrategyModel> f{{"strategy", &deployStrategyModel::Strategy},
                                                 {"blue_green", &deployStrategyModel::BlueGreen},
                                                 {"canary", &deployStrategyModel::Canary}};
  return f;
}
// These names must match the keys of blueGreenAttrTypes and the nested schema, since the same
// object is read through this table and built through that map.
const fw::Fields<blueGreenModel>& blueGreenModel::fields() {
  static const fw::Fields<blueGreenModel> f{{"auto_promote", &blueGreenModel::AutoPromote},
                                            {"health_path", &blueGreenModel::HealthPath},
                                            {"health_checks", &blueGreenModel::HealthChecks},
                                            {"keep_previous_minutes", &blueGreenModel::KeepPreviousMinutes}};
  return f;
}
// The same agreement of names holds here with canaryAttrTypes and the `canary` part of the schema.
const fw::Fields<canaryModel>& canaryModel::fields() {
  static const fw::Fields<canaryModel> f{{"steps", &canaryModel::Steps},
                                         {"interval_minutes", &canaryModel::IntervalMinutes},
                                         {"error_rate_threshold", &canaryModel::ErrorRateThreshold},
                                         {"p95_threshold_ms", &canaryModel::P95ThresholdMs}};
  return f;
}

// A function-local static and not a namespace-level constant: deployStrategyAttrTypes uses this
// map while building its own, and the call guarantees that it exists by then, whatever the order
// of initialization.
const types::AttrTypes& blueGreenAttrTypes() {
  static const types::AttrTypes t{{"auto_promote", types::BoolType()},
                                  {"health_path", types::StringType()},
                                  {"health_checks", types::Int64Type()},
                                  {"keep_previous_minutes", types::Int64Type()}};
  return t;
}
// Int64 and Float64 differ only in these attribute types; as raw values, deployStrategyValue gives
// both as plain numbers.
const types::AttrTypes& canaryAttrTypes() {
  static const types::AttrTypes t{{"steps", types::ListType(types::Int64Type())},
                                  {"interval_minutes", types::Int64Type()},
                                  {"error_rate_threshold", types::Float64Type()},
                                  {"p95_threshold_ms", types::Int64Type()}};
  return t;
}
// Also serves for the null object that deployStrategyValue returns when there are no settings,
// because a null still needs its full type.
const types::AttrTypes& deployStrategyAttrTypes() {
  static const types::AttrTypes t{{"strategy", types::StringType()},
                                  {"blue_green", types::ObjectType(blueGreenAttrTypes())},
                                  {"canary", types::ObjectType(canaryAttrTypes())}};
  return t;
}

namespace {

// Walks the list once, comparing each step with the one before, and stops at the first offender,
// so a list yields at most one diagnostic from this check.
class increasingStepsValidator final : public fw::validator::List {
 public:
  std::string description() const override { return "steps must increase strictly"; }
  void validate(const fw::validator::ListRequest& req, fw::validator::Response& resp) const override {
    if (!known(req.configValue)) return;
    // Starting at 0 means that the first step must be at least 1 to count as an increase.
    std::int64_t prev = 0;
    std::int64_t i = 0;
    for (const Value& e : req.configValue.elements()) {
      // An unknown step cannot be compared with its neighbours, so the check ends without a
      // diagnostic.
      if (!e.isKnown()) return;
      std::optional<std::int64_t> n = e.asNumber().toInt64();
      // A step that gives no 64-bit whole number ends the check in the same way.
      if (!n) return;
      // Equal steps are refused too: for [10, 50, 50], prev is 50 at i = 2, and the error is
      // placed on the third element.
      if (*n <= prev) {
        resp.diagnostics.addAttributeError(req.path.at(i), "canary steps must increase",
                                           "Each step must give the new revision more traffic than the one before, "
                                           "e.g. [10, 50, 100].");
        return;
      }
      prev = *n;
      ++i;
    }
  }
};

}  // namespace

fw::validator::Ptr increasingSteps() { return std::make_shared<increasingStepsValidator>(); }

fw::schema::Attribute deployStrategySchema(std::string description) {
  namespace schema = fw::schema;
  // Given to the computed attributes. One that the configuration leaves out keeps its state value
  // in the plan instead of becoming unknown, which is what makes "left out, they stay as they are"
  // work.
  auto keep = [] { return fw::planmodifier::UseStateForUnknown(); };
  // health_path, error_rate_threshold and p95_threshold_ms are optional but not computed, and have
  // no keep(). Leaving one out therefore plans a null, which deployStrategyInput turns into a
  // request to clear the setting. Making them computed would end that way of clearing. For steps,
  // three validators work together: the size of the list, the range of each value, and the order.
  return schema::SingleNested(
             "deploy_strategy",
             {
                 schema::String("strategy")
                     .optional()
                     .computed()
                     .markdownDescription("One of \"direct\", \"blue_green\", \"canary\". \"direct\": the new revision "
                                          "replaces the live one once it is ready. A rollout strategy needs an `http` "
                                          "or `workflow` primary trigger.")
                     .validators(fw::stringvalidator::OneOf({"direct", "blue_green", "canary"}))
                     .planModifiers(keep()),
                 schema::SingleNested(
                     "blue_green",
                     {
                         schema::Bool("auto_promote")
                             .optional()
                             .computed()
                             .markdownDescription(
                                 "Promote once the health checks passed; false waits for a manual promote.")
                             .planModifiers(keep()),
                         schema::String("health_path")
                             .optional()
                             .markdownDescription("The path the health checks call; not set, the new revision's "
                                                  "readiness alone decides (the setting is cleared).")
                             .validators(fw::stringvalidator::LengthAtMost(255),
                                         fw::stringvalidator::RegexMatches(
                                             R"(^/[^\s#]*$)",
                                             "must be a path of the function starting with /, without spaces")),
                         schema::Int64("health_checks")
                             .optional()
                             .computed()
                             .markdownDescription("Consecutive successful (2xx) answers that automatic promotion "
                                                  "needs, one every 10 s.")
                             .validators(fw::int64validator::Between(1, 20))
                             .planModifiers(keep()),
                         schema::Int64("keep_previous_minutes")
                             .optional()
                             .computed()
                             .markdownDescription("Minutes the previous revision stays warm after promotion for an "
                                                  "instant rollback.")
                             .validators(fw::int64validator::Between(0, 1440))
                             .planModifiers(keep()),
                     })
                     .optional()
                     .computed()
                     .markdownDescription("Options of the blue-green rollout; left out, they stay as they are.")
                     .planModifiers(keep()),
                 schema::SingleNested(
                     "canary",
                     {
                         schema::List("steps", types::Int64Type())
                             .optional()
                             .computed()
                             .markdownDescription(
                                 "Traffic percentages of the new revision; reaching 100 promotes it.")
                             .validators(fw::listvalidator::SizeBetween(1, 10),
                                         fw::listvalidator::ValueInt64sAre({fw::int64validator::Between(1, 100)}),
                                         increasingSteps())
                             .planModifiers(keep()),
                         schema::Int64("interval_minutes")
                             .optional()
                             .computed()
                             .markdownDescription("How long each step lasts, in minutes.")
                             .validators(fw::int64validator::Between(1, 1440))
                             .planModifiers(keep()),
                         schema::Float64("error_rate_threshold")
                             .optional()
                             .markdownDescription("Roll back above this error rate of the new revision, in percent; "
                                                  "not set, no bound applies (the setting is cleared).")
                             .validators(fw::float64validator::Between(0, 100)),
                         schema::Int64("p95_threshold_ms")
                             .optional()
                             .markdownDescription("Roll back above this 95th-percentile latency in milliseconds; not "
                                                  "set, no bound applies (the setting is cleared).")
                             .validators(fw::int64validator::Between(1, 600000)),
                     })
                     .optional()
                     .computed()
                     .markdownDescription("Options of the canary rollout; left out, they stay as they are.")
                     .planModifiers(keep()),
             })
      .optional()
      .computed()
      .markdownDescription(std::move(description))
      .planModifiers(keep());
}

namespace {
// Passed to each as() call here so that null or unknown parts do not make the conversion fail. The
// models' own members still record null and unknown, and the checks after each conversion depend
// on that.
constexpr fw::types::ObjectAsOptions kUnknownAllowed{.unhandledNullAsEmpty = true, .unhandledUnknownAsEmpty = true};
}

// For "canary" and "steps" this gives deploy_strategy.canary.steps. The path starts at the root,
// so it fits a resource that has the block as a top-level attribute.
Path deployStrategyPath(const char* option, const char* member) {
  return Path::Root("deploy_strategy").attribute(option).attribute(member);
}

// Builds a partial change: a member left unset in the result is one that does not change. With `c`
// null there is nothing to compare with, so each known value counts as a change.
zerv::DeployStrategyInput deployStrategyInput(const types::Object& planned, const zerv::DeployStrategySettings* c,
                                              fw::Diagnostics& diags) {
  zerv::DeployStrategyInput r;
  // A null or unknown block asks for no change, so the empty input is returned.
  if (!known(planned)) return r;
  deployStrategyModel m;
  diags.append(planned.as(m, kUnknownAllowed));

  // Sent only when it differs: a plan of "canary" with "canary" in force leaves Strategy unset.
  if (known(m.Strategy) && (!c || m.Strategy.valueString() != c->Strategy)) r.Strategy = m.Strategy.valueString();

  if (known(m.BlueGreen)) {
    blueGreenModel bg;
    diags.append(m.BlueGreen.as(bg, kUnknownAllowed));
    zerv::BlueGreenInput b;
    // Records whether a member differs. Without it, an unchanged block would still put an empty
    // blue-green object into the change.
    bool any = false;
    if (known(bg.AutoPromote) && (!c || bg.AutoPromote.valueBool() != c->BlueGreen.AutoPromote)) {
      b.AutoPromote = bg.AutoPromote.valueBool();
      any = true;
    }
    // Tests isUnknown() and not known(), because null has a meaning of its own here. Unknown
    // leaves the path alone, null clears it, and a value sets it.
    if (!bg.HealthPath.isUnknown()) {
      std::optional<std::string> want;
      if (!bg.HealthPath.isNull()) want = bg.HealthPath.valueString();
      // Two empty optionals compare equal, so a path that is unset on both sides sends nothing.
      // With "/health" in force and null planned they differ, and an explicit null is sent.
      if (!c || want != c->BlueGreen.HealthPath) {
        b.HealthPath = want ? zerv::NullableOf(*want) : zerv::NullOf<std::string>();
        any = true;
      }
    }
    if (known(bg.HealthChecks) && (!c || bg.HealthChecks.valueInt64() != c->BlueGreen.HealthChecks)) {
      // The comparison above uses the 64-bit planned value; apiInt then gives the API's integer
      // and receives the attribute's path for its diagnostics.
      b.HealthChecks = apiInt(bg.HealthChecks, deployStrategyPath("blue_green", "health_checks"), diags);
      any = true;
    }
    if (known(bg.KeepPreviousMinutes) &&
        (!c || bg.KeepPreviousMinutes.valueInt64() != c->BlueGreen.KeepPreviousMinutes)) {
      b.KeepPreviousMinutes =
          apiInt(bg.KeepPreviousMinutes, deployStrategyPath("blue_green", "keep_previous_minutes"), diags);
      any = true;
    }
    // Attached only if a member differs; otherwise the change does not mention blue-green at all.
    if (any) r.BlueGreen = std::move(b);
  }

  if (known(m.Canary)) {
    canaryModel cm;
    diags.append(m.Canary.as(cm, kUnknownAllowed));
    zerv::CanaryInput k;
    bool any = false;
    // Steps are compared and sent as a whole list: going from [10, 100] to [10, 50, 100] sends all
    // three numbers, not just the new one. If intList yields no list, the steps are left out.
    if (auto steps = intList(cm.Steps, deployStrategyPath("canary", "steps"), diags)) {
      if (!c || *steps != c->Canary.Steps) {
        k.Steps = std::move(*steps);
        any = true;
      }
    }
    if (known(cm.IntervalMinutes) && (!c || cm.IntervalMinutes.valueInt64() != c->Canary.IntervalMinutes)) {
      k.IntervalMinutes = apiInt(cm.IntervalMinutes, deployStrategyPath("canary", "interval_minutes"), diags);
      any = true;
    }
    // The same three cases as for the health path: with a threshold of 5 in force, a planned null
    // sends an explicit null, and a planned 5 sends nothing.
    if (!cm.ErrorRateThreshold.isUnknown()) {
      std::optional<double> want;
      if (!cm.ErrorRateThreshold.isNull()) want = cm.ErrorRateThreshold.valueFloat64();
      if (!c || want != c->Canary.ErrorRateThreshold) {
        k.ErrorRateThreshold = want ? zerv::NullableOf(*want) : zerv::NullOf<double>();
        any = true;
      }
    }
    if (!cm.P95ThresholdMs.isUnknown()) {
      // Here apiInt does the conversion to an optional that the threshold above does by hand; an
      // empty result becomes an explicit null when a bound is in force.
      const std::optional<int> want =
          apiInt(cm.P95ThresholdMs, deployStrategyPath("canary", "p95_threshold_ms"), diags);
      if (!c || want != c->Canary.P95ThresholdMs) {
        k.P95ThresholdMs = want ? zerv::NullableOf(*want) : zerv::NullOf<int>();
        any = true;
      }
    }
    if (any) r.Canary = std::move(k);
  }

  // With nothing in force there is no health path to clear: leave it out.
  if (!c && r.BlueGreen && r.BlueGreen->HealthPath && r.BlueGreen->HealthPath->Null) r.BlueGreen->HealthPath.reset();
  return r;
}

// The reverse of deployStrategyInput. It writes every attribute named in the type maps, with a
// typed null for an optional setting that is absent, so the object always has its full shape.
types::Object deployStrategyValue(const zerv::DeployStrategySettings* s, fw::Diagnostics& diags) {
  if (!s) return types::ObjectNull(deployStrategyAttrTypes());
  Value::Attributes bg{
      {"auto_promote", Value::BoolVal(s->BlueGreen.AutoPromote)},
      {"health_path", s->BlueGreen.HealthPath ? Value::StringVal(*s->BlueGreen.HealthPath) : Value::Null(Type::String())},
      {"health_checks", Value::NumberIntVal(s->BlueGreen.HealthChecks)},
      {"keep_previous_minutes", Value::NumberIntVal(s->BlueGreen.KeepPreviousMinutes)},
  };
  // The steps go into the list in the API's order, so an unchanged list compares equal to the
  // configured one.
  Value::Elements steps;
  for (int n : s->Canary.Steps) steps.push_back(Value::NumberIntVal(n));
  Value::Attributes canary{
      {"steps", Value::ListVal(Type::Number(), std::move(steps))},
      {"interval_minutes", Value::NumberIntVal(s->Canary.IntervalMinutes)},
      {"error_rate_threshold", s->Canary.ErrorRateThreshold ? Value::NumberFloatVal(*s->Canary.ErrorRateThreshold)
                                                            : Value::Null(Type::Number())},
      {"p95_threshold_ms",
       s->Canary.P95ThresholdMs ? Value::NumberIntVal(*s->Canary.P95ThresholdMs) : Value::Null(Type::Number())},
  };
  // The inner objects come first because the outer one takes their raw values. All three
  // constructions report to the same diags.
  types::Object bgObj = types::ObjectValue(blueGreenAttrTypes(), std::move(bg), diags);
  types::Object canaryObj = types::ObjectValue(canaryAttrTypes(), std::move(canary), diags);
  // An empty strategy is recorded as "direct", so that the state holds a value the schema's OneOf
  // accepts.
  return types::ObjectValue(deployStrategyAttrTypes(),
                            {{"strategy", Value::StringVal(s->Strategy.empty() ? "direct" : s->Strategy)},
                             {"blue_green", bgObj.raw()},
                             {"canary", canaryObj.raw()}},
                            diags);
}

// A check across two attributes: the trigger type comes from outside the block, so the schema's
// own validators cannot do it and the caller has to pass the type in.
void validateDeployStrategy(const types::Object& v, std::string_view triggerType, const Path& path,
                            fw::Diagnostics& diags) {
  if (!known(v) || triggerType.empty()) return;
  deployStrategyModel m;
  diags.append(v.as(m, kUnknownAllowed));
  // An unknown strategy cannot be judged yet, and "direct" works with every trigger, so neither
  // gives an error.
  if (!known(m.Strategy) || m.Strategy.valueString() == "direct") return;
  if (triggerType == "http" || triggerType == "workflow") return;
  // The error lands on the strategy attribute, not on the whole block. triggerType is a
  // string_view and is copied into a std::string for the concatenation.
  diags.addAttributeError(path.attribute("strategy"), "strategy needs an http or workflow trigger",
                          "A " + m.Strategy.valueString() + " rollout moves HTTP traffic; a project whose primary "
                          "trigger is " + std::string(triggerType) + " deploys directly.");
}

}  // namespace provider
