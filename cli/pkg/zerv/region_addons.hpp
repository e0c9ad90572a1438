// A region's add-ons: cert-manager, GPU support with the storage of hosted models, OpenBao, WebAssembly
// support and the wait on the global DNS server; the certificate authorities of custom domains; the
// shared wait on an add-on's own status and the rule that picks the line a failure reports.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/domains.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/global.hpp"
#include "cli/pkg/zerv/region_lifecycle.hpp"
#include "cli/pkg/zerv/types.hpp"
#include "cli/pkg/zerv/wait.hpp"

namespace zerv {

// The last line of a status message that is not blank, trimmed; "" for a blank message.
std::string lastLine(std::string_view message);

// The issuer named in RegionCertManager, which holds it by value: a reply without an issuer leaves
// three empty strings, not an absent record.
struct CertManagerIssuer {
  std::string Name, Kind, Source;
  static constexpr std::string_view jsonName = "CertManagerIssuer";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = CertManagerIssuer;
    // Each entry ties a JSON key to a member, and this tuple is the sole link between the two: a
    // member added to the struct but not here is neither read nor written. The other records of
    // this header follow the same pattern, apart from the members a Codec handles itself.
    return std::tuple{field("name", &C::Name), field("kind", &C::Kind), field("source", &C::Source)};
  }
};
// Both members are plain strings, so a kind this client does not know passes through unchanged
// instead of failing the read.
struct CertManagerPlan {
  std::string Kind, Reason;
  static constexpr std::string_view jsonName = "CertManagerPlan";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("kind", &CertManagerPlan::Kind), field("reason", &CertManagerPlan::Reason)};
  }
};
struct CertManagerAcme {
  std::string Email, EmailSource, Server;
  // Starts false, so a reply that leaves the key out reads as not public.
  bool Public = false;
  std::string PublicReason;
  static constexpr std::string_view jsonName = "CertManagerAcme";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = CertManagerAcme;
    return std::tuple{field("email", &C::Email), field("email_source", &C::EmailSource), field("server", &C::Server),
                      field("public", &C::Public), field("public_reason", &C::PublicReason)};
  }
};
// The part of the record that describes the cluster itself. RegionCertManager holds it as an
// optional: a false in here may just mean that one key was missing, while an empty optional means
// that no such object was sent at all.
struct CertManagerCluster {
  bool Present = false, Zerv = false;
  std::string Namespace, Version;
  bool Available = false;
  std::vector<std::string> Drift;
  bool IssuerExists = false, IssuerReady = false;
  std::string IssuerMessage;
  bool CAAvailable = false;
  int DomainCertificates = 0;
  static constexpr std::string_view jsonName = "CertManagerCluster";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = CertManagerCluster;
    // The keys are spelled out, not derived from the member names: CAAvailable goes with
    // ca_available.
    return std::tuple{field("present", &C::Present),
                      field("zerv", &C::Zerv),
                      field("namespace", &C::Namespace),
                      field("version", &C::Version),
                      field("available", &C::Available),
                      field("drift", &C::Drift),
                      field("issuer_exists", &C::IssuerExists),
                      field("issuer_ready", &C::IssuerReady),
                      field("issuer_message", &C::IssuerMessage),
                      field("ca_available", &C::CAAvailable),
                      field("domain_certificates", &C::DomainCertificates)};
  }
};

