// zerv_project end to end: the built provider, driven as Terraform drives it, against a small stateful
// fake of the platform's project, trigger list, network, deploy strategy and global placement API;
// and the zerv_project data source over the same fake.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/driver/plugin_driver.hpp"
#include "testing/fake_server.hpp"
#include "tests/e2e/provider_fixture.hpp"

namespace zervtest {
namespace {

using nlohmann::json;

// An ID of the platform's shape (26 characters of Crockford base-32), so that it is read directly.
std::string ulid(int n) {
  std::string s = std::to_string(n);
  return "01JPRJ" + std::string(20 - s.size(), '0') + s;
}

std::string slugOf(std::string name) {
  for (char& c : name) c = c == ' ' || c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// The path's segments after "/api/projects/": the project ID first.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  std::string rest = path.substr(std::string("/api/projects/").size());
  for (std::size_t start = 0;;) {
    std::size_t slash = rest.find('/', start);
    out.push_back(rest.substr(start, slash - start));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

Reply notFound(const std::string& what) { return Reply::json(404, json{{"message", what + " not found"}}.dump()); }
Reply data(const json& j) { return Reply::json(200, json{{"data", j}}.dump()); }

// The platform: projects with their trigger lists, network settings, deploy strategies and global
// placements, filling in defaults as the platform does.
class Platform {
 public:
  explicit Platform(FakeServer& s) : server(s) {
    server.on("GET", "/api/projects", [this](const RecordedRequest&) {
      std::lock_guard l(mu);
      json list = json::array();
      for (auto& [id, p] : projects.items()) list.push_back(p);
      return data(list);
    });
    server.on("POST", "/api/projects", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      return data(create(json::parse(r.body)));
    });
    server.on("GET", "/api/projects/*", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      json* p = project(r);
      return p ? data(*p) : notFound("project");
    });
    server.on("PUT", "/api/projects/*", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      json* p = project(r);
      if (!p) return notFound("project");
      json in = json::parse(r.body);
      if (in.contains("description")) (*p)["description"] = in["description"];
      if (in.contains("knative_region_id")) (*p)["knative_region_id"] = in["knative_region_id"];
      if (in.contains("config")) {
        for (auto& [k, v] : in["config"].items()) (*p)["config"][k] = v;
        newVersion(*p);
      }
      return data(*p);
    });
    server.on("DELETE", "/api/projects/*", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      std::string id = segments(r.path)[0];
      if (!projects.contains(id)) return notFound("project");
      projects.erase(id);
      return Reply::json(204, "");
    });

