// A project's network access settings: the access mode with its IP ranges, and the other projects
// allowed to call it on the region's internal network.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"

namespace zerv {

// One project allowed to call another internally.
struct NetworkCaller {
  std::string Caller;  // the caller's internal name, <project>.<organization>
  std::string Organization;
  bool CrossTenant = false;
  std::string CreatedAt;
  static constexpr std::string_view jsonName = "NetworkCaller";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = NetworkCaller;
    return std::tuple{field("caller", &C::Caller), field("organization", &C::Organization),
                      field("cross_tenant", &C::CrossTenant),
                      field("created_at", &C::CreatedAt, base::json::kOmitEmpty)};
  }
};

// A project's network settings.
struct Network {
  std::string AccessMode;                 // public, allowlist or internal
  std::vector<std::string> AllowedCIDRs;  // who may call in the allowlist mode
  std::string InternalName;
  std::string InternalHost;
  std::string InternalURL;
  std::string Organization;
  std::string TokenHeader;
  std::string TokenEnv;
  bool CrossTenantGrants = false;
  std::optional<bool> Enforced;  // absent when the API does not say
  // Absent when the answer had no callers member (a change may leave them out); [] reads empty.
  std::optional<std::vector<NetworkCaller>> Callers;

  static constexpr std::string_view jsonName = "Network";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = Network;
    return std::tuple{field("access_mode", &C::AccessMode),
                      field("allowed_cidrs", &C::AllowedCIDRs),
                      field("internal_name", &C::InternalName),
                      field("internal_host", &C::InternalHost),
                      field("internal_url", &C::InternalURL),
                      field("organization", &C::Organization),
                      field("token_header", &C::TokenHeader),
                      field("token_env", &C::TokenEnv),
                      field("cross_tenant_grants", &C::CrossTenantGrants),
                      field("enforced", &C::Enforced),
                      field("callers", &C::Callers)};
  }
};

// GET /projects/{project}/network. Errors unchanged (a 404 stays an APIError).
base::Result<Network> GetNetwork(const Client& c, const base::Context& ctx, std::string_view projectID);
// PUT /projects/{project}/network; the ranges are sent only when the mode is exactly "allowlist".
base::Result<Network> SetNetwork(const Client& c, const base::Context& ctx, std::string_view projectID,
                                 std::string_view mode, const std::vector<std::string>& allowedCIDRs);
// POST /projects/{project}/network/callers.
base::Result<NetworkCaller> AddNetworkCaller(const Client& c, const base::Context& ctx, std::string_view projectID,
                                             std::string_view caller);
// DELETE /projects/{project}/network/callers/{caller}.
base::Error RemoveNetworkCaller(const Client& c, const base::Context& ctx, std::string_view projectID,
                                std::string_view caller);

}  // namespace zerv
