// The runtime sources of the fake platform: /api/runtime-sources with read now (sync).
//
// Records: records()["runtime_sources"][<id>] is the source as the API answers it, credentials report
// included; the credentials themselves are kept in records()["runtime_source_secrets"][<id>] (git_token,
// git_username, ssh_private_key, ssh_known_hosts, registry_username, registry_password: what the provider
// last wrote, for tests to look at). The installation's own catalog "Zerv catalog" (is_default) is there
// from the start.
//
// Reading a source (on connect, change and read now) looks at its URL: one containing "auth-fail" ends in
// "auth_failed", "unreachable" in "unreachable", "partial" in "partial" with 12 problems; any other reads
// "ok". A failed read now answers 502 with the source in the error's data. A git source without ref and
// path reports path "runtimes" (the platform's default); a token without git_username reports the user
// "x-access-token".
#include <string>

#include "testing/fake_platform.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

constexpr const char* kArea = "runtime_sources";
constexpr const char* kSecrets = "runtime_source_secrets";
constexpr const char* kCredentialKeys[] = {"git_token",         "git_username",     "ssh_private_key",
                                           "ssh_known_hosts",   "registry_username", "registry_password"};

std::string text(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json credentialsReport(const json& secrets) {
  json c = {{"ssh_key_set", !text(secrets, "ssh_private_key").empty()},
            {"known_hosts_set", !text(secrets, "ssh_known_hosts").empty()},
            {"registry_password_set", !text(secrets, "registry_password").empty()}};
  const std::string token = text(secrets, "git_token");
  if (!token.empty()) {
    c["git"] = "token";
    c["git_username"] = text(secrets, "git_username").empty() ? "x-access-token" : text(secrets, "git_username");
    if (token.size() > 8) c["git_token_hint"] = "••••" + token.substr(token.size() - 4);
  } else if (!text(secrets, "ssh_private_key").empty()) {
    c["git"] = "ssh";
  }
  if (!text(secrets, "registry_username").empty()) c["registry_username"] = text(secrets, "registry_username");
  return c;
}

// The outcome of a read of the source, by its URL.
void readSource(json& rec) {
  const std::string url = text(rec, "url");
  rec["checked_at"] = "2026-01-02T03:04:05Z";
  rec["problems"] = json::array();
  rec.erase("error");
  if (!rec.value("is_enabled", true)) {
    rec["status"] = "disabled";
  } else if (url.find("auth-fail") != std::string::npos) {
    rec["status"] = "auth_failed";
    rec["error"] = "authentication required";
  } else if (url.find("unreachable") != std::string::npos) {
    rec["status"] = "unreachable";
    rec["error"] = "connection refused";
  } else if (url.find("partial") != std::string::npos) {
    rec["status"] = "partial";
    for (int i = 0; i < 12; ++i)
      rec["problems"].push_back({{"file", "runtimes/rt" + std::to_string(i) + "/runtime.yaml"},
                                 {"runtime", "rt" + std::to_string(i)},
                                 {"path", "/run/mode"},
                                 {"message", "is not supported"}});
    rec["runtimes_count"] = 1;
    rec["synced_at"] = "2026-01-02T03:04:05Z";
  } else {
    rec["status"] = "ok";
    rec["revision"] = "sha256:abc";
    rec["runtimes_count"] = 1;
    rec["synced_at"] = "2026-01-02T03:04:05Z";
  }
}

void applySettings(json& rec, const json& body) {
  for (const char* key : {"name", "kind", "url", "ref", "path", "public_key", "patch_feed", "registry_host"}) {
    if (!body.contains(key)) continue;
    if (body[key].is_null()) rec.erase(key);
    else rec[key] = body[key];
  }
  if (text(rec, "kind") == "git" && text(rec, "path").empty()) rec["path"] = "runtimes";
  if (body.contains("interval_minutes")) rec["interval_minutes"] = body["interval_minutes"];
  if (body.contains("is_enabled")) rec["is_enabled"] = body["is_enabled"];
}

// A write that carries credentials replaces all six.
void applyCredentials(FakePlatform& p, const std::string& id, json& rec, const json& body) {
  json& secrets = p.area(kSecrets)[id];
  if (!secrets.is_object()) secrets = json::object();
  bool any = false;
  for (const char* key : kCredentialKeys) any = any || body.contains(key);
  if (any)
    for (const char* key : kCredentialKeys) secrets[key] = body.contains(key) ? body[key] : json();
  rec["credentials"] = credentialsReport(secrets);
}

void installRuntimeSources(FakePlatform& p) {
  const std::string catalog = p.newID();
  p.put(kArea, catalog,
        {{"id", catalog}, {"name", "Zerv catalog"}, {"kind", "oci-catalog"}, {"scope", "platform"},
         {"is_default", true}, {"url", "registry.zerv.dev/runtimes:stable"}, {"is_enabled", true},
         {"interval_minutes", 60}, {"status", "ok"}, {"problems", json::array()}, {"signature_verified", true},
         {"runtimes_count", 2}, {"credentials", credentialsReport(json::object())}});

  p.route("GET", "/api/runtime-sources", [](FakePlatform& p, const RecordedRequest&) {
    if (!p.feature("runtime_sources")) return FakePlatform::error(404, "Not found.");
    json list = json::array();
    for (const auto& [id, rec] : p.area(kArea).items()) list.push_back(rec);
    return Reply::json(200, json{{"data", list}, {"abilities", {{"manage", true}, {"organization", true}}}}.dump());
  });
  p.route("POST", "/api/runtime-sources", [](FakePlatform& p, const RecordedRequest& r) {
    if (!p.feature("runtime_sources")) return FakePlatform::error(404, "Not found.");
    json body = FakePlatform::body(r);
    const std::string id = p.newID();
    json rec = {{"id", id},          {"scope", "organization"}, {"is_default", false}, {"is_enabled", true},
                {"interval_minutes", 60}, {"signature_verified", false}, {"runtimes_count", 0}};
    applySettings(rec, body);
    applyCredentials(p, id, rec, body);
    readSource(rec);
    p.put(kArea, id, rec);
    return FakePlatform::data(rec, 201);
  });
  p.route("GET", "/api/runtime-sources/*", [](FakePlatform& p, const RecordedRequest& r) {
    json rec = p.record(kArea, FakePlatform::segment(r, 2));
    if (rec.is_null()) return FakePlatform::error(404, "Runtime source not found.");
    json runtimes = json::array();
    if (text(rec, "status") == "ok" || text(rec, "status") == "partial")
      runtimes.push_back({{"id", "node-custom"},
                          {"name", "Node custom"},
                          {"source_path", "runtimes/node-custom"},
                          {"is_enabled", true},
                          {"compiled", false},
                          {"projects_count", 3},
                          {"lifecycle", {{"state", "deprecated"}, {"replacement", "node"}}},
                          {"versions", json::array({{{"version", "20"}, {"is_default", true}, {"built", true}},
                                                    {{"version", "18"}, {"is_default", false}, {"built", true},
                                                     {"lifecycle", "eol"}, {"eol_at", "2025-04-30"}}})}});
    return FakePlatform::data({{"source", rec}, {"runtimes", runtimes}, {"patches", json::array()}});
  });
  p.route("PUT", "/api/runtime-sources/*", [](FakePlatform& p, const RecordedRequest& r) {
    const std::string id = FakePlatform::segment(r, 2);
    json rec = p.record(kArea, id);
    if (rec.is_null()) return FakePlatform::error(404, "Runtime source not found.");
    json body = FakePlatform::body(r);
    applySettings(rec, body);
    applyCredentials(p, id, rec, body);
    readSource(rec);
    p.put(kArea, id, rec);
    return FakePlatform::data(rec);
  });
  p.route("DELETE", "/api/runtime-sources/*", [](FakePlatform& p, const RecordedRequest& r) {
    const std::string id = FakePlatform::segment(r, 2);
    if (!p.erase(kArea, id)) return FakePlatform::error(404, "Runtime source not found.");
    p.erase(kSecrets, id);
    return FakePlatform::noContent();
  });
  p.route("POST", "/api/runtime-sources/*/sync", [](FakePlatform& p, const RecordedRequest& r) {
    const std::string id = FakePlatform::segment(r, 2);
    json rec = p.record(kArea, id);
    if (rec.is_null()) return FakePlatform::error(404, "Runtime source not found.");
    readSource(rec);
    p.put(kArea, id, rec);
    const std::string status = text(rec, "status");
    if (status == "auth_failed" || status == "unreachable")
      return Reply::json(502, json{{"message", "The read of the source failed."}, {"data", rec}}.dump());
    return FakePlatform::data(rec);
  });
}

const bool registered = registerFakeArea("runtime_sources", installRuntimeSources);

}  // namespace
}  // namespace zervtest
