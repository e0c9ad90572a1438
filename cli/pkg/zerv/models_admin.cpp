/*
 * Covers the administrative side of models: searching the Hub and storing its token, the model
 * library with its snapshots per region, the bindings of model services to projects, and GPU
 * quotas. The path helpers check IDs and build the URL path, then call or listCall sends the
 * request and decodes a single value or a list. IDs placed in a path are checked first, so a
 * refused one costs no request. FindModel and WaitSnapshot are built on the simpler reads, and no
 * state is kept between calls. The codec at the end adapts engine defaults, which may be null on
 * the wire.
 */
#include "cli/pkg/zerv/models_admin.hpp"

#include <chrono>

#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"
#include "cli/pkg/zerv/projects.hpp"

namespace zerv {
namespace {

// "/models/" + the escaped model ID.
base::Result<std::string> modelPath(std::string_view id) {
  if (auto err = checkSegmentID("model ID", id)) return base::fail(err);
  return "/models/" + seg(id);
}

// The model ID is checked before the snapshot ID, so if both are bad the error names the model.
// Model m1 and snapshot s1 give /models/m1/snapshots/s1.
base::Result<std::string> snapshotPath(std::string_view modelID, std::string_view snapshotID) {
  auto path = modelPath(modelID);
  if (!path) return path;
  if (auto err = checkSegmentID("snapshot ID", snapshotID)) return base::fail(err);
  return *path + "/snapshots/" + seg(snapshotID);
}

base::Result<std::string> projectModelsPath(std::string_view projectID) {
  if (auto err = checkSegmentID("project ID", projectID)) return base::fail(err);
  return "/projects/" + seg(projectID) + "/models";
}

// The binding ID follows the project's models path directly: project p1 and binding b1 give
// /projects/p1/models/b1.
base::Result<std::string> bindingPath(std::string_view projectID, std::string_view bindingID) {
  auto path = projectModelsPath(projectID);
  if (!path) return path;
  if (auto err = checkSegmentID("model binding ID", bindingID)) return base::fail(err);
  return *path + "/" + seg(bindingID);
}

// Sends a request whose answer decodes into one T. T must be named by the caller, since no
// argument reveals it, and needs a default value to decode into.
template <class T>
base::Result<T> call(const Client& c, const base::Context& ctx, request req) {
  T out{};
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);
  return out;
}

// Like call, but for lists: the body is fetched as text and handed to decodeList. The what
// argument serves the error text alone, so "snapshots" gives an error that starts with "decode
// snapshots".
template <class T>
base::Result<std::vector<T>> listCall(const Client& c, const base::Context& ctx, request req,
                                      std::string_view what) {
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  std::vector<T> out;
  if (auto err = decodeList(body, out)) return base::fail(base::wrap(err, "decode " + std::string(what)));
  return out;
}

// Decodes one member of a raw answer object as a list; an absent or null member gives an empty list.
template <class T>
base::Error memberList(const Json& answer, std::string_view key, std::vector<T>& out, std::string_view what) {
  auto it = answer.find(std::string(key));
  if (it == answer.end() || it->is_null()) return {};
  // The decode result is wrapped whether it failed or not, so this counts on wrap passing "no
  // error" through unchanged.
  return base::wrap(base::json::decodeInto(*it, out), "decode " + std::string(what));
}

}  // namespace

// Gives the first snapshot of the region, or null if there is none. The pointer leads into
// Snapshots, so it must not be used after that list changes or the model is gone.
const ModelSnapshot* AIModel::SnapshotIn(std::string_view regionID) const {
  for (const auto& s : Snapshots) {
    if (s.RegionID == regionID) return &s;
  }
  return nullptr;
}

