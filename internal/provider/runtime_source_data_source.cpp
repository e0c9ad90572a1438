// Data source zerv_runtime_source: one runtime source the token sees (by ID or name, the installation's
// own catalog included) with its runtimes, each with its lifecycle and the state of every version.
#include <memory>
#include <string>
#include <vector>

#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/runtime_sources.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/types.hpp"
#include "internal/framework/validator.hpp"
#include "internal/provider/client.hpp"
#include "internal/provider/provider.hpp"
#include "internal/provider/runtime_source_values.hpp"

namespace provider {

namespace {

namespace schema = framework::schema;
namespace datasource = framework::datasource;
using framework::Value;

const types::AttrTypes& runtimeVersionAttrTypes() {
  static const types::AttrTypes t{{"version", types::StringType()},  {"is_default", types::BoolType()},
                                  {"state", types::StringType()},    {"eol_at", types::StringType()},
                                  {"deprecated_at", types::StringType()}, {"sunset_at", types::StringType()},
                                  {"ends_at", types::StringType()}};
  return t;
}

const types::AttrTypes& catalogRuntimeAttrTypes() {
  static const types::AttrTypes t{{"id", types::StringType()},
                                  {"name", types::StringType()},
                                  {"path", types::StringType()},
                                  {"state", types::StringType()},
                                  {"deprecated_at", types::StringType()},
                                  {"sunset_at", types::StringType()},
                                  {"orphaned_at", types::StringType()},
                                  {"replacement", types::StringType()},
                                  {"notice", types::StringType()},
                                  {"projects_count", types::Int64Type()},
                                  {"versions", types::ListType(types::ObjectType(runtimeVersionAttrTypes()))}};
  return t;
}

struct runtimeSourceDataModel {
  types::String ID, Name;
  types::Bool IsDefault;
  types::String Kind, Scope, URL, Ref, Path, PublicKey, PatchFeed, RegistryHost;
  types::Int64 IntervalMinutes;
  types::Bool Enabled;
  types::Object Credentials;
  types::String Status, Error;
  types::List Problems;
  types::String Revision;
  types::Bool SignatureVerified;
  types::Int64 RuntimesCount;
  types::String CheckedAt, SyncedAt;
  types::List Runtimes;
  static const framework::Fields<runtimeSourceDataModel>& fields() {
    using M = runtimeSourceDataModel;
    static const framework::Fields<M> f{
        {"id", &M::ID},
        {"name", &M::Name},
        {"is_default", &M::IsDefault},
        {"kind", &M::Kind},
        {"scope", &M::Scope},
        {"url", &M::URL},
        {"ref", &M::Ref},
        {"path", &M::Path},
        {"public_key", &M::PublicKey},
        {"patch_feed", &M::PatchFeed},
        {"registry_host", &M::RegistryHost},
        {"interval_minutes", &M::IntervalMinutes},
        {"enabled", &M::Enabled},
        {"credentials", &M::Credentials},
        {"status", &M::Status},
        {"error", &M::Error},
        {"problems", &M::Problems},
        {"revision", &M::Revision},
        {"signature_verified", &M::SignatureVerified},
        {"runtimes_count", &M::RuntimesCount},
        {"checked_at", &M::CheckedAt},
        {"synced_at", &M::SyncedAt},
        {"runtimes", &M::Runtimes},
    };
    return f;
  }
};

// The runtimes of a source in the API's order; a version's state follows the catalog's lifecycle rule.
types::List runtimeSourceRuntimesValue(const std::vector<zerv::CatalogRuntime>& runtimes, framework::Diagnostics& diags) {
  const framework::Type versionType = types::ObjectType(runtimeVersionAttrTypes());
  Value::Elements items;
  for (const auto& rt : runtimes) {
    const zerv::RuntimeLifecycle life = rt.Lifecycle.value_or(zerv::RuntimeLifecycle{});
    Value::Elements versions;
    for (const auto& v : rt.Versions)
      versions.push_back(types::ObjectValue(runtimeVersionAttrTypes(),
                                            {{"version", Value::StringVal(v.Version)},
                                             {"is_default", Value::BoolVal(v.IsDefault)},
                                             {"state", nullIfEmpty(rt.State(v)).raw()},
                                             {"eol_at", nullIfEmpty(v.EOLAt).raw()},
                                             {"deprecated_at", nullIfEmpty(v.DeprecatedAt).raw()},
                                             {"sunset_at", nullIfEmpty(v.SunsetAt).raw()},
                                             {"ends_at", nullIfEmpty(v.EndsAt).raw()}},
                                            diags)
                             .raw());
    items.push_back(
        types::ObjectValue(catalogRuntimeAttrTypes(),
                           {{"id", Value::StringVal(rt.ID)},
                            {"name", Value::StringVal(rt.Name)},
                            {"path", nullIfEmpty(rt.SourcePath).raw()},
                            {"state", nullIfEmpty(life.State).raw()},
                            {"deprecated_at", nullIfEmpty(life.DeprecatedAt).raw()},
                            {"sunset_at", nullIfEmpty(life.SunsetAt).raw()},
                            {"orphaned_at", nullIfEmpty(life.OrphanedAt).raw()},
                            {"replacement", nullIfEmpty(life.Replacement).raw()},
                            {"notice", nullIfEmpty(life.Notice).raw()},
                            {"projects_count", Value::NumberIntVal(rt.ProjectsCount)},
                            {"versions", types::ListValue(versionType, std::move(versions), diags).raw()}},
                           diags)
            .raw());
  }
  return types::ListValue(types::ObjectType(catalogRuntimeAttrTypes()), std::move(items), diags);
}

class runtimeSourceDataSource final : public framework::DataSource, public framework::DataSourceWithConfigValidators {
 public:
  void Metadata(const base::Context&, const datasource::MetadataRequest& req,
                datasource::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_runtime_source";
  }

