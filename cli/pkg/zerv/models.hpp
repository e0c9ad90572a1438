// Model services: a model of the library (or of the Hugging Face Hub) served by an inference engine
// in one region. The calls list, read, resolve, create, change, delete, deploy, stop, read logs,
// invoke and wait until a service is ready.
#pragma once

#include <cstdint>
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
#include "cli/pkg/zerv/wait.hpp"

namespace zerv {

// A JSON value carried as its compact text, for bodies passed through unparsed. The empty text is
// "no value" (written as null, left out with kOmitEmpty).
struct RawJSON {
  std::string text;
  friend bool operator==(const RawJSON&, const RawJSON&) = default;
};

// The summary of the model a service serves.
struct ModelServiceModel {
  std::string ID;
  std::string Name;
  std::string HubID;
  std::string Task;
  std::string Library;
  FlexInt64 SizeBytes;
  std::string Source;
  static constexpr std::string_view jsonName = "ModelServiceModel";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = ModelServiceModel;
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("hub_id", &C::HubID, kOmitEmpty),
                      field("task", &C::Task, kOmitEmpty),
                      field("library", &C::Library, kOmitEmpty),
                      field("size_bytes", &C::SizeBytes, kOmitEmpty),
                      field("source", &C::Source, kOmitEmpty)};
  }
};

struct Playground {
  std::string Kind;
  std::string Path;
  static constexpr std::string_view jsonName = "Playground";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("kind", &Playground::Kind), field("path", &Playground::Path)};
  }
};

// The GPUs a service asks for.
struct GPURequest {
  int Count = 0;
  std::string Type;   // the GPU product as the nodes label it
  int MemoryMin = 0;  // least memory per GPU, MiB
  friend bool operator==(const GPURequest&, const GPURequest&) = default;
  static constexpr std::string_view jsonName = "GPURequest";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GPURequest;
    return std::tuple{field("count", &C::Count), field("type", &C::Type, kOmitEmpty),
                      field("memory_min", &C::MemoryMin, kOmitEmpty)};
  }
};

// A model service as the API returns it.
struct ModelService {
  std::string ID;
  std::string Name;
  std::string ServiceName;  // the Knative Service in the region
  std::string AIModelID;
  std::optional<ModelServiceModel> Model;
  std::string RegionID;
  std::string RegionName;
  std::string Engine;
  std::string Device;  // cpu or gpu
  std::string Mode;    // online or offline
  std::string API;     // openai, tei, zerv or custom
  std::optional<GPURequest> GPU;
  std::string CPU;
  int MemoryMB = 0;
  int MinScale = 0;
  int MaxScale = 0;
  bool ScaleToZero = false;
  int TimeoutSeconds = 0;
  std::string Image;
  std::vector<std::string> Args;
  EnvMap EnvVars;
  int Port = 0;
  std::string HealthPath;
  std::string ServedName;
  std::string Status;  // stopped, waiting_snapshot, deploying, ready, failed
  std::string StatusMessage;
  std::string URL;
  std::string OpenAIBase;
  std::optional<zerv::Playground> Playground;
  int BindingsCount = 0;
  std::string DeployedAt;
  std::string CreatedAt;

  // True while the status is ready, deploying or waiting_snapshot.
  bool Running() const;
  // The served model's Hub ID, else its name; empty without a model summary.
  std::string ModelName() const;