    server.on("GET", "/api/projects/*/triggers", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      std::string id = segments(r.path)[0];
      if (!projects.contains(id) || lacks(noTriggerArea, id)) return notFound("route");
      return data(triggers[id]);
    });
    server.on("PUT", "/api/projects/*/triggers", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      std::string id = segments(r.path)[0];
      if (!projects.contains(id) || lacks(noTriggerArea, id)) return notFound("route");
      replaceTriggers(id, json::parse(r.body).at("triggers"));
      return data(triggers[id]);
    });

    server.on("GET", "/api/projects/*/network", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      std::string id = segments(r.path)[0];
      return networks.contains(id) ? data(networks[id]) : notFound("project");
    });
    server.on("PUT", "/api/projects/*/network", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      std::string id = segments(r.path)[0];
      if (!networks.contains(id)) return notFound("project");
      json in = json::parse(r.body);
      json& n = networks[id];
      n["access_mode"] = in["access_mode"];
      n["allowed_cidrs"] = in["access_mode"] == "allowlist" ? in.value("allowed_cidrs", json::array()) : json::array();
      json answer = n;
      answer.erase("callers");  // a change answers without the callers
      return data(answer);
    });
    server.on("POST", "/api/projects/*/network/callers", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      std::string id = segments(r.path)[0];
      json c = {{"caller", json::parse(r.body).at("caller")}, {"organization", "acme"}, {"cross_tenant", false}};
      networks[id]["callers"].push_back(c);
      return data(c);
    });
    server.on("DELETE", "/api/projects/*/network/callers/*", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      auto seg = segments(r.path);
      json& callers = networks[seg[0]]["callers"];
      for (auto it = callers.begin(); it != callers.end(); ++it)
        if ((*it)["caller"] == seg[3]) {
          callers.erase(it);
          return Reply::json(204, "");
        }
      return notFound("caller");
    });

    server.on("GET", "/api/projects/*/deploy-strategy", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      std::string id = segments(r.path)[0];
      return strategies.contains(id) ? data(strategies[id]) : notFound("project");
    });
    server.on("PUT", "/api/projects/*/deploy-strategy", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      std::string id = segments(r.path)[0];
      if (!strategies.contains(id)) return notFound("project");
      json in = json::parse(r.body);
      json& s = strategies[id];
      if (in.contains("strategy")) s["strategy"] = in["strategy"];
      for (const char* part : {"blue_green", "canary"})
        if (in.contains(part))
          for (auto& [k, v] : in[part].items()) s[part][k] = v;
      return data(s);
    });

    server.on("GET", "/api/projects/*/global", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      std::string id = segments(r.path)[0];
      return globals.contains(id) && !lacks(noGlobalArea, id) ? data(globals[id]) : notFound("route");
    });
    server.on("PUT", "/api/projects/*/global", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      std::string id = segments(r.path)[0];
      if (!globals.contains(id) || lacks(noGlobalArea, id)) return notFound("route");
      json in = json::parse(r.body);
      json& g = globals[id];
      for (const char* k : {"mode", "failover", "primary_region_id"})
        if (in.contains(k)) g[k] = in[k];
      json ids = json::array();
      for (const json& region : g["regions"]) ids.push_back(region["region_id"]);
      g["regions"] = regionsOf(in.value("region_ids", ids), g["primary_region_id"]);
      // The primary region is the project's home region.
      json& p = projects[id];
      p["knative_region_id"] = g["primary_region_id"];
      p["region"] = {{"id", g["primary_region_id"]}, {"name", "Region " + g["primary_region_id"].get<std::string>()}};
      return data(g);
    });
  }

  // A project as if created outside Terraform; `fields` overwrite the defaults.
  std::string seed(const json& in, const json& fields = json::object()) {
    std::lock_guard l(mu);
    json p = create(in);
    for (auto& [k, v] : fields.items()) p[k] = v;
    if (v(p, "latest_version").is_null()) p.erase("latest_version");
    projects[p["id"].get<std::string>()] = p;
    return p["id"];
  }
  void erase(const std::string& id) {
    std::lock_guard l(mu);
    projects.erase(id);
  }

  // Request bodies of one route pattern, in order.
  std::vector<json> bodies(const std::string& method, const std::string& pattern, std::size_t from = 0) const {
    std::vector<json> out;
    auto all = server.requests();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].method == method && matchPath(pattern, all[i].path))
        out.push_back(all[i].body.empty() ? json() : json::parse(all[i].body));
    return out;
  }
  // The writes (everything but GET) sent since `from`, as "METHOD path".
  std::vector<std::string> writes(std::size_t from) const {
    std::vector<std::string> out;
    auto all = server.requests();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].method != "GET") out.push_back(all[i].method + " " + all[i].path);
    return out;
  }
  std::size_t mark() const { return server.requests().size(); }

  FakeServer& server;
  std::mutex mu;
  json projects = json::object(), triggers = json::object(), networks = json::object(),
       strategies = json::object(), globals = json::object();
  std::map<std::string, std::string> secretValues;  // "trigger ID/key" -> value
  std::set<std::string> noTriggerArea, noGlobalArea;  // project IDs ("*": all) whose area answers 404

 private:
  static bool lacks(const std::set<std::string>& area, const std::string& id) {
    return area.contains(id) || area.contains("*");
  }

  static json v(const json& j, const char* k) { return j.contains(k) ? j[k] : json(); }

  json* project(const RecordedRequest& r) {
    std::string id = segments(r.path)[0];
    return projects.contains(id) ? &projects[id] : nullptr;
  }

  void newVersion(json& p) {
    ++versions;
    p["latest_version"] = {{"id", "ver" + std::to_string(versions)}, {"label", "v" + std::to_string(versions)}};
    settle(p);
  }

  // What the platform derives from a configuration.
  static void settle(json& p) {
    json& c = p["config"];
    if (c.value("trigger_type", "") == "schedule") {
      std::string zone = c.value("schedule_timezone", "");
      c["schedule_effective_timezone"] = zone.empty() ? "UTC" : zone;
    } else {
      c.erase("schedule_effective_timezone");
    }
  }

  static json regionsOf(const json& ids, const json& primary) {
    json out = json::array();
    for (std::size_t i = 0; i < ids.size(); ++i)
      out.push_back({{"region_id", ids[i]},
                     {"region_name", "Region " + ids[i].get<std::string>()},
                     {"role", ids[i] == primary ? "primary" : "secondary"},
                     {"position", i},
                     {"status", "active"}});
    return out;
  }

  static json defaultConfig(const std::string& type) {
    if (type == "schedule") return {{"timezone", ""}};
    if (type == "webhook") return {{"verify", "hmac"}};
    if (type == "kafka") return {{"group", "zerv"}, {"start", "latest"}};
    return json::object();
  }

  // Trigger IDs count per project.
  json trigger(const std::string& project, const std::string& type, const std::string& name, bool enabled,
               json config) {
    std::string id = "tr" + std::to_string(++triggerIDs[project]);
    json t = {{"id", id},          {"name", name},        {"type", type}, {"enabled", enabled}, {"primary", false},
              {"config", config},  {"secrets", json::array()}};
    if (type == "webhook") t["url"] = "https://hooks.example.test/" + id;
    return t;
  }

  // Primary flag, runs_on and zones of a list; the project's trigger type follows the primary one.
  void settleTriggers(const std::string& id) {
    json& list = triggers[id];
    bool primary = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      json& t = list[i];
      std::string type = t["type"];
      t["position"] = i;
      t["primary"] = !primary && t["enabled"].get<bool>();
      primary = primary || t["primary"].get<bool>();
      t["runs_on"] = !t["enabled"].get<bool>() ? "disabled"
                     : type == "http"           ? "service"
                     : type == "schedule"       ? "cronjob"
                                                : "gateway";
      if (type == "schedule") t["effective_timezone"] = "UTC";
      if (t["primary"].get<bool>() && projects.contains(id)) {
        projects[id]["config"]["trigger_type"] = type;
        settle(projects[id]);
      }
    }
  }

  void replaceTriggers(const std::string& id, const json& specs) {
    json old = triggers[id];
    json list = json::array();
    for (const json& s : specs) {
      std::string type = s.at("type");
      std::string name = s.value("name", "");
      if (name.empty()) {
        int same = 0;
        for (const json& t : list) same += t["type"] == type;
        name = same == 0 ? type : type + "-" + std::to_string(same + 1);
      }
      json t;
      for (const json& o : old)
        if (o["name"] == name && o["type"] == type) t = o;
      if (t.is_null()) t = trigger(id, type, name, true, defaultConfig(type));
      if (s.contains("enabled")) t["enabled"] = s["enabled"];
      if (s.contains("config")) {
        t["config"] = defaultConfig(type);
        for (auto& [k, val] : s["config"].items())
          if (type != "webhook" || k == "path") t["config"][k] = val;  // a webhook knows no other setting
      }
      if (s.contains("secrets")) {
        std::set<std::string> names(t["secrets"].begin(), t["secrets"].end());
        for (auto& [k, val] : s["secrets"].items()) {
          std::string key = t["id"].get<std::string>() + "/" + k;
          if (val == "") {
            names.erase(k);
            secretValues.erase(key);
          } else {
            names.insert(k);
            secretValues[key] = val;
          }
        }
        t["secrets"] = names;
      }
      list.push_back(t);
    }
    triggers[id] = list;
    settleTriggers(id);
  }

  json create(const json& in) {
    std::string id = ulid(++made);
    std::string name = in.at("name");
    std::string type = in.at("service_type");
    std::string region = in.at("knative_region_id");
    json c = in.value("config", json::object());
    if (type == "faas" && !c.contains("handler")) c["handler"] = "main.handler";
    if (type == "xaas" && !c.contains("filename")) c["filename"] = "main.js";
    if (!c.contains("cpu")) c["cpu"] = "100m";
    if (!c.contains("memory_mb")) c["memory_mb"] = 256;
    if (!c.contains("timeout_seconds")) c["timeout_seconds"] = 30;
    if (!c.contains("min_scale")) c["min_scale"] = 0;
    if (!c.contains("max_scale")) c["max_scale"] = 10;
    if (!c.contains("scale_to_zero")) c["scale_to_zero"] = true;
    std::string runtime = in.value("runtime", "");
    std::string version = in.value("runtime_version", runtime == "python" ? "3.12" : runtime == "node" ? "20" : "");
    std::string slug = slugOf(name);
    json p = {{"id", id},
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
    newVersion(p);
    projects[id] = p;

    std::string triggerType = c.value("trigger_type", "http");
    json first = trigger(id, triggerType, triggerType, true, defaultConfig(triggerType));
    if (triggerType == "schedule") first["config"]["cron"] = c.value("schedule", "");
    triggers[id] = json::array({first});
    settleTriggers(id);
    networks[id] = {{"access_mode", "public"},
                    {"allowed_cidrs", json::array()},
                    {"internal_name", slug + ".acme"},
                    {"internal_url", "http://" + slug + ".acme.internal"},
                    {"callers", json::array()}};
    strategies[id] = {
        {"strategy", "direct"},
        {"blue_green",
         {{"auto_promote", true}, {"health_path", nullptr}, {"health_checks", 3}, {"keep_previous_minutes", 10}}},
        {"canary",
         {{"steps", {10, 50, 100}}, {"interval_minutes", 5}, {"error_rate_threshold", nullptr},
          {"p95_threshold_ms", nullptr}}}};
    if (p["placement"] == "global") {
      globals[id] = {{"mode", in.value("global_mode", "ha")},
                     {"failover", "automatic"},
                     {"failover_after_seconds", 60},
                     {"hostname", slug + ".global.example.test"},
                     {"primary_region_id", region},
                     {"regions", regionsOf(in.at("region_ids"), region)},
                     {"bindings",
                      {{{"binding_id", "b1"}, {"name", "db"}, {"type", "postgres"}, {"access", "link"},
                        {"home_region_id", region}}}}};
    }
    return p;
  }

  int made = 0, versions = 0;
  std::map<std::string, int> triggerIDs;
};