base::Result<HubSearchResult> SearchHub(const Client& c, const base::Context& ctx, const HubSearch& q) {
  request req{.Method = "GET", .Path = "/models/hub/search"};
  // The pairs hold references to the strings of q, so no value is copied before it is known to be
  // sent. Empty ones are left out of the query.
  for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"search", q.Search},
                                    {"task", q.Task},
                                    {"library", q.Library},
                                    {"sort", q.Sort},
                                    {"cursor", q.Cursor}}) {
    if (!value.empty()) req.Query.set(name, value);
  }
  // Zero or a negative limit is left out, which leaves the page size to the server.
  if (q.Limit > 0) req.Query.set("limit", std::to_string(q.Limit));
  struct answer {
    std::vector<HubModel> data;
    std::optional<std::string> next_cursor;
    static constexpr auto jsonFields() {
      using base::json::field;
      return std::tuple{field("data", &answer::data), field("next_cursor", &answer::next_cursor)};
    }
  };
  auto a = call<answer>(c, ctx, std::move(req));
  if (!a) return base::fail(a.error());
  // A missing cursor becomes the empty text, which this function leaves out of a request. A caller
  // that pages must therefore stop on it, because passing it back would ask for the first page
  // again.
  return HubSearchResult{std::move(a->data), a->next_cursor.value_or("")};
}

// A Hub ID such as org/name contains a slash, so it travels as a query value and not as a path
// segment. It is sent even when empty, whereas revision and region are sent only when given.
base::Result<HubModelInfo> HubInfo(const Client& c, const base::Context& ctx, std::string_view hubID,
                                   std::string_view revision, std::string_view regionID) {
  request req{.Method = "GET", .Path = "/models/hub/info"};
  req.Query.set("id", std::string(hubID));
  if (!revision.empty()) req.Query.set("revision", std::string(revision));
  if (!regionID.empty()) req.Query.set("knative_region_id", std::string(regionID));
  return call<HubModelInfo>(c, ctx, std::move(req));
}

base::Result<EngineCatalog> ModelEngines(const Client& c, const base::Context& ctx) {
  return call<EngineCatalog>(c, ctx, request{.Method = "GET", .Path = "/models/engines"});
}

// Reading, setting and deleting the token share one path and differ in the method. Reading yields
// a status object.
base::Result<HubTokenStatus> HubToken(const Client& c, const base::Context& ctx) {
  return call<HubTokenStatus>(c, ctx, request{.Method = "GET", .Path = "/models/hub-token"});
}

base::Result<HubTokenStatus> SetHubToken(const Client& c, const base::Context& ctx, std::string_view token,
                                         bool validate) {
  request req{.Method = "PUT", .Path = "/models/hub-token"};
  Json body = Json::object();
  body["token"] = std::string(token);
  // The key is left out when validation is not wanted; false is never sent.
  if (validate) body["validate"] = true;
  req.Body = std::move(body);
  return call<HubTokenStatus>(c, ctx, std::move(req));
}

base::Error DeleteHubToken(const Client& c, const base::Context& ctx) {
  return c.do_(ctx, request{.Method = "DELETE", .Path = "/models/hub-token"});
}

base::Result<std::vector<AIModel>> ListModels(const Client& c, const base::Context& ctx) {
  return listCall<AIModel>(c, ctx, request{.Method = "GET", .Path = "/models"}, "models");
}

// The ID must be a model's own ID. Names and Hub IDs are resolved by FindModel.
base::Result<AIModel> GetModel(const Client& c, const base::Context& ctx, std::string_view id) {
  auto path = modelPath(id);
  if (!path) return base::fail(path.error());
  return call<AIModel>(c, ctx, request{.Method = "GET", .Path = *path});
}

base::Result<AIModel> FindModel(const Client& c, const base::Context& ctx, std::string_view ref) {
  if (LooksLikeULID(ref)) {
    auto m = GetModel(c, ctx, ref);
    // Success and every error but not found are final. A model whose name merely looks like an ID
    // is still found through the list below.
    if (m || !IsNotFound(m.error())) return m;
  }
  auto list = ListModels(c, ctx);
  if (!list) return base::fail(list.error());
  const auto named =
      Lookup<AIModel>().exact({&AIModel::ID}).exact({&AIModel::Name}).exact({&AIModel::HubID}).in(*list, ref);
  if (named.found != nullptr) return *named.found;
  // With found null, this separates no match from several. What follows handles several matches
  // alone.
  if (!named.ambiguous()) return base::fail(notFound("model", std::string(ref)));
  std::vector<std::string> names;
  for (const auto* m : named.several) names.push_back(m->Name);
  // For entries named a and b that share org/m, the text reads "org/m is in the library more than
  // once (a, b): use the model's name".
  return base::fail(base::newError(std::string(ref) + " is in the library more than once (" +
                                   joinStrings(names, ", ") + "): use the model's name"));
}

