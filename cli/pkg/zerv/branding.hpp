// The white-label branding of the console, the login page and the e-mails, per scope: "install" (the
// installation's brand) or "organization" (an organisation's own brand in the multi-tenant edition).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// One link of the console footer.
struct FooterLink {
  std::string Label;
  std::string URL;
  friend bool operator==(const FooterLink&, const FooterLink&) = default;
  static constexpr std::string_view jsonName = "FooterLink";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("label", &FooterLink::Label), field("url", &FooterLink::URL)};
  }
};

// The branding of one scope. Stored and Branding are maps, never absent: anything but an object in the
// answer reads as an empty map.
struct BrandingSettings {
  std::string Scope;                   // the scope asked for; set by the call, never read from the answer
  std::map<std::string, Json> Stored;  // the stored settings by name, with a `<asset>_uploaded` flag per image
  std::map<std::string, Json> Branding;
  bool TenantOverridesEnabled = false;  // organisations may set their own brand
  std::optional<bool> Enabled;

  // The stored text under key; false when it is absent, not a text, or empty.
  std::pair<std::string, bool> StoredString(std::string_view key) const;
  // Whether the image setting (say "logo_light_url") holds an uploaded image: its asset's
  // `<asset>_uploaded` flag is the boolean true.
  bool Uploaded(std::string_view setting) const;
  // The stored footer links; whatever does not read as a list of links is dropped.
  std::vector<FooterLink> FooterLinks() const;

  static constexpr std::string_view jsonName = "BrandingSettings";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = BrandingSettings;
    return std::tuple{field("scope", &C::Scope), field("stored", &C::Stored), field("branding", &C::Branding),
                      field("tenant_overrides_enabled", &C::TenantOverridesEnabled),
                      field("enabled", &C::Enabled, base::json::kOmitEmpty)};
  }
};

// Image setting to the asset key under which the console keeps an uploaded image.
const std::map<std::string, std::string, std::less<>>& brandingUploadKeys();

// GET /tenant/branding for the scope "organization", /admin/branding for any other scope text.
base::Result<BrandingSettings> GetBranding(const Client& c, const base::Context& ctx, std::string_view scope);
// PUT to the scope's path with the fields as one object (a null value is sent as null); sent once.
base::Result<BrandingSettings> UpdateBranding(const Client& c, const base::Context& ctx, std::string_view scope,
                                              const std::map<std::string, Json>& fields);
// The scope the caller manages: "organization" for a caller of the multi-tenant edition who is no
// platform administrator, else "install" (also when the API has no permissions endpoint).
base::Result<std::string> BrandingScope(const Client& c, const base::Context& ctx);

}  // namespace zerv

namespace base::json {
template <>
struct Codec<zerv::BrandingSettings> : RecordCodec<zerv::BrandingSettings> {
  static Error decode(const Json& j, zerv::BrandingSettings& out);
};
}  // namespace base::json
