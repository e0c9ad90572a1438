// The project report data sources under the real Terraform CLI: zerv_runtime_patches and
// zerv_rightsizing, and their two diagnostics for an API without the report and a missing project.
#include <string>

#include "testing/fake_platform_projects.hpp"
#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

class ProjectReportsAcceptance : public TerraformAcceptance {
 protected:
  void SetUp() override {
    TerraformAcceptance::SetUp();
    seedWebProject(platform, "P1");
  }
  void report(const std::string& type, const std::string& project) {
    configure("data \"" + type + "\" \"r\" { project_id = \"" + project + "\" }\n");
  }
  static bool says(const TerraformCLI::Run& r, const std::string& text) {
    return r.text().find(text) != std::string::npos;
  }
};

TEST_F(ProjectReportsAcceptance, ReportsOfAProject) {
  platform.put("runtime_patches", "P1",
               {{"state", {{"state", "up_to_date"}, {"deployed", true}, {"current", {{"id", "pa1"}, {"tag", "t1"}}}}},
                {"patches", json::array({{{"id", "pa1"}, {"runtime", "node"}, {"version", "20"}, {"tag", "t1"},
                                          {"level", "routine"}, {"in_feed", true}}})},
                {"keep", 3},
                {"auto_migrate", false},
                {"migrations", json::array()}});
  report("zerv_runtime_patches", "P1");
  expectExit(tf->apply(), 0);
  json p = tf->values("data.zerv_runtime_patches.r");
  EXPECT_EQ(p["state"], "up_to_date");
  EXPECT_EQ(p["current"]["tag"], "t1");
  EXPECT_EQ(p["patches"][0]["cves"], json::array());
  EXPECT_EQ(p["pending"], json::array());

  report("zerv_rightsizing", "P1");
  expectExit(tf->apply(), 0);
  json r = tf->values("data.zerv_rightsizing.r");
  EXPECT_EQ(r["status"], "collecting");
  EXPECT_EQ(r["collecting"]["required_days"], 7);
  EXPECT_TRUE(r["recommended"].is_null());
}

TEST_F(ProjectReportsAcceptance, MissingReportAndMissingProject) {
  struct Case {
    const char* type;
    const char* feature;
    const char* unavailable;
    const char* failed;
  } cases[] = {
      {"zerv_runtime_patches", "runtime_patches", "Runtime patches not available", "Read runtime patches failed"},
      {"zerv_rightsizing", "rightsizing", "Rightsizing not available", "Read rightsizing recommendations failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    report(c.type, "NOPE");
    auto missing = tf->plan();
    expectExit(missing, 1);
    EXPECT_TRUE(says(missing, c.failed)) << missing.text();

    platform.setFeature(c.feature, false);
    report(c.type, "P1");
    auto old = tf->plan();
    expectExit(old, 1);
    EXPECT_TRUE(says(old, c.unavailable)) << old.text();
    platform.setFeature(c.feature, true);
  }
}

}  // namespace
}  // namespace zervtest
