// Fake platform area "model_services": hosted model services under /api/model-services.
//
// Records: records()["model_services"][id] is the service as the API answers it (no envelope). A service
// that deploys steps through "waiting_snapshot" (a hub model's first deploy), "deploying" and "ready",
// one step per read. Area members a test may set:
//   "_fail": a text; a deploying service turns "failed" with that status message instead of "ready".
//   "_hold": true; a deploying service takes no step (it stays where it is until the member is removed).
//   "_models": {hub id: library model id}, the library's models taken from the Hub (a create with a
//              hub_id adds one); a service of such a library model names its hub model.
// A service whose "bindings_count" is above 0 refuses its delete with 409. A "custom" engine's image
// without a port gets the port 8080. The device follows the GPUs: GPUs without a device make a GPU
// service, a GPU device without GPUs takes one, the CPU device has none.
#include <string>

#include "testing/fake_platform.hpp"

namespace zervtest {
namespace {

using json = FakePlatform::json;

const char* kArea = "model_services";

const char* kSettings[] = {"mode",   "device", "engine",   "gpu",  "cpu",         "memory_mb",  "min_scale", "max_scale",
                           "scale_to_zero", "timeout_seconds", "image", "args", "env_vars", "port", "health_path",
                           "served_name"};
const char* kClearable[] = {"image", "args", "env_vars", "port", "health_path"};

// What the engine's routes look like, and the URLs that follow.
void deriveFromEngine(json& s) {
  const std::string engine = s.value("engine", "");
  if (engine == "vllm" || engine == "tgi") {
    s["api"] = "openai";
  } else if (engine == "tei") {
    s["api"] = "tei";
  } else if (engine == "custom") {
    s["api"] = "custom";
  } else {
    s["api"] = "zerv";
  }
  s["url"] = "http://" + s.value("service_name", "") + ".models.svc.cluster.local";
  if (s["api"] == "openai") {
    s["openai_base"] = s["url"].get<std::string>() + "/v1";
  } else {
    s.erase("openai_base");
  }
}

// The service name a model gets: the last segment of its hub ID (or its library ID), lower case, dashes
// for anything else.
std::string nameFrom(const std::string& hubID) {
  std::string base = hubID.substr(hubID.rfind('/') + 1);
  std::string out;
  for (char c : base) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out += ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) ? c : '-';
  }
  if (out.empty() || out[0] < 'a' || out[0] > 'z') out = "m-" + out;
  if (out.size() > 30) out.resize(30);
  while (out.back() == '-') out.pop_back();
  return out;
}

// What the platform takes for settings left out: a custom image listens on 8080 unless told otherwise.
void defaults(json& s) {
  if (s.value("engine", "") == "custom" && s.contains("image") && !s.contains("port")) s["port"] = 8080;
}

// One step of a deploy, taken when the service is read.
void step(FakePlatform& p, json& s) {
  if (p.area(kArea).value("_hold", false)) return;
  const std::string status = s.value("status", "");
  if (status == "waiting_snapshot") {
    s["status"] = "deploying";
    s["status_message"] = "pulling the engine image";
  } else if (status == "deploying") {
    json& area = p.area(kArea);
    if (area.contains("_fail")) {
      s["status"] = "failed";
      s["status_message"] = area["_fail"];
    } else {
      s["status"] = "ready";
      s.erase("status_message");
      s["deployed_at"] = "2026-12-16T04:00:00Z";
    }
  }
}

json* find(FakePlatform& p, const std::string& id) {
  json& area = p.area(kArea);
  if (id.empty() || id[0] == '_' || !area.contains(id)) return nullptr;
  return &area[id];
}

Reply create(FakePlatform& p, const RecordedRequest& r) {
  json in = FakePlatform::body(r);
  const std::string hub = in.value("hub_id", "");
  std::string model = in.value("ai_model_id", "");
  if (hub.empty() == model.empty()) return FakePlatform::error(422, "give ai_model_id or hub_id");
  if (in.value("knative_region_id", "").empty()) return FakePlatform::error(422, "knative_region_id is required");
  json& area = p.area(kArea);
  json& models = area["_models"];
  if (models.is_null()) models = json::object();
  std::string hubModel = hub;
  if (!hub.empty()) {
    if (!models.contains(hub)) models[hub] = p.newID();
    model = models[hub];
  } else {
    for (const auto& [h, id] : models.items())
      if (id == model) hubModel = h;
  }
  json s = json::object();
  s["id"] = p.newID();
  s["name"] = in.value("name", nameFrom(hub.empty() ? model : hub));
  for (const auto& [id, other] : area.items()) {
    if (id[0] != '_' && other.value("name", "") == s["name"]) return FakePlatform::error(422, "the name is taken");
  }
  s["service_name"] = "ms-" + s["name"].get<std::string>();
  s["ai_model_id"] = model;
  s["model"] = {{"id", model}, {"name", hubModel.empty() ? model : hubModel}, {"hub_id", hubModel}};
  s["knative_region_id"] = in["knative_region_id"];
  s["mode"] = "online";
  s["engine"] = "transformers";
  s["cpu"] = "2";
  s["memory_mb"] = 8192;
  s["min_scale"] = 0;
  s["max_scale"] = 1;
  s["scale_to_zero"] = true;
  s["timeout_seconds"] = 300;
  s["served_name"] = hub.empty() ? s["name"] : json(hub);
  s["bindings_count"] = 0;
  s["created_at"] = "2026-12-16T04:00:00Z";
  for (const char* k : kSettings) {
    if (in.contains(k) && !in[k].is_null()) s[k] = in[k];
  }
  if (!s.contains("device")) s["device"] = s.contains("gpu") ? "gpu" : "cpu";
  if (s["device"] == "gpu" && !s.contains("gpu")) s["gpu"] = {{"count", 1}};
  defaults(s);
  deriveFromEngine(s);
  const bool deploy = in.value("deploy", true);
  s["status"] = deploy ? (hub.empty() ? "deploying" : "waiting_snapshot") : "stopped";
  area[s["id"].get<std::string>()] = s;
  return Reply::json(201, s.dump());
}

