// The fake platform's bindings: /bindings (create, read, change, soft delete, list) and a project's
// attachments under /projects/{project}/bindings.
//
// Records:
//   bindings[id]               the binding as the API answers it; members starting with "_" are the
//                              fake's own and never sent ("_polls": reads left before provisioning ends)
//   binding_values[id]         the variables an external binding was given (the API never returns them)
//   binding_attachments[id]    one attachment, with "binding" nested as the API nests it
// The projects and environments the attachment routes look up are records()["projects"][id] ({"id",
// "name", "slug"}) and the environments area's records()["environments"][project][id] ({"id", "name"});
// tests seed them.
//
// Knobs a test sets with `with` (all optional):
//   bindings["_provision"]           {"status": "provisioning", "polls": 1, "then": "ready", "message": ""}:
//                                    the status of a new binding, how many reads it keeps it, and the status
//                                    (with its message) it then reports; a new binding that starts in
//                                    "error" has the message at once
//   bindings["_delete_no_content"]   true: a deletion answers 204 with no body (the binding is deleting all
//                                    the same)
//   binding_attachments["_delay_ms"] the time each attach answer takes; an attach of a project that arrives
//                                    while another one of the same project is still unanswered is counted in
//                                    binding_attachments["_overlaps"]
#include <algorithm>
#include <chrono>
#include <string>

#include "testing/fake_platform.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

// The steady clock keeps running when the wall clock is set, so the difference of two readings is
// a true span. The number means nothing as a date; attach compares it only with values from this
// same function.
std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The record without the fake's own members.
json visible(const json& rec) {
  // Starting from an object makes a record with nothing but "_" members come out as {} and not as
  // null. The filter looks at the top level alone: a "_" key inside a nested value is sent.
  json out = json::object();
  for (const auto& [k, v] : rec.items())
    if (!k.starts_with("_")) out[k] = v;
  return out;
}

// Both accessors hand out references to the stored records, so a write through them is what later
// requests see.
json& bindings(FakePlatform& p) { return p.area("bindings"); }
json& attachments(FakePlatform& p) { return p.area("binding_attachments"); }

// The pointer leads into the stored record, so callers change a binding in place. IDs that start
// with "_" are refused because the area also holds knobs such as "_provision", which a request
// path could otherwise address as bindings. Asking contains first keeps operator[] from adding an
// empty record for an unknown ID.
json* findBinding(FakePlatform& p, const std::string& id) {
  json& all = bindings(p);
  if (id.starts_with("_") || !all.contains(id)) return nullptr;
  return &all[id];
}

// The settings a type starts with; the create's own settings go over them.
json defaultSettings(const std::string& type, const std::string& plan) {
  // The plan counts for postgres only, and there a plan other than "dedicated" gets the small set.
  // Types not listed, "external" among them, start with no settings.
  if (type == "kv") return {{"memory_mb", 64}};
  if (type == "object") return {{"quota_gb", 5}};
  if (type == "postgres" && plan == "dedicated")
    return {{"storage_gb", 5}, {"connection_limit", 20}, {"statement_timeout", "30s"}, {"instances", 1},
            {"backups", false}};
  if (type == "postgres") return {{"storage_gb", 1}, {"connection_limit", 20}, {"statement_timeout", "30s"}};
  return json::object();
}

