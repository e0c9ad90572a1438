// zerv_branding under the real Terraform CLI: the scope, the whole brand, the reset and the import.
#include <string>

#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

TEST_F(TerraformAcceptance, BrandingScopeFromPermissions) {
  platform.put("branding", "install", {{"stored", json::object()}, {"tenant_overrides_enabled", true}});
  struct Case {
    const char* name;
    json permissions;  // null: the default administrator; "404": no permissions endpoint
    std::string want;
  } cases[] = {
      {"platform administrator", nullptr, "install"},
      {"member of a multi-tenant installation", {{"edition", "multi"}, {"platform_admin", false}}, "organization"},
      {"no permissions endpoint", "404", "install"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform.setFeature("permissions", c.permissions != "404");
    if (c.permissions.is_object()) platform.put("permissions", "me", c.permissions);
    else platform.erase("permissions", "me");
    configure("resource \"zerv_branding\" \"b\" {\n  product_name = \"Acme\"\n}\n");
    expectExit(tf->apply(), 0);
    EXPECT_EQ(tf->values("zerv_branding.b")["scope"], c.want);
    EXPECT_EQ(platform.record("branding", c.want)["stored"]["product_name"], "Acme");
    expectExit(tf->planDetailed(), 0);
    expectExit(tf->destroy(), 0);
  }
}

TEST_F(TerraformAcceptance, BrandingWholeBrandAndReset) {
  platform.put("branding", "install",
               {{"stored", {{"login_text", "Set in the console"}, {"logo_light_url", "/a/l.png"}, {"logo_light_uploaded", true}}},
                {"tenant_overrides_enabled", true}});
  configure(R"(resource "zerv_branding" "b" {
  scope         = "install"
  product_name  = "Acme"
  primary_color = "#2563EB"
  footer_links  = [{ label = "Docs", url = "https://docs.example.test" }]
}
)");
  expectExit(tf->apply(), 0);
  json sent;
  for (const auto& r : platform.server().requests())
    if (r.method == "PUT") sent = json::parse(r.body);
  ASSERT_TRUE(sent.is_object());
  EXPECT_EQ(sent["product_name"], "Acme");
  for (const char* unset : {"company_name", "login_text", "logo_light_url", "support_url", "powered_by"})
    EXPECT_TRUE(sent.contains(unset) && sent[unset].is_null()) << unset << ": " << sent.dump();
  EXPECT_FALSE(sent.contains("tenant_overrides_enabled")) << sent.dump();
  json stored = platform.record("branding", "install")["stored"];
  EXPECT_EQ(stored["logo_light_uploaded"], true);
  EXPECT_FALSE(stored.contains("login_text"));
  EXPECT_TRUE(tf->values("zerv_branding.b")["logo_light_url"].is_null());
  expectExit(tf->planDetailed(), 0);

  expectExit(tf->destroy(), 0);
  json after = platform.record("branding", "install");
  EXPECT_FALSE(after["stored"].contains("product_name")) << after.dump();
  EXPECT_FALSE(after["stored"].contains("footer_links")) << after.dump();
  EXPECT_EQ(after["tenant_overrides_enabled"], true);
}

// The scope decided from the permissions, the organisation-brand switch as it is and the defaults the
// platform fills into the effective brand: none of them shows after an apply, a refresh or an import.
TEST_F(TerraformAcceptance, BrandingLifecycle) {
  platform.put("branding", "install", {{"stored", json::object()}, {"tenant_overrides_enabled", true}});
  const std::string brand =
      "resource \"zerv_branding\" \"b\" {\n  product_name  = \"Acme\"\n  primary_color = \"#2563EB\"\n";
  runLifecycle({
      .address = "zerv_branding.b",
      .create = brand + "}\n",
      .created = [](FakePlatform& p, const json& s) {
        EXPECT_EQ(p.record("branding", "install")["stored"]["product_name"], "Acme");
        EXPECT_EQ(s["scope"], "install");
        EXPECT_EQ(s["tenant_branding_enabled"], true);
        EXPECT_TRUE(s["dark_color"].is_null());  // the platform's default stays unset
      },
      .update = brand +
                "  login_text    = \"Welcome\"\n"
                "  footer_links  = [{ label = \"Docs\", url = \"https://docs.example.test\" }]\n}\n",
      .updateShows = "+ login_text",
      .drift = [](FakePlatform& p, const json&) {
        p.with([](json& r) { r["branding"]["install"]["stored"]["login_text"] = "Set in the console"; });
      },
      .driftShows = "\"Set in the console\" -> \"Welcome\"",
      .importID = [](const json& s) { return s["scope"].get<std::string>(); },
      .exists = [](FakePlatform& p, const json&) {
        return p.record("branding", "install")["stored"].contains("product_name");
      },
  });
}

