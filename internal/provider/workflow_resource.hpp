// zerv_workflow: one durable workflow definition of a project or of one of its environments. The model,
// the declaration map it sends and the writing of the platform's answer into state are here so that
// they can be tested on their own; the resource is in workflow_resource.cpp.
#pragma once

#include <memory>
#include <string>

#include "cli/pkg/zerv/workflows.hpp"
#include "internal/framework/diagnostics.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"

namespace provider {

// The element types of `triggers`, `concurrency` and `cancel_on`.
const types::AttrTypes& workflowTriggerAttrTypes();
const types::AttrTypes& workflowConcurrencyAttrTypes();
const types::AttrTypes& workflowCancelOnAttrTypes();

struct workflowTriggerItem {
  types::String Event, Condition, Cron, Timezone, Queue;
  friend bool operator==(const workflowTriggerItem&, const workflowTriggerItem&) = default;
  static const framework::Fields<workflowTriggerItem>& fields();
};

struct workflowConcurrencyItem {
  types::Int64 Limit;
  types::String Key;
  friend bool operator==(const workflowConcurrencyItem&, const workflowConcurrencyItem&) = default;
  static const framework::Fields<workflowConcurrencyItem>& fields();
};

struct workflowCancelOnItem {
  types::String Event, Expression;
  friend bool operator==(const workflowCancelOnItem&, const workflowCancelOnItem&) = default;
  static const framework::Fields<workflowCancelOnItem>& fields();
};

struct workflowModel {
  types::String ID, ProjectID, Environment, Name, Description;
  types::List Triggers;
  types::Int64 Retries;
  types::String Timeout;
  types::List Concurrency;
  types::String Idempotency;
  types::List CancelOn;
  types::Bool Active;

  // Every attribute in the same null, unknown or known state with the same value.
  friend bool operator==(const workflowModel&, const workflowModel&) = default;
  static const framework::Fields<workflowModel>& fields();

  // "<project_id>/<environment>/<name>", or "<project_id>/<name>" while the environment is not known.
  std::string id() const;
  // The declaration map of this (planned) model; `current` is the workflow the platform holds under the
  // name, if any: its triggers and retries stand in for what the plan leaves open.
  zerv::WorkflowDefinition definition(const zerv::Workflow* current, framework::Diagnostics& diags) const;
};

// Writes the platform's workflow into the model, whose values are the prior ones (plan, state or import
// model). A value that denotes what the platform holds keeps the prior spelling: texts that differ only
// by surrounding white space, time limits of the same length, conditions that differ only by one
// enclosing pair of parentheses, the platform's default zone "UTC" for a cron trigger without a zone,
// and list items the platform returns in another order.
void workflowToState(workflowModel& m, const zerv::Workflow& w, framework::Diagnostics& diags);

// The workflow a model describes, as the platform's record of it.
zerv::Workflow workflowRecord(const workflowModel& m, framework::Diagnostics& diags);

// Plans the state's value of each text and list that the configuration writes in another form of the
// same thing: the configuration, written over by the state's workflow as `workflowToState` does on a
// read, comes out unchanged.
void keepStateForms(workflowModel& planned, const workflowModel& state, const workflowModel& config,
                    framework::Diagnostics& diags);

std::unique_ptr<framework::Resource> NewWorkflowResource();

}  // namespace provider
