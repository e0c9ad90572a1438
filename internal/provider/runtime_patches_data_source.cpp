// Data source zerv_runtime_patches: a project's runtime patch state (the patch its live deployment
// runs, the newest one, its pin, the newer ones it does not run yet) and the newest patches of its feed.
#include <memory>
#include <optional>
#include <string>

#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/runtime_patches.hpp"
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

const types::AttrTypes& patchRefAttrTypes() {
  static const types::AttrTypes t{{"id", types::StringType()},     {"tag", types::StringType()},
                                  {"level", types::StringType()},  {"digest", types::StringType()},
                                  {"published_at", types::StringType()}};
  return t;
}

const types::AttrTypes& patchPinAttrTypes() {
  static const types::AttrTypes t{{"id", types::StringType()},     {"tag", types::StringType()},
                                  {"digest", types::StringType()}, {"available", types::BoolType()},
                                  {"by", types::StringType()}};
  return t;
}

const types::AttrTypes& runtimePatchAttrTypes() {
  static const types::AttrTypes t{{"id", types::StringType()},
                                  {"tag", types::StringType()},
                                  {"level", types::StringType()},
                                  {"reason", types::StringType()},
                                  {"cves", types::ListType(types::StringType())},
                                  {"image", types::StringType()},
                                  {"digest", types::StringType()},
                                  {"url", types::StringType()},
                                  {"published_at", types::StringType()},
                                  {"deadline_at", types::StringType()}};
  return t;
}

struct runtimePatchesModel {
  types::String ProjectID, State, Level, DeadlineAt;
  types::Bool Deployed;
  types::Object Current, Latest, Pin;
  types::List Pending;
  types::Bool AutoMigrate;
  types::Int64 Keep;
  types::List Patches;
  static const framework::Fields<runtimePatchesModel>& fields() {
    using M = runtimePatchesModel;
    static const framework::Fields<M> f{
        {"project_id", &M::ProjectID}, {"state", &M::State},   {"level", &M::Level},
        {"deadline_at", &M::DeadlineAt}, {"deployed", &M::Deployed}, {"current", &M::Current},
        {"latest", &M::Latest},        {"pin", &M::Pin},       {"pending", &M::Pending},
        {"auto_migrate", &M::AutoMigrate}, {"keep", &M::Keep}, {"patches", &M::Patches},
    };
    return f;
  }
};

// A patch reference object; null for none.
types::Object patchRefObject(const std::optional<zerv::PatchRef>& ref, framework::Diagnostics& diags) {
  if (!ref) return types::ObjectNull(patchRefAttrTypes());
  return types::ObjectValue(patchRefAttrTypes(),
                            {{"id", nullIfEmpty(ref->ID).raw()},
                             {"tag", nullIfEmpty(ref->Tag).raw()},
                             {"level", nullIfEmpty(ref->Level).raw()},
                             {"digest", nullIfEmpty(ref->Digest).raw()},
                             {"published_at", nullIfEmpty(ref->PublishedAt).raw()}},
                            diags);
}

// A known list of texts, empty when there are none.
types::List knownStrings(const std::vector<std::string>& texts, framework::Diagnostics& diags) {
  return types::ListValueFrom(types::StringType(), texts, diags);
}

class runtimePatchesDataSource final : public framework::DataSource {
 public:
  void Metadata(const base::Context&, const datasource::MetadataRequest& req,
                datasource::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_runtime_patches";
  }

  void Schema(const base::Context&, const datasource::SchemaRequest&, datasource::SchemaResponse& resp) override {
    auto text = [](const char* name, const char* what) { return schema::String(name).computed().markdownDescription(what); };
    auto patchRef = [&](const char* name, const char* what) {
      return schema::SingleNested(name, {
                                            text("id", "The patch ID; null for a digest deployed before patches were known."),
                                            text("tag", "The patch tag."),
                                            text("level", "`routine`, `security`, `critical` or `zero-day`."),
                                            text("digest", "The image digest."),
                                            text("published_at", "When the patch was published."),
                                        })
          .computed()
          .markdownDescription(what);
    };
    resp.schema = schema::Schema{
        .description = "A project's runtime patch state and the newest patches of its runtime version.",
        .markdownDescription =
            "A project's runtime patch state: the patch its live deployment runs, the newest patch of its runtime "
            "version, its pin, the newer patches it does not run yet, and the newest patches of the feed. A report "
            "for checks and outputs; applying and pinning patches stay actions of the command-line tool.",
        .attributes = {
            schema::String("project_id").required().markdownDescription("The project's ID."),
            text("state", "`up_to_date`, `patch_available`, `pinned` or `overdue`; null when no patch concerns "
                          "the project."),
            text("level", "The most urgent level of the patches the project runs behind."),
            text("deadline_at", "The earliest critical or zero-day deadline of those patches."),
            schema::Bool("deployed").computed().markdownDescription("The project has a live deployment."),
            patchRef("current", "The patch the live deployment runs; null when there is none."),
            patchRef("latest", "The newest patch of the project's runtime version; null when there is none."),
            schema::SingleNested("pin", {
                text("id", "The pinned patch's ID."),
                text("tag", "Its tag."),
                text("digest", "Its image digest."),
                schema::Bool("available").computed().markdownDescription(
                    "Still one of the newest patches; otherwise the next deploy uses the newest."),
                text("by", "Who pinned it; `zerv` for the pin the platform sets when it rolls back an automatic "
                           "migration."),
            }).computed().markdownDescription("The patch the project is pinned to; null without a pin."),
            schema::List("pending", types::StringType()).computed().markdownDescription(
                "IDs of the newer patches the project does not run yet."),
            schema::Bool("auto_migrate").computed().markdownDescription(
                "The platform moves projects onto critical and zero-day patches at their deadline."),
            schema::Int64("keep").computed().markdownDescription(
                "How many of the newest patches a project can be pinned to."),
            schema::ListNested("patches", {
                text("id", "The patch ID."),
                text("tag", "The patch tag."),
                text("level", "`routine`, `security`, `critical` or `zero-day`."),
                text("reason", "Why it came."),
                schema::List("cves", types::StringType()).computed().markdownDescription("The CVEs it fixes."),
                text("image", "The image."),
                text("digest", "The image digest."),
                text("url", "Release notes."),
                text("published_at", "When it was published."),
                text("deadline_at", "The deadline of a critical or zero-day patch."),
            }).computed().markdownDescription("The newest patches of the project's runtime version, newest first."),
        }};
  }

