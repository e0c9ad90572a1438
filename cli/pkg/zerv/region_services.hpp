// Two services of a region that the command-line tool administers: the tracing backend (a Tempo
// store with an optional export endpoint) and the managed data services that bindings use.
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
#include "cli/pkg/zerv/secret_stores.hpp"
#include "cli/pkg/zerv/types.hpp"
#include "cli/pkg/zerv/wait.hpp"

namespace zerv {

// A region's tracing backend.
struct RegionTracing {
  std::string RegionID;
  std::string Mode;
  std::string Status;  // "installing" and "error" matter to the wait
  std::string StatusMessage;
  std::string TempoURL;
  std::string TempoOTLPEndpoint;
  std::string TempoOrgID;
  std::string ExportEndpoint;
  std::vector<std::string> ExportHeaderNames;  // names only; the values are never sent back
  std::optional<double> KnativeSampleRate;
  std::optional<int> RetentionHours;
  std::string InstalledAt;
  bool Queryable = false;
  bool AcceptsSpans = false;
  static constexpr std::string_view jsonName = "RegionTracing";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionTracing;
    return std::tuple{field("region_id", &C::RegionID),
                      field("mode", &C::Mode),
                      field("status", &C::Status),
                      field("status_message", &C::StatusMessage),
                      field("tempo_url", &C::TempoURL),
                      field("tempo_otlp_endpoint", &C::TempoOTLPEndpoint),
                      field("tempo_org_id", &C::TempoOrgID),
                      field("export_endpoint", &C::ExportEndpoint),
                      field("export_header_names", &C::ExportHeaderNames),
                      field("knative_sample_rate", &C::KnativeSampleRate),
                      field("retention_hours", &C::RetentionHours),
                      field("installed_at", &C::InstalledAt),
                      field("queryable", &C::Queryable),
                      field("accepts_spans", &C::AcceptsSpans)};
  }
};

// A change of the tracing backend: every optional member is sent when given (an empty text too).
struct RegionTracingInput {
  std::string Mode;
  std::optional<std::string> TempoURL;
  std::optional<std::string> TempoOTLPEndpoint;
  std::optional<std::string> TempoOrgID;
  std::optional<std::string> ExportEndpoint;
  std::optional<std::map<std::string, std::string>> ExportHeaders;
  std::optional<double> KnativeSampleRate;
  std::optional<int> RetentionHours;
  bool Install = false;  // sent only when true
  static constexpr std::string_view jsonName = "RegionTracingInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RegionTracingInput;
    return std::tuple{field("mode", &C::Mode),
                      field("tempo_url", &C::TempoURL, kOmitEmpty),
                      field("tempo_otlp_endpoint", &C::TempoOTLPEndpoint, kOmitEmpty),
                      field("tempo_org_id", &C::TempoOrgID, kOmitEmpty),
                      field("export_endpoint", &C::ExportEndpoint, kOmitEmpty),
                      field("export_headers", &C::ExportHeaders, kOmitEmpty),
                      field("knative_sample_rate", &C::KnativeSampleRate, kOmitEmpty),
                      field("retention_hours", &C::RetentionHours, kOmitEmpty),
                      field("install", &C::Install, kOmitEmpty)};
  }
};

struct DataServiceHealth {
  std::string State;
  std::string Message;
  std::map<std::string, Json> Details;
  static constexpr std::string_view jsonName = "DataServiceHealth";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = DataServiceHealth;
    return std::tuple{field("state", &C::State), field("message", &C::Message, kOmitEmpty),
                      field("details", &C::Details, kOmitEmpty)};
  }
};

// One data service of a region. "config" is taken only when it is an object.
struct DataService {
  std::string Service;  // "kv", "object", "postgres", ...
  bool Installed = false;
  std::string Mode;
  std::string Status;  // "ready", "not_installed", "error" or a state in between
  std::string StatusMessage;
  TolerantMap<Json> Config;
  int BindingsCount = 0;
  std::string UpdatedAt;
  std::optional<DataServiceHealth> Health;
  static constexpr std::string_view jsonName = "DataService";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = DataService;
    return std::tuple{field("service", &C::Service),
                      field("installed", &C::Installed),
                      field("mode", &C::Mode, kOmitEmpty),
                      field("status", &C::Status),
                      field("status_message", &C::StatusMessage, kOmitEmpty),
                      field("config", &C::Config, kOmitEmpty),
                      field("bindings_count", &C::BindingsCount),
                      field("updated_at", &C::UpdatedAt, kOmitEmpty),
                      field("health", &C::Health, kOmitEmpty)};
  }
};

