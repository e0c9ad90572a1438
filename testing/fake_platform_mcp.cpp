// Fake platform area "mcp_servers": hosted MCP servers under /api/projects/{project}/mcp-server.
//
// Records: records()["mcp_servers"][project ID] is the project's server as the API answers it. A server
// needs its project among records()["projects"] (an object with "id", "name" and "slug"). The platform
// stores the path without a trailing slash.
#include <string>

#include "testing/fake_platform.hpp"

namespace zervtest {
namespace {

using json = FakePlatform::json;

// One key serves both the records and the registration at the end, so reads, writes and erases all
// reach the same area.
const char* kArea = "mcp_servers";

// Strips every trailing slash, so "/mcp//" becomes "/mcp". The size check keeps a lone "/" and
// stops back() from running on an empty string.
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void install(FakePlatform& p) {
  p.route("GET", "/api/projects/*/mcp-server", [](FakePlatform& p, const RecordedRequest& r) {
    // Projects are not looked up here, so an unknown project gets the same 404 as one without a
    // server.
    json s = p.record(kArea, FakePlatform::segment(r, 2));
    if (s.is_null()) return FakePlatform::error(404, "the project is not served as an MCP server");
    return FakePlatform::data(s);
  });
  p.route("PUT", "/api/projects/*/mcp-server", [](FakePlatform& p, const RecordedRequest& r) {
    const std::string project = FakePlatform::segment(r, 2);
    json proj = p.record("projects", project);
    if (proj.is_null()) return FakePlatform::error(404, "project not found");
    json in = FakePlatform::body(r);
    // Edits go to this local copy until the put below, so a refused access_mode leaves the stored
    // server unchanged.
    json s = p.record(kArea, project);
    const bool created = s.is_null();
    if (created) {
      // Slug first, then name, then project ID. It is chosen only on creation, so later PUTs keep
      // the handle and url even if the project's slug changes.
      const std::string handle = proj.value("slug", proj.value("name", project));
      s = {{"id", p.newID()},
           {"project_id", project},
           {"project_name", proj.value("name", "")},
           {"handle", handle},
           {"url", p.url() + "/mcp/servers/" + handle},
           {"access_mode", "token"},
           {"path", "/mcp"},
           {"audit_calls", false},
           {"needs_redeploy", true},
           {"created_at", "2026-12-16T04:00:00Z"}};
    }
    if (in.contains("access_mode")) {
      const std::string mode = in["access_mode"];
      if (mode != "public" && mode != "token" && mode != "oauth") return FakePlatform::error(422, "invalid access_mode");
      s["access_mode"] = mode;
    }
    if (in.contains("path")) s["path"] = withoutTrailingSlash(in["path"]);
    if (in.contains("audit_calls")) s["audit_calls"] = in["audit_calls"];
    // Worked out from the merged server on every PUT, so moving from "public" to "token" brings
    // the metadata URL back.
    if (s["access_mode"] == "public") {
      s["resource_metadata"] = "";
    } else {
      s["resource_metadata"] = p.url() + "/.well-known/oauth-protected-resource/mcp/servers/" + s["handle"].get<std::string>();
    }
    p.put(kArea, project, s);
    return Reply::json(created ? 201 : 200, json{{"data", s}, {"created", created}}.dump());
  });
  p.route("DELETE", "/api/projects/*/mcp-server", [](FakePlatform& p, const RecordedRequest& r) {
    // The erase result doubles as the existence check.
    if (!p.erase(kArea, FakePlatform::segment(r, 2)))
      return FakePlatform::error(404, "the project is not served as an MCP server");
    return FakePlatform::noContent();
  });
}

// Initialising this constant runs the registration during static initialisation.
const bool registered = registerFakeArea(kArea, install);

}  // namespace
}  // namespace zervtest
