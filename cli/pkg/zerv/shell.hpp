// Shells into running deployments: the session is opened by the project's API and dialled like a
// sandbox terminal (DialSandboxTerminal, sandbox_terminal.hpp).
#pragma once

#include <string_view>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/sandbox_terminal.hpp"

namespace zerv {

// POST /projects/{project}/deployments/{deployment}/exec with the size (each number only when above
// 0); the answer is the bare session record. Errors: those of do_ (decoding included).
base::Result<SandboxTerminalSession> OpenDeploymentShell(const Client& c, const base::Context& ctx, std::string_view projectID,
                                                         std::string_view deploymentID, int cols, int rows);

}  // namespace zerv
