#include "internal/provider/workflow_declarations.hpp"

#include "cli/pkg/zerv/lookup.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "internal/provider/client.hpp"

namespace provider {

std::string workflowLockKey(std::string_view projectID) { return "workflows/" + std::string(projectID); }

const zerv::Workflow* currentWorkflow(const std::vector<zerv::Workflow>& workflows, std::string_view name) {
  const zerv::Workflow* found = nullptr;
  for (const auto& w : workflows)
    if (w.Name == name && !w.Archived) found = &w;
  return found;
}

std::vector<zerv::WorkflowDefinition> workflowSet(const std::vector<zerv::Workflow>& workflows, std::string_view name,
                                                  const zerv::WorkflowDefinition* replacement, bool inPlace) {
  std::vector<zerv::WorkflowDefinition> out;
  bool placed = false;
  for (const auto& w : workflows) {
    if (w.Archived) continue;
    if (w.Name != name) {
      out.push_back(w.Definition());
    } else if (inPlace && replacement != nullptr && !placed) {
      out.push_back(*replacement);
      placed = true;
    }
  }
  if (replacement != nullptr && !placed) out.push_back(*replacement);
  return out;
}

bool workflowScopeGone(const base::Error& err) {
  const auto* api = base::as<zerv::APIError>(err);
  if (api == nullptr) return false;
  return zerv::IsNotFound(err) || (api->StatusCode == 422 && api->Code == "environment_not_found");
}

types::String spelling(const types::String& prior, const std::string& text) {
  if (known(prior) && zerv::trimSpace(prior.valueString()) == text) return prior;
  return nullIfEmpty(text);
}

}  // namespace provider
