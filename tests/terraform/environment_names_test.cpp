// The `environment` of the environment-scoped resources under the real Terraform CLI: requests send the
// text as written and the platform's environment names are exact, so "Staging" or "Production" names
// another environment than "staging" or the project's own workload. Changing the text to one of them
// moves the object (the plan replaces it) instead of planning nothing while the object stays where it
// was and the next refresh, asking for the other environment, loses it from the state.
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

struct Scoped {
  std::string address;
  std::function<std::string(const std::string& environment)> block;
  bool ownWorkload;  // the resource also serves the project's own workload
};

std::vector<Scoped> scopedResources() {
  return {
      {"zerv_private_connection.c",
       [](const std::string& env) {
         return "resource \"zerv_private_connection\" \"c\" {\n  project_id  = \"p1\"\n" + environmentLine(env) +
                "  name        = \"orders\"\n  routing_key = \"orders-db\"\n  database    = \"orders\"\n"
                "  username    = \"app\"\n  link_token  = \"tok\"\n  password    = \"pw\"\n}\n";
       },
       true},
      {"zerv_environment_secret.s",
       [](const std::string& env) {
         return "resource \"zerv_environment_secret\" \"s\" {\n  project_id  = \"p1\"\n" + environmentLine(env) +
                "  name        = \"TOKEN\"\n  value       = \"v\"\n}\n";
       },
       false},
      {"zerv_deployment.d",
       [](const std::string& env) {
         return "resource \"zerv_deployment\" \"d\" {\n  project_id = \"p1\"\n" + environmentLine(env) +
                "  triggers   = {\n    rev = \"1\"\n  }\n}\n";
       },
       true},
      {"zerv_workflow_app.a",
       [](const std::string& env) {
         return "resource \"zerv_workflow_app\" \"a\" {\n  project_id = \"p1\"\n" + environmentLine(env) + "}\n";
       },
       true},
  };
}

TEST_F(TerraformAcceptance, AnEnvironmentInAnotherLetterCaseIsAnotherEnvironment) {
  seedWebProject(platform);
  seedProduction(platform, "p1");
  platform.callData("POST", "/api/projects/p1/environments", {{"name", "staging"}});
  struct Move {
    std::string from, to;
    bool ownWorkload;  // `from` is the project's own workload
  };
  const Move moves[] = {{"staging", "Staging", false}, {"", "Production", true}, {"production", "PRODUCTION", true}};
  for (const auto& r : scopedResources()) {
    for (const auto& m : moves) {
      if (m.ownWorkload && !r.ownWorkload) continue;
      SCOPED_TRACE(r.address + ": \"" + m.from + "\" to \"" + m.to + "\"");
      configure(r.block(m.from));
      auto created = tf->apply();
      ASSERT_EQ(created.exit, 0) << created.text();
      expectNoChanges("after the create");
      configure(r.block(m.to));
      auto plan = tf->planDetailed();
      EXPECT_EQ(plan.exit, 2) << plan.text();
      expectShows(plan, "# " + r.address + " must be replaced");
      // Where the state remembers the environment's forms, those an older state wrote (the name, or
      // "production" for the own workload, folding) name only the environment as written too: planned
      // with -refresh=false, since a refresh remembers the forms anew.
      bool remembered = false;
      editState(r.address, [&](json&, json& priv) {
        if (!priv.is_object() || !priv.contains("forms_environment")) return;
        remembered = true;
        for (auto& f : priv["forms_environment"])
          if (f["text"] == m.from || f["text"] == "production") f["fold"] = true;
      });
      if (remembered) {
        auto older = tf->planDetailed({"-refresh=false"});
        EXPECT_EQ(older.exit, 2) << older.text();
        expectShows(older, "# " + r.address + " must be replaced");
      }
      configure(r.block(m.from));
      auto destroyed = tf->destroy();
      ASSERT_EQ(destroyed.exit, 0) << destroyed.text();
    }
  }
}

}  // namespace
}  // namespace zervtest
