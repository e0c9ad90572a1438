// The deployments area of the fake platform: a project's versions and the deployments of them, which go
// from "pending" to a final status after two polls. A deploy that names an environment of the project
// (by ID or name, in the environments area) makes a deployment of that environment, which carries its
// name and ID; an environment the project lacks answers 404 "environment_not_found".
//
// Records:
//   project_versions[project]     the versions list (the projects area adds one per configuration change;
//                                 tests may set it)
//   deployments[project][id]      the deployments, "d<n>"; those of an environment with "environment"
//                                 (its name) and "environment_id"
//   deployments_meta              {"final_status": "active"|"failed"} what a pending deployment becomes,
//                                 "polls" per deployment
#include "testing/fake_platform.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;
using P = FakePlatform;

json& deploymentsOf(P& p, const std::string& project) {
  json& d = p.area("deployments")[project];
  if (!d.is_object()) d = json::object();
  return d;
}

// The environment of `project` that `ref` names by ID or name; null when there is none.
json environmentOf(P& p, const std::string& project, const std::string& ref) {
  const json& envs = p.area("environments")[project];
  if (!envs.is_object()) return nullptr;
  for (const auto& [id, e] : envs.items())
    if (id == ref || e.value("name", "") == ref) return e;
  return nullptr;
}

// Whether a list asked for the environment `ref` (an ID or a name) holds the deployment; a list that
// names no environment holds every deployment of the project.
bool inEnvironment(const json& d, const std::string& ref) {
  if (ref.empty()) return true;
  return d.value("environment_id", "") == ref || d.value("environment", "") == ref;
}

void installDeployments(P& platform) {
  platform.route("GET", "/api/projects/*/versions", [](P& p, const RecordedRequest& r) {
    json& v = p.area("project_versions")[P::segment(r, 2)];
    return P::data(v.is_array() ? v : json::array());
  });
  platform.route("POST", "/api/projects/*/deploy", [](P& p, const RecordedRequest& r) {
    json& meta = p.area("deployments_meta");
    int n = meta.value("deploys", 0) + 1;
    meta["deploys"] = n;
    std::string id = "d" + std::to_string(n);
    json in = P::body(r);
    std::string version = in.value("version_id", "");
    json environment;
    if (std::string ref = in.value("environment", ""); !ref.empty()) {
      environment = environmentOf(p, P::segment(r, 2), ref);
      if (environment.is_null())
        return Reply::json(404, R"({"message":"no such environment","code":"environment_not_found"})");
    }
    // The deployment names its version with the version's own label.
    std::string label = version;
    if (const json& versions = p.area("project_versions")[P::segment(r, 2)]; versions.is_array())
      for (const json& v : versions)
        if (v.value("id", "") == version) label = v.value("label", version);
    json d = {{"id", id}, {"status", "pending"}, {"version", {{"id", version}, {"label", label}}}};
    if (environment.is_object()) {
      d["environment"] = environment.value("name", "");
      d["environment_id"] = environment.value("id", "");
    }
    deploymentsOf(p, P::segment(r, 2))[id] = d;
    return P::data(d);
  });
  platform.route("GET", "/api/projects/*/deployments/*", [](P& p, const RecordedRequest& r) {
    json& all = deploymentsOf(p, P::segment(r, 2));
    std::string id = P::segment(r, 4);
    if (!all.contains(id)) return P::error(404, "deployment not found");
    json& d = all[id];
    json& meta = p.area("deployments_meta");
    if (!meta["polls"].is_object()) meta["polls"] = json::object();
    int polls = meta["polls"].value(id, 0) + 1;
    meta["polls"][id] = polls;
    if (d["status"] == "pending" && polls >= 2) {
      std::string final = meta.value("final_status", "active");
      d["status"] = final;
      if (final == "active") d["ready_at"] = "2026-05-01T08:30:00+02:00";
      else d["knative_message"] = "image pull failed";
    }
    return P::data(d);
  });
  platform.route("GET", "/api/projects/*/deployments", [](P& p, const RecordedRequest& r) {
    json list = json::array();
    const std::string environment = P::query(r, "environment");
    for (auto& [id, d] : deploymentsOf(p, P::segment(r, 2)).items())
      if (inEnvironment(d, environment)) list.push_back(d);
    return P::data(list);
  });
  platform.route("DELETE", "/api/projects/*/deployments/*", [](P& p, const RecordedRequest& r) {
    deploymentsOf(p, P::segment(r, 2)).erase(P::segment(r, 4));
    return Reply::json(200, "{}");
  });
}

const bool registered = registerFakeArea("deployments", installDeployments);

}  // namespace
}  // namespace zervtest
