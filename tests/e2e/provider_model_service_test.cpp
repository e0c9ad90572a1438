// zerv_model_service end to end against the fake platform: the wait through the platform's steps, a
// service that fails while waited for, changes in place, stop and start, a new engine, a delete refused
// while projects are bound, import, and the configuration checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/provider_platform_fixture.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

class ProviderModelService : public PlatformE2E {
 protected:
  ProviderModelService() : PlatformE2E("zerv_model_service", "m") {}
  Configuration service(json extra = json::object()) {
    json body = {{"hub_id", "acme/Tiny-LM"}, {"region_id", "r1"}};
    body.merge_patch(extra);
    return config(body);
  }
  std::string id() { return attr("id").asString(); }
  json record() { return platform.record("model_services", id()); }
  std::string text(const char* name) {
    Value v = attr(name);
    return v.isNull() ? "<null>" : v.asString();
  }
};

TEST_F(ProviderModelService, CreateWaitsThroughTheStepsOfTheDeploy) {
  ok(tf->apply(service()));
  EXPECT_EQ(text("status"), "ready");
  EXPECT_EQ(attr("running"), Value::BoolVal(true));
  EXPECT_EQ(text("name"), "tiny-lm");
  EXPECT_EQ(text("engine"), "transformers");
  EXPECT_EQ(text("api"), "zerv");
  EXPECT_EQ(text("timeout"), "30m");
  EXPECT_FALSE(text("model_id").empty());
  // The create answered waiting_snapshot; the wait read deploying, then ready.
  EXPECT_EQ(platform.count("GET", "/api/model-services/" + id()), 3u);
  json created = lastBody("POST", "/api/model-services");
  EXPECT_EQ(created, json({{"hub_id", "acme/Tiny-LM"}, {"knative_region_id", "r1"}})) << created;
  EXPECT_TRUE(noChange(*tf, service()));
}

TEST_F(ProviderModelService, AServiceThatFailsWhileWaitedForStaysInState) {
  platform.with([](json& r) { r["model_services"]["_fail"] = "out of GPU memory"; });
  Diagnostics d = tf->apply(service());
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].summary, "Model service did not become ready");
  EXPECT_EQ(d.errors()[0].detail, "model service tiny-lm failed: out of GPU memory");
  EXPECT_EQ(text("status"), "failed");
  EXPECT_EQ(text("status_message"), "out of GPU memory");
  EXPECT_EQ(attr("running"), Value::BoolVal(false));
  EXPECT_TRUE(tf->state()["zerv_model_service.m"].tainted);
}

// A create that is not waited for writes the service as the create answered it: stopped when it was not
// to run, still on its way when the wait was switched off.
TEST_F(ProviderModelService, CreateWithoutRunningOrWithoutTheWaitWritesTheAnswer) {
  struct Case {
    json extra;
    json sent;           // the create's body
    std::string status;  // in state after the apply
    bool running;
  } cases[] = {
      {{{"running", false}}, {{"hub_id", "acme/Tiny-LM"}, {"knative_region_id", "r1"}, {"deploy", false}}, "stopped",
       false},
      {{{"wait", false}}, {{"hub_id", "acme/Tiny-LM"}, {"knative_region_id", "r1"}}, "waiting_snapshot", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra.dump());
    Terraform t(Terraform::Options{.binary = binary});
    const std::size_t from = platform.mark();
    ok(t.apply(service(c.extra)));
    auto created = platform.bodies("POST", "/api/model-services", from);
    EXPECT_EQ(created.size(), 1u);
    if (created.size() != 1u) continue;
    EXPECT_EQ(created[0], c.sent);
    EXPECT_EQ(attr(Path::Root("status"), &t), Value::StringVal(c.status));
    EXPECT_EQ(attr(Path::Root("running"), &t), Value::BoolVal(c.running));
    const std::string sid = attr(Path::Root("id"), &t).asString();
    EXPECT_EQ(platform.count("GET", "/api/model-services/" + sid), 0u) << "no wait";
    ok(t.destroy(service(c.extra)));
  }
}

