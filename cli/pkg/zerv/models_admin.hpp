// Around the model services: the organisation's model library, Hugging Face Hub search and details,
// the engine catalogue, the Hub access token, snapshots (a model's copy in one region), the bindings
// that give projects a model service, and GPU quotas.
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
#include "cli/pkg/zerv/models.hpp"
#include "cli/pkg/zerv/types.hpp"
#include "cli/pkg/zerv/wait.hpp"

namespace zerv {

// A model's copy in one region. "ready" is done; "failed" and "deleting" are failures.
struct ModelSnapshot {
  std::string ID;
  // WaitSnapshot, DeleteSnapshot and SnapshotLogs need this model ID together with the snapshot's
  // own ID, so keep both when passing a snapshot on.
  std::string AIModelID;
  std::string RegionID;
  std::string RegionName;
  std::string Source;
  std::string Revision;
  // Kept as text, so a state this client does not know can still be held. In WaitSnapshot "ready"
  // ends the wait well, "failed" and "deleting" end it with FailedError, and another value means
  // polling again until the timeout.
  std::string Status;
  std::string Message;
  // A count of bytes needs more than an int: 2147483647 is just under 2 GiB, and model weights are
  // often larger.
  FlexInt64 SizeBytes;
  int FilesCount = 0;
  std::string StartedAt;
  std::string CompletedAt;
  static constexpr std::string_view jsonName = "ModelSnapshot";
  // Ties each JSON key to a member. Renaming a member changes nothing outside the program, but
  // changing a key string changes the wire format, and a member left out of the tuple is not
  // carried at all. The body of a member function sees the complete class, so the member pointers
  // can be formed here.
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = ModelSnapshot;
    // The region's key is "knative_region_id" here and in AddModelInput, while the GPU quota types
    // use "region_id". The member is called RegionID in all of them, so copying an entry from one
    // type to another can bring the wrong key.
    return std::tuple{field("id", &C::ID),
                      field("ai_model_id", &C::AIModelID),
                      field("knative_region_id", &C::RegionID),
                      field("region_name", &C::RegionName, kOmitEmpty),
                      field("source", &C::Source, kOmitEmpty),
                      field("revision", &C::Revision, kOmitEmpty),
                      field("status", &C::Status),
                      field("message", &C::Message, kOmitEmpty),
                      field("size_bytes", &C::SizeBytes, kOmitEmpty),
                      field("files_count", &C::FilesCount, kOmitEmpty),
                      field("started_at", &C::StartedAt, kOmitEmpty),
                      field("completed_at", &C::CompletedAt, kOmitEmpty)};
  }
};

// A model of the organisation's library.
struct AIModel {
  // The library's own ID, which GetModel, UpdateModel, DeleteModel and the snapshot calls take. It
  // is not the Hub ID, which has its own field below.
  std::string ID;
  std::string Name;
  std::string Source;
  // Not unique within the library. If two entries share a Hub ID, for example one model added at
  // two revisions, FindModel cannot choose between them by this value and returns its "more than
  // once" error; the name then tells them apart.
  std::string HubID;
  std::string Revision;
  std::string RevisionSHA;
  std::string Task;
  std::string Library;
  std::string License;
  bool Gated = false;
  bool Private = false;
  FlexInt64 SizeBytes;
  FlexInt64 Parameters;
  std::string CardSummary;
  std::vector<std::string> Tags;
  std::string SourceRef;
  std::string CreatedAt;
  // SnapshotIn returns a pointer into this vector. The pointer dangles once the vector is changed
  // or the model is destroyed, so do not call SnapshotIn on a temporary AIModel and keep the
  // result. A snapshot being found says nothing of its state: check that Status is "ready" before
  // relying on it.
  std::vector<ModelSnapshot> Snapshots;
  int ServicesCount = 0;

  // The first snapshot in the region, or nullptr.
  const ModelSnapshot* SnapshotIn(std::string_view regionID) const;

