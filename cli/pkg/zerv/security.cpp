/*
 * Reads supply-chain security data over the API client, starts scans, waits for their reports and
 * downloads SBOMs. Public calls first build a path through a helper that checks the IDs, so a bad
 * ID returns an error before a request is made. JSON answers then go through dataCall, which
 * unwraps the data member, while SBOMs go through sbomDownload into the caller's target.
 * WaitSecurityReport adds no request of its own kind: it repeats VersionSecurityReport until the
 * run settles or the wait ends.
 */
#include "cli/pkg/zerv/security.hpp"

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

// The types carry no weights, so the header ranks none above another; a particular format is asked
// for with the query member that sbomDownload sets.
constexpr const char* kSBOMAccept = "application/spdx+json, application/vnd.cyclonedx+json, application/json";

// The ID is copied into the path as it stands, so the check has to come before the concatenation.
base::Result<std::string> projectPath(std::string_view project) {
  if (auto err = checkPathID("project ID", project)) return base::fail(err);
  return "/projects/" + std::string(project);
}

// The project is checked first, so its error wins when both IDs are bad. "p1" and "v1" give
// "/projects/p1/versions/v1".
base::Result<std::string> versionPath(std::string_view project, std::string_view versionID) {
  auto p = projectPath(project);
  if (!p) return p;
  if (auto err = checkPathID("version ID", versionID)) return base::fail(err);
  return *p + "/versions/" + std::string(versionID);
}

// Unlike project and version IDs, the service goes through seg before it joins the path.
base::Result<std::string> modelServicePath(std::string_view service) {
  if (auto err = checkSegmentID("model service", service)) return base::fail(err);
  return "/model-services/" + seg(service);
}

// Decodes the answer into a wrapper around T and moves out only its data, so callers never see the
// envelope. A failed call returns its error and drops whatever was decoded.
template <class T>
base::Result<T> dataCall(const Client& c, const base::Context& ctx, request req) {
  detail::dataOf<T> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.data);
}

// The deployment endpoint's own answer shape, which DeploymentSecurityReport turns into a
// VersionSecurity. Version and report are optionals, so a missing one can be told from an empty
// one.
struct deploymentSecurityAnswer {
  std::string deployment_id;
  std::optional<SecurityVersion> version;
  std::optional<SecurityReport> report;
  static constexpr std::string_view jsonName = "deployment security";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = deploymentSecurityAnswer;
    return std::tuple{field("deployment_id", &C::deployment_id), field("version", &C::version),
                      field("report", &C::report)};
  }
};

base::Error sbomDownload(const Client& c, const base::Context& ctx, std::string path, std::string_view format,
                         Download& target) {
  request req{.Method = "GET", .Path = std::move(path)};
  // An empty format sends no query member at all, which leaves the choice to the API.
  if (!format.empty()) req.Query.set("format", std::string(format));
  req.Accept = kSBOMAccept;
  return c.do_(ctx, std::move(req), target);
}

}  // namespace

base::Result<SecurityOverview> ProjectSecurity(const Client& c, const base::Context& ctx, std::string_view project) {
  auto p = projectPath(project);
  if (!p) return base::fail(p.error());
  return dataCall<SecurityOverview>(c, ctx, request{.Method = "GET", .Path = *p + "/security"});
}

base::Result<VersionSecurity> VersionSecurityReport(const Client& c, const base::Context& ctx,
                                                    std::string_view project, std::string_view versionID) {
  auto p = versionPath(project, versionID);
  if (!p) return base::fail(p.error());
  return dataCall<VersionSecurity>(c, ctx, request{.Method = "GET", .Path = *p + "/security"});
}

