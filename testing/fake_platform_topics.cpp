// Fake platform area "topics": the organisation's fan-out topics under /api/topics.
//
// Records: records()["topics"][id] is the topic as the API answers it inside "data". A topic is found by
// ID or by name; one whose "subscriptions" is above 0 refuses its delete with 409.
#include <string>

#include "testing/fake_platform.hpp"

namespace zervtest {
namespace {

using json = FakePlatform::json;

const char* kArea = "topics";

// The ID of the topic `ref` names (its ID or its name), "" for none.
std::string findTopic(FakePlatform& p, const std::string& ref) {
  for (const auto& [id, t] : p.area(kArea).items()) {
    if (id == ref || t.value("name", "") == ref) return id;
  }
  return "";
}

void install(FakePlatform& p) {
  p.route("GET", "/api/topics", [](FakePlatform& p, const RecordedRequest&) {
    json list = json::array();
    for (const auto& [id, t] : p.area(kArea).items()) list.push_back(t);
    return FakePlatform::data(list);
  });
  p.route("POST", "/api/topics", [](FakePlatform& p, const RecordedRequest& r) {
    json in = FakePlatform::body(r);
    const std::string name = in.value("name", "");
    if (name.empty() || in.value("knative_region_id", "").empty())
      return FakePlatform::error(422, "name and knative_region_id are required");
    if (!findTopic(p, name).empty()) return FakePlatform::error(422, "a topic named " + name + " exists");
    json t = {{"id", p.newID()},
              {"name", name},
              {"knative_region_id", in["knative_region_id"]},
              {"stream", "zerv:topic:" + name},
              {"created_by", "terraform"},
              {"created_at", "2026-12-16T04:00:00Z"},
              {"subscriptions", 0}};
    if (in.contains("description") && in["description"].is_string()) t["description"] = in["description"];
    p.put(kArea, t["id"].get<std::string>(), t);
    return FakePlatform::data(t, 201);
  });
  p.route("GET", "/api/topics/*", [](FakePlatform& p, const RecordedRequest& r) {
    const std::string id = findTopic(p, FakePlatform::segment(r, 2));
    if (id.empty()) return FakePlatform::error(404, "topic not found");
    return FakePlatform::data(p.record(kArea, id));
  });
  p.route("PATCH", "/api/topics/*", [](FakePlatform& p, const RecordedRequest& r) {
    const std::string id = findTopic(p, FakePlatform::segment(r, 2));
    if (id.empty()) return FakePlatform::error(404, "topic not found");
    json in = FakePlatform::body(r);
    json t = p.record(kArea, id);
    if (in.contains("description")) {
      if (in["description"].is_null()) {
        t.erase("description");
      } else {
        t["description"] = in["description"];
      }
    }
    p.put(kArea, id, t);
    return FakePlatform::data(t);
  });
  p.route("DELETE", "/api/topics/*", [](FakePlatform& p, const RecordedRequest& r) {
    const std::string id = findTopic(p, FakePlatform::segment(r, 2));
    if (id.empty()) return FakePlatform::error(404, "topic not found");
    if (p.record(kArea, id).value("subscriptions", 0) > 0)
      return FakePlatform::error(409, "triggers still subscribe to the topic");
    p.erase(kArea, id);
    return FakePlatform::noContent();
  });
}

const bool registered = registerFakeArea(kArea, install);

}  // namespace
}  // namespace zervtest
