// The workflows area of the fake platform: the declared workflows of a project's own workload or of one
// of its environments (archived ones stay listed), their whole-set declaration, pause and resume, and the
// workflow app.
//
// Records, under records()["workflows"]:
//   "<project>@<environment>"  the list of workflows in declaration order ("" is the own workload)
//   "app:<project>@<environment>"  the app's endpoint override
//   "_goneEnvironments"  environment names the API answers 422 environment_not_found for
//   "_log"  one entry per list or write call: {"project", "call": "list"|"write"}, in arrival order
// Like the platform, a declaration reports the zone "UTC" for a cron trigger declared without one, gives a
// new workflow 3 retries, trims the description and the idempotency key, writes a time limit in hours,
// minutes and seconds ("1h30m0s"), keeps cancel conditions as expressions in parentheses, writes an app's
// endpoint with its scheme and host in lower case and "/" for an empty path, and answers with the
// declared workflow in "data". The feature "workflow_declaration" off is an API that knows only whole sets:
// PUT of one workflow answers 405 and its DELETE 404 without a code; "workflow_pause" off makes pause and
// resume fail with a 500.
#include <cctype>
#include <string>

#include "testing/fake_platform.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

std::string queryValue(const RecordedRequest& r, const std::string& name) {
  std::string q = r.query;
  for (std::size_t start = 0; start <= q.size();) {
    std::size_t amp = q.find('&', start);
    if (amp == std::string::npos) amp = q.size();
    std::string part = q.substr(start, amp - start);
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    start = amp + 1;
  }
  return "";
}

// The environment a call names: the query's for GET and DELETE, the body's for writes.
std::string environmentOf(const RecordedRequest& r) {
  if (r.method == "GET" || r.method == "DELETE") return queryValue(r, "environment");
  return FakePlatform::body(r).value("environment", "");
}

json& workflowsOf(FakePlatform& p, const std::string& project, const std::string& env) {
  json& list = p.area("workflows")[project + "@" + env];
  if (!list.is_array()) list = json::array();
  return list;
}

bool environmentGone(FakePlatform& p, const std::string& env) {
  const json& gone = p.area("workflows")["_goneEnvironments"];
  if (env.empty() || !gone.is_array()) return false;
  for (const auto& g : gone)
    if (g == env) return true;
  return false;
}

Reply environmentNotFound() {
  return Reply::json(422, R"({"message":"environment not found","code":"environment_not_found"})");
}

void logCall(FakePlatform& p, const std::string& project, const char* call) {
  json& log = p.area("workflows")["_log"];
  if (!log.is_array()) log = json::array();
  log.push_back({{"project", project}, {"call", call}});
}

json* current(json& list, const std::string& name) {
  json* found = nullptr;
  for (auto& w : list)
    if (w["name"] == name && !w.value("archived", false)) found = &w;
  return found;
}

json normalisedTriggers(const json& in) {
  json out = json::array();
  if (!in.is_array()) return out;
  for (json t : in) {
    if (t.contains("cron") && !t.contains("timezone")) t["timezone"] = "UTC";
    out.push_back(std::move(t));
  }
  return out;
}

std::string trimmed(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\n\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\n\r") - b + 1);
}

// A time limit as the platform writes it: whole seconds of number-and-unit groups (s, m, h, d, w, any
// case) in hours, minutes and seconds ("1h30m" is "1h30m0s", "2d" is "48h0m0s"); anything else as sent.
std::string timeLimit(const std::string& text) {
  std::string t = trimmed(text);
  long long seconds = 0;
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t start = i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    if (i == start || i == t.size()) return text;
    const long long n = std::stoll(t.substr(start, i - start));
    switch (std::tolower(static_cast<unsigned char>(t[i++]))) {
      case 's': seconds += n; break;
      case 'm':
        if (i < t.size() && std::tolower(static_cast<unsigned char>(t[i])) == 's') return text;
        seconds += n * 60;
        break;
      case 'h': seconds += n * 3600; break;
      case 'd': seconds += n * 86400; break;
      case 'w': seconds += n * 604800; break;
      default: return text;
    }
  }
  if (t.empty()) return text;
  std::string out;
  if (seconds >= 3600) out += std::to_string(seconds / 3600) + "h";
  if (seconds >= 60) out += std::to_string(seconds % 3600 / 60) + "m";
  return out + std::to_string(seconds % 60) + "s";
}

