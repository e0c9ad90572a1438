// Deployments: list, start a deploy (at once or queued), roll back, read, delete, read logs, pick the
// current one, and wait for queued deploys and deployments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"
#include "cli/pkg/zerv/wait.hpp"

namespace zerv {

// A resource and scaling override for one deploy. Strategy travels as the deploy body's `strategy`.
struct DeployConfig {
  std::optional<std::string> CPU;
  std::optional<int> MemoryMB;
  std::optional<int> TimeoutSeconds;
  std::optional<bool> ScaleToZero;
  std::optional<int> MinScale;
  std::optional<int> MaxScale;
  std::string Strategy;

  static constexpr std::string_view jsonName = "DeployConfig";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = DeployConfig;
    return std::tuple{field("cpu", &C::CPU, kOmitEmpty),
                      field("memory_mb", &C::MemoryMB, kOmitEmpty),
                      field("timeout_seconds", &C::TimeoutSeconds, kOmitEmpty),
                      field("scale_to_zero", &C::ScaleToZero, kOmitEmpty),
                      field("min_scale", &C::MinScale, kOmitEmpty),
                      field("max_scale", &C::MaxScale, kOmitEmpty)};
  }
};

// The options of StartDeployWith.
struct DeployOptions {
  std::optional<DeployConfig> Override;
  std::string Environment;  // name or ID; empty for the project's own workload
  bool RestoreConfig = false;
  std::string RestoreFromDeployment;  // a deployment ID
};

// A deploy waiting in a project's queue.
struct QueuedDeploy {
  std::string ID;
  std::string ProjectID;
  std::string VersionID;
  int Version = 0;
  std::string Status;
  std::string Reason;
  std::string Message;
  std::string DeploymentID;  // set once the deploy has made a deployment
  std::string CreatedAt;
  std::string UpdatedAt;

  // "v<number>" when the version's number is known, else the ID.
  std::string label() const;

  static constexpr std::string_view jsonName = "QueuedDeploy";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = QueuedDeploy;
    return std::tuple{field("id", &C::ID),           field("project_id", &C::ProjectID),
                      field("version_id", &C::VersionID), field("version", &C::Version),
                      field("status", &C::Status),   field("reason", &C::Reason),
                      field("message", &C::Message), field("deployment_id", &C::DeploymentID),
                      field("created_at", &C::CreatedAt), field("updated_at", &C::UpdatedAt)};
  }
};

// The outcome of starting a deploy: deployed at once, or queued.
struct DeployStart {
  std::optional<zerv::Deployment> Deployment;
  std::optional<QueuedDeploy> Queued;
  std::string Message;  // the platform's message about the queued deploy
};

struct LogPod {
  std::string Name;
  std::string Status;
  bool Ready = false;
  static constexpr std::string_view jsonName = "LogPod";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("name", &LogPod::Name), field("status", &LogPod::Status), field("ready", &LogPod::Ready)};
  }
};

// A deployment's logs.
struct Logs {
  std::vector<LogPod> Pods;
  std::string LogText;  // the log text (JSON member "logs")
  std::int64_t LastTsMs = 0;
  std::string Source;
  std::string Error;
  std::string SuggestStatus;
  static constexpr std::string_view jsonName = "Logs";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = zerv::Logs;
    return std::tuple{field("pods", &C::Pods),     field("logs", &C::LogText),   field("last_ts_ms", &C::LastTsMs),
                      field("source", &C::Source), field("error", &C::Error), field("suggest_status", &C::SuggestStatus)};
  }
};

// A deployment that failed or shut down while it was waited for.
class DeploymentFailedError : public base::ErrorValue {
 public:
  explicit DeploymentFailedError(zerv::Deployment d) : Deployment(std::move(d)) {}
  zerv::Deployment Deployment;  // as last read
  // "deployment ID failed: KNATIVE_MESSAGE" ("no reason given" without one).
  std::string message() const override;
};

// GET /projects/{project}/deployments[?environment=...].
base::Result<std::vector<Deployment>> ListEnvironmentDeployments(const Client& c, const base::Context& ctx,
                                                                 std::string_view projectID,
                                                                 std::string_view environment);
base::Result<std::vector<Deployment>> ListDeployments(const Client& c, const base::Context& ctx,
                                                      std::string_view projectID);
// POST /projects/{project}/deploy.
base::Result<DeployStart> StartDeployWith(const Client& c, const base::Context& ctx, std::string_view projectID,
                                          std::string_view versionID, const DeployOptions& opts);
base::Result<DeployStart> StartDeploy(const Client& c, const base::Context& ctx, std::string_view projectID,
                                      std::string_view versionID, const std::optional<DeployConfig>& override_);
// Reads a deploy answer: a queued deploy, or a deployment.
base::Result<DeployStart> decodeDeployStart(std::string_view body);
// POST /projects/{project}/deployments/{deployment}/rollback; ErrNotSupported on a 404.
base::Result<DeployStart> RollbackDeployment(const Client& c, const base::Context& ctx, std::string_view projectID,
                                             std::string_view deploymentID, bool keepCurrentConfig);
// StartDeploy, and for a queued deploy its wait (default options) and the deployment it made.
base::Result<Deployment> Deploy(const Client& c, const base::Context& ctx, std::string_view projectID,
                                std::string_view versionID, const std::optional<DeployConfig>& override_);
// GET /projects/{project}/queued-deploys/{queuedDeploy}.
base::Result<QueuedDeploy> GetQueuedDeploy(const Client& c, const base::Context& ctx, std::string_view projectID,
                                           std::string_view queuedID);
// GET /projects/{project}/deployments/{deployment}.
base::Result<Deployment> GetDeployment(const Client& c, const base::Context& ctx, std::string_view projectID,
                                       std::string_view deploymentID);
// DELETE /projects/{project}/deployments/{deployment}.
base::Error DeleteDeployment(const Client& c, const base::Context& ctx, std::string_view projectID,
                             std::string_view deploymentID);
// GET /projects/{project}/deployments/{deployment}/logs[?since=...].
base::Result<Logs> DeploymentLogs(const Client& c, const base::Context& ctx, std::string_view projectID,
                                  std::string_view deploymentID, std::int64_t since);
// The first active deployment, else the first pending or running one, else the first; none for none.
base::Result<std::optional<Deployment>> CurrentDeployment(const Client& c, const base::Context& ctx,
                                                          std::string_view projectID);

// A queued deploy result with the error of its wait, if any.
struct QueuedDeployWait {
  QueuedDeploy queued;
  base::Error err;
};
// Waits until the queued deploy has made a deployment (FailedError when it failed or was cancelled).
QueuedDeployWait WaitQueuedDeploy(const Client& c, const base::Context& ctx, std::string_view projectID,
                                  QueuedDeploy queued, const WaitOptions& opts);

// A deployment result (none when no poll succeeded) with the error of its wait, if any.
struct DeploymentWait {
  std::optional<Deployment> deployment;
  base::Error err;
};
// Waits until the deployment is active, or its rollout has left "pending".
DeploymentWait WaitDeployment(const Client& c, const base::Context& ctx, std::string_view projectID,
                              std::string_view deploymentID, const WaitOptions& opts);

}  // namespace zerv
