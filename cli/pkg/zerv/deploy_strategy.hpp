// Deploy strategies of a project and its environments (direct, blue-green, canary), and the
// progressive rollouts they drive: read, promote, abort, roll back and wait.
#pragma once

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

struct BlueGreenOptions {
  bool AutoPromote = false;
  std::optional<std::string> HealthPath;  // none: readiness alone decides
  int HealthChecks = 0;
  int KeepPreviousMinutes = 0;
  static constexpr std::string_view jsonName = "BlueGreenOptions";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = BlueGreenOptions;
    return std::tuple{field("auto_promote", &C::AutoPromote), field("health_path", &C::HealthPath),
                      field("health_checks", &C::HealthChecks),
                      field("keep_previous_minutes", &C::KeepPreviousMinutes)};
  }
};

struct CanaryOptions {
  std::vector<int> Steps;
  int IntervalMinutes = 0;
  std::optional<double> ErrorRateThreshold;  // none: not watched
  std::optional<int> P95ThresholdMs;         // none: not watched
  static constexpr std::string_view jsonName = "CanaryOptions";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = CanaryOptions;
    return std::tuple{field("steps", &C::Steps), field("interval_minutes", &C::IntervalMinutes),
                      field("error_rate_threshold", &C::ErrorRateThreshold),
                      field("p95_threshold_ms", &C::P95ThresholdMs)};
  }
};

// The strategy settings themselves.
struct DeployStrategySettings {
  std::string Strategy;  // direct, blue_green or canary
  BlueGreenOptions BlueGreen;
  CanaryOptions Canary;
  static constexpr std::string_view jsonName = "DeployStrategySettings";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = DeployStrategySettings;
    return std::tuple{field("strategy", &C::Strategy), field("blue_green", &C::BlueGreen),
                      field("canary", &C::Canary)};
  }
};

// The answer of every strategy call: the settings in force at the top level, and what surrounds them.
struct DeployStrategy : DeployStrategySettings {
  bool Eligible = false;
  std::string TriggerType;
  bool Tracing = false;
  std::optional<DeployStrategySettings> Defaults;
  std::string Environment;  // empty for the project's own settings
  Json Own;                 // for an environment: the settings it sets itself
  bool Inherited = false;
  std::string Project;

  // The settings belong to an environment other than production.
  bool OfEnvironment() const { return !Environment.empty() && Environment != "production"; }

  static constexpr std::string_view jsonName = "DeployStrategy";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = DeployStrategy;
    using S = DeployStrategySettings;
    return std::tuple{base::json::Field<C, std::string>{"strategy", &S::Strategy, 0},
                      base::json::Field<C, BlueGreenOptions>{"blue_green", &S::BlueGreen, 0},
                      base::json::Field<C, CanaryOptions>{"canary", &S::Canary, 0},
                      field("eligible", &C::Eligible),
                      field("trigger_type", &C::TriggerType),
                      field("tracing", &C::Tracing),
                      field("defaults", &C::Defaults),
                      field("environment", &C::Environment),
                      field("own", &C::Own),
                      field("inherited", &C::Inherited),
                      field("project", &C::Project)};
  }
};

// A change of blue-green options; each member sent only when present.
struct BlueGreenInput {
  std::optional<bool> AutoPromote;
  std::optional<Nullable<std::string>> HealthPath;  // NullOf clears the health path
  std::optional<int> HealthChecks;
  std::optional<int> KeepPreviousMinutes;
  static constexpr std::string_view jsonName = "BlueGreenInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = BlueGreenInput;
    return std::tuple{field("auto_promote", &C::AutoPromote, kOmitEmpty),
                      field("health_path", &C::HealthPath, kOmitEmpty),
                      field("health_checks", &C::HealthChecks, kOmitEmpty),
                      field("keep_previous_minutes", &C::KeepPreviousMinutes, kOmitEmpty)};
  }
};

