/*
 * Opens a shell session by checking both IDs, posting the terminal size and completing the decoded
 * answer with details from the client. A refused ID sends nothing, and a failed call returns
 * before the session is completed.
 */
#include "cli/pkg/zerv/shell.hpp"

namespace zerv {

base::Result<SandboxTerminalSession> OpenDeploymentShell(const Client& c, const base::Context& ctx, std::string_view projectID,
                                                         std::string_view deploymentID, int cols, int rows) {
  if (auto err = checkSegmentID("project ID", projectID)) return base::fail(err);
  if (auto err = checkSegmentID("deployment ID", deploymentID)) return base::fail(err);
  request req{.Method = "POST", .Path = "/projects/" + seg(projectID) + "/deployments/" + seg(deploymentID) + "/exec"};
  req.Body = detail::terminalSizeBody(cols, rows);
  SandboxTerminalSession s;
  if (auto err = c.do_(ctx, std::move(req), s)) return base::fail(err);
  // Runs after do_ because it works on the decoded session.
  detail::completeTerminalSession(c, s);
  return s;
}

}  // namespace zerv
