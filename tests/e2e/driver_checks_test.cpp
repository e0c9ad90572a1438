// The Terraform stand-in refuses bad answers the way Terraform does: each case drives a plugin that
// breaks one rule and expects Terraform's summary and detail.
#include <gtest/gtest.h>

#include "testing/driver/plugin_driver.hpp"

namespace zervtest {
namespace {

TEST(DriverChecks, BadAnswersGetTerraformsErrors) {
#ifndef ZERV_E2E_ZERV_E2E_BADPLUGIN
  GTEST_SKIP() << "bad plugin not built";
#else
  // Raw strings, so quotes and backslashes are literal: p is the provider address in quotes, rp
  // the provider["..."] form quoted once more, with its inner quotes escaped. The messages use one
  // or the other.
  const std::string p = R"("registry.terraform.io/zerv/bad")";
  const std::string rp = R"("provider[\"registry.terraform.io/zerv/bad\"]")";
  struct Case {
    const char* name;
    bool thenDestroy;  // the failure shows when destroying (after a good apply)
    std::string summary;
    std::string detail;  // the start of the detail
  };
  // Expected values follow from the body below and the plugin: "change-config" configures mode "m"
  // and the plugin plans "changed", so the detail names both.
  std::vector<Case> cases = {
      {"change-config", false, "Provider produced invalid plan",
       "Provider " + p + " planned an invalid value for bad_thing.a.mode: planned value cty.StringVal(\"changed\") does not match config value cty.StringVal(\"m\")."},
      {"plan-write-only", false, "Provider produced invalid plan",
       "Provider " + p + " returned a value for the write-only attribute \"bad_thing.a.secret\" during planning."},
      {"unknown-after-apply", false, "Provider returned invalid result object after apply",
       "After the apply operation, the provider still indicated an unknown value for bad_thing.a.id."},
      {"drift-after-apply", false, "Provider produced inconsistent result after apply",
       "When applying changes to bad_thing.a, provider " + rp +
           " produced an unexpected new value: .mode: was cty.StringVal(\"m\"), but now cty.StringVal(\"drifted\")."},
      {"null-after-create", false, "Provider returned invalid result object after apply",
       "After applying a Create plan, the provider returned a null object for bad_thing.a."},
      {"keep-on-delete", true, "Provider returned invalid result object after apply",
       "After applying a Delete plan, the provider returned a non-null object for bad_thing.a."},
      {"nonnull-destroy", true, "Provider produced invalid plan",
       "Provider " + p + " planned a non-null destroy value for bad_thing.a."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new instance for each case, so no case starts with an object another one left behind.
    Terraform tf(Terraform::Options{.binary = ZERV_E2E_ZERV_E2E_BADPLUGIN, .providerSource = "registry.terraform.io/zerv/bad"});
    // The name is pasted into JSON unescaped, so case names must not contain quotes or
    // backslashes. The secret is set because "plan-write-only" needs a value to hand back.
    Configuration cfg{.resources = {{"bad_thing", "a", std::string(R"({"name": ")") + c.name + R"(", "mode": "m", "secret": "s"})"}}};
    Diagnostics d = tf.apply(cfg);
    if (c.thenDestroy) {
      EXPECT_FALSE(d.hasError()) << d.toString();
      // Without a successful apply there is nothing to destroy, and the destroy check would only
      // blur the first failure.
      if (d.hasError()) continue;
      d = tf.destroy(cfg);
    }
    EXPECT_TRUE(d.hasError()) << "no error";
    // errors()[0] below needs at least one error.
    if (!d.hasError()) continue;
    EXPECT_EQ(d.errors()[0].summary, c.summary) << d.toString();
    // rfind with position 0 can match only at the start, so this is a prefix test; text after the
    // expected part is allowed.
    EXPECT_EQ(d.errors()[0].detail.rfind(c.detail, 0), 0u) << d.errors()[0].detail;
  }
  // A replace path the schema does not have.
  Terraform tf(Terraform::Options{.binary = ZERV_E2E_ZERV_E2E_BADPLUGIN, .providerSource = "registry.terraform.io/zerv/bad"});
  Configuration cfg{.resources = {{"bad_thing", "a", R"({"name": "replace-bad-path", "mode": "m"})"}}};
  // The plugin sends the bad path only when a prior object exists, so this create has to succeed
  // first.
  ASSERT_FALSE(tf.apply(cfg).hasError());
  // Mode goes from "m" to "n", giving the next plan an update to work on.
  Configuration changed{.resources = {{"bad_thing", "a", R"({"name": "replace-bad-path", "mode": "n"})"}}};
  Plan plan = tf.plan(changed);
  ASSERT_TRUE(plan.diagnostics.hasError());
  EXPECT_EQ(plan.diagnostics.errors()[0].detail.rfind("Provider " + p + " has indicated \"requires replacement\" on bad_thing.a for a non-existent attribute path", 0), 0u)
      << plan.diagnostics.toString();
  // A well-behaved answer passes every check, and the state keeps no write-only value.
  Terraform good(Terraform::Options{.binary = ZERV_E2E_ZERV_E2E_BADPLUGIN, .providerSource = "registry.terraform.io/zerv/bad"});
  Configuration fine{.resources = {{"bad_thing", "a", R"({"name": "fine", "mode": "m", "secret": "s"})"}}};
  Diagnostics ok = good.apply(fine);
  EXPECT_FALSE(ok.hasError()) << ok.toString();
  // The configuration sets "s", but the plugin plans null and apply passes that on.
  EXPECT_TRUE(good.stateValue("bad_thing.a").get("secret")->isNull());
  // A second plan must find nothing to do, even though the configured secret and the null in the
  // state differ.
  EXPECT_TRUE(good.plan(fine).empty());
#endif
}

}  // namespace
}  // namespace zervtest
