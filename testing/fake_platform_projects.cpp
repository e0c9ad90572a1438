// The projects area of the fake platform: projects with their trigger lists, network settings, deploy
// strategies and global placements, filling in defaults as the platform does.
//
// Records:
//   projects[id]            the project as GET /api/projects/{id} answers it (config.secret_env_keys is
//                           added from project_secrets when the "secrets" feature is on)
//   project_triggers[id]    its trigger list; absent: the project's trigger API answers 404
//   project_networks[id]    its network settings with "callers"
//   project_strategies[id]  its deploy strategy
//   project_globals[id]     its global placement; absent: the placement API answers 404
//   trigger_secrets[id][trigger ID][key]  the values of trigger secrets
//   project_secrets[id][name]  the project's secret variables: {"source":"zerv","value":...} or
//                           {"source":"external","reference":{...}} (the env_vars area serves them)
//   projects_meta           counters (versions, trigger IDs per project)
// Features: "triggers" and "global" off answer 404 for every project.
#include <cctype>
#include <set>
#include <string>

#include "testing/fake_platform_projects.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;
using P = FakePlatform;

// Lower-cases the name and turns spaces and underscores into dashes, so "My_App 1" becomes
// "my-app-1"; other characters stay. The slug ends up in the endpoint URL and the internal name.
// The cast to unsigned char is needed because std::tolower is undefined for negative values.
std::string slugOf(std::string name) {
  for (char& c : name) c = c == ' ' || c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// The handlers also pass "route" here, to answer as an API that lacks the endpoint.
Reply notFound(const std::string& what) { return P::error(404, what + " not found"); }

// Segments count from 0 after the leading slash: in /api/projects/p1/network, "api" is 0,
// "projects" is 1 and the ID "p1" is 2.
std::string projectID(const RecordedRequest& r) { return P::segment(r, 2); }

// Looks a record up without creating it, which operator[] on the area would do. That matters
// because an absent record has a meaning here: the handlers answer 404 for it. The pointer leads
// into the stored record, so writes through it last.
json* find(P& p, const char* area, const std::string& id) {
  json& a = p.area(area);
  auto it = a.find(id);
  return it == a.end() ? nullptr : &*it;
}

// What the platform derives from a configuration: the zone a schedule runs in, and the port a container
// serves on when it is given none.
void settle(json& project) {
  json& c = project["config"];
  // A missing port list and an empty one are treated alike; a list with entries is kept as given.
  if (project.value("service_type", "") == "caas" && (!c.contains("ports") || c["ports"].empty()))
    c["ports"] = json::array({80});
  // The zone is derived anew on each call, so a project that leaves the schedule type also loses
  // the effective zone. An empty schedule_timezone counts as UTC.
  if (c.value("trigger_type", "") == "schedule") {
    std::string zone = c.value("schedule_timezone", "");
    c["schedule_effective_timezone"] = zone.empty() ? "UTC" : zone;
  } else {
    c.erase("schedule_effective_timezone");
  }
}

// A configuration change saves a new version (the deployments area lists them).
void newVersion(P& p, json& project) {
  // One counter serves all projects, while "number" counts within a project. If project A holds
  // ver1, the first version of project B gets the ID "ver2" and the label "v2" but the number 1.
  json& meta = p.area("projects_meta");
  int n = meta.value("versions", 0) + 1;
  meta["versions"] = n;
  project["latest_version"] = {{"id", "ver" + std::to_string(n)}, {"label", "v" + std::to_string(n)}};
  // The list is keyed by the project's ID, so the project must carry its "id" before this is
  // called.
  json& versions = p.area("project_versions")[project.value("id", "")];
  if (!versions.is_array()) versions = json::array();
  versions.push_back({{"id", "ver" + std::to_string(n)},
                      {"number", versions.size() + 1},
                      {"label", "v" + std::to_string(n)}});
  // Settling comes last so that the derived ports and time zone match the configuration just
  // saved.
  settle(project);
}

// The project as the API answers it.
json view(P& p, const json& project) {
  // Works on a copy: the secret names are added to the answer only and never get into the stored
  // project.
  json out = project;
  // With the feature on, the member is present even for a project without secrets, as an empty
  // list. Only names are listed, not values.
  if (p.feature("secrets")) {
    json keys = json::array();
    if (json* s = find(p, "project_secrets", project.value("id", "")))
      for (auto& [k, v] : s->items()) keys.push_back(k);
    out["config"]["secret_env_keys"] = keys;
  }
  return out;
}

// Builds the region entries in the order of the IDs, with the position equal to the index. For ids
// ["eu", "us"] and primary "us", "eu" is secondary at position 0 and "us" is primary at position
// 1.
json regionsOf(const json& ids, const json& primary) {
  json out = json::array();
  for (std::size_t i = 0; i < ids.size(); ++i)
    out.push_back({{"region_id", ids[i]},
                   {"region_name", "Region " + ids[i].get<std::string>()},
                   {"role", ids[i] == primary ? "primary" : "secondary"},
                   {"position", i},
                   {"status", "active"}});
  return out;
}

// The starting settings of a new trigger, and also the base to which a replaced configuration is
// reset. A type not named here, "http" among them, starts with an empty object.
json defaultTriggerConfig(const std::string& type) {
  if (type == "schedule") return {{"timezone", ""}};
  if (type == "webhook") return {{"verify", "hmac"}};
  if (type == "kafka") return {{"group", "zerv"}, {"start", "latest"}};
  return json::object();
}

// Trigger IDs count per project.
json trigger(P& p, const std::string& project, const std::string& type, const std::string& name, bool enabled,
             json config) {
  // The counter only goes up, so an ID is not given out twice within a project: after tr1 and tr2,
  // dropping tr2 and adding another trigger gives tr3. Secret values are stored under these IDs,
  // so reuse would hand a new trigger the old values.
  json& ids = p.area("projects_meta")["trigger_ids"];
  int n = (ids.contains(project) ? ids[project].get<int>() : 0) + 1;
  ids[project] = n;
  std::string id = "tr" + std::to_string(n);
  json t = {{"id", id},         {"name", name},       {"type", type}, {"enabled", enabled}, {"primary", false},
            {"config", config}, {"secrets", json::array()}};
  if (type == "webhook") t["url"] = "https://hooks.example.test/" + id;
  return t;
}

// Primary flag, runs_on and zones of a list; the project's trigger type follows the primary one.
void settleTriggers(P& p, const std::string& id) {
  json& list = p.area("project_triggers")[id];
  // May be null when no such project is stored; the list is then settled on its own.
  json* project = find(p, "projects", id);
  bool primary = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    json& t = list[i];
    std::string type = t["type"];
    t["position"] = i;
    // The first enabled trigger in list order is the primary one. For disabled, enabled, enabled
    // the flags come out false, true, false. With none enabled there is no primary, and the
    // project keeps the trigger type it had.
    t["primary"] = !primary && t["enabled"].get<bool>();
    primary = primary || t["primary"].get<bool>();
    // Being disabled outranks the type; types other than http and schedule run on the gateway.
    t["runs_on"] = !t["enabled"].get<bool>() ? "disabled"
                   : type == "http"           ? "service"
                   : type == "schedule"       ? "cronjob"
                                              : "gateway";
    if (type == "schedule") t["effective_timezone"] = "UTC";
    if (t["primary"].get<bool>() && project) {
      (*project)["config"]["trigger_type"] = type;
      // The effective schedule zone depends on the trigger type just written, so the project has
      // to be settled again.
      settle(*project);
    }
  }
}

