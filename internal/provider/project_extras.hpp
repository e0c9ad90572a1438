// A project's extras: its trigger list, network settings, deploy strategy and global placement, which
// live behind endpoints of their own. Read together after every write or read of the project, written
// in a fixed order, and put back into the resource's four attributes; plus the plan helpers that tell a
// real change from values the plan does not know yet.
//
// The functions take the four attributes by reference, so any model with the members Triggers,
// Network, DeployStrategy, Global and RegionID (the resource's and the data source's) can use them through the
// template wrappers at the end.
#pragma once

#include <concepts>
#include <optional>
#include <string>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/deploy_strategy.hpp"
#include "cli/pkg/zerv/global.hpp"
#include "cli/pkg/zerv/network.hpp"
#include "cli/pkg/zerv/triggers.hpp"
#include "cli/pkg/zerv/types.hpp"
#include "internal/framework/diagnostics.hpp"
#include "internal/framework/types.hpp"
#include "internal/framework/value.hpp"
#include "internal/provider/client.hpp"

namespace provider {

// Each member is absent when the area is missing (an older API, or no placement read for the project).
struct projectExtras {
  std::optional<zerv::TriggerList> triggers;
  std::optional<zerv::Network> network;
  std::optional<zerv::DeployStrategy> strategy;
  std::optional<zerv::ProjectGlobal> global;
};

// The four attributes of a project model that the extras read and write, with the planned region.
struct projectBlocks {
  types::String RegionID;  // read only: the primary region of a global project
  types::List Triggers;
  types::Object Network;
  types::Object DeployStrategy;
  types::Object Global;
};

base::Result<projectExtras> readProjectExtras(const base::Context& ctx, const zerv::Client& api,
                                              const zerv::Project& project);

// Writes what the plan sets (triggers, network, deploy strategy, global placement, in that order) and
// records the answers in `extras`; failures are diagnostics and end the writes. `prior` is none on
// create.
void applyProjectExtras(const base::Context& ctx, Client& client, const projectBlocks& planned,
                        const projectBlocks* prior, const zerv::Project& project, projectExtras& extras,
                        framework::Diagnostics& diags);

// Sets the four attributes from `extras` (none: nothing changes). `priorTriggers` gives the configured
// trigger configs and secrets to keep; where it is null (an imported state) `triggers` stays null.
// `strict` matches them by position and reports configs the platform stored otherwise (after a write).
// For a global project whose placement could not be read, `global` keeps what it held (its unknown
// parts null), so that the project is not taken for a regional one.
void setExtras(projectBlocks& model, const projectExtras* extras, const types::List& priorTriggers, bool strict,
               bool projectIsGlobal, framework::Diagnostics& diags);

// The planned value with its unknown parts filled from the state, where the state has a value of a
// fitting type at the same path and the configuration leaves the value out (null there). An unknown
// the configuration itself holds (a value of another resource not known yet) stays unknown.
framework::Value filledFromState(const framework::Value& planned, const framework::Value& prior,
                                 const framework::Value& config);
// Whether the planned attribute value, filled from the state (as above), differs from the state.
bool changedFromState(const framework::Value& planned, const framework::Value& prior,
                      const framework::Value& config);

// After a write: puts the planned `bindings` of `global` back when the platform's answer differs.
void keepPlannedComputed(projectBlocks& model, const projectBlocks& planned, framework::Diagnostics& diags);

// --- wrappers for models that hold the four attributes as members

template <class M>
projectBlocks blocksOf(const M& m) {
  return projectBlocks{m.RegionID, m.Triggers, m.Network, m.DeployStrategy, m.Global};
}
template <class M>
void putBlocks(M& m, const projectBlocks& b) {
  m.Triggers = b.Triggers;
  m.Network = b.Network;
  m.DeployStrategy = b.DeployStrategy;
  m.Global = b.Global;
}
template <class M>
  requires(!std::same_as<M, projectBlocks>)
void setExtras(M& model, const projectExtras* extras, const types::List& priorTriggers, bool strict,
               bool projectIsGlobal, framework::Diagnostics& diags) {
  projectBlocks b = blocksOf(model);
  setExtras(b, extras, priorTriggers, strict, projectIsGlobal, diags);
  putBlocks(model, b);
}
template <class M>
  requires(!std::same_as<M, projectBlocks>)
void applyProjectExtras(const base::Context& ctx, Client& client, const M& planned, const M* prior,
                        const zerv::Project& project, projectExtras& extras, framework::Diagnostics& diags) {
  projectBlocks p = blocksOf(planned);
  std::optional<projectBlocks> q;
  if (prior) q = blocksOf(*prior);
  applyProjectExtras(ctx, client, p, q ? &*q : nullptr, project, extras, diags);
}
template <class M>
  requires(!std::same_as<M, projectBlocks>)
void keepPlannedComputed(M& model, const M& planned, framework::Diagnostics& diags) {
  projectBlocks b = blocksOf(model);
  keepPlannedComputed(b, blocksOf(planned), diags);
  putBlocks(model, b);
}

}  // namespace provider
