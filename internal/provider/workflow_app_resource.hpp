// zerv_workflow_app: where the workflow engine calls a project's workflows. The model and the writing
// of the platform's app into state are here so that they can be tested on their own.
#pragma once

#include <memory>

#include "cli/pkg/zerv/workflows.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"
#include "internal/provider/configured_form.hpp"

namespace provider {

struct workflowAppModel {
  types::String ID, ProjectID, Environment, EndpointURL, URL, KeyFingerprint;
  static const framework::Fields<workflowAppModel>& fields();
};

// Fills id, url and key_fingerprint from the app; endpoint_url keeps its prior spelling while it names
// the app's override.
void workflowAppToState(workflowAppModel& m, const zerv::WorkflowApp& app);

std::unique_ptr<framework::Resource> NewWorkflowAppResource();

}  // namespace provider
