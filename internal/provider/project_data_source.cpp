// Data source zerv_project: an existing project by ID, name or slug, with its latest version and
// deployment, timed warmer, trigger list, network, deploy strategy and global placement, flattened and
// read-only.
#include <memory>
#include <string>

#include "cli/pkg/zerv/global.hpp"
#include "cli/pkg/zerv/projects.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/types.hpp"
#include "internal/framework/validator.hpp"
#include "internal/provider/client.hpp"
#include "internal/provider/project_extras.hpp"
#include "internal/provider/project_resource.hpp"
#include "internal/provider/project_triggers.hpp"
#include "internal/provider/provider.hpp"

namespace provider {

namespace {

namespace schema = framework::schema;
namespace datasource = framework::datasource;
using framework::Type;
using framework::Value;

// Looks up one project by the configured id or name and writes a flat copy of it to state. Read
// first fills what the project itself carries, then fetches the remaining parts with
// readProjectExtras and hands them to setExtras, and stores the model last, so a failed call
// leaves no half-filled state. Parts the platform did not deliver mostly become null instead of
// empty text. The attribute types here are shared by the trigger objects, their list and its null
// form, which keeps the three in agreement.
const types::AttrTypes& projectDataTriggerAttrTypes() {
  static const types::AttrTypes t{{"name", types::StringType()},   {"type", types::StringType()},
                                  {"enabled", types::BoolType()},  {"config", types::StringType()},
                                  {"primary", types::BoolType()},  {"runs_on", types::StringType()},
                                  {"url", types::StringType()},    {"effective_timezone", types::StringType()}};
  return t;
}

// Holds the attribute values between the configuration, the platform's answer and the state. A new
// attribute needs a member here, an entry in fields() and one in Schema, the last two under the
// same name.
struct projectDataModel {
  types::String ID, Name, Slug, Type, Runtime, RuntimeVersion, RegionID, RegionName, Handler, Image, TriggerType,
      ScheduleTimezone, ScheduleEffectiveTimezone, EndpointURL, LatestVersionID, LatestVersionLabel,
      DeploymentStatus;
  types::List ScaleSchedule;
  types::Int64 WarmScaleApplied;
  types::List Triggers;
  types::String AccessMode, InternalName, InternalURL, DeployStrategy, Placement;
  types::List GlobalRegions;

  static const framework::Fields<projectDataModel>& fields() {
    using M = projectDataModel;
    // Built once, on the first call. It holds pointers to members rather than values, so one table
    // serves every model instance.
    static const framework::Fields<M> f{
        {"id", &M::ID},
        {"name", &M::Name},
        {"slug", &M::Slug},
        {"type", &M::Type},
        {"runtime", &M::Runtime},
        {"runtime_version", &M::RuntimeVersion},
        {"region_id", &M::RegionID},
        {"region_name", &M::RegionName},
        {"handler", &M::Handler},
        {"image", &M::Image},
        {"trigger_type", &M::TriggerType},
        {"schedule_timezone", &M::ScheduleTimezone},
        {"schedule_effective_timezone", &M::ScheduleEffectiveTimezone},
        {"endpoint_url", &M::EndpointURL},
        {"latest_version_id", &M::LatestVersionID},
        {"latest_version_label", &M::LatestVersionLabel},
        {"deployment_status", &M::DeploymentStatus},
        {"scale_schedule", &M::ScaleSchedule},
        {"warm_scale_applied", &M::WarmScaleApplied},
        {"triggers", &M::Triggers},
        {"access_mode", &M::AccessMode},
        {"internal_name", &M::InternalName},
        {"internal_url", &M::InternalURL},
        {"deploy_strategy", &M::DeployStrategy},
        {"placement", &M::Placement},
        {"global_regions", &M::GlobalRegions},
    };
    return f;
  }