Path at(const char* name) { return Path::Root(name); }
Path at(const char* name, const char* member) { return Path::Root(name).attribute(member); }
Path at(const char* name, std::int64_t i, const char* member) { return Path::Root(name).at(i).attribute(member); }

// In an expected value: null or unknown of whatever type the attribute has; a known empty list.
const Value kNull = Value();
const Value kEmpty = Value::EmptyList(Type::Dynamic());
const Value kUnknown = Value::Unknown(Type::Dynamic());

bool matches(const Value& got, const Value& want) {
  if (want.type().isDynamic() && want.isNull()) return got.isNull();
  if (want.type().isDynamic() && want.isUnknown()) return got.isUnknown();
  if (want.type().isList() && want.type().element().isDynamic()) return got.isKnown() && got.length() == 0;
  return got == want;
}

Value text(const char* s) { return Value::StringVal(s); }
Value texts(std::vector<std::string> items, bool set = false) {
  Value::Elements e;
  for (auto& s : items) e.push_back(Value::StringVal(std::move(s)));
  return set ? Value::SetVal(Type::String(), std::move(e)) : Value::ListVal(Type::String(), std::move(e));
}

class ProviderProject : public ProviderE2E {
 protected:
  ProviderProject() : ProviderE2E("zerv_project", "p") {}
  std::unique_ptr<Terraform> fresh() { return std::make_unique<Terraform>(Terraform::Options{.binary = binary}); }
  Configuration dataConfig(const std::string& body) {
    return Configuration{.provider = providerBlock(), .data = {{"zerv_project", "d", body}}};
  }
  static Value get(const Value& root, const Path& p) {
    auto v = framework::valueAt(root, p);
    return v ? *v : Value();
  }
  Value attr(const Path& p, Terraform* t = nullptr, const std::string& address = "zerv_project.p") {
    return get((t ? t : tf.get())->stateValue(address), p);
  }
  std::string id(Terraform* t = nullptr) { return attr(at("id"), t).asString(); }
  // No change at all, and every change named when there is one.
  bool noChange(Terraform& t, const Configuration& cfg) {
    Plan p = t.plan(cfg);
    EXPECT_FALSE(p.diagnostics.hasError()) << p.diagnostics.toString();
    for (const auto& c : p.changes)
      if (c.action != Action::NoOp) ADD_FAILURE() << c.address << ": " << actionName(c.action);
    return p.empty();
  }
  // The attributes of `names` that differ between the change's before and after.
  static std::vector<std::string> differing(const Change& c, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& n : names)
      if (get(c.before, at(n.c_str())) != get(c.after, at(n.c_str()))) out.push_back(n);
    return out;
  }

  Platform platform{server};
};

const char* kBilling = R"({"name": "Billing API", "type": "faas", "runtime": "python", "region_id": "r1",
    "handler": "app.main",
    "triggers": [{"name": "web", "type": "http"},
                 {"name": "nightly", "type": "schedule", "config": "{\"cron\": \"0 3 * * *\"}"}],
    "network": {"access_mode": "allowlist", "allowed_cidrs": ["203.0.113.0/24", "10.0.0.1"]},
    "deploy_strategy": {"strategy": "blue_green", "blue_green": {"health_path": "/healthz", "health_checks": 5}}})";

const char* kEdge = R"({"name": "Edge Script", "type": "xaas", "runtime": "node", "region_id": "r1",
    "trigger": {"type": "schedule", "schedule": "*/5 * * * *", "timezone": "Europe/Berlin"},
    "global": {"regions": ["r1", "r2"], "mode": "proximity", "failover": "manual"}})";

// Attributes that a change elsewhere plans as they are (endpoint_url and latest_version_id are read anew).
const std::vector<std::string> kSettled = {"name",    "type",    "runtime",   "runtime_version", "region_id",
                                           "handler", "image",   "command",   "ports",           "resources",
                                           "scale",   "scale_schedule",       "trigger",         "triggers",
                                           "network", "deploy_strategy",      "global",          "slug"};

struct CreateCase {
  const char* what;
  const char* body;
  json create;                   // POST /api/projects
  json triggers, network, strategy, global;  // the one write of each area, null: none
  std::vector<json> callers;     // POST .../network/callers
  std::vector<std::pair<Path, Value>> state;
};