// Writes a declaration map over a workflow record (a new one when `w` is null).
json declared(FakePlatform& p, const std::string& project, const std::string& env, const json& def, const json* w) {
  json out = w != nullptr ? *w : json{{"id", p.newID()}, {"project_id", project}, {"is_active", true},
                                      {"archived", false}, {"source", "api"}, {"retries", 3}};
  if (!env.empty()) out["environment"] = env;
  out["name"] = def.value("name", "");
  for (const char* key : {"description", "timeout", "idempotency", "concurrency"}) {
    if (def.contains(key)) out[key] = def[key];
    else out.erase(key);
  }
  for (const char* key : {"description", "idempotency"})
    if (out.contains(key) && out[key].is_string()) out[key] = trimmed(out[key].get<std::string>());
  if (out.contains("timeout") && out["timeout"].is_string()) out["timeout"] = timeLimit(out["timeout"].get<std::string>());
  if (def.contains("retries")) out["retries"] = def["retries"];
  if (def.contains("triggers")) out["triggers"] = normalisedTriggers(def["triggers"]);
  if (!out.contains("triggers")) out["triggers"] = json::array();
  out.erase("cancel_on");
  if (def.contains("cancel_on")) {
    json items = json::array();
    for (const auto& c : def["cancel_on"]) {
      json item = {{"event", c.value("event", "")}};
      if (c.contains("if")) item["expression"] = "(" + c["if"].get<std::string>() + ")";
      items.push_back(std::move(item));
    }
    out["cancel_on"] = std::move(items);
  }
  return out;
}

json app(FakePlatform& p, const std::string& project, const std::string& env) {
  const std::string override_ = p.area("workflows").value("app:" + project + "@" + env, "");
  json a = {{"project_id", project},
            {"is_workflow_project", true},
            {"endpoint_url", override_.empty() ? "https://" + project + ".fn.zerv.test/" : override_},
            {"key_fingerprint", "fp-" + project}};
  if (!env.empty()) a["environment"] = env;
  if (!override_.empty()) a["endpoint_override"] = override_;
  return a;
}

// A URL as the platform stores it: scheme and host in lower case, "/" for an empty path.
std::string normalisedURL(std::string url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string::npos) return url;
  std::size_t end = url.find('/', sep + 3);
  if (end == std::string::npos) {
    url += "/";
    end = url.size() - 1;
  }
  for (std::size_t i = 0; i < end; ++i) url[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
  return url;
}

