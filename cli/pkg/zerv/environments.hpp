// A project's environments: records, the tolerant reading of overrides, the change record, reserved
// names, the calls on environments and environment secrets, and the error mapping every
// environment-scoped call shares.
#pragma once

#include <map>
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

// An environment's overrides of the project configuration; an absent member leaves the project's
// setting in force. Written only in the form of a change (members in name order).
struct EnvironmentOverrides {
  // Variable name to value; an entry without a value removes the variable in this environment.
  // Absent (not even an empty map) when the answer had no env_vars object.
  std::optional<std::map<std::string, std::optional<std::string>>> EnvVars;
  std::optional<std::string> CPU;
  std::optional<int> MemoryMB;
  std::optional<int> TimeoutSeconds;
  std::optional<int> MinScale;
  std::optional<int> MaxScale;
  std::optional<bool> ScaleToZero;
  std::optional<std::string> Schedule;
  std::optional<std::string> QueueStream;
  std::optional<std::vector<ScaleScheduleRow>> ScaleSchedule;
  bool EnvVarsHidden = false;  // the API withheld the variables' values

  // No variable and none of the scalar overrides (the schedule and EnvVarsHidden do not count).
  bool Empty() const;
};

struct EnvironmentDeploymentVersion {
  std::string ID;
  int Number = 0;
  std::string Label;
  static constexpr std::string_view jsonName = "EnvironmentDeploymentVersion";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = EnvironmentDeploymentVersion;
    return std::tuple{field("id", &C::ID), field("number", &C::Number), field("label", &C::Label)};
  }
};

// An environment's current deployment.
struct EnvironmentDeployment {
  std::string ID, Status, ConfigSource, ReadyAt, CreatedAt;
  std::optional<EnvironmentDeploymentVersion> Version;
  static constexpr std::string_view jsonName = "EnvironmentDeployment";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = EnvironmentDeployment;
    return std::tuple{field("id", &C::ID),
                      field("status", &C::Status),
                      field("config_source", &C::ConfigSource, kOmitEmpty),
                      field("ready_at", &C::ReadyAt, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty),
                      field("version", &C::Version, kOmitEmpty)};
  }
};

// One secret of an environment (never its value).
struct EnvironmentSecret {
  std::string Name;
  std::string Scope;
  std::string UpdatedAt;
  // Raised by every write; absent when the API reports none.
  std::optional<int> Version;
  // The secret belongs to the environment itself (scope empty or "environment").
  bool Own() const { return Scope.empty() || Scope == "environment"; }
  static constexpr std::string_view jsonName = "EnvironmentSecret";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = EnvironmentSecret;
    return std::tuple{field("name", &C::Name), field("scope", &C::Scope, kOmitEmpty),
                      field("updated_at", &C::UpdatedAt, kOmitEmpty), field("version", &C::Version, kOmitEmpty)};
  }
};

struct EnvironmentSecretList {
  std::vector<EnvironmentSecret> Secrets;
  bool InheritSecrets = false;
};

// One environment as the API returns it.
struct Environment {
  std::string ID;
  std::string Name;
  bool IsPrimary = false;
  std::string WorkloadName;
  std::string RegionID;
  bool OwnRegion = false;
  std::optional<Ref> Region;
  int Position = 0;
  bool RequiresApproval = false;
  std::string GitBranch;
  bool AutoDeploy = false;
  bool InheritSecrets = false;
  EnvironmentOverrides Overrides;
  std::string URL;
  std::string DefaultURL;
  std::string DeployStrategy;
  std::vector<ScaleScheduleRow> ScaleSchedule;
  bool ScaleScheduleInherited = false;
  std::optional<zerv::WarmScale> WarmScale;
  std::optional<EnvironmentDeployment> Deployment;
  std::vector<EnvironmentSecret> Secrets;
  std::string CreatedAt;
  std::string UpdatedAt;

  // The region's name when known, else its ID.
  std::string RegionName() const { return Region && !Region->Name.empty() ? Region->Name : RegionID; }

  static constexpr std::string_view jsonName = "Environment";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = Environment;
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("is_primary", &C::IsPrimary),
                      field("workload_name", &C::WorkloadName),
                      field("knative_region_id", &C::RegionID),
                      field("own_region", &C::OwnRegion),
                      field("region", &C::Region),
                      field("position", &C::Position),
                      field("requires_approval", &C::RequiresApproval),
                      field("git_branch", &C::GitBranch),
                      field("auto_deploy", &C::AutoDeploy),
                      field("inherit_secrets", &C::InheritSecrets),
                      field("overrides", &C::Overrides),
                      field("url", &C::URL),
                      field("default_url", &C::DefaultURL),
                      field("deploy_strategy", &C::DeployStrategy),
                      field("scale_schedule", &C::ScaleSchedule),
                      field("scale_schedule_inherited", &C::ScaleScheduleInherited),
                      field("warm_scale", &C::WarmScale),
                      field("deployment", &C::Deployment),
                      field("secrets", &C::Secrets),
                      field("created_at", &C::CreatedAt),
                      field("updated_at", &C::UpdatedAt)};
  }
};

