/*
 * Makes one extra request, a read of the project, and picks the error by its outcome: a project
 * that can be read means the report is what is missing.
 */
#include "internal/provider/project_reports.hpp"

#include "cli/pkg/zerv/projects.hpp"

namespace provider {

void projectReportUnsupported(const base::Context& ctx, const Client& client, std::string_view projectID,
                              const std::string& title, const std::string& noun, framework::Diagnostics& diags) {
  auto p = zerv::GetProject(*client.API, ctx, projectID);
  if (!p) return apiError(diags, "Read " + noun + " failed", p.error());
  diags.addError(title + " not available", "This Zerv API has no " + noun + ".");
}

}  // namespace provider
