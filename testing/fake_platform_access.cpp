// The access-control area of the fake platform: the permission catalogue, roles, the organisation's
// members, groups and project access grants.
//
// Records:
//   permission_catalog["permissions"]  the catalogue's entries ({"key","group","scope","implies"})
//   roles[key]                 {"key","name","description","permissions","builtin"}; permissions are
//                              stored with every permission they imply, sorted (as the API does)
//   members[id]                {"id","name","email","username"}; a new platform has the four of kMembers.
//                              The platform keeps e-mail addresses in lower case: whatever a seed wrote,
//                              members, group members and grants answer the lower-case address
//                              (feature "lower_case_emails" off: an organisation whose addresses keep
//                              their letter case, so that two members may differ in it alone)
//   groups[id]                 {"id","name","description","role","members":[{"id","name","email","source"}]}
//   sso_managed[user id]       true: single sign-on owns the user's group memberships, so an add keeps
//                              (or makes) the user's membership one of source "sso"
//   project_access[id]         {"id","project_id","subject_type","subject_id","subject_name",
//                              "subject_email","role"}; one grant per subject and project
// Feature "permission_catalog" off: GET /permissions answers 404 (an API without the catalogue).
#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "testing/fake_platform.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;
using P = FakePlatform;

// Members of a new platform: ID, display name, e-mail, user name.
const char* const kMembers[][4] = {
    {"u1", "Alice Liddell", "alice@example.com", "alice"},
    {"u2", "Bob Stone", "bob@example.com", "bob"},
    {"u3", "Carol Danvers", "carol@example.com", "carol"},
    {"u4", "Dan Ito", "dan@example.com", "dan"},
};

// The entries form the graph that `expand` walks, and `implies` names direct implications alone:
// env.edit leads to env.view, projects.deploy to projects.view, and the other three lead nowhere.
json catalogue() {
  auto entry = [](const char* key, const char* group, json implies) {
    return json{{"key", key}, {"group", group}, {"scope", "project"}, {"implies", implies}};
  };
  return json::array({entry("env.view", "env", json::array()), entry("env.edit", "env", {"env.view"}),
                      entry("projects.view", "projects", json::array()),
                      entry("projects.deploy", "projects", {"projects.view"}),
                      entry("logs.view", "observability", json::array())});
}

// The permissions with every one they imply, sorted.
json expand(P& p, const json& keys) {
  // `pending` holds the keys still to look at, `reached` the answer so far. From
  // ["projects.deploy"], the first pass reaches that key and queues projects.view, and the second
  // reaches projects.view and queues nothing, so both are returned. The set gives the sorted order
  // and drops duplicates.
  std::set<std::string> reached;
  std::vector<std::string> pending;
  for (const auto& k : keys) pending.push_back(k.get<std::string>());
  // Reads the record, not `catalogue()`, so a test that edits the stored catalogue changes how
  // later role writes expand; roles already stored keep their lists.
  const json& cat = p.area("permission_catalog")["permissions"];
  while (!pending.empty()) {
    std::string k = pending.back();
    pending.pop_back();
    // Skipping a key that was already reached is what ends the loop when permissions imply each
    // other in a circle.
    if (!reached.insert(k).second) continue;
    // A key without a catalogue entry matches nothing here but stays in the result, so unknown
    // permissions are stored and not refused.
    for (const auto& e : cat)
      if (e["key"] == k)
        for (const auto& i : e["implies"]) pending.push_back(i.get<std::string>());
  }
  return json(std::vector<std::string>(reached.begin(), reached.end()));
}

