// zerv_project's `global` block: the regions a global project runs in, DNS mode and failover, the
// replacement of a regional project that gets the block, and the change sent to the platform.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/pkg/zerv/global.hpp"
#include "internal/framework/diagnostics.hpp"
#include "internal/framework/planmodifier.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"

namespace provider {

struct globalModel {
  types::List Regions;
  types::String Mode;
  types::String Failover;
  types::Int64 FailoverAfterSeconds;
  types::String Hostname;
  types::List Bindings;
  static const framework::Fields<globalModel>& fields();
};

struct globalBindingModel {
  types::String BindingID, Name, Type, Access, HomeRegionID;
  static const framework::Fields<globalBindingModel>& fields();
};

const types::AttrTypes& globalAttrTypes();
const types::AttrTypes& globalBindingAttrTypes();

// The configured placement as plain values.
struct globalSettings {
  std::vector<std::string> regions;  // the known configured region IDs, in order
  std::string mode;                  // empty when unknown
  std::string failover;              // empty when unknown
};

framework::schema::Attribute globalSchema();
// Object plan modifier: a regional project whose configuration gets `global` is replaced. It sees only
// the prior state, where `global` is null also for a global project whose placement read found nothing
// (as after its import); keepGlobalProject then asks the platform.
framework::planmodifier::Ptr globalPlacementReplace();
// Takes `global` out of a plan's replacements when the platform reports the project `projectID` as global:
// its configured block then changes it in place. Asks only when `global` is among the replacements; a
// project that cannot be read keeps the replacement.
void keepGlobalProject(const base::Context& ctx, const ClientPtr& client, const std::string& projectID,
                       std::vector<framework::Path>& requiresReplace);
// Whether the project `projectID` may be global: false only when the platform reports it as regional.
bool mayBeGlobalProject(const base::Context& ctx, const ClientPtr& client, const types::String& projectID);

// The configured settings and whether every configured region is known; none (and false) for a null
// or unknown `global`.
std::pair<std::optional<globalSettings>, bool> globalConfigured(const types::Object& global,
                                                                framework::Diagnostics& diags);
// The primary region (region_id) must be one of the regions.
void validateGlobal(const types::Object& global, const types::String& regionID, framework::Diagnostics& diags);
// The change that turns the platform's placement into the configured one; empty when nothing differs.
zerv::GlobalUpdateInput globalUpdate(const globalSettings* settings, const std::string& primaryRegionID,
                                     const zerv::ProjectGlobal* platform);
types::Object globalValue(const zerv::ProjectGlobal* global, framework::Diagnostics& diags);

}  // namespace provider
