/*
 * Turns operations on model services into API requests sent through the client, and decodes the
 * answers into the header's types. Calls on one service build their path with servicePath, which
 * refuses a bad ID before anything is sent, and those that answer with the service share
 * serviceCall. FindModelService resolves a reference by a direct read and then by the list, while
 * WaitModelService polls GetModelService until a status, an error or the time limit ends it. The
 * codecs at the end carry raw JSON text and the flat create body to and from JSON, which the
 * create and invoke calls depend on.
 */
#include "cli/pkg/zerv/models.hpp"

#include <algorithm>
#include <chrono>

#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"
#include "cli/pkg/zerv/projects.hpp"

namespace zerv {
namespace {

// The ID is checked before it becomes part of the path, so a refused one fails here and no request
// is made. The ID m1 gives /model-services/m1.
base::Result<std::string> servicePath(std::string_view id) {
  if (auto err = checkSegmentID("model service ID", id)) return base::fail(err);
  return "/model-services/" + seg(id);
}

// Common route of the calls that answer with one service. The suffix is appended as it is, so it
// must be fixed text with its own leading slash, such as /deploy. Without a body argument the
// request's Body stays unset.
base::Result<ModelService> serviceCall(const Client& c, const base::Context& ctx, std::string method,
                                       std::string_view id, std::string_view suffix,
                                       std::optional<Json> body = std::nullopt) {
  auto path = servicePath(id);
  if (!path) return base::fail(path.error());
  request req{.Method = std::move(method), .Path = *path + std::string(suffix)};
  req.Body = std::move(body);
  ModelService out;
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);
  return out;
}

}  // namespace

// Statuses are compared as exact text, so stopped, failed and any status not named here count as
// not running.
bool ModelService::Running() const { return Status == "ready" || Status == "deploying" || Status == "waiting_snapshot"; }

std::string ModelService::ModelName() const {
  if (!Model) return "";
  return Model->HubID.empty() ? Model->Name : Model->HubID;
}

// Goes through the encoding instead of testing members one by one, so a new setting is covered as
// soon as jsonFields lists it. MinScale set to 0 encodes as a member and makes this false.
bool ModelServiceSettings::Empty() const { return base::json::marshal(*this) == "{}"; }

// These are JSON keys, not member names: env_vars rather than EnvVars. UpdateModelService writes
// them straight into the body. The list is built on the first call and lives until the program
// ends, so the reference stays valid.
const std::vector<std::string>& clearableModelSettings() {
  static const std::vector<std::string> names = {"image", "args", "env_vars", "port", "health_path"};
  return names;
}

std::string InvokeResult::BodyText() const {
  // Strings are handled first because indenting would leave their quotes and escapes in place.
  if (auto j = base::json::parse(Body.text); j && j->is_string()) return j->get<std::string>();
  auto indented = base::json::indent(Body.text, "", "  ");
  return indented ? *std::move(indented) : Body.text;
}

base::Result<std::vector<ModelService>> ListModelServices(const Client& c, const base::Context& ctx,
                                                          std::string_view regionID) {
  request req{.Method = "GET", .Path = "/model-services"};
  if (!regionID.empty()) req.Query.set("knative_region_id", std::string(regionID));
  // The answer is taken as text and decoded in a second step, so that a malformed list gets its
  // own prefix while an error of the request itself is passed on unchanged.
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  std::vector<ModelService> out;
  if (auto err = decodeList(body, out)) return base::fail(base::wrap(err, "decode model services"));
  return out;
}

base::Result<ModelService> GetModelService(const Client& c, const base::Context& ctx, std::string_view id) {
  return serviceCall(c, ctx, "GET", id, "");
}

base::Result<ModelService> FindModelService(const Client& c, const base::Context& ctx, std::string_view ref) {
  if (LooksLikeULID(ref)) {
    auto s = GetModelService(c, ctx, ref);
    if (s) return s;
    // A service's name may be shaped like an ID, so not found moves on to the list. Any other
    // error ends the search here.
    if (!IsNotFound(s.error())) return s;
  }
  auto list = ListModelServices(c, ctx, "");
  if (!list) return base::fail(list.error());
  // Case counts: ID, name and service name are compared exactly, in that order.
  const auto named = Lookup<ModelService>()
                         .exact({&ModelService::ID})
                         .exact({&ModelService::Name})
                         .exact({&ModelService::ServiceName})
                         .in(*list, ref);
  // Returns a copy, since the list ends with this function.
  if (named.found != nullptr) return *named.found;
  // Must be tested before the not-found answer, because found is null in both cases. The error
  // names the candidates instead of picking one.
  if (named.ambiguous()) {
    return base::fail(base::newError(ambiguousReference("model service", "model services", ref, named,
                                                        nameAndIDs(named.several), "use the ID")));
  }
  return base::fail(notFound("model service", std::string(ref)));
}

