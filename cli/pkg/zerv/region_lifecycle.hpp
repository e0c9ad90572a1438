// Administration of one region: its full detail, create, change and delete, its kubeconfig, the checks
// of a kubeconfig before a region exists, and the Knative cluster and component state. Also the path
// builder and the action call that every region administration call shares.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// The DNS record an operator must create for a region.
struct RegionDNSInstruction {
  std::string Wildcard, Type, Target;
  static constexpr std::string_view jsonName = "RegionDNSInstruction";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionDNSInstruction;
    return std::tuple{field("wildcard", &C::Wildcard), field("type", &C::Type), field("target", &C::Target)};
  }
};

// The members of a region detail beyond those of Region, read by the ordinary rules.
struct RegionDetailInfo {
  std::string ServerURL;
  bool HasKubeconfig = false;
  bool IsSynced = false;
  std::string ClusterStatus, ClusterStatusMessage;
  std::string KnativeStatusMessage, KnativeStatusCheckedAt;
  double FaaSCPUOvercommit = 0, FaaSMemoryOvercommit = 0;
  std::vector<std::string> SelectedWorkers;                   // never absent; read tolerantly
  int WorkerCount = 0;
  std::optional<std::map<std::string, Json>> KnativeSettings;  // only when the API sends an object
  std::string RedisMode, RedisStatus, RedisAddress, RedisStatusMessage;
  std::string ExternalIP;
  std::optional<RegionDNSInstruction> DNSInstruction;
  std::string FunctionTLSMode, FunctionTLSExpiresAt;
  std::string OperatorStatus, OperatorStatusMessage, OperatorNamespace;
  std::string ServingStatus, ServingStatusMessage, ServingNamespace;
  bool HasServing = false;
  std::string RegistryMode, RegistryAddress, RegistryStorageType, RegistryStatus, RegistryStatusMessage,
      RegistryNamespace;
  bool HasRegistry = false;
  std::string DemoStatus, WasmStatus;
  std::string MigrationStatus, MigrationStartedAt, MigrationOldIP;
  bool IsMigrating = false;

  // Without selected_workers and knative_settings: the region detail reads those two itself.
  static constexpr std::string_view jsonName = "RegionDetail";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionDetailInfo;
    return std::tuple{field("server_url", &C::ServerURL),
                      field("has_kubeconfig", &C::HasKubeconfig),
                      field("is_synced", &C::IsSynced),
                      field("cluster_status", &C::ClusterStatus),
                      field("cluster_status_message", &C::ClusterStatusMessage),
                      field("knative_status_message", &C::KnativeStatusMessage),
                      field("knative_status_checked_at", &C::KnativeStatusCheckedAt),
                      field("faas_cpu_overcommit", &C::FaaSCPUOvercommit),
                      field("faas_memory_overcommit", &C::FaaSMemoryOvercommit),
                      field("worker_count", &C::WorkerCount),
                      field("redis_mode", &C::RedisMode),
                      field("knative_redis_status", &C::RedisStatus),
                      field("redis_address", &C::RedisAddress),
                      field("knative_redis_status_message", &C::RedisStatusMessage),
                      field("external_ip", &C::ExternalIP),
                      field("dns_instruction", &C::DNSInstruction),
                      field("function_tls_mode", &C::FunctionTLSMode),
                      field("function_tls_expires_at", &C::FunctionTLSExpiresAt),
                      field("knative_operator_status", &C::OperatorStatus),
                      field("knative_operator_status_message", &C::OperatorStatusMessage),
                      field("knative_operator_namespace", &C::OperatorNamespace),
                      field("knative_serving_status", &C::ServingStatus),
                      field("knative_serving_status_message", &C::ServingStatusMessage),
                      field("knative_serving_namespace", &C::ServingNamespace),
                      field("has_serving", &C::HasServing),
                      field("registry_mode", &C::RegistryMode),
                      field("registry_address", &C::RegistryAddress),
                      field("registry_storage_type", &C::RegistryStorageType),
                      field("registry_status", &C::RegistryStatus),
                      field("registry_status_message", &C::RegistryStatusMessage),
                      field("registry_namespace", &C::RegistryNamespace),
                      field("has_registry", &C::HasRegistry),
                      field("region_demo_status", &C::DemoStatus),
                      field("sandbox_wasm_status", &C::WasmStatus),
                      field("migration_status", &C::MigrationStatus),
                      field("migration_started_at", &C::MigrationStartedAt),
                      field("migration_old_ip", &C::MigrationOldIP),
                      field("is_migrating", &C::IsMigrating)};
  }
};

