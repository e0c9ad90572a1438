// zerv_branding: the whole-brand update body and the brand as the state keeps it.
#include "internal/provider/branding_resource.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cli/pkg/base/json.hpp"

namespace provider {
namespace {

brandingModel blank() {
  brandingModel m;
  m.FooterLinks = types::ListNull(types::ObjectType(footerLinkAttrTypes()));
  return m;
}

types::List links(std::vector<std::pair<std::string, std::string>> rows) {
  framework::Diagnostics d;
  framework::Value::Elements elems;
  for (auto& [label, url] : rows)
    elems.push_back(framework::Value::ObjectVal(
        {{"label", framework::Value::StringVal(label)}, {"url", framework::Value::StringVal(url)}}));
  return types::ListValue(types::ObjectType(footerLinkAttrTypes()), elems, d);
}

zerv::BrandingSettings brand(const std::string& scope, const char* stored) {
  auto b = base::json::unmarshal<zerv::BrandingSettings>(std::string(R"({"stored":)") + stored +
                                                         R"(,"tenant_overrides_enabled":true})");
  EXPECT_TRUE(b) << b.error().message();
  b->Scope = scope;
  return *b;
}

TEST(BrandingFields, TheWholeBrandWithUnsetAsNull) {
  const std::string allTextsNull =
      R"("accent_color":null,"company_name":null,"dark_color":null,"default_theme":null,"email_from_name":null,)"
      R"("email_logo_url":null,"favicon_url":null)";
  struct Case {
    const char* name;
    brandingModel model;
    std::string scope, want;
  };
  brandingModel onlyName = blank();
  onlyName.ProductName = types::StringValue("Acme");
  brandingModel withSwitch = onlyName;
  withSwitch.TenantBrandingEnabled = types::BoolValue(false);
  withSwitch.PoweredBy = types::BoolValue(true);
  withSwitch.FooterLinks = links({{"Docs", "https://d"}});
  brandingModel emptyLinks = blank();
  emptyLinks.FooterLinks = links({});
  emptyLinks.TenantBrandingEnabled = types::BoolUnknown();
  const std::string tail =
      R"("light_color":null,"login_headline":null,"login_text":null,"logo_dark_url":null,"logo_light_url":null,)"
      R"("logo_mark_url":null,)";
  const Case cases[] = {
      {"install, only a name", onlyName, "install",
       "{" + allTextsNull + R"(,"footer_links":null,)" + tail +
           R"("powered_by":null,"primary_color":null,"product_name":"Acme","support_email":null,"support_url":null})"},
      {"install with the switch", withSwitch, "install",
       "{" + allTextsNull + R"(,"footer_links":[{"label":"Docs","url":"https://d"}],)" + tail +
           R"("powered_by":true,"primary_color":null,"product_name":"Acme","support_email":null,"support_url":null,)"
           R"("tenant_overrides_enabled":false})"},
      {"organization: no install-only members", withSwitch, "organization",
       "{" + allTextsNull + R"(,"footer_links":[{"label":"Docs","url":"https://d"}],)" + tail +
           R"("primary_color":null,"product_name":"Acme","support_email":null,"support_url":null})"},
      {"an empty list is sent empty; an unknown switch is left out", emptyLinks, "install",
       "{" + allTextsNull + R"(,"footer_links":[],)" + tail +
           R"("powered_by":null,"primary_color":null,"product_name":null,"support_email":null,"support_url":null})"},
  };
  for (const auto& c : cases) {
    framework::Diagnostics d;
    auto fields = brandingFields(c.model, c.scope, d);
    EXPECT_FALSE(d.hasError()) << d.toString();
    zerv::Json body = zerv::Json::object();
    for (const auto& [k, v] : fields) body[k] = v;
    EXPECT_EQ(base::json::dump(body), c.want) << c.name;
  }
}

TEST(BrandingState, WhatTheStateKeeps) {
  // Read: the platform's values, an uploaded image left null while unset.
  brandingModel m = blank();
  m.LogoLightURL = types::StringNull();
  m.LogoDarkURL = types::StringValue("https://old");
  framework::Diagnostics d;
  m.fromAPI(brand("install",
                  R"({"product_name":"Acme","logo_light_url":"/assets/l.png","logo_light_uploaded":true,)"
                  R"("logo_dark_url":"/assets/d.png","logo_dark_uploaded":true,"login_text":"",)"
                  R"("company_name":5,"powered_by":"true"})"),
            false, d);
  EXPECT_EQ(m.ID, types::StringValue("install"));
  EXPECT_EQ(m.Scope, types::StringValue("install"));
  EXPECT_EQ(m.ProductName, types::StringValue("Acme"));
  EXPECT_TRUE(m.LogoLightURL.isNull());
  EXPECT_EQ(m.LogoDarkURL, types::StringValue("/assets/d.png"));  // set: the upload replaces it
  EXPECT_TRUE(m.LoginText.isNull());
  EXPECT_TRUE(m.CompanyName.isNull());
  EXPECT_TRUE(m.PoweredBy.isNull());
  EXPECT_EQ(m.TenantBrandingEnabled, types::BoolValue(true));
  EXPECT_TRUE(m.FooterLinks.isNull());

  struct LinkCase {
    const char* name;
    types::List held;
    const char* stored;
    types::List want;
  } linkCases[] = {
      {"an empty list stays empty", links({}), "{}", links({})},
      {"a list the platform dropped reads as null", links({{"a", "https://a"}}), "{}",
       types::ListNull(types::ObjectType(footerLinkAttrTypes()))},
      {"the platform's links", types::ListNull(types::ObjectType(footerLinkAttrTypes())),
       R"({"footer_links":[{"label":"b","url":"mailto:x@y"}]})", links({{"b", "mailto:x@y"}})},
  };
  for (const auto& c : linkCases) {
    brandingModel lm = blank();
    lm.FooterLinks = c.held;
    lm.fromAPI(brand("organization", c.stored), false, d);
    EXPECT_EQ(lm.FooterLinks, c.want) << c.name;
  }

  brandingModel org = blank();
  org.fromAPI(brand("organization", R"({"powered_by":true})"), false, d);
  EXPECT_TRUE(org.PoweredBy.isNull());
  // The organisation-brand switch is the install scope's: an organisation's brand, read or just written,
  // leaves it unset, as the configuration of that scope must.
  EXPECT_TRUE(org.TenantBrandingEnabled.isNull());
  brandingModel orgPlanned = blank();
  orgPlanned.TenantBrandingEnabled = types::BoolUnknown();
  orgPlanned.fromAPI(brand("organization", "{}"), true, d);
  EXPECT_TRUE(orgPlanned.TenantBrandingEnabled.isNull());
  brandingModel install = blank();
  install.fromAPI(brand("install", R"({"powered_by":false})"), false, d);
  EXPECT_EQ(install.PoweredBy, types::BoolValue(false));

  // Apply: what was configured stays, even where the platform stores it otherwise or not at all.
  brandingModel planned = blank();
  planned.PrimaryColor = types::StringValue("#ABC");
  planned.FooterLinks = links({{"a", "https://a"}, {"b", "https://b"}});
  planned.PoweredBy = types::BoolValue(true);
  planned.Scope = types::StringUnknown();
  planned.fromAPI(brand("install", R"({"primary_color":"#aabbcc","product_name":"Default",)"
                                   R"("footer_links":[{"label":"a","url":"https://a"}]})"),
                  true, d);
  EXPECT_EQ(planned.PrimaryColor, types::StringValue("#ABC"));
  EXPECT_TRUE(planned.ProductName.isNull());
  EXPECT_EQ(planned.FooterLinks, links({{"a", "https://a"}, {"b", "https://b"}}));
  EXPECT_EQ(planned.PoweredBy, types::BoolValue(true));
  EXPECT_EQ(planned.Scope, types::StringValue("install"));
  EXPECT_EQ(planned.TenantBrandingEnabled, types::BoolValue(true));
  EXPECT_FALSE(d.hasError()) << d.toString();
}

}  // namespace
}  // namespace provider