  static constexpr std::string_view jsonName = "AIModel";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = AIModel;
    // The two flags, the snapshot list and the service count carry no kOmitEmpty, so false, an
    // empty list and 0 still appear in the output. A reader can then tell "no snapshots" from a
    // key that was left out.
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("source", &C::Source),
                      field("hub_id", &C::HubID, kOmitEmpty),
                      field("revision", &C::Revision, kOmitEmpty),
                      field("revision_sha", &C::RevisionSHA, kOmitEmpty),
                      field("task", &C::Task, kOmitEmpty),
                      field("library", &C::Library, kOmitEmpty),
                      field("license", &C::License, kOmitEmpty),
                      field("gated", &C::Gated),
                      field("private", &C::Private),
                      field("size_bytes", &C::SizeBytes, kOmitEmpty),
                      field("parameters", &C::Parameters, kOmitEmpty),
                      field("card_summary", &C::CardSummary, kOmitEmpty),
                      field("tags", &C::Tags, kOmitEmpty),
                      field("source_ref", &C::SourceRef, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty),
                      field("snapshots", &C::Snapshots),
                      field("services_count", &C::ServicesCount)};
  }
};

// The body of an add; an empty source is sent as "hub".
struct AddModelInput {
  // Listed below without kOmitEmpty, because the request is to name its source each time. AddModel
  // replaces an empty value with "hub" before sending.
  std::string Source;
  std::string HubID;
  std::string Revision;
  std::string Name;
  std::string Task;
  std::string Library;
  std::string Path;
  std::string RegionID;
  std::string Reference;
  static constexpr std::string_view jsonName = "AddModelInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = AddModelInput;
    return std::tuple{field("source", &C::Source),
                      field("hub_id", &C::HubID, kOmitEmpty),
                      field("revision", &C::Revision, kOmitEmpty),
                      field("name", &C::Name, kOmitEmpty),
                      field("task", &C::Task, kOmitEmpty),
                      field("library", &C::Library, kOmitEmpty),
                      field("path", &C::Path, kOmitEmpty),
                      field("knative_region_id", &C::RegionID, kOmitEmpty),
                      field("reference", &C::Reference, kOmitEmpty)};
  }
};

// The changes to a library model. Each member is optional so that "leave as it is" (unset) stays
// apart from "set to the empty string" (set, but empty). With plain strings both would look the
// same, and a rename alone could not be told from a rename that also clears the task.
struct UpdateModelInput {
  std::optional<std::string> Name;
  std::optional<std::string> Task;
  std::optional<std::string> Library;
  static constexpr std::string_view jsonName = "UpdateModelInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = UpdateModelInput;
    return std::tuple{field("name", &C::Name, kOmitEmpty), field("task", &C::Task, kOmitEmpty),
                      field("library", &C::Library, kOmitEmpty)};
  }
};

// The filters of a Hub search, sent as query parameters.
struct HubSearch {
  // There is no jsonFields here, since these values go into the query string and not into a JSON
  // body.
  std::string Search;
  std::string Task;
  std::string Library;
  std::string Sort;
  // Empty for the first page. For the next one, copy NextCursor from the previous result here and
  // leave the other filters unchanged: "" gives a page and, say, "abc"; "abc" gives the next page;
  // an empty NextCursor ends the loop.
  std::string Cursor;
  int Limit = 0;
};

// One search hit. It holds less than HubModelInfo: licence, size, files, engines and warnings come
// only from HubInfo, which takes this ID as its hubID.
struct HubModel {
  std::string ID;
  std::string Author;
  std::string Task;
  std::string Library;
  std::int64_t Downloads = 0;
  std::int64_t Likes = 0;
  bool Gated = false;
  bool Private = false;
  std::string LastModified;
  std::vector<std::string> Tags;
  static constexpr std::string_view jsonName = "HubModel";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = HubModel;
    return std::tuple{field("id", &C::ID),
                      field("author", &C::Author, kOmitEmpty),
                      field("task", &C::Task, kOmitEmpty),
                      field("library", &C::Library, kOmitEmpty),
                      field("downloads", &C::Downloads),
                      field("likes", &C::Likes),
                      field("gated", &C::Gated),
                      field("private", &C::Private),
                      field("last_modified", &C::LastModified, kOmitEmpty),
                      field("tags", &C::Tags, kOmitEmpty)};
  }
};

