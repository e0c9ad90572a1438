// What the project report data sources (runtime patches, rightsizing) share: telling an API without
// the report from a project that does not exist, both of which answer 404.
#pragma once

#include <string>
#include <string_view>

#include "cli/pkg/base/context.hpp"
#include "internal/framework/diagnostics.hpp"
#include "internal/provider/client.hpp"

namespace provider {

// Reads the project: when that fails, "Read <noun> failed" with the read's error; otherwise
// "<title> not available" / "This Zerv API has no <noun>.".
void projectReportUnsupported(const base::Context& ctx, const Client& client, std::string_view projectID,
                              const std::string& title, const std::string& noun, framework::Diagnostics& diags);

}  // namespace provider
