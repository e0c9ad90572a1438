// The regions area of the fake platform: the Knative regions a project runs in.
//
// Records: regions[id], as GET /api/knative-regions lists them. A new platform has one active region,
// "r1" ("Region r1"); tests put, change or erase regions freely.
#include "testing/fake_platform.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;
using P = FakePlatform;

void installRegions(P& platform) {
  platform.put("regions", "r1", {{"id", "r1"}, {"name", "Region r1"}, {"is_active", true}});
  platform.route("GET", "/api/knative-regions", [](P& p, const RecordedRequest&) {
    json list = json::array();
    for (auto& [id, region] : p.area("regions").items()) list.push_back(region);
    return P::data(list);
  });
  platform.route("GET", "/api/knative-regions/*", [](P& p, const RecordedRequest& r) {
    json region = p.record("regions", P::segment(r, 2));
    return region.is_null() ? P::error(404, "region not found") : P::data(region);
  });
}

const bool registered = registerFakeArea("regions", installRegions);

}  // namespace
}  // namespace zervtest
