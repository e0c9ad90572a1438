/*
 * Reads and changes a project's tracing and replay settings, searches its traces, and lists,
 * replays and deletes its captured requests. Small helpers check the IDs and build the path, so a
 * bad ID returns before a request is made. Both settings writes end in putObservability, and calls
 * on one trace or one capture turn a 404 into an error that names it. The end of the file holds
 * the tolerant decoder for span attributes, whose values ObsAttrs then renders as text.
 */
#include "cli/pkg/zerv/observability.hpp"

#include <chrono>

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"

namespace zerv {
namespace {

// A settings write answers the settings in `data` and the redeploy flag beside it.
struct settingsAnswer {
  zerv::ProjectObservability data;
  bool requiresRedeploy = false;
  static constexpr std::string_view jsonName = "observability answer";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &settingsAnswer::data),
                      field("requires_redeploy", &settingsAnswer::requiresRedeploy)};
  }
};

struct tracingBody {
  bool enabled = false;
  // Left out of the body when unset, so a caller can switch tracing without stating a ratio.
  std::optional<double> sampleRatio;
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("enabled", &tracingBody::enabled),
                      field("sample_ratio", &tracingBody::sampleRatio, base::json::kOmitEmpty)};
  }
};

// Both members are marked to be left out when empty, so a replay without changes does not list
// any.
struct replayBody {
  std::map<std::string, std::string> headers;
  std::optional<std::string> query;
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    return std::tuple{field("headers", &replayBody::headers, kOmitEmpty), field("query", &replayBody::query, kOmitEmpty)};
  }
};

struct deletedAnswer {
  int deleted = 0;
  static constexpr std::string_view jsonName = "replay removal";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("deleted", &deletedAnswer::deleted)}; }
};

// Does not check or escape the project; callers run checkPathID before using it.
std::string projectPath(std::string_view project) { return "/projects/" + std::string(project); }

std::string numberText(double v) { return base::json::plainNumberText(v); }

std::string unixSeconds(const base::Time& t) { return std::to_string(t.unixSeconds()); }

// Shared last step of SetTracing and SetReplay, which check the project before they build the
// path.
base::Result<zerv::ProjectObservability> putObservability(const Client& c, const base::Context& ctx, std::string path,
                                                          Json body) {
  request req{.Method = "PUT", .Path = std::move(path)};
  req.Body = std::move(body);
  settingsAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  // The flag arrives beside the settings and not inside them, so it is copied into the record that
  // the caller gets.
  answer.data.RequiresRedeploy = answer.requiresRedeploy;
  return std::move(answer.data);
}

// Checks the project and trace ID and builds the trace's path; an ID that is no trace ID is not found.
base::Result<std::string> tracePath(std::string_view project, std::string_view traceID) {
  if (auto err = checkPathID("project", project)) return base::fail(err);
  if (!ValidTraceID(traceID)) return base::fail(notFound("trace", std::string(traceID)));
  // Hex digits may be typed in either case; lowering them gives one path for one trace.
  return projectPath(project) + "/traces/" + toLower(traceID);
}

// Replaces a 404 from the server with the same error that tracePath gives for a malformed ID, so
// callers handle a single kind of missing trace. The text shows the ID as the caller wrote it, not
// the lowered form. Other errors pass unchanged.
base::Error traceGone(base::Error err, std::string_view traceID) {
  if (IsNotFound(err)) return notFound("trace", std::string(traceID));
  return err;
}

// A capture ID has no fixed form to test, unlike a trace ID, so it only has to be usable as a path
// segment and is escaped there.
base::Result<std::string> capturePath(std::string_view project, std::string_view captureID) {
  if (auto err = checkPathID("project", project)) return base::fail(err);
  if (auto err = checkSegmentID("capture ID", captureID)) return base::fail(err);
  return projectPath(project) + "/replays/" + seg(captureID);
}

// DeleteReplay passes the outcome of its request whether or not it failed, so an empty error has
// to come through as it is.
base::Error captureGone(base::Error err, std::string_view captureID) {
  if (IsNotFound(err)) return notFound("captured request", std::string(captureID));
  return err;
}

}  // namespace

// The names come out in the key order of the map, not in the order of the answer.
std::vector<std::string> ObsAttrs::Keys() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (const auto& [k, v] : *this) out.push_back(k);
  return out;
}

