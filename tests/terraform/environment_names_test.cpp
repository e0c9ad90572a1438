// The `environment` of the environment-scoped resources under the real Terraform CLI. Requests send the
// text as written and the platform's environment names are exact, so "Staging" or "Production" names
// no environment "staging" or the project's own workload: a move there could only delete the object and
// then fail to create it, so the plan refuses it before anything is deleted, naming the environments
// that differ but for letter case. An environment written as its ID where the state holds its name is
// the same environment: the object stays.
#include <functional>
#include <string>
#include <vector>

#include "testing/fake_platform_projects.hpp"
#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using nlohmann::json;

// The line that sets `environment`; none for the empty text.
std::string environmentLine(const std::string& environment) {
  return environment.empty() ? "" : "  environment = \"" + environment + "\"\n";
}

constexpr const char* kBinding = "b-orders";
constexpr const char* kHook = "https://hooks.example.test/wf";

struct Scoped {
  std::string address;
  std::function<std::string(const std::string& environment)> block;
  bool ownWorkload;  // the resource also serves the project's own workload
  // The platform still holds the object the state names, made in `environment` as written.
  std::function<bool(FakePlatform&, const json& state, const std::string& environment)> exists;
};

std::vector<Scoped> scopedResources() {
  auto byID = [](const char* area) {
    return [area](FakePlatform& p, const json& s, const std::string&) {
      return !p.record(area, "p1")[s.value("id", "")].is_null();
    };
  };
  auto workflowOn = [](FakePlatform& p, const std::string& environment) {
    return p.with([&](json& r) {
      for (const auto& w : r["workflows"].value("p1@" + environment, json::array()))
        if (w["name"] == "orders" && !w.value("archived", false)) return true;
      return false;
    });
  };
  return {
      {"zerv_private_connection.c",
       [](const std::string& env) {
         return "resource \"zerv_private_connection\" \"c\" {\n  project_id  = \"p1\"\n" + environmentLine(env) +
                "  name        = \"orders\"\n  routing_key = \"orders-db\"\n  database    = \"orders\"\n"
                "  username    = \"app\"\n  link_token  = \"tok\"\n  password    = \"pw\"\n}\n";
       },
       true, byID("private_connections")},
      {"zerv_environment_secret.s",
       [](const std::string& env) {
         return "resource \"zerv_environment_secret\" \"s\" {\n  project_id  = \"p1\"\n" + environmentLine(env) +
                "  name        = \"TOKEN\"\n  value       = \"v\"\n}\n";
       },
       false,
       [](FakePlatform& p, const json&, const std::string&) {
         return !p.record("environment_secrets", "p1")["e1"]["TOKEN"].is_null();
       }},
      {"zerv_deployment.d",
       [](const std::string& env) {
         return "resource \"zerv_deployment\" \"d\" {\n  project_id = \"p1\"\n" + environmentLine(env) +
                "  triggers   = {\n    rev = \"1\"\n  }\n}\n";
       },
       true,
       [](FakePlatform& p, const json& s, const std::string&) {
         const json d = p.record("deployments", "p1")[s.value("id", "")];
         return d.is_object() && d.value("status", "") == "active";
       }},
      {"zerv_domain.d",
       [](const std::string& env) {
         return "resource \"zerv_domain\" \"d\" {\n  project_id = \"p1\"\n" + environmentLine(env) +
                "  domain     = \"shop.example.com\"\n}\n";
       },
       true, byID("domains")},
      {"zerv_binding_attachment.a",
       [](const std::string& env) {
         return "resource \"zerv_binding_attachment\" \"a\" {\n  project_id = \"p1\"\n  binding_id = \"" +
                std::string(kBinding) + "\"\n" + environmentLine(env) + "}\n";
       },
       true,
       [](FakePlatform& p, const json& s, const std::string&) {
         return !p.record("binding_attachments", s.value("id", "")).is_null();
       }},
      {"zerv_workflow.w",
       [](const std::string& env) {
         return "resource \"zerv_workflow\" \"w\" {\n  project_id = \"p1\"\n" + environmentLine(env) +
                "  name       = \"orders\"\n}\n";
       },
       true, [=](FakePlatform& p, const json&, const std::string& env) { return workflowOn(p, env); }},
      {"zerv_workflow_app.a",
       [](const std::string& env) {
         return "resource \"zerv_workflow_app\" \"a\" {\n  project_id   = \"p1\"\n" + environmentLine(env) +
                "  endpoint_url = \"" + std::string(kHook) + "\"\n}\n";
       },
       true,
       [](FakePlatform& p, const json&, const std::string& env) {
         return p.with([&](json& r) { return r["workflows"].value("app:p1@" + env, "") == kHook; });
       }},
  };
}

// The project web (p1) with production (e0) and staging (e1), and a binding to attach.
class EnvironmentNames : public TerraformAcceptance {
 protected:
  void SetUp() override {
    TerraformAcceptance::SetUp();
    if (IsSkipped()) return;
    seedWebProject(platform);
    seedProduction(platform, "p1");
    staging = platform.callData("POST", "/api/projects/p1/environments", {{"name", "staging"}})["id"];
    platform.put("bindings", kBinding,
                 {{"id", kBinding}, {"name", "orders"}, {"type", "postgres"}, {"status", "ready"},
                  {"env_keys", {"DATABASE_URL"}}});
  }
  std::string staging;
};

