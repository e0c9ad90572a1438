/*
 * Builds the GET requests for project and deployment metrics and decodes their answers. Each
 * public call gets a checked path prefix from metricsBase, adds the query values that apply and
 * passes the request to wholeAnswer, which sends it. An ID that fails its check returns the error
 * before anything is sent.
 */
#include "cli/pkg/zerv/metrics.hpp"

namespace zerv {
namespace {

// The check runs before escaping. An ID such as "p/1" passes it and becomes "/projects/p%2F1", so
// its slash can't split the path.
base::Result<std::string> metricsBase(std::string_view project) {
  if (auto err = checkSegmentID("project ID", project)) return base::fail(err);
  return "/projects/" + seg(project);
}

// The instant in UTC, whole seconds, "Z" suffix.
std::string utcText(const base::Time& t) {
  // Changing the offset on a copy leaves the instant as it is and alters only how it is written:
  // 17:00:00.75+05:00 becomes 12:00:00Z.
  base::Time utc = t;
  utc.offsetSeconds = 0;
  return base::FormatRFC3339(utc);
}

// T can't be deduced from the arguments, so callers name it. On failure the partly filled value is
// dropped and only the error returned.
template <class T>
base::Result<T> wholeAnswer(const Client& c, const base::Context& ctx, request req) {
  T out{};
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);
  return out;
}

}  // namespace

base::Result<MetricsSummary> ProjectMetricsSummary(const Client& c, const base::Context& ctx,
                                                   std::string_view project, int days) {
  auto path = metricsBase(project);
  if (!path) return base::fail(path.error());
  request req{.Method = "GET", .Path = *path + "/metrics/summary"};
  // Zero or a negative number sends no period, leaving the choice to the server.
  if (days > 0) req.Query.set("period", std::to_string(days) + "d");
  return wholeAnswer<MetricsSummary>(c, ctx, std::move(req));
}

base::Result<DeploymentMetrics> GetDeploymentMetrics(const Client& c, const base::Context& ctx,
                                                     std::string_view project, std::string_view deploymentID,
                                                     bool quick) {
  auto path = metricsBase(project);
  if (!path) return base::fail(path.error());
  if (auto err = checkSegmentID("deployment ID", deploymentID)) return base::fail(err);
  request req{.Method = "GET", .Path = *path + "/deployments/" + seg(deploymentID) + "/metrics"};
  if (quick) req.Query.set("quick", "1");
  return wholeAnswer<DeploymentMetrics>(c, ctx, std::move(req));
}

base::Result<MetricsHistory> ProjectMetricsHistory(const Client& c, const base::Context& ctx,
                                                   std::string_view project, const base::Time& from,
                                                   const base::Time& to, std::string_view granularity) {
  auto path = metricsBase(project);
  if (!path) return base::fail(path.error());
  request req{.Method = "GET", .Path = *path + "/metrics/history"};
  // Both bounds are sent even for a default Time, which goes out as 1970-01-01T00:00:00Z.
  req.Query.set("from", utcText(from));
  req.Query.set("to", utcText(to));
  if (!granularity.empty()) req.Query.set("granularity", std::string(granularity));
  return wholeAnswer<MetricsHistory>(c, ctx, std::move(req));
}

}  // namespace zerv
