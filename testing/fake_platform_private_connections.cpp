// The private connections area of the fake platform: a project's (or an environment's) connections to
// private databases.
//
// Records:
//   private_connections[project][id]  the connection, "pc<n>"; one made for an environment carries
//                                     "environment" (its name) and "environment_id"
//   private_connections_meta          {"status_down": true}: the status endpoint answers 502
// An environment named in a create or a list is looked up in the environments area, by ID or by name;
// "staging" without such a record gets the ID "e1". A connection reports the environment's ID and its
// name, whichever of the two the request used.
#include <optional>
#include <string>
#include <utility>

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

// The ID and the name of the environment `ref` names; none when there is no such environment.
std::optional<std::pair<std::string, std::string>> environmentOf(P& p, const std::string& project,
                                                                  const std::string& ref) {
  json& envs = p.area("environments")[project];
  if (envs.is_object())
    for (auto& [id, e] : envs.items())
      if (id == ref || e.value("name", "") == ref) return std::pair{id, e.value("name", "")};
  if (ref == "staging" || ref == "e1") return std::pair<std::string, std::string>{"e1", "staging"};
  return std::nullopt;
}

Reply environmentNotFound() {
  return Reply::json(404, R"({"message":"no such environment","code":"environment_not_found"})");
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
    if (std::string ref = in.value("environment", ""); !ref.empty()) {
      auto env = environmentOf(p, project, ref);
      if (!env) return environmentNotFound();
      c["environment_id"] = env->first;
      c["environment"] = env->second;
    }
    connectionsOf(p, project)[id] = c;
    return Reply::json(201, json{{"data", c}, {"env_synced", true}}.dump());
  });
  platform.route("GET", "/api/projects/*/private-connections", [](P& p, const RecordedRequest& r) {
    const std::string project = P::segment(r, 2);
    const std::string ref = P::query(r, "environment");
    std::string envID;
    if (!ref.empty()) {
      auto env = environmentOf(p, project, ref);
      if (!env) return environmentNotFound();
      envID = env->first;
    }
    json list = json::array();
    for (auto& [id, c] : connectionsOf(p, project).items())
      if (c.value("environment_id", "") == envID) list.push_back(c);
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
