#include "internal/provider/deploy_strategy.hpp"

#include <gtest/gtest.h>

#include "internal/provider/deploy_strategy_test_values.hpp"

namespace provider {
namespace {

using framework::Path;
using framework::Type;
using framework::Value;
using namespace strategytest;

zerv::DeployStrategySettings inForce() {
  zerv::DeployStrategySettings s;
  s.Strategy = "canary";
  s.BlueGreen = {true, std::string("/healthz"), 3, 10};
  s.Canary.Steps = {10, 50, 100};
  s.Canary.IntervalMinutes = 5;
  s.Canary.ErrorRateThreshold = 2.5;
  s.Canary.P95ThresholdMs = 800;
  return s;
}

TEST(DeployStrategy, IncreasingSteps) {
  Type root = Type::Object({{"steps", Type::List(Type::Number())}});
  framework::Config config(nullptr, root, Value::Null(root));
  auto v = increasingSteps();
  struct Case {
    Value list;
    int failAt;  // -1: passes
  } cases[] = {
      {steps({10, 50, 100}), -1},
      {steps({10, 50, 50}), 2},
      {steps({10, 10, 100}), 1},
      {steps({50, 10}), 1},
      {steps({0, 10}), 0},
      {Value::ListVal(Type::Number(), {num(10), unkNum(), num(5)}), -1},
      {Value::Unknown(Type::List(Type::Number())), -1},
  };
  for (const auto& c : cases) {
    framework::validator::Response resp;
    v->validateValue({Path::Root("steps"), c.list, config}, resp);
    if (c.failAt < 0) {
      EXPECT_TRUE(resp.diagnostics.empty()) << c.list.goString();
      continue;
    }
    EXPECT_EQ(resp.diagnostics.size(), 1u) << c.list.goString();
    if (resp.diagnostics.size() != 1u) continue;
    EXPECT_EQ(resp.diagnostics[0].summary, "canary steps must increase");
    EXPECT_EQ(resp.diagnostics[0].path, Path::Root("steps").at(c.failAt));
  }
}

TEST(DeployStrategy, InputSendsOnlyDifferences) {
  framework::Diagnostics d;
  auto s = inForce();
  auto same = strategy(Value::StringVal("canary"), bg(Value::BoolVal(true), Value::StringVal("/healthz"), num(3), num(10)),
                       canary(steps({10, 50, 100}), num(5), Value::NumberFloatVal(2.5), num(800)));
  EXPECT_TRUE(deployStrategyInput(same, &s, d).Empty());

  // A configured blue_green without health_path clears the path in force; canary thresholds likewise.
  auto cleared = strategy(Value::StringVal("canary"), bg(Value::BoolVal(true), Value::Null(Type::String()), num(3), num(10)),
                          canary(steps({10, 50, 100}), num(5), nullNum(), unkNum()));
  auto in = deployStrategyInput(cleared, &s, d);
  EXPECT_TRUE(in.Strategy.empty());
  ASSERT_TRUE(in.BlueGreen && in.BlueGreen->HealthPath);
  EXPECT_TRUE(in.BlueGreen->HealthPath->Null);
  EXPECT_FALSE(in.BlueGreen->AutoPromote);
  ASSERT_TRUE(in.Canary && in.Canary->ErrorRateThreshold);
  EXPECT_TRUE(in.Canary->ErrorRateThreshold->Null);
  EXPECT_FALSE(in.Canary->P95ThresholdMs);  // unknown: skipped
  EXPECT_FALSE(in.Canary->Steps);

  auto changedSteps = strategy(Value::StringVal("blue_green"), types::ObjectUnknown(blueGreenAttrTypes()),
                               canary(steps({20, 100}), unkNum(), unkNum(), unkNum()));
  in = deployStrategyInput(changedSteps, &s, d);
  EXPECT_EQ(in.Strategy, "blue_green");
  EXPECT_FALSE(in.BlueGreen);
  ASSERT_TRUE(in.Canary && in.Canary->Steps);
  EXPECT_EQ(*in.Canary->Steps, (std::vector<int>{20, 100}));
  EXPECT_FALSE(d.hasError()) << d.toString();
}

TEST(DeployStrategy, InputWithoutSettingsInForce) {
  framework::Diagnostics d;
  auto onlyAuto = strategy(Value::Unknown(Type::String()),
                           bg(Value::BoolVal(false), Value::Null(Type::String()), unkNum(), unkNum()),
                           canary(Value::Unknown(Type::List(Type::Number())), unkNum(), nullNum(), nullNum()));
  auto in = deployStrategyInput(onlyAuto, nullptr, d);
  ASSERT_TRUE(in.BlueGreen);
  EXPECT_EQ(in.BlueGreen->AutoPromote, false);
  EXPECT_FALSE(in.BlueGreen->HealthPath);  // absent, not null
  ASSERT_TRUE(in.Canary && in.Canary->ErrorRateThreshold && in.Canary->P95ThresholdMs);
  EXPECT_TRUE(in.Canary->ErrorRateThreshold->Null);
  EXPECT_TRUE(in.Canary->P95ThresholdMs->Null);
  EXPECT_TRUE(deployStrategyInput(types::ObjectNull(deployStrategyAttrTypes()), nullptr, d).Empty());
  EXPECT_FALSE(d.hasError()) << d.toString();
}

TEST(DeployStrategy, ValueRoundTrip) {
  framework::Diagnostics d;
  EXPECT_TRUE(deployStrategyValue(nullptr, d).isNull());
  zerv::DeployStrategySettings empty;
  auto v = deployStrategyValue(&empty, d);
  ASSERT_TRUE(v.isKnown());
  EXPECT_EQ(*v.attribute("strategy"), Value::StringVal("direct"));
  EXPECT_EQ(*v.attribute("blue_green")->get("health_path"), Value::Null(Type::String()));
  EXPECT_EQ(*v.attribute("canary")->get("steps"), Value::EmptyList(Type::Number()));
  // The value read back, planned again, sends nothing.
  auto s = inForce();
  EXPECT_TRUE(deployStrategyInput(deployStrategyValue(&s, d), &s, d).Empty());
  EXPECT_FALSE(d.hasError()) << d.toString();
}

TEST(DeployStrategy, ValidateNeedsHTTPOrWorkflow) {
  auto v = strategy(Value::StringVal("blue_green"), types::ObjectNull(blueGreenAttrTypes()),
                    types::ObjectNull(canaryAttrTypes()));
  Path p = Path::Root("deploy_strategy");
  framework::Diagnostics d;
  validateDeployStrategy(v, "queue", p, d);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].summary, "strategy needs an http or workflow trigger");
  EXPECT_EQ(d[0].detail, "A blue_green rollout moves HTTP traffic; a project whose primary trigger is queue deploys directly.");
  EXPECT_EQ(d[0].path, p.attribute("strategy"));
  for (const char* t : {"http", "workflow", ""}) {
    framework::Diagnostics ok;
    validateDeployStrategy(v, t, p, ok);
    EXPECT_TRUE(ok.empty()) << t;
  }
  for (Value s : {Value::StringVal("direct"), Value::Unknown(Type::String())}) {
    framework::Diagnostics ok;
    validateDeployStrategy(strategy(s, types::ObjectNull(blueGreenAttrTypes()), types::ObjectNull(canaryAttrTypes())),
                           "queue", p, ok);
    EXPECT_TRUE(ok.empty());
  }
}

TEST(DeployStrategy, SchemaChecks) {
  framework::schema::Schema s{.attributes = {deployStrategySchema("How deploys roll out.")}};
  EXPECT_FALSE(s.validate("zerv_test").hasError()) << s.validate("zerv_test").toString();
  const auto* hp = s.attributeAtPath(Path::Root("deploy_strategy").attribute("blue_green").attribute("health_path"));
  ASSERT_NE(hp, nullptr);
  Type root = Type::Object({{"p", Type::String()}});
  framework::Config config(nullptr, root, Value::Null(root));
  auto check = [&](std::string path) {
    framework::Diagnostics d;
    framework::validator::run(hp->getValidators(), Path::Root("p"), Value::StringVal(path), config, d);
    return d;
  };
  EXPECT_TRUE(check("/healthz").empty());
  for (const char* bad : {"healthz", "/a b", "/a#b"}) {
    auto d = check(bad);
    ASSERT_EQ(d.size(), 1u) << bad;
    EXPECT_NE(d[0].detail.find("must be a path of the function starting with /, without spaces"), std::string::npos);
  }
  EXPECT_TRUE(check("/" + std::string(255, 'a')).hasError());
}

}  // namespace
}  // namespace provider