// The full state of a region: the members of Region and of RegionDetailInfo side by side in one object.
struct RegionDetail : Region, RegionDetailInfo {
  using Region::Status;
  static constexpr std::string_view jsonName = "RegionDetail";
};

// The outcome of a region wait: the last record read (absent when the wait ended on a read error) and
// the error that ended it, if any.
template <class T>
struct RegionWait {
  std::optional<T> value;
  base::Error err;
};

// The result of a region action.
struct RegionOperation {
  std::string Message;
  bool Adopted = false;
  std::string Warning;
  std::optional<RegionDetail> Region;
  static constexpr std::string_view jsonName = "RegionOperation";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionOperation;
    return std::tuple{field("message", &C::Message), field("adopted", &C::Adopted), field("warning", &C::Warning),
                      field("region", &C::Region)};
  }
};

// The create body.
struct RegionCreateInput {
  std::string Name{};
  std::string Kubeconfig{};
  std::vector<std::string> Nodes{};  // always sent, [] when empty
  std::optional<bool> IsActive{};
  std::string RedisMode{}, RedisAddress{}, RedisPassword{}, PrometheusURL{}, LokiURL{}, LokiOrgID{};
  static constexpr std::string_view jsonName = "RegionCreateInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RegionCreateInput;
    return std::tuple{field("name", &C::Name),
                      field("kubeconfig", &C::Kubeconfig),
                      field("nodes", &C::Nodes),
                      field("is_active", &C::IsActive, kOmitEmpty),
                      field("redis_mode", &C::RedisMode, kOmitEmpty),
                      field("redis_address", &C::RedisAddress, kOmitEmpty),
                      field("redis_password", &C::RedisPassword, kOmitEmpty),
                      field("prometheus_url", &C::PrometheusURL, kOmitEmpty),
                      field("loki_url", &C::LokiURL, kOmitEmpty),
                      field("loki_org_id", &C::LokiOrgID, kOmitEmpty)};
  }
};

// The change body: only the members that are set are sent.
struct RegionUpdateInput {
  std::optional<std::string> Kubeconfig{};
  std::optional<std::string> RegionStatus{};
  static constexpr std::string_view jsonName = "RegionUpdateInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RegionUpdateInput;
    return std::tuple{field("kubeconfig", &C::Kubeconfig, kOmitEmpty),
                      field("region_status", &C::RegionStatus, kOmitEmpty)};
  }
};

struct RegionSettingsAnswer {
  std::string Message;
  std::map<std::string, Json> Settings;
  std::optional<RegionDetail> Region;
  static constexpr std::string_view jsonName = "RegionSettingsAnswer";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionSettingsAnswer;
    return std::tuple{field("message", &C::Message), field("settings", &C::Settings), field("region", &C::Region)};
  }
};

struct KubeconfigCheck {
  bool Valid = false;
  std::string Version;
  std::optional<std::string> Kubeconfig;
  static constexpr std::string_view jsonName = "KubeconfigCheck";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = KubeconfigCheck;
    return std::tuple{field("valid", &C::Valid), field("version", &C::Version), field("kubeconfig", &C::Kubeconfig)};
  }
};

// One node of a cluster. Labels are read tolerantly (each value as its text), absent otherwise.
struct RegionNode {
  std::string Name, Status;
  int CPUm = 0, MemoryMB = 0, AvailableCPUm = 0, AvailableMemoryMB = 0;
  bool IsSelected = false;
  std::optional<std::map<std::string, std::string>> Labels;
  static constexpr std::string_view jsonName = "RegionNode";
  // Without labels: the node reads those itself.
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionNode;
    return std::tuple{field("name", &C::Name),
                      field("status", &C::Status),
                      field("cpu_m", &C::CPUm),
                      field("memory_mb", &C::MemoryMB),
                      field("available_cpu_m", &C::AvailableCPUm),
                      field("available_memory_mb", &C::AvailableMemoryMB),
                      field("is_selected", &C::IsSelected)};
  }
};

struct StorageClass {
  std::string Name;
  bool IsDefault = false;
  static constexpr std::string_view jsonName = "StorageClass";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("name", &StorageClass::Name), field("is_default", &StorageClass::IsDefault)};
  }
};

