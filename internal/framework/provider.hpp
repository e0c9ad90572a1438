// The provider, resource and data-source interfaces the provider code implements, with one request
// and one response record per operation (the Go framework's shape in C++):
//
//   class gatewayResource final : public framework::Resource,
//                                 public framework::ResourceWithImportState,
//                                 public framework::ResourceWithModifyPlan { ... };
//
//   void gatewayResource::Create(const base::Context& ctx, const resource::CreateRequest& req,
//                                resource::CreateResponse& resp) {
//     gatewayModel plan;
//     resp.diagnostics.append(req.plan.get(plan));
//     if (resp.diagnostics.hasError()) return;
//     ...
//     resp.diagnostics.append(resp.state.set(plan));
//   }
//
// The required operations are pure virtual; each optional capability is an interface of its own that
// the resource also derives from (the server finds it with dynamic_cast). For every RPC the server
// makes a fresh resource or data-source object from its factory and calls Configure on it first, with
// the provider data from the provider's Configure (none while the provider is not configured).
// Several RPCs run at the same time, each on its own objects.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "internal/framework/diagnostics.hpp"
#include "internal/framework/path.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/state.hpp"
#include "internal/framework/validator.hpp"

namespace framework {

class Resource;
class DataSource;

using ResourceFactory = std::function<std::unique_ptr<Resource>()>;
using DataSourceFactory = std::function<std::unique_ptr<DataSource>()>;

// What Terraform announces about itself.
struct ClientCapabilities {
  bool deferralAllowed = false;
  // Terraform 1.11 and later: write-only attributes may be configured.
  bool writeOnlyAttributesAllowed = false;
};

// ---------------------------------------------------------------------------------------------
// Provider

namespace provider {
struct MetadataRequest {};
struct MetadataResponse {
  std::string typeName;
  std::string version;
};
struct SchemaRequest {};
struct SchemaResponse {
  schema::Schema schema;
  Diagnostics diagnostics;
};
struct ConfigureRequest {
  std::string terraformVersion;
  Config config;
  ClientCapabilities clientCapabilities;
};
struct ConfigureResponse {
  Diagnostics diagnostics;
  // Handed to every resource's / data source's Configure; leave empty for "not configured".
  std::any resourceData;
  std::any dataSourceData;
};
}  // namespace provider

class Provider {
 public:
  virtual ~Provider() = default;
  virtual void Metadata(const base::Context& ctx, const provider::MetadataRequest& req,
                        provider::MetadataResponse& resp) = 0;
  virtual void Schema(const base::Context& ctx, const provider::SchemaRequest& req, provider::SchemaResponse& resp) = 0;
  virtual void Configure(const base::Context& ctx, const provider::ConfigureRequest& req,
                         provider::ConfigureResponse& resp) = 0;
  // Factories in a fixed order; each call returns the same list.
  virtual std::vector<ResourceFactory> Resources(const base::Context& ctx) = 0;
  virtual std::vector<DataSourceFactory> DataSources(const base::Context& ctx) = 0;
};

// ---------------------------------------------------------------------------------------------
// Resources

namespace resource {
struct MetadataRequest {
  std::string providerTypeName;
};
struct MetadataResponse {
  std::string typeName;
};
struct SchemaRequest {};
struct SchemaResponse {
  schema::Schema schema;
  Diagnostics diagnostics;
};
struct ConfigureRequest {
  // The provider's resource data; empty while the provider is not configured.
  std::any providerData;
};
struct ConfigureResponse {
  Diagnostics diagnostics;
};

struct CreateRequest {
  Config config;  // write-only values come from here
  Plan plan;
};
struct CreateResponse {
  // Starts null; the last state set is returned, also together with errors (Terraform then taints
  // the created object).
  State state;
  PrivateData private_;
  Diagnostics diagnostics;
};

struct ReadRequest {
  State state;
  PrivateData private_;
  ClientCapabilities clientCapabilities;
};
struct ReadResponse {
  // Starts as the request's state; removeResource() when the object is gone.
  State state;
  PrivateData private_;
  Diagnostics diagnostics;
};

struct UpdateRequest {
  Config config;
  Plan plan;
  State state;  // prior state
  PrivateData private_;
};
struct UpdateResponse {
  // Starts as the prior state: an update that fails before setting anything keeps it.
  State state;
  PrivateData private_;
  Diagnostics diagnostics;
};

struct DeleteRequest {
  State state;
  PrivateData private_;
};
struct DeleteResponse {
  // Starts as the prior state; the framework nulls it when Delete adds no error.
  State state;
  PrivateData private_;
  Diagnostics diagnostics;
};

struct ImportStateRequest {
  std::string id;
  ClientCapabilities clientCapabilities;
};
struct ImportStateResponse {
  // Starts as the null object of the schema; setAttribute creates it with null attributes.
  State state;
  PrivateData private_;
  Diagnostics diagnostics;
};

struct ModifyPlanRequest {
  Config config;  // null on destroy
  State state;    // prior state, null on create
  Plan plan;      // null on destroy
  PrivateData private_;
  ClientCapabilities clientCapabilities;
};
struct ModifyPlanResponse {
  Plan plan;
  std::vector<Path> requiresReplace;
  PrivateData private_;
  Diagnostics diagnostics;
};

struct ValidateConfigRequest {
  Config config;
  ClientCapabilities clientCapabilities;
};
struct ValidateConfigResponse {
  Diagnostics diagnostics;
};

struct UpgradeStateRequest {
  // The stored state decoded with the upgrader's prior schema (when it declares one).
  std::optional<State> state;
  // The stored state as JSON text.
  std::string rawStateJSON;
};
struct UpgradeStateResponse {
  // Must be set to a state of the current schema.
  State state;
  Diagnostics diagnostics;
};
struct StateUpgrader {
  std::optional<schema::Schema> priorSchema;
  std::function<void(const base::Context&, const UpgradeStateRequest&, UpgradeStateResponse&)> upgrade;
};

using ConfigValidator = framework::ConfigValidator;

// Import that copies the ID into the attribute at `path` (usually "id"); Terraform then reads.
void ImportStatePassthroughID(const base::Context& ctx, const Path& path, const ImportStateRequest& req,
                              ImportStateResponse& resp);
}  // namespace resource

class Resource {
 public:
  virtual ~Resource() = default;
  virtual void Metadata(const base::Context& ctx, const resource::MetadataRequest& req,
                        resource::MetadataResponse& resp) = 0;
  virtual void Schema(const base::Context& ctx, const resource::SchemaRequest& req, resource::SchemaResponse& resp) = 0;
  virtual void Configure(const base::Context& ctx, const resource::ConfigureRequest& req,
                         resource::ConfigureResponse& resp) = 0;
  virtual void Create(const base::Context& ctx, const resource::CreateRequest& req, resource::CreateResponse& resp) = 0;
  virtual void Read(const base::Context& ctx, const resource::ReadRequest& req, resource::ReadResponse& resp) = 0;
  virtual void Update(const base::Context& ctx, const resource::UpdateRequest& req, resource::UpdateResponse& resp) = 0;
  virtual void Delete(const base::Context& ctx, const resource::DeleteRequest& req, resource::DeleteResponse& resp) = 0;
};

class ResourceWithImportState {
 public:
  virtual ~ResourceWithImportState() = default;
  virtual void ImportState(const base::Context& ctx, const resource::ImportStateRequest& req,
                           resource::ImportStateResponse& resp) = 0;
};

// Called last in every plan: create (prior state null), update, and destroy (plan null).
class ResourceWithModifyPlan {
 public:
  virtual ~ResourceWithModifyPlan() = default;
  virtual void ModifyPlan(const base::Context& ctx, const resource::ModifyPlanRequest& req,
                          resource::ModifyPlanResponse& resp) = 0;
};

// Runs without a configured provider; the configuration may hold unknowns.
class ResourceWithValidateConfig {
 public:
  virtual ~ResourceWithValidateConfig() = default;
  virtual void ValidateConfig(const base::Context& ctx, const resource::ValidateConfigRequest& req,
                              resource::ValidateConfigResponse& resp) = 0;
};

class ResourceWithConfigValidators {
 public:
  virtual ~ResourceWithConfigValidators() = default;
  virtual std::vector<std::shared_ptr<const ConfigValidator>> ConfigValidators(const base::Context& ctx) = 0;
};

// Upgraders by the schema version they upgrade from.
class ResourceWithUpgradeState {
 public:
  virtual ~ResourceWithUpgradeState() = default;
  virtual std::map<std::int64_t, resource::StateUpgrader> UpgradeState(const base::Context& ctx) = 0;
};

// ---------------------------------------------------------------------------------------------
// Data sources

namespace datasource {
struct MetadataRequest {
  std::string providerTypeName;
};
struct MetadataResponse {
  std::string typeName;
};
struct SchemaRequest {};
struct SchemaResponse {
  schema::Schema schema;
  Diagnostics diagnostics;
};
struct ConfigureRequest {
  std::any providerData;
};
struct ConfigureResponse {
  Diagnostics diagnostics;
};
struct ReadRequest {
  Config config;
  ClientCapabilities clientCapabilities;
};
struct ReadResponse {
  // Starts as the configuration; Read sets every computed attribute.
  State state;
  Diagnostics diagnostics;
};
struct ValidateConfigRequest {
  Config config;
};
struct ValidateConfigResponse {
  Diagnostics diagnostics;
};
using ConfigValidator = framework::ConfigValidator;
}  // namespace datasource

class DataSource {
 public:
  virtual ~DataSource() = default;
  virtual void Metadata(const base::Context& ctx, const datasource::MetadataRequest& req,
                        datasource::MetadataResponse& resp) = 0;
  virtual void Schema(const base::Context& ctx, const datasource::SchemaRequest& req,
                      datasource::SchemaResponse& resp) = 0;
  virtual void Configure(const base::Context& ctx, const datasource::ConfigureRequest& req,
                         datasource::ConfigureResponse& resp) = 0;
  virtual void Read(const base::Context& ctx, const datasource::ReadRequest& req, datasource::ReadResponse& resp) = 0;
};

class DataSourceWithValidateConfig {
 public:
  virtual ~DataSourceWithValidateConfig() = default;
  virtual void ValidateConfig(const base::Context& ctx, const datasource::ValidateConfigRequest& req,
                              datasource::ValidateConfigResponse& resp) = 0;
};

class DataSourceWithConfigValidators {
 public:
  virtual ~DataSourceWithConfigValidators() = default;
  virtual std::vector<std::shared_ptr<const ConfigValidator>> ConfigValidators(const base::Context& ctx) = 0;
};

}  // namespace framework