TEST_F(ProviderProject, CreatesEachTypeWithItsBlocks) {
  const CreateCase cases[] = {
      {"faas with triggers, allowlist and blue-green",
       kBilling,
       json::parse(R"({"name":"Billing API","service_type":"faas","runtime":"python","knative_region_id":"r1",
           "config":{"handler":"app.main"}})"),
       json::parse(R"({"triggers":[{"type":"http","name":"web"},
           {"type":"schedule","name":"nightly","config":{"cron":"0 3 * * *"}}]})"),
       json::parse(R"({"access_mode":"allowlist","allowed_cidrs":["10.0.0.1","203.0.113.0/24"]})"),
       json::parse(R"({"strategy":"blue_green","blue_green":{"health_path":"/healthz","health_checks":5}})"),
       nullptr,
       {},
       {{at("triggers", 1, "config"), text(R"({"cron": "0 3 * * *"})")},
        {at("triggers", 1, "effective_timezone"), text("UTC")},
        {at("triggers", 0, "primary"), Value::BoolVal(true)},
        {at("trigger", "type"), text("http")},
        {at("runtime_version"), text("3.12")},
        {at("deploy_strategy", "blue_green"),
         Value::ObjectVal({{"auto_promote", Value::BoolVal(true)}, {"health_path", text("/healthz")},
                           {"health_checks", Value::NumberIntVal(5)}, {"keep_previous_minutes", Value::NumberIntVal(10)}})},
        {at("network", "internal_name"), text("billing-api.acme")}}},
      {"xaas placed globally with a schedule",
       kEdge,
       json::parse(R"({"name":"Edge Script","service_type":"xaas","runtime":"node","knative_region_id":"r1",
           "config":{"trigger_type":"schedule","schedule":"*/5 * * * *","schedule_timezone":"Europe/Berlin"},
           "placement":"global","global_mode":"proximity","region_ids":["r1","r2"]})"),
       nullptr,
       nullptr,
       nullptr,
       json::parse(R"({"failover":"manual"})"),
       {},
       {{at("global", "failover"), text("manual")},
        {at("global", "hostname"), text("edge-script.global.example.test")},
        {at("global", "regions"), texts({"r1", "r2"})},
        {at("trigger", "effective_timezone"), text("Europe/Berlin")},
        {at("triggers", 0, "type"), text("schedule")},
        {at("filename"), text("main.js")},
        {at("deploy_strategy", "strategy"), text("direct")}}},
      {"caas with a webhook, internal callers and a canary",
       R"({"name": "shop", "type": "caas", "region_id": "r2", "image": "registry.example.test/shop:1",
           "command": ["/bin/shop"], "ports": [8080],
           "triggers": [{"name": "web", "type": "http"},
                        {"name": "orders", "type": "webhook", "config": "{ \"path\": \"/orders\" }",
                         "secrets": {"signing_secret": "s3cret"}}],
           "network": {"access_mode": "internal", "callers": ["billing-api.acme"]},
           "deploy_strategy": {"strategy": "canary", "canary": {"steps": [5, 50, 100], "error_rate_threshold": 2.5}}})",
       json::parse(R"({"name":"shop","service_type":"caas","knative_region_id":"r2",
           "config":{"image":"registry.example.test/shop:1","command":["/bin/shop"],"ports":[8080]}})"),
       json::parse(R"({"triggers":[{"type":"http","name":"web"},{"type":"webhook","name":"orders",
           "config":{"path":"/orders"},"secrets":{"signing_secret":"s3cret"}}]})"),
       json::parse(R"({"access_mode":"internal"})"),
       json::parse(R"({"strategy":"canary","canary":{"steps":[5,50,100],"error_rate_threshold":2.5}})"),
       nullptr,
       {json::parse(R"({"caller":"billing-api.acme"})")},
       {{at("triggers", 1, "config"), text(R"({ "path": "/orders" })")},
        {at("triggers", 1, "secret_names"), texts({"signing_secret"})},
        {at("triggers", 1, "url"), text("https://hooks.example.test/tr3")},
        {at("network", "callers"), texts({"billing-api.acme"}, true)},
        {at("network", "allowed_cidrs"), texts({}, true)},
        {at("runtime_version"), Value::Null(Type::String())},
        {at("global"), kNull}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tf = fresh();
    std::size_t from = platform.mark();
    Configuration cfg = config(c.body);
    ok(tf->apply(cfg));
    const std::string pid = id();
    const std::string base = "/api/projects/" + pid;
    auto one = [&](const char* method, const std::string& path, const json& want) {
      auto got = platform.bodies(method, path, from);
      if (want.is_null()) {
        EXPECT_TRUE(got.empty()) << method << " " << path << ": " << json(got).dump();
        return;
      }
      ASSERT_EQ(got.size(), 1u) << method << " " << path;
      if (got[0].contains("allowed_cidrs")) std::sort(got[0]["allowed_cidrs"].begin(), got[0]["allowed_cidrs"].end());
      EXPECT_EQ(got[0], want) << method << " " << path;
    };
    one("POST", "/api/projects", c.create);
    one("PUT", base + "/triggers", c.triggers);
    one("PUT", base + "/network", c.network);
    one("PUT", base + "/deploy-strategy", c.strategy);
    one("PUT", base + "/global", c.global);
    EXPECT_EQ(platform.bodies("POST", base + "/network/callers", from), c.callers);
    EXPECT_TRUE(platform.bodies("PUT", base, from).empty()) << "no project update after the create";
    for (const auto& [path, want] : c.state)
      EXPECT_TRUE(matches(attr(path), want)) << path.toString() << ": " << attr(path).goString();
    EXPECT_TRUE(noChange(*tf, cfg));
  }
}


std::vector<std::string> without(std::vector<std::string> names, const std::set<std::string>& drop) {
  std::erase_if(names, [&](const std::string& n) { return drop.contains(n); });
  return names;
}