// Written in another letter case, the environment is one the project lacks: the plan says so on the
// attribute, and neither it nor an apply deletes (or writes) anything. The object stays as it was, and
// the configuration put right plans nothing.
TEST_F(EnvironmentNames, AMoveToAnEnvironmentTheProjectLacksIsRefusedBeforeAnythingIsDeleted) {
  struct Move {
    std::string from, to;
    std::string suggestion;  // what the refusal suggests
    bool ownWorkload;        // `from` is the project's own workload
  };
  const Move moves[] = {{"staging", "Staging", "; did you mean \"staging\"?", false},
                        {"staging", "Qa", "", false},
                        {"", "Production", "; did you mean \"production\"?", true},
                        {"production", "PRODUCTION", "; did you mean \"production\"?", true}};
  for (const auto& r : scopedResources()) {
    for (const auto& m : moves) {
      if (m.ownWorkload && !r.ownWorkload) continue;
      SCOPED_TRACE(r.address + ": \"" + m.from + "\" to \"" + m.to + "\"");
      configure(r.block(m.from));
      auto created = tf->apply();
      ASSERT_EQ(created.exit, 0) << created.text();
      const json before = tf->values(r.address);
      ASSERT_TRUE(r.exists(platform, before, m.from));

      configure(r.block(m.to));
      const std::size_t mark = platform.mark();
      auto plan = tf->planDetailed();
      EXPECT_EQ(plan.exit, 1) << plan.text();
      expectShows(plan, "Error: Environment not found");
      EXPECT_TRUE(contains(unwrapped(plan.text()),
                           "no environment \"" + m.to + "\" in project p1" + m.suggestion))
          << plan.text();
      if (m.suggestion.empty()) {
        EXPECT_FALSE(contains(plan.text(), "did you mean")) << plan.text();
      }
      expectShows(plan, "environment = \"" + m.to + "\"");
      auto applied = tf->apply();
      EXPECT_EQ(applied.exit, 1) << applied.text();
      expectShows(applied, "Error: Environment not found");
      EXPECT_EQ(platform.writes(mark), std::vector<std::string>{});
      EXPECT_TRUE(r.exists(platform, before, m.from)) << "the object is gone from the platform";
      EXPECT_EQ(tf->values(r.address), before);

      // Where the state remembers the environment's forms, those an older state wrote (the name, or
      // "production" for the own workload, folding) name only the environment as written too: planned
      // with -refresh=false, since a refresh remembers the forms anew, the move is refused all the same.
      bool remembered = false;
      editState(r.address, [&](json&, json& priv) {
        if (!priv.is_object() || !priv.contains("forms_environment")) return;
        remembered = true;
        for (auto& f : priv["forms_environment"])
          if (f["text"] == m.from || f["text"] == "production") f["fold"] = true;
      });
      if (remembered) {
        auto older = tf->planDetailed({"-refresh=false"});
        EXPECT_EQ(older.exit, 1) << older.text();
        expectShows(older, "Error: Environment not found");
      }

      configure(r.block(m.from));
      expectNoChanges("with the environment put right");
      auto destroyed = tf->destroy();
      ASSERT_EQ(destroyed.exit, 0) << destroyed.text();
    }
  }
}

// Created in staging, then written as staging's ID (or for the own workload, "production" written as
// the primary environment's ID): the same environment, so nothing is replaced nor written, the state
// keeps its form, and so do refreshes.
TEST_F(EnvironmentNames, TheSameEnvironmentByItsIDKeepsTheObject) {
  struct Move {
    std::string from, to;
    bool ownWorkload;
  };
  const Move moves[] = {{"staging", staging, false}, {"production", "e0", true}};
  for (const auto& r : scopedResources()) {
    for (const auto& m : moves) {
      if (m.ownWorkload && !r.ownWorkload) continue;
      SCOPED_TRACE(r.address + ": \"" + m.from + "\" to \"" + m.to + "\"");
      configure(r.block(m.from));
      auto created = tf->apply();
      ASSERT_EQ(created.exit, 0) << created.text();
      const json before = tf->values(r.address);

      configure(r.block(m.to));
      const std::size_t mark = platform.mark();
      auto plan = tf->planDetailed();
      EXPECT_EQ(plan.exit, 0) << plan.text();
      expectNoReplacement(plan, "the environment by its ID");
      auto applied = tf->apply();
      EXPECT_EQ(applied.exit, 0) << applied.text();
      expectShows(applied, "0 added, 0 changed, 0 destroyed");
      EXPECT_EQ(platform.writes(mark), std::vector<std::string>{});
      EXPECT_EQ(tf->values(r.address), before);
      EXPECT_TRUE(r.exists(platform, before, m.from)) << "the object is gone from the platform";
      expectRefreshKeepsState("the environment by its ID");
      expectNoChanges("the environment by its ID, refreshed");

      auto destroyed = tf->destroy();
      ASSERT_EQ(destroyed.exit, 0) << destroyed.text();
    }
  }
}

}  // namespace
}  // namespace zervtest