// The state of cert-manager in a region.
struct RegionCertManager {
  // Status steers WaitRegionCertManager. An empty string, which is also what a reply without the
  // key leaves, ends the wait without an error.
  std::string Status, Message;
  // Three states: a JSON null, like an absent key, leaves this empty and so apart from false.
  // Testing the optional itself asks whether there was an answer, not whether the answer was true.
  std::optional<bool> Managed;
  std::string Version, Namespace, ChartVersion;
  bool InstallEnabled = false;
  CertManagerIssuer Issuer;
  std::string IssuerMode;
  CertManagerPlan Plan;
  CertManagerAcme Acme;
  CertManagerDomains Domains;
  bool CanManage = false;
  // Filled only when the reply carries the object, so check it before use. WaitRegionCertManager
  // polls with cluster=0; do not count on its record for this part, but read again with
  // cluster=true.
  std::optional<CertManagerCluster> Cluster;
  std::string ClusterError;
  static constexpr std::string_view jsonName = "RegionCertManager";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionCertManager;
    return std::tuple{field("status", &C::Status),
                      field("message", &C::Message),
                      field("managed", &C::Managed),
                      field("version", &C::Version),
                      field("namespace", &C::Namespace),
                      field("chart_version", &C::ChartVersion),
                      field("install_enabled", &C::InstallEnabled),
                      field("issuer", &C::Issuer),
                      field("issuer_mode", &C::IssuerMode),
                      field("plan", &C::Plan),
                      field("acme", &C::Acme),
                      field("domains", &C::Domains),
                      field("can_manage", &C::CanManage),
                      field("cluster", &C::Cluster),
                      field("cluster_error", &C::ClusterError)};
  }
};

// The settings as the API reports them. Changes do not go out through this type: InstallGPUSupport
// and UpdateGPUSettings take a map of keys, because the plain bools here cannot tell false from
// not given.
struct RegionGPUSettings {
  // Empty when no number was sent, which a plain 0 could not express.
  std::optional<int> TimeSlicingReplicas;
  std::optional<std::string> RuntimeClass;
  std::string RuntimeClassChoice;
  bool GVisorNVProxy = false, OperatorDriver = false, OperatorToolkit = false, RestrictToGPUNodes = false;
  std::vector<std::string> GPUNodes;
  static constexpr std::string_view jsonName = "RegionGPUSettings";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionGPUSettings;
    return std::tuple{field("time_slicing_replicas", &C::TimeSlicingReplicas),
                      field("runtime_class", &C::RuntimeClass),
                      field("runtime_class_choice", &C::RuntimeClassChoice),
                      field("gvisor_nvproxy", &C::GVisorNVProxy),
                      field("operator_driver", &C::OperatorDriver),
                      field("operator_toolkit", &C::OperatorToolkit),
                      field("restrict_to_gpu_nodes", &C::RestrictToGPUNodes),
                      field("gpu_nodes", &C::GPUNodes)};
  }
};

// One entry of GPUSummary::Products. The counts can be known where the product is not: {"count":4}
// reads as Count 4 with no name and no memory size.
struct GPUProduct {
  std::optional<std::string> Product;
  std::optional<int> MemoryMB;
  int Count = 0, Allocatable = 0, Nodes = 0;
  static constexpr std::string_view jsonName = "GPUProduct";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = GPUProduct;
    return std::tuple{field("product", &C::Product), field("memory_mb", &C::MemoryMB), field("count", &C::Count),
                      field("allocatable", &C::Allocatable), field("nodes", &C::Nodes)};
  }
};

// Totals of GPU support over a cluster.
struct GPUSummary {
  // These totals are taken from the reply and not worked out here. A summary of {"total":4}
  // therefore gives Total 4 and Available 0, not 4.
  int GPUNodes = 0, Total = 0, Allocatable = 0, Allocated = 0, Available = 0;
  std::vector<GPUProduct> Products;
  std::vector<std::string> HardwareWithoutPlugin;
  static constexpr std::string_view jsonName = "GPUSummary";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = GPUSummary;
    return std::tuple{field("gpu_nodes", &C::GPUNodes),     field("total", &C::Total),
                      field("allocatable", &C::Allocatable), field("allocated", &C::Allocated),
                      field("available", &C::Available),     field("products", &C::Products),
                      field("hardware_without_plugin", &C::HardwareWithoutPlugin)};
  }
};

