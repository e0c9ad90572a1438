// The values that the zerv_runtime_source resource and data source both show: which credentials a
// source holds, and the problems of its last read.
#pragma once

#include <vector>

#include "cli/pkg/zerv/runtime_sources.hpp"
#include "internal/framework/diagnostics.hpp"
#include "internal/framework/types.hpp"

namespace provider {

namespace types = framework::types;

// {git, git_username, git_token_hint strings; ssh_key_set, known_hosts_set bools; registry_username
// string; registry_password_set bool}
const types::AttrTypes& runtimeSourceCredentialsAttrTypes();
// {file, runtime, path, message strings}
const types::AttrTypes& runtimeSourceProblemAttrTypes();

// The `credentials` object: always known; its texts null when empty.
types::Object runtimeSourceCredentialsValue(const zerv::RuntimeSourceCredentials& c, framework::Diagnostics& diags);
// The `problems` list in the API's order (`file` and `runtime` null when empty); a known empty list
// when there are none.
types::List runtimeSourceProblemsValue(const std::vector<zerv::RuntimeSourceProblem>& problems,
                                       framework::Diagnostics& diags);

}  // namespace provider