// The Knative cluster status; Details only when the API sends an object.
struct RegionClusterStatus {
  std::string Status, Message;
  std::optional<std::map<std::string, Json>> Details;
  std::optional<RegionDetail> Region;
  static constexpr std::string_view jsonName = "RegionClusterStatus";
  // Without details: the status reads those itself.
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionClusterStatus;
    return std::tuple{field("status", &C::Status), field("message", &C::Message), field("region", &C::Region)};
  }
};

struct KnativeComponent {
  std::string Status, Message, Namespace, IngressClass, Version;
  static constexpr std::string_view jsonName = "KnativeComponent";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = KnativeComponent;
    return std::tuple{field("status", &C::Status), field("message", &C::Message), field("namespace", &C::Namespace),
                      field("ingress_class", &C::IngressClass), field("version", &C::Version)};
  }
};

struct RegionComponents {
  KnativeComponent Operator, Serving;
  std::optional<RegionDetail> Region;
  static constexpr std::string_view jsonName = "RegionComponents";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionComponents;
    return std::tuple{field("operator", &C::Operator), field("serving", &C::Serving), field("region", &C::Region)};
  }
};

// "/knative-regions/" + the region escaped as one segment + suffix; refuses an empty region, "." and "..".
base::Result<std::string> regionPath(std::string_view region, std::string_view suffix = {});

// Sends one region action (method, path, optional body) and reads the whole answer; a blank answer gives
// an empty operation.
base::Result<RegionOperation> regionOperation(const Client& c, const base::Context& ctx, std::string method,
                                              std::string path, std::optional<Json> body = std::nullopt);

// GET /knative-regions/{region}, through the data envelope ("decode region: ...").
base::Result<RegionDetail> GetRegionDetail(const Client& c, const base::Context& ctx, std::string_view region);
// POST /knative-regions; nodes are always sent as an array.
base::Result<RegionDetail> CreateRegion(const Client& c, const base::Context& ctx, const RegionCreateInput& in);
// PUT /knative-regions/{region}.
base::Result<RegionDetail> UpdateRegion(const Client& c, const base::Context& ctx, std::string_view region,
                                        const RegionUpdateInput& in);
// PUT /knative-regions/{region}/settings with the map as the body.
base::Result<RegionSettingsAnswer> UpdateRegionSettings(const Client& c, const base::Context& ctx,
                                                        std::string_view region,
                                                        const std::map<std::string, Json>& settings);
// DELETE /knative-regions/{region}.
base::Error DeleteRegion(const Client& c, const base::Context& ctx, std::string_view region);
// GET /knative-regions/{region}/kubeconfig: the document as sent (YAML or JSON), unparsed.
base::Result<std::string> RegionKubeconfig(const Client& c, const base::Context& ctx, std::string_view region);
// Checks of a kubeconfig before a region exists.
base::Result<KubeconfigCheck> ValidateKubeconfig(const Client& c, const base::Context& ctx,
                                                 std::string_view kubeconfig);
base::Result<std::vector<RegionNode>> PreviewNodes(const Client& c, const base::Context& ctx,
                                                   std::string_view kubeconfig);
base::Result<std::vector<StorageClass>> PreviewStorageClasses(const Client& c, const base::Context& ctx,
                                                              std::string_view kubeconfig);
base::Result<bool> CheckNamespacePreview(const Client& c, const base::Context& ctx, std::string_view kubeconfig,
                                         std::string_view name);
// GET /knative-regions/{region}/knative-status, with force=1 only when force is set.
base::Result<RegionClusterStatus> RegionKnativeStatus(const Client& c, const base::Context& ctx,
                                                      std::string_view region, bool force);
// GET /knative-regions/{region}/component-status.
base::Result<RegionComponents> GetRegionComponents(const Client& c, const base::Context& ctx,
                                                   std::string_view region);

}  // namespace zerv

namespace base::json {
template <>
struct Codec<zerv::RegionDetail> {
  static Error decode(const Json& j, zerv::RegionDetail& out);
  static void encode(Json& out, const zerv::RegionDetail& v);
};
template <>
struct Codec<zerv::RegionNode> {
  static Error decode(const Json& j, zerv::RegionNode& out);
  static void encode(Json& out, const zerv::RegionNode& v);
};
template <>
struct Codec<zerv::RegionClusterStatus> {
  static Error decode(const Json& j, zerv::RegionClusterStatus& out);
  static void encode(Json& out, const zerv::RegionClusterStatus& v);
};
}  // namespace base::json
