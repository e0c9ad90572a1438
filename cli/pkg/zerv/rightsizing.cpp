/*
 * Lists, reads, applies and dismisses rightsizing recommendations through the client. The three
 * project calls share one path builder, which refuses a bad project ID before any request is made.
 * Reads and changes map their errors differently, because a 404 on apply or dismiss can also mean
 * that there is nothing to act on.
 */
#include "cli/pkg/zerv/rightsizing.hpp"

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {

const base::Error& ErrNoRecommendation =
    base::immortal(base::sentinel("the project has no open rightsizing recommendation"));

namespace {

// With snooze_days unset the member is left out and the body is an empty object.
struct dismissBody {
  std::optional<int> snooze_days;
  static constexpr auto jsonFields() {
    return std::tuple{base::json::field("snooze_days", &dismissBody::snooze_days, base::json::kOmitEmpty)};
  }
};

base::Result<std::string> rightsizingPath(std::string_view project) {
  if (auto err = checkSegmentID("project", project)) return base::fail(err);
  return "/projects/" + seg(project) + "/rightsizing";
}

}  // namespace

std::string Recommendation::ProjectName() const {
  // An embedded project without a name is treated like no project, so the result is empty only if
  // ProjectID is.
  if (Project && !Project->Name.empty()) return Project->Name;
  return ProjectID;
}

base::Error rightsizingNotFound(base::Error err) {
  const auto* api = base::as<APIError>(err);
  // Errors that are not API answers, and statuses such as 409, leave here unchanged; only a 404
  // needs its code read.
  if (api == nullptr || api->StatusCode != 404) return err;
  if (api->Code == "rightsizing_none") return ErrNoRecommendation;
  return ErrNotSupported;
}

base::Result<RightsizingList> Rightsizing(const Client& c, const base::Context& ctx) {
  // This answer has a summary beside its data, so it is decoded whole instead of through dataOf.
  RightsizingList list;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/rightsizing"}, list)) {
    return base::fail(unsupported(err));
  }
  return list;
}

base::Result<ProjectRightsizing> GetProjectRightsizing(const Client& c, const base::Context& ctx,
                                                       std::string_view project) {
  auto path = rightsizingPath(project);
  if (!path) return base::fail(path.error());
  ProjectRightsizing view;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = *path}, view)) return base::fail(unsupported(err));
  return view;
}

base::Result<RightsizingApplied> ApplyRightsizing(const Client& c, const base::Context& ctx, std::string_view project) {
  auto path = rightsizingPath(project);
  if (!path) return base::fail(path.error());
  RightsizingApplied applied;
  if (auto err = c.do_(ctx, request{.Method = "POST", .Path = *path + "/apply"}, applied)) {
    return base::fail(rightsizingNotFound(err));
  }
  return applied;
}

base::Result<Recommendation> DismissRightsizing(const Client& c, const base::Context& ctx, std::string_view project,
                                                int snoozeDays) {
  auto path = rightsizingPath(project);
  if (!path) return base::fail(path.error());
  dismissBody body;
  // Zero and negative values send no snooze_days; 7 sends {"snooze_days":7}.
  if (snoozeDays > 0) body.snooze_days = snoozeDays;
  request req{.Method = "POST", .Path = *path + "/dismiss"};
  req.Body = jsonBody(body);
  // Dismiss answers with the recommendation under data and that part alone is returned, whereas
  // apply also returns the version and message beside it.
  detail::dataOf<Recommendation> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(rightsizingNotFound(err));
  return std::move(answer.data);
}

}  // namespace zerv
