// zerv_project's `network` block: who reaches the project (access mode, IP ranges, internal callers).
#pragma once

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/zerv/network.hpp"
#include "internal/framework/diagnostics.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/types.hpp"
#include "internal/framework/validator.hpp"
#include "internal/provider/client.hpp"

namespace provider {

struct networkModel {
  types::String AccessMode;
  types::Set AllowedCIDRs;
  types::Set Callers;
  types::String InternalName;
  types::String InternalURL;
  static const framework::Fields<networkModel>& fields();
};

const types::AttrTypes& networkAttrTypes();
inline constexpr const char* networkCallerPattern =
    R"(^[a-z0-9]([-a-z0-9]*[a-z0-9])?\.[a-z0-9]([-a-z0-9]*[a-z0-9])?$)";

framework::schema::Attribute networkSchema();
// A string validator: an IP address or a CIDR range.
framework::validator::Ptr cidrValidator();
// Whether `text` is an IPv4/IPv6 address or a CIDR prefix of one.
bool isIPOrCIDR(std::string_view text);

// Configuration errors of a known `network`.
void validateNetwork(const types::Object& configured, framework::Diagnostics& diags);

// Brings the platform in line with the planned `network`; returns the settings to keep (the latest
// answer, or `current` when nothing was written or a write failed).
std::optional<zerv::Network> applyNetwork(const base::Context& ctx, const zerv::Client& api,
                                          const std::string& projectID, const types::Object& planned,
                                          const std::optional<zerv::Network>& current, framework::Diagnostics& diags);

types::Object networkValue(const zerv::Network* network, framework::Diagnostics& diags);

}  // namespace provider
