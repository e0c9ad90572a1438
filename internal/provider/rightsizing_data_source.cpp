// Data source zerv_rightsizing: one project's rightsizing view: the recommended size with its reasons,
// readings, savings and block, or why there is none yet.
#include <memory>
#include <optional>
#include <string>

#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/rightsizing.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"
#include "internal/provider/project_reports.hpp"
#include "internal/provider/provider.hpp"

namespace provider {

namespace {

namespace schema = framework::schema;
namespace datasource = framework::datasource;
using framework::Value;

// Shape of the `current` and `recommended` objects. Three places have to agree on these names and
// types: this map, the `size` lambda in Schema and the values rightsizingSize fills in. As in the
// four functions below, the map is a function-local static: it is built on the first call and
// shared afterwards, so callers can hold the reference for the life of the process.
const types::AttrTypes& rightsizingSizeAttrTypes() {
  static const types::AttrTypes t{
      {"cpu_m", types::Int64Type()}, {"cpu", types::StringType()}, {"memory_mb", types::Int64Type()}};
  return t;
}

// Shape of `evidence`. Read uses the same map for the null object and for the filled one, so both
// have one type. Memory readings and the throttled ratio are floats; day, session and kill counts
// and the millicore readings are integers.
const types::AttrTypes& rightsizingEvidenceAttrTypes() {
  static const types::AttrTypes t{{"window_days", types::Int64Type()},   {"days", types::Int64Type()},
                                  {"sessions", types::Int64Type()},      {"always_on", types::BoolType()},
                                  {"memory_max_mb", types::Float64Type()}, {"memory_p95_mb", types::Float64Type()},
                                  {"memory_near_limit", types::BoolType()}, {"cpu_max_m", types::Int64Type()},
                                  {"cpu_p95_m", types::Int64Type()},     {"oom_kills", types::Int64Type()},
                                  {"throttled_ratio", types::Float64Type()}};
  return t;
}

// Shape of `savings`. The object and its `monthly` number can be null independently: Read may fill
// in a basis and a currency while the amount is missing.
const types::AttrTypes& rightsizingSavingsAttrTypes() {
  static const types::AttrTypes t{
      {"basis", types::StringType()}, {"monthly", types::Float64Type()}, {"currency", types::StringType()}};
  return t;
}

// Shape of `blocked`, a code for conditions in a configuration and a message for people.
const types::AttrTypes& rightsizingBlockedAttrTypes() {
  static const types::AttrTypes t{{"code", types::StringType()}, {"message", types::StringType()}};
  return t;
}

// Shape of `collecting`. The amounts reached stand beside the amounts needed, so 5 `days` against
// 7 `required_days` means two more days with data.
const types::AttrTypes& rightsizingCollectingAttrTypes() {
  static const types::AttrTypes t{{"days", types::Int64Type()},
                                  {"required_days", types::Int64Type()},
                                  {"sessions", types::Int64Type()},
                                  {"required_sessions", types::Int64Type()},
                                  {"window_days", types::Int64Type()}};
  return t;
}

// One field for each top-level attribute of the schema. Only ProjectID comes from the
// configuration; Read assigns every other field on its way to the state, so nothing is carried
// over from an earlier read.
struct rightsizingModel {
  types::String ProjectID, Status, Reason;
  types::Bool PendingDeploy;
  types::String Direction;
  types::Object Current, Recommended;
  types::List Reasons;
  types::Object Evidence, Savings, Blocked;
  types::String ComputedAt;
  types::Object Collecting;
  static const framework::Fields<rightsizingModel>& fields() {
    using M = rightsizingModel;
    // Binds attribute names to members, and both req.config.get and resp.state.set go through a
    // model described this way. A new attribute needs an entry here as well as one in Schema and
    // an assignment in Read. The order of the entries differs from nothing that matters: each pair
    // names its own member.
    static const framework::Fields<M> f{
        {"project_id", &M::ProjectID},   {"status", &M::Status},         {"reason", &M::Reason},
        {"pending_deploy", &M::PendingDeploy}, {"direction", &M::Direction}, {"current", &M::Current},
        {"recommended", &M::Recommended}, {"reasons", &M::Reasons},      {"evidence", &M::Evidence},
        {"savings", &M::Savings},        {"blocked", &M::Blocked},       {"computed_at", &M::ComputedAt},
        {"collecting", &M::Collecting},
    };
    return f;
  }
};

// Gives the untyped Value that the object maps below take, where the model's own fields use the
// typed wrappers. The int64 parameter lets plain int counts widen without a cast.
Value int64Of(std::int64_t n) { return Value::NumberIntVal(n); }

// An optional reading: null when the answer lacks it.
Value rightsizingFloat(const std::optional<zerv::FlexFloat>& v) {
  // Both branches end in raw(), so a missing reading is still a null of type float and fits the
  // object's declared shape. A measured 0 stays 0 and does not turn into null.
  return v ? types::Float64Value(v->value).raw() : types::Float64Null().raw();
}
// The integer twin of rightsizingFloat, used for the CPU readings: an absent value becomes a null
// integer, a present 0 stays 0.
Value optionalInt(const std::optional<int>& v) { return v ? int64Of(*v) : types::Int64Null().raw(); }

// A size: millicores, the same as a quantity text ("250m") and MiB.
types::Object rightsizingSize(const zerv::RightsizingSize& s, framework::Diagnostics& diags) {
  // Both CPU fields come from the one number and cannot disagree: a CPUM of 1500 gives `cpu_m`
  // 1500 and `cpu` "1500m", not "1.5". Problems found while building the object land in diags,
  // which Read checks before it writes the state.
  return types::ObjectValue(rightsizingSizeAttrTypes(),
                            {{"cpu_m", int64Of(s.CPUM)},
                             {"cpu", Value::StringVal(std::to_string(s.CPUM) + "m")},
                             {"memory_mb", int64Of(s.MemoryMB)}},
                            diags);
}

// Configure stores the client, and Read makes one rightsizing request with it and turns the answer
// into the model and then the state. The client is the only thing kept between calls; each Read
// starts from a fresh model.
class rightsizingDataSource final : public framework::DataSource {
 public:
  void Metadata(const base::Context&, const datasource::MetadataRequest& req,
                datasource::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_rightsizing";
  }