// Builds the whole list anew from the specs. A spec that matches an earlier trigger by name and
// type continues it, with its ID, URL and secrets; any other spec makes a new trigger. Earlier
// triggers that no spec matches drop out, and the order of the specs becomes the order of the
// list.
void replaceTriggers(P& p, const std::string& id, const json& specs) {
  json old = p.area("project_triggers")[id];
  json list = json::array();
  json& values = p.area("trigger_secrets")[id];
  if (!values.is_object()) values = json::object();
  for (const json& s : specs) {
    std::string type = s.at("type");
    std::string name = s.value("name", "");
    if (name.empty()) {
      // An unnamed trigger is named after its type, with a number if that type already occurs
      // earlier in the new list. Two unnamed http specs become "http" and "http-2"; the count
      // includes triggers of that type with names of their own.
      int same = 0;
      for (const json& t : list) same += t["type"] == type;
      name = same == 0 ? type : type + "-" + std::to_string(same + 1);
    }
    json t;
    for (const json& o : old)
      if (o["name"] == name && o["type"] == type) t = o;
    // Nothing matched, so a new ID is drawn. Renaming a trigger or changing its type therefore
    // gives a new ID and an empty secret list.
    if (t.is_null()) t = trigger(p, id, type, name, true, defaultTriggerConfig(type));
    if (s.contains("enabled")) t["enabled"] = s["enabled"];
    if (s.contains("config")) {
      // A given configuration replaces the earlier one rather than merging with it: settings left
      // out return to their defaults. A spec without "config" leaves the earlier settings alone.
      t["config"] = defaultTriggerConfig(type);
      for (auto& [k, val] : s["config"].items())
        if (type != "webhook" || k == "path") t["config"][k] = val;  // a webhook knows no other setting
    }
    if (s.contains("secrets")) {
      // Secrets, unlike the configuration, are merged: names the spec does not mention stay. The
      // trigger carries only the sorted names, while the values are kept apart under
      // trigger_secrets by trigger ID, so the trigger answers do not show them.
      std::set<std::string> names(t["secrets"].begin(), t["secrets"].end());
      json& mine = values[t["id"].get<std::string>()];
      if (!mine.is_object()) mine = json::object();
      for (auto& [k, val] : s["secrets"].items()) {
        // An empty value removes the secret; name and value go together so that the two records
        // agree.
        if (val == "") {
          names.erase(k);
          mine.erase(k);
        } else {
          names.insert(k);
          mine[k] = val;
        }
      }
      t["secrets"] = names;
    }
    list.push_back(t);
  }
  p.area("project_triggers")[id] = list;
  // Needs the new list in place, since it works on the stored one and sets positions, primary
  // flags and the project's trigger type there.
  settleTriggers(p, id);
}

