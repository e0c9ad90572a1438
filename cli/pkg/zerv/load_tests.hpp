// Load tests: short runs of generated traffic against a project's deployment, started, read, cancelled
// and awaited.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/json.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/wait.hpp"

namespace zerv {

// Latencies in milliseconds; each absent when the API sends none or null.
struct LoadTestLatency {
  std::optional<double> Avg, Min, P50, P95, P99, Max;
  static constexpr std::string_view jsonName = "LoadTestLatency";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = LoadTestLatency;
    return std::tuple{field("avg", &C::Avg), field("min", &C::Min), field("p50", &C::P50),
                      field("p95", &C::P95), field("p99", &C::P99), field("max", &C::Max)};
  }
};

struct LoadTestResults {
  int Requests = 0;
  int FailedRequests = 0;
  double RPS = 0;
  double ErrorRate = 0;
  LoadTestLatency LatencyMs;
  std::int64_t DataReceived = 0;
  std::int64_t DataSent = 0;
  std::optional<int> PodsPeak;
  std::string PodsSource;
  std::optional<int> ColdStarts;
  static constexpr std::string_view jsonName = "LoadTestResults";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = LoadTestResults;
    return std::tuple{field("requests", &C::Requests),         field("failed_requests", &C::FailedRequests),
                      field("rps", &C::RPS),                   field("error_rate", &C::ErrorRate),
                      field("latency_ms", &C::LatencyMs),      field("data_received", &C::DataReceived),
                      field("data_sent", &C::DataSent),        field("pods_peak", &C::PodsPeak),
                      field("pods_source", &C::PodsSource, kOmitEmpty), field("cold_starts", &C::ColdStarts)};
  }
};

struct LoadTest {
  std::string ID;
  std::string ProjectID;
  std::string DeploymentID;
  std::string Status;
  std::string Method;
  std::string Host;
  std::string Path;
  std::string URL;
  bool HasBody = false;
  std::string Body;
  std::string ContentType;
  int Users = 0;
  int DurationSeconds = 0;
  std::optional<LoadTestResults> Results;
  std::string Error;
  std::string StartedAt;
  std::string FinishedAt;
  std::string CreatedAt;

  // "completed", "failed" and "cancelled" end a test.
  bool Done() const;

  static constexpr std::string_view jsonName = "LoadTest";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = LoadTest;
    return std::tuple{field("id", &C::ID),
                      field("project_id", &C::ProjectID),
                      field("deployment_id", &C::DeploymentID, kOmitEmpty),
                      field("status", &C::Status),
                      field("method", &C::Method),
                      field("host", &C::Host),
                      field("path", &C::Path),
                      field("url", &C::URL),
                      field("has_body", &C::HasBody),
                      field("body", &C::Body, kOmitEmpty),
                      field("content_type", &C::ContentType, kOmitEmpty),
                      field("users", &C::Users),
                      field("duration_seconds", &C::DurationSeconds),
                      field("results", &C::Results, kOmitEmpty),
                      field("error", &C::Error, kOmitEmpty),
                      field("started_at", &C::StartedAt, kOmitEmpty),
                      field("finished_at", &C::FinishedAt, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty)};
  }
};

// The body of a start: the texts are left out when empty, users and duration always sent.
struct LoadTestInput {
  std::string Host, Path, Method, Body, ContentType;
  int Users = 0;
  int DurationSeconds = 0;
  static constexpr std::string_view jsonName = "LoadTestInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = LoadTestInput;
    return std::tuple{field("host", &C::Host, kOmitEmpty),       field("path", &C::Path, kOmitEmpty),
                      field("method", &C::Method, kOmitEmpty),   field("body", &C::Body, kOmitEmpty),
                      field("content_type", &C::ContentType, kOmitEmpty), field("users", &C::Users),
                      field("duration_seconds", &C::DurationSeconds)};
  }
};

// What the project may run: the "meta" of the list answer.
struct LoadTestOptions {
  bool Enabled = false;
  std::vector<int> Users;
  std::vector<int> Durations;
  std::vector<std::string> Methods;
  std::vector<std::string> Targets;
  int DailyLimit = 0;
  int UsedToday = 0;
  int MaxBodyBytes = 0;
  bool Metered = false;
  static constexpr std::string_view jsonName = "LoadTestOptions";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = LoadTestOptions;
    return std::tuple{field("enabled", &C::Enabled),       field("users", &C::Users),
                      field("durations", &C::Durations),   field("methods", &C::Methods),
                      field("targets", &C::Targets),       field("daily_limit", &C::DailyLimit),
                      field("used_today", &C::UsedToday),  field("max_body_bytes", &C::MaxBodyBytes),
                      field("metered", &C::Metered)};
  }
};

struct LoadTestList {
  std::vector<LoadTest> Tests;
  LoadTestOptions Options;
};

// GET /projects/{project}/load-tests[?limit=N] (the limit only when above 0).
base::Result<LoadTestList> ListLoadTests(const Client& c, const base::Context& ctx, std::string_view projectID,
                                         int limit);
// GET /projects/{project}/load-tests/{loadTest}. A 404 is NotFoundError "load test".
base::Result<LoadTest> GetLoadTest(const Client& c, const base::Context& ctx, std::string_view projectID,
                                   std::string_view id);
// POST /projects/{project}/load-tests, sent once.
base::Result<LoadTest> StartLoadTest(const Client& c, const base::Context& ctx, std::string_view projectID,
                                     const LoadTestInput& in);
// POST /projects/{project}/load-tests/{loadTest}/cancel, sent once.
base::Result<LoadTest> CancelLoadTest(const Client& c, const base::Context& ctx, std::string_view projectID,
                                      std::string_view id);

// The last test read, with the error that ended the wait (none when it completed).
struct LoadTestWait {
  LoadTest test;
  base::Error err;
};
// Polls the test until it completed (no error), failed or was cancelled (FailedError "load test").
// Progress is told each new status, the final one included. The limit gives TimeoutError "load test
// ID", the end of the caller's context a WaitCanceledError.
LoadTestWait WaitLoadTest(const Client& c, const base::Context& ctx, std::string_view projectID, LoadTest test,
                          const WaitOptions& opts);

}  // namespace zerv
