// The project reports of the fake platform: a project's runtime patches and its rightsizing view.
//
// Records: records()["runtime_patches"][<project id>] and records()["rightsizing"][<project id>] are the
// reports' answers (without the "data" envelope of runtime patches); a project without one gets an empty
// patch picture, or a rightsizing view that is still collecting. A project counts as existing when
// records()["projects"][<project id>] is set. Like the platform, both answer 404 for a project that does
// not exist and for an API without the report (features "runtime_patches", "rightsizing" off).
#include <string>

#include "testing/fake_platform.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

bool projectExists(FakePlatform& p, const std::string& id) { return !p.record("projects", id).is_null(); }

void installProjectReports(FakePlatform& p) {
  p.route("GET", "/api/projects/*/runtime-patches", [](FakePlatform& p, const RecordedRequest& r) {
    const std::string project = FakePlatform::segment(r, 2);
    if (!p.feature("runtime_patches") || !projectExists(p, project)) return FakePlatform::error(404, "Not found.");
    json rec = p.record("runtime_patches", project);
    if (rec.is_null())
      rec = {{"patches", json::array()}, {"keep", 3}, {"auto_migrate", true}, {"migrations", json::array()}};
    return FakePlatform::data(rec);
  });
  p.route("GET", "/api/projects/*/rightsizing", [](FakePlatform& p, const RecordedRequest& r) {
    const std::string project = FakePlatform::segment(r, 2);
    if (!p.feature("rightsizing") || !projectExists(p, project)) return FakePlatform::error(404, "Not found.");
    json rec = p.record("rightsizing", project);
    if (rec.is_null())
      rec = {{"status", "collecting"},
             {"pending_deploy", false},
             {"collecting",
              {{"days", 2}, {"required_days", 7}, {"sessions", 10}, {"required_sessions", 50}, {"window_days", 14}}}};
    return Reply::json(200, rec.dump());
  });
}

const bool registered = registerFakeArea("project_reports", installProjectReports);

}  // namespace
}  // namespace zervtest
