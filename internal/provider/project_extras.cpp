#include "internal/provider/project_extras.hpp"

#include "cli/pkg/zerv/errors.hpp"
#include "internal/framework/path.hpp"
#include "internal/provider/deploy_strategy.hpp"
#include "internal/provider/project_global.hpp"
#include "internal/provider/project_network.hpp"
#include "internal/provider/project_triggers.hpp"

namespace provider {

namespace fw = framework;
using fw::Path;
using fw::Type;
using fw::Value;

// The project has just been read, so an area that answers 404 (in any form) is one this API lacks: that
// block is absent.
base::Result<projectExtras> readProjectExtras(const base::Context& ctx, const zerv::Client& api,
                                              const zerv::Project& project) {
  projectExtras x;
  const std::string& id = project.ID;
  if (auto t = zerv::ListTriggers(api, ctx, id)) x.triggers = std::move(*t);
  else if (!base::is(t.error(), zerv::ErrNotSupported)) return base::fail(base::wrap(t.error(), "read the project's triggers"));
  if (auto n = zerv::GetNetwork(api, ctx, id)) x.network = std::move(*n);
  else if (!zerv::statusIs(n.error(), 404)) return base::fail(base::wrap(n.error(), "read the project's network"));
  if (auto s = zerv::GetDeployStrategyIn(api, ctx, id, "")) x.strategy = std::move(*s);
  else if (!base::is(s.error(), zerv::ErrNotSupported)) return base::fail(base::wrap(s.error(), "read the project's deploy strategy"));
  if (zerv::IsGlobal(project)) {
    if (auto g = zerv::GetProjectGlobal(api, ctx, id)) x.global = std::move(*g);
    else if (!zerv::statusIs(g.error(), 404)) return base::fail(base::wrap(g.error(), "read the global project"));
  }
  return x;
}

void applyProjectExtras(const base::Context& ctx, Client& client, const projectBlocks& planned,
                        const projectBlocks* prior, const zerv::Project& project, projectExtras& extras,
                        fw::Diagnostics& diags) {
  const zerv::Client& api = *client.API;
  // 1. The trigger list.
  if (auto models = knownNestedItems<projectTriggerModel>(planned.Triggers, diags);
      models && (!prior || triggerListChanged(planned.Triggers, prior->Triggers))) {
    if (!extras.triggers) {
      diags.addAttributeError(Path::Root("triggers"), "Trigger list not supported",
                              "This Zerv API has no trigger list (Zerv 0.6.0 or later).");
      return;
    }
    Unlock unlock = client.lock(project.ID);
    std::vector<zerv::TriggerSpec> specs = triggerSpecs(*models, &*extras.triggers, diags);
    auto r = zerv::ReplaceTriggers(api, ctx, project.ID, specs);
    unlock();
    if (!r) {
      apiError(diags, "Set the project's triggers failed", r.error());
      return;
    }
    extras.triggers = std::move(*r);
  }
  // 2. Network.
  if (known(planned.Network)) {
    if (!extras.network) {
      diags.addAttributeError(Path::Root("network"), "Network settings not supported",
                              "This Zerv API has no project network settings.");
      return;
    }
    extras.network = applyNetwork(ctx, api, project.ID, planned.Network, extras.network, diags);
    if (diags.hasError()) return;
  }
  // 3. Deploy strategy: only what differs from the settings in force.
  if (known(planned.DeployStrategy)) {
    const zerv::DeployStrategySettings* current = extras.strategy ? &*extras.strategy : nullptr;
    zerv::DeployStrategyInput in = deployStrategyInput(planned.DeployStrategy, current, diags);
    if (diags.hasError()) return;
    if (!in.Empty()) {
      if (!extras.strategy) {
        diags.addAttributeError(Path::Root("deploy_strategy"), "Deploy strategies not supported",
                                "This Zerv API has no deploy strategies.");
        return;
      }
      auto r = zerv::UpdateDeployStrategy(api, ctx, project.ID, in);
      if (!r) {
        apiError(diags, "Set the deploy strategy failed", r.error());
        return;
      }
      extras.strategy = std::move(*r);
    }
  }
  // 4. Global placement of a global project whose placement was read.
  if (zerv::IsGlobal(project) && extras.global) {
    auto [settings, allKnown] = globalConfigured(planned.Global, diags);
    std::string primary = known(planned.RegionID) ? planned.RegionID.valueString() : std::string();
    zerv::GlobalUpdateInput in = globalUpdate(settings ? &*settings : nullptr, primary, &*extras.global);
    if (in.Mode || in.Failover || in.PrimaryRegionID || !in.RegionIDs.empty()) {
      auto r = zerv::UpdateProjectGlobal(api, ctx, project.ID, in);
      if (!r) {
        apiError(diags, "Change the global project failed", r.error());
        return;
      }
      extras.global = std::move(*r);
    }
  }
}

namespace {

// `v` with every unknown part null (an unknown list of bindings becomes an empty list), for a value
// that must go into state.
Value unknownsAsNull(const Value& v) {
  auto r = fw::transform(v, [](const Path&, const Value& n) -> base::Result<Value> {
    if (!n.isUnknown()) return n;
    if (n.type().isList()) return Value::EmptyList(n.type().element());
    return Value::Null(n.type());
  });
  return r ? *r : Value::Null(v.type());
}

}  // namespace

void setExtras(projectBlocks& model, const projectExtras* extras, const types::List& priorTriggers, bool strict,
               bool projectIsGlobal, fw::Diagnostics& diags) {
  if (!extras) return;
  auto priorModels = knownNestedItems<projectTriggerModel>(priorTriggers, diags);
  triggerConfigReport report;
  if (strict)
    report = [&diags](std::size_t j, const std::string& name, const std::string& configured,
                      const std::string& platform) {
      diags.addAttributeError(Path::Root("triggers").at(static_cast<std::int64_t>(j)).attribute("config"),
                              "Zerv stored another trigger config",
                              "Trigger " + name + ": Zerv keeps " + platform + " for the configured " + configured +
                                  ". Set the values as Zerv stores them (see the trigger type's settings); values a "
                                  "type does not know are dropped.");
    };
  // The whole list is read back where the plan or the state holds one. An imported state holds none:
  // there `trigger` (the primary trigger, always read back) says it, and a configuration Terraform
  // generates from the state sets only that one of the two.
  model.Triggers = priorTriggers.isNull()
                       ? types::ListNull(types::ObjectType(projectTriggerAttrTypes()))
                       : triggersValue(extras->triggers ? &*extras->triggers : nullptr,
                                       priorModels ? &*priorModels : nullptr, strict, report, diags);
  model.Network = networkValue(extras->network ? &*extras->network : nullptr, diags);
  model.DeployStrategy = deployStrategyValue(extras->strategy ? &*extras->strategy : nullptr, diags);
  if (extras->global) {
    model.Global = globalValue(&*extras->global, diags);
  } else if (projectIsGlobal && !model.Global.isNull()) {
    // The placement read found nothing, but the project is global: keep the block it had, so that the
    // next plan does not take it for a regional project and replace it.
    model.Global = types::Object(unknownsAsNull(model.Global.raw()));
  } else {
    model.Global = types::ObjectNull(globalAttrTypes());
  }
}

Value filledFromState(const Value& planned, const Value& prior, const Value& config) {
  auto r = fw::transform(planned, [&](const Path& path, const Value& v) -> base::Result<Value> {
    if (!v.isUnknown()) return v;
    // Only an unknown the configuration leaves out is the framework's: one the configuration holds
    // stays unknown until apply.
    auto c = fw::valueAt(config, path);
    if (!c || !c->isNull()) return v;
    auto s = fw::valueAt(prior, path);
    if (!s) return v;
    if (v.type().isDynamic() || v.type() == s->type()) return *s;
    return v;
  });
  return r ? *r : planned;
}

bool changedFromState(const Value& planned, const Value& prior, const Value& config) {
  return filledFromState(planned, prior, config) != prior;
}

void keepPlannedComputed(projectBlocks& model, const projectBlocks& planned, fw::Diagnostics& diags) {
  if (!known(planned.Global) || !known(model.Global)) return;
  constexpr fw::types::ObjectAsOptions asEmpty{.unhandledNullAsEmpty = true, .unhandledUnknownAsEmpty = true};
  globalModel want, got;
  diags.append(planned.Global.as(want, asEmpty));
  diags.append(model.Global.as(got, asEmpty));
  if (!known(want.Bindings) || want.Bindings == got.Bindings) return;
  got.Bindings = want.Bindings;
  model.Global = types::ObjectValueFrom(globalAttrTypes(), got, diags);
}

}  // namespace provider