// The input is taken by value so that the default source can be filled in without changing the
// caller's copy.
base::Result<AIModel> AddModel(const Client& c, const base::Context& ctx, AddModelInput in) {
  if (in.Source.empty()) in.Source = "hub";
  request req{.Method = "POST", .Path = "/models"};
  req.Body = jsonBody(in);
  return call<AIModel>(c, ctx, std::move(req));
}

base::Result<AIModel> UpdateModel(const Client& c, const base::Context& ctx, std::string_view id,
                                  const UpdateModelInput& in) {
  auto path = modelPath(id);
  if (!path) return base::fail(path.error());
  request req{.Method = "PATCH", .Path = *path};
  req.Body = jsonBody(in);
  return call<AIModel>(c, ctx, std::move(req));
}

base::Error DeleteModel(const Client& c, const base::Context& ctx, std::string_view id) {
  auto path = modelPath(id);
  if (!path) return path.error();
  return c.do_(ctx, request{.Method = "DELETE", .Path = *path});
}

base::Result<std::vector<ModelSnapshot>> ListSnapshots(const Client& c, const base::Context& ctx,
                                                       std::string_view modelID) {
  auto path = modelPath(modelID);
  if (!path) return base::fail(path.error());
  return listCall<ModelSnapshot>(c, ctx, request{.Method = "GET", .Path = *path + "/snapshots"}, "snapshots");
}

// The region goes into the body, not the path, so it gets no ID check here and is sent as given.
base::Result<ModelSnapshot> CreateSnapshot(const Client& c, const base::Context& ctx, std::string_view modelID,
                                           std::string_view regionID) {
  auto path = modelPath(modelID);
  if (!path) return base::fail(path.error());
  request req{.Method = "POST", .Path = *path + "/snapshots"};
  Json body = Json::object();
  body["knative_region_id"] = std::string(regionID);
  req.Body = std::move(body);
  return call<ModelSnapshot>(c, ctx, std::move(req));
}

base::Error DeleteSnapshot(const Client& c, const base::Context& ctx, std::string_view modelID,
                           std::string_view snapshotID) {
  auto path = snapshotPath(modelID, snapshotID);
  if (!path) return path.error();
  return c.do_(ctx, request{.Method = "DELETE", .Path = *path});
}

base::Result<std::string> SnapshotLogs(const Client& c, const base::Context& ctx, std::string_view modelID,
                                       std::string_view snapshotID) {
  auto path = snapshotPath(modelID, snapshotID);
  if (!path) return base::fail(path.error());
  // The log text arrives as the "logs" member of an object; this type unwraps it.
  struct answer {
    std::string logs;
    static constexpr auto jsonFields() { return std::tuple{base::json::field("logs", &answer::logs)}; }
  };
  auto a = call<answer>(c, ctx, request{.Method = "GET", .Path = *path + "/logs"});
  if (!a) return base::fail(a.error());
  return std::move(a->logs);
}

