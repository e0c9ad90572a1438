// A region's sandbox container runtimes (Kata Containers with its hypervisor shims, gVisor): their state,
// the runtime that serves each workload class, installation and removal, and the wait on a runtime.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/region_lifecycle.hpp"
#include "cli/pkg/zerv/types.hpp"
#include "cli/pkg/zerv/wait.hpp"

namespace zerv {

// The state of one runtime in a region.
struct SandboxRuntimeStatus {
  // Message may span several lines. The wait shows just LastLine of it when it times out.
  std::string Status, Message;
  std::vector<std::string> Hypervisors;  // installed hypervisors
  // The last non-blank line of Message, trimmed.
  std::string LastLine() const;
  static constexpr std::string_view jsonName = "SandboxRuntimeStatus";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = SandboxRuntimeStatus;
    // The key is the singular "hypervisor" although its value is a list.
    return std::tuple{field("status", &C::Status), field("message", &C::Message), field("hypervisor", &C::Hypervisors)};
  }
};

// Which runtime serves each workload class.
struct SandboxMapping {
  // SetSandboxMapping sends these as they stand, so a caller that changes one class has to fill in
  // the other three as well, or they go out as empty strings.
  std::string XaaS, FaaS, CaaS, Build;
  static constexpr std::string_view jsonName = "SandboxMapping";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = SandboxMapping;
    return std::tuple{field("xaas", &C::XaaS), field("faas", &C::FaaS), field("caas", &C::CaaS),
                      field("build", &C::Build)};
  }
};

// One answer carries both runtimes and the mapping, so a wait on either runtime reads the same
// endpoint and takes its part through Runtime, which returns a copy.
struct RegionSandboxStatus {
  // An answer may leave one of these out and still decode; the wait on Kata works with a reply
  // that holds no gvisor entry.
  SandboxRuntimeStatus Kata, GVisor;
  SandboxMapping Mapping;
  // Kata for "kata" exactly, gVisor for any other name.
  SandboxRuntimeStatus Runtime(std::string_view name) const { return name == "kata" ? Kata : GVisor; }
  static constexpr std::string_view jsonName = "RegionSandboxStatus";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionSandboxStatus;
    return std::tuple{field("kata", &C::Kata), field("gvisor", &C::GVisor), field("mapping", &C::Mapping)};
  }
};

// The shim's own key, such as qemu, is not in here: it is the key of RegionKataShims::Shims, so
// pass it along when handing a single shim on.
struct KataShim {
  std::string Label, Runtime, Category;
  std::vector<std::string> Arches;
  // Starts as false, so a shim is not offered as available unless the answer says so.
  bool Available = false;
  std::string Reason;
  bool Recommended = false;
  static constexpr std::string_view jsonName = "KataShim";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = KataShim;
    return std::tuple{field("label", &C::Label),         field("runtime", &C::Runtime),
                      field("category", &C::Category),   field("arches", &C::Arches),
                      field("available", &C::Available), field("reason", &C::Reason),
                      field("recommended", &C::Recommended)};
  }
};

// KVM support of a cluster's nodes.
struct RegionKVM {
  std::string State;
  // The nodes {"n1":true,"n2":null} decode to true for n1 and to an empty optional for n2. Test
  // for a value before reading it, since an empty entry is not the same as false.
  ObjectMap<std::optional<bool>> Nodes;  // absent: the API does not say
  // Decoded as a list of its own, not worked out from Nodes; nothing here makes the two agree.
  std::vector<std::string> KVMNodes;
  ObjectMap<std::string> Checked;
  bool Probing = false;
  static constexpr std::string_view jsonName = "RegionKVM";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionKVM;
    return std::tuple{field("state", &C::State), field("nodes", &C::Nodes), field("kvm_nodes", &C::KVMNodes),
                      field("checked", &C::Checked), field("probing", &C::Probing)};
  }
};