// One page of Hub search hits and the cursor of the next (empty at the end).
struct HubSearchResult {
  std::vector<HubModel> Models;
  // Test this for the end of the search, not the number of models: a short page alone does not
  // prove that it is the last.
  std::string NextCursor;
};

// One entry of HubModelInfo's file list.
struct HubFile {
  std::string Name;
  FlexInt64 Size;
  static constexpr std::string_view jsonName = "HubFile";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("name", &HubFile::Name), field("size", &HubFile::Size, base::json::kOmitEmpty)};
  }
};

// An engine as it applies to one Hub model. Unlike the catalogue's Engine, it carries its own
// identifier, because it sits in a list and not in a map keyed by engine.
struct HubEngine {
  std::string Engine;
  std::vector<std::string> Devices;
  // Nothing in the type limits this flag to one entry of the list, so code that picks the
  // recommended engine has to cope with none or several.
  bool Recommended = false;
  std::string API;
  static constexpr std::string_view jsonName = "HubEngine";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = HubEngine;
    return std::tuple{field("engine", &C::Engine), field("devices", &C::Devices, kOmitEmpty),
                      field("recommended", &C::Recommended), field("api", &C::API, kOmitEmpty)};
  }
};

// The details of one Hub model.
struct HubModelInfo {
  std::string ID;
  std::string SHA;
  std::string Task;
  std::string Library;
  std::string License;
  bool Gated = false;
  bool Private = false;
  std::int64_t Downloads = 0;
  std::int64_t Likes = 0;
  std::vector<std::string> Tags;
  FlexInt64 SizeBytes;
  FlexInt64 Parameters;
  std::vector<HubFile> Files;
  std::string CardSummary;
  std::string LastModified;
  std::vector<HubEngine> Engines;
  // The values stay raw Json because they need not share one type. Check a value's type before
  // converting it. The map iterates in key order, not in the order of the reply.
  std::map<std::string, Json> Suggested;
  std::vector<std::string> Warnings;
  static constexpr std::string_view jsonName = "HubModelInfo";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = HubModelInfo;
    return std::tuple{field("id", &C::ID),
                      field("sha", &C::SHA, kOmitEmpty),
                      field("task", &C::Task, kOmitEmpty),
                      field("library", &C::Library, kOmitEmpty),
                      field("license", &C::License, kOmitEmpty),
                      field("gated", &C::Gated),
                      field("private", &C::Private),
                      field("downloads", &C::Downloads),
                      field("likes", &C::Likes),
                      field("tags", &C::Tags, kOmitEmpty),
                      field("size_bytes", &C::SizeBytes, kOmitEmpty),
                      field("parameters", &C::Parameters, kOmitEmpty),
                      field("files", &C::Files, kOmitEmpty),
                      field("card_summary", &C::CardSummary, kOmitEmpty),
                      field("last_modified", &C::LastModified, kOmitEmpty),
                      field("engines", &C::Engines, kOmitEmpty),
                      field("suggested", &C::Suggested, kOmitEmpty),
                      field("warnings", &C::Warnings, kOmitEmpty)};
  }
};

// The state of the organisation's Hub access token (never the token itself).
struct HubTokenStatus {
  // Tells whether a token is stored. Use this flag, not an empty Hint, to decide: the hint is
  // optional in the JSON.
  bool Configured = false;
  std::string Hint;
  std::string UpdatedAt;
  static constexpr std::string_view jsonName = "HubTokenStatus";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = HubTokenStatus;
    return std::tuple{field("configured", &C::Configured), field("hint", &C::Hint, kOmitEmpty),
                      field("updated_at", &C::UpdatedAt, kOmitEmpty)};
  }
};

