/*
 * Turns uptime and status-page operations into HTTP requests and decodes their answers. Each
 * project call first builds its path from IDs that are checked, so a bad ID ends the call before
 * any request is sent. The request then goes through dataCall, which sends it and takes the
 * answer's data member; deletion is the exception and hands back the client's error directly.
 * Errors pass to the caller as they are, except that a missing incident is reported by its own ID.
 */
#include "cli/pkg/zerv/uptime.hpp"

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"

namespace zerv {
namespace {

// Base path of a project's checks; checkPath builds on it, so the project ID is validated in this
// one place for both.
base::Result<std::string> checksPath(std::string_view project) {
  if (auto err = checkPathID("project ID", project)) return base::fail(err);
  return "/projects/" + std::string(project) + "/uptime-checks";
}

// Path of one check. The project is validated first, so with both IDs bad the project's error is
// the one returned.
base::Result<std::string> checkPath(std::string_view project, std::string_view checkID) {
  auto base = checksPath(project);
  if (!base) return base;
  if (auto err = checkSegmentID("uptime check ID", checkID)) return base::fail(err);
  return *base + "/" + seg(checkID);
}

// Sends req and returns the answer's `data` as T.
template <class T>
base::Result<T> dataCall(const Client& c, const base::Context& ctx, request req) {
  // do_ decodes into this wrapper, which is read only after do_ reports no error.
  detail::dataOf<T> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  // A member of a local is not moved implicitly on return; without std::move the whole list or
  // report would be copied.
  return std::move(answer.data);
}

// The PATCH body. A member left as nullopt is omitted, so a change of title alone sends no message
// key.
struct incidentChange {
  std::optional<std::string> title;
  std::optional<std::string> message;
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    return std::tuple{field("title", &incidentChange::title, kOmitEmpty),
                      field("message", &incidentChange::message, kOmitEmpty)};
  }
};

}  // namespace

std::string UptimeCheck::Target() const {
  if (!URL.empty()) return URL;
  if (!Path.empty()) return Path;
  return "/";
}

base::Result<std::vector<UptimeCheck>> ListUptimeChecks(const Client& c, const base::Context& ctx,
                                                        std::string_view project) {
  auto path = checksPath(project);
  if (!path) return base::fail(path.error());
  return dataCall<std::vector<UptimeCheck>>(c, ctx, request{.Method = "GET", .Path = *path});
}

base::Result<UptimeCheck> FindUptimeCheck(const Client& c, const base::Context& ctx, std::string_view project,
                                          std::string_view ref) {
  auto list = ListUptimeChecks(c, ctx, project);
  if (!list) return base::fail(list.error());
  // The lookup runs here on the complete list, so finding one check costs a request for them all.
  const auto named = matchIDOrName(*list, ref);
  // Copied out by value, because list ends with this call.
  if (named.found != nullptr) return *named.found;
  // Two checks named "api" give: 2 uptime checks are named "api"; use the id. Picking one silently
  // could let a later update or delete hit the wrong check.
  if (named.ambiguous()) {
    return base::fail(base::newError(std::to_string(named.several.size()) + " uptime checks are named " +
                                     base::quote(ref) + "; use the id"));
  }
  // The list request itself succeeded, so this error has to be made here.
  return base::fail(notFound("uptime check", std::string(ref)));
}

base::Result<UptimeCheck> CreateUptimeCheck(const Client& c, const base::Context& ctx, std::string_view project,
                                            const UptimeCheckInput& in) {
  auto path = checksPath(project);
  if (!path) return base::fail(path.error());
  request req{.Method = "POST", .Path = *path};
  req.Body = jsonBody(in);
  return dataCall<UptimeCheck>(c, ctx, std::move(req));
}