// Lower-cases letters and digits and turns each run of other characters into one hyphen, with none
// at either end: "QA & Ops!" gives "qa-ops". A name without a letter or digit gives "", which the
// role create answers with 422.
std::string slug(const std::string& name) {
  std::string out;
  for (char c : name) {
    // std::isalnum is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes.
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) out += static_cast<char>(std::tolower(u));
    else if (!out.empty() && out.back() != '-') out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

// The group must exist before this is called: `[]` on a mutable JSON object adds a null record for
// an unknown key. The handlers therefore check or put the record first.
json groupOf(P& p, const std::string& id) { return json{{"group", p.area("groups")[id]}}; }

std::string lowerEmail(std::string email) {
  for (char& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return email;
}

// A member as the platform answers it: the e-mail address in lower case (unless the feature
// "lower_case_emails" is off).
json memberOf(P& p, json m) {
  // `m` is the caller's copy, so the stored record keeps its spelling and switching the feature
  // changes the next answer without seeding the members again.
  if (p.feature("lower_case_emails") && m.contains("email") && m["email"].is_string())
    m["email"] = lowerEmail(m["email"].get<std::string>());
  return m;
}

// Seeds the records first, then adds the routes. Answers here name their content ("role",
// "members", "grants") in place of a "data" envelope, which is why the handlers build them with
// `Reply::json` and not `P::data`.
void installAccess(P& platform) {
  platform.with([](json& r) {
    r["permission_catalog"]["permissions"] = catalogue();
    // These permission lists are written without `expand`. That keeps the rule for stored roles
    // because projects.view implies nothing; a permission added here needs its implied ones beside
    // it.
    for (const char* key : {"owner", "admin", "developer", "viewer"}) {
      std::string name = key;
      name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
      r["roles"][key] = {{"key", key}, {"name", name}, {"description", ""},
                         {"permissions", json::array({"projects.view"})}, {"builtin", true}};
    }
    for (const auto& m : kMembers) r["members"][m[0]] = {{"id", m[0]}, {"name", m[1]}, {"email", m[2]}, {"username", m[3]}};
  });

  platform.route("GET", "/api/permissions", [](P& p, const RecordedRequest&) {
    // The switch hides this route but not the record, so role writes go on expanding permissions
    // while the catalogue answers 404.
    if (!p.feature("permission_catalog")) return P::error(404, "route not found");
    return Reply::json(200, json{{"edition", "multi"},
                                 {"permissions", p.area("permission_catalog")["permissions"]},
                                 {"groups", {"env", "projects", "observability"}}}
                                .dump());
  });

  // --- roles
  platform.route("GET", "/api/roles", [](P& p, const RecordedRequest&) {
    json list = json::array();
    for (auto& [key, role] : p.area("roles").items()) list.push_back(role);
    return Reply::json(200, json{{"roles", list}, {"default_role", "developer"}}.dump());
  });
  platform.route("GET", "/api/roles/*", [](P& p, const RecordedRequest& r) {
    json role = p.record("roles", P::segment(r, 2));
    if (role.is_null()) return P::error(404, "role not found");
    return Reply::json(200, json{{"role", role}}.dump());
  });
  platform.route("POST", "/api/roles", [](P& p, const RecordedRequest& r) {
    json in = P::body(r);
    std::string key = in.value("key", "");
    // A key sent by the client is taken as it is; one made from the name goes through `slug`. The
    // conflict check comes after this, so "QA Ops" and "qa-ops", sent as names alone, collide with
    // 409.
    if (key.empty()) key = slug(in.value("name", ""));
    if (key.empty()) return P::error(422, "the role needs a name");
    if (!p.record("roles", key).is_null()) return P::error(409, "a role with this key exists");
    json role = {{"key", key},
                 {"name", in.value("name", "")},
                 {"description", in.value("description", "")},
                 {"permissions", expand(p, in.value("permissions", json::array()))},
                 {"builtin", false}};
    p.put("roles", key, role);
    return Reply::json(201, json{{"role", role}}.dump());
  });
  platform.route("PUT", "/api/roles/*", [](P& p, const RecordedRequest& r) {
    std::string key = P::segment(r, 2);
    // `role` is a copy, so nothing changes in the records until the `put` below.
    json role = p.record("roles", key);
    if (role.is_null()) return P::error(404, "role not found");
    if (role.value("builtin", false)) return P::error(403, "built-in roles cannot be changed");
    json in = P::body(r);
    // Members missing from the body keep their values, while a permission list replaces the old
    // one as a whole and is expanded again. The key stays the same when the name changes, so the
    // role's path and the grants that name it still hold.
    if (in.contains("name")) role["name"] = in["name"];
    if (in.contains("description")) role["description"] = in["description"];
    if (in.contains("permissions")) role["permissions"] = expand(p, in["permissions"]);
    p.put("roles", key, role);
    return Reply::json(200, json{{"role", role}}.dump());
  });
  platform.route("DELETE", "/api/roles/*", [](P& p, const RecordedRequest& r) {
    std::string key = P::segment(r, 2);
    json role = p.record("roles", key);
    if (role.is_null()) return P::error(404, "role not found");
    if (role.value("builtin", false)) return P::error(403, "built-in roles cannot be deleted");
    p.erase("roles", key);
    return P::noContent();
  });

  // --- members
  platform.route("GET", "/api/members", [](P& p, const RecordedRequest&) {
    json list = json::array();
    for (auto& [id, m] : p.area("members").items()) list.push_back(memberOf(p, m));
    return Reply::json(200, json{{"members", list}}.dump());
  });

  // --- groups
  platform.route("GET", "/api/groups", [](P& p, const RecordedRequest&) {
    json list = json::array();
    for (auto& [id, g] : p.area("groups").items()) {
      // Works on a copy, because erasing "members" from `g` would empty the stored group.
      json entry = g;
      entry["member_count"] = g["members"].size();
      entry.erase("members");  // the list does not carry the members
      list.push_back(entry);
    }
    return Reply::json(200, json{{"groups", list}}.dump());
  });
  platform.route("GET", "/api/groups/*", [](P& p, const RecordedRequest& r) {
    std::string id = P::segment(r, 2);
    if (p.record("groups", id).is_null()) return P::error(404, "group not found");
    return Reply::json(200, groupOf(p, id).dump());
  });
  platform.route("POST", "/api/groups", [](P& p, const RecordedRequest& r) {
    json in = P::body(r);
    std::string name = in.value("name", "");
    if (name.empty()) return P::error(422, "the group needs a name");
    for (auto& [id, g] : p.area("groups").items())
      if (g["name"] == name) return P::error(409, "a group with this name exists");
    std::string id = p.newID();
    // `value()` falls back to its default for an absent member, but throws when asked to turn a
    // null into a string. The role is tested by hand so that absent and null both store "".
    p.put("groups", id, {{"id", id}, {"name", name}, {"description", in.value("description", "")},
                         {"role", in.contains("role") && !in["role"].is_null() ? in["role"] : json("")},
                         {"members", json::array()}});
    return Reply::json(201, groupOf(p, id).dump());
  });
  platform.route("PUT", "/api/groups/*", [](P& p, const RecordedRequest& r) {
    std::string id = P::segment(r, 2);
    if (p.record("groups", id).is_null()) return P::error(404, "group not found");
    json in = P::body(r);
    // `g` refers to the stored record, so the assignments below need no `put`. The 404 check has
    // to come before it, since `[]` would create the group. The ID and the members cannot be
    // changed through this route.
    json& g = p.area("groups")[id];
    for (const char* k : {"name", "description", "role"})
      if (in.contains(k)) g[k] = in[k];
    return Reply::json(200, groupOf(p, id).dump());
  });
  platform.route("DELETE", "/api/groups/*", [](P& p, const RecordedRequest& r) {
    if (!p.erase("groups", P::segment(r, 2))) return P::error(404, "group not found");
    return P::noContent();
  });
  platform.route("POST", "/api/groups/*/members", [](P& p, const RecordedRequest& r) {
    std::string id = P::segment(r, 2);
    if (p.record("groups", id).is_null()) return P::error(404, "group not found");
    json in = P::body(r);
    json& members = p.area("groups")[id]["members"];
    for (const auto& u : in.value("user_ids", json::array())) {
      json m = p.record("members", u.get<std::string>());
      if (m.is_null()) return P::error(422, "unknown user " + u.get<std::string>());
      // The group keeps its own copy of the name and address, spelled as the feature asks at the
      // time of the add. Later edits to the member's record do not reach it.
      m = memberOf(p, m);
      // A user without an entry gives null, which is no boolean, so the source is "manual"; so
      // does a stored false. The reference is sound because it extends the life of the copy that
      // `record` returns.
      const json& sso = p.record("sso_managed", u.get<std::string>());
      const char* source = sso.is_boolean() && sso.get<bool>() ? "sso" : "manual";
      auto it = std::find_if(members.begin(), members.end(), [&](const json& x) { return x["id"] == u; });
      // Adding a user twice leaves one entry and just sets its source anew, so repeating a request
      // does not grow the list.
      if (it != members.end()) {
        (*it)["source"] = source;  // a hand-added member from then on, unless single sign-on owns it
        continue;
      }
      members.push_back({{"id", m["id"]}, {"name", m["name"]}, {"email", m["email"]}, {"source", source}});
    }
    return Reply::json(200, groupOf(p, id).dump());
  });
  platform.route("DELETE", "/api/groups/*/members/*", [](P& p, const RecordedRequest& r) {
    // In /api/groups/G/members/U the segments count from "api" as 0, which puts the group at 2 and
    // the user at 4.
    std::string id = P::segment(r, 2), user = P::segment(r, 4);
    if (p.record("groups", id).is_null()) return P::error(404, "group not found");
    json& members = p.area("groups")[id]["members"];
    auto it = std::find_if(members.begin(), members.end(), [&](const json& x) { return x["id"] == user; });
    if (it == members.end()) return P::error(404, "not a member");
    members.erase(it);
    return Reply::json(200, groupOf(p, id).dump());
  });

  // --- project access
  platform.route("GET", "/api/projects/*/access", [](P& p, const RecordedRequest& r) {
    std::string project = P::segment(r, 2);
    // The "projects" records are not made in this area. They are looked up when the request comes,
    // so the order in which areas are installed does not matter, but a test must have the project
    // in place first.
    if (!p.area("projects").contains(project)) return P::error(404, "project not found");
    json list = json::array();
    for (auto& [id, g] : p.area("project_access").items())
      if (g["project_id"] == project) list.push_back(g);
    return Reply::json(200, json{{"grants", list}, {"can_manage", true}}.dump());
  });
  platform.route("POST", "/api/projects/*/access", [](P& p, const RecordedRequest& r) {
    std::string project = P::segment(r, 2);
    if (!p.area("projects").contains(project)) return P::error(404, "project not found");
    json in = P::body(r);
    std::string type = in.value("subject_type", ""), subject = in.value("subject_id", ""),
                role = in.value("role", "");
    // The role is checked before the subject, so a request with both unknown is answered for the
    // role. A missing role reads as "" and is looked up like any other key.
    if (p.record("roles", role).is_null()) return P::error(422, "unknown role " + role);
    json grant = {{"project_id", project}, {"subject_type", type}, {"subject_id", subject}, {"role", role}};
    if (type == "user") {
      json m = p.record("members", subject);
      if (m.is_null()) return P::error(422, "unknown user");
      m = memberOf(p, m);
      // Name and address are copied into the grant when it is made; a group's grant gets a name
      // but no "subject_email".
      grant["subject_name"] = m["name"];
      grant["subject_email"] = m["email"];
    } else if (type == "group") {
      json g = p.record("groups", subject);
      if (g.is_null()) return P::error(422, "unknown group");
      grant["subject_name"] = g["name"];
    } else {
      return P::error(422, "subject_type must be user or group");
    }
    // One grant per subject and project: a second grant changes the role of the first.
    for (auto& [id, g] : p.area("project_access").items()) {
      // The type is compared too, since a user and a group could share an ID. Granting u1 "viewer"
      // and then "developer" answers 201 and then 200 with the same grant ID, and the second
      // answer is the stored grant, with the name and address of the first.
      if (g["project_id"] == project && g["subject_type"] == type && g["subject_id"] == subject) {
        g["role"] = role;
        return Reply::json(200, json{{"grant", g}}.dump());
      }
    }
    grant["id"] = p.newID();
    p.put("project_access", grant["id"].get<std::string>(), grant);
    return Reply::json(201, json{{"grant", grant}}.dump());
  });
  platform.route("DELETE", "/api/projects/*/access/*", [](P& p, const RecordedRequest& r) {
    std::string project = P::segment(r, 2), id = P::segment(r, 4);
    json g = p.record("project_access", id);
    // A grant that belongs to another project counts as not found, so it cannot be deleted through
    // the wrong project's path.
    if (g.is_null() || g["project_id"] != project) return P::error(404, "grant not found");
    p.erase("project_access", id);
    return P::noContent();
  });
}

const bool registered = registerFakeArea("access", installAccess);

}  // namespace
}  // namespace zervtest