// Where the caller's rights decide the organisation's brand, an install-only setting could never be
// written: the plan refuses it, and nothing is written to the platform.
TEST_F(TerraformAcceptance, BrandingInstallOnlySettingsOfADecidedOrganizationScopeAreRefusedAtPlan) {
  platform.put("branding", "install", {{"stored", json::object()}, {"tenant_overrides_enabled", true}});
  platform.put("permissions", "me", {{"edition", "multi"}, {"platform_admin", false}});
  struct Case {
    const char* setting;
    const char* detail;
  } cases[] = {
      {"tenant_branding_enabled = true", "tenant_branding_enabled is set on the install scope."},
      {"powered_by = false", "powered_by is a platform decision; set it on the install scope."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    configure(std::string("resource \"zerv_branding\" \"b\" {\n  product_name = \"Acme\"\n  ") + c.setting + "\n}\n");
    for (const char* step : {"plan", "apply"}) {
      auto r = std::string(step) == "plan" ? tf->plan() : tf->apply();
      expectExit(r, 1);
      expectShows(r, "Install-only setting");
      expectShows(r, c.detail);
    }
    EXPECT_EQ(platform.count("PUT", "/api/"), 0u);
    EXPECT_FALSE(platform.record("branding", "organization")["stored"].contains("product_name"));
  }

  // An existing organisation brand that the configuration gives an install-only setting later.
  configure("resource \"zerv_branding\" \"b\" {\n  product_name = \"Acme\"\n}\n");
  expectExit(tf->apply(), 0);
  EXPECT_EQ(tf->values("zerv_branding.b")["scope"], "organization");
  const std::size_t written = platform.count("PUT", "/api/");
  configure("resource \"zerv_branding\" \"b\" {\n  product_name = \"Acme\"\n  powered_by   = true\n}\n");
  auto r = tf->plan();
  expectExit(r, 1);
  expectShows(r, "Install-only setting");
  EXPECT_EQ(platform.count("PUT", "/api/"), written);
}

// A module of an organisation brand that passes its inputs on, each null unless its caller sets it: with
// powered_by and tenant_branding_enabled left unset it validates, plans and applies, and the next plan is
// empty.
TEST_F(TerraformAcceptance, BrandingModuleWithNullInputs) {
  platform.put("branding", "install", {{"stored", json::object()}, {"tenant_overrides_enabled", true}});
  platform.put("permissions", "me", {{"edition", "multi"}, {"platform_admin", false}});
  tf->write("modules/brand/main.tf", TerraformCLI::requiredProviders() + R"(
variable "product_name" {
  type    = string
  default = null
}
variable "powered_by" {
  type    = bool
  default = null
}
variable "tenant_branding_enabled" {
  type    = bool
  default = null
}
resource "zerv_branding" "b" {
  scope                   = "organization"
  product_name            = var.product_name
  powered_by              = var.powered_by
  tenant_branding_enabled = var.tenant_branding_enabled
}
)");
  configure(R"(
variable "name" {
  type = string
}
module "brand" {
  source       = "./modules/brand"
  product_name = var.name
}
)");
  const std::vector<std::string> var = {"-var", "name=Acme"};
  expectExit(tf->validate(), 0);
  expectExit(tf->apply(var), 0);
  EXPECT_EQ(platform.record("branding", "organization")["stored"]["product_name"], "Acme");
  auto again = tf->planDetailed(var);
  EXPECT_EQ(again.exit, 0) << again.text();
}

TEST_F(TerraformAcceptance, BrandingImportWithoutAConfiguredProvider) {
  // The API URL comes from a value that is only known after an apply: the provider stays unconfigured
  // while the plan imports (`terraform import` itself refuses such a provider configuration).
  auto write = [&](const std::string& id) {
    tf->write("main.tf", TerraformCLI::requiredProviders() + R"(
resource "terraform_data" "api" {
  input = "unused"
}
provider "zerv" {
  api_url = terraform_data.api.output
  token   = "t"
}
import {
  to = zerv_branding.b
  id = ")" + id + R"("
}
resource "zerv_branding" "b" {
  product_name = "Acme"
}
)");
  };
  write("Install");
  expectExit(tf->init(), 0);
  auto refused = tf->plan();
  expectExit(refused, 1);
  EXPECT_NE(refused.text().find("Invalid import id"), std::string::npos) << refused.text();
  EXPECT_NE(refused.text().find("Use install or organization."), std::string::npos) << refused.text();

  // The import needs no client; only the read after it asks for the provider's settings.
  write("organization");
  auto r = tf->plan();
  EXPECT_EQ(r.text().find("Invalid import id"), std::string::npos) << r.text();
  EXPECT_NE(r.text().find("zerv_branding.b: Preparing import... [id=organization]"), std::string::npos) << r.text();
  EXPECT_NE(r.text().find("Zerv provider not configured"), std::string::npos) << r.text();
  EXPECT_EQ(platform.server().requests().size(), 0u);
}

}  // namespace
}  // namespace zervtest