// Makes a project and the records that belong to it: secrets, first trigger, network, strategy
// and, for a global one, placement. Name, service_type and knative_region_id must be present, as
// at() throws without them; the POST handler checks this beforehand. An empty ID draws a new one.
json create(P& p, const json& in, std::string id = "") {
  if (id.empty()) id = p.newID();
  std::string name = in.at("name");
  std::string type = in.at("service_type");
  std::string region = in.at("knative_region_id");
  json c = in.value("config", json::object());
  // Secret values are taken out of the configuration before it is stored, because the
  // configuration is answered as it stands. They go to project_secrets below.
  json secrets = c.contains("secret_env_vars") ? c["secret_env_vars"] : json::object();
  c.erase("secret_env_vars");
  if (type == "faas" && !c.contains("handler")) c["handler"] = "main.handler";
  if (type == "xaas" && !c.contains("filename")) c["filename"] = "main.js";
  if (!c.contains("cpu")) c["cpu"] = "100m";
  if (!c.contains("memory_mb")) c["memory_mb"] = 256;
  if (!c.contains("timeout_seconds")) c["timeout_seconds"] = 30;
  if (!c.contains("min_scale")) c["min_scale"] = 0;
  if (!c.contains("max_scale")) c["max_scale"] = 10;
  if (!c.contains("scale_to_zero")) c["scale_to_zero"] = true;
  std::string runtime = in.value("runtime", "");
  // The default version depends on the runtime: "3.12" for python, "20" for node, and an empty
  // string for others.
  std::string version = in.value("runtime_version", runtime == "python" ? "3.12" : runtime == "node" ? "20" : "");
  std::string slug = slugOf(name);
  json project = {{"id", id},
                  {"name", name},
                  {"slug", slug},
                  {"service_type", type},
                  {"runtime", runtime},
                  {"runtime_version", version},
                  {"description", in.value("description", "")},
                  {"knative_region_id", region},
                  {"region", {{"id", region}, {"name", "Region " + region}}},
                  {"config", c},
                  {"endpoint_url", "https://" + slug + ".example.test"},
                  {"placement", in.value("placement", "regional")}};
  // Runs before the project is stored because it writes latest_version and the derived settings
  // into this local object; the copy stored next then includes them.
  newVersion(p, project);
  p.area("projects")[id] = project;
  json& stored = p.area("project_secrets")[id];
  // Starts from an empty object, so creating over an existing ID does not inherit its secrets.
  stored = json::object();
  for (auto& [k, v] : secrets.items())
    if (v != "") stored[k] = {{"source", "zerv"}, {"value", v}};

  // A project starts with one enabled trigger, named after its type. For a schedule, the cron
  // expression is copied from the configuration's "schedule".
  std::string triggerType = c.value("trigger_type", "http");
  json first = trigger(p, id, triggerType, triggerType, true, defaultTriggerConfig(triggerType));
  if (triggerType == "schedule") first["config"]["cron"] = c.value("schedule", "");
  p.area("project_triggers")[id] = json::array({first});
  // Both the project and its trigger list must be stored by now: this looks them up by ID and
  // writes the primary trigger's type into the stored project.
  settleTriggers(p, id);
  p.area("project_networks")[id] = {{"access_mode", "public"},
                                     {"allowed_cidrs", json::array()},
                                     {"internal_name", slug + ".acme"},
                                     {"internal_url", "http://" + slug + ".acme.internal"},
                                     {"callers", json::array()}};
  // Both parts are stored whichever strategy is active, so a later PUT can change single members
  // of either one. A null threshold or path is a member without a value, not a missing one.
  p.area("project_strategies")[id] = {
      {"strategy", "direct"},
      {"blue_green",
       {{"auto_promote", true}, {"health_path", nullptr}, {"health_checks", 3}, {"keep_previous_minutes", 10}}},
      {"canary",
       {{"steps", {10, 50, 100}}, {"interval_minutes", 5}, {"error_rate_threshold", nullptr},
        {"p95_threshold_ms", nullptr}}}};
  // Only a global project gets this record, and its presence is what globalServed tests. Such a
  // request must carry region_ids, since at() throws without it.
  if (project["placement"] == "global") {
    p.area("project_globals")[id] = {{"mode", in.value("global_mode", "ha")},
                                      {"failover", "automatic"},
                                      {"failover_after_seconds", 60},
                                      {"hostname", slug + ".global.example.test"},
                                      {"primary_region_id", region},
                                      {"regions", regionsOf(in.at("region_ids"), region)},
                                      {"bindings",
                                       {{{"binding_id", "b1"}, {"name", "db"}, {"type", "postgres"},
                                         {"access", "link"}, {"home_region_id", region}}}}};
  }
  return project;
}