  void setExtras(const zerv::Project& p, const projectExtras& x, framework::Diagnostics& diags);
};

// Each block writes null or a default first and overwrites it only when its part of x is present,
// so a field ends up with a defined value whichever parts are missing. Problems while building the
// lists go to diags.
void projectDataModel::setExtras(const zerv::Project& p, const projectExtras& x, framework::Diagnostics& diags) {
  // Even a null list carries its element type. Null here means the trigger list was not delivered;
  // a delivered list without triggers becomes an empty list instead.
  Triggers = types::ListNull(types::ObjectType(projectDataTriggerAttrTypes()));
  if (x.triggers) {
    // Collects one raw object per trigger in the platform's order. The settings go in as JSON
    // text, so triggers of different types fit one object type. runs_on, url and
    // effective_timezone turn null when empty; a trigger without a URL, for example, gets a null
    // url.
    Value::Elements items;
    for (const zerv::Trigger& t : x.triggers->Triggers)
      items.push_back(types::ObjectValue(projectDataTriggerAttrTypes(),
                                         {{"name", Value::StringVal(t.Name)},
                                          {"type", Value::StringVal(t.Type)},
                                          {"enabled", Value::BoolVal(t.Enabled)},
                                          {"config", Value::StringVal(canonicalJSON(&t.Config))},
                                          {"primary", Value::BoolVal(t.Primary)},
                                          {"runs_on", nullIfEmpty(t.RunsOn).raw()},
                                          {"url", nullIfEmpty(t.URL).raw()},
                                          {"effective_timezone", nullIfEmpty(t.EffectiveTimezone).raw()}},
                                         diags)
                          .raw());
    Triggers = types::ListValue(types::ObjectType(projectDataTriggerAttrTypes()), std::move(items), diags);
  }

  AccessMode = InternalName = InternalURL = types::StringNull();
  // The three texts are converted one by one: a network with access mode "public" and no internal
  // name gives "public" and a null internal_name.
  if (x.network) {
    AccessMode = nullIfEmpty(x.network->AccessMode);
    InternalName = nullIfEmpty(x.network->InternalName);
    InternalURL = nullIfEmpty(x.network->InternalURL);
  }

  DeployStrategy = types::StringNull();
  // An empty strategy in a delivered answer is shown as "direct"; null is left for an answer that
  // is absent altogether.
  if (x.strategy) DeployStrategy = types::StringValue(x.strategy->Strategy.empty() ? "direct" : x.strategy->Strategy);

  Placement = types::StringValue("regional");
  GlobalRegions = types::ListNull(types::StringType());
  // The project decides the placement, not the presence of x.global. A global project whose
  // placement details are absent therefore shows "global" with a null region list, and a regional
  // project keeps the null list set above.
  if (zerv::IsGlobal(&p)) {
    Placement = types::StringValue("global");
    if (x.global) {
      std::vector<std::string> ids;
      // Keeps the platform's order, since global_regions promises placement order.
      for (const auto& r : x.global->Regions) ids.push_back(r.RegionID);
      GlobalRegions = types::ListValueFrom(types::StringType(), ids, diags);
    }
  }
}

class projectDataSource final : public framework::DataSource, public framework::DataSourceWithConfigValidators {
 public:
  void Metadata(const base::Context&, const datasource::MetadataRequest& req,
                datasource::MetadataResponse& resp) override {
    // With the provider type name "zerv" this gives "zerv_project".
    resp.typeName = req.providerTypeName + "_project";
  }

  void Schema(const base::Context&, const datasource::SchemaRequest&, datasource::SchemaResponse& resp) override {
    // Shortens the declaration of read-only text attributes, at the top level and inside the
    // triggers. id and name are written out below because they can be configured as well as
    // computed.
    auto computedText = [](const char* name, const char* what) { return schema::String(name).computed().description(what); };
    // The names and types of the nested trigger attributes have to match
    // projectDataTriggerAttrTypes, and the top-level names those in fields(); a change in one
    // place needs the same change in the other.
    resp.schema = schema::Schema{
        .description = "Reads an existing Zerv project, looked up by name (or slug) or id.",
        .markdownDescription = "Reads an existing Zerv project, looked up by `name` (or slug) or `id`.",
        .attributes = {
            schema::String("id").optional().computed().description(
                "Project ID to look up; exactly one of id and name. The project's ID after a read."),
            schema::String("name").optional().computed().description(
                "Project name or slug to look up; exactly one of id and name. The project's name after a read."),
            computedText("slug", "The project's slug."),
            computedText("type", "faas, xaas or caas."),
            computedText("runtime", "Runtime of a code project."),
            computedText("runtime_version", "Runtime version."),
            computedText("region_id", "The project's region ID."),
            computedText("region_name", "The region's name, else its ID."),
            computedText("handler", "Handler of a code project."),
            computedText("image", "Container image."),
            computedText("trigger_type", "Type of the primary trigger."),
            computedText("schedule_timezone",
                         "IANA zone the project sets for its schedule; null when it follows the organisation's."),
            computedText("schedule_effective_timezone", "The zone the schedule runs in; null without a schedule."),
            computedText("endpoint_url", "Public URL of an HTTP project."),
            computedText("latest_version_id", "ID of the newest version."),
            computedText("latest_version_label", "Label of the newest version."),
            computedText("deployment_status", "Status of the latest deployment."),
            schema::ListNested("scale_schedule",
                               {
                                   schema::String("cron").computed().description("Five-field cron expression."),
                                   schema::Int64("min_scale").computed().description(
                                       "Containers kept warm from this row's time on."),
                               })
                .computed()
                .description("The timed warmer's rows; empty when the warmer is off."),
            schema::Int64("warm_scale_applied")
                .computed()
                .description("Warm containers the timed warmer last set on the running workload."),
            schema::ListNested(
                "triggers",
                {
                    computedText("name", "Trigger name."),
                    computedText("type", "Trigger type."),
                    schema::Bool("enabled").computed().description("Whether it runs."),
                    computedText("config", "Its settings as canonical JSON text."),
                    schema::Bool("primary").computed().description("Whether it is the primary trigger."),
                    computedText("runs_on", "service, gateway, cronjob or disabled."),
                    computedText("url", "The inbox URL of a webhook trigger."),
                    computedText("effective_timezone", "The zone a schedule runs in."),
                })
                .computed()
                .description("The project's trigger list in order; secrets are never read."),
            computedText("access_mode", "Who reaches the project: public, allowlist or internal."),
            computedText("internal_name", "Internal name, for another project's network.callers."),
            computedText("internal_url", "The URL other projects of the region call it at."),
            computedText("deploy_strategy", "How deploys roll out: direct, blue_green or canary."),
            computedText("placement", "regional or global."),
            schema::List("global_regions", types::StringType())
                .computed()
                .description("Region IDs of a global project in placement order."),
        }};
  }

