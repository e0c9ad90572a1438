// zerv_workflow_app: where the workflow engine calls a project's workflows. The model and the writing
// of the platform's app into state are here so that they can be tested on their own.
#pragma once

#include <memory>
#include <string_view>

#include "cli/pkg/zerv/workflows.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"

namespace provider {

struct workflowAppModel {
  types::String ID, ProjectID, Environment, EndpointURL, URL, KeyFingerprint;
  static const framework::Fields<workflowAppModel>& fields();
};

// Whether two endpoint URLs name the same endpoint: the same once trimmed, with the scheme and host in
// any case, the scheme's default port written or not, and an empty path written as "/" or not.
bool sameEndpoint(std::string_view a, std::string_view b);

// Fills id, url and key_fingerprint from the app; endpoint_url keeps its prior spelling while it names
// the app's override.
void workflowAppToState(workflowAppModel& m, const zerv::WorkflowApp& app);

std::unique_ptr<framework::Resource> NewWorkflowAppResource();

}  // namespace provider
