/*
 * Calls the API for projects and resolves what a user typed to one of them. Reading, creating and
 * updating share projectCall, which sends the request and decodes a single project; listing and
 * deleting go straight to Client::do_. FindProject builds on GetProject and ListProjects and makes
 * at most two requests. No state is kept between calls.
 */
#include "cli/pkg/zerv/projects.hpp"

#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"

namespace zerv {
namespace {

struct projectList {
  std::vector<Project> data;
  static constexpr std::string_view jsonName = "project list";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("data", &projectList::data)}; }
};

// The body is taken as raw text and decoded afterwards, because decodeData accepts a project under
// "data" as well as a bare one.
base::Result<Project> projectCall(const Client& c, const base::Context& ctx, request req) {
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  Project p;
  if (auto err = decodeData(body, p)) return base::fail(base::wrap(err, "decode project"));
  return p;
}

}  // namespace

bool ConfigInput::Empty() const {
  // Each test asks whether the member is set, not what it holds, so ScaleToZero = false or an
  // empty EnvVars map makes this false. A new member has to be added here too, or an input that
  // sets only that member would count as empty.
  return !Filename && !Handler && !Image && !Command && !Args && !Ports && !EnvVars && !MemoryMB && !CPU &&
         !TimeoutSeconds && !ImagePullPolicy && !ImagePullSecret && !TriggerType && !Schedule &&
         !ScheduleTimezone && !QueueStream && !ScaleToZero && !MinScale && !MaxScale && !ScaleSchedule &&
         !SecretEnvVars;
}

base::Result<std::vector<Project>> ListProjects(const Client& c, const base::Context& ctx) {
  projectList list;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/projects"}, list)) return base::fail(err);
  return std::move(list.data);
}

base::Result<Project> GetProject(const Client& c, const base::Context& ctx, std::string_view id) {
  // The ID goes into the path without escaping, so this check has to come before the path is
  // built.
  if (auto err = checkPathID("project ID", id)) return base::fail(err);
  return projectCall(c, ctx, request{.Method = "GET", .Path = "/projects/" + std::string(id)});
}

base::Result<Project> CreateProject(const Client& c, const base::Context& ctx, const CreateProjectInput& in) {
  request req{.Method = "POST", .Path = "/projects"};
  req.Body = jsonBody(in);
  return projectCall(c, ctx, std::move(req));
}

base::Result<Project> UpdateProject(const Client& c, const base::Context& ctx, std::string_view id,
                                    const UpdateProjectInput& in) {
  if (auto err = checkPathID("project ID", id)) return base::fail(err);
  request req{.Method = "PUT", .Path = "/projects/" + std::string(id)};
  req.Body = jsonBody(in);
  return projectCall(c, ctx, std::move(req));
}

base::Error DeleteProject(const Client& c, const base::Context& ctx, std::string_view id) {
  if (auto err = checkPathID("project ID", id)) return err;
  return c.do_(ctx, request{.Method = "DELETE", .Path = "/projects/" + std::string(id)});
}

base::Result<Project> FindProject(const Client& c, const base::Context& ctx, std::string_view reference) {
  std::string ref = trimSpace(reference);
  if (ref.empty()) return base::fail(base::newError("no project given"));
  if (LooksLikeULID(ref)) {
    auto p = GetProject(c, ctx, ref);
    if (p) return p;
    // An ID-shaped text can also be a name or slug, so a 404 only means that no project has this
    // ID. Another failure, such as a 403, is returned at once, since the list could not settle it.
    if (!statusIs(p.error(), 404)) return p;
  }
  auto list = ListProjects(c, ctx);
  if (!list) return base::fail(list.error());
  // The order of the steps decides between projects: if one has the slug "shared" and a later one
  // the name "shared", the name step runs first and finds the later one.
  const auto named = Lookup<Project>()
                         .exact({&Project::ID})
                         .exact({&Project::Name})
                         .exact({&Project::Slug})
                         .folded({&Project::Name})
                         .in(*list, ref);
  if (named.found != nullptr) return *named.found;
  if (named.ambiguous()) {
    return base::fail(base::newError(ambiguousReference("project", "projects", ref, named, nameAndIDs(named.several),
                                                        "use the exact name, the slug or the ID")));
  }
  return base::fail(notFound("project", ref));
}

bool LooksLikeULID(std::string_view s) {
  if (s.size() != 26) return false;
  static constexpr std::string_view digits = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  // Upper-casing first lets lower-case IDs pass. The alphabet has no I, L, O or U, so these fail
  // in either case.
  for (char ch : toUpper(s)) {
    if (digits.find(ch) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace zerv