// Default and bounds of the devmapper pool, in GB.
struct DevmapperPool {
  // A number the answer omits stays 0. With a default of 10 and a maximum of 100 but no
  // min_pool_gb, MinPoolGB is 0, so 0 can mean "not reported" as well as a real bound.
  int DefaultPoolGB = 0, MinPoolGB = 0, MaxPoolGB = 0;
  static constexpr std::string_view jsonName = "DevmapperPool";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = DevmapperPool;
    return std::tuple{field("default_pool_gb", &C::DefaultPoolGB), field("min_pool_gb", &C::MinPoolGB),
                      field("max_pool_gb", &C::MaxPoolGB)};
  }
};

struct RegionKataShims {
  // Keyed by shim name, for example Shims.at("qemu").
  ObjectMap<KataShim> Shims;
  RegionKVM KVM;
  std::string Warning, FCWarning;
  DevmapperPool Devmapper;
  static constexpr std::string_view jsonName = "RegionKataShims";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionKataShims;
    return std::tuple{field("shims", &C::Shims), field("kvm", &C::KVM), field("warning", &C::Warning),
                      field("fc_warning", &C::FCWarning), field("devmapper", &C::Devmapper)};
  }
};

// The runtime is written even when empty, while the other two fields drop out at their empty
// values. Setting just Runtime to "kata" encodes as {"runtime":"kata"}.
struct InstallSandboxRuntimeInput {
  std::string Runtime{};
  std::vector<std::string> Hypervisors{};
  // Zero means unset and is left out of the body, so a size of 0 can't be requested; 20 goes out
  // as "devmapper_pool_gb":20. The value is not compared with the DevmapperPool bounds on this
  // side.
  int DevmapperPoolGB = 0;
  static constexpr std::string_view jsonName = "InstallSandboxRuntimeInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = InstallSandboxRuntimeInput;
    return std::tuple{field("runtime", &C::Runtime), field("hypervisors", &C::Hypervisors, kOmitEmpty),
                      field("devmapper_pool_gb", &C::DevmapperPoolGB, kOmitEmpty)};
  }
};

// The answer to both an installation and a removal. It tells how the request was received; how the
// work proceeds is read from the region's sandbox status.
struct SandboxRuntimeChange {
  std::string Message;
  // Optional, so that an answer without a warning can be told from one with an empty text.
  std::optional<std::string> Warning;
  static constexpr std::string_view jsonName = "SandboxRuntimeChange";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("message", &SandboxRuntimeChange::Message), field("warning", &SandboxRuntimeChange::Warning)};
  }
};

// Fails without sending a request when the region can't be put into a path; the other calls below
// that take a region check it the same way.
base::Result<RegionSandboxStatus> GetRegionSandboxStatus(const Client& c, const base::Context& ctx,
                                                         std::string_view region);
// refresh sends refresh=1.
base::Result<RegionKataShims> GetRegionKataShims(const Client& c, const base::Context& ctx, std::string_view region,
                                                 bool refresh);
// Returns once the API has answered the request. Use WaitSandboxRuntime with the same runtime name
// to learn how the installation ends.
base::Result<SandboxRuntimeChange> InstallSandboxRuntime(const Client& c, const base::Context& ctx,
                                                         std::string_view region,
                                                         const InstallSandboxRuntimeInput& in);
// The runtime name is sent as given, with no check against the known names, unlike the wait, which
// reads any name but "kata" as gVisor.
base::Result<SandboxRuntimeChange> UninstallSandboxRuntime(const Client& c, const base::Context& ctx,
                                                           std::string_view region, std::string_view runtime);
// PUT .../sandbox-mapping with all four names, empty ones included.
base::Error SetSandboxMapping(const Client& c, const base::Context& ctx, std::string_view region,
                              const SandboxMapping& mapping);
// Waits until the runtime's installation or removal ends.
RegionWait<RegionSandboxStatus> WaitSandboxRuntime(const Client& c, const base::Context& ctx,
                                                   std::string_view region, std::string_view display,
                                                   std::string_view runtime, const WaitOptions& opts);

}  // namespace zerv