TEST_F(ProviderProject, ChangingOneBlockPlansAndWritesOnlyIt) {
  json body = json::parse(kBilling);
  ok(tf->apply(config(body.dump())));
  const std::string base = "/api/projects/" + id();
  struct Step {
    const char* what;
    void (*edit)(json&);
    std::set<std::string> changes;  // the attributes the plan changes
    std::string write;              // the only write: method and path below the project's
    json sent;
    std::vector<std::pair<Path, Value>> planned = {};
  } steps[] = {
      {"network access mode",
       [](json& b) { b["network"] = {{"access_mode", "public"}}; },
       {"network"},
       "PUT /network",
       json::parse(R"({"access_mode":"public"})"),
       // The platform drops the ranges outside the allowlist mode; the plan says so.
       {{at("network", "allowed_cidrs"), texts({}, true)}, {at("network", "internal_name"), text("billing-api.acme")}}},
      {"network callers",
       [](json& b) { b["network"]["callers"] = json::array({"shop.acme"}); },
       {"network"},
       "POST /network/callers",
       json::parse(R"({"caller":"shop.acme"})")},
      {"blue-green health checks",
       [](json& b) { b["deploy_strategy"]["blue_green"]["health_checks"] = 7; },
       {"deploy_strategy"},
       "PUT /deploy-strategy",
       json::parse(R"({"blue_green":{"health_checks":7}})")},
      {"blue-green health path left out",
       [](json& b) { b["deploy_strategy"]["blue_green"].erase("health_path"); },
       {"deploy_strategy"},
       "PUT /deploy-strategy",
       json::parse(R"({"blue_green":{"health_path":null}})"),
       {{at("deploy_strategy", "blue_green").attribute("health_path"), kNull}}},
      {"one trigger's config",
       [](json& b) { b["triggers"][1]["config"] = R"({"cron": "0 4 * * *"})"; },
       {"triggers", "trigger"},
       "PUT /triggers",
       json::parse(R"({"triggers":[{"type":"http","name":"web"},
           {"type":"schedule","name":"nightly","config":{"cron":"0 4 * * *"}}]})"),
       // The primary trigger is read back once the list is written.
       {{at("trigger"), kUnknown}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.edit(body);
    Configuration cfg = config(body.dump());
    Plan plan = tf->plan(cfg);
    ASSERT_FALSE(plan.diagnostics.hasError()) << plan.diagnostics.toString();
    const Change* c = plan.find("zerv_project.p");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->action, Action::Update);
    for (const auto& [path, want] : step.planned)
      EXPECT_TRUE(matches(get(c->after, path), want)) << path.toString() << ": " << get(c->after, path).goString();
    EXPECT_THAT(differing(*c, without(kSettled, step.changes)), ::testing::IsEmpty());
    EXPECT_THAT(differing(*c, std::vector<std::string>(step.changes.begin(), step.changes.end())),
                ::testing::SizeIs(step.changes.size()));
    const std::size_t from = platform.mark();
    ok(tf->apply(cfg));
    const std::string method = step.write.substr(0, step.write.find(' '));
    const std::string path = base + step.write.substr(step.write.find(' ') + 1);
    EXPECT_THAT(platform.writes(from), ::testing::ElementsAre(method + " " + path));
    EXPECT_THAT(platform.bodies(method, path, from), ::testing::ElementsAre(step.sent));
    EXPECT_TRUE(noChange(*tf, cfg));
  }
  // The mode left the allowlist: the platform's ranges are gone and so is the planned set.
  EXPECT_EQ(attr(at("network", "allowed_cidrs")), texts({}, true));
  EXPECT_EQ(attr(at("triggers", 1, "config")), text(R"({"cron": "0 4 * * *"})"));
  EXPECT_EQ(attr(at("network", "callers")), texts({"shop.acme"}, true));
}

TEST_F(ProviderProject, GlobalPlacementChangesInPlace) {
  json body = json::parse(kEdge);
  ok(tf->apply(config(body.dump())));
  const std::string base = "/api/projects/" + id();
  struct Step {
    const char* what;
    void (*edit)(json&);
    std::string write;  // the only write, below the project's path ("" for the project itself)
    json sent;
  } steps[] = {
      {"the primary region moves",
       [](json& b) { b["region_id"] = "r2"; },
       "/global",
       json::parse(R"({"primary_region_id":"r2"})")},
      {"a third region, in a new order",
       [](json& b) { b["global"]["regions"] = json::array({"r2", "r1", "r3"}); },
       "/global",
       json::parse(R"({"region_ids":["r2","r1","r3"]})")},
      {"the schedule",
       [](json& b) { b["trigger"]["schedule"] = "0 * * * *"; },
       "",
       json::parse(R"({"config":{"schedule":"0 * * * *"},"config_message":"terraform"})")},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.edit(body);
    Configuration cfg = config(body.dump());
    Plan plan = tf->plan(cfg);
    ASSERT_FALSE(plan.diagnostics.hasError()) << plan.diagnostics.toString();
    const Change* c = plan.find("zerv_project.p");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->action, Action::Update);
    EXPECT_TRUE(get(c->after, at("global", "bindings")).isUnknown());
    const std::size_t from = platform.mark();
    ok(tf->apply(cfg));
    EXPECT_THAT(platform.writes(from), ::testing::ElementsAre("PUT " + base + step.write));
    EXPECT_THAT(platform.bodies("PUT", base + step.write, from), ::testing::ElementsAre(step.sent));
    EXPECT_TRUE(noChange(*tf, cfg));
  }
  EXPECT_EQ(attr(at("region_id")), text("r2"));
  EXPECT_EQ(attr(at("global", "regions")), texts({"r2", "r1", "r3"}));
  EXPECT_EQ(attr(at("trigger", "timezone")), text("Europe/Berlin"));
  EXPECT_EQ(attr(at("trigger", "effective_timezone")), text("Europe/Berlin"));
  EXPECT_EQ(get(attr(at("global", "bindings")), Path().at(0).attribute("binding_id")), text("b1"));

  // Left out of the configuration, the placement stays.
  body.erase("global");
  EXPECT_TRUE(noChange(*tf, config(body.dump())));

  // A regional project that gets a global block is created again.
  auto regional = fresh();
  json billing = json::parse(kBilling);
  ok(regional->apply(config(billing.dump())));
  billing["global"] = {{"regions", {"r1", "r2"}}};
  Plan plan = regional->plan(config(billing.dump()));
  ASSERT_FALSE(plan.diagnostics.hasError()) << plan.diagnostics.toString();
  const Change* c = plan.find("zerv_project.p");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->action, Action::DeleteThenCreate);
  EXPECT_THAT(c->requiresReplace, ::testing::Contains(at("global")));
}

TEST_F(ProviderProject, ScheduleZoneLeftOutStaysKnownThroughOtherChanges) {
  json body = json::parse(R"({"name": "cron", "type": "xaas", "runtime": "node", "region_id": "r1",
      "trigger": {"type": "schedule", "schedule": "*/5 * * * *"}})");
  ok(tf->apply(config(body.dump())));
  EXPECT_EQ(attr(at("trigger", "effective_timezone")), text("UTC"));
  body["description"] = "runs every five minutes";
  Plan plan = tf->plan(config(body.dump()));
  ASSERT_FALSE(plan.diagnostics.hasError()) << plan.diagnostics.toString();
  const Change* c = plan.find("zerv_project.p");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->action, Action::Update);
  // The trigger is planned as it is: neither zone shows as known after apply.
  EXPECT_EQ(get(c->after, at("trigger")), get(c->before, at("trigger")));
}

TEST_F(ProviderProject, TriggerConfigStoredOtherwiseIsReported) {
  Configuration cfg = config(R"({"name": "hooks", "type": "faas", "runtime": "python", "region_id": "r1",
      "triggers": [{"name": "web", "type": "http"},
                   {"name": "orders", "type": "webhook", "config": "{\"path\": \"/orders\", \"colour\": \"red\"}"}]})");
  Diagnostics d = tf->apply(cfg);
  std::vector<std::string> summaries;
  for (const auto& e : d.errors()) summaries.push_back(e.summary);
  ASSERT_THAT(summaries, ::testing::Contains("Zerv stored another trigger config")) << d.toString();
  for (const auto& e : d.errors()) {
    if (e.summary != "Zerv stored another trigger config") continue;
    EXPECT_EQ(e.detail,
              R"(Trigger orders: Zerv keeps {"path":"/orders","verify":"hmac"} for the configured )"
              R"({"path": "/orders", "colour": "red"}. Set the values as Zerv stores them (see the trigger )"
              R"(type's settings); values a type does not know are dropped.)");
  }
  // The project is tracked, with the config the platform keeps.
  EXPECT_FALSE(tf->state().empty());
  EXPECT_EQ(attr(at("triggers", 1, "config")), text(R"({"path":"/orders","verify":"hmac"})"));
}

