// The project report data sources end to end against the shared fake platform: zerv_runtime_patches
// and zerv_rightsizing, with the two different diagnostics of an API without the report and of a
// project that does not exist.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "testing/driver/plugin_driver.hpp"
#include "testing/fake_platform.hpp"
#include "testing/fake_platform_projects.hpp"
#include "tests/e2e/provider_fixture.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

// Each test shapes the fake platform's records for a project, refreshes a configuration holding
// one data source, and checks the value and diagnostics that come back. read() performs the
// refresh, at() picks an attribute out of the resulting value, and find() looks up a diagnostic by
// its summary. The platform lives as long as the test, so a record or feature switch set between
// two reads shapes only the later one, and the order of those steps matters.
class ProviderProjectReports : public ProviderE2E {
 protected:
  ProviderProjectReports() : ProviderE2E("zerv_runtime_patches", "unused") {
    seedWebProject(platform, "P1");
  }
  // Reads one data source of `type` for `project`; its diagnostics and value.
  std::pair<Diagnostics, Value> read(const std::string& type, const std::string& project) {
    // Only the provider and one data source are configured. The name "r" must match the key looked
    // up below, for example "data.zerv_rightsizing.r".
    Configuration c{.provider = json{{"api_url", platform.url()}, {"token", "t"}, {"poll_interval", "10ms"}}.dump(),
                    .data = {{type, "r", json{{"project_id", project}}.dump()}}};
    Diagnostics d = tf->refresh(c);
    auto it = tf->dataValues().find("data." + type + ".r");
    // A read that left no value yields a default Value, so callers can still examine the
    // diagnostics of a failed read.
    return {d, it == tf->dataValues().end() ? Value() : it->second};
  }
  // A path that does not resolve gives a default Value, so a wrong path shows up as a failed
  // expectation instead of a dereference of an empty result.
  static Value at(const Value& v, const Path& p) {
    auto x = framework::valueAt(v, p);
    return x ? *x : Value();
  }
  // Returns the first exact match, or null. The pointer refers into `d`, so the caller must keep
  // the Diagnostics in a named variable while using it.
  static const framework::Diagnostic* find(const Diagnostics& d, const std::string& summary) {
    for (const auto& x : d)
      if (x.summary == summary) return &x;
    return nullptr;
  }

};

TEST_F(ProviderProjectReports, RuntimePatches) {
  // The gaps in this record matter: `current` has a digest but no id, there is no `pin`, and patch
  // pa1 has no `cves`.
  platform.put("runtime_patches", "P1",
               {{"state",
                 {{"state", "patch_available"},
                  {"level", "security"},
                  {"deployed", true},
                  {"current", {{"digest", "sha256:old"}}},
                  {"latest", {{"id", "pa2"}, {"tag", "20.1-p2"}, {"level", "security"}}},
                  {"pending", {"pa2"}}}},
                {"patches", json::array({{{"id", "pa2"}, {"runtime", "node"}, {"version", "20"}, {"tag", "20.1-p2"},
                                          {"level", "security"}, {"cves", {"CVE-2026-1"}}, {"in_feed", true}},
                                         {{"id", "pa1"}, {"runtime", "node"}, {"version", "20"}, {"tag", "20.1-p1"},
                                          {"level", "routine"}, {"in_feed", true}}})},
                {"keep", 3},
                {"auto_migrate", true},
                {"migrations", json::array()}});
  auto [d, v] = read("zerv_runtime_patches", "P1");
  ok(d);
  EXPECT_EQ(at(v, Path::Root("state")), Value::StringVal("patch_available"));
  EXPECT_TRUE(at(v, Path::Root("current").attribute("id")).isNull()) << "a digest from before patches were known";
  EXPECT_EQ(at(v, Path::Root("current").attribute("digest")), Value::StringVal("sha256:old"));
  EXPECT_EQ(at(v, Path::Root("latest").attribute("tag")), Value::StringVal("20.1-p2"));
  EXPECT_TRUE(at(v, Path::Root("pin")).isNull());
  EXPECT_EQ(at(v, Path::Root("pending").at(0)), Value::StringVal("pa2"));
  EXPECT_EQ(at(v, Path::Root("keep")), Value::NumberIntVal(3));
  EXPECT_EQ(at(v, Path::Root("patches").at(0).attribute("cves").at(0)), Value::StringVal("CVE-2026-1"));
  // Patch pa1 was put without `cves`, which must read as a known list with no elements.
  Value noCVEs = at(v, Path::Root("patches").at(1).attribute("cves"));
  EXPECT_TRUE(noCVEs.isKnown());
  EXPECT_TRUE(noCVEs.elements().empty());

  // A container project: no state record.
  seedWebProject(platform, "P2");
  auto [d2, v2] = read("zerv_runtime_patches", "P2");
  ok(d2);
  // Without a report for P2 the attributes fall back differently: `state` is null, `deployed` is
  // false, and `pending` is still known.
  EXPECT_TRUE(at(v2, Path::Root("state")).isNull());
  EXPECT_EQ(at(v2, Path::Root("deployed")), Value::BoolVal(false));
  EXPECT_TRUE(at(v2, Path::Root("pending")).isKnown());
}

