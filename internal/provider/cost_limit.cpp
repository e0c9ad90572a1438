#include "internal/provider/cost_limit.hpp"

#include "cli/pkg/zerv/projects.hpp"

namespace provider {

void costLimitUnsupported(const base::Context& ctx, const Client& client, std::string_view projectID,
                          framework::Diagnostics& diags) {
  auto p = zerv::GetProject(*client.API, ctx, projectID);
  if (!p) return apiError(diags, "Cost limit failed", p.error());
  diags.addError("Cost limits not available",
                 "This Zerv API has no monthly cost limits: billing is off (the Billing module) or the API predates "
                 "them.");
}

}  // namespace provider