// Reshapes the deployment's answer so callers can handle it like a version's. Decision stays unset
// because the decoded answer has no member for it.
base::Result<VersionSecurity> DeploymentSecurityReport(const Client& c, const base::Context& ctx,
                                                       std::string_view project, std::string_view deploymentID) {
  auto p = projectPath(project);
  if (!p) return base::fail(p.error());
  if (auto err = checkPathID("deployment ID", deploymentID)) return base::fail(err);
  auto answer = dataCall<deploymentSecurityAnswer>(
      c, ctx, request{.Method = "GET", .Path = *p + "/deployments/" + std::string(deploymentID) + "/security"});
  if (!answer) return base::fail(answer.error());
  VersionSecurity out;
  // Without a version, out.Version keeps its defaults: an empty ID and Number 0.
  if (answer->version) out.Version = std::move(*answer->version);
  out.Report = std::move(answer->report);
  return out;
}

// Returns as soon as the API answers the POST and does not poll; WaitSecurityReport is the call
// that follows a run to its end.
base::Result<SecurityReport> ScanVersion(const Client& c, const base::Context& ctx, std::string_view project,
                                         std::string_view versionID) {
  auto p = versionPath(project, versionID);
  if (!p) return base::fail(p.error());
  return dataCall<SecurityReport>(c, ctx, request{.Method = "POST", .Path = *p + "/security/scan"});
}

SecurityReportWait WaitSecurityReport(const Client& c, const base::Context& ctx, std::string_view project,
                                      const Version& version, const WaitOptions& options) {
  const WaitOptions opts = options.withDefaults();
  // The polls use this scope's context instead of ctx, so the scope's end can be told apart from
  // an ordinary request error.
  detail::waitScope scope(c, ctx, opts.Timeout);
  detail::progressReporter progress(opts);
  const std::string what = "the supply-chain report of " + version.Label;
  SecurityReportWait out;
  for (;;) {
    auto polled = VersionSecurityReport(c, scope.ctx(), project, version.ID);
    if (!polled) {
      // Drops the record of an earlier poll, so a failed poll never hands back an outdated report
      // beside its error.
      out.security.reset();
      // Once the scope has ended, the poll's error is only a consequence, so the reason for the
      // stop is reported with the last status seen.
      out.err = scope.ended() ? scope.stopped(what, progress.last()) : polled.error();
      return out;
    }
    out.security = std::move(*polled);
    const auto& report = out.security->Report;
    // A missing report also ends the wait, without an error, and so does any status other than
    // these two. A status newly added for a run under way must be listed here, or the wait would
    // stop early.
    if (!report || (report->Status != "pending" && report->Status != "running")) {
      // A failed run keeps its record in out.security, so the caller can show the report next to
      // the error.
      if (report && report->Status == "failed") {
        out.err = failed("supply-chain run of", version.Label, "failed", report->Error);
      }
      return out;
    }
    progress.report(report->Status);
    // The wait can also end between polls. Here the last record is kept, unlike after a failed
    // poll.
    if (!scope.pause(opts.Interval)) {
      out.err = scope.stopped(what, progress.last());
      return out;
    }
  }
}

base::Error DownloadSBOM(const Client& c, const base::Context& ctx, std::string_view project,
                         std::string_view versionID, std::string_view format, Download& target) {
  auto p = versionPath(project, versionID);
  if (!p) return p.error();
  return sbomDownload(c, ctx, *p + "/sbom", format, target);
}

base::Result<ModelServiceSecurity> GetModelServiceSecurity(const Client& c, const base::Context& ctx,
                                                           std::string_view service) {
  auto p = modelServicePath(service);
  if (!p) return base::fail(p.error());
  return dataCall<ModelServiceSecurity>(c, ctx, request{.Method = "GET", .Path = *p + "/security"});
}

base::Error DownloadModelServiceSBOM(const Client& c, const base::Context& ctx, std::string_view service,
                                     std::string_view format, Download& target) {
  auto p = modelServicePath(service);
  if (!p) return p.error();
  return sbomDownload(c, ctx, *p + "/sbom", format, target);
}

}  // namespace zerv
