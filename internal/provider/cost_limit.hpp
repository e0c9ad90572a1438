// What the cost-limit resource and data source share: the explanation of a cost-limit path that answers
// 404, which a missing project and an API without cost limits both give.
#pragma once

#include <string_view>

#include "cli/pkg/base/context.hpp"
#include "internal/framework/diagnostics.hpp"
#include "internal/provider/client.hpp"

namespace provider {

// Reads the project: when that fails, "Cost limit failed" with its error (typically the project's own
// 404); when the project exists, "Cost limits not available".
void costLimitUnsupported(const base::Context& ctx, const Client& client, std::string_view projectID,
                          framework::Diagnostics& diags);

}  // namespace provider