TEST_F(ProviderProject, OutsideChangesShowInTheNextPlan) {
  Configuration cfg = config(kBilling);
  ok(tf->apply(cfg));
  const std::string pid = id();
  {
    std::lock_guard l(platform.mu);
    platform.projects[pid]["description"] = "edited outside";
    platform.networks[pid]["access_mode"] = "public";
    platform.networks[pid]["allowed_cidrs"] = json::array();
    platform.strategies[pid]["strategy"] = "direct";
    platform.triggers[pid][1]["config"]["cron"] = "0 4 * * *";
  }
  Plan plan = tf->plan(cfg);
  ASSERT_FALSE(plan.diagnostics.hasError()) << plan.diagnostics.toString();
  const Change* c = plan.find("zerv_project.p");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->action, Action::Update);
  EXPECT_EQ(get(c->before, at("description")), text("edited outside"));
  EXPECT_TRUE(get(c->after, at("description")).isNull());
  EXPECT_EQ(get(c->before, at("network", "access_mode")), text("public"));
  EXPECT_EQ(get(c->after, at("network", "access_mode")), text("allowlist"));
  EXPECT_EQ(get(c->before, at("deploy_strategy", "strategy")), text("direct"));
  EXPECT_EQ(get(c->after, at("deploy_strategy", "strategy")), text("blue_green"));
  EXPECT_EQ(get(c->before, at("triggers", 1, "config")), text(R"({"cron":"0 4 * * *","timezone":""})"));
  EXPECT_EQ(get(c->after, at("triggers", 1, "config")), text(R"({"cron": "0 3 * * *"})"));

  const std::size_t from = platform.mark();
  ok(tf->apply(cfg));
  const std::string base = "/api/projects/" + pid;
  EXPECT_THAT(platform.writes(from), ::testing::ElementsAre("PUT " + base, "PUT " + base + "/triggers",
                                                            "PUT " + base + "/network", "PUT " + base + "/deploy-strategy"));
  EXPECT_THAT(platform.bodies("PUT", base, from), ::testing::ElementsAre(json::parse(R"({"description":""})")));
  EXPECT_THAT(platform.bodies("PUT", base + "/deploy-strategy", from),
              ::testing::ElementsAre(json::parse(R"({"strategy":"blue_green"})")));
  EXPECT_EQ(platform.projects[pid]["description"], "");
  EXPECT_TRUE(noChange(*tf, cfg));
}

TEST_F(ProviderProject, ImportsByIDNameAndSlug) {
  // Everything but the webhook's secret reads back from the platform.
  Configuration cfg = config(R"({"name": "Billing API", "type": "faas", "runtime": "python", "region_id": "r1",
      "triggers": [{"name": "web", "type": "http"},
                   {"name": "hook", "type": "webhook", "secrets": {"signing_secret": "s"}}],
      "network": {"access_mode": "allowlist", "allowed_cidrs": ["10.0.0.0/8"]},
      "deploy_strategy": {"strategy": "blue_green"}})");
  ok(tf->apply(cfg));
  const std::string pid = id();
  std::optional<Value> first;
  std::unique_ptr<Terraform> other;
  for (const std::string& ref : {pid, std::string("Billing API"), std::string("billing-api")}) {
    SCOPED_TRACE(ref);
    other = fresh();
    ok(other->importResource(cfg, "zerv_project.p", ref));
    Value imported = other->stateValue("zerv_project.p");
    EXPECT_EQ(get(imported, at("id")), Value::StringVal(pid));
    if (first) {
      EXPECT_EQ(imported, *first) << "the same state whatever the reference";
    }
    first = imported;
    EXPECT_TRUE(get(imported, at("triggers", 1, "secrets")).isNull());
    EXPECT_EQ(get(imported, at("triggers", 1, "secret_names")), texts({"signing_secret"}));

    // Only the secret's value is new to the imported state: the trigger list is written again.
    Plan plan = other->plan(cfg);
    ASSERT_FALSE(plan.diagnostics.hasError()) << plan.diagnostics.toString();
    const Change* c = plan.find("zerv_project.p");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->action, Action::Update);
    EXPECT_THAT(differing(*c, without(kSettled, {"triggers", "trigger"})), ::testing::IsEmpty());
    EXPECT_EQ(get(c->after, at("triggers", 1, "secrets")),
              Value::MapVal(Type::String(), {{"signing_secret", Value::StringVal("s")}}));
  }
  const std::size_t from = platform.mark();
  ok(other->apply(cfg));
  EXPECT_THAT(platform.writes(from), ::testing::ElementsAre("PUT /api/projects/" + pid + "/triggers"));
  EXPECT_EQ(platform.secretValues["tr3/signing_secret"], "s");
  EXPECT_TRUE(noChange(*other, cfg));
  // A global project with a schedule has nothing an import cannot read.
  auto edge = fresh();
  ok(edge->apply(config(kEdge)));
  auto imported = fresh();
  ok(imported->importResource(config(kEdge), "zerv_project.p", "edge-script"));
  EXPECT_EQ(imported->stateValue("zerv_project.p"), edge->stateValue("zerv_project.p"));
  EXPECT_TRUE(noChange(*imported, config(kEdge)));

  Diagnostics bad = fresh()->importResource(cfg, "zerv_project.p", "no such project");
  ASSERT_TRUE(bad.hasError());
  EXPECT_EQ(bad.errors()[0].summary, "Import project failed");
}

TEST_F(ProviderProject, DestroyAndDeletedOutside) {
  Configuration cfg = config(kBilling);
  ok(tf->apply(cfg));
  std::string pid = id();
  std::size_t from = platform.mark();
  ok(tf->destroy(cfg));
  EXPECT_THAT(platform.writes(from), ::testing::ElementsAre("DELETE /api/projects/" + pid));
  EXPECT_TRUE(tf->state().empty());

  ok(tf->apply(cfg));
  pid = id();
  platform.erase(pid);
  Plan plan = tf->plan(cfg);
  ASSERT_FALSE(plan.diagnostics.hasError()) << plan.diagnostics.toString();
  const Change* c = plan.find("zerv_project.p");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->action, Action::Create);
  ok(tf->destroy(cfg));
}