  static constexpr std::string_view jsonName = "ModelService";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = ModelService;
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("service_name", &C::ServiceName, kOmitEmpty),
                      field("ai_model_id", &C::AIModelID),
                      field("model", &C::Model, kOmitEmpty),
                      field("knative_region_id", &C::RegionID),
                      field("region_name", &C::RegionName, kOmitEmpty),
                      field("engine", &C::Engine),
                      field("device", &C::Device),
                      field("mode", &C::Mode),
                      field("api", &C::API, kOmitEmpty),
                      field("gpu", &C::GPU, kOmitEmpty),
                      field("cpu", &C::CPU, kOmitEmpty),
                      field("memory_mb", &C::MemoryMB, kOmitEmpty),
                      field("min_scale", &C::MinScale),
                      field("max_scale", &C::MaxScale),
                      field("scale_to_zero", &C::ScaleToZero),
                      field("timeout_seconds", &C::TimeoutSeconds, kOmitEmpty),
                      field("image", &C::Image, kOmitEmpty),
                      field("args", &C::Args, kOmitEmpty),
                      field("env_vars", &C::EnvVars, kOmitEmpty),
                      field("port", &C::Port, kOmitEmpty),
                      field("health_path", &C::HealthPath, kOmitEmpty),
                      field("served_name", &C::ServedName, kOmitEmpty),
                      field("status", &C::Status),
                      field("status_message", &C::StatusMessage, kOmitEmpty),
                      field("url", &C::URL, kOmitEmpty),
                      field("openai_base", &C::OpenAIBase, kOmitEmpty),
                      field("playground", &C::Playground, kOmitEmpty),
                      field("bindings_count", &C::BindingsCount),
                      field("deployed_at", &C::DeployedAt, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty)};
  }
};

// The settings a create or change may give. An unset member is left out; a set one is sent even when
// it holds an empty text, zero or false.
struct ModelServiceSettings {
  std::optional<std::string> Mode;
  std::optional<std::string> Device;
  std::optional<std::string> Engine;
  std::optional<GPURequest> GPU;
  std::optional<std::string> CPU;
  std::optional<int> MemoryMB;
  std::optional<int> MinScale;
  std::optional<int> MaxScale;
  std::optional<bool> ScaleToZero;
  std::optional<int> TimeoutSeconds;
  std::optional<std::string> Image;
  std::optional<std::vector<std::string>> Args;
  std::optional<std::map<std::string, std::string>> EnvVars;
  std::optional<int> Port;
  std::optional<std::string> HealthPath;
  std::optional<std::string> ServedName;

  // True when no member is set (the settings encode to {}).
  bool Empty() const;

  static constexpr std::string_view jsonName = "ModelServiceSettings";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = ModelServiceSettings;
    return std::tuple{field("mode", &C::Mode, kOmitEmpty),
                      field("device", &C::Device, kOmitEmpty),
                      field("engine", &C::Engine, kOmitEmpty),
                      field("gpu", &C::GPU, kOmitEmpty),
                      field("cpu", &C::CPU, kOmitEmpty),
                      field("memory_mb", &C::MemoryMB, kOmitEmpty),
                      field("min_scale", &C::MinScale, kOmitEmpty),
                      field("max_scale", &C::MaxScale, kOmitEmpty),
                      field("scale_to_zero", &C::ScaleToZero, kOmitEmpty),
                      field("timeout_seconds", &C::TimeoutSeconds, kOmitEmpty),
                      field("image", &C::Image, kOmitEmpty),
                      field("args", &C::Args, kOmitEmpty),
                      field("env_vars", &C::EnvVars, kOmitEmpty),
                      field("port", &C::Port, kOmitEmpty),
                      field("health_path", &C::HealthPath, kOmitEmpty),
                      field("served_name", &C::ServedName, kOmitEmpty)};
  }
};

// The body of a create: the model and region, then the settings at the same level.
struct CreateModelServiceInput {
  std::string AIModelID;
  std::string HubID;
  std::string Revision;
  std::string Name;
  std::string RegionID;  // always sent
  std::optional<bool> Deploy;
  ModelServiceSettings Settings;

  bool Empty() const { return Settings.Empty(); }
};

// The settings a change may clear (sent as null), in order.
const std::vector<std::string>& clearableModelSettings();

// One pod of a service with its log text.
struct ModelServicePod {
  std::string Name;
  std::string Phase;
  bool Ready = false;
  std::string Logs;
  static constexpr std::string_view jsonName = "ModelServicePod";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = ModelServicePod;
    return std::tuple{field("name", &C::Name), field("phase", &C::Phase), field("ready", &C::Ready),
                      field("logs", &C::Logs)};
  }
};