// What the caller may do with a project's environments.
struct EnvironmentAbilities {
  bool Manage = false, Promote = false, Approve = false;
  static constexpr std::string_view jsonName = "EnvironmentAbilities";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = EnvironmentAbilities;
    return std::tuple{field("manage", &C::Manage), field("promote", &C::Promote), field("approve", &C::Approve)};
  }
};

struct EnvironmentList {
  std::vector<Environment> Environments;
  EnvironmentAbilities Abilities;
};

// The body of a create or a change; every member but the name is sent only when present (even when
// false, zero or empty).
struct EnvironmentInput {
  std::string Name;  // sent only when not empty
  std::optional<std::string> RegionID;
  std::optional<int> Position;
  std::optional<bool> RequiresApproval;
  std::optional<std::string> GitBranch;
  std::optional<bool> AutoDeploy;
  std::optional<bool> InheritSecrets;
  std::optional<EnvironmentOverrides> Overrides;

  static constexpr std::string_view jsonName = "EnvironmentInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = EnvironmentInput;
    return std::tuple{field("name", &C::Name, kOmitEmpty),
                      field("knative_region_id", &C::RegionID, kOmitEmpty),
                      field("position", &C::Position, kOmitEmpty),
                      field("requires_approval", &C::RequiresApproval, kOmitEmpty),
                      field("git_branch", &C::GitBranch, kOmitEmpty),
                      field("auto_deploy", &C::AutoDeploy, kOmitEmpty),
                      field("inherit_secrets", &C::InheritSecrets, kOmitEmpty),
                      field("overrides", &C::Overrides, kOmitEmpty)};
  }
};

// The names the project's own workload, its previews and its resources use.
const std::vector<std::string>& reservedEnvironmentNames();
// A valid environment name: a lower-case letter, then at most 19 lower-case letters, digits and
// hyphens, not ending with a hyphen. The client does not apply it; the provider validates with it.
inline constexpr std::string_view environmentNamePattern = "^[a-z]([-a-z0-9]{0,18}[a-z0-9])?$";
bool MatchesEnvironmentNamePattern(std::string_view name);

// True for a reserved name, a name that is or ends with "-pr-<digits>" (or is "pr-<digits>"), and
// "v<digits>". Exact: no trimming, no case folding.
bool ReservedEnvironmentName(std::string_view name);

// The mapping of every environment-scoped call: code environment_not_found becomes NotFoundError
// "environment", any other 404 ErrNotSupported; other errors pass unchanged.
base::Error environmentErr(base::Error err, std::string_view environment);

// GET /projects/{project}/environments.
base::Result<EnvironmentList> ListEnvironments(const Client& c, const base::Context& ctx, std::string_view projectID);
// GET /projects/{project}/environments/{environment}.
base::Result<Environment> GetEnvironment(const Client& c, const base::Context& ctx, std::string_view projectID,
                                         std::string_view name);
// POST /projects/{project}/environments.
base::Result<Environment> CreateEnvironment(const Client& c, const base::Context& ctx, std::string_view projectID,
                                            const EnvironmentInput& in);
// PATCH /projects/{project}/environments/{environment}; never sends a name.
base::Result<Environment> UpdateEnvironment(const Client& c, const base::Context& ctx, std::string_view projectID,
                                            std::string_view name, EnvironmentInput in);
// DELETE /projects/{project}/environments/{environment}; true while the removal is still incomplete.
base::Result<bool> DeleteEnvironment(const Client& c, const base::Context& ctx, std::string_view projectID,
                                     std::string_view name);
// GET /projects/{project}/environments/{environment}/secrets.
base::Result<EnvironmentSecretList> ListEnvironmentSecrets(const Client& c, const base::Context& ctx,
                                                           std::string_view projectID, std::string_view environment);
// PUT /projects/{project}/environments/{environment}/secrets/{key}.
base::Result<EnvironmentSecret> SetEnvironmentSecret(const Client& c, const base::Context& ctx,
                                                     std::string_view projectID, std::string_view environment,
                                                     std::string_view key, std::string_view value);
// DELETE /projects/{project}/environments/{environment}/secrets/{key}.
base::Error DeleteEnvironmentSecret(const Client& c, const base::Context& ctx, std::string_view projectID,
                                    std::string_view environment, std::string_view key);

}  // namespace zerv

namespace base::json {
// Reads overrides tolerantly (null or any array: no overrides) and writes them as a change.
template <>
struct Codec<zerv::EnvironmentOverrides> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, zerv::EnvironmentOverrides& out);
  static void encode(Json& out, const zerv::EnvironmentOverrides& v);
};
}  // namespace base::json
