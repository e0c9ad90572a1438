// Knative on a region's cluster (install, upgrade, uninstall, detect), namespace and version checks,
// the cluster's nodes and the choice of workers, and the waits on a region's own status.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/region_lifecycle.hpp"
#include "cli/pkg/zerv/wait.hpp"

namespace zerv {

// Where and which version to install; each member is left out when empty.
struct KnativeInstallOptions {
  std::string Namespace{}, Version{};
  static constexpr std::string_view jsonName = "KnativeInstallOptions";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    return std::tuple{field("namespace", &KnativeInstallOptions::Namespace, kOmitEmpty),
                      field("version", &KnativeInstallOptions::Version, kOmitEmpty)};
  }
};

struct KnativeAdoption {
  bool Adopted = false;
  std::optional<std::string> Namespace;
  static constexpr std::string_view jsonName = "KnativeAdoption";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("adopted", &KnativeAdoption::Adopted), field("namespace", &KnativeAdoption::Namespace)};
  }
};

struct KnativeDetection {
  std::optional<KnativeAdoption> Operator, Serving;
  std::optional<RegionDetail> Region;
  static constexpr std::string_view jsonName = "KnativeDetection";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = KnativeDetection;
    return std::tuple{field("operator", &C::Operator), field("serving", &C::Serving), field("region", &C::Region)};
  }
};

struct RegionWorkers {
  std::string Message;
  int TotalCPUm = 0, TotalMemoryMB = 0;
  std::optional<RegionDetail> Region;
  static constexpr std::string_view jsonName = "RegionWorkers";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionWorkers;
    return std::tuple{field("message", &C::Message), field("total_cpu_m", &C::TotalCPUm),
                      field("total_memory_mb", &C::TotalMemoryMB), field("region", &C::Region)};
  }
};

// Components: "all" (or ""), "operator", "serving"; any other name is refused before sending.
base::Result<RegionOperation> InstallKnative(const Client& c, const base::Context& ctx, std::string_view region,
                                             std::string_view component, const KnativeInstallOptions& opts);
base::Result<RegionOperation> UpgradeKnativeServing(const Client& c, const base::Context& ctx,
                                                    std::string_view region, std::string_view version);
base::Result<RegionOperation> UninstallKnative(const Client& c, const base::Context& ctx, std::string_view region,
                                               std::string_view component, bool removeTraefik);
base::Result<KnativeDetection> DetectKnative(const Client& c, const base::Context& ctx, std::string_view region);
// Whether a namespace exists on the region's cluster (false with any error).
base::Result<bool> RegionNamespaceExists(const Client& c, const base::Context& ctx, std::string_view region,
                                         std::string_view name);
base::Result<std::vector<std::string>> KnativeVersions(const Client& c, const base::Context& ctx,
                                                       std::string_view region);
base::Result<std::vector<RegionNode>> RegionNodes(const Client& c, const base::Context& ctx,
                                                  std::string_view region);
// POST .../workers; nodes always sent as an array.
base::Result<RegionWorkers> SetRegionWorkers(const Client& c, const base::Context& ctx, std::string_view region,
                                             const std::vector<std::string>& nodes);

// The status and the message of a Knative component in a region detail, with the description used in
// messages ("" for an unknown component, which reads as "all").
struct KnativeComponentState {
  std::string status, message, description;
};
KnativeComponentState knativeStatusOf(const RegionDetail& d, std::string_view component);
// An empty status reads "not_installed".
std::string orNotInstalled(std::string status);

// Polls the region detail until the picked status is none of `waiting`; "error" fails with
// `description` + " of region" and the last line of the picked message.
RegionWait<RegionDetail> waitRegion(
    const Client& c, const base::Context& ctx, std::string_view region, std::string_view display,
    std::string_view description, const WaitOptions& opts,
    const std::function<std::pair<std::string, std::string>(const RegionDetail&)>& pick,
    const std::vector<std::string>& waiting);

// Waits until a Knative installation or removal of a component ends.
RegionWait<RegionDetail> WaitKnative(const Client& c, const base::Context& ctx, std::string_view region,
                                     std::string_view display, std::string_view component,
                                     const WaitOptions& opts);

}  // namespace zerv
