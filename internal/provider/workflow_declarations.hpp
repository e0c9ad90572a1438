// What the workflow, workflow trigger and workflow app resources share: the lock of a project's
// workflow set, the workflow a name stands for, the whole-set declaration of an API without
// declarations of one workflow, the test for a project or environment that is gone, and the spelling
// rule that keeps a configured text while the platform holds the same one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/workflows.hpp"
#include "internal/framework/types.hpp"

namespace provider {

namespace types = framework::types;

// The key of the provider-side lock held from listing a project's workflows to the end of a declaration.
std::string workflowLockKey(std::string_view projectID);

// The workflow that `name` stands for: the last listed one of that exact name that is not archived;
// none when there is no such workflow.
const zerv::Workflow* currentWorkflow(const std::vector<zerv::Workflow>& workflows, std::string_view name);

// The definitions of a whole-set declaration: every listed workflow that is not archived, in list order,
// with its own definition (whatever its source). The workflow `name` gets `replacement` instead: in its
// place when `inPlace`, else after all others; without a replacement it is left out.
std::vector<zerv::WorkflowDefinition> workflowSet(const std::vector<zerv::Workflow>& workflows, std::string_view name,
                                                  const zerv::WorkflowDefinition* replacement, bool inPlace);

// The error of a scoped workflow call says that the project or the environment is gone: the platform's
// 404 (zerv::IsNotFound), or an API error of status 422 with the code "environment_not_found".
bool workflowScopeGone(const base::Error& err);

// The state value of a text the platform holds: the prior value while it is known and, trimmed, equals
// the platform's text; else the platform's text, null when empty.
types::String spelling(const types::String& prior, const std::string& text);

}  // namespace provider