Reply change(FakePlatform& p, const RecordedRequest& r) {
  json* s = find(p, FakePlatform::segment(r, 2));
  if (!s) return FakePlatform::error(404, "model service not found");
  json in = FakePlatform::body(r);
  for (const auto& [k, v] : in.items()) {
    bool clearable = false;
    for (const char* c : kClearable) clearable = clearable || k == c;
    bool known = clearable;
    for (const char* c : kSettings) known = known || k == c;
    if (!known) return FakePlatform::error(422, "unknown setting " + k);
    if (v.is_null()) {
      if (!clearable) return FakePlatform::error(422, k + " cannot be cleared");
      s->erase(k);
    } else {
      (*s)[k] = v;
    }
  }
  // GPUs asked for without a device put the service on a GPU; a GPU device without GPUs takes one, and
  // the CPU device has none.
  if (in.contains("gpu") && !in.contains("device")) (*s)["device"] = "gpu";
  if (in.contains("device")) {
    if ((*s)["device"] == "gpu" && !s->contains("gpu")) (*s)["gpu"] = {{"count", 1}};
    if ((*s)["device"] == "cpu") s->erase("gpu");
  }
  defaults(*s);
  if (in.contains("engine")) deriveFromEngine(*s);
  // A running service rolls out its new settings.
  if (!in.empty() && s->value("status", "") != "stopped") {
    (*s)["status"] = "deploying";
    s->erase("status_message");
  }
  return Reply::json(200, s->dump());
}

void install(FakePlatform& p) {
  p.route("GET", "/api/model-services", [](FakePlatform& p, const RecordedRequest& r) {
    json list = json::array();
    const std::string region = r.query.starts_with("knative_region_id=") ? r.query.substr(18) : "";
    for (const auto& [id, s] : p.area(kArea).items()) {
      if (id[0] == '_') continue;
      if (region.empty() || s.value("knative_region_id", "") == region) list.push_back(s);
    }
    return FakePlatform::data(list);
  });
  p.route("POST", "/api/model-services", create);
  p.route("GET", "/api/model-services/*", [](FakePlatform& p, const RecordedRequest& r) {
    json* s = find(p, FakePlatform::segment(r, 2));
    if (!s) return FakePlatform::error(404, "model service not found");
    json answer = *s;
    step(p, *s);
    return Reply::json(200, answer.dump());
  });
  p.route("PATCH", "/api/model-services/*", change);
  p.route("DELETE", "/api/model-services/*", [](FakePlatform& p, const RecordedRequest& r) {
    const std::string id = FakePlatform::segment(r, 2);
    json* s = find(p, id);
    if (!s) return FakePlatform::error(404, "model service not found");
    if (s->value("bindings_count", 0) > 0)
      return FakePlatform::error(409, "the model service is bound to " + std::to_string((*s)["bindings_count"].get<int>()) +
                                          " project(s)");
    p.erase(kArea, id);
    return FakePlatform::noContent();
  });
  p.route("POST", "/api/model-services/*/deploy", [](FakePlatform& p, const RecordedRequest& r) {
    json* s = find(p, FakePlatform::segment(r, 2));
    if (!s) return FakePlatform::error(404, "model service not found");
    (*s)["status"] = "deploying";
    s->erase("status_message");
    return Reply::json(200, s->dump());
  });
  p.route("POST", "/api/model-services/*/stop", [](FakePlatform& p, const RecordedRequest& r) {
    json* s = find(p, FakePlatform::segment(r, 2));
    if (!s) return FakePlatform::error(404, "model service not found");
    (*s)["status"] = "stopped";
    s->erase("status_message");
    return Reply::json(200, s->dump());
  });
}

const bool registered = registerFakeArea(kArea, install);

}  // namespace
}  // namespace zervtest
