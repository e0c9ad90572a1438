// zerv_cost_limit, the resource and the data source of the same name, under the real Terraform CLI.
#include <string>

#include "testing/fake_platform_projects.hpp"
#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

// Fixture for the cost limit tests: each one starts with project p1, named web, that has cost
// nothing this month, and adds further projects through project() where it needs them.
class CostLimitAcceptance : public TerraformAcceptance {
 protected:
  void SetUp() override {
    TerraformAcceptance::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the seeding
    // below would still run for a skipped test.
    if (IsSkipped()) return;
    project("p1", "web", 0);
  }
  // Writes the project and its month-to-date cost under the same id; the cost decides whether a
  // stop limit is already exceeded when it is saved.
  void project(const std::string& id, const std::string& name, double monthToDate) {
    seedProject(platform, {{"name", name}, {"service_type", "faas"}, {"runtime", "python"}, {"knative_region_id", "r1"}},
                {{"id", id}});
    platform.put("billing_month", id, {{"month_to_date", monthToDate}});
  }
  // The amount goes in unquoted, so Terraform reads a number with exactly the decimals given here,
  // while project and action become quoted strings.
  static std::string limit(const std::string& project, const std::string& amount, const std::string& action) {
    return "resource \"zerv_cost_limit\" \"l\" {\n  project_id = \"" + project + "\"\n  amount = " + amount +
           "\n  action = \"" + action + "\"\n}\n";
  }
};

TEST_F(CostLimitAcceptance, ExactAmountAndTheDataSource) {
  configure(limit("p1", "12.345", "notify"));
  expectExit(tf->apply(), 0);
  // Comparing the dumped JSON text rather than a double also catches an amount that reached the
  // platform as a string or with stray digits.
  EXPECT_EQ(platform.record("cost_limits", "p1")["amount"].dump(), "12.345");
  json v = tf->values("zerv_cost_limit.l");
  EXPECT_EQ(v["currency"], "EUR");
  EXPECT_EQ(v["id"], "p1");
  expectExit(tf->planDetailed(), 0);
  // A refresh-only apply stores what the provider reads back, so the plan after it proves that the
  // read values still match the configuration.
  expectExit(tf->run({"apply", "-refresh-only", "-auto-approve"}), 0);
  expectExit(tf->planDetailed(), 0);

  // Taking project_id from the resource makes Terraform read the data source after the limit.
  configure(limit("p1", "12.345", "notify") +
            "data \"zerv_cost_limit\" \"m\" {\n  project_id = zerv_cost_limit.l.project_id\n}\n");
  expectExit(tf->apply(), 0);
  json m = tf->values("data.zerv_cost_limit.m");
  EXPECT_EQ(m["action"], "notify");
  EXPECT_EQ(m["amount"], 12.345);
  EXPECT_EQ(m["state"], "ok");
  EXPECT_EQ(m["warning_percent"], 80);
  EXPECT_TRUE(m["warned_at"].is_null());

  expectExit(tf->destroy(), 0);
  EXPECT_TRUE(platform.record("cost_limits", "p1").is_null());

  // Three decimals passed above; a fourth is refused by validate, before any apply, and the
  // message repeats the amount as written.
  configure(limit("p1", "12.3456", "notify"));
  auto bad = tf->validate();
  expectExit(bad, 1);
  EXPECT_NE(bad.text().find("Invalid amount"), std::string::npos) << bad.text();
  EXPECT_NE(bad.text().find("(got 12.3456)"), std::string::npos) << bad.text();
}

// The currency left to the installation; the import goes by the project's name.
TEST_F(CostLimitAcceptance, Lifecycle) {
  // p2 is where the replace step moves the limit. The import ID "api" is p2's name, so it fits
  // only once that step has run.
  project("p2", "api", 0);
  runLifecycle({
      .address = "zerv_cost_limit.l",
      .create = limit("p1", "10", "notify"),
      .created = [](FakePlatform& p, const json& s) {
        EXPECT_EQ(p.record("cost_limits", "p1")["action"], "notify");
        EXPECT_EQ(s["currency"], "EUR");
      },
      .update = limit("p1", "20.5", "stop"),
      .updateShows = "~ amount",
      .replace = limit("p2", "20.5", "stop"),
      .replaceShows = "# zerv_cost_limit.l must be replaced",
      .drift = [](FakePlatform& p, const json& s) {
        // Changes the amount on the platform behind Terraform's back; the next plan must offer to
        // set 99 back to the configured 20.5.
        p.with([&](json& r) { r["cost_limits"][s["project_id"].get<std::string>()]["amount"] = 99; });
      },
      .driftShows = "99 -> 20.5",
      .importID = [](const json&) { return std::string("api"); },
      .exists = [](FakePlatform& p, const json& s) {
        return p.record("cost_limits", s["project_id"].get<std::string>()).is_object();
      },
  });
}

TEST_F(CostLimitAcceptance, StopBelowThisMonthsCostWarnsAndSaves) {
  // With 50 already spent, a stop limit of 20 is exceeded at once; the apply must still exit 0 and
  // keep the limit in state, with only a warning.
  project("p2", "api", 50);
  configure(limit("p2", "20", "stop"));
  auto r = tf->apply();
  expectExit(r, 0);
  EXPECT_NE(r.text().find("Project stopped by its cost limit"), std::string::npos) << r.text();
  EXPECT_EQ(tf->values("zerv_cost_limit.l")["action"], "stop");
  auto gone = tf->destroy();
  expectExit(gone, 0);
  EXPECT_NE(gone.text().find("Project stays stopped"), std::string::npos) << gone.text();
}

TEST_F(CostLimitAcceptance, NoCostLimitsAndNoProject) {
  platform.setFeature("cost_limits", false);
  configure(limit("p1", "10", "notify"));
  auto r = tf->apply();
  expectExit(r, 1);
  EXPECT_NE(r.text().find("Cost limits not available"), std::string::npos) << r.text();
  // Switched back on so that the second failure comes from the unknown project and not from the
  // feature.
  platform.setFeature("cost_limits", true);
  configure(limit("nope", "10", "notify"));
  r = tf->apply();
  expectExit(r, 1);
  EXPECT_NE(r.text().find("Cost limit failed"), std::string::npos) << r.text();
  EXPECT_TRUE(tf->values("zerv_cost_limit.l").is_null());
}

}  // namespace
}  // namespace zervtest