// Applies a configuration change: members replace the stored ones; secret_env_vars set ("" removes)
// the project's secrets.
void changeConfig(P& p, json& project, const json& config) {
  // Replacement goes one level deep: a nested object or list in the change takes the place of the
  // stored one as a whole, and members not named stay.
  for (auto& [k, v] : config.items()) {
    if (k == "secret_env_vars") {
      json& stored = p.area("project_secrets")[project["id"].get<std::string>()];
      if (!stored.is_object()) stored = json::object();
      for (auto& [name, value] : v.items()) {
        if (value == "") stored.erase(name);
        else stored[name] = {{"source", "zerv"}, {"value", value}};
      }
      continue;
    }
    project["config"][k] = v;
  }
  // Runs once per change, however many members it has, and also when only secrets were changed.
  newVersion(p, project);
}

// An empty trigger list still counts as served. Only a missing list, a missing project or the
// feature being off leads to 404.
bool triggersServed(P& p, const std::string& id) {
  return p.feature("triggers") && find(p, "projects", id) && find(p, "project_triggers", id);
}

bool globalServed(P& p, const std::string& id) { return p.feature("global") && find(p, "project_globals", id); }

// The handlers capture nothing and get the platform as a parameter, so what they remember between
// requests lives in its areas.
void installProjects(P& platform) {
  platform.route("GET", "/api/projects", [](P& p, const RecordedRequest&) {
    json list = json::array();
    for (auto& [id, project] : p.area("projects").items()) list.push_back(view(p, project));
    return P::data(list);
  });
  platform.route("POST", "/api/projects", [](P& p, const RecordedRequest& r) {
    json in = P::body(r);
    if (!in.contains("name") || !in.contains("service_type") || !in.contains("knative_region_id"))
      return P::error(422, "name, service_type and knative_region_id are required");
    return P::data(view(p, create(p, in)), 201);
  });
  platform.route("GET", "/api/projects/*", [](P& p, const RecordedRequest& r) {
    json* project = find(p, "projects", projectID(r));
    return project ? P::data(view(p, *project)) : notFound("project");
  });
  platform.route("PUT", "/api/projects/*", [](P& p, const RecordedRequest& r) {
    json* project = find(p, "projects", projectID(r));
    if (!project) return notFound("project");
    json in = P::body(r);
    // Only a "config" member saves a new version; changing the description or the region does not.
    if (in.contains("description")) (*project)["description"] = in["description"];
    if (in.contains("knative_region_id")) (*project)["knative_region_id"] = in["knative_region_id"];
    if (in.contains("config")) changeConfig(p, *project, in["config"]);
    return P::data(view(p, *project));
  });
  platform.route("DELETE", "/api/projects/*", [](P& p, const RecordedRequest& r) {
    std::string id = projectID(r);
    if (!p.area("projects").contains(id)) return notFound("project");
    // The counters in projects_meta are left out, so a project made again under the same ID
    // continues its trigger IDs instead of starting at tr1.
    for (const char* a : {"projects", "project_triggers", "project_networks", "project_strategies", "project_globals",
                          "trigger_secrets", "project_secrets", "project_versions"})
      p.area(a).erase(id);
    return P::noContent();
  });

  platform.route("GET", "/api/projects/*/triggers", [](P& p, const RecordedRequest& r) {
    std::string id = projectID(r);
    if (!triggersServed(p, id)) return notFound("route");
    return P::data(p.area("project_triggers")[id]);
  });
  platform.route("PUT", "/api/projects/*/triggers", [](P& p, const RecordedRequest& r) {
    std::string id = projectID(r);
    if (!triggersServed(p, id)) return notFound("route");
    // A body without "triggers" counts as an empty list and removes all the triggers.
    replaceTriggers(p, id, P::body(r).value("triggers", json::array()));
    return P::data(p.area("project_triggers")[id]);
  });

  platform.route("GET", "/api/projects/*/network", [](P& p, const RecordedRequest& r) {
    json* n = find(p, "project_networks", projectID(r));
    return n ? P::data(*n) : notFound("project");
  });
  platform.route("PUT", "/api/projects/*/network", [](P& p, const RecordedRequest& r) {
    json* n = find(p, "project_networks", projectID(r));
    if (!n) return notFound("project");
    // The address list is kept only in allowlist mode; changing to another mode empties it.
    json in = P::body(r);
    (*n)["access_mode"] = in["access_mode"];
    (*n)["allowed_cidrs"] = in["access_mode"] == "allowlist" ? in.value("allowed_cidrs", json::array()) : json::array();
    // A copy, so that leaving the callers out of the answer does not remove them from the record.
    json answer = *n;
    answer.erase("callers");  // a change answers without the callers
    return P::data(answer);
  });
  platform.route("POST", "/api/projects/*/network/callers", [](P& p, const RecordedRequest& r) {
    json* n = find(p, "project_networks", projectID(r));
    if (!n) return notFound("project");
    json c = {{"caller", P::body(r).value("caller", "")}, {"organization", "acme"}, {"cross_tenant", false}};
    (*n)["callers"].push_back(c);
    return P::data(c);
  });
  platform.route("DELETE", "/api/projects/*/network/callers/*", [](P& p, const RecordedRequest& r) {
    json* n = find(p, "project_networks", projectID(r));
    if (!n) return notFound("project");
    json& callers = (*n)["callers"];
    std::string caller = P::segment(r, 5);
    for (auto it = callers.begin(); it != callers.end(); ++it)
      if ((*it)["caller"] == caller) {
        // Erasing invalidates the iterator, so the handler returns at once; the first matching
        // caller is the one removed.
        callers.erase(it);
        return P::noContent();
      }
    return notFound("caller");
  });

  // The project's own strategy; with an environment (query or body) the environments area answers.
  platform.route("GET", "/api/projects/*/deploy-strategy", [](P& p, const RecordedRequest& r) {
    if (!P::query(r, "environment").empty()) return P::pass();
    json* s = find(p, "project_strategies", projectID(r));
    return s ? P::data(*s) : notFound("project");
  });
  platform.route("PUT", "/api/projects/*/deploy-strategy", [](P& p, const RecordedRequest& r) {
    json in = P::body(r);
    // Checked before the lookup, so a request for an environment is passed on whether or not the
    // project has a strategy here.
    if (in.contains("environment")) return P::pass();
    json* s = find(p, "project_strategies", projectID(r));
    if (!s) return notFound("project");
    if (in.contains("strategy")) (*s)["strategy"] = in["strategy"];
    // Merges member by member: {"canary": {"interval_minutes": 15}} changes the interval and keeps
    // the steps and thresholds.
    for (const char* part : {"blue_green", "canary"})
      if (in.contains(part))
        for (auto& [k, v] : in[part].items()) (*s)[part][k] = v;
    return P::data(*s);
  });

  platform.route("GET", "/api/projects/*/global", [](P& p, const RecordedRequest& r) {
    std::string id = projectID(r);
    return globalServed(p, id) ? P::data(p.area("project_globals")[id]) : notFound("route");
  });
  platform.route("PUT", "/api/projects/*/global", [](P& p, const RecordedRequest& r) {
    std::string id = projectID(r);
    if (!globalServed(p, id)) return notFound("route");
    json in = P::body(r);
    json& g = p.area("project_globals")[id];
    for (const char* k : {"mode", "failover", "primary_region_id"})
      if (in.contains(k)) g[k] = in[k];
    // Without region_ids in the request, the present regions are kept in their order. The entries
    // are still rebuilt, because a changed primary_region_id, already stored above, shifts the
    // roles.
    json ids = json::array();
    for (const json& region : g["regions"]) ids.push_back(region["region_id"]);
    g["regions"] = regionsOf(in.value("region_ids", ids), g["primary_region_id"]);
    // The primary region is the project's home region.
    if (json* project = find(p, "projects", id)) {
      (*project)["knative_region_id"] = g["primary_region_id"];
      (*project)["region"] = {{"id", g["primary_region_id"]},
                              {"name", "Region " + g["primary_region_id"].get<std::string>()}};
    }
    return P::data(g);
  });
}

// The call runs while the program's static objects are initialised, which is how the area gets
// registered; the variable only gives the call a place to stand.
const bool registered = registerFakeArea("projects", installProjects);

}  // namespace

// Creates a project as the POST route does, then lays the given fields over the stored record.
// Each field replaces the whole member, so a "config" here discards the defaults filled in by
// create, and nothing is settled afterwards: the values stay exactly as given.
json seedProject(FakePlatform& platform, const json& in, const json& fields) {
  return platform.with([&](json&) {
    json project = create(platform, in, fields.value("id", ""));
    std::string id = project["id"];
    json& stored = platform.area("projects")[id];
    for (auto& [k, v] : fields.items()) stored[k] = v;
    // A null latest_version asks for a project without one, so the member is removed rather than
    // answered as null.
    if (stored.contains("latest_version") && stored["latest_version"].is_null()) stored.erase("latest_version");
    // Returns the stored record, which includes the given fields and the trigger type set during
    // creation.
    return stored;
  });
}

}  // namespace zervtest
