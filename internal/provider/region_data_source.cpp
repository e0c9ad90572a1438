// Data source zerv_region: one region of the platform by ID or name, or the only active region.
#include <memory>
#include <string>

#include "cli/pkg/zerv/regions.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/types.hpp"
#include "internal/framework/validator.hpp"
#include "internal/provider/client.hpp"
#include "internal/provider/provider.hpp"

namespace provider {

namespace {

namespace schema = framework::schema;
namespace datasource = framework::datasource;

struct regionModel {
  types::String ID;
  types::String Name;
  types::Bool IsActive;
  types::String Status;
  types::Bool IsDemo;
  types::Bool HasRedis;
  static const framework::Fields<regionModel>& fields() {
    static const framework::Fields<regionModel> f{
        {"id", &regionModel::ID},
        {"name", &regionModel::Name},
        {"is_active", &regionModel::IsActive},
        {"status", &regionModel::Status},
        {"is_demo", &regionModel::IsDemo},
        {"has_redis", &regionModel::HasRedis},
    };
    return f;
  }
};

class regionDataSource final : public framework::DataSource, public framework::DataSourceWithConfigValidators {
 public:
  void Metadata(const base::Context&, const datasource::MetadataRequest& req,
                datasource::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_region";
  }

  void Schema(const base::Context&, const datasource::SchemaRequest&, datasource::SchemaResponse& resp) override {
    resp.schema = schema::Schema{
        .description = "A region of the Zerv platform: a cluster that projects run in. Looked up by name or id; "
                       "with neither, the only active region.",
        .markdownDescription = "A region of the Zerv platform: a cluster that projects run in. Looked up by "
                               "`name` or `id`; with neither, the only active region.",
        .attributes = {
            schema::String("id").optional().computed().description(
                "Region ID to look up; cannot be set together with name. Always the found region's ID."),
            schema::String("name").optional().computed().description(
                "Region name to look up; cannot be set together with id. Always the found region's name."),
            schema::Bool("is_active").computed().description("Projects can be deployed to the region."),
            schema::String("status").computed().description(
                "The region's status as the API states it (e.g. active, maintenance); when the API gives none, "
                "active or inactive by is_active."),
            schema::Bool("is_demo").computed().description("A demo region: deployments there are simulated."),
            schema::Bool("has_redis").computed().description(
                "The region has Redis configured, which queue triggers need."),
        }};
  }

  std::vector<std::shared_ptr<const framework::ConfigValidator>> ConfigValidators(const base::Context&) override {
    return {framework::datasourcevalidator::Conflicting({"id", "name"})};
  }

  void Configure(const base::Context&, const datasource::ConfigureRequest& req,
                 datasource::ConfigureResponse& resp) override {
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  void Read(const base::Context& ctx, const datasource::ReadRequest& req, datasource::ReadResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    regionModel m;
    resp.diagnostics.append(req.config.get(m));
    if (resp.diagnostics.hasError()) return;
    std::string ref = m.ID.valueString().empty() ? m.Name.valueString() : m.ID.valueString();
    auto r = zerv::FindRegion(*client_->API, ctx, ref);
    if (!r) return apiError(resp.diagnostics, "Region lookup failed", r.error());
    m.ID = types::StringValue(r->ID);
    m.Name = types::StringValue(r->Name);
    m.IsActive = types::BoolValue(r->IsActive);
    m.IsDemo = types::BoolValue(r->IsDemo);
    m.HasRedis = types::BoolValue(r->HasRedis);
    m.Status = types::StringValue(r->Status());
    resp.diagnostics.append(resp.state.set(m));
  }

 private:
  ClientPtr client_;
};

}  // namespace

std::unique_ptr<framework::DataSource> NewRegionDataSource() { return std::make_unique<regionDataSource>(); }

}  // namespace provider