// The GPU figures of one node. The optional members keep a missing value apart from a real one;
// the counts do not, so a 0 there may also stand for an absent key.
struct GPUNode {
  std::string Name;
  bool Ready = false;
  std::optional<std::string> Product;
  std::optional<int> MemoryMB;
  int Count = 0, Capacity = 0, Allocatable = 0, Allocated = 0;
  std::optional<int> Replicas;
  std::optional<std::string> ComputeCapability, DriverVersion, CUDAVersion;
  bool HasDevicePlugin = false, HardwareDetected = false;
  // With no type of its own, a taint of unfamiliar shape cannot fail the read of the node, but
  // whoever uses the value has to check its shape first.
  std::optional<Json> Taints;  // as sent
  static constexpr std::string_view jsonName = "GPUNode";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = GPUNode;
    return std::tuple{field("name", &C::Name),
                      field("ready", &C::Ready),
                      field("product", &C::Product),
                      field("memory_mb", &C::MemoryMB),
                      field("count", &C::Count),
                      field("capacity", &C::Capacity),
                      field("allocatable", &C::Allocatable),
                      field("allocated", &C::Allocated),
                      field("replicas", &C::Replicas),
                      field("compute_capability", &C::ComputeCapability),
                      field("driver_version", &C::DriverVersion),
                      field("cuda_version", &C::CUDAVersion),
                      field("has_device_plugin", &C::HasDevicePlugin),
                      field("hardware_detected", &C::HardwareDetected),
                      field("taints", &C::Taints)};
  }
};

// ByNode is keyed by node name: {"total":2,"by_node":{"g1":2}} gives 2 under "g1". Total is sent
// separately and is not summed from the map, so nothing here makes the two agree.
struct GPUAllocation {
  int Total = 0;
  ObjectMap<int> ByNode;
  static constexpr std::string_view jsonName = "GPUAllocation";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("total", &GPUAllocation::Total), field("by_node", &GPUAllocation::ByNode)};
  }
};

// One value of RegionGPU::Sandbox. GPU is text and not a flag, so compare its content instead of
// testing whether it is set.
struct GPUSandboxSupport {
  std::optional<std::string> RuntimeClass;
  std::string GPU;
  std::optional<std::string> Message;
  static constexpr std::string_view jsonName = "GPUSandboxSupport";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = GPUSandboxSupport;
    return std::tuple{field("runtime_class", &C::RuntimeClass), field("gpu", &C::GPU), field("message", &C::Message)};
  }
};

// The GPU support of a region. The summary is read only when the API sends an object.
struct RegionGPU {
  // The text that goes with the status is StatusMessage here, where the other add-ons of this
  // header have Message. WaitRegionGPU takes the line of a failure from it.
  std::string Mode, Status, StatusMessage;
  RegionGPUSettings Settings;
  // Filled by Codec<RegionGPU>. A list such as [1] is passed over and leaves the totals at 0,
  // whereas an object is read strictly: {"total":"x"} fails the whole record.
  GPUSummary Summary;
  std::vector<GPUNode> Nodes;
  GPUAllocation Allocation;
  // An empty array is accepted in place of the object, so "sandbox":[] does not fail the read.
  ObjectMap<GPUSandboxSupport> Sandbox;
  std::string DetectedAt;
  static constexpr std::string_view jsonName = "RegionGPU";
  // Without summary: the record reads that itself.
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionGPU;
    // Code that walks this tuple directly sees no summary; only Codec<RegionGPU> covers the
    // complete record.
    return std::tuple{field("mode", &C::Mode),
                      field("status", &C::Status),
                      field("status_message", &C::StatusMessage),
                      field("settings", &C::Settings),
                      field("nodes", &C::Nodes),
                      field("allocation", &C::Allocation),
                      field("sandbox", &C::Sandbox),
                      field("detected_at", &C::DetectedAt)};
  }
};

// The answer to a change of GPU support. GPU stays empty when the API sends a message alone, as in
// {"message":"ok"}, so check it before reading the new state.
struct GPUChange {
  std::string Message;
  std::optional<RegionGPU> GPU;
  static constexpr std::string_view jsonName = "GPUChange";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("message", &GPUChange::Message), field("gpu", &GPUChange::GPU)};
  }
};

// The storage of hosted models in a region.
struct ModelStorage {
  std::string StorageClass;
  // A 0 is also what a reply without the key leaves. To change the size, pass the same key to
  // UpdateModelStorage, as in {"size_gi":50}.
  int SizeGi = 0;
  std::string AccessMode, PVCName, Status;
  // Capacity is text while SizeGi is a number, so the two cannot be compared without parsing.
  std::optional<std::string> Message, Capacity;
  static constexpr std::string_view jsonName = "ModelStorage";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = ModelStorage;
    return std::tuple{field("storage_class", &C::StorageClass), field("size_gi", &C::SizeGi),
                      field("access_mode", &C::AccessMode),     field("pvc_name", &C::PVCName),
                      field("status", &C::Status),              field("message", &C::Message),
                      field("capacity", &C::Capacity)};
  }
};