// A change of canary options; each member sent only when present (a present but empty step list is
// not sent either).
struct CanaryInput {
  std::optional<std::vector<int>> Steps;
  std::optional<int> IntervalMinutes;
  std::optional<Nullable<double>> ErrorRateThreshold;
  std::optional<Nullable<int>> P95ThresholdMs;
};

// The body of a strategy change; an absent member leaves its setting unchanged.
struct DeployStrategyInput {
  std::string Strategy;
  std::optional<BlueGreenInput> BlueGreen;
  std::optional<CanaryInput> Canary;
  std::string Environment;  // the environment whose strategy changes; empty: the project's
  bool Reset = false;       // the environment inherits the project's strategy again

  // The change would set nothing (Environment and Reset do not count).
  bool Empty() const;

  static constexpr std::string_view jsonName = "DeployStrategyInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = DeployStrategyInput;
    return std::tuple{field("strategy", &C::Strategy, kOmitEmpty), field("blue_green", &C::BlueGreen, kOmitEmpty),
                      field("canary", &C::Canary, kOmitEmpty), field("environment", &C::Environment, kOmitEmpty),
                      field("reset", &C::Reset, kOmitEmpty)};
  }
};

// GET /projects/{project}/deploy-strategy; ErrNotSupported on an API without strategies.
base::Result<DeployStrategy> GetDeployStrategy(const Client& c, const base::Context& ctx, std::string_view projectID);
base::Result<DeployStrategy> GetDeployStrategyIn(const Client& c, const base::Context& ctx, std::string_view projectID,
                                                 std::string_view environment);
// PUT /projects/{project}/deploy-strategy.
base::Result<DeployStrategy> UpdateDeployStrategy(const Client& c, const base::Context& ctx,
                                                  std::string_view projectID, const DeployStrategyInput& in);
// UpdateDeployStrategy with in.Environment replaced by `environment` (empty: the project's).
base::Result<DeployStrategy> UpdateDeployStrategyIn(const Client& c, const base::Context& ctx,
                                                    std::string_view projectID, std::string_view environment,
                                                    DeployStrategyInput in);
// Makes an environment inherit the project's strategy again.
base::Result<DeployStrategy> ResetDeployStrategy(const Client& c, const base::Context& ctx,
                                                 std::string_view projectID, std::string_view environment);

// GET /projects/{project}/rollout: the current rollout, or none.
base::Result<std::optional<Rollout>> ProjectRollout(const Client& c, const base::Context& ctx,
                                                    std::string_view projectID);
base::Result<std::optional<Rollout>> ProjectRolloutIn(const Client& c, const base::Context& ctx,
                                                      std::string_view projectID, std::string_view environment);
// GET /projects/{project}/deployments/{deployment}/rollout.
base::Result<Rollout> DeploymentRollout(const Client& c, const base::Context& ctx, std::string_view projectID,
                                        std::string_view deploymentID);
base::Result<Rollout> PromoteRollout(const Client& c, const base::Context& ctx, std::string_view projectID,
                                     std::string_view deploymentID);
base::Result<Rollout> AbortRollout(const Client& c, const base::Context& ctx, std::string_view projectID,
                                   std::string_view deploymentID, std::string_view reason);
base::Result<Rollout> RollbackRollout(const Client& c, const base::Context& ctx, std::string_view projectID,
                                      std::string_view deploymentID);

// A rollout result that may come with an error (the last rollout read by a wait; none when the first
// poll failed).
struct RolloutWait {
  std::optional<Rollout> rollout;
  base::Error err;
};
// Follows one deployment's rollout until it is no longer open, reporting new events and status lines.
RolloutWait WaitRollout(const Client& c, const base::Context& ctx, std::string_view projectID,
                        std::string_view deploymentID, const WaitOptions& opts);

// The FailedError of a rollout that ended badly ("rollout ID failed: rolled back: REASON").
base::Error rolloutEndedError(const Rollout& r);

}  // namespace zerv

namespace base::json {
template <>
struct Codec<zerv::CanaryInput> {
  static Error decode(const Json& j, zerv::CanaryInput& out);
  static void encode(Json& out, const zerv::CanaryInput& v);
};
}  // namespace base::json
