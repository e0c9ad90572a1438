// zerv_mcp_server: a project served as a hosted MCP server (at most one per project).
#pragma once

#include <memory>

#include "cli/pkg/zerv/mcp.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"

namespace provider {

struct mcpServerModel {
  types::String ID, ProjectID, AccessMode, Path_;
  types::Bool AuditCalls;
  types::String Handle, URL, ResourceMetadata;
  static const framework::Fields<mcpServerModel>& fields();

  // The whole server as the platform returns it (an empty text stays an empty text).
  void fromAPI(const zerv::HostedMCPServer& s);
  // After fromAPI: the project_id and path of `held` (the plan at an apply, the prior state at a read)
  // stay where the platform names the same in another form (the path without its trailing slash), so
  // that the applied state matches the plan and a refresh shows no change; other values show drift.
  void keepForm(const mcpServerModel& held);
};

std::unique_ptr<framework::Resource> NewMCPServerResource();

}  // namespace provider