// The OpenBao of a region.
struct RegionOpenBao {
  // Even {"message":"x"} is a valid record, with Status left empty; addonWait takes an empty
  // status as the end of the work, not as a failure.
  std::string Status, Message, Version, ReleaseVersion, InstalledAt;
  // The value that SetRegionOpenBaoDefault changes.
  bool DefaultForValues = false;
  int Values = 0;
  std::string ESOStatus;
  bool CanManage = false;
  static constexpr std::string_view jsonName = "RegionOpenBao";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionOpenBao;
    return std::tuple{field("status", &C::Status),
                      field("message", &C::Message),
                      field("version", &C::Version),
                      field("release_version", &C::ReleaseVersion),
                      field("installed_at", &C::InstalledAt),
                      field("default_for_values", &C::DefaultForValues),
                      field("values", &C::Values),
                      field("eso_status", &C::ESOStatus),
                      field("can_manage", &C::CanManage)};
  }
};

// Data is held by value, unlike GPUChange::GPU: an answer with a message alone still succeeds and
// leaves a default record, so an empty Data.Status means that no state was sent.
struct RegionOpenBaoResult {
  std::string Message;
  RegionOpenBao Data;
  static constexpr std::string_view jsonName = "RegionOpenBaoResult";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("message", &RegionOpenBaoResult::Message), field("data", &RegionOpenBaoResult::Data)};
  }
};

// The detailed form of a shim, used in RegionWasm::AvailableShims. RegionWasm::Shims and
// WasmNode::Shims are lists of plain strings.
struct WasmShim {
  std::string ID, Name, Version, RuntimeClass, Handler, Description;
  static constexpr std::string_view jsonName = "WasmShim";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = WasmShim;
    return std::tuple{field("id", &C::ID),         field("name", &C::Name),
                      field("version", &C::Version), field("runtime_class", &C::RuntimeClass),
                      field("handler", &C::Handler), field("description", &C::Description)};
  }
};
// The detailed form of a node, found in WasmCluster::Nodes. RegionWasm::Nodes is another list, of
// strings only, and nothing here matches the two against each other.
struct WasmNode {
  std::string Name, Arch, Flavor, RuntimeVersion;
  bool Eligible = false;
  std::string Reason;
  bool Target = false;
  std::vector<std::string> Shims;
  static constexpr std::string_view jsonName = "WasmNode";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = WasmNode;
    return std::tuple{field("name", &C::Name),         field("arch", &C::Arch),
                      field("flavor", &C::Flavor),     field("runtime_version", &C::RuntimeVersion),
                      field("eligible", &C::Eligible), field("reason", &C::Reason),
                      field("target", &C::Target),     field("shims", &C::Shims)};
  }
};
// Both counts start at 0, so equal counts may just mean that neither was sent.
struct WasmInstaller {
  int Desired = 0, Ready = 0;
  std::vector<std::string> Shims;
  static constexpr std::string_view jsonName = "WasmInstaller";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = WasmInstaller;
    return std::tuple{field("desired", &C::Desired), field("ready", &C::Ready), field("shims", &C::Shims)};
  }
};
struct WasmCluster {
  std::vector<WasmNode> Nodes;
  // Held as raw JSON without a check of its shape, in contrast to the typed lists around it.
  std::optional<Json> RuntimeClasses;
  std::vector<std::string> KnativeFeaturesToEnable;
  // Empty when no installer was sent, which differs from an installer that wants 0 nodes.
  std::optional<WasmInstaller> Installer;
  static constexpr std::string_view jsonName = "WasmCluster";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = WasmCluster;
    return std::tuple{field("nodes", &C::Nodes), field("runtime_classes", &C::RuntimeClasses),
                      field("knative_features_to_enable", &C::KnativeFeaturesToEnable),
                      field("installer", &C::Installer)};
  }
};