base::Result<ModelService> CreateModelService(const Client& c, const base::Context& ctx,
                                              const CreateModelServiceInput& in) {
  request req{.Method = "POST", .Path = "/model-services"};
  req.Body = jsonBody(in);
  ModelService out;
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);
  return out;
}

base::Result<ModelService> UpdateModelService(const Client& c, const base::Context& ctx, std::string_view id,
                                              const ModelServiceSettings& settings,
                                              const std::vector<std::string>& clear) {
  Json body = jsonBody(settings);
  if (!clear.empty()) {
    // Round trip through the text so that the body is the map the settings encode to.
    auto map = base::json::parse(base::json::dump(body));
    if (!map) return base::fail(map.error());
    body = std::move(*map);
    const auto& clearable = clearableModelSettings();
    // The names are checked before anything is sent, so one bad name drops the whole change. Null
    // replaces a value the settings gave: Port 8080 together with "port" in clear sends "port":
    // null.
    for (const auto& name : clear) {
      if (std::find(clearable.begin(), clearable.end(), name) == clearable.end()) {
        return base::fail(base::newError("the setting " + name + " cannot be cleared"));
      }
      body[name] = nullptr;
    }
  }
  return serviceCall(c, ctx, "PATCH", id, "", std::move(body));
}

base::Error DeleteModelService(const Client& c, const base::Context& ctx, std::string_view id) {
  auto path = servicePath(id);
  if (!path) return path.error();
  return c.do_(ctx, request{.Method = "DELETE", .Path = *path});
}

base::Result<ModelService> DeployModelService(const Client& c, const base::Context& ctx, std::string_view id) {
  return serviceCall(c, ctx, "POST", id, "/deploy");
}

base::Result<ModelService> StopModelService(const Client& c, const base::Context& ctx, std::string_view id) {
  return serviceCall(c, ctx, "POST", id, "/stop");
}

base::Result<std::vector<ModelServicePod>> ModelServiceLogs(const Client& c, const base::Context& ctx,
                                                            std::string_view id, int tail) {
  auto path = servicePath(id);
  if (!path) return base::fail(path.error());
  request req{.Method = "GET", .Path = *path + "/logs"};
  if (tail > 0) req.Query.set("tail", std::to_string(tail));
  // The pods arrive wrapped in an object, so this local type exists just to unwrap them.
  struct answer {
    std::vector<ModelServicePod> pods;
    static constexpr auto jsonFields() { return std::tuple{base::json::field("pods", &answer::pods)}; }
  } out;
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);
  // A member of a local is not moved implicitly on return; without std::move the log texts would
  // be copied.
  return std::move(out.pods);
}

base::Result<InvokeResult> InvokeModelService(const Client& c, const base::Context& ctx, std::string_view id,
                                              const InvokeInput& in) {
  if (!in.Body.text.empty()) {
    // A body that is no JSON would otherwise be sent as null without a word.
    auto j = base::json::parse(in.Body.text);
    if (!j) return base::fail(base::wrap(j.error(), "invalid invoke body"));
  }
  auto path = servicePath(id);
  if (!path) return base::fail(path.error());
  request req{.Method = "POST", .Path = *path + "/invoke"};
  req.Body = jsonBody(in);
  InvokeResult out;
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);
  return out;
}