  void Configure(const base::Context&, const datasource::ConfigureRequest& req,
                 datasource::ConfigureResponse& resp) override {
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  void Read(const base::Context& ctx, const datasource::ReadRequest& req, datasource::ReadResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    runtimePatchesModel m;
    resp.diagnostics.append(req.config.get(m));
    if (resp.diagnostics.hasError()) return;
    const std::string project = m.ProjectID.valueString();
    auto r = zerv::GetProjectRuntimePatches(*client_->API, ctx, project);
    if (!r) {
      if (base::is(r.error(), zerv::ErrNotSupported))
        return projectReportUnsupported(ctx, *client_, project, "Runtime patches", "runtime patches",
                                        resp.diagnostics);
      return apiError(resp.diagnostics, "Read runtime patches failed", r.error());
    }
    auto& d = resp.diagnostics;
    const zerv::RuntimePatchState st = r->State.value_or(zerv::RuntimePatchState{});
    m.State = nullIfEmpty(st.State);
    m.Level = nullIfEmpty(st.Level);
    m.DeadlineAt = nullIfEmpty(st.DeadlineAt);
    m.Deployed = types::BoolValue(st.Deployed);
    m.Current = patchRefObject(st.Current, d);
    m.Latest = patchRefObject(st.Latest, d);
    m.Pin = types::ObjectNull(patchPinAttrTypes());
    if (st.Pin)
      m.Pin = types::ObjectValue(patchPinAttrTypes(),
                                 {{"id", nullIfEmpty(st.Pin->ID).raw()},
                                  {"tag", nullIfEmpty(st.Pin->Tag).raw()},
                                  {"digest", nullIfEmpty(st.Pin->Digest).raw()},
                                  {"available", Value::BoolVal(st.Pin->Available)},
                                  {"by", nullIfEmpty(st.Pin->By).raw()}},
                                 d);
    m.Pending = knownStrings(st.Pending, d);
    m.AutoMigrate = types::BoolValue(r->AutoMigrate);
    m.Keep = types::Int64Value(r->Keep);
    Value::Elements patches;
    for (const auto& p : r->Patches)
      patches.push_back(types::ObjectValue(runtimePatchAttrTypes(),
                                           {{"id", Value::StringVal(p.ID)},
                                            {"tag", Value::StringVal(p.Tag)},
                                            {"level", nullIfEmpty(p.Level).raw()},
                                            {"reason", nullIfEmpty(p.Reason).raw()},
                                            {"cves", knownStrings(p.CVEs, d).raw()},
                                            {"image", nullIfEmpty(p.Image).raw()},
                                            {"digest", nullIfEmpty(p.Digest).raw()},
                                            {"url", nullIfEmpty(p.URL).raw()},
                                            {"published_at", nullIfEmpty(p.PublishedAt).raw()},
                                            {"deadline_at", nullIfEmpty(p.DeadlineAt).raw()}},
                                           d)
                            .raw());
    m.Patches = types::ListValue(types::ObjectType(runtimePatchAttrTypes()), std::move(patches), d);
    if (d.hasError()) return;
    d.append(resp.state.set(m));
  }

 private:
  ClientPtr client_;
};

}  // namespace

std::unique_ptr<framework::DataSource> NewRuntimePatchesDataSource() {
  return std::make_unique<runtimePatchesDataSource>();
}

namespace {
const bool registeredRuntimePatchesDataSource = registerDataSource("runtime_patches_data_source", NewRuntimePatchesDataSource);
}  // namespace

}  // namespace provider