// The WebAssembly support of a region. Nodes are read only when the API sends a list.
struct RegionWasm {
  std::string Status, Message;
  std::vector<std::string> Shims;  // never absent
  // Filled by Codec<RegionWasm>: ["n1"] gives one node, while an object such as {"a":1} leaves the
  // list empty and is not an error.
  std::vector<std::string> Nodes;
  std::vector<WasmShim> AvailableShims;
  std::string SpinRuntime, Warning;
  bool CanManage = false;
  // Filled only when the reply carries the object; with cluster=false the API is asked not to
  // look, so check before use.
  std::optional<WasmCluster> Cluster;
  std::string ClusterError;
  static constexpr std::string_view jsonName = "RegionWasm";
  // Without nodes: the record reads those itself.
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionWasm;
    return std::tuple{field("status", &C::Status),
                      field("message", &C::Message),
                      field("shims", &C::Shims),
                      field("available_shims", &C::AvailableShims),
                      field("spin_runtime", &C::SpinRuntime),
                      field("warning", &C::Warning),
                      field("can_manage", &C::CanManage),
                      field("cluster", &C::Cluster),
                      field("cluster_error", &C::ClusterError)};
  }
};

// The WebAssembly installation body: shims always, nodes only when given.
struct WasmInstallInput {
  // The empty initialisers let a caller name one member or none: an input of {} is sent as
  // {"shims":[]}.
  std::vector<std::string> Shims{};
  std::vector<std::string> Nodes{};
  static constexpr std::string_view jsonName = "WasmInstallInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    // Because an empty list drops the key, this type cannot send an explicit empty list of nodes;
    // {.Shims = {"spin"}, .Nodes = {"n"}} becomes {"shims":["spin"],"nodes":["n"]}.
    return std::tuple{field("shims", &WasmInstallInput::Shims),
                      field("nodes", &WasmInstallInput::Nodes, base::json::kOmitEmpty)};
  }
};

// cert-manager. cluster=false asks the API not to examine the cluster (query cluster=0).
base::Result<RegionCertManager> GetRegionCertManager(const Client& c, const base::Context& ctx,
                                                     std::string_view region, bool cluster);
// A POST without a body. Its success means that the API took the request, not that cert-manager
// runs; WaitRegionCertManager tells how the work ended.
base::Result<RegionOperation> InstallRegionCertManager(const Client& c, const base::Context& ctx,
                                                       std::string_view region);
// A DELETE on the path that the installation posts to, also without a body. The same wait follows
// the removal, since "uninstalling" keeps it polling.
base::Result<RegionOperation> RemoveRegionCertManager(const Client& c, const base::Context& ctx,
                                                      std::string_view region);
// The certificate authority of the region's cert-manager, as sent (PEM or JSON).
base::Result<std::string> RegionCertManagerCA(const Client& c, const base::Context& ctx, std::string_view region);
// The certificate authority of a project's custom domains, optionally of one environment.
base::Result<std::string> DomainsCACertificate(const Client& c, const base::Context& ctx, std::string_view projectID);
// An empty environment adds no query, which makes the request the same as that of
// DomainsCACertificate; "dev" adds environment=dev. The project ID is escaped for the path, so "p
// 1" is sent as p%201.
base::Result<std::string> EnvironmentDomainsCACertificate(const Client& c, const base::Context& ctx,
                                                          std::string_view projectID, std::string_view environment);
// region goes into the path of the requests and display into the texts of errors, so they may
// differ, as "r" and "eu-1" do. Each poll asks with cluster=0, which spares the API an examination
// of the cluster. The other waits of this header split the two names in the same way.
RegionWait<RegionCertManager> WaitRegionCertManager(const Client& c, const base::Context& ctx,
                                                    std::string_view region, std::string_view display,
                                                    const WaitOptions& opts);

// GPU support and model storage.
base::Result<RegionGPU> GetRegionGPU(const Client& c, const base::Context& ctx, std::string_view region,
                                     bool refresh);