TEST_F(ProviderProjectReports, Rightsizing) {
  // This read has to come before the put below, while P1 has no recommendation yet.
  auto [collecting, c] = read("zerv_rightsizing", "P1");
  ok(collecting);
  EXPECT_EQ(at(c, Path::Root("status")), Value::StringVal("collecting"));
  EXPECT_EQ(at(c, Path::Root("collecting").attribute("required_days")), Value::NumberIntVal(7));
  // Everything that describes a recommendation stays null while data is being collected, including
  // the `reasons` list.
  for (const char* name : {"current", "recommended", "evidence", "savings", "blocked", "direction", "reasons"})
    EXPECT_TRUE(at(c, Path::Root(name)).isNull()) << name;

  // `savings`, `blocked` and `cpu_max_m` are left out on purpose, and `throttled_ratio` is sent as
  // a string rather than a number.
  platform.put("rightsizing", "P1",
               {{"status", "open"},
                {"pending_deploy", false},
                {"data",
                 {{"id", "rec1"},
                  {"project_id", "P1"},
                  {"status", "open"},
                  {"direction", "down"},
                  {"current", {{"cpu_m", 1500}, {"memory_mb", 512}}},
                  {"recommended", {{"cpu_m", 250}, {"memory_mb", 256}}},
                  {"reasons", {"memory never above 120 MiB"}},
                  {"evidence", {{"window_days", 14}, {"days", 14}, {"sessions", 90}, {"memory_max_mb", 120.5},
                                {"throttled_ratio", "0.25"}, {"oom_kills", 0}}},
                  {"computed_at", "2026-01-01T00:00:00Z"}}}});
  auto [open, o] = read("zerv_rightsizing", "P1");
  ok(open);
  // CPU comes out as a string with its unit, 1500 becoming "1500m", while memory stays a plain
  // number.
  EXPECT_EQ(at(o, Path::Root("current").attribute("cpu")), Value::StringVal("1500m"));
  EXPECT_EQ(at(o, Path::Root("recommended").attribute("memory_mb")), Value::NumberIntVal(256));
  // A measurement missing from the evidence is null, whereas the reported zero of `oom_kills`
  // below must stay 0.
  EXPECT_TRUE(at(o, Path::Root("evidence").attribute("cpu_max_m")).isNull());
  EXPECT_EQ(at(o, Path::Root("evidence").attribute("oom_kills")), Value::NumberIntVal(0));
  // The string "0.25" from the platform must arrive as the number 0.25.
  EXPECT_EQ(at(o, Path::Root("evidence").attribute("throttled_ratio")), Value::NumberFloatVal(0.25));
  EXPECT_TRUE(at(o, Path::Root("savings")).isNull());
  EXPECT_TRUE(at(o, Path::Root("blocked")).isNull());
  EXPECT_EQ(at(o, Path::Root("reasons").at(0)), Value::StringVal("memory never above 120 MiB"));
}

// A 404 for a project that does not exist and for an API without the report read differently.
TEST_F(ProviderProjectReports, MissingReportAndMissingProject) {
  // `feature` is the fake platform's switch for the report. `unavailable` and `detail` are
  // expected when it is off, `failed` when the project is missing.
  struct Case {
    const char* type;
    const char* feature;
    const char* unavailable;
    const char* detail;
    const char* failed;
  } cases[] = {
      {"zerv_runtime_patches", "runtime_patches", "Runtime patches not available",
       "This Zerv API has no runtime patches.", "Read runtime patches failed"},
      {"zerv_rightsizing", "rightsizing", "Rightsizing not available",
       "This Zerv API has no rightsizing recommendations.", "Read rightsizing recommendations failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Runs while the feature is still on, so the failure comes from the project, which is never
    // seeded.
    auto [missingProject, v1] = read(c.type, "NOPE");
    EXPECT_NE(find(missingProject, c.failed), nullptr) << missingProject.toString();

    // P1 exists, so with the feature off only the report itself is missing.
    platform.setFeature(c.feature, false);
    auto [noReport, v2] = read(c.type, "P1");
    const framework::Diagnostic* x = find(noReport, c.unavailable);
    EXPECT_NE(x, nullptr) << noReport.toString();
    // Skips the detail check, which would dereference null, but lets the remaining case run.
    if (x == nullptr) continue;
    EXPECT_EQ(x->detail, c.detail);
    platform.setFeature(c.feature, true);
  }
}

}  // namespace
}  // namespace zervtest
