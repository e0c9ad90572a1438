/*
 * Tests the choice of scope, the request paths and the tolerant reading of branding answers. The
 * first two tests go through the fixture's client and server; the last one decodes JSON directly
 * and tries the readers on it.
 */
#include "cli/pkg/zerv/branding.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using zervtest::Reply;
using BrandingTest = APITest;

// Only the exact edition "multi" together with no administrator right gives "organization".
// "Multi" falls back to "install", as does an answer without an edition.
TEST_F(BrandingTest, ScopeFollowsEditionAndAdministration) {
  struct Case {
    const char* answer;  // nullptr: the API has no permissions endpoint
    const char* want;
  };
  for (const Case& tc : std::vector<Case>{{R"({"edition":"multi","platform_admin":true})", "install"},
                                          {R"({"edition":"multi","platform_admin":false})", "organization"},
                                          {R"({"edition":"Multi"})", "install"},
                                          {R"({"edition":"single"})", "install"},
                                          {R"({})", "install"},
                                          {nullptr, "install"}}) {
    // Removes the reply of the previous row; otherwise the nullptr row would still get an answer
    // and the case of a missing endpoint would go untested.
    server.clear();
    if (tc.answer) server.on("GET", "/api/auth/permissions", Reply::json(200, tc.answer));
    auto scope = BrandingScope(client, ctx);
    ASSERT_TRUE(scope) << scope.error().message();
    EXPECT_EQ(*scope, tc.want) << (tc.answer ? tc.answer : "404");
  }
  // A server error must come back as an error and not turn into "install".
  server.on("GET", "/api/auth/permissions", Reply::json(500, R"({"message":"down"})"));
  auto failed = BrandingScope(client, ctx);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(statusIs(failed.error(), 500));
}

TEST_F(BrandingTest, ScopePathsAndTolerantDecoding) {
  server.on("GET", "/api/admin/branding", Reply::json(200, R"({"stored":[],"branding":null,"tenant_overrides_enabled":true})"));
  // The "x" in this answer must not show up in the result: Scope is the text the caller asked for.
  server.on("GET", "/api/tenant/branding", Reply::json(200, R"({"scope":"x","stored":{"product_name":"Acme"},"branding":"odd","enabled":false})"));
  // Anything but the exact word "organization" uses the admin path, yet Scope still returns the
  // text as it was given.
  for (const char* scope : {"install", "", "Organization"}) {
    auto b = GetBranding(client, ctx, scope);
    ASSERT_TRUE(b) << scope << ": " << b.error().message();
    EXPECT_EQ(last().path, "/api/admin/branding");
    EXPECT_EQ(b->Scope, scope);
    EXPECT_TRUE(b->Stored.empty());
    EXPECT_TRUE(b->TenantOverridesEnabled);
  }
  auto org = GetBranding(client, ctx, "organization");
  ASSERT_TRUE(org) << org.error().message();
  EXPECT_EQ(org->Scope, "organization");
  EXPECT_EQ(org->StoredString("product_name"), std::make_pair(std::string("Acme"), true));
  EXPECT_TRUE(org->Branding.empty());
  EXPECT_TRUE(org->Enabled.has_value() && !*org->Enabled);

  server.on("PUT", "/api/tenant/branding", Reply::json(200, R"({"stored":{"product_name":"New"}})"));
  // The null must be sent, not left out. The fields come from a sorted map, which is why
  // logo_light_url is first in the body.
  auto put = UpdateBranding(client, ctx, "organization", {{"product_name", "New"}, {"logo_light_url", nullptr}});
  ASSERT_TRUE(put) << put.error().message();
  EXPECT_EQ(last().body, R"({"logo_light_url":null,"product_name":"New"})");
  EXPECT_EQ(put->Scope, "organization");

  // Tolerance covers the members only: an answer that is itself an array is an error.
  server.on("GET", "/api/admin/branding", Reply::json(200, R"(["not an object"])"));
  EXPECT_FALSE(GetBranding(client, ctx, "install"));
}

// The text "true" is no boolean, so logo_dark does not count as uploaded. product_name has a true
// flag but is not an image setting, and favicon has no flag. A number and an empty text both read
// as not set.
TEST(BrandingSettings, StoredReaders) {
  auto b = base::json::unmarshal<BrandingSettings>(
      R"({"stored":{"logo_light_uploaded":true,"logo_dark_uploaded":"true","product_name_uploaded":true,"n":3,"e":"",)"
      R"("footer_links":[{"label":"Docs","url":"https://d"},"junk",{"label":7,"url":"https://x"}]}})");
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_TRUE(b->Uploaded("logo_light_url"));
  EXPECT_FALSE(b->Uploaded("logo_dark_url"));
  EXPECT_FALSE(b->Uploaded("product_name"));
  EXPECT_FALSE(b->Uploaded("favicon_url"));
  EXPECT_EQ(b->StoredString("n"), std::make_pair(std::string(), false));
  EXPECT_EQ(b->StoredString("e"), std::make_pair(std::string(), false));
  EXPECT_EQ(b->StoredString("missing"), std::make_pair(std::string(), false));
  // "junk" is skipped as it is no object; the last link keeps its URL, and its numeric label is
  // left empty.
  EXPECT_EQ(b->FooterLinks(), (std::vector<FooterLink>{{"Docs", "https://d"}, {"", "https://x"}}));

  // A text, a null and an object in place of the list each give no links, and the settings around
  // them still decode.
  for (const char* links : {"\"a string\"", "null", "{}"}) {
    auto odd = base::json::unmarshal<BrandingSettings>(std::string(R"({"stored":{"footer_links":)") + links + "}}");
    ASSERT_TRUE(odd) << links;
    EXPECT_TRUE(odd->FooterLinks().empty()) << links;
  }
}

}  // namespace
}  // namespace zerv