// The map becomes the JSON body as it stands: {{"operator_driver", true}} is sent as
// {"operator_driver":true}. A key left out is not sent, so false and not given stay distinct.
base::Result<GPUChange> InstallGPUSupport(const Client& c, const base::Context& ctx, std::string_view region,
                                          const std::map<std::string, Json>& settings);
// A POST to an uninstall path of its own, without a body, where the other add-ons here use DELETE
// on the path of the add-on.
base::Result<GPUChange> UninstallGPUSupport(const Client& c, const base::Context& ctx, std::string_view region);
// Keys are plain strings with no tie to RegionGPUSettings, so a misspelt one compiles; take them
// from the key names in its jsonFields.
base::Result<GPUChange> UpdateGPUSettings(const Client& c, const base::Context& ctx, std::string_view region,
                                          const std::map<std::string, Json>& settings);
// Polls without refresh=1. When the status turns to "error" the result holds both the FailedError
// and the record that reported it.
RegionWait<RegionGPU> WaitRegionGPU(const Client& c, const base::Context& ctx, std::string_view region,
                                    std::string_view display, const WaitOptions& opts);
base::Result<ModelStorage> RegionModelStorage(const Client& c, const base::Context& ctx, std::string_view region);
// A PUT whose body holds just the keys of the map, although the method name suggests a full
// replacement.
base::Result<ModelStorage> UpdateModelStorage(const Client& c, const base::Context& ctx, std::string_view region,
                                              const std::map<std::string, Json>& settings);

// OpenBao.
base::Result<RegionOpenBao> GetRegionOpenBao(const Client& c, const base::Context& ctx, std::string_view region);
// The answer wraps the record together with a message; use WaitRegionOpenBao to follow the work to
// its end.
base::Result<RegionOpenBaoResult> InstallRegionOpenBao(const Client& c, const base::Context& ctx,
                                                       std::string_view region);
base::Result<RegionOpenBaoResult> UninstallRegionOpenBao(const Client& c, const base::Context& ctx,
                                                         std::string_view region);
// The flag is in the body either way, so false goes out as {"default_for_values":false}. The
// answer is the bare record, without the message that the two calls above return.
base::Result<RegionOpenBao> SetRegionOpenBaoDefault(const Client& c, const base::Context& ctx,
                                                    std::string_view region, bool defaultForValues);
// A poll the API refuses, with status 500 for instance, ends the wait with that APIError and no
// record.
RegionWait<RegionOpenBao> WaitRegionOpenBao(const Client& c, const base::Context& ctx, std::string_view region,
                                            std::string_view display, const WaitOptions& opts);

// WebAssembly support. cluster=false sends cluster=0.
base::Result<RegionWasm> GetRegionWasm(const Client& c, const base::Context& ctx, std::string_view region,
                                       bool cluster);
// An empty list of shims is not refused here; it is sent as it is.
base::Result<RegionOperation> InstallRegionWasm(const Client& c, const base::Context& ctx, std::string_view region,
                                                const WasmInstallInput& in);
// A DELETE without a body, so it cannot be limited to some shims or nodes.
base::Result<RegionOperation> UninstallRegionWasm(const Client& c, const base::Context& ctx,
                                                  std::string_view region);
// On a time-out the result still holds the last record, next to an error such as "timed out after
// 250ms waiting for WebAssembly support of eu-1 (last status: installing)".
RegionWait<RegionWasm> WaitRegionWasm(const Client& c, const base::Context& ctx, std::string_view region,
                                      std::string_view display, const WaitOptions& opts);

// The region's global DNS server until its installation or removal ends.
RegionWait<RegionGlobalDNS> WaitRegionGlobalDNS(const Client& c, const base::Context& ctx, std::string_view region,
                                                std::string_view display, const WaitOptions& opts);