  void Schema(const base::Context&, const datasource::SchemaRequest&, datasource::SchemaResponse& resp) override {
    // Helpers for the attributes that are only computed, which is all but `project_id`. `size`
    // captures the other two by reference, which holds because it is called only inside this
    // method.
    auto text = [](const char* name, const char* what) { return schema::String(name).computed().markdownDescription(what); };
    auto number = [](const char* name, const char* what) { return schema::Int64(name).computed().markdownDescription(what); };
    // Used for both `current` and `recommended`, so the two sizes keep the same shape, the one
    // rightsizingSizeAttrTypes describes.
    auto size = [&](const char* name, const char* what) {
      return schema::SingleNested(name, {
                                            number("cpu_m", "CPU in millicores."),
                                            text("cpu", "The same CPU as a quantity (`250m`), as the project's "
                                                        "resources take it."),
                                            number("memory_mb", "Memory in MiB."),
                                        })
          .computed()
          .markdownDescription(what);
    };
    // The attribute names must match rightsizingModel::fields(), and the members of each nested
    // attribute must match the AttrTypes function for that object. A name or type changed in one
    // place only makes the model and the schema disagree when Read runs.
    resp.schema = schema::Schema{
        .description = "One project's rightsizing view: whether the platform recommends another size for it.",
        .markdownDescription =
            "One project's rightsizing view: whether the platform recommends another size for it (from what its "
            "pods used at most over the last 14 days) and, if so, the current and recommended sizes, the reasons, "
            "the readings behind it, the estimated savings and why applying would be refused; without one, why "
            "not and how much data has been collected. Feed `recommended.cpu` and `recommended.memory_mb` into the "
            "project's resources to follow it. Needs the permission `metrics.view` on the project.",
        .attributes = {
            schema::String("project_id").required().markdownDescription("The project's ID."),
            text("status", "`open`, `snoozed`, `dismissed` or `applied` for a recommendation; `collecting`, "
                           "`right_sized` or `not_eligible` without one."),
            text("reason", "Why a project is not eligible: `gpu`, `stopped`, `not_running`, `unsupported`, "
                           "`no_metrics` or `disabled`."),
            schema::Bool("pending_deploy").computed().markdownDescription(
                "An applied size that the running deployment does not have yet."),
            text("direction", "`down`, `up` or `mixed`; null without a recommendation."),
            size("current", "The project's size now; null without a recommendation."),
            size("recommended", "The recommended size; null without a recommendation."),
            schema::List("reasons", types::StringType()).computed().markdownDescription("Why, in words."),
            schema::SingleNested("evidence", {
                number("window_days", "Days looked at."),
                number("days", "Days with data."),
                number("sessions", "Sessions with data."),
                schema::Bool("always_on").computed().markdownDescription("The workload never scales to zero."),
                schema::Float64("memory_max_mb").computed().markdownDescription("Highest memory (MiB)."),
                schema::Float64("memory_p95_mb").computed().markdownDescription("95th-percentile memory (MiB)."),
                schema::Bool("memory_near_limit").computed().markdownDescription("Memory came close to its limit."),
                number("cpu_max_m", "Highest CPU (millicores)."),
                number("cpu_p95_m", "95th-percentile CPU (millicores)."),
                number("oom_kills", "Out-of-memory kills."),
                schema::Float64("throttled_ratio").computed().markdownDescription("Share of throttled CPU periods."),
            }).computed().markdownDescription("What the recommendation rests on (one pod's readings)."),
            schema::SingleNested("savings", {
                text("basis", "`reserved`, `usage` or `fixed`."),
                schema::Float64("monthly").computed().markdownDescription(
                    "The estimated monthly difference (positive: saved)."),
                text("currency", "The currency."),
            }).computed().markdownDescription("The estimated savings; null where the platform has no billing."),
            schema::SingleNested("blocked", {
                text("code", "Why applying would be refused, as a code."),
                text("message", "The same in words."),
            }).computed().markdownDescription("Why applying would be refused now."),
            text("computed_at", "When the recommendation was made."),
            schema::SingleNested("collecting", {
                number("days", "Days with data."),
                number("required_days", "Days needed."),
                number("sessions", "Sessions with data."),
                number("required_sessions", "Sessions needed."),
                number("window_days", "Days looked at."),
            }).computed().markdownDescription("Data collected toward a first recommendation and the amounts needed."),
        }};
  }