// An inference engine of the catalogue.
struct Engine {
  // Text for display. The engine's identifier is not in this struct; it is the key under which the
  // struct is stored in EngineCatalog, so pass the key along when handing an Engine on.
  std::string Label;
  std::vector<std::string> Devices;
  std::string API;
  std::vector<std::string> Tasks;
  static constexpr std::string_view jsonName = "Engine";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = zerv::Engine;
    return std::tuple{field("label", &C::Label), field("devices", &C::Devices), field("api", &C::API),
                      field("tasks", &C::Tasks)};
  }
};

// A task with the engines that serve it and the default engine per device (null defaults dropped).
struct EngineTask {
  std::string Task;
  std::vector<std::string> Engines;
  // Maps a device to an engine. A plain string cannot hold null, so a device without a default has
  // no entry: {"gpu": "x", "cpu": null} leaves only "gpu". Look up with find, since operator[] on
  // a missing device would insert an empty engine name.
  std::map<std::string, std::string> Default;
};

// The catalogue in two views: engines by identifier, and tasks with the engines that serve them.
// Engines is a map and iterates in key order, while Tasks is a vector and keeps its sequence.
struct EngineCatalog {
  std::map<std::string, zerv::Engine> Engines;
  std::vector<EngineTask> Tasks;
  static constexpr std::string_view jsonName = "EngineCatalog";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("engines", &EngineCatalog::Engines), field("tasks", &EngineCatalog::Tasks)};
  }
};

// A project's binding to a model service.
struct ModelBinding {
  // The binding's own ID, which UpdateModelBinding and UnbindModel take as bindingID. The ID of
  // the bound service is a different value, AIModelServiceID.
  std::string ID;
  std::string ProjectID;
  Ref Project;
  std::string AIModelServiceID;
  std::string Alias;
  bool MountWeights = false;
  EnvMap Env;
  // May be unset, so test it before use. AIModelServiceID still identifies the service when the
  // details are not there.
  std::optional<ModelService> Service;
  bool AppliesOnNextDeploy = false;
  static constexpr std::string_view jsonName = "ModelBinding";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = ModelBinding;
    return std::tuple{field("id", &C::ID),
                      field("project_id", &C::ProjectID),
                      field("project", &C::Project, kOmitEmpty),
                      field("ai_model_service_id", &C::AIModelServiceID),
                      field("alias", &C::Alias),
                      field("mount_weights", &C::MountWeights),
                      field("env", &C::Env, kOmitEmpty),
                      field("service", &C::Service, kOmitEmpty),
                      field("applies_on_next_deploy", &C::AppliesOnNextDeploy)};
  }
};

// The body of a new binding. AIModelServiceID is the one value without kOmitEmpty; an ID from
// ProjectModelList's Available list fits here.
struct BindModelInput {
  std::string AIModelServiceID;
  std::string Alias;
  // Three states: unset leaves the choice to the server, while true and false are explicit. A
  // plain bool could not tell an explicit false from "not given".
  std::optional<bool> MountWeights;
  static constexpr std::string_view jsonName = "BindModelInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = BindModelInput;
    return std::tuple{field("ai_model_service_id", &C::AIModelServiceID), field("alias", &C::Alias, kOmitEmpty),
                      field("mount_weights", &C::MountWeights, kOmitEmpty)};
  }
};

// A service that a project could bind.
struct ModelServiceRef {
  std::string ID;
  std::string Name;
  std::string Engine;
  std::string Status;
  static constexpr std::string_view jsonName = "ModelServiceRef";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = ModelServiceRef;
    return std::tuple{field("id", &C::ID), field("name", &C::Name), field("engine", &C::Engine),
                      field("status", &C::Status)};
  }
};