// Renders one attribute for display. The order of the tests matters: strings come first to avoid
// the quotes that a JSON dump would add, whole numbers come before the general number case so that
// they never pass through a double, and arrays or objects are left to the dump at the end.
std::string ObsAttrs::String(std::string_view key) const {
  auto it = find(std::string(key));
  // A missing key and a null value look the same to the caller: both give an empty text.
  if (it == end() || it->second.is_null()) return {};
  const Json& v = it->second;
  if (v.is_string()) return v.get<std::string>();
  // (An unsigned number is also an integer to the JSON library: that test comes first.)
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  // Reached by signed values only, such as -5, since the unsigned ones have already returned.
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (base::json::isNumber(v)) {
    // An integer beyond 64 bits is kept as its literal: exactly that.
    std::string text = base::json::numberText(v);
    // Text made of digits and a minus sign is a whole number and is returned digit for digit: a
    // value of 25 digits keeps them all. A point or an exponent, as in 1.5 or 1e3, fails this test
    // and goes through a double.
    if (text.find_first_not_of("-0123456789") == std::string::npos) return text;
    auto d = base::json::numberValue(v);
    // A number that cannot be read as a double gives an empty text.
    return d ? numberText(*d) : std::string();
  }
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  return base::json::dump(v);
}

// Accepts exactly 32 hex digits in either case, and no dashes or blanks. tracePath relies on this
// both to refuse other input without a request and to put the ID into the path without escaping
// it.
bool ValidTraceID(std::string_view id) {
  if (id.size() != 32) return false;
  for (char ch : id) {
    bool hex = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Returns the settings as read. Only the writes copy a redeploy flag from beside the data.
base::Result<zerv::ProjectObservability> GetProjectObservability(const Client& c, const base::Context& ctx,
                                                                 std::string_view project) {
  if (auto err = checkPathID("project", project)) return base::fail(err);
  detail::dataOf<zerv::ProjectObservability> answer;
  request req{.Method = "GET", .Path = projectPath(project) + "/observability"};
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.data);
}

base::Result<zerv::ProjectObservability> SetTracing(const Client& c, const base::Context& ctx, std::string_view project,
                                                    bool enabled, std::optional<double> sampleRatio) {
  if (auto err = checkPathID("project", project)) return base::fail(err);
  return putObservability(c, ctx, projectPath(project) + "/observability/tracing",
                          jsonBody(tracingBody{enabled, sampleRatio}));
}

base::Result<zerv::ProjectObservability> SetReplay(const Client& c, const base::Context& ctx, std::string_view project,
                                                   const ReplaySettings& settings) {
  if (auto err = checkPathID("project", project)) return base::fail(err);
  return putObservability(c, ctx, projectPath(project) + "/observability/replay", jsonBody(settings));
}

// Sends only the filters that are set, so an empty filter asks for the server's own defaults. For
// text, empty means unset; for times, the zero time does; for the duration and the limit, so does
// anything not above 0. A limit of 50 gives limit=50, while 0 or -1 gives no parameter.
base::Result<TraceSearch> SearchTraces(const Client& c, const base::Context& ctx, std::string_view project,
                                       const TraceFilter& filter) {
  if (auto err = checkPathID("project", project)) return base::fail(err);
  request req{.Method = "GET", .Path = projectPath(project) + "/traces"};
  if (!filter.Status.empty()) req.Query.set("status", filter.Status);
  if (filter.MinDurationMs > 0) req.Query.set("min_duration_ms", numberText(filter.MinDurationMs));
  if (!filter.Path.empty()) req.Query.set("path", filter.Path);
  // Both ends of the range are sent as Unix seconds, and each works without the other.
  if (!filter.From.isZero()) req.Query.set("from", unixSeconds(filter.From));
  if (!filter.To.isZero()) req.Query.set("to", unixSeconds(filter.To));
  if (filter.Limit > 0) req.Query.set("limit", std::to_string(filter.Limit));
  detail::dataOf<TraceSearch> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.data);
}