TEST_F(ProviderProject, EmptyValuesStayAsConfigured) {
  Configuration cfg = config(R"({"name": "worker", "type": "caas", "region_id": "r1",
      "image": "registry.example.test/worker:2", "description": "", "command": [], "args": [], "ports": [],
      "resources": {"cpu": ""}})");
  ok(tf->apply(cfg));
  auto created = platform.bodies("POST", "/api/projects");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["config"],
            json::parse(R"({"image":"registry.example.test/worker:2","command":[],"args":[],"ports":[],"cpu":""})"));
  EXPECT_EQ(attr(at("command")), texts({}));
  EXPECT_EQ(attr(at("args")), texts({}));
  EXPECT_EQ(attr(at("ports")), Value::EmptyList(Type::Number()));
  EXPECT_EQ(attr(at("description")), text(""));
  EXPECT_EQ(attr(at("resources", "cpu")), text(""));
  EXPECT_TRUE(noChange(*tf, cfg));
}

TEST_F(ProviderProject, GlobalPlacementReadingNotFoundIsNoReplacement) {
  Configuration cfg = config(kEdge);
  ok(tf->apply(cfg));
  const std::string pid = id();
  platform.noGlobalArea.insert(pid);
  ok(tf->refresh(cfg));
  EXPECT_EQ(attr(at("global", "regions")), texts({"r1", "r2"}));
  EXPECT_EQ(attr(at("global", "mode")), text("proximity"));
  EXPECT_TRUE(noChange(*tf, cfg));
}

TEST_F(ProviderProject, TriggerSecretsLeftOutStayAndAnEmptyMapRemovesThem) {
  json body = json::parse(R"({"name": "hooks", "type": "faas", "runtime": "python", "region_id": "r1",
      "triggers": [{"name": "web", "type": "http"},
                   {"name": "orders", "type": "webhook", "secrets": {"signing_secret": "s3cret"}}]})");
  ok(tf->apply(config(body.dump())));
  const std::string pid = id();
  const std::string base = "/api/projects/" + pid;
  auto platformSecrets = [&] {
    std::lock_guard l(platform.mu);
    return platform.triggers[pid][1]["secrets"];
  };
  EXPECT_EQ(platform.secretValues["tr3/signing_secret"], "s3cret");

  // Removed outside Terraform: it drops out of the state and the next apply sets it again.
  {
    std::lock_guard l(platform.mu);
    platform.triggers[pid][1]["secrets"] = json::array();
  }
  Configuration cfg = config(body.dump());
  Plan plan = tf->plan(cfg);
  ASSERT_NE(plan.find("zerv_project.p"), nullptr);
  EXPECT_EQ(plan.find("zerv_project.p")->action, Action::Update);
  std::size_t from = platform.mark();
  ok(tf->apply(cfg));
  EXPECT_EQ(platform.bodies("PUT", base + "/triggers", from).at(0)["triggers"][1]["secrets"],
            json::parse(R"({"signing_secret":"s3cret"})"));
  EXPECT_EQ(platformSecrets(), json::parse(R"(["signing_secret"])"));

  body["triggers"][1].erase("secrets");
  Configuration untouched = config(body.dump());
  from = platform.mark();
  ok(tf->apply(untouched));
  auto sent = platform.bodies("PUT", base + "/triggers", from);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0]["triggers"][1].contains("secrets")) << sent[0].dump();
  EXPECT_EQ(platformSecrets(), json::parse(R"(["signing_secret"])"));
  EXPECT_EQ(platform.secretValues["tr3/signing_secret"], "s3cret");
  EXPECT_TRUE(attr(at("triggers", 1, "secrets")).isNull());
  EXPECT_EQ(attr(at("triggers", 1, "secret_names")), texts({"signing_secret"}));
  EXPECT_TRUE(noChange(*tf, untouched));

  body["triggers"][1]["secrets"] = json::object();
  Configuration none = config(body.dump());
  from = platform.mark();
  ok(tf->apply(none));
  sent = platform.bodies("PUT", base + "/triggers", from);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["triggers"][1]["secrets"], json::parse(R"({"signing_secret":""})"));
  EXPECT_EQ(platformSecrets(), json::array());
  EXPECT_TRUE(noChange(*tf, none));
}

TEST_F(ProviderProject, ValueUnknownInTheConfigurationIsAChange) {
  // The web project refers to a value of the api project that its next change leaves unknown in the plan.
  struct Case {
    const char* what;
    json api, apiChanged;  // the api project's settings before and after
    json web;              // the web project's settings
    Path referred, referring;
    json::json_pointer sent;  // where the platform keeps the web project's value
  } cases[] = {
      {"a description from the newest version",
       {{"handler", "app.main"}},
       {{"handler", "app.run"}},
       {{"description", "${zerv_project.api.latest_version_id}"}},
       at("latest_version_id"),
       at("description"),
       json::json_pointer("/description")},
      {"a schedule's zone from another schedule",
       {{"trigger", {{"type", "schedule"}, {"schedule", "0 1 * * *"}, {"timezone", "Asia/Tokyo"}}}},
       {{"trigger", {{"type", "schedule"}, {"schedule", "0 1 * * *"}, {"timezone", "Europe/Paris"}}}},
       {{"trigger",
         {{"type", "schedule"}, {"schedule", "0 2 * * *"}, {"timezone", "${zerv_project.api.trigger.effective_timezone}"}}}},
       at("trigger", "effective_timezone"),
       at("trigger", "timezone"),
       json::json_pointer("/config/schedule_timezone")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tf = fresh();
    auto cfg = [&](const json& api) {
      json a = {{"name", "api"}, {"type", "faas"}, {"runtime", "python"}, {"region_id", "r1"}};
      json w = {{"name", "web"}, {"type", "faas"}, {"runtime", "python"}, {"region_id", "r1"}};
      a.update(api);
      w.update(c.web);
      return Configuration{.provider = providerBlock(),
                           .resources = {{"zerv_project", "api", a.dump()}, {"zerv_project", "web", w.dump()}}};
    };
    ok(tf->apply(cfg(c.api)));
    const Value before = attr(c.referred, nullptr, "zerv_project.api");
    EXPECT_EQ(attr(c.referring, nullptr, "zerv_project.web"), before);

    Plan plan = tf->plan(cfg(c.apiChanged));
    ASSERT_FALSE(plan.diagnostics.hasError()) << plan.diagnostics.toString();
    const Change* web = plan.find("zerv_project.web");
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->action, Action::Update);
    EXPECT_TRUE(get(web->after, c.referring).isUnknown());

    ok(tf->apply(cfg(c.apiChanged)));
    const Value after = attr(c.referred, nullptr, "zerv_project.api");
    EXPECT_NE(after, before);
    EXPECT_EQ(attr(c.referring, nullptr, "zerv_project.web"), after);
    const std::string webID = attr(at("id"), nullptr, "zerv_project.web").asString();
    {
      std::lock_guard l(platform.mu);
      EXPECT_EQ(platform.projects[webID].value(c.sent, json()), after.asString());
    }
    EXPECT_TRUE(noChange(*tf, cfg(c.apiChanged)));
  }
}

