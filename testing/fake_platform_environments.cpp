// The environments area of the fake platform: a project's environments (production is its primary one),
// their deploy strategies and their own secrets.
//
// Records:
//   environments[project][id]          the environment; `seedEnvironments` makes production ("e0")
//   environment_strategies[project][id] {"own", "inherited"} of an environment: "own" holds the settings
//                                      it sets itself (shaped like the settings); it deploys with the
//                                      project's settings (project_strategies) with those on top
//   environment_secrets[project][environment][name]  {"value", "version"}, under the environment's ID when
//                                      the path names an environment of the record (by ID or by name),
//                                      else under the path's text
//   environments_meta                  {"hidden": true}: answers leave out overrides.env_vars (a caller
//                                      without env.view), "made" counter
// The deploy strategy of an environment is the project's deploy-strategy path with the environment in
// the query (GET) or the body (PUT); without one the projects area answers.
#include "testing/fake_platform.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;
using P = FakePlatform;

json& envsOf(P& p, const std::string& project) {
  json& e = p.area("environments")[project];
  if (!e.is_object()) e = json::object();
  return e;
}

json* findEnv(P& p, const std::string& project, const std::string& ref) {
  for (auto& [id, e] : envsOf(p, project).items())
    if (id == ref || e["name"] == ref) return &e;
  return nullptr;
}

// Where an environment's secrets are kept: the path may name the environment by its ID or its name.
std::string secretsKey(P& p, const std::string& project, const std::string& ref) {
  json* e = findEnv(p, project, ref);
  return e ? (*e)["id"].get<std::string>() : ref;
}

// The overrides are saved as a whole: without a timed warmer of its own the environment follows the
// project's again (reported, like a new environment's, without rows).
void setOverrides(json& e, json o) {
  if (o.contains("scale_schedule")) {
    e["scale_schedule"] = o["scale_schedule"];
    e["scale_schedule_inherited"] = false;
    o.erase("scale_schedule");
  } else {
    e["scale_schedule"] = json::array();
    e["scale_schedule_inherited"] = true;
  }
  e["overrides"] = o;
}

// An environment's own URL is on the function domain of the region it runs in: the project's region's
// domain, or its own region's.
std::string regionURL(const std::string& workload, const std::string& region, const std::string& projectRegion) {
  return "https://" + workload + (region == projectRegion ? "" : "." + region) + ".example.test";
}

json view(P& p, json e) {
  if (p.area("environments_meta").value("hidden", false) && e.contains("overrides")) {
    e["overrides"].erase("env_vars");
    e["overrides"]["env_vars_hidden"] = true;
  }
  return e;
}

json followsProject() { return {{"own", json::object()}, {"inherited", true}}; }

// What the environment deploys with: the project's settings, with those it sets itself on top.
json strategy(P& p, const std::string& project, const std::string& id) {
  json& all = p.area("environment_strategies")[project];
  json s = all.is_object() && all.contains(id) ? all[id] : followsProject();
  json settings = p.record("project_strategies", project);
  if (!settings.is_object())
    settings = {{"strategy", "direct"},
                {"blue_green",
                 {{"auto_promote", true}, {"health_path", nullptr}, {"health_checks", 3}, {"keep_previous_minutes", 10}}},
                {"canary",
                 {{"steps", {10, 50, 100}}, {"interval_minutes", 5}, {"error_rate_threshold", nullptr},
                  {"p95_threshold_ms", nullptr}}}};
  const json own = s.value("own", json::object());
  if (own.contains("strategy")) settings["strategy"] = own["strategy"];
  for (const char* part : {"blue_green", "canary"})
    if (own.contains(part))
      for (auto& [k, v] : own[part].items()) settings[part][k] = v;
  settings["own"] = own;
  settings["inherited"] = s.value("inherited", true);
  settings["environment"] = id;
  return settings;
}

Reply notFound() { return Reply::json(404, R"({"message":"no such environment","code":"environment_not_found"})"); }