// A project's bindings and the services it could bind.
struct ProjectModelList {
  // Neither this type nor HubSearchResult has a jsonFields table, so the function that returns it
  // has to put it together from the reply's parts.
  std::vector<ModelBinding> Bindings;
  std::vector<ModelServiceRef> Available;
};

// A region's GPU quota for the caller; no quota means unlimited.
struct GPUQuota {
  std::string RegionID;
  // Unset and 0 are opposites: unset is no limit, 0 is a limit of no GPUs. Reading it with
  // value_or(0) would turn an unlimited caller into a blocked one.
  std::optional<int> Quota;
  int Used = 0;
  // A value of its own in the reply, not worked out here from Quota and Used. It can be unset too,
  // so test it before comparing it with a requested number of GPUs.
  std::optional<int> Remaining;
  static constexpr std::string_view jsonName = "GPUQuota";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = zerv::GPUQuota;
    return std::tuple{field("region_id", &C::RegionID, base::json::kOmitEmpty), field("quota", &C::Quota),
                      field("used", &C::Used), field("remaining", &C::Remaining)};
  }
};

// The limit set for one tenant in one region, without the usage figures of GPUQuota.
struct TenantGPUQuota {
  std::string TenantID;
  std::string RegionID;
  std::optional<int> Quota;
  static constexpr std::string_view jsonName = "TenantGPUQuota";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = TenantGPUQuota;
    // The limit's key is "gpu_quota" here but "quota" in GPUQuota, so the two tables are not
    // interchangeable. It has no kOmitEmpty because an unset limit has to reach the server as
    // null; leaving the key out would not say "remove the limit".
    return std::tuple{field("tenant_id", &C::TenantID), field("region_id", &C::RegionID),
                      field("gpu_quota", &C::Quota)};
  }
};

// Hub search and details.
base::Result<HubSearchResult> SearchHub(const Client& c, const base::Context& ctx, const HubSearch& q);
// The three trailing arguments have the same type, so the compiler accepts them in the wrong
// order: Hub ID, then revision, then region.
base::Result<HubModelInfo> HubInfo(const Client& c, const base::Context& ctx, std::string_view hubID,
                                   std::string_view revision, std::string_view regionID);
base::Result<EngineCatalog> ModelEngines(const Client& c, const base::Context& ctx);

// The organisation's Hub token.
base::Result<HubTokenStatus> HubToken(const Client& c, const base::Context& ctx);
// Returns only the status, like HubToken, so a caller cannot read the token back through these
// functions and must keep its own copy if it needs one.
base::Result<HubTokenStatus> SetHubToken(const Client& c, const base::Context& ctx, std::string_view token,
                                         bool validate);
base::Error DeleteHubToken(const Client& c, const base::Context& ctx);

// The model library. Errors of the list: "decode models: ...".
base::Result<std::vector<AIModel>> ListModels(const Client& c, const base::Context& ctx);
// Takes a library ID only. For text typed by a user, which may be a name or a Hub ID, use
// FindModel.
base::Result<AIModel> GetModel(const Client& c, const base::Context& ctx, std::string_view id);
// An ID-shaped reference is read directly (only a 404 goes on to the list); then the first model whose
// name or ID equals ref; else the one model whose Hub ID equals it. NotFoundError "model", or
// "%s is in the library more than once (%s): use the model's name".
base::Result<AIModel> FindModel(const Client& c, const base::Context& ctx, std::string_view ref);
// Takes the input by value, so filling in the default source does not alter the caller's struct.
// If a region was given, SnapshotIn on the returned model finds the copy there, if it is listed,
// and its ID can go to WaitSnapshot.
base::Result<AIModel> AddModel(const Client& c, const base::Context& ctx, AddModelInput in);
// Members of the input that are unset are not part of the change; see UpdateModelInput for how
// that differs from an empty string.
base::Result<AIModel> UpdateModel(const Client& c, const base::Context& ctx, std::string_view id,
                                  const UpdateModelInput& in);
base::Error DeleteModel(const Client& c, const base::Context& ctx, std::string_view id);

