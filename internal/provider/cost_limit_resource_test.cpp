// zerv_cost_limit: the amount rule on the number as Terraform sends it.
#include "internal/provider/cost_limit_resource.hpp"

#include <gtest/gtest.h>

#include <string>

#include "internal/framework/state.hpp"

namespace provider {
namespace {

using framework::Value;

// Runs the validator through the framework's own entry point, so the diagnostic's path is checked
// as well as its text.
TEST(CostLimitAmount, DecimalsAndBounds) {
  struct Case {
    std::string text;  // the configured number
    bool ok;
    std::string shown;  // the text the detail quotes
  } cases[] = {
      {"0.001", true, ""},       {"12.345", true, ""},          {"1e9", true, ""},
      {"1000000000", true, ""},  {"7", true, ""},               {"0", false, "0"},
      {"-5", false, "-5"},       {"0.0005", false, "0.0005"},   {"12.3456", false, "12.3456"},
      {"1000000000.5", false, "1000000000.5"},                  {"1e-4", false, "0.0001"},
      {"12.3450", true, ""},
  };
  // An empty configuration is enough, because the amount rule looks only at its own value.
  const framework::Config config(nullptr, framework::Type::Object({}), Value::ObjectVal({}));
  for (const auto& c : cases) {
    // The rule sees the number and not its spelling: "12.3450" passes because its last zero adds
    // no decimal, and "1e-4" is quoted as "0.0001".
    auto number = framework::Decimal::parse(c.text);
    EXPECT_TRUE(number) << c.text;
    if (!number) continue;
    framework::Diagnostics diags;
    framework::validator::run({costLimitAmount()}, framework::Path::Root("amount"), Value::NumberVal(*number), config,
                              diags);
    if (c.ok) {
      EXPECT_TRUE(diags.empty()) << c.text << ": " << diags.toString();
      continue;
    }
    EXPECT_EQ(diags.size(), 1u) << c.text;
    // EXPECT_EQ does not end the test, so this check keeps diags[0] from being read when the list
    // is empty.
    if (diags.size() != 1u) continue;
    EXPECT_EQ(diags[0].summary, "Invalid amount");
    EXPECT_EQ(diags[0].path, framework::Path::Root("amount"));
    EXPECT_EQ(diags[0].detail,
              "The amount must be greater than 0, at most 1000000000 and have at most three decimals (got " + c.shown +
                  ").");
  }
  // Values without a number, null or unknown, must give no diagnostic.
  for (const Value& v : {Value::Null(framework::Type::Number()), Value::Unknown(framework::Type::Number())}) {
    framework::Diagnostics diags;
    framework::validator::run({costLimitAmount()}, framework::Path::Root("amount"), v, config, diags);
    EXPECT_TRUE(diags.empty());
  }
}

}  // namespace
}  // namespace provider
