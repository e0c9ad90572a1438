// zerv_project: schema, configuration checks, plan adjustments and the create, read, update, delete
// and import of a project.
#include "internal/provider/project_resource.hpp"

#include <cstdio>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/base/text.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/global.hpp"
#include "cli/pkg/zerv/triggers.hpp"
#include "internal/framework/planmodifier.hpp"
#include "internal/framework/validator.hpp"
#include "internal/provider/deploy_strategy.hpp"
#include "internal/provider/project_extras.hpp"
#include "internal/provider/project_global.hpp"
#include "internal/provider/project_network.hpp"
#include "internal/provider/project_triggers.hpp"
#include "internal/provider/provider.hpp"
#include "internal/provider/schedule_timezone.hpp"

namespace provider {

namespace fw = framework;
using fw::Path;

namespace {

// Passed wherever a block is read into its model: null or unknown values that the target cannot
// hold become empty ones instead of errors.
constexpr types::ObjectAsOptions kAsEmpty{.unhandledNullAsEmpty = true, .unhandledUnknownAsEmpty = true};

// The plan modifiers decide what a change costs. A new name, type or runtime replaces the project,
// and so does a configured runtime_version that changes; region_id carries no such modifier
// because Update can send it. Computed attributes mostly keep the state's value while unknown.
// endpoint_url and latest_version_id do not, since an update may change them.
fw::schema::Schema projectSchema() {
  namespace schema = fw::schema;
  using namespace fw;
  // Builds a new modifier per attribute. It fills an unknown planned value from the state, which
  // also carries over a null held there; ModifyPlan undoes that for blocks whose prior value is
  // null.
  auto keepStr = [] { return stringplanmodifier::UseStateForUnknown(); };
  auto keepInt = [] { return int64planmodifier::UseStateForUnknown(); };
  return schema::Schema{
      .description = "A Zerv project: a function, a script or a container workload in a region.",
      .markdownDescription =
          "A Zerv project: a function (`faas`), a single-file script (`xaas`) or a container workload (`caas`) "
          "in a region, with its runtime configuration, triggers, network access, deploy strategy and global "
          "placement. A change of the runtime configuration saves a new version of the project.",
      .attributes = {
          schema::String("id").computed().description("The project's ID.").planModifiers(keepStr()),
          schema::String("name")
              .required()
              .description("The project's name; the platform derives the slug from it.")
              .validators(stringvalidator::RegexMatches(
                              projectNamePattern,
                              "must start with a letter and contain letters, digits, dashes, underscores or spaces"),
                          stringvalidator::LengthAtMost(255))
              .planModifiers(stringplanmodifier::RequiresReplace()),
          schema::String("type")
              .required()
              .description("faas, xaas or caas.")
              .validators(stringvalidator::OneOf({"faas", "xaas", "caas"}))
              .planModifiers(stringplanmodifier::RequiresReplace()),
          schema::String("runtime")
              .optional()
              .description("The language runtime of a faas or xaas project.")
              .planModifiers(stringplanmodifier::RequiresReplace()),
          schema::String("runtime_version")
              .optional()
              .computed()
              .description("The runtime's version; left out, the platform's default.")
              .planModifiers(stringplanmodifier::RequiresReplaceIfConfigured(), keepStr()),
          schema::String("region_id").required().description("The ID of the project's region."),
          schema::String("description").optional().description("Free text."),
          schema::String("handler")
              .optional()
              .computed()
              .description("faas: the entry point file.function; xaas: the function name.")
              .planModifiers(keepStr()),
          schema::String("filename").optional().computed().description("xaas: the script file.").planModifiers(
              keepStr()),
          schema::String("image").optional().computed().description("caas: the container image.").planModifiers(
              keepStr()),
          schema::List("command", types::StringType()).optional().description("caas: entrypoint override."),
          schema::List("args", types::StringType()).optional().description("caas: arguments."),
          schema::List("ports", types::Int64Type())
              .optional()
              .description("caas: container ports; the first one serves HTTP.")
              .validators(listvalidator::ValueInt64sAre({apiIntRange()})),
          schema::SingleNested(
              "resources",
              {
                  schema::String("cpu").optional().computed().description("CPU quantity, e.g. 100m or 0.5.")
                      .planModifiers(keepStr()),
                  schema::Int64("memory_mb")
                      .optional()
                      .computed()
                      .description("Memory in MB.")
                      .validators(int64validator::AtLeast(64), apiIntRange())
                      .planModifiers(keepInt()),
                  schema::Int64("timeout_seconds")
                      .optional()
                      .computed()
                      .description("Request time-out in seconds.")
                      .validators(int64validator::AtLeast(1), apiIntRange())
                      .planModifiers(keepInt()),
              })
              .optional()
              .computed()
              .description("Container limits.")
              .planModifiers(objectplanmodifier::UseStateForUnknown()),
          schema::SingleNested(
              "scale",
              {
                  schema::Int64("min")
                      .optional()
                      .computed()
                      .description("Minimum instances.")
                      .validators(int64validator::Between(0, 10))
                      .planModifiers(keepInt()),
                  schema::Int64("max")
                      .optional()
                      .computed()
                      .description("Maximum instances.")
                      .validators(int64validator::Between(1, 1000))
                      .planModifiers(keepInt()),
                  schema::Bool("to_zero")
                      .optional()
                      .computed()
                      .description("Scale to zero instances when idle.")
                      .planModifiers(boolplanmodifier::UseStateForUnknown()),
              })
              .optional()
              .computed()
              .description("Autoscaling range.")
              .planModifiers(objectplanmodifier::UseStateForUnknown()),
          schema::ListNested(
              "scale_schedule",
              {
                  schema::String("cron")
                      .required()
                      .description("Five-field cron expression: minute, hour, day of month, month, day of week.")
                      .validators(stringvalidator::RegexMatches(scheduleCronPattern, scheduleCronMessage)),
                  schema::Int64("min_scale")
                      .required()
                      .description("Containers kept warm from this row's time until the next row's.")
                      .validators(int64validator::Between(0, 10)),
              })
              .optional()
              .computed()
              .description("Timed warmer, in the organisation's time zone; [] turns it off.")
              .validators(listvalidator::SizeAtMost(10))
              .planModifiers(listplanmodifier::UseStateForUnknown()),
          schema::SingleNested(
              "trigger",
              {
                  schema::String("type")
                      .optional()
                      .computed()
                      .description("http, schedule, queue or workflow.")
                      .validators(stringvalidator::OneOf({"http", "schedule", "queue", "workflow"}))
                      .planModifiers(keepStr()),
                  schema::String("schedule")
                      .optional()
                      .computed()
                      .description("Cron expression of a schedule trigger.")
                      .planModifiers(keepStr()),
                  schema::String("timezone")
                      .optional()
                      .computed()
                      .description("IANA time zone of the schedule; \"\" for the organisation's.")
                      .validators(timezoneValidator())
                      .planModifiers(timezonePlan()),
                  schema::String("effective_timezone")
                      .computed()
                      .description("The time zone the schedule runs in.")
                      .planModifiers(effectiveTimezonePlan()),
                  schema::String("queue")
                      .optional()
                      .computed()
                      .description("The Redis stream of a queue trigger.")
                      .planModifiers(keepStr()),
              })
              .optional()
              .computed()
              .description("The primary trigger; not together with triggers.")
              .planModifiers(objectplanmodifier::UseStateForUnknown()),
          triggersSchema(),
          networkSchema(),
          deployStrategySchema("The project's deploy strategy; values left out stay as they are. The project's "
                               "environments follow these settings unless they set their own."),
          globalSchema(),
          schema::String("slug").computed().description("The slug derived from the name.").planModifiers(keepStr()),
          schema::String("endpoint_url").computed().description("The public URL of the HTTP trigger."),
          schema::String("latest_version_id").computed().description("ID of the project's newest version."),
      }};
}

// Holds nothing about a project between calls: plan, configuration and state arrive with the
// request. ValidateConfig looks at the configuration alone, ModifyPlan adjusts the plan against
// the state, and Create and Update then carry that plan out and store what the platform reports.
class projectResource final : public fw::Resource,
                              public fw::ResourceWithImportState,
                              public fw::ResourceWithValidateConfig,
                              public fw::ResourceWithModifyPlan {
 public:
  void Metadata(const base::Context&, const fw::resource::MetadataRequest& req,
                fw::resource::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_project";
  }
  void Schema(const base::Context&, const fw::resource::SchemaRequest&, fw::resource::SchemaResponse& resp) override {
    resp.schema = projectSchema();
  }
  void Configure(const base::Context&, const fw::resource::ConfigureRequest& req,
                 fw::resource::ConfigureResponse& resp) override {
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  void ValidateConfig(const base::Context& ctx, const fw::resource::ValidateConfigRequest& req,
                      fw::resource::ValidateConfigResponse& resp) override;
  void ModifyPlan(const base::Context& ctx, const fw::resource::ModifyPlanRequest& req,
                  fw::resource::ModifyPlanResponse& resp) override;
  void Create(const base::Context& ctx, const fw::resource::CreateRequest& req,
              fw::resource::CreateResponse& resp) override;
  void Read(const base::Context& ctx, const fw::resource::ReadRequest& req, fw::resource::ReadResponse& resp) override;
  void Update(const base::Context& ctx, const fw::resource::UpdateRequest& req,
              fw::resource::UpdateResponse& resp) override;
  void Delete(const base::Context& ctx, const fw::resource::DeleteRequest& req,
              fw::resource::DeleteResponse& resp) override;
  void ImportState(const base::Context& ctx, const fw::resource::ImportStateRequest& req,
                   fw::resource::ImportStateResponse& resp) override;

 private:
  // Set by Configure. Create, Read, Update, Delete and ImportState stop at notConfigured before
  // they dereference it; ValidateConfig does not need it.
  ClientPtr client_;
};

// Walks the list once, collecting names and counting http triggers on the way, and reports each
// problem at the index of the item that causes it. Unknown names, types and secrets are passed
// over, because a value still to come may turn out to be valid.
void validateTriggerList(const types::List& list, fw::Diagnostics& diags) {
  // An item known only at apply is checked once it is known; it still counts as an item of the list.
  auto items = nestedItems<projectTriggerModel>(list, diags);
  if (!items) return;
  std::set<std::string> names;
  int https = 0;
  for (std::size_t i = 0; i < items->size(); ++i) {
    if (!(*items)[i]) continue;
    const auto& t = *(*items)[i];
    const Path at = Path::Root("triggers").at(static_cast<std::int64_t>(i));
    if (known(t.Name)) {
      // insert() reports false for a name already in the set, so the later of two equal names gets
      // the error.
      if (!names.insert(t.Name.valueString()).second)
        diags.addAttributeError(at.attribute("name"), "duplicate trigger name",
                                "Trigger names are unique in a project: " + t.Name.valueString() + ".");
    }
    if (!known(t.Type)) continue;
    const std::string type = t.Type.valueString();
    // The first http trigger passes and those after it are reported: with http at positions 0, 2
    // and 3, the errors are at 2 and 3.
    if (type == "http" && ++https > 1)
      diags.addAttributeError(at.attribute("type"), "more than one http trigger",
                              "A project has at most one http trigger.");
    // Compares with the size of the whole list, so a workflow trigger beside an item still unknown
    // is refused as well.
    if (type == "workflow" && items->size() > 1)
      diags.addAttributeError(at.attribute("type"), "workflow trigger with others",
                              "A workflow trigger must be the project's only trigger.");
    // The permitted keys depend on the trigger's type, which is why this comes after the check
    // that the type is known. Keys are compared exactly, and each key without a match gets its own
    // error.
    if (known(t.Secrets)) {
      const auto& allowed = zerv::triggerSecretKeysOf(type);
      for (const auto& [key, _] : t.Secrets.elements()) {
        bool ok = false;
        for (const auto& k : allowed) ok = ok || k == key;
        if (!ok)
          diags.addAttributeError(at.attribute("secrets"), "unknown trigger secret",
                                  "A " + type + " trigger has no secret " + base::quote(key) + ".");
      }
    }
  }
}

// Runs on the configuration as written, where references to other resources may still be unknown.
// The rules here therefore fire on known values, or on a definite null where something is
// required. ModifyPlan repeats the check of `global` with planned values, which may be known by
// then.
void projectResource::ValidateConfig(const base::Context&, const fw::resource::ValidateConfigRequest& req,
                                     fw::resource::ValidateConfigResponse& resp) {
  auto& diags = resp.diagnostics;
  projectModel m;
  diags.append(req.config.get(m));
  // A model that could not be read in full would lead to misleading follow-up errors.
  if (diags.hasError()) return;
  if (known(m.Trigger) && known(m.Triggers))
    diags.addAttributeError(Path::Root("triggers"), "trigger and triggers both set",
                            "Set either trigger (the primary trigger) or triggers (the whole list); with triggers, "
                            "trigger reads back the primary one.");
  validateTriggerList(m.Triggers, diags);
  validateNetwork(m.Network, diags);
  validateGlobal(m.Global, m.RegionID, diags);
  // The primary trigger's type is handed over as an empty string when it cannot be told yet, for
  // instance when the first enabled item of triggers has an unknown type.
  validateDeployStrategy(m.DeployStrategy, configuredPrimaryType(m, diags), Path::Root("deploy_strategy"), diags);
  if (m.Type.isUnknown()) return;
  // A null type becomes an empty string, which matches neither branch below, so no type-specific
  // error is added for it.
  const std::string type = m.Type.isNull() ? std::string() : m.Type.valueString();
  if (type == "caas") {
    if (known(m.Runtime))
      diags.addAttributeError(Path::Root("runtime"), "runtime does not apply to caas", "caas projects run an image.");
  } else if (type == "faas" || type == "xaas") {
    // Tests for null, not for "not known": a runtime that comes from another resource is unknown
    // here and must pass.
    if (m.Runtime.isNull())
      diags.addAttributeError(Path::Root("runtime"), "runtime required", "faas and xaas projects need a runtime.");
    const std::pair<const char*, bool> caasOnly[] = {{"image", known(m.Image)},
                                                      {"command", known(m.Command)},
                                                      {"args", known(m.Args)},
                                                      {"ports", known(m.Ports)}};
    // Reports each caas attribute that is set, so a faas project with both image and ports gets
    // two errors in one run.
    for (const auto& [name, set] : caasOnly)
      if (set)
        diags.addAttributeError(Path::Root(name), std::string(name) + " applies to caas only",
                                std::string("Remove ") + name + " or use type caas.");
  }
  if (known(m.Trigger)) {
    triggerModel t;
    diags.append(m.Trigger.as(t, kAsEmpty));
    // An empty timezone stands for the organisation's own and is accepted with any trigger type.
    // An unknown type is given the benefit of the doubt.
    if (known(t.Timezone) && !t.Timezone.valueString().empty() && known(t.Type) && t.Type.valueString() != "schedule")
      diags.addAttributeError(Path::Root("trigger").attribute("timezone"), "timezone applies to a schedule trigger",
                              "Remove trigger.timezone or use trigger.type \"schedule\".");
  }
  if (known(m.ScaleSchedule) && known(m.Scale)) {
    scaleModel s;
    diags.append(m.Scale.as(s, kAsEmpty));
    // Without a known scale.max there is nothing to compare the rows with. With max 3, a second
    // row with min_scale 5 is reported at scale_schedule[1].min_scale as "Row 2 keeps 5 containers
    // warm; scale.max is 3.": the path counts from 0, the text from 1.
    if (known(s.Max)) {
      const std::int64_t max = s.Max.valueInt64();
      // Rows are reported at their place in the configured list, also when rows before them are left out.
      for (const auto& r : placedScheduleRows(m.ScaleSchedule, diags)) {
        if (r.minScale <= max) continue;
        // Three 64-bit numbers take at most 20 characters each and the fixed text is under 60, so
        // the message fits into 160.
        char detail[160];
        std::snprintf(detail, sizeof detail, "Row %zu keeps %lld containers warm; scale.max is %lld.", r.index + 1,
                      static_cast<long long>(r.minScale), static_cast<long long>(max));
        diags.addAttributeError(
            Path::Root("scale_schedule").at(static_cast<std::int64_t>(r.index)).attribute("min_scale"),
            "above scale.max", detail);
      }
    }
  }
}

// A block whose prior value is null (its area answered 404 when the state was last read, or a saved plan
// was made then) hands that null to its computed members, since they keep the state's value while
// unknown; the apply reads them back from the platform. The computed members named here that the
// configuration leaves out are planned unknown, and a block left out entirely is planned unknown as a whole.
types::Object unknownUnlessConfigured(const types::Object& planned, const types::Object& configured,
                                      const types::AttrTypes& attrTypes,
                                      std::initializer_list<std::string_view> computed) {
  // Tested before the planned value, because a block left out may have been planned as null, taken
  // from the state, and would otherwise be returned as that null by the next line.
  if (configured.isNull()) return types::ObjectUnknown(attrTypes);
  if (!known(planned) || !known(configured)) return planned;
  // Works on a copy of the members. A member that the configuration sets keeps its planned value,
  // including one that is unknown there; a name that the object does not have is skipped.
  fw::Value::Attributes members = planned.attributes();
  for (std::string_view name : computed) {
    auto at = members.find(name);
    const fw::Value* set = configured.attribute(name);
    // The unknown value takes the member's own type, so the rebuilt object still fits attrTypes.
    if (at != members.end() && (!set || set->isNull())) at->second = fw::Value::Unknown(at->second.type());
  }
  return types::Object(fw::Value::ObjectVal(types::ObjectType(attrTypes), std::move(members)));
}

// With a null prior and a configuration of just access_mode = "internal", the mode stays
// "internal" while the ranges, callers, internal name and internal URL become unknown.
types::Object networkUnderNullPrior(const types::Object& planned, const types::Object& configured) {
  return unknownUnlessConfigured(planned, configured, networkAttrTypes(),
                                 {"access_mode", "allowed_cidrs", "callers", "internal_name", "internal_url"});
}

types::Object blueGreenUnderNullPrior(const types::Object& planned, const types::Object& configured) {
  return unknownUnlessConfigured(planned, configured, blueGreenAttrTypes(),
                                 {"auto_promote", "health_checks", "keep_previous_minutes"});
}

types::Object canaryUnderNullPrior(const types::Object& planned, const types::Object& configured) {
  return unknownUnlessConfigured(planned, configured, canaryAttrTypes(), {"steps", "interval_minutes"});
}

// The global placement of a global project; `bindings` is planned unknown on every update anyway.
types::Object globalUnderNullPrior(const types::Object& planned, const types::Object& configured) {
  return unknownUnlessConfigured(planned, configured, globalAttrTypes(),
                                 {"mode", "failover", "failover_after_seconds", "hostname", "bindings"});
}

// The same for the deploy strategy, level by level: a null prior strategy, or a null prior option object.
types::Object strategyUnderNullPrior(const types::Object& planned, const types::Object& prior,
                                     const types::Object& configured, fw::Diagnostics& diags) {
  // An unknown prior or configuration gives nothing to decide by, so the plan stays as it is.
  if (prior.isUnknown() || configured.isUnknown()) return planned;
  const bool nullPrior = prior.isNull();
  if (nullPrior && configured.isNull()) return types::ObjectUnknown(deployStrategyAttrTypes());
  if (!known(planned)) return planned;
  deployStrategyModel p, s, c;  // c stays all null for a block left out
  if (!nullPrior) {
    diags.append(prior.as(s, kAsEmpty));
    // Both option objects were read last time, so no null has leaked into the plan and it need not
    // be rebuilt.
    if (!s.BlueGreen.isNull() && !s.Canary.isNull()) return planned;
  }
  diags.append(planned.as(p, kAsEmpty));
  if (known(configured)) diags.append(configured.as(c, kAsEmpty));
  // The strategy's name is reopened when the whole prior block was null and the configuration does
  // not name one. The two option objects are judged separately: with a prior that has canary
  // settings but a null blue_green, just blue_green is reworked.
  if (nullPrior && c.Strategy.isNull()) p.Strategy = types::StringUnknown();
  if (nullPrior || s.BlueGreen.isNull()) p.BlueGreen = blueGreenUnderNullPrior(p.BlueGreen, c.BlueGreen);
  if (nullPrior || s.Canary.isNull()) p.Canary = canaryUnderNullPrior(p.Canary, c.Canary);
  // Rebuilds the object from the model, so the changes made to p reach the plan.
  return types::ObjectValueFrom(deployStrategyAttrTypes(), p, diags);
}

// Works in stages, and the order matters. A null plan is a deletion and has nothing to adjust; a
// null state is a creation, for which just the placement is checked. For an update, a plan that
// differs from the state in nothing but values to be computed is put back to the state. Otherwise
// the values that the change may affect are reopened as unknown, because Terraform rejects an
// apply whose result contradicts a known planned value.
void projectResource::ModifyPlan(const base::Context& ctx, const fw::resource::ModifyPlanRequest& req,
                                 fw::resource::ModifyPlanResponse& resp) {
  auto& diags = resp.diagnostics;
  if (req.plan.isNull()) return;
  types::String region;
  types::Object global;
  // Reads the two attributes singly, since the check is needed on creation as well, before the
  // full models are loaded.
  diags.append(req.plan.getAttribute(Path::Root("region_id"), region));
  diags.append(req.plan.getAttribute(Path::Root("global"), global));
  validateGlobal(global, region, diags);
  if (req.state.isNull()) return;
  if (diags.hasError()) return;
  {
    types::String id;
    diags.append(req.state.getAttribute(Path::Root("id"), id));
    // Comes before the no-change return below, so the replacement list is handed over for an
    // otherwise unchanged project too.
    if (known(id)) keepGlobalProject(ctx, client_, id.valueString(), resp.requiresReplace);
  }

  // Only values still to be computed differ (and the configuration itself holds no unknown that is
  // filled here): no change at all.
  const fw::Value filled = filledFromState(req.plan.raw, req.state.raw, req.config.raw);
  // If filling the unknowns from the state reproduces the state, an update would do nothing but
  // recompute values such as latest_version_id. Returning the prior state as the plan avoids that
  // update, and also keeps the steps below from reopening values when nothing has changed.
  if (filled == req.state.raw) {
    resp.plan.raw = req.state.raw;
    return;
  }

  projectModel plan, state, config;
  diags.append(req.plan.get(plan));
  diags.append(req.state.get(state));
  diags.append(req.config.get(config));
  if (diags.hasError()) return;

  if (!config.Triggers.isNull()) {
    // An item known only at apply may be any trigger: the list and the primary trigger may change.
    auto planned = knownNestedItems<projectTriggerModel>(plan.Triggers, diags);
    // The prior and the configured items are needed next to the planned ones: the comparison has
    // to tell a value the user set from one the platform filled in.
    auto prior = knownNestedItems<projectTriggerModel>(state.Triggers, diags);
    auto configured = knownNestedItems<projectTriggerModel>(config.Triggers, diags);
    if (!plan.Triggers.isUnknown() && known(state.Triggers) && planned && prior && configured &&
        sameConfiguredTriggers(*planned, *prior, *configured)) {
      // The configured triggers are unchanged, so the state's list is taken whole, with its
      // computed members, and the primary trigger keeps its planned value too.
      plan.Triggers = state.Triggers;
    } else if (config.Trigger.isNull()) {
      // The primary trigger is derived from the list when `trigger` is left out, so a changed list
      // may give a different one.
      plan.Trigger = types::ObjectUnknown(triggerAttrTypes());
    }
  } else if (!config.Trigger.isNull()) {
    // The reverse direction: `trigger` is configured and the list mirrors it, so a changed trigger
    // makes the known list outdated. With neither configured, both keep what was planned.
    if (changedFromState(plan.Trigger.raw(), state.Trigger.raw(), config.Trigger.raw()))
      plan.Triggers = types::ListUnknown(types::ObjectType(projectTriggerAttrTypes()));
  }

  // A null prior here means the block could not be read before; without this step the plan would
  // promise null for members that the apply then reads back with values.
  if (state.Network.isNull()) plan.Network = networkUnderNullPrior(plan.Network, config.Network);
  // The trigger list is read back where the plan holds one; one read as missing is read again.
  if (state.Triggers.isNull() && config.Triggers.isNull() && !plan.Triggers.isUnknown())
    plan.Triggers = types::ListUnknown(types::ObjectType(projectTriggerAttrTypes()));
  // A regional project has no placement: a block left out stays null there.
  if (state.Global.isNull() && (!config.Global.isNull() || mayBeGlobalProject(ctx, client_, state.ID)))
    plan.Global = globalUnderNullPrior(plan.Global, config.Global);
  // Called without a condition, because the function itself looks for a null prior at both levels.
  plan.DeployStrategy = strategyUnderNullPrior(plan.DeployStrategy, state.DeployStrategy, config.DeployStrategy, diags);

  if (known(plan.Network) && known(config.Network)) {
    networkModel pn, cn;
    diags.append(plan.Network.as(pn, kAsEmpty));
    diags.append(config.Network.as(cn, kAsEmpty));
    if (known(pn.AccessMode) && pn.AccessMode.valueString() != "allowlist" && cn.AllowedCIDRs.isNull() &&
        (pn.AllowedCIDRs.isUnknown() || (known(pn.AllowedCIDRs) && !pn.AllowedCIDRs.elements().empty()))) {
      pn.AllowedCIDRs = types::SetValueMust(types::StringType(), {});
      plan.Network = types::ObjectValueFrom(networkAttrTypes(), pn, diags);
    } else if (pn.AccessMode.isUnknown() && cn.AllowedCIDRs.isNull() && known(pn.AllowedCIDRs) &&
               !pn.AllowedCIDRs.elements().empty()) {
      // A mode known only at apply may leave the allowlist, which drops the ranges.
      pn.AllowedCIDRs = types::SetUnknown(types::StringType());
      plan.Network = types::ObjectValueFrom(networkAttrTypes(), pn, diags);
    }
  }

  if (known(plan.Global)) {
    globalModel g;
    diags.append(plan.Global.as(g, kAsEmpty));
    // Rebuilds the block just when bindings is not unknown already. This does not cause an update
    // by itself, since an unchanged plan has returned further up.
    if (!g.Bindings.isUnknown()) {
      g.Bindings = types::ListUnknown(types::ObjectType(globalBindingAttrTypes()));
      plan.Global = types::ObjectValueFrom(globalAttrTypes(), g, diags);
    }
  }
  // The adjustments above were made on the model, so they take effect only once it is written back
  // as a whole.
  diags.append(resp.plan.set(plan));
}

// The state after a successful write: the plan, read back from the project and its four blocks, the
// configured trigger configs matched by position, the planned bindings kept.
projectModel written(const projectModel& plan, const zerv::Project& project, const projectExtras& blocks,
                     fw::Diagnostics& diags) {
  // Starts from the plan, so a field that the platform's answers do not cover keeps its planned
  // value. keepPlannedComputed gets the plan once more and has to come last, because the two calls
  // before it overwrite m.
  projectModel m = plan;
  m.fromAPI(project, diags);
  setExtras(m, &blocks, plan.Triggers, true, zerv::IsGlobal(project), diags);
  keepPlannedComputed(m, plan, diags);
  return m;
}

// Creates the project first and then writes its blocks, which need the project's ID. Once the
// platform has returned an ID, each way out stores a state, also when an error is reported;
// otherwise the project would exist without Terraform knowing of it.
void projectResource::Create(const base::Context& ctx, const fw::resource::CreateRequest& req,
                             fw::resource::CreateResponse& resp) {
  auto& diags = resp.diagnostics;
  if (notConfigured(client_, diags)) return;
  projectModel plan;
  diags.append(req.plan.get(plan));
  if (diags.hasError()) return;
  // There is no current configuration to compare with, hence the null pointer; Update passes the
  // project's.
  zerv::ConfigInput cfg = plan.configInput(nullptr, diags);
  if (diags.hasError()) return;
  // Checked here and not in ValidateConfig, because an existing caas project may leave image out
  // and keep the one it has. Creation has none to fall back on.
  if (known(plan.Type) && plan.Type.valueString() == "caas" && !cfg.Image) {
    diags.addAttributeError(Path::Root("image"), "image required", "A caas project needs an image when it is created.");
    return;
  }
  const zerv::Client& api = *client_->API;
  zerv::CreateProjectInput in;
  in.Name = plan.Name.valueString();
  in.ServiceType = plan.Type.valueString();
  // Optional values are sent when known. An unknown runtime_version, for example, is left out and
  // the platform picks its default.
  if (known(plan.Runtime)) in.Runtime = plan.Runtime.valueString();
  if (known(plan.RuntimeVersion)) in.RuntimeVersion = plan.RuntimeVersion.valueString();
  if (known(plan.Description)) in.Description = plan.Description.valueString();
  in.RegionID = plan.RegionID.valueString();
  in.Config = cfg;
  // Adds the placement fields when `global` yields settings; a regional project is created with
  // RegionID alone.
  if (auto [settings, _] = globalConfigured(plan.Global, diags); settings) {
    in.Placement = "global";
    in.GlobalMode = settings->mode;
    in.RegionIDs = settings->regions;
  }
  auto created = zerv::CreateProject(api, ctx, in);
  if (!created) return apiError(diags, "Create project failed", created.error(), Operation::Create);
  // Without an ID the project could be neither read again nor tracked, so this is an error even
  // though the request succeeded.
  if (created->ID.empty()) return missingID(diags, "Create project failed", "project");
  zerv::Project project = *created;
  // Prefers a fresh read to the answer of the creation. If that read fails, the answer is used and
  // no error is raised.
  if (auto again = zerv::GetProject(api, ctx, project.ID)) project = *again;

  // A second model for the failure paths: fromAPI overwrites it with the platform's values, while
  // plan must stay untouched for applyProjectExtras and written.
  projectModel copy = plan;
  copy.fromAPI(project, diags);
  auto extras = readProjectExtras(ctx, api, project);
  if (!extras) {
    apiError(diags, "Read the new project failed", extras.error());
    // Tracked with its four blocks unread (null), so that the next plan starts from this project.
    projectExtras none;
    setExtras(copy, &none, types::ListNull(types::ObjectType(projectTriggerAttrTypes())), false,
              zerv::IsGlobal(project), diags);
    diags.append(resp.state.set(copy));
    return;
  }
  projectExtras blocks = *extras;
  // The null pointer stands for "no prior state", where Update passes its state; the cast gives it
  // the pointer type.
  applyProjectExtras(ctx, *client_, plan, static_cast<const projectModel*>(nullptr), project, blocks, diags);
  if (diags.hasError()) {
    // Some blocks may have been written and others not. The state is built from what was read of
    // the project and its blocks, not from the plan as a whole, so the next plan can show what is
    // still to be done.
    setExtras(copy, &blocks, plan.Triggers, false, zerv::IsGlobal(project), diags);
    diags.append(resp.state.set(copy));
    return;
  }
  // Writing the blocks may have changed the project itself, its endpoint for instance, so it is
  // read once more; as above, a failed read leaves the earlier answer in use.
  if (auto again = zerv::GetProject(api, ctx, project.ID)) project = *again;
  diags.append(resp.state.set(written(plan, project, blocks, diags)));
}

// Refreshes the state from the platform. After an import the state holds just the ID, which is
// enough, as the project and its blocks are fetched by it.
void projectResource::Read(const base::Context& ctx, const fw::resource::ReadRequest& req,
                           fw::resource::ReadResponse& resp) {
  auto& diags = resp.diagnostics;
  if (notConfigured(client_, diags)) return;
  projectModel m;
  diags.append(req.state.get(m));
  if (diags.hasError()) return;
  const zerv::Client& api = *client_->API;
  auto p = zerv::GetProject(api, ctx, m.ID.valueString());
  if (!p) {
    // A project deleted elsewhere is dropped from the state, so that the next plan creates it
    // again. Other errors must not do this: a passing failure would make Terraform forget a
    // project that still exists.
    if (zerv::IsNotFound(p.error())) return resp.state.removeResource();
    return apiError(diags, "Read project failed", p.error());
  }
  auto extras = readProjectExtras(ctx, api, *p);
  if (!extras) return apiError(diags, "Read project failed", extras.error());
  // Copied before m is overwritten, because setExtras needs the earlier list while it fills the
  // new one into the same model.
  const types::List priorTriggers = m.Triggers;
  m.fromAPI(*p, diags);
  setExtras(m, &*extras, priorTriggers, false, zerv::IsGlobal(*p), diags);
  diags.append(resp.state.set(m));
}

// Compares the plan with the project as it is now, not with the state, and sends just the
// differences. The blocks are read after the project update and then brought in line one by one
// with the plan.
void projectResource::Update(const base::Context& ctx, const fw::resource::UpdateRequest& req,
                             fw::resource::UpdateResponse& resp) {
  auto& diags = resp.diagnostics;
  if (notConfigured(client_, diags)) return;
  projectModel plan, state;
  diags.append(req.plan.get(plan));
  diags.append(req.state.get(state));
  if (diags.hasError()) return;
  const zerv::Client& api = *client_->API;
  const std::string id = state.ID.valueString();
  auto current = zerv::GetProject(api, ctx, id);
  if (!current) return apiError(diags, "Read project failed", current.error());
  zerv::Project project = *current;
  zerv::ConfigInput cfg = plan.configInput(&project.Config, diags);
  if (diags.hasError()) return;

  zerv::UpdateProjectInput in;
  // An empty configuration input means the runtime configuration stays the same. Leaving it out
  // matters because saving one creates a new version of the project: a change of `network` alone
  // sends no project update at all.
  if (!cfg.Empty()) {
    in.Config = cfg;
    in.ConfigMessage = "terraform";
  }
  // A description that was removed from the configuration counts as empty text. If the project
  // still has "old", the two differ and the empty text is sent, which clears it.
  const std::string description = known(plan.Description) ? plan.Description.valueString() : std::string();
  if (description != project.Description) in.Description = description;
  // The region of a global project is not sent here, even where region_id differs.
  if (known(plan.RegionID) && plan.RegionID.valueString() != project.RegionID && !zerv::IsGlobal(project))
    in.RegionID = plan.RegionID.valueString();
  if (in.Config || in.Description || in.RegionID) {
    // Held for the project update alone and released before the result is looked at, so a failed
    // request does not leave the project locked.
    auto unlock = client_->lock(id);
    auto updated = zerv::UpdateProject(api, ctx, id, in);
    unlock();
    if (!updated) return apiError(diags, "Update project failed", updated.error());
    project = *updated;
  }
  auto extras = readProjectExtras(ctx, api, project);
  if (!extras) return apiError(diags, "Read project failed", extras.error());
  projectExtras blocks = *extras;
  applyProjectExtras(ctx, *client_, plan, &state, project, blocks, diags);
  // No state is stored on this path, unlike in Create: the prior state already names the project,
  // and Read fetches whatever part of the change went through.
  if (diags.hasError()) return;
  // A second read is needed for a global project or a changed trigger list. The raw values are
  // compared, so a list planned as unknown counts as changed. In other cases the project at hand
  // is still good and the request is saved.
  if (zerv::IsGlobal(project) || plan.Triggers.raw() != state.Triggers.raw()) {
    if (auto again = zerv::GetProject(api, ctx, project.ID)) project = *again;
  }
  diags.append(resp.state.set(written(plan, project, blocks, diags)));
}

void projectResource::Delete(const base::Context& ctx, const fw::resource::DeleteRequest& req,
                             fw::resource::DeleteResponse& resp) {
  auto& diags = resp.diagnostics;
  if (notConfigured(client_, diags)) return;
  projectModel m;
  diags.append(req.state.get(m));
  if (diags.hasError()) return;
  // The client refuses an ID that is not one plain path segment before sending anything.
  base::Error err = zerv::DeleteProject(*client_->API, ctx, m.ID.valueString());
  if (!err) return;
  // A project that is already gone is what the deletion was meant to achieve, so this ends without
  // an error and a repeated destroy succeeds.
  if (zerv::IsNotFound(err)) return;
  apiError(diags, "Delete project failed", err);
}

void projectResource::ImportState(const base::Context& ctx, const fw::resource::ImportStateRequest& req,
                                  fw::resource::ImportStateResponse& resp) {
  if (notConfigured(client_, resp.diagnostics)) return;
  auto p = zerv::FindProject(*client_->API, ctx, req.id);
  if (!p) return apiError(resp.diagnostics, "Import project failed", p.error());
  // Stores the ID of the project found, not the text given to the import, because Read, Update and
  // Delete address the project by this value.
  resp.diagnostics.append(resp.state.setAttribute(Path::Root("id"), types::StringValue(p->ID)));
}

}  // namespace

// Returns the type of the `trigger` block if that is known, otherwise that of the first enabled
// item of `triggers`. An empty string means that it cannot be told or is not set. With a disabled
// schedule followed by http the result is "http"; with an unknown type followed by http it is
// empty.
std::string configuredPrimaryType(const projectModel& m, fw::Diagnostics& diags) {
  if (known(m.Trigger)) {
    triggerModel t;
    diags.append(m.Trigger.as(t, kAsEmpty));
    return known(t.Type) ? t.Type.valueString() : std::string();
  }
  auto items = nestedItems<projectTriggerModel>(m.Triggers, diags);
  if (!items) return {};
  for (const auto& item : *items) {
    // An item known only at apply may be the primary trigger.
    if (!item) return {};
    const auto& t = *item;
    // Stops instead of going on to the next item: if this one turns out to be enabled, it comes
    // before the rest.
    if (t.Enabled.isUnknown() || t.Type.isUnknown()) return {};
    // An item that leaves `enabled` out counts as enabled; just a known false is passed over.
    if (known(t.Enabled) && !t.Enabled.valueBool()) continue;
    return t.Type.isNull() ? std::string() : t.Type.valueString();
  }
  return {};
}

std::unique_ptr<fw::Resource> NewProjectResource() { return std::make_unique<projectResource>(); }

}  // namespace provider