// Polls the model's whole snapshot list and picks the wanted ID from it in each round. Progress is
// reported before the status is judged, so the final status is reported as well.
SnapshotWait WaitSnapshot(const Client& c, const base::Context& ctx, std::string_view modelID,
                          std::string_view snapshotID, const WaitOptions& options) {
  WaitOptions opts = options;
  // Values of zero or less select the defaults of 10 minutes and 2 seconds. They are set before
  // the scope and the reporter take their values from opts.
  if (opts.Timeout <= base::Duration::zero()) opts.Timeout = std::chrono::minutes(10);
  if (opts.Interval <= base::Duration::zero()) opts.Interval = std::chrono::seconds(2);
  detail::waitScope scope(c, ctx, opts.Timeout);
  detail::progressReporter progress(opts);
  const std::string what = "snapshot " + std::string(snapshotID);
  SnapshotWait out;
  for (;;) {
    auto list = ListSnapshots(c, scope.ctx(), modelID);
    if (!list) {
      out.snapshot.reset();
      // The list is read on the scope's context, so the end of the wait can show up as a failed
      // read. The wait's own error is then the one returned.
      out.err = scope.ended() ? scope.stopped(what, progress.last()) : list.error();
      return out;
    }
    // Without this, a snapshot that has vanished from the list would live on from the round before
    // and the wait would continue on stale data.
    out.snapshot.reset();
    for (auto& s : *list) {
      if (s.ID == snapshotID) out.snapshot = std::move(s);  // the last match wins
    }
    // A missing snapshot ends the wait at once, even in the first round, so the snapshot must
    // already be listed when the wait begins.
    if (!out.snapshot) {
      out.err = notFound("snapshot", std::string(snapshotID));
      return out;
    }
    const ModelSnapshot& cur = *out.snapshot;
    std::string status = cur.Status;
    // Status failed with the message "disk full" is reported as "failed: disk full". The message
    // of a ready snapshot is dropped.
    if (!cur.Message.empty() && cur.Status != "ready") status += ": " + cur.Message;
    progress.report(status);
    if (cur.Status == "ready") return out;
    // Deleting counts as final along with failed; other statuses keep the loop going.
    if (cur.Status == "failed" || cur.Status == "deleting") {
      out.err = failed("snapshot", std::string(snapshotID), cur.Status, cur.Message);
      return out;
    }
    // The last snapshot read stays in the result next to the error, while a failed read clears it.
    if (!scope.pause(opts.Interval)) {
      out.err = scope.stopped(what, progress.last());
      return out;
    }
  }
}

// Looks at bindings from the service's side, across projects; ProjectModels gives the view of one
// project. The ID is checked here because the path does not come from the helpers above.
base::Result<std::vector<ModelBinding>> ModelServiceBindings(const Client& c, const base::Context& ctx,
                                                             std::string_view serviceID) {
  if (auto err = checkSegmentID("model service ID", serviceID)) return base::fail(err);
  return listCall<ModelBinding>(
      c, ctx, request{.Method = "GET", .Path = "/model-services/" + seg(serviceID) + "/bindings"}, "bindings");
}

// The answer holds two lists in one object, bindings and available services, so listCall does not
// fit and the body is taken apart by hand.
base::Result<ProjectModelList> ProjectModels(const Client& c, const base::Context& ctx, std::string_view projectID) {
  auto path = projectModelsPath(projectID);
  if (!path) return base::fail(path.error());
  std::string body;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = *path}, body)) return base::fail(err);
  ProjectModelList out;
  // A body of nothing but blanks means both lists are empty. It has to be caught before parsing,
  // which would refuse it.
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return out;
  auto j = base::json::parse(body);
  if (!j) return base::fail(base::wrap(j.error(), "decode model bindings"));
  // A body such as [] is valid JSON but has no members to look up. It is reported as an error
  // instead of passing for two empty lists.
  if (!j->is_object()) return base::fail(base::wrap(base::json::detail::typeError(*j, "object"), "decode model bindings"));
  if (auto err = memberList(*j, "data", out.Bindings, "model bindings")) return base::fail(err);
  // If this list fails to decode, the bindings already read are dropped with it; the caller gets
  // both lists or an error.
  if (auto err = memberList(*j, "available", out.Available, "available model services")) return base::fail(err);
  return out;
}

base::Result<ModelBinding> BindModel(const Client& c, const base::Context& ctx, std::string_view projectID,
                                     const BindModelInput& in) {
  auto path = projectModelsPath(projectID);
  if (!path) return base::fail(path.error());
  request req{.Method = "POST", .Path = *path};
  req.Body = jsonBody(in);
  return call<ModelBinding>(c, ctx, std::move(req));
}