  std::vector<std::shared_ptr<const framework::ConfigValidator>> ConfigValidators(const base::Context&) override {
    // Refuses a configuration that sets both or neither, so Read can pick its reference without
    // settling a conflict.
    return {framework::datasourcevalidator::ExactlyOneOf({"id", "name"})};
  }

  void Configure(const base::Context&, const datasource::ConfigureRequest& req,
                 datasource::ConfigureResponse& resp) override {
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  void Read(const base::Context& ctx, const datasource::ReadRequest& req, datasource::ReadResponse& resp) override {
    // Has to come first: the calls below dereference client_ and its API.
    if (notConfigured(client_, resp.diagnostics)) return;
    projectDataModel m;
    resp.diagnostics.append(req.config.get(m));
    if (resp.diagnostics.hasError()) return;
    // A null id reads as empty text, so the name is used: with only name = "orders" set, ref is
    // "orders". Both kinds go through the same lookup, which is not told which attribute the text
    // came from.
    std::string ref = m.ID.valueString().empty() ? m.Name.valueString() : m.ID.valueString();
    auto p = zerv::FindProject(*client_->API, ctx, ref);
    if (!p) return apiError(resp.diagnostics, "Project lookup failed", p.error());

    // Replaces the configured reference with the platform's own values, so a slug given in name
    // becomes the project's name in state. The fields up to RegionID are stored as delivered, even
    // when empty.
    m.ID = types::StringValue(p->ID);
    m.Name = types::StringValue(p->Name);
    m.Slug = types::StringValue(p->Slug);
    m.Type = types::StringValue(p->ServiceType);
    m.RegionID = types::StringValue(p->RegionID);
    // From here an empty text means the project has no such setting, and it is stored as null; an
    // image project without a handler, for instance, gets a null handler.
    m.Runtime = nullIfEmpty(p->Runtime);
    m.RuntimeVersion = nullIfEmpty(p->RuntimeVersion);
    m.Handler = nullIfEmpty(p->Config.Handler);
    m.Image = nullIfEmpty(p->Config.Image);
    m.ScheduleTimezone = nullIfEmpty(p->Config.ScheduleTimezone);
    m.ScheduleEffectiveTimezone = nullIfEmpty(p->Config.ScheduleEffectiveTimezone);
    m.EndpointURL = nullIfEmpty(p->EndpointURL);
    m.RegionName = nullIfEmpty(p->RegionName());
    m.TriggerType = types::StringValue(p->Config.Trigger());

    // A project need not have a version or a deployment yet. The two are checked separately: one
    // with a version but no deployment gets its version ID and label and a null deployment_status.
    m.LatestVersionID = m.LatestVersionLabel = m.DeploymentStatus = types::StringNull();
    if (p->LatestVersion) {
      m.LatestVersionID = types::StringValue(p->LatestVersion->ID);
      m.LatestVersionLabel = types::StringValue(p->LatestVersion->Label);
    }
    if (p->LatestDeployment) m.DeploymentStatus = types::StringValue(p->LatestDeployment->Status);

    m.ScaleSchedule = scheduleList(p->Config.ScaleSchedule, resp.diagnostics);
    m.WarmScaleApplied = types::Int64Null();
    // Both levels can be absent, and either one missing leaves null. An applied count of 0 is a
    // real value and is stored as 0.
    if (p->WarmScale && p->WarmScale->Applied) m.WarmScaleApplied = types::Int64Value(*p->WarmScale->Applied);

    // Needs the project found above. A failure here ends the read with an error, although the
    // basic fields are already filled, because state is set only after this step.
    auto extras = readProjectExtras(ctx, *client_->API, *p);
    if (!extras) return apiError(resp.diagnostics, "Project lookup failed", extras.error());
    // Takes the project too, since the placement is judged from it and not from the extras.
    m.setExtras(*p, *extras, resp.diagnostics);
    resp.diagnostics.append(resp.state.set(m));
  }

 private:
  // Set by Configure and only used by Read, which checks it before use.
  ClientPtr client_;
};

}  // namespace

// The class sits in the unnamed namespace, so code in other source files gets an instance through
// this function; the caller owns it.
std::unique_ptr<framework::DataSource> NewProjectDataSource() { return std::make_unique<projectDataSource>(); }

}  // namespace provider