void installEnvironments(P& platform) {
  platform.route("GET", "/api/projects/*/environments", [](P& p, const RecordedRequest& r) {
    json list = json::array();
    for (auto& [id, e] : envsOf(p, P::segment(r, 2)).items()) list.push_back(view(p, e));
    return P::data(list);
  });
  platform.route("GET", "/api/projects/*/environments/*", [](P& p, const RecordedRequest& r) {
    json* e = findEnv(p, P::segment(r, 2), P::segment(r, 4));
    return e ? P::data(view(p, *e)) : notFound();
  });
  platform.route("POST", "/api/projects/*/environments", [](P& p, const RecordedRequest& r) {
    const std::string project = P::segment(r, 2);
    json in = P::body(r);
    std::string name = in.value("name", "");
    if (name.empty()) return P::error(422, "name is required");
    if (findEnv(p, project, name)) return P::error(409, "environment " + name + " exists");
    json& meta = p.area("environments_meta");
    int n = meta.value("made", 0) + 1;
    meta["made"] = n;
    std::string id = "e" + std::to_string(n);
    json project_ = p.record("projects", project);
    std::string workload = project_.is_null() ? "web" : project_.value("slug", project_.value("name", "web"));
    // Without a region of its own it runs in (and follows) the project's.
    std::string projectRegion = project_.is_object() ? project_.value("knative_region_id", "r1") : "r1";
    json e = {{"id", id},
              {"name", name},
              {"is_primary", false},
              {"workload_name", workload + "-" + name},
              {"knative_region_id", in.value("knative_region_id", projectRegion)},
              {"own_region", in.contains("knative_region_id")},
              {"position", in.value("position", 10)},
              {"requires_approval", in.value("requires_approval", false)},
              {"git_branch", in.value("git_branch", "")},
              {"auto_deploy", in.value("auto_deploy", false)},
              {"inherit_secrets", in.value("inherit_secrets", true)},
              {"url", regionURL(workload + "-" + name, in.value("knative_region_id", projectRegion), projectRegion)},
              {"default_url",
               regionURL(workload + "-" + name, in.value("knative_region_id", projectRegion), projectRegion)},
              {"overrides", json::object()},
              {"scale_schedule", json::array()},
              {"scale_schedule_inherited", true}};
    setOverrides(e, in.value("overrides", json::object()));
    envsOf(p, project)[id] = e;
    p.area("environment_strategies")[project][id] = followsProject();
    return P::data(view(p, e), 201);
  });
  platform.route("PATCH", "/api/projects/*/environments/*", [](P& p, const RecordedRequest& r) {
    json* e = findEnv(p, P::segment(r, 2), P::segment(r, 4));
    if (!e) return notFound();
    json in = P::body(r);
    const std::string before = e->value("knative_region_id", "");
    for (auto& [k, v] : in.items())
      if (k != "overrides") (*e)[k] = v;
    if (in.contains("overrides")) setOverrides(*e, in["overrides"]);
    // A region of its own moves the workload there, onto that region's function domain.
    if (in.contains("knative_region_id") && in["knative_region_id"] != before) {
      json project = p.record("projects", P::segment(r, 2));
      const std::string projectRegion = project.is_object() ? project.value("knative_region_id", "r1") : "r1";
      (*e)["own_region"] = true;
      (*e)["default_url"] = regionURL(e->value("workload_name", ""), (*e)["knative_region_id"], projectRegion);
      (*e)["url"] = (*e)["default_url"];
    }
    return P::data(view(p, *e));
  });
  platform.route("DELETE", "/api/projects/*/environments/*", [](P& p, const RecordedRequest& r) {
    const std::string project = P::segment(r, 2);
    json* e = findEnv(p, project, P::segment(r, 4));
    if (e) envsOf(p, project).erase((*e)["id"].get<std::string>());
    return Reply::json(200, R"({"incomplete":true})");
  });

  platform.route("GET", "/api/projects/*/deploy-strategy", [](P& p, const RecordedRequest& r) {
    return P::data(strategy(p, P::segment(r, 2), P::query(r, "environment")));
  });
  platform.route("PUT", "/api/projects/*/deploy-strategy", [](P& p, const RecordedRequest& r) {
    const std::string project = P::segment(r, 2);
    json in = P::body(r);
    std::string id = in.value("environment", "");
    json& s = p.area("environment_strategies")[project][id];
    if (in.value("reset", false)) {
      s = followsProject();
    } else {
      // Every setting sent becomes the environment's own (a null one too: it clears what it inherits).
      json& own = s["own"];
      if (in.contains("strategy")) own["strategy"] = in["strategy"];
      for (const char* part : {"blue_green", "canary"})
        if (in.contains(part) && in[part].is_object())
          for (auto& [k, v] : in[part].items()) own[part][k] = v;
      s["inherited"] = false;
    }
    return P::data(strategy(p, project, id));
  });

  // An environment's own secrets; the project's secrets show with scope "project".
  platform.route("GET", "/api/projects/*/environments/*/secrets", [](P& p, const RecordedRequest& r) {
    const std::string project = P::segment(r, 2);
    json list = json::array();
    json projectSecrets = p.record("project_secrets", project);
    if (projectSecrets.is_object())
      for (auto& [name, s] : projectSecrets.items()) list.push_back({{"name", name}, {"scope", "project"}, {"version", 1}});
    json own = p.area("environment_secrets")[project][secretsKey(p, project, P::segment(r, 4))];
    if (own.is_object())
      for (auto& [name, s] : own.items())
        list.push_back({{"name", name}, {"scope", "environment"}, {"version", s["version"]}});
    return Reply::json(200, json{{"data", list}, {"inherit_secrets", true}}.dump());
  });
  platform.route("PUT", "/api/projects/*/environments/*/secrets/*", [](P& p, const RecordedRequest& r) {
    const std::string project = P::segment(r, 2);
    json& s = p.area("environment_secrets")[project][secretsKey(p, project, P::segment(r, 4))][P::segment(r, 6)];
    s["value"] = P::body(r).value("value", "");
    s["version"] = s.value("version", 0) + 1;
    return P::data({{"name", P::segment(r, 6)}, {"scope", "environment"}, {"version", s["version"]}});
  });
  platform.route("DELETE", "/api/projects/*/environments/*/secrets/*", [](P& p, const RecordedRequest& r) {
    const std::string project = P::segment(r, 2);
    json& own = p.area("environment_secrets")[project][secretsKey(p, project, P::segment(r, 4))];
    if (own.is_object()) own.erase(P::segment(r, 6));
    return P::noContent();
  });
}

const bool registered = registerFakeArea("environments", installEnvironments);

}  // namespace

// Production, the primary environment of `project` ("e0"), as a new project has it.
void seedProduction(FakePlatform& platform, const std::string& project, const std::string& workload) {
  platform.with([&](json&) {
    envsOf(platform, project)["e0"] = {{"id", "e0"},
                                       {"name", "production"},
                                       {"is_primary", true},
                                       {"workload_name", workload},
                                       {"knative_region_id", "r1"},
                                       {"position", 1000},
                                       {"requires_approval", true},
                                       {"url", "https://" + workload + ".example.test"}};
  });
}

}  // namespace zervtest
