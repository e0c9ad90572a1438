// The private connections area of the fake platform: a project's (or an environment's) connections to
// private databases.
//
// Records:
//   private_connections[project][id]  the connection, "pc<n>"; one made for an environment carries
//                                     "environment" (its name) and "environment_id"
//   private_connections_meta          {"status_down": true}: the status endpoint answers 502
// An environment named in a create is looked up in the environments area (by name); "staging" without
// such a record gets the ID "e1".
#include "testing/fake_platform.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;
using P = FakePlatform;

json& connectionsOf(P& p, const std::string& project) {
  json& c = p.area("private_connections")[project];
  if (!c.is_object()) c = json::object();
  return c;
}

std::string environmentID(P& p, const std::string& project, const std::string& name) {
  json& envs = p.area("environments")[project];
  if (envs.is_object())
    for (auto& [id, e] : envs.items())
      if (e.value("name", "") == name) return id;
  return name == "staging" ? "e1" : "";
}

void installPrivateConnections(P& platform) {
  platform.route("POST", "/api/projects/*/private-connections", [](P& p, const RecordedRequest& r) {
    const std::string project = P::segment(r, 2);
    json in = P::body(r);
    if (!in.contains("name") || !in.contains("routing_key")) return P::error(422, "name and routing_key are required");
    json& meta = p.area("private_connections_meta");
    int n = meta.value("made", 0) + 1;
    meta["made"] = n;
    std::string id = "pc" + std::to_string(n);
    json c = {{"id", id},
              {"project_id", project},
              {"name", in["name"]},
              {"resource_name", in["name"].get<std::string>() + "-x1"},
              {"env_prefix", in.value("env_prefix", "")},
              {"routing_key", in["routing_key"]},
              {"port", in.value("port", 5432)},
              {"sslmode", in.value("sslmode", "require")},
              {"link_kind", "access_token"},
              {"host", "db-" + id},
              {"secret_name", "sec-" + id},
              {"env_names", {in.value("env_prefix", "") + "DATABASE_URL"}}};
    if (std::string env = in.value("environment", ""); !env.empty()) {
      std::string envID = environmentID(p, project, env);
      if (envID.empty()) return P::error(404, "environment not found");
      c["environment_id"] = envID;
      c["environment"] = env;
    }
    connectionsOf(p, project)[id] = c;
    return Reply::json(201, json{{"data", c}, {"env_synced", true}}.dump());
  });
  platform.route("GET", "/api/projects/*/private-connections", [](P& p, const RecordedRequest& r) {
    const std::string env = P::query(r, "environment");
    json list = json::array();
    for (auto& [id, c] : connectionsOf(p, P::segment(r, 2)).items())
      if (c.value("environment", "") == env) list.push_back(c);
    return P::data(list);
  });
  platform.route("GET", "/api/projects/*/private-connections/*/status", [](P& p, const RecordedRequest& r) {
    json& all = connectionsOf(p, P::segment(r, 2));
    std::string id = P::segment(r, 4);
    if (!all.contains(id)) return P::error(404, "not found");
    if (p.area("private_connections_meta").value("status_down", false)) return P::error(502, "region unreachable");
    return Reply::json(200, json{{"data", all[id]}, {"status", {{"state", "ready"}}}}.dump());
  });
  platform.route("DELETE", "/api/projects/*/private-connections/*", [](P& p, const RecordedRequest& r) {
    json& all = connectionsOf(p, P::segment(r, 2));
    if (all.erase(P::segment(r, 4)) == 0) return P::error(404, "not found");
    return P::noContent();
  });
}

const bool registered = registerFakeArea("private_connections", installPrivateConnections);

}  // namespace
}  // namespace zervtest