// A request passed through to the running service.
struct InvokeInput {
  std::string Path;
  std::string Method;
  RawJSON Body;
  static constexpr std::string_view jsonName = "InvokeInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = InvokeInput;
    return std::tuple{field("path", &C::Path), field("method", &C::Method, kOmitEmpty),
                      field("body", &C::Body, kOmitEmpty)};
  }
};

// The service's answer to an invoke.
struct InvokeResult {
  int Status = 0;
  std::int64_t DurationMS = 0;
  std::string ContentType;
  RawJSON Body;

  // A JSON string body unquoted; any other JSON indented by two blanks per level, its strings and
  // numbers as written; anything else as it came.
  std::string BodyText() const;

  static constexpr std::string_view jsonName = "InvokeResult";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = InvokeResult;
    return std::tuple{field("status", &C::Status), field("duration_ms", &C::DurationMS),
                      field("content_type", &C::ContentType), field("body", &C::Body)};
  }
};

// GET /model-services, optionally of one region. Errors: "decode model services: ...".
base::Result<std::vector<ModelService>> ListModelServices(const Client& c, const base::Context& ctx,
                                                          std::string_view regionID);
// GET /model-services/{id}.
base::Result<ModelService> GetModelService(const Client& c, const base::Context& ctx, std::string_view id);
// An ID-shaped reference is read directly (only a 404 goes on to the list); then the first listed
// service whose name, ID or service name equals ref exactly. NotFoundError "model service" otherwise.
base::Result<ModelService> FindModelService(const Client& c, const base::Context& ctx, std::string_view ref);
// POST /model-services.
base::Result<ModelService> CreateModelService(const Client& c, const base::Context& ctx,
                                              const CreateModelServiceInput& in);
// PATCH /model-services/{id} with the set settings, and null for each name in `clear` (which must be
// one of clearableModelSettings: "the setting %s cannot be cleared", nothing sent).
base::Result<ModelService> UpdateModelService(const Client& c, const base::Context& ctx, std::string_view id,
                                              const ModelServiceSettings& settings,
                                              const std::vector<std::string>& clear = {});
// DELETE /model-services/{id}.
base::Error DeleteModelService(const Client& c, const base::Context& ctx, std::string_view id);
// POST /model-services/{id}/deploy and /stop.
base::Result<ModelService> DeployModelService(const Client& c, const base::Context& ctx, std::string_view id);
base::Result<ModelService> StopModelService(const Client& c, const base::Context& ctx, std::string_view id);
// GET /model-services/{id}/logs, with "tail" only when tail > 0; the pods of the answer.
base::Result<std::vector<ModelServicePod>> ModelServiceLogs(const Client& c, const base::Context& ctx,
                                                            std::string_view id, int tail);
// POST /model-services/{id}/invoke.
base::Result<InvokeResult> InvokeModelService(const Client& c, const base::Context& ctx, std::string_view id,
                                              const InvokeInput& in);

// The last service read (none when a read failed) and the wait's error.
struct ModelServiceWait {
  std::optional<ModelService> service;
  base::Error err;
};
// Polls until the service is ready. failed or stopped give a FailedError "model service" with the
// service's name; the limit (10 minutes by default) gives a TimeoutError "model service " + id.
ModelServiceWait WaitModelService(const Client& c, const base::Context& ctx, std::string_view id,
                                  const WaitOptions& opts);

}  // namespace zerv

namespace base::json {
template <>
struct Codec<zerv::RawJSON> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, zerv::RawJSON& out);
  static void encode(Json& out, const zerv::RawJSON& v);
  static bool empty(const zerv::RawJSON& v) { return v.text.empty(); }
};
template <>
struct Codec<zerv::CreateModelServiceInput> {
  static Error decode(const Json& j, zerv::CreateModelServiceInput& out);
  static void encode(Json& out, const zerv::CreateModelServiceInput& v);
};
}  // namespace base::json
