// zerv_deployment's model and its deploy step (shared by create and update).
#pragma once

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/types.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"

namespace provider {

struct deploymentModel {
  types::String ID, ProjectID, Environment, VersionID, Image;
  types::Map Triggers;
  types::Bool Wait;
  types::String Timeout, Status, VersionLabel, URL, ReadyAt;
  static const framework::Fields<deploymentModel>& fields();
};

// Deploys the planned model: picks the version (writing a caas image into the project first), waits
// for its build, deploys it to the project or the environment and, with `wait`, waits for the
// deployment. Fills id, version_id, version_label, status, url and ready_at into `m`; `id` is known
// once the deployment was started, also when waiting for it failed; `deployed` (when given) then holds the
// deployment as last seen (the wait's last read, else the deploy's answer).
base::Error deployModel(const base::Context& ctx, Client& c, deploymentModel& m, zerv::Deployment* deployed = nullptr);

}  // namespace provider