base::Result<zerv::Trace> GetTrace(const Client& c, const base::Context& ctx, std::string_view project,
                                   std::string_view traceID) {
  auto path = tracePath(project, traceID);
  if (!path) return base::fail(path.error());
  detail::dataOf<zerv::Trace> answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = *path}, answer)) {
    // With this, an unknown trace and an ID that is not a trace ID end in the same kind of error.
    return base::fail(traceGone(err, traceID));
  }
  return std::move(answer.data);
}

base::Result<std::vector<TraceLogLine>> TraceLogs(const Client& c, const base::Context& ctx, std::string_view project,
                                                  std::string_view traceID) {
  auto path = tracePath(project, traceID);
  if (!path) return base::fail(path.error());
  detail::dataOf<std::vector<TraceLogLine>> answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = *path + "/logs"}, answer)) {
    // A 404 on the logs is reported as the trace being missing, not its logs.
    return base::fail(traceGone(err, traceID));
  }
  return std::move(answer.data);
}

// Pages count from 1, so page 1 and anything below it send no parameter and page 2 sends page=2. A
// status of 0 or less means any status.
base::Result<ReplayList> ListReplays(const Client& c, const base::Context& ctx, std::string_view project, int status,
                                     std::string_view path, int page) {
  if (auto err = checkPathID("project", project)) return base::fail(err);
  request req{.Method = "GET", .Path = projectPath(project) + "/replays"};
  if (status > 0) req.Query.set("status", std::to_string(status));
  if (!path.empty()) req.Query.set("path", std::string(path));
  if (page > 1) req.Query.set("page", std::to_string(page));
  // Takes the body as raw text because the captures and the page details come from the same
  // answer, and decodeList fills both.
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  ReplayList out;
  // The prefix marks an answer that arrived but could not be decoded; a failed request returns
  // above without it.
  if (auto err = decodeList(body, out.Captures, &out.Page)) return base::fail(base::wrap(err, "decode replays"));
  return out;
}

base::Result<ReplayCapture> GetReplay(const Client& c, const base::Context& ctx, std::string_view project,
                                      std::string_view captureID) {
  auto path = capturePath(project, captureID);
  if (!path) return base::fail(path.error());
  detail::dataOf<ReplayCapture> answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = *path}, answer)) {
    return base::fail(captureGone(err, captureID));
  }
  return std::move(answer.data);
}

base::Result<ReplayResult> Replay(const Client& c, const base::Context& ctx, std::string_view project,
                                  std::string_view captureID, const std::map<std::string, std::string>& headers,
                                  std::optional<std::string> query) {
  auto path = capturePath(project, captureID);
  if (!path) return base::fail(path.error());
  request req{.Method = "POST", .Path = *path + "/replay"};
  // The headers are copied, while the query is moved out of the parameter and must not be used
  // afterwards.
  req.Body = jsonBody(replayBody{headers, std::move(query)});
  detail::dataOf<ReplayResult> answer;
  // A 404 to the POST is also read as the capture being gone.
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(captureGone(err, captureID));
  return std::move(answer.data);
}

base::Error DeleteReplay(const Client& c, const base::Context& ctx, std::string_view project,
                         std::string_view captureID) {
  auto path = capturePath(project, captureID);
  if (!path) return path.error();
  // The result goes through captureGone on success too, where it stays empty.
  return captureGone(c.do_(ctx, request{.Method = "DELETE", .Path = *path}), captureID);
}

// Deletes on the collection path without a capture ID, so it removes the captures of the whole
// project. It returns the number the server reports. A 404 stays as it is, since there is no
// single capture to name.
base::Result<int> DeleteAllReplays(const Client& c, const base::Context& ctx, std::string_view project) {
  if (auto err = checkPathID("project", project)) return base::fail(err);
  deletedAnswer answer;
  if (auto err = c.do_(ctx, request{.Method = "DELETE", .Path = projectPath(project) + "/replays"}, answer)) {
    return base::fail(err);
  }
  return answer.deleted;
}

}  // namespace zerv

namespace base::json {

// Clears the target first, so attributes from an earlier use cannot survive. A null or an array
// then leaves it empty without an error, even if the array has items. Anything else goes to the
// plain map decoder, whose error is returned.
Error Codec<zerv::ObsAttrs>::decode(const Json& j, zerv::ObsAttrs& out) {
  out.clear();
  if (j.is_null() || j.is_array()) return {};
  return Codec<std::map<std::string, Json>>::decode(j, out);
}

}  // namespace base::json