void installWorkflows(FakePlatform& platform) {
  const std::string one = "/api/projects/*/workflows/*";
  platform.route("GET", "/api/projects/*/workflows", [](FakePlatform& p, const RecordedRequest& r) {
    const std::string project = FakePlatform::segment(r, 2), env = environmentOf(r);
    if (environmentGone(p, env)) return environmentNotFound();
    logCall(p, project, "list");
    return Reply::json(200, json{{"data", workflowsOf(p, project, env)}, {"app", app(p, project, env)}}.dump());
  });
  platform.route("GET", one, [](FakePlatform& p, const RecordedRequest& r) {
    const std::string project = FakePlatform::segment(r, 2), env = environmentOf(r);
    if (environmentGone(p, env)) return environmentNotFound();
    const std::string name = FakePlatform::segment(r, 4);
    const json* found = nullptr;
    for (const auto& w : workflowsOf(p, project, env))
      if (w["name"] == name && (found == nullptr || found->value("archived", false))) found = &w;
    if (found == nullptr) return Reply::json(404, R"({"message":"workflow not found","code":"workflow_not_found"})");
    return FakePlatform::data(*found);
  });
  platform.route("PUT", one, [](FakePlatform& p, const RecordedRequest& r) {
    if (!p.feature("workflow_declaration")) return FakePlatform::error(405, "method not allowed");
    const std::string project = FakePlatform::segment(r, 2), env = environmentOf(r);
    if (environmentGone(p, env)) return environmentNotFound();
    logCall(p, project, "write");
    json& list = workflowsOf(p, project, env);
    json def = FakePlatform::body(r);
    def["name"] = FakePlatform::segment(r, 4);
    json* w = current(list, def["name"]);
    if (w != nullptr) {
      *w = declared(p, project, env, def, w);
      return FakePlatform::data(*w);
    }
    list.push_back(declared(p, project, env, def, nullptr));
    return FakePlatform::data(list.back(), 201);
  });
  platform.route("PATCH", one, [](FakePlatform& p, const RecordedRequest& r) {
    if (!p.feature("workflow_pause")) return FakePlatform::error(500, "pausing is broken");
    const std::string project = FakePlatform::segment(r, 2), env = environmentOf(r);
    if (environmentGone(p, env)) return environmentNotFound();
    logCall(p, project, "write");
    json* w = current(workflowsOf(p, project, env), FakePlatform::segment(r, 4));
    if (w == nullptr) return Reply::json(404, R"({"message":"workflow not found","code":"workflow_not_found"})");
    (*w)["is_active"] = FakePlatform::body(r).value("is_active", true);
    return FakePlatform::data(*w);
  });
  platform.route("DELETE", one, [](FakePlatform& p, const RecordedRequest& r) {
    if (!p.feature("workflow_declaration")) return FakePlatform::error(404, "not found");
    const std::string project = FakePlatform::segment(r, 2), env = environmentOf(r);
    if (environmentGone(p, env)) return environmentNotFound();
    logCall(p, project, "write");
    json* w = current(workflowsOf(p, project, env), FakePlatform::segment(r, 4));
    if (w == nullptr) return Reply::json(404, R"({"message":"workflow not found","code":"workflow_not_found"})");
    (*w)["archived"] = true;
    (*w)["archived_at"] = "2026-01-01T00:00:00Z";
    return FakePlatform::data(*w);
  });
  // The whole set: listed workflows left out are archived.
  platform.route("PUT", "/api/projects/*/workflows", [](FakePlatform& p, const RecordedRequest& r) {
    const std::string project = FakePlatform::segment(r, 2), env = environmentOf(r);
    if (environmentGone(p, env)) return environmentNotFound();
    logCall(p, project, "write");
    json& list = workflowsOf(p, project, env);
    const json defs = FakePlatform::body(r).value("workflows", json::array());
    for (auto& w : list) {
      bool kept = false;
      for (const auto& d : defs) kept = kept || d.value("name", "") == w["name"];
      if (!kept && !w.value("archived", false)) {
        w["archived"] = true;
        w["archived_at"] = "2026-01-01T00:00:00Z";
      }
    }
    json answer = json::array();
    for (const auto& d : defs) {
      json* w = current(list, d.value("name", ""));
      if (w != nullptr) {
        *w = declared(p, project, env, d, w);
      } else {
        list.push_back(declared(p, project, env, d, nullptr));
        w = &list.back();
      }
      answer.push_back(*w);
    }
    return Reply::json(200, json{{"message", "declared"}, {"data", answer}, {"app", app(p, project, env)}}.dump());
  });
  platform.route("GET", "/api/projects/*/workflows/app", [](FakePlatform& p, const RecordedRequest& r) {
    const std::string project = FakePlatform::segment(r, 2), env = environmentOf(r);
    if (environmentGone(p, env)) return environmentNotFound();
    return FakePlatform::data(app(p, project, env));
  });
  platform.route("PATCH", "/api/projects/*/workflows/app", [](FakePlatform& p, const RecordedRequest& r) {
    const std::string project = FakePlatform::segment(r, 2), env = environmentOf(r);
    if (environmentGone(p, env)) return environmentNotFound();
    const json url = FakePlatform::body(r).value("endpoint_url", json());
    p.area("workflows")["app:" + project + "@" + env] = url.is_string() ? normalisedURL(url.get<std::string>()) : "";
    return FakePlatform::data(app(p, project, env));
  });
}

const bool registered = registerFakeArea("workflows", installWorkflows);

}  // namespace
}  // namespace zervtest