  void Schema(const base::Context&, const datasource::SchemaRequest&, datasource::SchemaResponse& resp) override {
    auto text = [](const char* name, const char* what) { return schema::String(name).computed().markdownDescription(what); };
    resp.schema = schema::Schema{
        .description = "Reads one runtime source the token sees, with its runtimes and their lifecycle.",
        .markdownDescription =
            "Reads one runtime source the token sees (all of them with `runtimes.manage`, the organisation's own "
            "with `runtimes.use_custom`, and always the installation's own catalog), by `id` or `name`, with the "
            "runtimes it gives, each runtime's lifecycle and each version's lifecycle state.",
        .attributes = {
            schema::String("id").optional().computed().markdownDescription(
                "The source's ID; exactly one of `id` and `name`."),
            schema::String("name").optional().computed().markdownDescription(
                "The source's name as the platform writes it; the lookup ignores case. Exactly one of `id` and "
                "`name`."),
            schema::Bool("is_default").computed().markdownDescription("The installation's own catalog."),
            text("kind", "`git` or `oci-catalog`."),
            text("scope", "`platform` or `organization`."),
            text("url", "The repository or catalog reference."),
            text("ref", "Git: branch, tag or commit."),
            text("path", "Git: the directory of the runtimes."),
            text("public_key", "The key the catalog must verify with."),
            text("patch_feed", "The source's runtime patch feed."),
            text("registry_host", "The registry the registry credentials are for."),
            schema::Int64("interval_minutes").computed().markdownDescription("Minutes between reads."),
            schema::Bool("enabled").computed().markdownDescription(
                "Whether the platform reads the source on its interval."),
            schema::SingleNested("credentials", {
                schema::String("git").computed().markdownDescription("`token`, `ssh` or null."),
                schema::String("git_username").computed().markdownDescription("User name of the token."),
                schema::String("git_token_hint").computed().markdownDescription("Masked hint of the token."),
                schema::Bool("ssh_key_set").computed().markdownDescription("A deploy key is set."),
                schema::Bool("known_hosts_set").computed().markdownDescription("Known hosts are set."),
                schema::String("registry_username").computed().markdownDescription("The registry user."),
                schema::Bool("registry_password_set").computed().markdownDescription("A registry password is set."),
            }).computed().markdownDescription("Which credentials the source has, never a value."),
            text("status", "Outcome of the last read."),
            text("error", "Why the last read failed."),
            schema::ListNested("problems", {
                schema::String("file").computed().markdownDescription("The manifest file."),
                schema::String("runtime").computed().markdownDescription("The runtime ID or directory."),
                schema::String("path").computed().markdownDescription("JSON path in the manifest."),
                schema::String("message").computed().markdownDescription("What is wrong."),
            }).computed().markdownDescription("Problems of the last read."),
            text("revision", "Catalog digest or commit of the last good read."),
            schema::Bool("signature_verified").computed().markdownDescription("The last read's catalog verified."),
            schema::Int64("runtimes_count").computed().markdownDescription("Runtimes the source gives."),
            text("checked_at", "When the platform last read the source."),
            text("synced_at", "When the last good read was."),
            schema::ListNested("runtimes", {
                schema::String("id").computed().markdownDescription("The runtime ID a project names as its runtime."),
                schema::String("name").computed().markdownDescription("The display name."),
                schema::String("path").computed().markdownDescription("Its directory in the source."),
                schema::String("state").computed().markdownDescription(
                    "The runtime's lifecycle state: `active`, `deprecated`, `sunset` or `orphaned`."),
                schema::String("deprecated_at").computed().markdownDescription("When it was deprecated."),
                schema::String("sunset_at").computed().markdownDescription(
                    "After this its projects can no longer be created, saved or deployed."),
                schema::String("orphaned_at").computed().markdownDescription("When it left its source."),
                schema::String("replacement").computed().markdownDescription("The runtime suggested instead."),
                schema::String("notice").computed().markdownDescription("Why it is deprecated or sunset."),
                schema::Int64("projects_count").computed().markdownDescription("Projects that use it."),
                schema::ListNested("versions", {
                    schema::String("version").computed().markdownDescription("The version."),
                    schema::Bool("is_default").computed().markdownDescription("The default version."),
                    schema::String("state").computed().markdownDescription(
                        "The version's lifecycle state: `active`, `deprecated`, `eol`, `sunset`, or `orphaned` "
                        "from the runtime."),
                    schema::String("eol_at").computed().markdownDescription("End of life."),
                    schema::String("deprecated_at").computed().markdownDescription("When it was deprecated."),
                    schema::String("sunset_at").computed().markdownDescription("When it is sunset."),
                    schema::String("ends_at").computed().markdownDescription(
                        "The earlier of end of life and sunset: from then its projects can no longer be saved or "
                        "deployed."),
                }).computed().markdownDescription("The runtime's versions."),
            }).computed().markdownDescription("The runtimes of the source."),
        }};
  }