// Each round reads the service, reports its status, stores it in the result and then decides
// whether to stop, so the final status is reported too.
ModelServiceWait WaitModelService(const Client& c, const base::Context& ctx, std::string_view id,
                                  const WaitOptions& options) {
  WaitOptions opts = options;
  // Zero or less means "use the default". This has to happen before the scope and the reporter are
  // built, as both take their values from opts.
  if (opts.Timeout <= base::Duration::zero()) opts.Timeout = std::chrono::minutes(10);
  if (opts.Interval <= base::Duration::zero()) opts.Interval = std::chrono::seconds(2);
  detail::waitScope scope(c, ctx, opts.Timeout);
  detail::progressReporter progress(opts);
  const std::string what = "model service " + std::string(id);
  ModelServiceWait out;
  for (;;) {
    auto s = GetModelService(c, scope.ctx(), id);
    if (!s) {
      out.service.reset();
      // The read runs on the scope's context, so it can fail merely because the wait ended. In
      // that case the error tells of the wait and the last status reported, not of the interrupted
      // read.
      out.err = scope.ended() ? scope.stopped(what, progress.last()) : s.error();
      return out;
    }
    // Built before s is moved from below. Status deploying with the message "pulling image" is
    // reported as "deploying: pulling image"; a ready service is reported without its message.
    std::string status = s->Status;
    if (!s->StatusMessage.empty() && s->Status != "ready") status += ": " + s->StatusMessage;
    progress.report(status);
    out.service = std::move(*s);
    const ModelService& cur = *out.service;
    if (cur.Status == "ready") return out;
    // Stopped is final here as well, so waiting for a service nobody deployed fails on the first
    // read instead of using up the time limit.
    if (cur.Status == "failed" || cur.Status == "stopped") {
      out.err = failed("model service", cur.Name, cur.Status, cur.StatusMessage);
      return out;
    }
    // Here the result keeps the last service read along with the error, unlike after a failed
    // read.
    if (!scope.pause(opts.Interval)) {
      out.err = scope.stopped(what, progress.last());
      return out;
    }
  }
}

}  // namespace zerv

namespace base::json {

Error Codec<zerv::RawJSON>::decode(const Json& j, zerv::RawJSON& out) {
  // The value is written out anew, so the spacing of the answer is not kept, and a JSON null
  // becomes the text "null", which is not the empty text.
  out.text = dump(j);
  return {};
}

// Empty or unparsable text leaves out untouched and reports nothing, which is why
// InvokeModelService parses the body before it encodes the request.
void Codec<zerv::RawJSON>::encode(Json& out, const zerv::RawJSON& v) {
  if (v.text.empty()) return;
  auto j = parse(v.text);
  if (j) out = std::move(*j);
}

Error Codec<zerv::CreateModelServiceInput>::decode(const Json& j, zerv::CreateModelServiceInput& out) {
  struct head {
    std::string ai_model_id, hub_id, revision, name, knative_region_id;
    std::optional<bool> deploy;
    static constexpr auto jsonFields() {
      using base::json::field;
      return std::tuple{field("ai_model_id", &head::ai_model_id), field("hub_id", &head::hub_id),
                        field("revision", &head::revision),       field("name", &head::name),
                        field("knative_region_id", &head::knative_region_id), field("deploy", &head::deploy)};
    }
  } h;
  // The object is read twice, first for the members of head and then for the settings beside them,
  // so each pass also meets keys that belong to the other. Nothing in out changes if the first
  // pass fails.
  if (auto err = decodeInto(j, h)) return err;
  out.AIModelID = h.ai_model_id;
  out.HubID = h.hub_id;
  out.Revision = h.revision;
  out.Name = h.name;
  out.RegionID = h.knative_region_id;
  out.Deploy = h.deploy;
  return decodeInto(j, out.Settings);
}

void Codec<zerv::CreateModelServiceInput>::encode(Json& out, const zerv::CreateModelServiceInput& v) {
  out = Json::object();
  if (!v.AIModelID.empty()) out["ai_model_id"] = v.AIModelID;
  if (!v.HubID.empty()) out["hub_id"] = v.HubID;
  if (!v.Revision.empty()) out["revision"] = v.Revision;
  if (!v.Name.empty()) out["name"] = v.Name;
  out["knative_region_id"] = v.RegionID;
  // Tests whether Deploy is set, not its value, so an explicit false is sent.
  if (v.Deploy) out["deploy"] = *v.Deploy;
  // The qualified name is needed, since a plain encode would find this member function. The
  // settings are merged in beside the other keys; the two groups share no key, so neither
  // overwrites the other.
  Json settings = base::json::encode(v.Settings);
  for (auto it = settings.begin(); it != settings.end(); ++it) out[it.key()] = it.value();
}

}  // namespace base::json
