// zerv_workflow_trigger: one trigger added to a workflow declared elsewhere. The trigger keys of its id
// and import id are here so that they can be tested on their own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/pkg/zerv/workflows.hpp"
#include "internal/framework/provider.hpp"

namespace provider {

// "cron:EXPRESSION[@ZONE]", "queue:STREAM" or "event:NAME", by the trigger's kind; the condition is not
// part of the key.
std::string triggerKey(const zerv::WorkflowTrigger& t);
// The trigger a key names (the cron expression before the first "@", the zone after it); none for
// another kind, a key without ":" or with nothing after it, or a cron key without an expression.
std::optional<zerv::WorkflowTrigger> parseTriggerKey(std::string_view key);

std::unique_ptr<framework::Resource> NewWorkflowTriggerResource();

}  // namespace provider
