// The environment variables area of the fake platform: a project's secret variables and the secret
// stores they may refer to. Plain variables live in the project's config.env_vars (projects area).
//
// Records:
//   project_secrets[project][name]  {"source":"zerv","value":...} or {"source":"external","reference":{...}}
//   secret_stores[id]               a store ({"id","name"}); a new platform has "Vault"
// Feature "secrets" off: the secrets API answers 404 and projects carry no config.secret_env_keys (an API
// that predates secrets).
#include "testing/fake_platform.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;
using P = FakePlatform;

constexpr const char* kVaultID = "01HZZZZZZZZZZZZZZZZZZZZZZZ";

bool served(P& p, const std::string& project) { return p.feature("secrets") && p.area("projects").contains(project); }

void installEnvVars(P& platform) {
  platform.put("secret_stores", kVaultID, {{"id", kVaultID}, {"name", "Vault"}});
  platform.route("GET", "/api/secret-stores", [](P& p, const RecordedRequest&) {
    json list = json::array();
    for (auto& [id, store] : p.area("secret_stores").items()) list.push_back(store);
    return P::data(list);
  });
  platform.route("GET", "/api/projects/*/secrets", [](P& p, const RecordedRequest& r) {
    std::string project = P::segment(r, 2);
    if (!served(p, project)) return P::error(404, "route not found");
    json list = json::array();
    for (auto& [name, s] : p.area("project_secrets")[project].items()) {
      json item = {{"name", name}, {"source", s.value("source", "zerv")}};
      if (s.contains("reference")) item["reference"] = s["reference"];
      list.push_back(item);
    }
    return P::data(list);
  });
  platform.route("PUT", "/api/projects/*/secrets/*", [](P& p, const RecordedRequest& r) {
    std::string project = P::segment(r, 2), name = P::segment(r, 4);
    if (!served(p, project)) return P::error(404, "route not found");
    json in = P::body(r);
    json& stored = p.area("project_secrets")[project];
    if (!stored.is_object()) stored = json::object();
    if (in.contains("reference")) {
      json ref = in["reference"];
      json store = p.record("secret_stores", ref.value("store_id", ""));
      if (store.is_null()) return P::error(404, "secret store not found");
      ref["store_name"] = store["name"];
      stored[name] = {{"source", "external"}, {"reference", ref}};
    } else {
      stored[name] = {{"source", "zerv"}, {"value", in.value("value", "")}};
    }
    return P::data({{"name", name}});
  });
  platform.route("DELETE", "/api/projects/*/secrets/*", [](P& p, const RecordedRequest& r) {
    std::string project = P::segment(r, 2), name = P::segment(r, 4);
    if (!served(p, project)) return P::error(404, "route not found");
    json& stored = p.area("project_secrets")[project];
    if (stored.is_object()) stored.erase(name);
    return P::noContent();  // the platform answers alike whether the secret was there

  });
}

const bool registered = registerFakeArea("env_vars", installEnvVars);

}  // namespace
}  // namespace zervtest