base::Result<UptimeCheck> UpdateUptimeCheck(const Client& c, const base::Context& ctx, std::string_view project,
                                            std::string_view checkID, const UptimeCheckInput& in) {
  auto path = checkPath(project, checkID);
  if (!path) return base::fail(path.error());
  request req{.Method = "PUT", .Path = *path};
  req.Body = jsonBody(in);
  return dataCall<UptimeCheck>(c, ctx, std::move(req));
}

base::Error DeleteUptimeCheck(const Client& c, const base::Context& ctx, std::string_view project,
                              std::string_view checkID) {
  auto path = checkPath(project, checkID);
  if (!path) return path.error();
  // No answer is decoded; an error that tests false means the deletion went through.
  return c.do_(ctx, request{.Method = "DELETE", .Path = *path});
}

base::Result<UptimeReport> UptimeResults(const Client& c, const base::Context& ctx, std::string_view project,
                                         std::string_view checkID, int hours, std::string_view location) {
  auto path = checkPath(project, checkID);
  if (!path) return base::fail(path.error());
  request req{.Method = "GET", .Path = *path + "/results"};
  // Zero or a negative number means no hours parameter at all, not an empty window.
  if (hours > 0) req.Query.set("hours", std::to_string(hours));
  if (!location.empty()) req.Query.set("location", std::string(location));
  return dataCall<UptimeReport>(c, ctx, std::move(req));
}

base::Result<UptimeRun> RunUptimeCheck(const Client& c, const base::Context& ctx, std::string_view project,
                                       std::string_view checkID) {
  auto path = checkPath(project, checkID);
  if (!path) return base::fail(path.error());
  return dataCall<UptimeRun>(c, ctx, request{.Method = "POST", .Path = *path + "/run"});
}

base::Result<std::vector<UptimeIncident>> ListUptimeIncidents(const Client& c, const base::Context& ctx,
                                                              std::string_view project) {
  // Incidents sit beside uptime-checks and not below it, so checksPath does not fit and the
  // project ID is checked here.
  if (auto err = checkPathID("project ID", project)) return base::fail(err);
  request req{.Method = "GET", .Path = "/projects/" + std::string(project) + "/uptime-incidents"};
  return dataCall<std::vector<UptimeIncident>>(c, ctx, std::move(req));
}

base::Result<UptimeIncident> UpdateUptimeIncident(const Client& c, const base::Context& ctx,
                                                  std::string_view project, std::string_view incidentID,
                                                  const std::optional<std::string>& title,
                                                  const std::optional<std::string>& message) {
  if (auto err = checkPathID("project ID", project)) return base::fail(err);
  // Checked before the request is built, as the ID becomes part of the path.
  if (auto err = checkSegmentID("uptime incident ID", incidentID)) return base::fail(err);
  request req{.Method = "PATCH",
              .Path = "/projects/" + std::string(project) + "/uptime-incidents/" + seg(incidentID)};
  // With both values nullopt the request is still sent, with a body that has no members.
  req.Body = jsonBody(incidentChange{title, message});
  auto incident = dataCall<UptimeIncident>(c, ctx, std::move(req));
  // Replaces the client's not-found error by one that names the incident. A missing project would
  // also be reported this way if the server answers it with 404; other errors go through
  // untouched.
  if (!incident && IsNotFound(incident.error())) {
    return base::fail(notFound("uptime incident", std::string(incidentID)));
  }
  return incident;
}

base::Result<StatusPageSettings> GetStatusPage(const Client& c, const base::Context& ctx) {
  // The path holds no project, so there is no ID to check first.
  return dataCall<StatusPageSettings>(c, ctx, request{.Method = "GET", .Path = "/observability/status-page"});
}

base::Result<StatusPageSettings> SetStatusPage(const Client& c, const base::Context& ctx,
                                               const StatusPageInput& in) {
  // Same path as the read, and the same answer type, so a caller can show the result without
  // fetching the page again.
  request req{.Method = "PUT", .Path = "/observability/status-page"};
  req.Body = jsonBody(in);
  return dataCall<StatusPageSettings>(c, ctx, std::move(req));
}

}  // namespace zerv
