/*
 * Reads the caller's residency, and reads or changes a tenant's security policy, through the
 * client. Each call sends one request and returns the data member of the answer; the tenant calls
 * build their path first, so a bad tenant ID fails before anything is sent. A Residency is decoded
 * by the codec at the end, which reads into a looser wire struct and then fills the public one.
 */
#include "cli/pkg/zerv/residency_policy.hpp"

#include "cli/pkg/zerv/answer.hpp"

namespace zerv {
namespace {

// The two allowed lists are raw Json so that a string, an object or null there cannot fail the
// decoding. The regions member is typed, so a wrong type there is still an error.
struct residencyWire {
  std::optional<std::string> tenant_id;
  std::optional<std::string> default_region_id;
  bool restricted = false;
  bool residency_enforced = false;
  Json allowed_region_ids;
  Json allowed_locations;
  std::vector<ResidencyRegion> regions;
  static constexpr std::string_view jsonName = "Residency";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = residencyWire;
    return std::tuple{field("tenant_id", &C::tenant_id),
                      field("default_region_id", &C::default_region_id),
                      field("restricted", &C::restricted),
                      field("residency_enforced", &C::residency_enforced),
                      field("allowed_region_ids", &C::allowed_region_ids),
                      field("allowed_locations", &C::allowed_locations),
                      field("regions", &C::regions)};
  }
};

// The text entries of a list; anything but a list gives none.
std::vector<std::string> textsOf(const Json& j) {
  std::vector<std::string> out;
  if (!j.is_array()) return out;
  for (const auto& e : j) {
    // Entries of other types are skipped one by one: ["r1",2,null,"r2"] gives r1 and r2.
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

// The ID is checked before it is escaped into the path: "t 1" becomes
// /tenants/t%201/security-policy, while ".." is refused.
base::Result<std::string> policyPath(std::string_view tenant) {
  if (auto err = checkSegmentID("tenant", tenant)) return base::fail(err);
  return "/tenants/" + seg(tenant) + "/security-policy";
}

}  // namespace

base::Result<Residency> GetResidency(const Client& c, const base::Context& ctx) {
  detail::dataOf<Residency> answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/residency"}, answer)) return base::fail(err);
  // The data is a member of a local, which a plain return would copy, hence the explicit move.
  return std::move(answer.data);
}

base::Result<TenantSecurityPolicy> GetTenantSecurityPolicy(const Client& c, const base::Context& ctx,
                                                           std::string_view tenant) {
  auto path = policyPath(tenant);
  if (!path) return base::fail(path.error());
  detail::dataOf<TenantSecurityPolicy> answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = *path}, answer)) return base::fail(err);
  return std::move(answer.data);
}

base::Result<TenantSecurityPolicy> UpdateTenantSecurityPolicy(const Client& c, const base::Context& ctx,
                                                              std::string_view tenant,
                                                              const std::optional<TenantSecurityPolicyChange>& change) {
  auto path = policyPath(tenant);
  if (!path) return base::fail(path.error());
  request req{.Method = "PUT", .Path = *path};
  // A member set to null inside the change is sent as null, which is not the same as leaving that
  // member out.
  req.Body = change ? jsonBody(*change) : Json(nullptr);
  detail::dataOf<TenantSecurityPolicy> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.data);
}

}  // namespace zerv

namespace base::json {

Error Codec<zerv::Residency>::decode(const Json& j, zerv::Residency& out) {
  zerv::residencyWire wire;
  // Decoding into the wire struct first leaves out untouched when it fails.
  if (Error err = decodeInto(j, wire)) return err;
  out.Restricted = wire.restricted;
  out.ResidencyEnforced = wire.residency_enforced;
  out.Regions = std::move(wire.regions);
  // A missing or null ID keeps what out already held, whereas the lists below are replaced in
  // every case.
  if (wire.tenant_id) out.TenantID = std::move(*wire.tenant_id);
  if (wire.default_region_id) out.DefaultRegionID = std::move(*wire.default_region_id);
  out.AllowedRegionIDs = zerv::textsOf(wire.allowed_region_ids);
  out.AllowedLocations = zerv::textsOf(wire.allowed_locations);
  return {};
}

}  // namespace base::json
