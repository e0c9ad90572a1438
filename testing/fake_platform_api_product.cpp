// The fake platform's API product callers: consumers, their API keys (with rotation and revocation) and
// rate plans.
//
// Records: records()["api_consumers"][id], records()["api_keys"][id] (with the key text under "_key",
// never answered outside the create and the rotation) and records()["api_plans"][id].
// The platform spells some values its own way: a consumer's e-mail address in lower case, a key's expiry
// in UTC ("Z"). An object it does not know answers 404 with its error envelope naming the object
// ("API consumer not found", code "api_consumer_not_found").
#include <cctype>
#include <string>

#include "cli/pkg/base/time.hpp"
#include "testing/fake_platform.hpp"

namespace zervtest {
namespace {

using json = FakePlatform::json;

// An empty `gatewayID` means no filter. With one given, records without a "gateway_id" read as ""
// and drop out, so organization-wide consumers and plans are missing from a gateway's list.
json listOf(FakePlatform& p, const std::string& area, const std::string& gatewayID) {
  json list = json::array();
  for (const auto& [id, rec] : p.area(area).items())
    if (gatewayID.empty() || rec.value("gateway_id", "") == gatewayID) list.push_back(rec);
  return list;
}

// A change by member: null removes it, anything else replaces it.
void patch(json& rec, const json& in, std::initializer_list<const char*> members) {
  // The list is what a client may change; other members of the body are ignored. With {"email":
  // null, "name": "x", "id": "y"} on a consumer, the address is removed, the name replaced and the
  // ID left alone.
  for (const char* m : members) {
    if (!in.contains(m)) continue;
    if (in[m].is_null()) rec.erase(m);
    else rec[m] = in[m];
  }
}

// The members of a consumer or key written as the platform stores them.
void respell(json& rec) {
  // Runs after each create and patch of a consumer or key, on the whole record. Respelling a value
  // that is already in the platform's form leaves it as it is, so repeated calls do no harm.
  if (rec.contains("email") && rec["email"].is_string()) {
    std::string e = rec["email"];
    for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    rec["email"] = e;
  }
  // "2026-05-01T02:00:00+02:00" becomes "2026-05-01T00:00:00Z", and fractions of a second are
  // dropped. Text that does not parse as RFC 3339 is stored as it came, not refused.
  if (rec.contains("expires_at") && rec["expires_at"].is_string()) {
    // Kept in whole seconds, in UTC.
    if (auto t = base::ParseRFC3339(rec["expires_at"].get<std::string>()))
      rec["expires_at"] = base::FormatRFC3339(base::Time::Unix(t->unixSeconds(), 0));
  }
}

// Takes a copy, so the stored key keeps its "_key". Handlers that answer with a stored key pass it
// through here first.
json publicKey(json key) {
  key.erase("_key");
  return key;
}

// Shared by the create and the rotation. It stores the key and returns the one answer that carries
// the full text, under "key"; later reads show no more than the prefix. Callers check the consumer
// or the old key beforehand.
json newKey(FakePlatform& p, const std::string& consumerID, const json& in) {
  const std::string id = p.newID();
  const std::string text = "zk_live_" + id;
  json key{{"id", id},
           {"consumer_id", consumerID},
           {"name", in.value("name", "")},
           {"prefix", text.substr(0, 11)},
           {"status", "active"},
           {"created_at", "2026-01-01T00:00:00Z"},
           {"_key", text}};
  // A null counts as absent, so a new key has no null scopes, plan or expiry.
  for (const char* m : {"scopes", "plan_id", "expires_at"})
    if (in.contains(m) && !in[m].is_null()) key[m] = in[m];
  // Respelling before the store makes the stored record and the answer agree.
  respell(key);
  p.area("api_keys")[id] = key;
  json answer = publicKey(key);
  answer["key"] = text;
  return answer;
}

void installAPIProduct(FakePlatform& p) {
  // Consumers.
  p.route("GET", "/api/api-consumers", [](FakePlatform& p, const RecordedRequest& r) {
    return FakePlatform::data(listOf(p, "api_consumers", FakePlatform::query(r, "gateway_id")));
  });
  p.route("POST", "/api/api-consumers", [](FakePlatform& p, const RecordedRequest& r) {
    json in = FakePlatform::body(r);
    if (in.value("name", "").empty()) return FakePlatform::error(422, "name is required");
    const std::string id = p.newID();
    json c{{"id", id},
           {"scope", in.contains("gateway_id") ? "gateway" : "organization"},
           {"name", in["name"]},
           {"status", in.value("status", "active")},
           {"can_manage", true},
           {"keys", {{"total", 0}, {"active", 0}}},
           {"created_at", "2026-01-01T00:00:00Z"}};
    for (const char* m : {"gateway_id", "email", "external_id", "jwt_subject", "plan_id", "metadata"})
      if (in.contains(m)) c[m] = in[m];
    respell(c);
    p.area("api_consumers")[id] = c;
    return FakePlatform::data(c, 201);
  });
  p.route("GET", "/api/api-consumers/*", [](FakePlatform& p, const RecordedRequest& r) {
    json c = p.record("api_consumers", FakePlatform::segment(r, 2));
    return c.is_null() ? FakePlatform::error(404, "API consumer not found", "api_consumer_not_found") : FakePlatform::data(c);
  });
  p.route("PATCH", "/api/api-consumers/*", [](FakePlatform& p, const RecordedRequest& r) {
    json& a = p.area("api_consumers");
    // `it` points into the stored records, so `patch` and `respell` change the consumer in place
    // and nothing has to be put back.
    auto it = a.find(FakePlatform::segment(r, 2));
    if (it == a.end()) return FakePlatform::error(404, "API consumer not found", "api_consumer_not_found");
    patch(*it, FakePlatform::body(r),
          {"name", "email", "external_id", "jwt_subject", "plan_id", "status", "metadata"});
    respell(*it);
    return FakePlatform::data(*it);
  });
  p.route("DELETE", "/api/api-consumers/*", [](FakePlatform& p, const RecordedRequest& r) {
    const std::string id = FakePlatform::segment(r, 2);
    if (!p.erase("api_consumers", id)) return FakePlatform::error(404, "API consumer not found", "api_consumer_not_found");
    // The consumer's keys go with it, so none is left pointing at an owner that is gone.
    json& keys = p.area("api_keys");
    for (auto it = keys.begin(); it != keys.end();) {
      // Erasing invalidates the iterator, so the loop goes on from the one `erase` returns and
      // steps forward itself just for keys it keeps.
      if (it->value("consumer_id", "") == id) it = keys.erase(it);
      else ++it;
    }
    return FakePlatform::noContent();
  });

  // Keys.
  p.route("GET", "/api/api-consumers/*/keys", [](FakePlatform& p, const RecordedRequest& r) {
    const std::string consumer = FakePlatform::segment(r, 2);
    // Tells an unknown consumer (404) from one without keys, which gets an empty list.
    if (p.record("api_consumers", consumer).is_null()) return FakePlatform::error(404, "API consumer not found", "api_consumer_not_found");
    json list = json::array();
    // The status is not looked at, so revoked keys are listed as well.
    for (const auto& [id, k] : p.area("api_keys").items())
      if (k.value("consumer_id", "") == consumer) list.push_back(publicKey(k));
    return FakePlatform::data(list);
  });
  p.route("POST", "/api/api-consumers/*/keys", [](FakePlatform& p, const RecordedRequest& r) {
    const std::string consumer = FakePlatform::segment(r, 2);
    if (p.record("api_consumers", consumer).is_null()) return FakePlatform::error(404, "API consumer not found", "api_consumer_not_found");
    return FakePlatform::data(newKey(p, consumer, FakePlatform::body(r)), 201);
  });
  p.route("PATCH", "/api/api-keys/*", [](FakePlatform& p, const RecordedRequest& r) {
    json& a = p.area("api_keys");
    auto it = a.find(FakePlatform::segment(r, 2));
    if (it == a.end()) return FakePlatform::error(404, "API key not found", "api_key_not_found");
    // "status" is not in the list, so a patch cannot revoke a key or bring one back. A null
    // "expires_at" removes the expiry.
    patch(*it, FakePlatform::body(r), {"name", "scopes", "plan_id", "expires_at"});
    respell(*it);
    return FakePlatform::data(publicKey(*it));
  });
  p.route("POST", "/api/api-keys/*/rotate", [](FakePlatform& p, const RecordedRequest& r) {
    json old = p.record("api_keys", FakePlatform::segment(r, 2));
    if (old.is_null()) return FakePlatform::error(404, "API key not found", "api_key_not_found");
    // The new key takes over the name, scopes, plan and expiry but gets its own ID and text. The
    // old record is not changed, so an active key stays active beside its successor until it is
    // revoked.
    json in{{"name", old["name"]}};
    for (const char* m : {"scopes", "plan_id", "expires_at"})
      if (old.contains(m)) in[m] = old[m];
    json fresh = newKey(p, old["consumer_id"], in);
    // Set twice because `fresh` is a separate copy made for the answer: this line marks the stored
    // key, the next one what the client sees.
    p.area("api_keys")[fresh["id"].get<std::string>()]["rotated_from_id"] = old["id"];
    fresh["rotated_from_id"] = old["id"];
    return FakePlatform::data(fresh, 201);
  });
  p.route("POST", "/api/api-keys/*/revoke", [](FakePlatform& p, const RecordedRequest& r) {
    json& a = p.area("api_keys");
    auto it = a.find(FakePlatform::segment(r, 2));
    // Revoking keeps the record and changes its status, so the key can still be read, and a second
    // revoke succeeds with the same result.
    if (it == a.end()) return FakePlatform::error(404, "API key not found", "api_key_not_found");
    (*it)["status"] = "revoked";
    (*it)["revoked_at"] = "2026-01-02T00:00:00Z";
    return FakePlatform::data(publicKey(*it));
  });

  // Plans.
  p.route("GET", "/api/api-plans", [](FakePlatform& p, const RecordedRequest& r) {
    return FakePlatform::data(listOf(p, "api_plans", FakePlatform::query(r, "gateway_id")));
  });
  p.route("POST", "/api/api-plans", [](FakePlatform& p, const RecordedRequest& r) {
    json in = FakePlatform::body(r);
    const std::string id = p.newID();
    json plan{{"id", id}, {"scope", in.contains("gateway_id") ? "gateway" : "organization"}};
    // Limits that were not sent stay absent from the plan; no defaults are filled in.
    for (const char* m : {"gateway_id", "name", "description", "rate_per_second", "burst", "rate_per_minute",
                          "quota_per_day", "quota_per_month"})
      if (in.contains(m)) plan[m] = in[m];
    p.area("api_plans")[id] = plan;
    return FakePlatform::data(plan, 201);
  });
  p.route("PATCH", "/api/api-plans/*", [](FakePlatform& p, const RecordedRequest& r) {
    json& a = p.area("api_plans");
    auto it = a.find(FakePlatform::segment(r, 2));
    if (it == a.end()) return FakePlatform::error(404, "API plan not found", "api_plan_not_found");
    // As with consumers, "gateway_id" is left out, so the scope set at the create stays true.
    patch(*it, FakePlatform::body(r),
          {"name", "description", "rate_per_second", "burst", "rate_per_minute", "quota_per_day", "quota_per_month"});
    return FakePlatform::data(*it);
  });
  p.route("DELETE", "/api/api-plans/*", [](FakePlatform& p, const RecordedRequest& r) {
    const std::string id = FakePlatform::segment(r, 2);
    // Both checks come before the erase, so a refused delete changes nothing. A consumer blocks it
    // whatever its status, a key just while it is active: once the last active key on a plan is
    // revoked and no consumer names the plan, the delete goes through.
    for (const auto& [cid, c] : p.area("api_consumers").items())
      if (c.value("plan_id", "") == id) return FakePlatform::error(409, "plan is in use");
    for (const auto& [kid, k] : p.area("api_keys").items())
      if (k.value("plan_id", "") == id && k.value("status", "") == "active")
        return FakePlatform::error(409, "plan is in use");
    if (!p.erase("api_plans", id)) return FakePlatform::error(404, "API plan not found", "api_plan_not_found");
    return FakePlatform::noContent();
  });
}

const bool registered = registerFakeArea("api_product", installAPIProduct);

}  // namespace
}  // namespace zervtest
