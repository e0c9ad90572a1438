// The sameness rules and the ways resources apply them to the platform's answers and to plans.
#include "internal/provider/configured_form.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace provider {
namespace {

TEST(ConfiguredForm, SamenessRules) {
  struct Case {
    const char* rule;
    SameText same;
    std::string a, b;
    bool want;
  };
  const std::vector<Case> cases = {
      {"path", sameURLPath, "/mcp", "/mcp/", true},
      {"path", sameURLPath, "//mcp", "/mcp", true},
      {"path", sameURLPath, "/", "/", true},
      {"path", sameURLPath, "/mcp", "/MCP", false},
      {"path", sameURLPath, "/a/b", "/a", false},
      {"fold", sameFold, "Cy@Shop.example", "cy@shop.example", true},
      {"fold", sameFold, "cy@shop.example", "cy@shop.example.", false},
      {"fold", sameFold, "\xC3\x84", "\xC3\xA4", false},  // only ASCII letters fold
      {"host", sameHostName, "App.example.com", "app.example.com", true},
      {"host", sameHostName, "app.example.com.", "App.Example.com", true},
      {"host", sameHostName, "app.example.com", "www.example.com", false},
      {"host", sameHostName, "app.example.com..", "app.example.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.same(c.a, c.b), c.want) << c.rule << ": " << c.a << " / " << c.b;
    EXPECT_EQ(c.same(c.b, c.a), c.want) << c.rule << " (swapped): " << c.a << " / " << c.b;
  }
}

TEST(ConfiguredForm, KeepsTheHeldFormAndUnsetDefaults) {
  auto fresh = types::StringValue("cy@shop.example");
  keepForm(fresh, types::StringValue("Cy@Shop.example"), sameFold);
  EXPECT_EQ(fresh.valueString(), "Cy@Shop.example");

  fresh = types::StringValue("dee@shop.example");  // another user: drift shows
  keepForm(fresh, types::StringValue("Cy@Shop.example"), sameFold);
  EXPECT_EQ(fresh.valueString(), "dee@shop.example");

  fresh = types::StringValue("cy@shop.example");  // nothing held (an import): the platform's form
  keepForm(fresh, types::StringNull(), sameFold);
  EXPECT_EQ(fresh.valueString(), "cy@shop.example");

  auto port = types::Int64Value(8080);
  keepUnsetDefault(port, types::Int64Null(), types::Int64Value(8080));
  EXPECT_TRUE(port.isNull());
  port = types::Int64Value(9000);  // not the default: drift shows
  keepUnsetDefault(port, types::Int64Null(), types::Int64Value(8080));
  EXPECT_EQ(port.valueInt64(), 9000);
  port = types::Int64Value(8080);  // configured as the default: stays
  keepUnsetDefault(port, types::Int64Value(8080), types::Int64Value(8080));
  EXPECT_EQ(port.valueInt64(), 8080);
}

}  // namespace
}  // namespace provider
