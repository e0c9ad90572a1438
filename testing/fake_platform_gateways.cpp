// The fake platform's API gateways: one gateway per region (adopted by POST /gateways), its rate limit,
// developer page and custom domain, and its routes.
//
// Records: records()["gateways"][id] is the gateway as the API answers it, its routes inside; a new
// gateway takes its region's name from the regions area (the region's ID when it has none). Knob under
// records()["gateways"]:
//   "_refusals"  how many verify requests answer 422 before the pending domain verifies
// A route's environment is resolved among the project's environments (records()["environments"]
// [project][id], by ID or name in any letter case) and answered with its own name and ID; "production"
// in any letter case is the project's own workload, answered without an environment. A path is stored
// without a trailing slash.
// Features: "route_auth" off is an API that predates route authentication: a new route ignores auth_mode,
// jwt and gateway_only and is answered without auth_mode (a PATCH still sets them).
#include <cctype>
#include <string>

#include "testing/fake_platform.hpp"

namespace zervtest {
namespace {

using json = FakePlatform::json;

json* findGateway(FakePlatform& p, const std::string& id) {
  json& a = p.area("gateways");
  auto it = a.find(id);
  if (it == a.end() || id.starts_with("_")) return nullptr;
  return &*it;
}

json* findRoute(json& gw, const std::string& routeID) {
  for (auto& r : gw["routes"])
    if (r.value("id", "") == routeID) return &r;
  return nullptr;
}

std::string routeURL(const json& gw, const std::string& path) {
  std::string host = gw.value("custom_domain", "");
  if (host.empty()) host = gw.value("host", "");
  return "https://" + host + path;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string storedPath(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Sets the route's environment members from the reference a create names; false: no such environment.
bool setEnvironment(FakePlatform& p, json& route, const std::string& project, const std::string& ref) {
  route["environment"] = "";
  route["environment_id"] = "";
  if (ref.empty() || lower(ref) == "production") return true;
  const json& all = p.area("environments");
  auto envs = all.find(project);
  if (envs == all.end() || !envs->is_object()) return false;
  for (const auto& [id, e] : envs->items()) {
    const std::string name = e.value("name", "");
    if (id != ref && lower(name) != lower(ref)) continue;
    route["environment"] = name;
    route["environment_id"] = id;
    return true;
  }
  return false;
}

// Sets the authentication members a route change or create carries.
void setAuth(json& route, const json& in) {
  if (in.contains("auth_mode")) route["auth_mode"] = in["auth_mode"];
  if (in.contains("jwt")) {
    if (in["jwt"].is_null()) route.erase("jwt");
    else route["jwt"] = in["jwt"];
  }
  if (in.contains("gateway_only")) route["gateway_only"] = in["gateway_only"];
}

void installGateways(FakePlatform& p) {
  p.route("GET", "/api/gateways", [](FakePlatform& p, const RecordedRequest&) {
    json list = json::array();
    for (const auto& [id, gw] : p.area("gateways").items())
      if (!id.starts_with("_")) list.push_back(gw);
    return FakePlatform::data(list);
  });

  p.route("POST", "/api/gateways", [](FakePlatform& p, const RecordedRequest& r) {
    const std::string region = FakePlatform::body(r).value("knative_region_id", "");
    if (region.empty()) return FakePlatform::error(422, "knative_region_id is required");
    json& a = p.area("gateways");
    for (const auto& [id, gw] : a.items())
      if (!id.starts_with("_") && gw.value("knative_region_id", "") == region) return FakePlatform::data(gw);
    const json known = p.record("regions", region);
    const std::string name = known.is_object() ? known.value("name", region) : region;
    const std::string id = p.newID();
    a[id] = json{{"id", id},
                 {"subdomain", "ann"},
                 {"custom_domain", ""},
                 {"status", "active"},
                 {"status_message", ""},
                 {"knative_region_id", region},
                 {"region", {{"id", region}, {"name", name}}},
                 {"host", "ann." + name + ".zerv.example"},
                 {"developer_page", false},
                 {"developer_page_key", ""},
                 {"developer_page_metrics", false},
                 {"description", ""},
                 {"routes", json::array()},
                 {"created_at", "2026-01-01T00:00:00Z"}};
    return FakePlatform::data(a[id], 201);
  });

  p.route("GET", "/api/gateways/*", [](FakePlatform& p, const RecordedRequest& r) {
    json* gw = findGateway(p, FakePlatform::segment(r, 2));
    return gw ? FakePlatform::data(*gw) : FakePlatform::error(404, "gateway not found", "gateway_not_found");
  });

  p.route("PATCH", "/api/gateways/*", [](FakePlatform& p, const RecordedRequest& r) {
    json* gw = findGateway(p, FakePlatform::segment(r, 2));
    if (!gw) return FakePlatform::error(404, "gateway not found", "gateway_not_found");
    json in = FakePlatform::body(r);
    if (in.contains("rate_limit")) {
      if (in["rate_limit"].is_null()) {
        gw->erase("rate_limit");
      } else {
        json limit = in["rate_limit"];
        if (!limit.contains("burst")) limit["burst"] = limit.value("average", 0);
        (*gw)["rate_limit"] = limit;
      }
    }
    if (in.contains("description")) (*gw)["description"] = in["description"].is_null() ? "" : in["description"];
    if (in.contains("developer_page_metrics")) (*gw)["developer_page_metrics"] = in["developer_page_metrics"];
    if (in.contains("developer_page")) {
      const bool on = in["developer_page"].get<bool>();
      (*gw)["developer_page"] = on;
      (*gw)["developer_page_key"] = on ? "dp-" + (*gw)["id"].get<std::string>() : "";
    }
    return FakePlatform::data(*gw);
  });

  p.route("PUT", "/api/gateways/*/custom-domain", [](FakePlatform& p, const RecordedRequest& r) {
    json* gw = findGateway(p, FakePlatform::segment(r, 2));
    if (!gw) return FakePlatform::error(404, "gateway not found", "gateway_not_found");
    const std::string domain = FakePlatform::body(r).value("domain", "");
    (*gw)["custom_domain_pending"] = {
        {"domain", domain},
        {"verification", {{"type", "TXT"}, {"name", "_zerv-challenge." + domain}, {"value", "zerv-verify=tok-" + domain}}},
        {"dns_targets", json::array({{{"type", "CNAME"}, {"name", domain}, {"value", (*gw)["host"]}}})}};
    return FakePlatform::data(*gw);
  });

  p.route("POST", "/api/gateways/*/custom-domain/verify", [](FakePlatform& p, const RecordedRequest& r) {
    json* gw = findGateway(p, FakePlatform::segment(r, 2));
    if (!gw) return FakePlatform::error(404, "gateway not found", "gateway_not_found");
    json& a = p.area("gateways");
    if (!gw->contains("custom_domain_pending")) return FakePlatform::error(422, "no custom domain requested");
    if (a.value("_refusals", 0) > 0) {
      a["_refusals"] = a["_refusals"].get<int>() - 1;
      return FakePlatform::error(422, "TXT record not found");
    }
    (*gw)["custom_domain"] = (*gw)["custom_domain_pending"]["domain"];
    (*gw)["custom_domain_verified_at"] = "2026-01-01T00:00:00Z";
    gw->erase("custom_domain_pending");
    for (auto& route : (*gw)["routes"]) route["url"] = routeURL(*gw, route.value("path", ""));
    return FakePlatform::data(*gw);
  });

  p.route("DELETE", "/api/gateways/*/custom-domain", [](FakePlatform& p, const RecordedRequest& r) {
    json* gw = findGateway(p, FakePlatform::segment(r, 2));
    if (!gw) return FakePlatform::error(404, "gateway not found", "gateway_not_found");
    (*gw)["custom_domain"] = "";
    gw->erase("custom_domain_pending");
    gw->erase("custom_domain_verified_at");
    return FakePlatform::data(*gw);
  });

  p.route("POST", "/api/gateways/*/routes", [](FakePlatform& p, const RecordedRequest& r) {
    json* gw = findGateway(p, FakePlatform::segment(r, 2));
    if (!gw) return FakePlatform::error(404, "gateway not found", "gateway_not_found");
    json in = FakePlatform::body(r);
    const std::string path = storedPath(in.value("path", ""));
    for (const auto& existing : (*gw)["routes"])
      if (existing.value("path", "") == path) return FakePlatform::error(409, "path already routed");
    json route{{"id", p.newID()},
               {"path", path},
               {"methods", in.value("methods", json::array())},
               {"project_id", in.value("project_id", "")},
               {"url", routeURL(*gw, path)},
               {"gateway_only", false}};
    // The answer names the route's project with its ID, name and slug, where the ID is one of a project.
    const json& projects = p.area("projects");
    if (auto pr = projects.find(in.value("project_id", "")); pr != projects.end() && pr->is_object())
      route["project"] = {{"id", pr->value("id", "")}, {"name", pr->value("name", "")}, {"slug", pr->value("slug", "")}};
    if (!setEnvironment(p, route, in.value("project_id", ""), in.value("environment", "")))
      return Reply::json(404, R"({"message":"Environment not found.","code":"environment_not_found"})");
    if (p.feature("route_auth")) {
      route["auth_mode"] = "public";
      setAuth(route, in);
    }
    (*gw)["routes"].push_back(route);
    return FakePlatform::data(route, 201);
  });

  p.route("PATCH", "/api/gateways/*/routes/*", [](FakePlatform& p, const RecordedRequest& r) {
    json* gw = findGateway(p, FakePlatform::segment(r, 2));
    json* route = gw ? findRoute(*gw, FakePlatform::segment(r, 4)) : nullptr;
    if (!route) return FakePlatform::error(404, "route not found", "route_not_found");
    json in = FakePlatform::body(r);
    setAuth(*route, in);
    if (in.contains("path")) {
      (*route)["path"] = storedPath(in["path"].get<std::string>());
      (*route)["url"] = routeURL(*gw, (*route)["path"].get<std::string>());
    }
    if (in.contains("methods")) (*route)["methods"] = in["methods"].is_null() ? json::array() : in["methods"];
    return FakePlatform::data(*route);
  });

  p.route("DELETE", "/api/gateways/*/routes/*", [](FakePlatform& p, const RecordedRequest& r) {
    json* gw = findGateway(p, FakePlatform::segment(r, 2));
    if (!gw) return FakePlatform::error(404, "gateway not found", "gateway_not_found");
    json& routes = (*gw)["routes"];
    const std::string id = FakePlatform::segment(r, 4);
    for (auto it = routes.begin(); it != routes.end(); ++it) {
      if (it->value("id", "") != id) continue;
      routes.erase(it);
      return FakePlatform::noContent();
    }
    return FakePlatform::error(404, "route not found", "route_not_found");
  });
}

const bool registered = registerFakeArea("gateways", installGateways);

}  // namespace
}  // namespace zervtest
