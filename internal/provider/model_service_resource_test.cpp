// zerv_model_service: the settings a plan sends, the state an answer writes, and the planned values
// an apply keeps.
#include "internal/provider/model_service_resource.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli/pkg/base/json.hpp"

namespace provider {
namespace {

types::Object gpu(std::int64_t count, std::optional<std::string> type, std::optional<std::int64_t> memoryMin) {
  modelGPUModel g;
  g.Count = types::Int64Value(count);
  g.Type = type ? types::StringValue(*type) : types::StringNull();
  g.MemoryMin = memoryMin ? types::Int64Value(*memoryMin) : types::Int64Null();
  framework::Diagnostics d;
  return types::ObjectValueFrom(modelGPUAttrTypes(), g, d);
}

types::Map env(std::map<std::string, std::string> m) {
  framework::Diagnostics d;
  return types::MapValueFrom(types::StringType(), m, d);
}

// A service as state holds it after a create with a custom image.
modelServiceModel stateModel() {
  modelServiceModel m;
  m.ID = types::StringValue("s1");
  m.Mode = types::StringValue("online");
  m.Device = types::StringValue("gpu");
  m.Engine = types::StringValue("custom");
  m.GPU = gpu(1, "L4", std::nullopt);
  m.CPU = types::StringValue("2");
  m.MemoryMB = types::Int64Value(4096);
  m.MinScale = types::Int64Value(0);
  m.MaxScale = types::Int64Value(1);
  m.ScaleToZero = types::BoolValue(true);
  m.TimeoutSeconds = types::Int64Value(300);
  m.Image = types::StringValue("ghcr.io/acme/llm:1");
  m.Args = types::ListValueMust(types::StringType(), {framework::Value::StringVal("--fast")});
  m.EnvVars = env({{"HF_KEY", "k1"}});
  m.Port = types::Int64Value(9000);
  m.HealthPath = types::StringValue("/healthz");
  m.ServedName = types::StringValue("llm");
  return m;
}

std::string body(const zerv::ModelServiceSettings& s) { return base::json::marshal(s); }

TEST(ModelServiceSettings, CreateSendsEveryKnownValueAndNoUnknownOne) {
  modelServiceModel plan = stateModel();
  plan.CPU = types::StringUnknown();          // left to the platform
  plan.ServedName = types::StringUnknown();
  plan.HealthPath = types::StringNull();
  framework::Diagnostics d;
  modelServiceChange c = modelServiceSettings(plan, nullptr, d);
  ASSERT_FALSE(d.hasError()) << d.toString();
  EXPECT_TRUE(c.clear.empty());
  EXPECT_EQ(body(c.settings),
            R"({"mode":"online","device":"gpu","engine":"custom","gpu":{"count":1,"type":"L4"},"memory_mb":4096,)"
            R"("min_scale":0,"max_scale":1,"scale_to_zero":true,"timeout_seconds":300,"image":"ghcr.io/acme/llm:1",)"
            R"("args":["--fast"],"env_vars":{"HF_KEY":"k1"},"port":9000})");
}

TEST(ModelServiceSettings, UpdateSendsWhatChangedAndClearsWhatWasRemoved) {
  struct Case {
    const char* name;
    void (*change)(modelServiceModel&);
    std::string body;
    std::vector<std::string> clear;
  };
  const Case cases[] = {
      {"nothing", [](modelServiceModel&) {}, "{}", {}},
      {"one setting", [](modelServiceModel& m) { m.MaxScale = types::Int64Value(3); }, R"({"max_scale":3})", {}},
      // A change of one gpu member sends the whole object.
      {"gpu memory_min", [](modelServiceModel& m) { m.GPU = gpu(1, "L4", 24000); },
       R"({"gpu":{"count":1,"type":"L4","memory_min":24000}})", {}},
      {"image removed", [](modelServiceModel& m) { m.Image = types::StringNull(); }, "{}", {"image"}},
      {"all clearable removed",
       [](modelServiceModel& m) {
         m.Image = types::StringNull();
         m.Args = types::ListNull(types::StringType());
         m.EnvVars = types::MapNull(types::StringType());
         m.Port = types::Int64Null();
         m.HealthPath = types::StringNull();
       },
       "{}", {"image", "args", "env_vars", "port", "health_path"}},
      {"a variable changed", [](modelServiceModel& m) { m.EnvVars = env({{"HF_KEY", "k2"}, {"A", "1"}}); },
       R"({"env_vars":{"A":"1","HF_KEY":"k2"}})", {}},
      // Left out of the configuration, an optional and computed setting plans its state value.
      {"engine left out", [](modelServiceModel&) {}, "{}", {}},
      {"engine changed", [](modelServiceModel& m) { m.Engine = types::StringValue("vllm"); }, R"({"engine":"vllm"})",
       {}},
      {"unknown", [](modelServiceModel& m) { m.CPU = types::StringUnknown(); }, "{}", {}},
  };
  const modelServiceModel prior = stateModel();
  for (const auto& tc : cases) {
    modelServiceModel plan = stateModel();
    tc.change(plan);
    framework::Diagnostics d;
    modelServiceChange c = modelServiceSettings(plan, &prior, d);
    EXPECT_FALSE(d.hasError()) << tc.name << d.toString();
    if (d.hasError()) continue;
    EXPECT_EQ(body(c.settings), tc.body) << tc.name;
    EXPECT_EQ(c.clear, tc.clear) << tc.name;
  }
}

TEST(ModelServiceFill, WritesTheAnswerAndKeepsWhatTheAnswerDoesNotHold) {
  auto s = base::json::unmarshal<zerv::ModelService>(
      R"({"id":"s1","name":"llm","ai_model_id":"m1","knative_region_id":"r1","engine":"vllm","device":"cpu",)"
      R"("mode":"online","api":"openai","min_scale":0,"max_scale":1,"scale_to_zero":true,"status":"failed",)"
      R"("status_message":"OOM","url":"http://llm.svc","openai_base":"http://llm.svc/v1","gpu":{"count":2}})");
  ASSERT_TRUE(s) << s.error().message();
  modelServiceModel m;
  m.HubID = types::StringValue("org/llm");
  m.Wait = types::BoolValue(true);
  m.Timeout = types::StringValue("30m");
  framework::Diagnostics d;
  fillModelService(m, *s, d);
  ASSERT_FALSE(d.hasError()) << d.toString();
  EXPECT_EQ(m.HubID, types::StringValue("org/llm"));
  EXPECT_EQ(m.Timeout, types::StringValue("30m"));
  EXPECT_EQ(m.ModelID, types::StringValue("m1"));
  EXPECT_EQ(m.GPU, gpu(2, std::nullopt, std::nullopt));
  EXPECT_EQ(m.CPU, types::StringValue(""));
  EXPECT_EQ(m.MemoryMB, types::Int64Value(0));
  EXPECT_TRUE(m.Image.isNull());
  EXPECT_TRUE(m.Args.isNull());
  EXPECT_TRUE(m.EnvVars.isNull());
  EXPECT_TRUE(m.Port.isNull());
  EXPECT_EQ(m.Running, types::BoolValue(false));
  EXPECT_EQ(m.StatusMessage, types::StringValue("OOM"));
  EXPECT_EQ(m.OpenAIBase, types::StringValue("http://llm.svc/v1"));

  s->GPU.reset();
  s->Status = "waiting_snapshot";
  fillModelService(m, *s, d);
  EXPECT_TRUE(m.GPU.isNull());
  EXPECT_EQ(m.Running, types::BoolValue(true));
}

// After an apply the settings Terraform does not compute hold the planned value where the answer names
// the same; a real difference stays visible.
TEST(ModelServiceFill, ApplyKeepsThePlannedFormOfWhatItSent) {
  struct Case {
    const char* name;
    void (*plan)(modelServiceModel&);
    void (*answer)(zerv::ModelService&);
    void (*want)(modelServiceModel&);  // from the plan
  };
  const Case cases[] = {
      {"variables masked", [](modelServiceModel&) {}, [](zerv::ModelService& s) { s.EnvVars = {{"HF_KEY", "****"}}; },
       [](modelServiceModel&) {}},
      {"another variable", [](modelServiceModel&) {}, [](zerv::ModelService& s) { s.EnvVars = {{"OTHER", "k1"}}; },
       [](modelServiceModel& m) { m.EnvVars = env({{"OTHER", "k1"}}); }},
      {"default port reported", [](modelServiceModel& m) { m.Port = types::Int64Null(); },
       [](zerv::ModelService& s) { s.Port = 8080; }, [](modelServiceModel&) {}},
      {"health path spelt otherwise", [](modelServiceModel&) {},
       [](zerv::ModelService& s) { s.HealthPath = "/healthz/"; }, [](modelServiceModel&) {}},
      {"health path changed", [](modelServiceModel&) {}, [](zerv::ModelService& s) { s.HealthPath = "/ready"; },
       [](modelServiceModel& m) { m.HealthPath = types::StringValue("/ready"); }},
      {"gpu type filled in", [](modelServiceModel& m) { m.GPU = gpu(1, std::nullopt, std::nullopt); },
       [](zerv::ModelService& s) { s.GPU = zerv::GPURequest{.Count = 1, .Type = "L4", .MemoryMin = 16000}; },
       [](modelServiceModel&) {}},
      {"gpu count differs", [](modelServiceModel& m) { m.GPU = gpu(1, std::nullopt, std::nullopt); },
       [](zerv::ModelService& s) { s.GPU = zerv::GPURequest{.Count = 2, .Type = "L4", .MemoryMin = 0}; },
       [](modelServiceModel& m) { m.GPU = gpu(2, std::nullopt, std::nullopt); }},
  };
  for (const auto& tc : cases) {
    modelServiceModel plan = stateModel();
    tc.plan(plan);
    zerv::ModelService s;
    s.ID = "s1";
    s.Mode = "online";
    s.Device = "gpu";
    s.Engine = "custom";
    s.GPU = zerv::GPURequest{.Count = 1, .Type = "L4", .MemoryMin = 0};
    s.CPU = "2";
    s.MemoryMB = 4096;
    s.MaxScale = 1;
    s.ScaleToZero = true;
    s.TimeoutSeconds = 300;
    s.Image = "ghcr.io/acme/llm:1";
    s.Args = {"--fast"};
    s.EnvVars = {{"HF_KEY", "k1"}};
    s.Port = plan.Port.isNull() ? 0 : 9000;
    s.HealthPath = "/healthz";
    s.ServedName = "llm";
    tc.answer(s);
    modelServiceModel got = plan;
    framework::Diagnostics d;
    fillModelService(got, s, d);
    keepPlannedModelSettings(got, plan);
    modelServiceModel want = plan;
    tc.want(want);
    EXPECT_EQ(got.EnvVars, want.EnvVars) << tc.name;
    EXPECT_EQ(got.Port, want.Port) << tc.name;
    EXPECT_EQ(got.HealthPath, want.HealthPath) << tc.name;
    EXPECT_EQ(got.GPU, want.GPU) << tc.name;
    EXPECT_EQ(got.Image, want.Image) << tc.name;
  }
}

}  // namespace
}  // namespace provider