// The region's Redis as the data-service list reports it.
struct RegionRedis {
  std::string Mode;
  std::string Status;
  bool HasPassword = false;
  static constexpr std::string_view jsonName = "RegionRedis";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    return std::tuple{field("mode", &RegionRedis::Mode, kOmitEmpty), field("status", &RegionRedis::Status, kOmitEmpty),
                      field("has_password", &RegionRedis::HasPassword)};
  }
};

// The data services of a region, in a stable order: kv, object, postgres, then the rest by name.
struct RegionDataServices {
  std::string RegionID;
  std::string Namespace;
  std::vector<DataService> Services;
  std::optional<zerv::RegionRedis> RegionRedis;
  bool CanManage = false;  // the caller may manage the services
  bool Connected = false;  // the answer carried the region's data

  // The first service of that exact name, or nullptr.
  const DataService* Service(std::string_view name) const;

  static constexpr std::string_view jsonName = "RegionDataServices";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RegionDataServices;
    return std::tuple{field("region_id", &C::RegionID),      field("namespace", &C::Namespace, kOmitEmpty),
                      field("services", &C::Services),       field("region_redis", &C::RegionRedis, kOmitEmpty),
                      field("can_manage", &C::CanManage),    field("connected", &C::Connected)};
  }
};

// The result of an install or uninstall of a data service.
struct DataServiceInstall {
  std::string Service;
  std::string Status;
  std::string Mode;
  std::string Message;
  static constexpr std::string_view jsonName = "DataServiceInstall";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = DataServiceInstall;
    return std::tuple{field("service", &C::Service), field("status", &C::Status), field("mode", &C::Mode, kOmitEmpty),
                      field("message", &C::Message, kOmitEmpty)};
  }
};

// A tracing backend with the server's message about it.
struct RegionTracingChange {
  RegionTracing Tracing;
  std::string Message;
};

// GET /observability/regions/{region}/tracing.
base::Result<RegionTracing> GetRegionTracing(const Client& c, const base::Context& ctx, std::string_view region);
// PUT /observability/regions/{region}/tracing.
base::Result<RegionTracingChange> SetRegionTracing(const Client& c, const base::Context& ctx, std::string_view region,
                                                   const RegionTracingInput& in);
// POST /observability/regions/{region}/tracing/install.
base::Result<RegionTracingChange> InstallRegionTracing(const Client& c, const base::Context& ctx,
                                                       std::string_view region);
// DELETE /observability/regions/{region}/tracing; the server's message.
base::Result<std::string> RemoveRegionTracing(const Client& c, const base::Context& ctx, std::string_view region);

struct RegionTracingWait {
  std::optional<RegionTracing> tracing;  // none when no poll succeeded
  base::Error err;
};
// Waits while the backend is "installing"; "error" fails, anything else ends the wait.
RegionTracingWait WaitRegionTracing(const Client& c, const base::Context& ctx, std::string_view region,
                                    std::string_view displayName, const WaitOptions& opts);

// GET /knative-regions/{region}/data-services (live=1 asks the cluster instead of the cache).
base::Result<RegionDataServices> GetRegionDataServices(const Client& c, const base::Context& ctx,
                                                       std::string_view region, bool live);
// POST /knative-regions/{region}/data-services/{service} with the settings (none sends {}).
base::Result<DataServiceInstall> InstallDataService(const Client& c, const base::Context& ctx, std::string_view region,
                                                    std::string_view service,
                                                    const std::optional<std::map<std::string, Json>>& settings);
// DELETE /knative-regions/{region}/data-services/{service}.
base::Result<DataServiceInstall> UninstallDataService(const Client& c, const base::Context& ctx,
                                                      std::string_view region, std::string_view service);

struct DataServiceWait {
  std::optional<DataService> service;  // none when no poll found it
  base::Error err;
};
// Waits until the service is "ready" or "not_installed"; "error" fails; a service the region does not
// list is a NotFoundError at once.
DataServiceWait WaitDataService(const Client& c, const base::Context& ctx, std::string_view region,
                                std::string_view displayName, std::string_view service, const WaitOptions& opts);

}  // namespace zerv