namespace detail {

// One add-on wait: reads with `read` until the status picked from the record is neither "installing"
// nor "uninstalling"; "error" fails with failWhat and the last line of the message. `pausedLast`, when
// given, makes the last status of a time-out between polls from the last reported status and the record.
template <class T>
struct addonWaitSteps {
  // It follows "waiting for" and must already contain the display name, as in "OpenBao of eu-1",
  // since addonWait does not add it. A cancelled wait uses it too.
  std::string label;     // the text awaited, in time-out messages
  // Without the display name, which addonWait passes to failed() separately.
  std::string failWhat;  // What of the FailedError
  // It must use the context it is handed and not the caller's own, or a request under way would
  // not be bound by the time-out of the wait.
  std::function<base::Result<T>(const base::Context&)> read;
  // The pair owns its strings, which matters because addonWait moves the record right after this
  // call.
  std::function<std::pair<std::string, std::string>(const T&)> pick;  // status, message
  // May be left empty, and then the last reported status is used as it is.
  std::function<std::string(const std::string&, const T&)> pausedLast;
};

// The result takes one of three forms: a record without an error once the work has ended, a record
// with an error after an "error" status or a time-out between polls, and an error without a record
// when a read fails. As a template it is defined here, so that each wait can instantiate it for
// its own record.
template <class T>
RegionWait<T> addonWait(const Client& c, const base::Context& ctx, std::string_view display,
                        const WaitOptions& options, const addonWaitSteps<T>& steps) {
  // Unset options become a time-out of 10 minutes and an interval of 2 seconds; using the raw
  // options would lose these defaults.
  WaitOptions opts = options.withDefaults();
  // Created once, outside the loop, so the time-out covers the whole wait and does not start again
  // with each poll.
  waitScope scope(c, ctx, opts.Timeout);
  // It outlives the single poll because it has to know what was reported before: installing,
  // installing, uninstalling reaches the caller as installing, uninstalling.
  progressReporter progress(opts);
  RegionWait<T> out;
  for (;;) {
    // The read comes before any pause, so an add-on that is already done costs one request and no
    // delay.
    auto rec = steps.read(scope.ctx());
    if (!rec) {
      out.value.reset();  // a failed poll hands back no record, not the previous one
      // A read also fails when the time-out or the caller's cancellation cuts it short, and its
      // own error would then hide why the wait stopped. So scope.ended() is asked first: a 500
      // that arrives after a cancellation gives "stopped waiting for ...", while a 500 alone is
      // handed on unchanged.
      out.err = scope.ended() ? scope.stopped(steps.label, progress.last()) : rec.error();
      return out;
    }
    // Has to run before the record is moved into the result on the next line.
    auto [status, message] = steps.pick(*rec);
    out.value = std::move(*rec);
    // Must be tested ahead of the check for work in progress, which would return "error" as a
    // success.
    if (status == "error") {
      // A message of several lines shrinks to one: "pulling\nno driver found\n" is reported as "no
      // driver found".
      out.err = failed(steps.failWhat, std::string(display), status, lastLine(message));
      return out;
    }
    // Whatever is not listed here ends the wait as a success, the empty status included. A further
    // status for work in progress would have to be added to this condition.
    if (status != "installing" && status != "uninstalling") return out;
    // Reported before the pause, so that the caller sees the status while waiting and
    // progress.last() holds it for the time-out text.
    progress.report(status);
    // False means that the wait ended during the pause, by time-out or cancellation; otherwise the
    // next poll follows.
    if (!scope.pause(opts.Interval)) {
      // The check is needed because calling an empty std::function throws. The record is taken
      // from out.value, as rec has been moved from.
      std::string last = steps.pausedLast ? steps.pausedLast(progress.last(), *out.value) : progress.last();
      out.err = scope.stopped(steps.label, std::move(last));
      return out;
    }
  }
}

}  // namespace detail
}  // namespace zerv

namespace base::json {
// The language wants a specialisation declared before the first use that would instantiate the
// generic Codec, hence its place in this header. It follows the end of namespace zerv because it
// belongs to the namespace of the template.
template <>
struct Codec<zerv::RegionGPU> {
  static Error decode(const Json& j, zerv::RegionGPU& out);
  // Needed next to decode: the generic way follows jsonFields and would write the record without
  // its summary.
  static void encode(Json& out, const zerv::RegionGPU& v);
};
// The same arrangement for the nodes of RegionWasm, which its jsonFields leaves out.
template <>
struct Codec<zerv::RegionWasm> {
  static Error decode(const Json& j, zerv::RegionWasm& out);
  static void encode(Json& out, const zerv::RegionWasm& v);
};
}  // namespace base::json