  void Configure(const base::Context&, const datasource::ConfigureRequest& req,
                 datasource::ConfigureResponse& resp) override {
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  void Read(const base::Context& ctx, const datasource::ReadRequest& req, datasource::ReadResponse& resp) override {
    // Comes first because client_ is dereferenced below; the reason for stopping is left in the
    // diagnostics.
    if (notConfigured(client_, resp.diagnostics)) return;
    rightsizingModel m;
    resp.diagnostics.append(req.config.get(m));
    if (resp.diagnostics.hasError()) return;
    // Kept as a plain string since both the request and the report for an unsupported platform
    // need it.
    const std::string project = m.ProjectID.valueString();
    auto r = zerv::GetProjectRightsizing(*client_->API, ctx, project);
    if (!r) {
      // Tested before the general error so that a platform without this feature gets its own
      // report instead of a failed read. Both branches return without touching the state.
      if (base::is(r.error(), zerv::ErrNotSupported))
        return projectReportUnsupported(ctx, *client_, project, "Rightsizing", "rightsizing recommendations",
                                        resp.diagnostics);
      return apiError(resp.diagnostics, "Read rightsizing failed", r.error());
    }
    auto& d = resp.diagnostics;
    m.Status = types::StringValue(r->Status);
    // Goes through nullIfEmpty, unlike the status, because only some answers carry a reason.
    m.Reason = nullIfEmpty(r->Reason);
    m.PendingDeploy = types::BoolValue(r->PendingDeploy);
    // From here to the reasons, everything a recommendation or a collection would fill is set to
    // null first. The blocks below then overwrite only what the answer holds, and no field is left
    // unassigned. Object and list nulls need their types spelled out, hence the AttrTypes calls.
    m.Direction = m.ComputedAt = types::StringNull();
    m.Current = m.Recommended = types::ObjectNull(rightsizingSizeAttrTypes());
    m.Evidence = types::ObjectNull(rightsizingEvidenceAttrTypes());
    m.Savings = types::ObjectNull(rightsizingSavingsAttrTypes());
    m.Blocked = types::ObjectNull(rightsizingBlockedAttrTypes());
    m.Collecting = types::ObjectNull(rightsizingCollectingAttrTypes());
    m.Reasons = types::ListNull(types::StringType());
    // Present only when there is a recommendation. Without it, direction, time, sizes, reasons,
    // evidence, savings and block all keep the nulls set above.
    if (const auto& rec = r->Data) {
      m.Direction = nullIfEmpty(rec->Direction);
      m.ComputedAt = nullIfEmpty(rec->ComputedAt);
      m.Current = rightsizingSize(rec->Current, d);
      m.Recommended = rightsizingSize(rec->Recommended, d);
      // A missing list stays null, while a list that is present but empty becomes an empty list.
      if (rec->Reasons) m.Reasons = types::ListValueFrom(types::StringType(), *rec->Reasons, d);
      const auto& e = rec->Evidence;
      // Evidence is built for every recommendation, so the object itself is not null here. Only
      // the two memory and two CPU readings can be null inside it; the counts, flags and ratio are
      // taken as they come.
      m.Evidence = types::ObjectValue(rightsizingEvidenceAttrTypes(),
                                      {{"window_days", int64Of(e.WindowDays)},
                                       {"days", int64Of(e.Days)},
                                       {"sessions", int64Of(e.Sessions)},
                                       {"always_on", Value::BoolVal(e.AlwaysOn)},
                                       {"memory_max_mb", rightsizingFloat(e.MemoryMaxMB)},
                                       {"memory_p95_mb", rightsizingFloat(e.MemoryP95MB)},
                                       {"memory_near_limit", Value::BoolVal(e.MemoryNearLimit)},
                                       {"cpu_max_m", optionalInt(e.CPUMaxM)},
                                       {"cpu_p95_m", optionalInt(e.CPUP95M)},
                                       {"oom_kills", int64Of(e.OOMKills)},
                                       {"throttled_ratio", types::Float64Value(e.ThrottledRatio.value).raw()}},
                                      d);
      // Savings and block are optional on their own, so a recommendation may carry either, both or
      // neither.
      if (const auto& s = rec->Savings)
        m.Savings = types::ObjectValue(rightsizingSavingsAttrTypes(),
                                       {{"basis", nullIfEmpty(s->Basis).raw()},
                                        {"monthly", rightsizingFloat(s->Monthly)},
                                        {"currency", nullIfEmpty(s->Currency).raw()}},
                                       d);
      if (const auto& b = rec->Blocked)
        m.Blocked = types::ObjectValue(rightsizingBlockedAttrTypes(),
                                       {{"code", nullIfEmpty(b->Code).raw()}, {"message", nullIfEmpty(b->Message).raw()}},
                                       d);
    }
    // Tested apart from Data rather than as its else branch, so `collecting` appears whenever the
    // answer includes it.
    if (const auto& c = r->Collecting)
      m.Collecting = types::ObjectValue(rightsizingCollectingAttrTypes(),
                                        {{"days", int64Of(c->Days)},
                                         {"required_days", int64Of(c->RequiredDays)},
                                         {"sessions", int64Of(c->Sessions)},
                                         {"required_sessions", int64Of(c->RequiredSessions)},
                                         {"window_days", int64Of(c->WindowDays)}},
                                        d);
    // `d` is an alias of resp.diagnostics, so this catches errors from any of the conversions
    // above. Returning here keeps a half-converted view out of the state.
    if (d.hasError()) return;
    d.append(resp.state.set(m));
  }

 private:
  // Set by Configure; Read uses it only after notConfigured has let it pass.
  ClientPtr client_;
};

}  // namespace

// Stands outside the unnamed namespace so that other source files can link to it, while the class
// itself stays local. Each call makes a new, unconfigured instance.
std::unique_ptr<framework::DataSource> NewRightsizingDataSource() { return std::make_unique<rightsizingDataSource>(); }

namespace {
// The constant exists for its initializer, which registers the factory during static
// initialization. The data source therefore needs no entry in a central list, but the object file
// has to be linked into the program for the registration to run.
const bool registeredRightsizingDataSource = registerDataSource("rightsizing_data_source", NewRightsizingDataSource);
}  // namespace

}  // namespace provider
