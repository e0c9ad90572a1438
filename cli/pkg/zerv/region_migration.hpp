// The rarer administration of a region: moving it to another cluster, the TLS certificate of its
// functions, its monitoring settings, finishing a domain migration, its Skupper site, its capacity
// over-commit and its demo projects.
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
#include "cli/pkg/zerv/region_lifecycle.hpp"
#include "cli/pkg/zerv/wait.hpp"

namespace zerv {

// One project's outcome of a migration.
struct MigrationProject {
  std::string Organization;
  std::string ProjectID;
  std::string Project;
  std::string Environment;
  std::string Outcome;
  std::int64_t Version = 0;
  std::string DeploymentStatus;
  std::string Message;
  static constexpr std::string_view jsonName = "MigrationProject";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = MigrationProject;
    return std::tuple{field("organization", &C::Organization, kOmitEmpty),
                      field("project_id", &C::ProjectID),
                      field("project", &C::Project),
                      field("environment", &C::Environment, kOmitEmpty),
                      field("outcome", &C::Outcome),
                      field("version", &C::Version, kOmitEmpty),
                      field("deployment_status", &C::DeploymentStatus, kOmitEmpty),
                      field("message", &C::Message, kOmitEmpty)};
  }
};

// The migration state of a region.
struct RegionMigration {
  std::string Status;  // "pending" and "in_progress" keep a wait going, "failed" fails it
  std::string StartedAt;
  std::string OldIP;
  std::string CurrentIP;
  bool IsMigrating = false;
  std::vector<MigrationProject> Projects;
  static constexpr std::string_view jsonName = "RegionMigration";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionMigration;
    return std::tuple{field("migration_status", &C::Status), field("migration_started_at", &C::StartedAt),
                      field("migration_old_ip", &C::OldIP),        field("current_ip", &C::CurrentIP),
                      field("is_migrating", &C::IsMigrating),      field("projects", &C::Projects)};
  }
};

// The answer of a migration start, completion or rollback.
struct MigrationAnswer {
  std::string Message;
  std::string Status;
  static constexpr std::string_view jsonName = "MigrationAnswer";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("message", &MigrationAnswer::Message), field("status", &MigrationAnswer::Status)};
  }
};

// The body of the function TLS call.
struct FunctionTLSInput {
  std::string Mode{};
  std::string Certificate{};
  std::string PrivateKey{};
  bool ReplaceExisting = false;
  static constexpr std::string_view jsonName = "FunctionTLSInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = FunctionTLSInput;
    return std::tuple{field("mode", &C::Mode), field("certificate", &C::Certificate, kOmitEmpty),
                      field("privateKey", &C::PrivateKey, kOmitEmpty),
                      field("replace_existing", &C::ReplaceExisting, kOmitEmpty)};
  }
};

// Monitoring settings by name, sent unchanged.
using RegionMonitoringInput = std::map<std::string, Json>;

struct SkupperSite {
  std::string Name;
  std::string Status;
  std::string Message;
  static constexpr std::string_view jsonName = "SkupperSite";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("name", &SkupperSite::Name), field("status", &SkupperSite::Status),
                      field("message", &SkupperSite::Message)};
  }
};

// A region's Skupper state; Site is absent when the region has none.
struct RegionSkupper {
  bool Available = false;
  std::string APIVersion;
  std::string Namespace;
  std::optional<SkupperSite> Site;
  static constexpr std::string_view jsonName = "RegionSkupper";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionSkupper;
    return std::tuple{field("available", &C::Available), field("api_version", &C::APIVersion),
                      field("namespace", &C::Namespace), field("site", &C::Site)};
  }
};

// One resource's budget.
struct CapacityBudget {
  std::int64_t Capacity = 0;
  std::int64_t AlwaysOnUsed = 0;
  std::int64_t AlwaysOnAvailable = 0;
  double FaaSOvercommit = 0;
  std::int64_t FaaSBudget = 0;
  std::int64_t FaaSUsed = 0;
  std::int64_t FaaSAvailable = 0;
  std::optional<double> Utilization;  // none when the answer has null or leaves it out
  static constexpr std::string_view jsonName = "CapacityBudget";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = CapacityBudget;
    return std::tuple{field("capacity", &C::Capacity),
                      field("always_on_used", &C::AlwaysOnUsed),
                      field("always_on_available", &C::AlwaysOnAvailable),
                      field("faas_overcommit", &C::FaaSOvercommit),
                      field("faas_budget", &C::FaaSBudget),
                      field("faas_used", &C::FaaSUsed),
                      field("faas_available", &C::FaaSAvailable),
                      field("utilization", &C::Utilization)};
  }
};

