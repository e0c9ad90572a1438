// zerv_branding: the whole-brand update body, the brand as the state keeps it and the write that an
// organisation's brand refuses.
#include "internal/provider/branding_resource.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/pkg/base/json.hpp"
#include "testing/fake_server.hpp"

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

using zervtest::Reply;

// The apply writes no install-only setting to an organisation's brand, also where the plan could not
// refuse it (the scope the caller's rights give was not known then, or differed): nothing is written.
class BrandingWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    auto api = zerv::Client::New(zerv::Options{.APIURL = server.url(), .Token = "t", .Retries = -1});
    ASSERT_TRUE(api) << api.error().message();
    resource = NewBrandingResource();
    framework::resource::ConfigureResponse configured;
    resource->Configure(ctx, {.providerData = std::make_shared<Client>(*api, std::chrono::seconds(2))}, configured);
    ASSERT_FALSE(configured.diagnostics.hasError()) << configured.diagnostics.toString();
    resource->Schema(ctx, {}, schema);
    server.on("GET", "/api/auth/permissions", [this](const zervtest::RecordedRequest&) {
      return Reply::json(200, admin ? R"({"edition":"multi","platform_admin":true})"
                                    : R"({"edition":"multi","platform_admin":false})");
    });
    const char* saved = R"({"stored":{"product_name":"Acme"},"tenant_overrides_enabled":true})";
    server.on("PUT", "/api/admin/branding", Reply::json(200, saved));
    server.on("PUT", "/api/tenant/branding", Reply::json(200, saved));
  }
  // A brand with `set` and every other attribute null, as a plan, a configuration or a state (`D`).
  template <class D>
  D brand(const std::map<std::string, framework::Value>& set) const {
    const framework::Type t = schema.schema.type();
    framework::Value::Attributes all;
    for (const auto& a : schema.schema.attributes) {
      auto it = set.find(a.name());
      all.emplace(a.name(), it != set.end() ? it->second : framework::Value::Null(a.type()));
    }
    return D(&schema.schema, t, framework::Value::ObjectVal(t, std::move(all)));
  }
  // The state a create starts from.
  framework::State none() const {
    return framework::State(&schema.schema, schema.schema.type(), framework::Value::Null(schema.schema.type()));
  }
  std::vector<std::string> puts() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.method == "PUT") out.push_back(r.path + " " + r.body);
    return out;
  }

  zervtest::FakeServer server;
  std::atomic<bool> admin = false;  // the caller administers the platform: its brand is the installation's
  std::unique_ptr<framework::Resource> resource;
  framework::resource::SchemaResponse schema;
  base::Context ctx = base::Context::background();
};

TEST_F(BrandingWrite, AnOrganizationBrandGetsNoInstallOnlySetting) {
  using framework::Value;
  const Value name = Value::StringVal("Acme");
  const Value unknown = Value::Unknown(framework::Type::String());
  struct Case {
    const char* what;
    const char* setting;
    Value value;
    const char* detail;
    bool update;  // an update of a brand whose state holds the organisation's scope, else a create
  } cases[] = {
      {"create, powered_by", "powered_by", Value::BoolVal(true),
       "powered_by is a platform decision; set it on the install scope.", false},
      {"create, tenant_branding_enabled", "tenant_branding_enabled", Value::BoolVal(false),
       "tenant_branding_enabled is set on the install scope.", false},
      {"update, powered_by", "powered_by", Value::BoolVal(false),
       "powered_by is a platform decision; set it on the install scope.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto config = brand<framework::Config>({{"product_name", name}, {c.setting, c.value}});
    framework::Diagnostics diags;
    if (c.update) {
      framework::resource::UpdateRequest req;
      req.config = config;
      req.plan = brand<framework::Plan>({{"id", Value::StringVal("organization")},
                                         {"scope", Value::StringVal("organization")},
                                         {"product_name", name},
                                         {c.setting, c.value}});
      req.state = brand<framework::State>({{"id", Value::StringVal("organization")},
                                           {"scope", Value::StringVal("organization")},
                                           {"product_name", name}});
      framework::resource::UpdateResponse resp;
      resp.state = req.state;
      resource->Update(ctx, req, resp);
      diags = resp.diagnostics;
      EXPECT_EQ(resp.state.raw, req.state.raw) << "the state stays as it was";
    } else {
      framework::resource::CreateRequest req;
      req.config = config;
      req.plan = brand<framework::Plan>({{"id", unknown}, {"scope", unknown}, {"product_name", name},
                                         {c.setting, c.value}});
      framework::resource::CreateResponse resp;
      resp.state = none();
      resource->Create(ctx, req, resp);
      diags = resp.diagnostics;
    }
    if (diags.size() == 1) {
      EXPECT_EQ(diags[0].summary, "Install-only setting");
      EXPECT_EQ(diags[0].detail, c.detail);
      EXPECT_EQ(diags[0].path, framework::Path::Root(c.setting));
    } else {
      ADD_FAILURE() << "one diagnostic expected: " << diags.toString();
    }
    EXPECT_EQ(puts(), std::vector<std::string>{});
  }

  // The installation's brand takes the same setting.
  admin = true;
  framework::resource::CreateRequest req;
  req.config = brand<framework::Config>({{"product_name", name}, {"powered_by", Value::BoolVal(true)}});
  req.plan = brand<framework::Plan>({{"id", unknown}, {"scope", unknown}, {"product_name", name},
                                     {"powered_by", Value::BoolVal(true)}});
  framework::resource::CreateResponse resp;
  resp.state = none();
  resource->Create(ctx, req, resp);
  EXPECT_FALSE(resp.diagnostics.hasError()) << resp.diagnostics.toString();
  const auto sent = puts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].starts_with("/api/admin/branding ")) << sent[0];
  EXPECT_NE(sent[0].find(R"("powered_by":true)"), std::string::npos) << sent[0];
}

}  // namespace
}  // namespace provider
