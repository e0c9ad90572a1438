/*
 * Reads and writes the branding of one scope and finds out which scope the caller manages.
 * GetBranding and UpdateBranding choose the path from the scope and let the client decode the
 * answer through the codec at the end, which tolerates odd members. They set Scope after the
 * decode, because the codec clears it. The readers on BrandingSettings then check the kind of a
 * stored value before they use it.
 */
#include "cli/pkg/zerv/branding.hpp"

#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/permissions.hpp"

namespace zerv {
namespace {

// The answer as it arrives. The two maps are kept as raw JSON so that an array or a text in their
// place does not fail the whole decode; objectOrEmpty sorts that out afterwards.
struct brandingFields {
  Json stored;
  Json branding;
  bool tenantOverridesEnabled = false;
  std::optional<bool> enabled;
  static constexpr std::string_view jsonName = "BrandingSettings";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = brandingFields;
    return std::tuple{field("stored", &C::stored), field("branding", &C::branding),
                      field("tenant_overrides_enabled", &C::tenantOverridesEnabled), field("enabled", &C::enabled)};
  }
};

// An object's members, or nothing for any other value or a member that does not decode.
std::map<std::string, Json> objectOrEmpty(const Json& raw) {
  std::map<std::string, Json> out;
  // decodeInto yields an error when it fails; clearing then drops members that were already read,
  // so the result is never half filled.
  if (raw.is_object() && base::json::decodeInto(raw, out)) out.clear();
  return out;
}

std::string brandingPath(std::string_view scope) {
  // The comparison is exact: "Organization" with a capital goes to the admin path.
  return scope == "organization" ? "/tenant/branding" : "/admin/branding";
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& brandingUploadKeys() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The transparent comparison lets callers search with a string_view.
  static const std::map<std::string, std::string, std::less<>> table = {
      {"logo_light_url", "logo_light"}, {"logo_dark_url", "logo_dark"}, {"logo_mark_url", "logo_mark"},
      {"favicon_url", "favicon"},       {"email_logo_url", "email_logo"},
  };
  return table;
}

std::pair<std::string, bool> BrandingSettings::StoredString(std::string_view key) const {
  auto it = Stored.find(std::string(key));
  if (it == Stored.end() || !it->second.is_string()) return {"", false};
  std::string text = it->second.get<std::string>();
  // Must be worked out before the text is moved into the result.
  bool set = !text.empty();
  return {std::move(text), set};
}

bool BrandingSettings::Uploaded(std::string_view setting) const {
  const auto& keys = brandingUploadKeys();
  auto asset = keys.find(setting);
  if (asset == keys.end()) return false;
  // For "logo_light_url" the asset is "logo_light" and the flag looked up is
  // "logo_light_uploaded". The boolean check has to come before the get, which would throw on a
  // text such as "true".
  auto it = Stored.find(asset->second + "_uploaded");
  return it != Stored.end() && it->second.is_boolean() && it->second.get<bool>();
}

std::vector<FooterLink> BrandingSettings::FooterLinks() const {
  std::vector<FooterLink> out;
  auto it = Stored.find("footer_links");
  if (it == Stored.end() || it->second.is_null() || !it->second.is_array()) return out;
  // Links are read one by one: an entry that is no object is skipped, a member of the wrong kind is
  // left empty.
  for (const auto& item : it->second) {
    if (!item.is_object()) continue;
    FooterLink link;
    (void)base::json::decodeInto(item, link);
    out.push_back(std::move(link));
  }
  return out;
}

base::Result<BrandingSettings> GetBranding(const Client& c, const base::Context& ctx, std::string_view scope) {
  BrandingSettings out;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = brandingPath(scope)}, out)) return base::fail(err);
  out.Scope = std::string(scope);
  return out;
}

base::Result<BrandingSettings> UpdateBranding(const Client& c, const base::Context& ctx, std::string_view scope,
                                              const std::map<std::string, Json>& fields) {
  request req{.Method = "PUT", .Path = brandingPath(scope)};
  // Starts as an object so that an empty set of fields is sent as {} and not as null.
  Json body = Json::object();
  for (const auto& [k, v] : fields) body[k] = v;
  req.Body = std::move(body);
  BrandingSettings out;
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);
  out.Scope = std::string(scope);
  return out;
}

base::Result<std::string> BrandingScope(const Client& c, const base::Context& ctx) {
  auto perms = GetPermissions(c, ctx);
  if (!perms) {
    // Only a missing endpoint means "install"; any other error goes to the caller, so an outage is
    // not mistaken for a scope.
    if (base::is(perms.error(), ErrNotSupported)) return std::string("install");
    return base::fail(perms.error());
  }
  if (perms->Edition == "multi" && !perms->PlatformAdmin) return std::string("organization");
  return std::string("install");
}

}  // namespace zerv

namespace base::json {

Error Codec<zerv::BrandingSettings>::decode(const Json& j, zerv::BrandingSettings& out) {
  zerv::brandingFields f;
  // Decoding goes into a local record first, so `out` is untouched when the answer as a whole does
  // not decode.
  if (auto err = decodeInto(j, f)) return err;
  // Drops any scope left from earlier use; one in the answer is not read at all.
  out.Scope.clear();
  out.Stored = zerv::objectOrEmpty(f.stored);
  out.Branding = zerv::objectOrEmpty(f.branding);
  out.TenantOverridesEnabled = f.tenantOverridesEnabled;
  out.Enabled = f.enabled;
  return {};
}

}  // namespace base::json