// One change per step, on one service: what the plan does and the one request that carries it.
TEST_F(ProviderModelService, ChangesInPlace) {
  json base = {{"engine", "custom"}, {"device", "gpu"}, {"image", "ghcr.io/acme/lm:1"}, {"gpu", {{"count", 1}}},
               {"env_vars", {{"HF_HOME", "/cache"}}}, {"port", 9000}, {"health_path", "/healthz"}};
  ok(tf->apply(service(base)));
  ASSERT_EQ(text("status"), "ready");
  struct Step {
    const char* what;
    json change;
    std::string method, suffix;  // the request that carries the change
    json body;                   // its body (null: none)
  };
  const std::vector<Step> steps = {
      {"a setting", {{"max_scale", 3}}, "PATCH", "", {{"max_scale", 3}}},
      {"image removed", {{"image", nullptr}}, "PATCH", "", {{"image", nullptr}}},
      // A gpu member alone sends the whole object.
      {"gpu memory", {{"gpu", {{"count", 1}, {"memory_min", 16000}}}}, "PATCH", "",
       {{"gpu", {{"count", 1}, {"memory_min", 16000}}}}},
      {"a variable", {{"env_vars", {{"HF_HOME", "/data"}}}}, "PATCH", "", {{"env_vars", {{"HF_HOME", "/data"}}}}},
      {"stopped", {{"running", false}}, "POST", "/stop", nullptr},
      {"started", {{"running", true}}, "POST", "/deploy", nullptr},
  };
  json cfg = base;
  for (const auto& s : steps) {
    cfg.merge_patch(s.change);
    if (s.change.contains("image")) cfg.erase("image");
    EXPECT_EQ(action(service(cfg)), Action::Update) << s.what;
    const std::string path = "/api/model-services/" + id() + s.suffix;
    const std::size_t before = platform.count(s.method, path);
    ok(tf->apply(service(cfg)));
    EXPECT_EQ(platform.count(s.method, path), before + 1) << s.what;
    if (!s.body.is_null()) {
      EXPECT_EQ(lastBody(s.method, path), s.body) << s.what;
    }
    EXPECT_TRUE(noChange(*tf, service(cfg))) << s.what;
  }
  EXPECT_EQ(record()["status"], "ready");
  EXPECT_FALSE(record().contains("image"));
  EXPECT_EQ(record()["env_vars"], json({{"HF_HOME", "/data"}}));
  EXPECT_EQ(platform.count("PATCH", "/api/model-services/" + id()), 4u);  // stop and start change nothing
  // Stopped outside Terraform: the refresh shows it, the next apply deploys it again.
  platform.with([&](json& r) { r["model_services"][id()]["status"] = "stopped"; });
  EXPECT_EQ(action(service(cfg)), Action::Update);
  ok(tf->apply(service(cfg)));
  EXPECT_EQ(text("status"), "ready");
}

// After an import the state holds the platform's health path; a configuration that writes the path
// with another trailing or doubled slash is a change like any other: it is sent, and the state takes it.
TEST_F(ProviderModelService, ImportedHealthPathWrittenAnotherWay) {
  json custom = {{"engine", "custom"}, {"image", "ghcr.io/acme/lm:1"}, {"health_path", "/healthz"}};
  ok(tf->apply(service(custom)));
  Terraform other(Terraform::Options{.binary = binary});
  ok(other.importResource(service(custom), "zerv_model_service.m", "tiny-lm"));
  EXPECT_EQ(attr(Path::Root("health_path"), &other), Value::StringVal("/healthz"));
  // The import leaves hub_id null; the configuration's hub_id goes into the state in place.
  ok(other.apply(service(custom)));
  EXPECT_EQ(attr(Path::Root("health_path"), &other), Value::StringVal("/healthz"));
  for (const char* form : {"/healthz/", "//healthz"}) {
    SCOPED_TRACE(form);
    custom["health_path"] = form;
    Plan changed = other.plan(service(custom));
    ASSERT_NE(changed.find("zerv_model_service.m"), nullptr) << changed.diagnostics.toString();
    EXPECT_EQ(changed.find("zerv_model_service.m")->action, Action::Update);
    ok(other.apply(service(custom)));
    EXPECT_EQ(record()["health_path"], form);
    EXPECT_EQ(attr(Path::Root("health_path"), &other), Value::StringVal(form));
    EXPECT_TRUE(noChange(other, service(custom)));
  }
  custom["health_path"] = "/ready";
  Plan p = other.plan(service(custom));
  ASSERT_NE(p.find("zerv_model_service.m"), nullptr) << p.diagnostics.toString();
  EXPECT_EQ(p.find("zerv_model_service.m")->action, Action::Update);
}

// A new engine changes the engine's API and the OpenAI base URL: the plan leaves both to the apply.
TEST_F(ProviderModelService, ANewEngineChangesTheAPI) {
  ok(tf->apply(service()));
  ASSERT_EQ(text("api"), "zerv");
  ASSERT_EQ(text("openai_base"), "");
  Plan p = tf->plan(service({{"engine", "vllm"}}));
  ASSERT_FALSE(p.diagnostics.hasError()) << p.diagnostics.toString();
  ASSERT_NE(p.find("zerv_model_service.m"), nullptr);
  EXPECT_EQ(p.find("zerv_model_service.m")->action, Action::Update);
  ok(tf->apply(service({{"engine", "vllm"}})));
  EXPECT_EQ(text("api"), "openai");
  EXPECT_EQ(text("openai_base"), "http://ms-tiny-lm.models.svc.cluster.local/v1");
  EXPECT_TRUE(noChange(*tf, service({{"engine", "vllm"}})));
  // Left out, the engine stays; another change keeps api as it is.
  ok(tf->apply(service({{"max_scale", 2}})));
  EXPECT_EQ(text("engine"), "vllm");
  EXPECT_EQ(text("api"), "openai");
}