// The names of the variables a binding gives, before any attachment prefix. The three built-in
// types have fixed lists; for other types the names are the keys of the values stored under the
// binding's ID, so those values must be stored before this is called.
json envKeys(FakePlatform& p, const json& b) {
  const std::string type = b.value("type", "");
  if (type == "kv") return {"REDIS_URL"};
  if (type == "object") return {"S3_ENDPOINT", "S3_BUCKET", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY"};
  if (type == "postgres") return {"DATABASE_URL", "PGHOST", "PGUSER", "PGPASSWORD"};
  json keys = json::array();
  json values = p.area("binding_values").value(b.value("id", ""), json::object());
  for (const auto& [k, v] : values.items()) keys.push_back(k);
  return keys;
}

// Refusals come first and nothing is stored until they have all passed. The new record carries its
// own countdown ("_polls", "_then", "_message"), copied from the knob, so changing the knob later
// does not affect bindings that already exist.
Reply createBinding(FakePlatform& p, const RecordedRequest& r) {
  json in = FakePlatform::body(r);
  const std::string name = in.value("name", ""), type = in.value("type", "");
  if (name.empty() || type.empty()) return FakePlatform::error(422, "name and type are required");
  // A binding that is "deleting" still holds its name; only the status "purged" frees it.
  for (const auto& [id, b] : bindings(p).items())
    if (!id.starts_with("_") && b.value("name", "") == name && b.value("status", "") != "purged")
      return FakePlatform::error(422, "The name has already been taken.");
  const bool external = type == "external";
  // One comparison covers both refusals: external with a region is true == true, any other type
  // without a region is false == false. The two valid cases differ and pass.
  if (external == in.contains("knative_region_id"))
    return FakePlatform::error(422, external ? "External bindings have no region." : "knative_region_id is required");
  const std::string plan = type == "postgres" ? in.value("plan", "shared") : "";
  json settings = defaultSettings(type, plan);
  // The merge goes key by key at the top level: a kv binding created with {"memory_mb": 128} ends
  // with 128, while one that sends another key keeps 64 beside it.
  if (in.contains("settings")) settings.update(in["settings"]);
  const std::string id = p.newID();
  json provision = bindings(p).value("_provision", json::object());
  json b = {{"id", id},
            {"name", name},
            {"type", type},
            {"resource_name", name + "-" + id.substr(id.size() - 4)},
            {"status", provision.value("status", "provisioning")},
            {"settings", settings},
            {"usage_bytes", 0},
            {"_polls", provision.value("polls", 1)},
            {"_then", provision.value("then", "ready")},
            {"_message", provision.value("message", "")}};
  // Only a binding born in "error" shows the message now. For one that is provisioning,
  // readBinding adds it when the status changes.
  if (b["status"] == "error" && !provision.value("message", "").empty()) b["status_message"] = provision["message"];
  if (!plan.empty()) b["plan"] = plan;
  if (!external) b["knative_region_id"] = in["knative_region_id"];
  // The values go in a record of their own, out of reach of the answers, and must be there before
  // the next step, which reads their names.
  if (external) p.area("binding_values")[id] = in.value("values", json::object());
  b["env_keys"] = envKeys(p, b);
  bindings(p)[id] = b;
  return FakePlatform::data(visible(b), 201);
}

// Each read of a provisioning binding uses up one poll, and the change comes on the read that
// finds none left. With "polls" 1 the first read lowers it to 0 and still answers "provisioning";
// the second answers the "_then" status. Listing or changing bindings does not count as a read.
Reply readBinding(FakePlatform& p, const RecordedRequest& r) {
  json* b = findBinding(p, FakePlatform::segment(r, 2));
  if (!b) return FakePlatform::error(404, "Binding not found.");
  if ((*b)["status"] == "provisioning") {
    int polls = b->value("_polls", 0);
    if (polls <= 0) {
      (*b)["status"] = b->value("_then", "ready");
      if (const std::string m = b->value("_message", ""); !m.empty()) (*b)["status_message"] = m;
    } else {
      (*b)["_polls"] = polls - 1;
    }
  }
  return FakePlatform::data(visible(*b));
}

// The two members act differently: settings are merged, so those left out keep their value, while
// values replace the whole stored set, so a variable left out is gone. The key names are worked
// out again afterwards to follow the new values.
Reply changeBinding(FakePlatform& p, const RecordedRequest& r) {
  json* b = findBinding(p, FakePlatform::segment(r, 2));
  if (!b) return FakePlatform::error(404, "Binding not found.");
  json in = FakePlatform::body(r);
  if (in.contains("settings")) (*b)["settings"].update(in["settings"]);
  if (in.contains("values")) {
    if ((*b)["type"] != "external") return FakePlatform::error(422, "Only external bindings have values.");
    p.area("binding_values")[(*b)["id"].get<std::string>()] = in["values"];
  }
  (*b)["env_keys"] = envKeys(p, *b);
  return FakePlatform::data(visible(*b));
}

// The binding's record stays, so it can still be read and listed with status "deleting"; its
// attachments in all projects are erased at once.
Reply deleteBinding(FakePlatform& p, const RecordedRequest& r) {
  json* b = findBinding(p, FakePlatform::segment(r, 2));
  if (!b) return FakePlatform::error(404, "Binding not found.");
  if (FakePlatform::body(r).value("confirm", "") != (*b)["name"])
    return FakePlatform::error(422, "Confirm the deletion with the binding's name.");
  (*b)["status"] = "deleting";
  (*b)["delete_requested_at"] = "2026-01-01T00:00:00Z";
  json& atts = attachments(p);
  for (auto it = atts.begin(); it != atts.end();) {
    // The key test must come first: knobs such as "_delay_ms" hold plain numbers, and looking up
    // "binding_id" in a number throws. Erasing returns the next iterator, so only the other branch
    // steps forward.
    if (!it.key().starts_with("_") && (*it)["binding_id"] == (*b)["id"]) it = atts.erase(it);
    else ++it;
  }
  if (bindings(p).value("_delete_no_content", false)) return FakePlatform::noContent();
  return Reply::json(200, json{{"data", visible(*b)}, {"message", "Binding scheduled for deletion."}}.dump());
}

Reply listBindings(FakePlatform& p, const RecordedRequest&) {
  json list = json::array();
  for (const auto& [id, b] : bindings(p).items())
    if (!id.starts_with("_")) list.push_back(visible(b));
  return FakePlatform::data(list);
}

// --- attachments

const json* project(FakePlatform& p, const std::string& id) {
  // On a const reference find adds nothing, and it returns end for an area that is not an object,
  // so unseeded projects simply count as not found.
  const json& all = p.area("projects");
  auto it = all.find(id);
  return it == all.end() ? nullptr : &*it;
}

// The environment a request names (by name or ID) among the project's; null when none matches.
json environment(FakePlatform& p, const std::string& projectID, const std::string& ref) {
  // For a project without environments operator[] gives null, which the type check below turns
  // into "no match".
  const json& envs = p.area("environments")[projectID];
  if (!envs.is_object()) return nullptr;
  for (const auto& [id, e] : envs.items())
    if (id == ref || e.value("name", "") == ref) return e;
  return nullptr;
}

Reply environmentNotFound() {
  return Reply::json(404, R"({"message":"Environment not found.","code":"environment_not_found"})");
}

// The nested binding is built from the live record for each answer and is not stored, so its
// status is current. If the binding's record is missing, the member is left out.
json withBinding(FakePlatform& p, const json& a) {
  json out = visible(a);
  if (json* b = findBinding(p, a.value("binding_id", "")))
    out["binding"] = {{"id", (*b)["id"]}, {"name", (*b)["name"]}, {"type", (*b)["type"]}, {"status", (*b)["status"]}};
  return out;
}

Reply listAttachments(FakePlatform& p, const RecordedRequest& r) {
  const std::string pid = FakePlatform::segment(r, 2);
  if (!project(p, pid)) return FakePlatform::error(404, "Project not found.");
  std::string envID;
  if (r.query.starts_with("environment=")) {
    json e = environment(p, pid, r.query.substr(std::string("environment=").size()));
    if (e.is_null()) return environmentNotFound();
    envID = e["id"].get<std::string>();
  }
  json list = json::array(), attached = json::array();
  for (const auto& [id, a] : attachments(p).items()) {
    if (id.starts_with("_") || a["project_id"] != pid) continue;
    // Noted before the environment filter: a binding attached in another environment of this
    // project must not be offered as available. Attachments of other projects do not count, so
    // their bindings still are.
    attached.push_back(a["binding_id"]);
    if (!r.query.empty() && a.value("environment_id", "") != envID) continue;
    list.push_back(withBinding(p, a));
  }
  json available = json::array();
  for (const auto& [id, b] : bindings(p).items())
    if (!id.starts_with("_") && std::find(attached.begin(), attached.end(), id) == attached.end())
      available.push_back(visible(b));
  return Reply::json(200, json{{"data", list}, {"available", available}, {"secret", "zerv-bindings"}}.dump());
}

Reply attach(FakePlatform& p, const RecordedRequest& r) {
  const std::string pid = FakePlatform::segment(r, 2);
  json& atts = attachments(p);
  const std::int64_t now = nowMillis();
  const std::int64_t delay = atts.value("_delay_ms", 0);
  json& busy = atts["_busy_until"];
  if (!busy.is_object()) busy = json::object();
  // With a delay of 200, an attach at 1000 marks the project busy until 1200; one at 1100 counts
  // as an overlap and moves the mark to 1300. Without a delay the mark equals the present moment,
  // which no later attach finds ahead of it.
  if (busy.value(pid, std::int64_t{0}) > now) atts["_overlaps"] = atts.value("_overlaps", 0) + 1;
  busy[pid] = now + delay;

  if (!project(p, pid)) return FakePlatform::error(404, "Project not found.");
  json in = FakePlatform::body(r);
  json* b = findBinding(p, in.value("binding_id", ""));
  // findBinding still finds soft-deleted records, so their status has to be checked here;
  // otherwise a binding could gain an attachment after deleteBinding had cleared them.
  if (!b || (*b)["status"] == "deleting" || (*b)["status"] == "purging")
    return FakePlatform::error(404, "Binding not found.");
  json a = {{"id", p.newID()},
            {"binding_id", (*b)["id"]},
            {"project_id", pid},
            {"env_prefix", in.value("env_prefix", "")},
            {"created_at", "2026-01-01T00:00:00Z"}};
  if (in.contains("environment")) {
    json e = environment(p, pid, in["environment"].get<std::string>());
    if (e.is_null()) return environmentNotFound();
    a["environment_id"] = e["id"];
    a["environment"] = e["name"];
  }
  // The environment plays no part in this check: a binding can be attached once per project, and a
  // second attach for another environment also gets 409.
  for (const auto& [id, other] : atts.items())
    if (!id.starts_with("_") && other["project_id"] == pid && other["binding_id"] == (*b)["id"])
      return FakePlatform::error(409, "The binding is already attached to this project.");
  if (in.value("credentials", "") == "dynamic") {
    if ((*b)["type"] != "postgres") return FakePlatform::error(422, "Dynamic credentials need a postgres binding.");
    a["credential_mode"] = "dynamic";
  }
  json names = json::array();
  // A prefix "CACHE_" on a kv binding gives "CACHE_REDIS_URL"; an empty prefix leaves the names as
  // they are.
  for (const auto& k : (*b)["env_keys"]) names.push_back(a["env_prefix"].get<std::string>() + k.get<std::string>());
  a["env_names"] = names;
  atts[a["id"].get<std::string>()] = a;
  Reply reply = FakePlatform::data(withBinding(p, a), 201);
  // The attachment is already stored at this point; the delay holds back only the answer.
  reply.delay = std::chrono::milliseconds(delay);
  return reply;
}

// Path segments count from 0 at "api", so 2 is the project and 4 the attachment. One that belongs
// to another project is reported as not found.
json* findAttachment(FakePlatform& p, const RecordedRequest& r) {
  const std::string pid = FakePlatform::segment(r, 2), id = FakePlatform::segment(r, 4);
  json& atts = attachments(p);
  if (id.starts_with("_") || !atts.contains(id) || atts[id]["project_id"] != pid) return nullptr;
  return &atts[id];
}

Reply changeAttachment(FakePlatform& p, const RecordedRequest& r) {
  json* a = findAttachment(p, r);
  if (!a) return FakePlatform::error(404, "Attachment not found.");
  json in = FakePlatform::body(r);
  if (in.contains("env_prefix")) {
    (*a)["env_prefix"] = in["env_prefix"];
    // The names are rebuilt from the binding's present keys, not by editing the old ones, so the
    // former prefix need not be known.
    json names = json::array();
    if (json* b = findBinding(p, (*a)["binding_id"].get<std::string>()))
      for (const auto& k : (*b)["env_keys"]) names.push_back(in["env_prefix"].get<std::string>() + k.get<std::string>());
    (*a)["env_names"] = names;
  }
  if (in.contains("credentials")) {
    // Any value other than "dynamic" removes the mode, while a request without the member leaves
    // it alone.
    if (in["credentials"] == "dynamic") (*a)["credential_mode"] = "dynamic";
    else a->erase("credential_mode");
  }
  return FakePlatform::data(withBinding(p, *a));
}

Reply detach(FakePlatform& p, const RecordedRequest& r) {
  json* a = findAttachment(p, r);
  if (!a) return FakePlatform::error(404, "Attachment not found.");
  // Unlike a binding, an attachment is really erased. The ID is copied out first, and the pointer
  // must not be used after this line.
  attachments(p).erase((*a)["id"].get<std::string>());
  return FakePlatform::noContent();
}

void installBindings(FakePlatform& p) {
  p.route("GET", "/api/bindings", listBindings);
  p.route("POST", "/api/bindings", createBinding);
  p.route("GET", "/api/bindings/*", readBinding);
  p.route("PATCH", "/api/bindings/*", changeBinding);
  p.route("DELETE", "/api/bindings/*", deleteBinding);
  p.route("GET", "/api/projects/*/bindings", listAttachments);
  p.route("POST", "/api/projects/*/bindings", attach);
  p.route("PATCH", "/api/projects/*/bindings/*", changeAttachment);
  p.route("DELETE", "/api/projects/*/bindings/*", detach);
}

// The variable exists for its initializer, which registers the area during static initialization,
// without a call from elsewhere.
const bool registered = registerFakeArea("bindings", installBindings);

}  // namespace
}  // namespace zervtest
