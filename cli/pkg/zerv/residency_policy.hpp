// Where an organisation's data may reside: the caller's residency, and a tenant's security policy
// (residency rules and the deploy gate on scan findings).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

struct ResidencyRegion {
  std::string ID;
  std::string Name;
  std::string DataLocation;
  bool Allowed = false;
  static constexpr std::string_view jsonName = "ResidencyRegion";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = ResidencyRegion;
    return std::tuple{field("id", &C::ID), field("name", &C::Name),
                      field("data_location", &C::DataLocation, base::json::kOmitEmpty), field("allowed", &C::Allowed)};
  }
};

// The caller's residency. Read tolerantly: allowed_region_ids and allowed_locations are taken only
// when they are lists (their text entries), anything else leaves them empty.
struct Residency {
  std::string TenantID;
  bool Restricted = false;
  bool ResidencyEnforced = false;
  std::vector<std::string> AllowedRegionIDs;
  std::vector<std::string> AllowedLocations;
  std::string DefaultRegionID;
  std::vector<ResidencyRegion> Regions;

  static constexpr std::string_view jsonName = "Residency";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = Residency;
    return std::tuple{field("tenant_id", &C::TenantID, kOmitEmpty),
                      field("restricted", &C::Restricted),
                      field("residency_enforced", &C::ResidencyEnforced),
                      field("allowed_region_ids", &C::AllowedRegionIDs),
                      field("allowed_locations", &C::AllowedLocations),
                      field("default_region_id", &C::DefaultRegionID, kOmitEmpty),
                      field("regions", &C::Regions)};
  }
};

struct PolicyRegion {
  std::string ID;
  std::string Name;
  std::string DataLocation;
  std::string RegionMode;
  static constexpr std::string_view jsonName = "PolicyRegion";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = PolicyRegion;
    return std::tuple{field("id", &C::ID), field("name", &C::Name), field("data_location", &C::DataLocation, kOmitEmpty),
                      field("region_mode", &C::RegionMode, kOmitEmpty)};
  }
};

// What the caller may change of a policy.
struct PolicyAbilities {
  bool Residency = false;
  bool Gate = false;
  static constexpr std::string_view jsonName = "PolicyAbilities";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("residency", &PolicyAbilities::Residency), field("gate", &PolicyAbilities::Gate)};
  }
};

struct TenantSecurityPolicy {
  std::string TenantID;
  bool ResidencyEnforced = false;
  std::vector<std::string> AllowedRegionIDs;
  std::vector<std::string> AllowedLocations;
  std::string DefaultRegionID;
  bool Restricted = false;
  std::string GateMode;
  std::optional<int> GateMaxCritical;   // written as null when absent
  std::optional<int> GateMaxHigh;       // written as null when absent
  std::optional<bool> GateRequireScan;  // written as null when absent
  std::string UpdatedBy;
  std::string UpdatedAt;
  std::vector<PolicyRegion> Regions;
  std::vector<std::string> Locations;
  PolicyAbilities Abilities;

  static constexpr std::string_view jsonName = "TenantSecurityPolicy";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = TenantSecurityPolicy;
    return std::tuple{field("tenant_id", &C::TenantID),
                      field("residency_enforced", &C::ResidencyEnforced),
                      field("allowed_region_ids", &C::AllowedRegionIDs),
                      field("allowed_locations", &C::AllowedLocations),
                      field("default_region_id", &C::DefaultRegionID, kOmitEmpty),
                      field("restricted", &C::Restricted),
                      field("gate_mode", &C::GateMode, kOmitEmpty),
                      field("gate_max_critical", &C::GateMaxCritical),
                      field("gate_max_high", &C::GateMaxHigh),
                      field("gate_require_scan", &C::GateRequireScan),
                      field("updated_by", &C::UpdatedBy, kOmitEmpty),
                      field("updated_at", &C::UpdatedAt, kOmitEmpty),
                      field("regions", &C::Regions),
                      field("locations", &C::Locations),
                      field("abilities", &C::Abilities)};
  }
};

// The members of a policy to change, sent unchanged as one JSON object.
using TenantSecurityPolicyChange = std::map<std::string, Json>;

// GET /residency.
base::Result<Residency> GetResidency(const Client& c, const base::Context& ctx);
// GET /tenants/{tenant}/security-policy.
base::Result<TenantSecurityPolicy> GetTenantSecurityPolicy(const Client& c, const base::Context& ctx,
                                                           std::string_view tenant);
// PUT /tenants/{tenant}/security-policy with the change (no change at all is sent as null).
base::Result<TenantSecurityPolicy> UpdateTenantSecurityPolicy(const Client& c, const base::Context& ctx,
                                                              std::string_view tenant,
                                                              const std::optional<TenantSecurityPolicyChange>& change);

}  // namespace zerv

namespace base::json {
template <>
struct Codec<zerv::Residency> : RecordCodec<zerv::Residency> {
  static Error decode(const Json& j, zerv::Residency& out);
};
}  // namespace base::json
