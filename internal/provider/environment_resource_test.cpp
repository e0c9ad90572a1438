// zerv_environment: validators, configuration rules, the overrides mapping and the merge of
// configuration, plan and platform values.
#include "internal/provider/environment_resource.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cli/pkg/base/json.hpp"
#include "internal/provider/deploy_strategy.hpp"

namespace provider {
namespace {

using framework::Path;
using framework::Type;
using framework::Value;

framework::Diagnostics validate(const framework::validator::Ptr& v, const std::string& text) {
  framework::Config cfg;
  framework::validator::Response resp;
  v->validateValue({Path::Root("x"), Value::StringVal(text), cfg, false}, resp);
  return resp.diagnostics;
}
std::vector<std::string> summaries(const framework::Diagnostics& d) {
  std::vector<std::string> out;
  for (const auto& x : d) out.push_back(x.summary);
  return out;
}
using S = std::vector<std::string>;

TEST(EnvironmentValidators, Names) {
  auto v = environmentNameValidator();
  for (const char* ok : {"production", "staging", "a", "eu-west-2"}) EXPECT_TRUE(validate(v, ok).empty()) << ok;
  for (const char* reserved : {"trigger", "qc", "bindings", "pr-12", "feature-pr-3", "v2"})
    EXPECT_EQ(summaries(validate(v, reserved)), S{"Reserved environment name"}) << reserved;
  for (const char* bad : {"Staging", "my_env", "-a", "a-", "abcdefghijklmnopqrstu"})
    EXPECT_EQ(summaries(validate(v, bad)), S{"Invalid environment name"}) << bad;
  EXPECT_EQ(validate(v, "qc")[0].detail,
            "\"qc\" is reserved: the project's own workload, its previews and its resources use it.");
}

TEST(EnvironmentValidators, Branches) {
  auto v = branchNameValidator();
  auto d = validate(v, "refs/heads/a..b");
  EXPECT_EQ(summaries(d), (S{"Branch given as a ref", "Invalid branch name"}));
  EXPECT_EQ(d[0].detail, "Give the branch name without refs/heads/ (Zerv stores a..b).");
  EXPECT_EQ(validate(v, "refs/heads/")[0].detail, "Give the branch name without refs/heads/ (Zerv stores ).");
  EXPECT_TRUE(validate(v, "").empty());
  EXPECT_TRUE(validate(v, "main").empty());
}

TEST(EnvironmentValidators, CPU) {
  auto v = cpuQuantityValidator();
  for (const char* ok : {"250m", "0.5", "1", "10", "100m", "0.001"}) EXPECT_TRUE(validate(v, ok).empty()) << ok;
  for (const char* bad : {"0", "0m", "0.0", "000", "0.000", "0.0001", "1m0", "0.5m", ""})
    EXPECT_EQ(summaries(validate(v, bad)), S{"Invalid CPU quantity"}) << bad;
}

TEST(EnvironmentRules, InheritedFlag) {
  framework::Diagnostics d;
  inheritedRule(types::BoolValue(true), Value::EmptyList(Type::String()), "scale_schedule", d);
  EXPECT_EQ(summaries(d), S{"scale_schedule_inherited conflicts with scale_schedule"});
  EXPECT_EQ(d[0].path, Path::Root("scale_schedule_inherited"));
  // A setting not known yet (a module input that may be null) is judged once it is known.
  framework::Diagnostics u;
  inheritedRule(types::BoolValue(true), Value::Unknown(Type::List(Type::String())), "scale_schedule", u);
  EXPECT_TRUE(u.empty()) << u.toString();
  framework::Diagnostics f;
  inheritedRule(types::BoolValue(false), Value::Null(Type::String()), "deploy_strategy", f);
  EXPECT_EQ(summaries(f), S{"deploy_strategy_inherited = false needs deploy_strategy"});
  EXPECT_EQ(f[0].detail,
            "The environment has settings of its own when deploy_strategy sets them; set deploy_strategy or leave "
            "the flag out.");
  framework::Diagnostics none;
  inheritedRule(types::BoolUnknown(), Value::Null(Type::String()), "x", none);
  inheritedRule(types::BoolValue(false), Value::EmptyList(Type::String()), "x", none);
  EXPECT_TRUE(none.empty());
}

types::Object overrides(Value::Attributes members) {
  return types::ObjectValueMust(environmentOverridesAttrTypes(), std::move(members));
}
Value rows(std::vector<std::pair<std::string, int>> rs) {
  Value::Elements e;
  Type t = Type::Object(scheduleRowAttrTypes());
  for (auto& [c, n] : rs) e.push_back(Value::ObjectVal(t, {{"cron", Value::StringVal(c)}, {"min_scale", Value::NumberIntVal(n)}}));
  return Value::ListVal(t, std::move(e));
}
std::string wire(const zerv::EnvironmentOverrides& o) {
  base::json::Json j;
  base::json::Codec<zerv::EnvironmentOverrides>::encode(j, o);
  return base::json::dump(j);
}

TEST(EnvironmentOverrides, InputOnCreate) {
  framework::Diagnostics d;
  environmentModel m;
  // Only an empty variable map and no rows: nothing to send.
  m.Overrides = overrides({{"env_vars", Value::EmptyMap(Type::String())}});
  m.ScaleSchedule = types::ListNull(types::ObjectType(scheduleRowAttrTypes()));
  auto [o1, send1] = m.overridesInput(nullptr, d);
  EXPECT_FALSE(send1);
  // An empty schedule without the flag: sent as [] and nothing else.
  m.Overrides = types::ObjectNull(environmentOverridesAttrTypes());
  m.ScaleSchedule = types::List(rows({}));
  auto [o2, send2] = m.overridesInput(nullptr, d);
  EXPECT_TRUE(send2);
  EXPECT_EQ(wire(o2), R"({"scale_schedule":[]})");
  // Variables, removals (a name in both is sent as a removal), scalars, rows with collapsed blanks.
  m.Overrides = overrides({{"env_vars", Value::MapVal(Type::String(), {{"A", Value::StringVal("1")}, {"B", Value::StringVal("2")}})},
                           {"remove_env_vars", Value::SetVal(Type::String(), {Value::StringVal("B")})},
                           {"cpu", Value::StringVal("250m")},
                           {"max_scale", Value::NumberIntVal(3)}});
  m.ScaleSchedule = types::List(rows({{"0  9 * * 1-5", 2}}));
  m.ScaleScheduleInherited = types::BoolValue(false);
  auto [o3, send3] = m.overridesInput(nullptr, d);
  EXPECT_TRUE(send3);
  EXPECT_EQ(wire(o3),
            R"({"cpu":"250m","env_vars":{"A":"1","B":null},"max_scale":3,"scale_schedule":[{"cron":"0 9 * * 1-5","min_scale":2}]})");
  EXPECT_FALSE(d.hasError()) << d.toString();
}

TEST(EnvironmentOverrides, InputOnUpdateAlwaysSendsAndSkipsUnknownRows) {
  framework::Diagnostics d;
  environmentModel prior, plan;
  plan.Overrides = overrides({});
  plan.ScaleSchedule = types::ListUnknown(types::ObjectType(scheduleRowAttrTypes()));
  plan.ScaleScheduleInherited = types::BoolValue(true);
  auto [o, send] = plan.overridesInput(&prior, d);
  EXPECT_TRUE(send);
  EXPECT_EQ(wire(o), "{}");
}

TEST(EnvironmentOverrides, ValueFromTheAPI) {
  framework::Diagnostics d;
  zerv::EnvironmentOverrides api;
  api.EnvVars.emplace();
  // An empty map answered: a configured empty map stays empty, a configured non-empty one becomes null.
  auto emptyPrior = overrides({{"env_vars", Value::EmptyMap(Type::String())}});
  auto v = environmentOverridesValue(api, emptyPrior, d);
  EXPECT_EQ(*v.attribute("env_vars"), Value::EmptyMap(Type::String()));
  auto fullPrior = overrides({{"env_vars", Value::MapVal(Type::String(), {{"A", Value::StringVal("1")}})}});
  v = environmentOverridesValue(api, fullPrior, d);
  EXPECT_TRUE(v.attribute("env_vars")->isNull());
  // A null value is a removal.
  (*api.EnvVars)["OLD"] = std::nullopt;
  (*api.EnvVars)["A"] = "1";
  api.MemoryMB = 256;
  v = environmentOverridesValue(api, types::ObjectNull(environmentOverridesAttrTypes()), d);
  EXPECT_EQ(*v.attribute("remove_env_vars"), Value::SetVal(Type::String(), {Value::StringVal("OLD")}));
  EXPECT_EQ(*v.attribute("env_vars"), Value::MapVal(Type::String(), {{"A", Value::StringVal("1")}}));
  EXPECT_EQ(*v.attribute("memory_mb"), Value::NumberIntVal(256));
  EXPECT_TRUE(v.attribute("cpu")->isNull());
  // Hidden variables: the prior's stay.
  zerv::EnvironmentOverrides hidden;
  hidden.EnvVarsHidden = true;
  v = environmentOverridesValue(hidden, fullPrior, d);
  EXPECT_EQ(*v.attribute("env_vars"), *fullPrior.attribute("env_vars"));
  // No overrides at all: a known object of nulls.
  v = environmentOverridesValue({}, types::ObjectNull(environmentOverridesAttrTypes()), d);
  EXPECT_TRUE(v.isKnown());
  EXPECT_FALSE(d.hasError()) << d.toString();
}

TEST(EnvironmentOverrides, EnvVarsUnchanged) {
  environmentModel a, b;
  a.Overrides = overrides({{"env_vars", Value::MapVal(Type::String(), {{"A", Value::StringVal("1")}})}, {"cpu", Value::StringVal("1")}});
  b.Overrides = overrides({{"env_vars", Value::MapVal(Type::String(), {{"A", Value::StringVal("1")}})}});
  EXPECT_TRUE(a.envVarsUnchanged(b));
  b.Overrides = overrides({});
  EXPECT_FALSE(a.envVarsUnchanged(b));
  b.Overrides = types::ObjectNull(environmentOverridesAttrTypes());
  EXPECT_TRUE(a.envVarsUnchanged(b));
}

TEST(EnvironmentMerge, KeepPlannedValue) {
  const Value api = Value::StringVal("api"), planned = Value::StringVal("planned");
  const Value unknown = Value::Unknown(Type::String()), null = Value::Null(Type::String());
  EXPECT_EQ(keepPlannedValue(&planned, &unknown, api), api);
  EXPECT_EQ(keepPlannedValue(&null, &planned, api), planned);
  EXPECT_EQ(keepPlannedValue(nullptr, &planned, api), planned);
  EXPECT_EQ(keepPlannedValue(&planned, &planned, api), api);
  // Objects merge member by member.
  Type t = Type::Object({{"a", Type::String()}, {"b", Type::String()}});
  Value cfg = Value::ObjectVal(t, {{"a", Value::StringVal("x")}});
  Value plan = Value::ObjectVal(t, {{"a", Value::StringVal("x")}, {"b", Value::StringVal("prior")}});
  Value fromAPI = Value::ObjectVal(t, {{"a", Value::StringVal("X")}, {"b", Value::StringVal("other")}});
  EXPECT_EQ(keepPlannedValue(&cfg, &plan, fromAPI),
            Value::ObjectVal(t, {{"a", Value::StringVal("X")}, {"b", Value::StringVal("prior")}}));
}

// The model as create plans it: every value the platform fills in unknown.
environmentModel planned() {
  environmentModel m;
  m.RegionID = types::StringUnknown();
  m.AutoDeploy = m.InheritSecrets = m.ScaleScheduleInherited = m.DeployStrategyInherited = types::BoolUnknown();
  m.Overrides = types::ObjectUnknown(environmentOverridesAttrTypes());
  m.ScaleSchedule = types::ListUnknown(types::ObjectType(scheduleRowAttrTypes()));
  m.DeployStrategy = types::ObjectUnknown(deployStrategyAttrTypes());
  return m;
}

TEST(EnvironmentModel, Production) {
  zerv::Environment env;
  env.ID = "e0";
  env.Name = "production";
  env.IsPrimary = true;
  env.Position = 1000;
  env.RequiresApproval = true;
  env.RegionID = "r1";
  env.AutoDeploy = true;
  framework::Diagnostics d;
  environmentModel m = planned();
  EXPECT_FALSE(environmentFromAPI(m, env, nullptr, d));
  EXPECT_TRUE(m.Overrides.isKnown());
  EXPECT_TRUE(m.Overrides.attribute("cpu")->isNull());
  EXPECT_EQ(m.ScaleScheduleInherited, types::BoolValue(true));
  EXPECT_EQ(m.RegionID, types::StringValue("r1"));
  EXPECT_TRUE(m.GitBranch.isNull());
  // An imported state holds only the IDs: production's settings, the project's, stay unset there, as
  // its configuration must leave them.
  environmentModel imported;
  EXPECT_FALSE(environmentFromAPI(imported, env, nullptr, d));
  for (const Value* v : {&imported.RegionID.raw(), &imported.GitBranch.raw(), &imported.AutoDeploy.raw(),
                         &imported.InheritSecrets.raw(), &imported.Overrides.raw(), &imported.ScaleSchedule.raw(),
                         &imported.ScaleScheduleInherited.raw(), &imported.DeployStrategy.raw(),
                         &imported.DeployStrategyInherited.raw()})
    EXPECT_TRUE(v->isNull());
  EXPECT_EQ(imported.RequiresApproval, types::BoolValue(true));
  EXPECT_EQ(imported.Position, types::Int64Value(1000));
  environmentModel cfg;
  cfg.Position = types::Int64Value(1000);
  EXPECT_FALSE(primaryInput(cfg, env, d));
  cfg.RequiresApproval = types::BoolValue(false);
  auto in = primaryInput(cfg, env, d);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->RequiresApproval, false);
  EXPECT_FALSE(in->Position);
  EXPECT_FALSE(d.hasError()) << d.toString();
}

// What an environment inherits (the project's timed warmer, its deploy strategy) is read back where the
// plan or the state holds a value, and stays unset where it holds none (an imported state); settings of
// its own are always read back.
TEST(EnvironmentModel, InheritedSettings) {
  zerv::Environment env;
  env.ID = "e1";
  env.Name = "qa";
  env.ScaleSchedule = {{"0 9 * * *", 1}};
  zerv::DeployStrategy strategy;
  strategy.Strategy = "canary";
  struct Case {
    const char* name;
    environmentModel held;
    bool inherited;
    bool readBack;
  } cases[] = {
      {"planned, inherited", planned(), true, true},
      {"imported, inherited", environmentModel{}, true, false},
      {"imported, its own", environmentModel{}, false, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.ScaleScheduleInherited = c.inherited;
    strategy.Inherited = c.inherited;
    strategy.Own = c.inherited ? zerv::Json::object() : zerv::Json{{"strategy", true}};
    framework::Diagnostics d;
    environmentModel m = c.held;
    environmentFromAPI(m, env, &strategy, d);
    EXPECT_FALSE(d.hasError()) << d.toString();
    EXPECT_EQ(m.ScaleSchedule.isNull(), !c.readBack);
    EXPECT_EQ(m.DeployStrategy.isNull(), !c.readBack);
    EXPECT_EQ(m.ScaleScheduleInherited, types::BoolValue(c.inherited));
    EXPECT_EQ(m.DeployStrategyInherited, types::BoolValue(c.inherited));
  }
}

}  // namespace
}  // namespace provider