// An unset alias or mountWeights is left out of the body, while an empty alias or false is sent.
// With neither set, the request still goes out with the body {}.
base::Result<ModelBinding> UpdateModelBinding(const Client& c, const base::Context& ctx, std::string_view projectID,
                                              std::string_view bindingID, std::optional<std::string> alias,
                                              std::optional<bool> mountWeights) {
  auto path = bindingPath(projectID, bindingID);
  if (!path) return base::fail(path.error());
  Json body = Json::object();
  if (alias) body["alias"] = *alias;
  if (mountWeights) body["mount_weights"] = *mountWeights;
  request req{.Method = "PATCH", .Path = *path};
  req.Body = std::move(body);
  return call<ModelBinding>(c, ctx, std::move(req));
}

base::Error UnbindModel(const Client& c, const base::Context& ctx, std::string_view projectID,
                        std::string_view bindingID) {
  auto path = bindingPath(projectID, bindingID);
  if (!path) return path.error();
  return c.do_(ctx, request{.Method = "DELETE", .Path = *path});
}

base::Result<GPUQuota> GetGPUQuota(const Client& c, const base::Context& ctx, std::string_view regionID) {
  request req{.Method = "GET", .Path = "/models/gpu-quota"};
  req.Query.set("knative_region_id", std::string(regionID));
  auto q = call<GPUQuota>(c, ctx, std::move(req));
  // The region is filled in from the argument, replacing whatever the answer held, so the result
  // tells which region it belongs to.
  if (q) q->RegionID = std::string(regionID);
  return q;
}

base::Result<TenantGPUQuota> SetTenantGPUQuota(const Client& c, const base::Context& ctx, std::string_view tenantID,
                                               std::string_view regionID, std::optional<int> quota) {
  if (auto err = checkSegmentID("tenant ID", tenantID)) return base::fail(err);
  if (auto err = checkSegmentID("region ID", regionID)) return base::fail(err);
  request req{.Method = "PUT", .Path = "/tenants/" + seg(tenantID) + "/regions/" + seg(regionID) + "/gpu-quota"};
  Json body = Json::object();
  // The key is sent in either case: an unset quota gives null and a quota of 0 gives 0, which are
  // different requests. Both branches are wrapped in Json because the conditional operator needs
  // one common type.
  body["gpu_quota"] = quota ? Json(*quota) : Json(nullptr);
  req.Body = std::move(body);
  return call<TenantGPUQuota>(c, ctx, std::move(req));
}

}  // namespace zerv

namespace base::json {

// Reads into a local type first, as a default may be null on the wire but Default holds plain
// strings. Nothing in out changes when decoding fails.
Error Codec<zerv::EngineTask>::decode(const Json& j, zerv::EngineTask& out) {
  struct wire {
    std::string task;
    std::vector<std::string> engines;
    std::map<std::string, std::optional<std::string>> defaults;
    static constexpr auto jsonFields() {
      using base::json::field;
      return std::tuple{field("task", &wire::task), field("engines", &wire::engines),
                        field("default", &wire::defaults)};
    }
  } w;
  if (auto err = decodeInto(j, w)) return err;
  out.Task = std::move(w.task);
  out.Engines = std::move(w.engines);
  // Cleared because the loop below only adds entries, and out may already hold some.
  out.Default.clear();
  for (auto& [device, engine] : w.defaults) {
    // Devices without an engine are dropped: {"gpu": "a", "cpu": null} leaves just gpu, so a
    // lookup for cpu finds no entry.
    if (engine) out.Default[device] = std::move(*engine);
  }
  return {};
}

// Devices dropped as null while decoding are not written back, so a decoded value does not always
// encode to the same JSON.
void Codec<zerv::EngineTask>::encode(Json& out, const zerv::EngineTask& v) {
  out = Json::object();
  out["task"] = v.Task;
  // Qualified because a plain encode would name this member function, which takes other arguments.
  out["engines"] = base::json::encode(v.Engines);
  out["default"] = base::json::encode(v.Default);
}

}  // namespace base::json