// Snapshots. Errors of the list: "decode snapshots: ...".
base::Result<std::vector<ModelSnapshot>> ListSnapshots(const Client& c, const base::Context& ctx,
                                                       std::string_view modelID);
// Success does not mean that the copy is finished. Pass the returned ID with the same modelID to
// WaitSnapshot, or check Status, before using the model in the region.
base::Result<ModelSnapshot> CreateSnapshot(const Client& c, const base::Context& ctx, std::string_view modelID,
                                           std::string_view regionID);
// WaitSnapshot cannot be used to wait for the deletion to finish, because it treats "deleting" as
// a failure: it would return FailedError while the snapshot is still listed and NotFoundError once
// it is gone.
base::Error DeleteSnapshot(const Client& c, const base::Context& ctx, std::string_view modelID,
                           std::string_view snapshotID);
base::Result<std::string> SnapshotLogs(const Client& c, const base::Context& ctx, std::string_view modelID,
                                       std::string_view snapshotID);

// The last snapshot read (none when a read failed or it left the list) and the wait's error.
struct SnapshotWait {
  // Can be set together with an error. After FailedError it holds the failed snapshot, whose
  // Message may give the reason, so its presence is no sign of success: check err first.
  std::optional<ModelSnapshot> snapshot;
  base::Error err;
};
// Polls the model's snapshots until this one is ready: FailedError "snapshot" when it failed or is
// being deleted, NotFoundError "snapshot" when it left the list, TimeoutError "snapshot " + id.
SnapshotWait WaitSnapshot(const Client& c, const base::Context& ctx, std::string_view modelID,
                          std::string_view snapshotID, const WaitOptions& opts);

// Bindings of services to projects.
base::Result<std::vector<ModelBinding>> ModelServiceBindings(const Client& c, const base::Context& ctx,
                                                             std::string_view serviceID);
// Returns both halves in one call: what the project has bound and what it could still bind, which
// is what a caller needs to choose a service for BindModel.
base::Result<ProjectModelList> ProjectModels(const Client& c, const base::Context& ctx, std::string_view projectID);
// Keep the ID of the returned binding for later updates or removal. AppliesOnNextDeploy in the
// result tells whether the change waits for the project's next deploy.
base::Result<ModelBinding> BindModel(const Client& c, const base::Context& ctx, std::string_view projectID,
                                     const BindModelInput& in);
// Sends only what is given (an empty object when neither).
base::Result<ModelBinding> UpdateModelBinding(const Client& c, const base::Context& ctx, std::string_view projectID,
                                              std::string_view bindingID, std::optional<std::string> alias,
                                              std::optional<bool> mountWeights);
// Needs the binding's ID, not the service's. To start from a service, find its binding through
// ModelServiceBindings or ProjectModels first.
base::Error UnbindModel(const Client& c, const base::Context& ctx, std::string_view projectID,
                        std::string_view bindingID);

// GPU quotas. The region is always sent, also when empty.
base::Result<GPUQuota> GetGPUQuota(const Client& c, const base::Context& ctx, std::string_view regionID);
// No quota sends null (no limit).
base::Result<TenantGPUQuota> SetTenantGPUQuota(const Client& c, const base::Context& ctx, std::string_view tenantID,
                                               std::string_view regionID, std::optional<int> quota);

}  // namespace zerv

namespace base::json {
// EngineTask has no jsonFields, so it is converted by hand here, which lets decode skip the null
// defaults. The specialization has to be declared before code that converts an EngineTask, also
// inside an EngineCatalog, or the general template would be chosen first and the program would be
// ill-formed.
template <>
struct Codec<zerv::EngineTask> {
  static Error decode(const Json& j, zerv::EngineTask& out);
  // Works from the struct alone, so a device whose null default was dropped on decoding cannot be
  // written back: decoding and encoding again need not give the same text.
  static void encode(Json& out, const zerv::EngineTask& v);
};
}  // namespace base::json