  std::vector<std::shared_ptr<const framework::ConfigValidator>> ConfigValidators(const base::Context&) override {
    return {framework::datasourcevalidator::ExactlyOneOf({"id", "name"})};
  }

  void Configure(const base::Context&, const datasource::ConfigureRequest& req,
                 datasource::ConfigureResponse& resp) override {
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  void Read(const base::Context& ctx, const datasource::ReadRequest& req, datasource::ReadResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    runtimeSourceDataModel m;
    resp.diagnostics.append(req.config.get(m));
    if (resp.diagnostics.hasError()) return;
    const std::string ref = !m.ID.valueString().empty() ? m.ID.valueString() : m.Name.valueString();
    auto found = zerv::FindRuntimeSource(*client_->API, ctx, ref);
    if (!found) {
      if (base::is(found.error(), zerv::ErrNotSupported))
        return resp.diagnostics.addError("Runtime sources not available", "This Zerv API has no runtime sources.");
      return apiError(resp.diagnostics, "Read runtime source failed", found.error());
    }
    auto d = zerv::GetRuntimeSource(*client_->API, ctx, found->ID);
    if (!d) return apiError(resp.diagnostics, "Read runtime source failed", d.error());
    const zerv::RuntimeSource& s = d->Source;
    m.ID = types::StringValue(s.ID);
    m.Name = types::StringValue(s.Name);
    m.IsDefault = types::BoolValue(s.IsDefault);
    m.Kind = types::StringValue(s.Kind);
    m.Scope = types::StringValue(s.Scope);
    m.URL = types::StringValue(s.URL);
    m.Status = types::StringValue(s.Status);
    m.IntervalMinutes = types::Int64Value(s.IntervalMinutes);
    m.Enabled = types::BoolValue(s.IsEnabled);
    m.SignatureVerified = types::BoolValue(s.SignatureVerified);
    m.RuntimesCount = types::Int64Value(s.RuntimesCount);
    m.Ref = nullIfEmpty(s.Ref);
    m.Path = nullIfEmpty(s.Path);
    m.PublicKey = nullIfEmpty(s.PublicKey);
    m.PatchFeed = nullIfEmpty(s.PatchFeed);
    m.RegistryHost = nullIfEmpty(s.RegistryHost);
    m.Error = nullIfEmpty(s.Error);
    m.Revision = nullIfEmpty(s.Revision);
    m.CheckedAt = nullIfEmpty(s.CheckedAt);
    m.SyncedAt = nullIfEmpty(s.SyncedAt);
    m.Credentials = runtimeSourceCredentialsValue(s.Credentials, resp.diagnostics);
    m.Problems = runtimeSourceProblemsValue(s.Problems, resp.diagnostics);
    m.Runtimes = runtimeSourceRuntimesValue(d->Runtimes, resp.diagnostics);
    if (resp.diagnostics.hasError()) return;
    resp.diagnostics.append(resp.state.set(m));
  }

 private:
  ClientPtr client_;
};

}  // namespace

std::unique_ptr<framework::DataSource> NewRuntimeSourceDataSource() { return std::make_unique<runtimeSourceDataSource>(); }

namespace {
const bool registeredRuntimeSourceDataSource = registerDataSource("runtime_source_data_source", NewRuntimeSourceDataSource);
}  // namespace

}  // namespace provider