TEST_F(ProviderProject, CreateWhoseBlocksFailStillTracksTheProject) {
  struct Case {
    const char* what;
    void (*breakIt)(Platform&);
    const char* error;
    std::vector<const char*> nullBlocks;
  } cases[] = {
      {"the network cannot be read",
       [](Platform& p) { p.server.once("GET", "/api/projects/*/network", Reply::json(403, R"({"message":"no"})")); },
       "Read the new project failed",
       {"triggers", "network", "deploy_strategy", "global"}},
      {"the API has no trigger list",
       [](Platform& p) { p.noTriggerArea.insert("*"); },
       "Trigger list not supported",
       {"triggers", "global"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tf = fresh();
    c.breakIt(platform);
    const std::size_t from = platform.mark();
    Diagnostics d = tf->apply(config(kBilling));
    ASSERT_TRUE(d.hasError());
    EXPECT_EQ(d.errors()[0].summary, c.error) << d.toString();
    // Nothing but the project was written, and the project is in the state.
    EXPECT_THAT(platform.writes(from), ::testing::ElementsAre("POST /api/projects"));
    ASSERT_FALSE(tf->state().empty());
    EXPECT_TRUE(platform.projects.contains(id()));
    for (const char* block : c.nullBlocks) EXPECT_TRUE(attr(at(block)).isNull()) << block;
  }
}

TEST_F(ProviderProject, DataSourceByNameSlugAndID) {
  const std::string web = platform.seed(
      json::parse(R"({"name":"Web App","service_type":"faas","runtime":"python","knative_region_id":"r1"})"),
      json::parse(R"({"latest_version":null})"));
  const std::string edge = platform.seed(
      json::parse(R"({"name":"Edge","service_type":"xaas","runtime":"node","knative_region_id":"r1",
          "placement":"global","region_ids":["r1","r2"]})"),
      json::parse(R"({"latest_version":{"id":"ver-edge","label":"2026.1"},"latest_deployment":{"status":"ready"},
          "warm_scale":{"applied":2}})"));
  const std::string ghost = platform.seed(
      json::parse(R"({"name":"Ghost","service_type":"faas","runtime":"python","knative_region_id":"r1",
          "placement":"global","region_ids":["r1","r2"]})"),
      json::parse(R"({"latest_version":{"id":"ver-ghost","label":""}})"));
  {
    std::lock_guard l(platform.mu);
    platform.triggers[web] = json::parse(R"([
        {"id":"t1","name":"http","type":"http","enabled":true,"primary":true,"runs_on":"service"},
        {"id":"t2","name":"orders","type":"kafka","enabled":false,"primary":false,
         "config":{"topic":"orders","brokers":["k:9092"],"group":"zerv"}}])");
    platform.projects[edge]["config"]["scale_schedule"] = json::parse(R"([{"cron":"0 9 * * 1-5","min_scale":2}])");
    platform.noGlobalArea.insert(ghost);
    platform.noTriggerArea.insert(ghost);
    platform.networks.erase(ghost);
    platform.strategies.erase(ghost);
  }
  const Value row = Value::ObjectVal({{"cron", text("0 9 * * 1-5")}, {"min_scale", Value::NumberIntVal(2)}});
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::pair<Path, Value>> want;
  } cases[] = {
      {"by name",
       R"({"name": "Web App"})",
       {{at("id"), Value::StringVal(web)},
        {at("slug"), text("web-app")},
        {at("type"), text("faas")},
        {at("runtime_version"), text("3.12")},
        {at("handler"), text("main.handler")},
        {at("image"), kNull},
        {at("region_name"), text("Region r1")},
        {at("trigger_type"), text("http")},
        {at("triggers", 0, "config"), text("{}")},
        {at("triggers", 0, "url"), kNull},
        {at("triggers", 1, "config"), text(R"({"brokers":["k:9092"],"group":"zerv","topic":"orders"})")},
        {at("triggers", 1, "enabled"), Value::BoolVal(false)},
        {at("latest_version_id"), kNull},
        {at("latest_version_label"), kNull},
        {at("deployment_status"), kNull},
        {at("scale_schedule"), kEmpty},
        {at("access_mode"), text("public")},
        {at("internal_name"), text("web-app.acme")},
        {at("deploy_strategy"), text("direct")},
        {at("placement"), text("regional")},
        {at("global_regions"), kNull},
        {at("warm_scale_applied"), kNull}}},
      {"by slug, keeping the name", R"({"name": "web-app"})", {{at("id"), Value::StringVal(web)}, {at("name"), text("Web App")}}},
      {"by name in another case", R"({"name": "web app"})", {{at("name"), text("Web App")}}},
      {"by ID, global",
       json{{"id", edge}}.dump(),
       {{at("name"), text("Edge")},
        {at("placement"), text("global")},
        {at("global_regions"), texts({"r1", "r2"})},
        {at("latest_version_id"), text("ver-edge")},
        {at("latest_version_label"), text("2026.1")},
        {at("deployment_status"), text("ready")},
        {at("warm_scale_applied"), Value::NumberIntVal(2)},
        {at("scale_schedule"), Value::ListVal(row.type(), {row})}}},
      {"by ID, without trigger list and placement",
       json{{"id", ghost}}.dump(),
       {{at("triggers"), kNull},
        {at("placement"), text("global")},
        {at("global_regions"), kNull},
        {at("access_mode"), kNull},
        {at("internal_url"), kNull},
        {at("deploy_strategy"), kNull},
        {at("latest_version_label"), text("")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Plan plan = tf->plan(dataConfig(c.body));
    ASSERT_FALSE(plan.diagnostics.hasError()) << plan.diagnostics.toString();
    const Value& d = tf->dataValues().at("data.zerv_project.d");
    for (const auto& [path, want] : c.want)
      EXPECT_TRUE(matches(get(d, path), want)) << path.toString() << ": " << get(d, path).goString();
  }
  Plan missing = tf->plan(dataConfig(R"({"name": "nope"})"));
  ASSERT_TRUE(missing.diagnostics.hasError());
  EXPECT_EQ(missing.diagnostics.errors()[0].summary, "Project lookup failed");
}

}  // namespace
}  // namespace zervtest
