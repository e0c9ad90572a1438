// A project's resource metrics: the summary over a number of days, the live figures of one deployment
// and the time series between two instants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/time.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

struct MetricsFigures {
  int PeriodDays = 0;
  std::optional<FlexFloat> AvgCPU, MaxCPU;
  std::optional<FlexFloat> AvgMemoryMB, MaxMemoryMB;
  std::optional<FlexFloat> AvgRPS, MaxRPS;
  int TotalColdStarts = 0;
  int SampleCount = 0;

  static constexpr std::string_view jsonName = "MetricsFigures";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = MetricsFigures;
    return std::tuple{field("period_days", &C::PeriodDays),   field("avg_cpu", &C::AvgCPU),
                      field("max_cpu", &C::MaxCPU),           field("avg_memory", &C::AvgMemoryMB),
                      field("max_memory", &C::MaxMemoryMB),   field("avg_rps", &C::AvgRPS),
                      field("max_rps", &C::MaxRPS),           field("total_cold_starts", &C::TotalColdStarts),
                      field("sample_count", &C::SampleCount)};
  }
};

struct MetricsSessions {
  int TotalSessions = 0;
  std::int64_t TotalDurationMS = 0;
  std::int64_t TotalCPUMS = 0;
  std::int64_t TotalMemoryMBMS = 0;
  int ColdStarts = 0;
  std::int64_t AvgDurationMS = 0;

  static constexpr std::string_view jsonName = "MetricsSessions";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = MetricsSessions;
    return std::tuple{field("total_sessions", &C::TotalSessions), field("total_duration_ms", &C::TotalDurationMS),
                      field("total_cpu_ms", &C::TotalCPUMS),       field("total_memory_mb_ms", &C::TotalMemoryMBMS),
                      field("cold_starts", &C::ColdStarts),        field("avg_duration_ms", &C::AvgDurationMS)};
  }
};

// A project's metrics over a period (read from the whole answer).
struct MetricsSummary {
  MetricsFigures Metrics;
  MetricsSessions Sessions;

  static constexpr std::string_view jsonName = "MetricsSummary";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("metrics", &MetricsSummary::Metrics), field("sessions", &MetricsSummary::Sessions)};
  }
};

// The live figures of one deployment (read from the whole answer).
struct DeploymentMetrics {
  std::optional<FlexFloat> CPU;       // written as null when absent
  std::optional<FlexFloat> MemoryMB;  // written as null when absent
  std::optional<FlexFloat> RPS;       // written as null when absent
  std::optional<FlexFloat> CPUAvg1h;
  std::optional<FlexFloat> MemoryAvg1hMB;

  static constexpr std::string_view jsonName = "DeploymentMetrics";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = DeploymentMetrics;
    return std::tuple{field("cpu", &C::CPU), field("memory", &C::MemoryMB), field("rps", &C::RPS),
                      field("cpuAvg1h", &C::CPUAvg1h, kOmitEmpty), field("memAvg1h", &C::MemoryAvg1hMB, kOmitEmpty)};
  }
};

// One point of a metrics series; every figure is written as null when absent.
struct MetricPoint {
  std::string RecordedAt;
  std::optional<FlexFloat> CPUCores;
  std::optional<FlexFloat> MemoryMB;
  std::optional<FlexFloat> RPS;
  std::optional<FlexFloat> Concurrency;
  std::optional<int> PodCount;
  std::optional<int> ColdStarts;

  static constexpr std::string_view jsonName = "MetricPoint";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = MetricPoint;
    return std::tuple{field("recorded_at", &C::RecordedAt), field("cpu_cores", &C::CPUCores),
                      field("memory_mb", &C::MemoryMB),     field("rps", &C::RPS),
                      field("concurrency", &C::Concurrency), field("pod_count", &C::PodCount),
                      field("cold_starts", &C::ColdStarts)};
  }
};

// A project's metrics series (read from the whole answer).
struct MetricsHistory {
  std::vector<MetricPoint> Data;
  std::string Granularity;
  std::string From;
  std::string To;

  static constexpr std::string_view jsonName = "MetricsHistory";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = MetricsHistory;
    return std::tuple{field("data", &C::Data), field("granularity", &C::Granularity), field("from", &C::From),
                      field("to", &C::To)};
  }
};

// GET /projects/{project}/metrics/summary; period "<days>d" sent when days is above 0.
base::Result<MetricsSummary> ProjectMetricsSummary(const Client& c, const base::Context& ctx,
                                                   std::string_view project, int days);
// GET /projects/{project}/deployments/{deployment}/metrics; quick=1 when quick is set.
base::Result<DeploymentMetrics> GetDeploymentMetrics(const Client& c, const base::Context& ctx,
                                                     std::string_view project, std::string_view deploymentID,
                                                     bool quick);
// GET /projects/{project}/metrics/history with from and to in UTC (whole seconds, "Z") and the
// granularity when not empty.
base::Result<MetricsHistory> ProjectMetricsHistory(const Client& c, const base::Context& ctx,
                                                   std::string_view project, const base::Time& from,
                                                   const base::Time& to, std::string_view granularity);

}  // namespace zerv
