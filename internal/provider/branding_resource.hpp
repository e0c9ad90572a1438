// zerv_branding: the white-label brand of the console, the login page and the e-mails, of the
// installation (`install`) or of an organisation (`organization`). Terraform owns the whole brand.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/pkg/zerv/branding.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"

namespace provider {

struct brandingModel {
  types::String ID, Scope;
  types::String ProductName, CompanyName, PrimaryColor, AccentColor, DarkColor, LightColor, DefaultTheme,
      LoginHeadline, LoginText, SupportEmail, SupportURL, EmailFromName, LogoLightURL, LogoDarkURL, LogoMarkURL,
      FaviconURL, EmailLogoURL;
  types::List FooterLinks;
  types::Bool PoweredBy, TenantBrandingEnabled;
  static const framework::Fields<brandingModel>& fields();

  // The 17 texts by their attribute name, which is also their member name in the API's brand.
  std::vector<std::pair<std::string, types::String*>> texts();
  std::vector<std::pair<std::string, const types::String*>> texts() const;

  // Writes the API's brand into the model. `applied`: the model holds the plan just written, so the
  // configured texts, footer_links and powered_by stay as they are (the platform may normalise or drop
  // what it stores); otherwise they become what the platform holds.
  void fromAPI(const zerv::BrandingSettings& b, bool applied, framework::Diagnostics& diags);
};

// The attribute types of one footer link.
const types::AttrTypes& footerLinkAttrTypes();

// The update body for a scope: the whole brand, each unset setting as null. For `install` also
// powered_by, and tenant_overrides_enabled only when tenant_branding_enabled is known.
std::map<std::string, zerv::Json> brandingFields(const brandingModel& m, const std::string& scope,
                                                 framework::Diagnostics& diags);

std::unique_ptr<framework::Resource> NewBrandingResource();

}  // namespace provider