// A region's capacity and over-commit factors.
struct RegionCapacityState {
  std::string RegionID;
  double FaaSCPUOvercommit = 0;
  double FaaSMemoryOvercommit = 0;
  CapacityBudget CPUm;
  CapacityBudget MemoryMB;
  std::string Message;
  static constexpr std::string_view jsonName = "RegionCapacityState";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionCapacityState;
    return std::tuple{field("region_id", &C::RegionID),
                      field("faas_cpu_overcommit", &C::FaaSCPUOvercommit),
                      field("faas_memory_overcommit", &C::FaaSMemoryOvercommit),
                      field("cpu_m", &C::CPUm),
                      field("memory_mb", &C::MemoryMB),
                      field("message", &C::Message)};
  }
};

// GET /knative-regions/{region}/migration-status.
base::Result<RegionMigration> RegionMigrationState(const Client& c, const base::Context& ctx, std::string_view region);
// POST /knative-regions/{region}/migrate with "kubeconfig" and, when not empty, "data_location".
base::Result<MigrationAnswer> StartRegionMigration(const Client& c, const base::Context& ctx, std::string_view region,
                                                   std::string_view kubeconfig, std::string_view dataLocation);
// POST /knative-regions/{region}/complete-migration.
base::Result<MigrationAnswer> CompleteRegionMigration(const Client& c, const base::Context& ctx,
                                                      std::string_view region);
// POST /knative-regions/{region}/rollback-migration.
base::Result<MigrationAnswer> RollbackRegionMigration(const Client& c, const base::Context& ctx,
                                                      std::string_view region);
// Polls the migration state while it is "pending" or "in_progress"; "failed" fails.
RegionWait<RegionMigration> WaitRegionMigration(const Client& c, const base::Context& ctx, std::string_view region,
                                                std::string_view display, const WaitOptions& opts);

// PUT /knative-regions/{region}/function-tls.
base::Result<RegionOperation> SetRegionFunctionTLS(const Client& c, const base::Context& ctx, std::string_view region,
                                                   const FunctionTLSInput& in);
// DELETE /knative-regions/{region}/function-tls.
base::Result<RegionOperation> RemoveRegionFunctionTLS(const Client& c, const base::Context& ctx,
                                                      std::string_view region);
// PUT /knative-regions/{region}/monitoring with the settings unchanged.
base::Result<RegionOperation> UpdateRegionMonitoring(const Client& c, const base::Context& ctx,
                                                     std::string_view region, const RegionMonitoringInput& in);
// POST /knative-regions/{region}/complete-domain-migration.
base::Result<RegionOperation> CompleteRegionDomainMigration(const Client& c, const base::Context& ctx,
                                                            std::string_view region);

// GET /knative-regions/{region}/skupper, from "data".
base::Result<RegionSkupper> GetRegionSkupper(const Client& c, const base::Context& ctx, std::string_view region);
// POST /knative-regions/{region}/skupper/site, from "data".
base::Result<SkupperSite> EnsureRegionSkupperSite(const Client& c, const base::Context& ctx, std::string_view region);

// GET /knative-regions/{region}/capacity, from "data".
base::Result<RegionCapacityState> RegionCapacity(const Client& c, const base::Context& ctx, std::string_view region);
// PUT /knative-regions/{region}/capacity with each factor only when given; the record carries the
// answer's top-level message.
base::Result<RegionCapacityState> SetRegionCapacity(const Client& c, const base::Context& ctx, std::string_view region,
                                                    std::optional<double> cpuOvercommit,
                                                    std::optional<double> memoryOvercommit);

// POST /knative-regions/{region}/demo-projects; the answer's "region_demo_status".
base::Result<std::string> SeedRegionDemo(const Client& c, const base::Context& ctx, std::string_view region);
// DELETE /knative-regions/{region}/demo-projects; the answer's "region_demo_status".
base::Result<std::string> RemoveRegionDemo(const Client& c, const base::Context& ctx, std::string_view region);
// Polls the region detail while its demo status is "seeding" or "removing"; "error" fails.
RegionWait<RegionDetail> WaitRegionDemo(const Client& c, const base::Context& ctx, std::string_view region,
                                        std::string_view display, const WaitOptions& opts);

}  // namespace zerv
