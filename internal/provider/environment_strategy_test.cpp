#include <gtest/gtest.h>

#include "cli/pkg/base/json.hpp"
#include "cli/pkg/zerv/deploy_strategy.hpp"
#include "internal/provider/deploy_strategy.hpp"
#include "internal/provider/deploy_strategy_test_values.hpp"
#include "internal/provider/environment_resource.hpp"

namespace provider {
namespace {

using framework::Type;
using framework::Value;
using namespace strategytest;

Value nullText() { return Value::Null(Type::String()); }
const types::Object noBG = types::ObjectNull(blueGreenAttrTypes());
const types::Object noCanary = types::ObjectNull(canaryAttrTypes());

// What the environment deploys with: a canary rollout, blue-green options without a health path, canary
// thresholds set; `own` names the settings that are the environment's own.
zerv::DeployStrategy inForce(const char* own) {
  zerv::DeployStrategy s;
  s.Strategy = "canary";
  s.BlueGreen = {false, std::nullopt, 3, 10};
  s.Canary.Steps = {10, 50, 100};
  s.Canary.IntervalMinutes = 5;
  s.Canary.ErrorRateThreshold = 2.5;
  s.Canary.P95ThresholdMs = std::nullopt;
  s.Own = base::json::Json::parse(own);
  return s;
}

// The body that the environment's strategy step sends: the settings that differ from those in force,
// and every configured one that is not yet the environment's own; explicit nulls where a configured
// null must become the environment's own.
TEST(EnvironmentStrategy, ConfiguredSettingsBecomeTheEnvironmentsOwn) {
  struct Case {
    const char* what;
    types::Object configured;
    const char* own;   // `own` of the answer; nullptr: there is no answer
    const char* body;  // the encoded body
  } cases[] = {
      {"strategy in force, inherited: pinned", strategy(Value::StringVal("canary"), noBG, noCanary), "{}",
       R"({"strategy":"canary"})"},
      {"strategy in force and own: nothing", strategy(Value::StringVal("canary"), noBG, noCanary),
       R"({"strategy":"direct"})", "{}"},
      {"another strategy: sent although own", strategy(Value::StringVal("blue_green"), noBG, noCanary),
       R"({"strategy":"canary"})", R"({"strategy":"blue_green"})"},
      {"blue-green as in force, none own: every option, the missing path as null",
       strategy(Value::StringVal("canary"), bg(Value::BoolVal(false), nullText(), num(3), num(10)), noCanary),
       R"({"strategy":true})",
       R"({"blue_green":{"auto_promote":false,"health_path":null,"health_checks":3,"keep_previous_minutes":10}})"},
      {"blue-green as in force, all own: nothing",
       strategy(nullText(), bg(Value::BoolVal(false), nullText(), num(3), num(10)), noCanary),
       R"({"blue_green":{"auto_promote":1,"health_path":null,"health_checks":1,"keep_previous_minutes":1}})", "{}"},
      {"blue-green without a health path, none own: the path cleared as the environment's own",
       strategy(nullText(), bg(Value::Unknown(Type::Bool()), nullText(), unkNum(), unkNum()), noCanary), "{}",
       R"({"blue_green":{"health_path":null}})"},
      {"blue-green without a health path, own: nothing",
       strategy(nullText(), bg(Value::Unknown(Type::Bool()), nullText(), unkNum(), unkNum()), noCanary),
       R"({"blue_green":{"health_path":null}})", "{}"},
      {"blue-green: unknown options are not sent",
       strategy(nullText(), bg(Value::Unknown(Type::Bool()), Value::Unknown(Type::String()), num(4), unkNum()), noCanary),
       "{}", R"({"blue_green":{"health_checks":4}})"},
      {"canary: own interval as in force is not sent, steps as in force but not own are",
       strategy(nullText(), noBG, canary(steps({10, 50, 100}), num(5), unkNum(), unkNum())),
       R"({"canary":{"interval_minutes":5}})", R"({"canary":{"steps":[10,50,100]}})"},
      {"canary: own steps as in force and own interval: nothing",
       strategy(nullText(), noBG, canary(steps({10, 50, 100}), num(5), unkNum(), unkNum())),
       R"({"canary":{"steps":1,"interval_minutes":1}})", "{}"},
      {"canary: null thresholds, one set in force, none own: both null",
       strategy(nullText(), noBG, canary(Value::Unknown(Type::List(Type::Number())), unkNum(), nullNum(), nullNum())),
       "{}", R"({"canary":{"error_rate_threshold":null,"p95_threshold_ms":null}})"},
      {"canary: null thresholds own: only the one set in force is cleared",
       strategy(nullText(), noBG, canary(Value::Unknown(Type::List(Type::Number())), unkNum(), nullNum(), nullNum())),
       R"({"canary":{"error_rate_threshold":1,"p95_threshold_ms":1}})", R"({"canary":{"error_rate_threshold":null}})"},
      {"no answer: only what is known is sent, no null for what nothing holds",
       strategy(Value::StringVal("canary"), bg(Value::BoolVal(true), nullText(), unkNum(), unkNum()), noCanary), nullptr,
       R"({"strategy":"canary","blue_green":{"auto_promote":true}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    framework::Diagnostics d;
    std::optional<zerv::DeployStrategy> s;
    if (c.own) s = inForce(c.own);
    zerv::DeployStrategyInput in = environmentStrategyInput(c.configured, s ? &*s : nullptr, d);
    EXPECT_FALSE(d.hasError()) << d.toString();
    EXPECT_EQ(base::json::dump(base::json::encode(in)), c.body);
  }
}

}  // namespace
}  // namespace provider