TEST_F(ProviderModelService, DeleteIsRefusedWhileProjectsAreBound) {
  ok(tf->apply(service()));
  const std::string sid = id();
  platform.with([&](json& r) { r["model_services"][sid]["bindings_count"] = 1; });
  Diagnostics d = tf->destroy(service());
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].summary, "Model service is bound to projects");
  EXPECT_NE(d.errors()[0].detail.find("\nRemove the bindings (zerv models unbind) first."), std::string::npos)
      << d.errors()[0].detail;
  EXPECT_FALSE(tf->state().empty());
  platform.with([&](json& r) { r["model_services"][sid]["bindings_count"] = 0; });
  ok(tf->destroy(service()));
  EXPECT_TRUE(platform.record("model_services", sid).is_null());
  // Gone already: a second delete and a refresh are fine.
  EXPECT_TRUE(tf->state().empty());
}

TEST_F(ProviderModelService, ImportByNameSetsTheWaitAndItsTimeout) {
  ok(tf->apply(service()));
  const std::string sid = id();
  Terraform other(Terraform::Options{.binary = binary});
  Configuration byModel = config({{"model_id", attr("model_id").asString()}, {"region_id", "r1"}});
  ok(other.importResource(byModel, "zerv_model_service.m", "tiny-lm"));
  EXPECT_EQ(attr(Path::Root("id"), &other).asString(), sid);
  EXPECT_EQ(attr(Path::Root("wait"), &other), Value::BoolVal(true));
  EXPECT_EQ(attr(Path::Root("timeout"), &other), Value::StringVal("30m"));
  EXPECT_EQ(attr(Path::Root("name"), &other), Value::StringVal("tiny-lm"));
  // hub_id stays null: the configuration by the library model plans nothing, and the one that created
  // the service, by the hub model it serves, takes hub_id into the state in place.
  EXPECT_TRUE(attr(Path::Root("hub_id"), &other).isNull());
  EXPECT_TRUE(noChange(other, byModel));
  Plan p = other.plan(service());
  ASSERT_NE(p.find("zerv_model_service.m"), nullptr) << p.diagnostics.toString();
  EXPECT_EQ(p.find("zerv_model_service.m")->action, Action::Update);
  p = other.plan(service({{"hub_id", "acme/Other-LM"}}));
  ASSERT_NE(p.find("zerv_model_service.m"), nullptr) << p.diagnostics.toString();
  EXPECT_EQ(p.find("zerv_model_service.m")->action, Action::DeleteThenCreate);

  Diagnostics missing = Terraform(Terraform::Options{.binary = binary}).importResource(byModel, "zerv_model_service.m", "nope");
  ASSERT_TRUE(missing.hasError());
  EXPECT_EQ(missing.errors()[0].summary, "Import model service failed");
  EXPECT_EQ(missing.errors()[0].detail, R"(model service "nope" not found)");
}

TEST_F(ProviderModelService, ConfigurationChecks) {
  struct Case {
    json body;
    std::string summary;  // "" passes
  };
  const std::vector<Case> cases = {
      {{{"hub_id", "a/b"}, {"model_id", "m1"}, {"region_id", "r1"}}, "hub_id or model_id"},
      {{{"region_id", "r1"}}, "hub_id or model_id"},
      {{{"hub_id", "${unknown}"}, {"model_id", "m1"}, {"region_id", "r1"}}, ""},
      {{{"model_id", "m1"}, {"revision", "main"}, {"region_id", "r1"}}, "revision without hub_id"},
      {{{"hub_id", "a/b"}, {"device", "cpu"}, {"gpu", {{"count", 2}}}, {"region_id", "r1"}}, "gpu needs device gpu"},
      {{{"hub_id", "a/b"}, {"gpu", {{"count", 2}}}, {"region_id", "r1"}}, ""},
      {{{"hub_id", "a/b"}, {"min_scale", 3}, {"max_scale", 2}, {"region_id", "r1"}}, "min_scale above max_scale"},
      {{{"hub_id", "a/b"}, {"min_scale", 2}, {"max_scale", 2}, {"region_id", "r1"}}, ""},
      {{{"hub_id", "a/b"}, {"timeout", "90"}, {"region_id", "r1"}}, "Invalid duration"},
      {{{"hub_id", "a/b"}, {"timeout", "0"}, {"region_id", "r1"}}, ""},
      {{{"hub_id", "a/b"}, {"env_vars", {{"1ABC", "x"}}}, {"region_id", "r1"}}, "Invalid variable name"},
      {{{"hub_id", "a/b"}, {"name", "Bad_Name"}, {"region_id", "r1"}}, "Invalid Attribute Value Match"},
      {{{"hub_id", "a/b"}, {"engine", "onnx"}, {"region_id", "r1"}}, "Invalid Attribute Value Match"},
  };
  for (const auto& c : cases) {
    Diagnostics d = tf->validate(config(c.body));
    if (c.summary.empty()) {
      EXPECT_FALSE(d.hasError()) << c.body << d.toString();
    } else {
      EXPECT_TRUE(d.hasError()) << c.body;
      if (!d.hasError()) continue;
      EXPECT_EQ(d.errors()[0].summary, c.summary) << c.body << d.toString();
    }
  }
}

}  // namespace
}  // namespace zervtest
