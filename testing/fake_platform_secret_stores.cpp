// The secret-stores area of the fake platform: the organisation's external secret stores and what a store
// must trust for one region.
//
// Records:
//   secret_stores[id]       the store as GET /api/secret-stores/{id} answers it
//   secret_store_jwks[id]   the JWKS text the trust call answers, byte for byte (a default when absent)
// Like the platform, a write trims the blanks around setting values, fills in the store's auth method,
// refresh interval, audience and Kubernetes name, refuses an unknown provider, a taken name and a delete
// while secret variables refer to the store ("references" > 0). Feature "secret_stores" off: every path
// answers 404.
#include <string>

#include "testing/fake_platform.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;
using P = FakePlatform;

std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool knownProvider(const std::string& p) { return p == "vault" || p == "aws" || p == "gcp" || p == "azure"; }

// What the platform derives from the provider, the auth method and the settings.
void settle(json& s) {
  const std::string provider = s["provider"];
  if (s.value("auth", "").empty()) s["auth"] = provider == "vault" ? "kubernetes" : "workload_identity";
  const json& settings = s["settings"];
  std::string audience = settings.value("audience", "");
  if (audience.empty()) {
    if (provider == "aws") audience = "sts.amazonaws.com";
    if (provider == "azure") audience = "api://AzureADTokenExchange";
    if (provider == "vault" && s["auth"] == "jwt") audience = "zerv";
  }
  if (audience.empty() || (provider == "vault" && s["auth"] == "kubernetes")) {
    s.erase("audience");
  } else {
    s["audience"] = audience;
  }
  s["kubernetes_name"] = "zerv-store-" + s["name"].get<std::string>();
}

bool nameTaken(P& p, const std::string& name, const std::string& except) {
  for (auto& [id, s] : p.area("secret_stores").items())
    if (id != except && s.value("name", "") == name) return true;
  return false;
}

Reply invalid(const std::string& field, const std::string& message) {
  return Reply::json(422, json{{"message", message}, {"errors", {{field, {message}}}}}.dump());
}

void installSecretStores(P& p) {
  auto gate = [](P::Route h) -> P::Route {
    return [h](P& p, const RecordedRequest& r) {
      if (!p.feature("secret_stores")) return P::error(404, "Not Found");
      return h(p, r);
    };
  };

  p.route("GET", "/api/secret-stores", gate([](P& p, const RecordedRequest&) {
            json list = json::array();
            for (auto& [id, s] : p.area("secret_stores").items()) list.push_back(s);
            return P::data(list);
          }));

  p.route("POST", "/api/secret-stores", gate([](P& p, const RecordedRequest& r) {
            json in = P::body(r);
            const std::string name = in.value("name", ""), provider = in.value("provider", "");
            if (!knownProvider(provider)) return invalid("provider", "The selected provider is invalid.");
            if (nameTaken(p, name, "")) return invalid("name", "The name has already been taken.");
            json s = {{"id", p.newID()},
                      {"name", name},
                      {"provider", provider},
                      {"auth", in.value("auth", "")},
                      {"settings", json::object()},
                      {"refresh_interval", in.value("refresh_interval", 3600)},
                      {"regions", json::object()},
                      {"references", 0},
                      {"created_at", "2026-10-01T00:00:00Z"}};
            const json settings = in.value("settings", json::object());
            for (auto& [k, v] : settings.items())
              if (v.is_string()) s["settings"][k] = trimmed(v.get<std::string>());
            settle(s);
            p.put("secret_stores", s["id"].get<std::string>(), s);
            return P::data(s, 201);
          }));

  p.route("GET", "/api/secret-stores/*", gate([](P& p, const RecordedRequest& r) {
            json s = p.record("secret_stores", P::segment(r, 2));
            return s.is_null() ? P::error(404, "Secret store not found.") : P::data(s);
          }));

  p.route("PUT", "/api/secret-stores/*", gate([](P& p, const RecordedRequest& r) {
            const std::string id = P::segment(r, 2);
            json& stores = p.area("secret_stores");
            if (!stores.contains(id)) return P::error(404, "Secret store not found.");
            json s = stores[id];
            json in = P::body(r);
            if (in.contains("name")) {
              if (nameTaken(p, in["name"], id)) return invalid("name", "The name has already been taken.");
              s["name"] = in["name"];
            }
            if (in.contains("auth")) s["auth"] = in["auth"];
            if (in.contains("refresh_interval"))
              s["refresh_interval"] = in["refresh_interval"].is_null() ? json(3600) : in["refresh_interval"];
            if (in.contains("settings")) {
              for (auto& [k, v] : in["settings"].items()) {
                if (v.is_null()) s["settings"].erase(k);
                else if (v.is_string()) s["settings"][k] = trimmed(v.get<std::string>());
              }
            }
            s["updated_at"] = "2026-10-02T00:00:00Z";
            settle(s);
            stores[id] = s;
            return P::data(s);
          }));

  p.route("DELETE", "/api/secret-stores/*", gate([](P& p, const RecordedRequest& r) {
            const std::string id = P::segment(r, 2);
            json s = p.record("secret_stores", id);
            if (s.is_null()) return P::error(404, "Secret store not found.");
            if (s.value("references", 0) > 0)
              return P::error(409, "The secret store is in use by " + std::to_string(s.value("references", 0)) +
                                       " secret variables.");
            p.erase("secret_stores", id);
            return P::noContent();
          }));

  p.route("GET", "/api/secret-stores/*/trust", gate([](P& p, const RecordedRequest& r) {
            const std::string id = P::segment(r, 2);
            json s = p.record("secret_stores", id);
            if (s.is_null()) return P::error(404, "Secret store not found.");
            std::string region = r.query.starts_with("region_id=") ? r.query.substr(10) : "";
            if (region.empty()) return invalid("region_id", "The region id field is required.");
            const std::string ns = "zerv-projects";
            json t = {{"region", {{"id", region}, {"name", "Region " + region}}},
                      {"issuer", "https://oidc." + region + ".zerv.test"},
                      {"jwks_uri", "https://oidc." + region + ".zerv.test/openid/v1/jwks"},
                      {"pem_keys", {"-----BEGIN PUBLIC KEY-----\nMFkw\n-----END PUBLIC KEY-----\n"}},
                      {"publicly_reachable", false},
                      {"namespace", ns},
                      {"service_account", s["kubernetes_name"]},
                      {"subject", "system:serviceaccount:" + ns + ":" + s["kubernetes_name"].get<std::string>()},
                      {"eso_status", "ready"}};
            if (s.contains("audience")) t["audience"] = s["audience"];
            json jwks = p.record("secret_store_jwks", id);
            const std::string keys =
                jwks.is_string() ? jwks.get<std::string>() : R"({"keys": [ {"kty":"RSA","kid":"k1","n":"0vx7","e":"AQAB"} ]})";
            // The keys go out as written, not re-encoded.
            std::string text = json{{"data", t}}.dump();
            text.insert(text.size() - 2, ",\"jwks\":" + keys);
            return Reply::json(200, text);
          }));
}

const bool registered = registerFakeArea("secret_stores", installSecretStores);

}  // namespace
}  // namespace zervtest
