// Projects: list, read, create, change and delete them, and resolve a reference a user typed (an ID,
// a name or a slug) to one project.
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
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// A partial project configuration: an unset member is left out of the request, a set one is sent even
// when empty.
struct ConfigInput {
  std::optional<std::string> Filename;
  std::optional<std::string> Handler;
  std::optional<std::string> Image;
  std::optional<std::vector<std::string>> Command;
  std::optional<std::vector<std::string>> Args;
  std::optional<std::vector<int>> Ports;
  std::optional<std::map<std::string, std::string>> EnvVars;
  std::optional<int> MemoryMB;
  std::optional<std::string> CPU;
  std::optional<int> TimeoutSeconds;
  std::optional<std::string> ImagePullPolicy;
  std::optional<std::string> ImagePullSecret;
  std::optional<std::string> TriggerType;
  std::optional<std::string> Schedule;
  std::optional<std::string> ScheduleTimezone;
  std::optional<std::string> QueueStream;
  std::optional<bool> ScaleToZero;
  std::optional<int> MinScale;
  std::optional<int> MaxScale;
  std::optional<std::vector<ScaleScheduleRow>> ScaleSchedule;
  // Secret variables inside a configuration change: a value stores the secret, "" removes it.
  std::optional<std::map<std::string, std::string>> SecretEnvVars;

  // True when no member is set.
  bool Empty() const;

  static constexpr std::string_view jsonName = "ConfigInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = ConfigInput;
    return std::tuple{field("filename", &C::Filename, kOmitEmpty),
                      field("handler", &C::Handler, kOmitEmpty),
                      field("image", &C::Image, kOmitEmpty),
                      field("command", &C::Command, kOmitEmpty),
                      field("args", &C::Args, kOmitEmpty),
                      field("ports", &C::Ports, kOmitEmpty),
                      field("env_vars", &C::EnvVars, kOmitEmpty),
                      field("memory_mb", &C::MemoryMB, kOmitEmpty),
                      field("cpu", &C::CPU, kOmitEmpty),
                      field("timeout_seconds", &C::TimeoutSeconds, kOmitEmpty),
                      field("image_pull_policy", &C::ImagePullPolicy, kOmitEmpty),
                      field("image_pull_secret", &C::ImagePullSecret, kOmitEmpty),
                      field("trigger_type", &C::TriggerType, kOmitEmpty),
                      field("schedule", &C::Schedule, kOmitEmpty),
                      field("schedule_timezone", &C::ScheduleTimezone, kOmitEmpty),
                      field("queue_stream", &C::QueueStream, kOmitEmpty),
                      field("scale_to_zero", &C::ScaleToZero, kOmitEmpty),
                      field("min_scale", &C::MinScale, kOmitEmpty),
                      field("max_scale", &C::MaxScale, kOmitEmpty),
                      field("scale_schedule", &C::ScaleSchedule, kOmitEmpty),
                      field("secret_env_vars", &C::SecretEnvVars, kOmitEmpty)};
  }
};

// True when the configuration input is absent or sets nothing.
inline bool Empty(const ConfigInput* in) { return in == nullptr || in->Empty(); }
inline bool Empty(const std::optional<ConfigInput>& in) { return !in || in->Empty(); }

// The body of a project creation.
struct CreateProjectInput {
  std::string Name;
  std::string ServiceType;
  std::string Runtime;
  std::string RuntimeVersion;
  std::string Description;
  std::string RegionID;
  ConfigInput Config;
  std::string EndpointType;
  std::string Placement;
  std::string GlobalMode;
  std::vector<std::string> RegionIDs;

  static constexpr std::string_view jsonName = "CreateProjectInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = CreateProjectInput;
    return std::tuple{field("name", &C::Name),
                      field("service_type", &C::ServiceType),
                      field("runtime", &C::Runtime, kOmitEmpty),
                      field("runtime_version", &C::RuntimeVersion, kOmitEmpty),
                      field("description", &C::Description, kOmitEmpty),
                      field("knative_region_id", &C::RegionID),
                      field("config", &C::Config),
                      field("endpoint_type", &C::EndpointType, kOmitEmpty),
                      field("placement", &C::Placement, kOmitEmpty),
                      field("global_mode", &C::GlobalMode, kOmitEmpty),
                      field("region_ids", &C::RegionIDs, kOmitEmpty)};
  }
};

// The body of a project change; unset members are left out. A changed configuration is saved as a new
// version with ConfigMessage as its message.
struct UpdateProjectInput {
  std::optional<std::string> Description;
  std::optional<std::string> RegionID;
  std::optional<ConfigInput> Config;
  std::string ConfigMessage;

  static constexpr std::string_view jsonName = "UpdateProjectInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = UpdateProjectInput;
    return std::tuple{field("description", &C::Description, kOmitEmpty),
                      field("knative_region_id", &C::RegionID, kOmitEmpty),
                      field("config", &C::Config, kOmitEmpty),
                      field("config_message", &C::ConfigMessage, kOmitEmpty)};
  }
};

// GET /projects.
base::Result<std::vector<Project>> ListProjects(const Client& c, const base::Context& ctx);
// GET /projects/{project}.
base::Result<Project> GetProject(const Client& c, const base::Context& ctx, std::string_view id);
// POST /projects.
base::Result<Project> CreateProject(const Client& c, const base::Context& ctx, const CreateProjectInput& in);
// PUT /projects/{project}.
base::Result<Project> UpdateProject(const Client& c, const base::Context& ctx, std::string_view id,
                                    const UpdateProjectInput& in);
// DELETE /projects/{project}.
base::Error DeleteProject(const Client& c, const base::Context& ctx, std::string_view id);

// Resolves an ID, name or slug: an ID-shaped reference is read directly (a 404 falls back to the
// list); then the listed project with that ID, else that name, else that slug (each exactly), else
// the one name equal without regard to case. Errors: "no project given", an error naming the projects
// when several names are equal without regard to case (and none exactly), NotFoundError "project", or
// the failed request's error.
base::Result<Project> FindProject(const Client& c, const base::Context& ctx, std::string_view ref);

// Whether the text has the form of a platform ID: 26 bytes of Crockford base-32 in any letter case.
bool LooksLikeULID(std::string_view s);

}  // namespace zerv
