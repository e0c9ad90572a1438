// A project's observability: the tracing and request-replay settings, trace search, one trace with its
// spans and log lines, and the requests captured for replay.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/time.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// Attributes of spans, resources and events, and captured headers: any JSON values by key. Reads null
// and any list as an empty map; a text, number or flag fails to decode.
struct ObsAttrs : std::map<std::string, Json> {
  using std::map<std::string, Json>::map;
  // The keys in byte order.
  std::vector<std::string> Keys() const;
  // The value as text: "" for a missing key or null, a text as is, a number in plain decimal (no
  // exponent), "true"/"false", anything else as compact JSON.
  std::string String(std::string_view key) const;
};

// Held as an optional in ProjectObservability, which keeps "no state in the answer" apart from "a
// state whose flags are false". Keys missing from the JSON leave the initialisers in place:
// {"mode":"m","queryable":true} gives Queryable true and AcceptsSpans false.
struct RegionTracingState {
  std::string Mode;
  std::string Status;
  bool Queryable = false;     // traces can be searched
  bool AcceptsSpans = false;  // spans are being received
  static constexpr std::string_view jsonName = "RegionTracingState";
  // Pairs a JSON key with a pointer to the member that holds it. Reading and writing both go by
  // this list, so a new member needs an entry here as well as its declaration, and renaming a key
  // changes the wire format, not the C++ name.
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionTracingState;
    return std::tuple{field("mode", &C::Mode), field("status", &C::Status), field("queryable", &C::Queryable),
                      field("accepts_spans", &C::AcceptsSpans)};
  }
};

// The common result of GetProjectObservability, SetTracing and SetReplay. It mixes what a caller
// can change, through SetTracing and ReplaySettings, with values that are merely reported, such as
// the Platform lists, RegionTracing and ReplayTarget.
struct ProjectObservability {
  std::string ProjectID;
  bool TracingEnabled = false;
  // Zero is a meaningful ratio, not "unset": SetTracing sends "sample_ratio":0 when handed 0.0 and
  // drops the key when handed nullopt.
  double TracingSampleRatio = 0;
  bool ReplayEnabled = false;
  int ReplayMaxBodyBytes = 0;
  int ReplayRetentionDays = 0;
  // The project's own redaction lists. ReplaySettings has a counterpart for these two but none for
  // the Platform pair below, so code that copies settings back into a write must take these and
  // leave the others out.
  std::vector<std::string> ReplayRedactHeaders;
  std::vector<std::string> ReplayRedactQuery;
  std::vector<std::string> PlatformRedactHeaders;  // always redacted by the platform
  std::vector<std::string> PlatformRedactQuery;
  // Check has_value() before use. The field is listed below without kOmitEmpty, unlike the
  // optionals in TraceSummary and ReplayCapture.
  std::optional<RegionTracingState> RegionTracing;
  // Read from a key of its own and independent of ReplayEnabled; nothing in this type keeps the
  // two flags in step.
  bool ReplayAvailable = false;
  std::string ReplayTarget;
  // After SetTracing or SetReplay this does not come from the settings object itself. An answer
  // {"data":{...,"requires_redeploy":true}} yields false, while
  // {"data":{...},"requires_redeploy":true} yields true.
  bool RequiresRedeploy = false;  // a settings change takes effect with the next deployment
  static constexpr std::string_view jsonName = "ProjectObservability";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = ProjectObservability;
    return std::tuple{field("project_id", &C::ProjectID),
                      field("tracing_enabled", &C::TracingEnabled),
                      field("tracing_sample_ratio", &C::TracingSampleRatio),
                      field("replay_enabled", &C::ReplayEnabled),
                      field("replay_max_body_bytes", &C::ReplayMaxBodyBytes),
                      field("replay_retention_days", &C::ReplayRetentionDays),
                      field("replay_redact_headers", &C::ReplayRedactHeaders),
                      field("replay_redact_query", &C::ReplayRedactQuery),
                      field("platform_redact_headers", &C::PlatformRedactHeaders, kOmitEmpty),
                      field("platform_redact_query", &C::PlatformRedactQuery, kOmitEmpty),
                      field("region_tracing", &C::RegionTracing),
                      field("replay_available", &C::ReplayAvailable),
                      field("replay_target", &C::ReplayTarget, kOmitEmpty),
                      field("requires_redeploy", &C::RequiresRedeploy, kOmitEmpty)};
  }
};

// The replay settings to write; absent members are left out (a given empty list is sent as []).
struct ReplaySettings {
  // Has no "absent" state and is listed without kOmitEmpty, so it goes out with each write. A
  // caller who wants to change just the retention must also pass the current state here, or the
  // default false is sent.
  bool Enabled = false;
  std::optional<int> MaxBodyBytes;
  std::optional<int> RetentionDays;
  // Two levels of emptiness matter here: nullopt keeps the key out of the body, an empty vector is
  // itself a value to write. Replacing the optional with a plain vector would make the two
  // indistinguishable.
  std::optional<std::vector<std::string>> RedactHeaders;
  std::optional<std::vector<std::string>> RedactQuery;
  static constexpr std::string_view jsonName = "ReplaySettings";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = ReplaySettings;
    // With Enabled true, RetentionDays 7, an empty RedactHeaders and the rest nullopt, the body is
    // {"enabled":true,"retention_days":7,"redact_headers":[]}. The keys come out in the order of
    // this list.
    return std::tuple{field("enabled", &C::Enabled), field("max_body_bytes", &C::MaxBodyBytes, kOmitEmpty),
                      field("retention_days", &C::RetentionDays, kOmitEmpty),
                      field("redact_headers", &C::RedactHeaders, kOmitEmpty),
                      field("redact_query", &C::RedactQuery, kOmitEmpty)};
  }
};

// What to search for; empty members are not sent (a zero time is unset).
struct TraceFilter {
  std::string Status;
  // Sent when above 0, so a negative value is dropped just like the default; 12.5 goes out as
  // min_duration_ms=12.5.
  double MinDurationMs = 0;
  // Given unescaped; the query encoding happens in SearchTraces, where "/a b" becomes path=%2Fa+b.
  std::string Path;
  // Goes out in Unix seconds, so the zone offset of the value plays no part: 1970-01-01T00:00:01Z
  // is sent as from=1, and 2026-01-01T02:00:00+02:00 as to=1767225600.
  base::Time From;
  base::Time To;
  // 0 means that the request names no limit, not that no traces are wanted.
  int Limit = 0;
};

// A shortened span, as found in a TraceSummary: it has no name, parent or status. Use GetTrace
// with the summary's TraceID to get the full Span objects.
struct TraceSearchSpan {
  std::string SpanID;
  double DurationMs = 0;
  // Decoded by the ObsAttrs codec at the end of this header, so "attributes":[] gives an empty
  // map, while "attributes":"x" makes the whole surrounding decode fail.
  ObsAttrs Attributes;
  static constexpr std::string_view jsonName = "TraceSearchSpan";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = TraceSearchSpan;
    return std::tuple{field("span_id", &C::SpanID), field("duration_ms", &C::DurationMs),
                      field("attributes", &C::Attributes)};
  }
};

// One hit of SearchTraces. Several members may be missing from the answer; the texts are then
// empty and the optionals unset, so a printer has to handle both forms of absence.
struct TraceSummary {
  std::string TraceID;
  std::string RootService;
  std::string RootName;
  std::string Start;
  std::int64_t StartMs = 0;
  // Optional, so that a trace without a known duration does not look like one that took 0 ms.
  // StatusCode below follows the same rule.
  std::optional<double> DurationMs;
  std::optional<int> StatusCode;
  std::string Path;
  // Kept as raw JSON, with no type imposed on it. Code that reads it must check the kind of value
  // first instead of assuming a flag.
  Json ColdStart;
  bool Error = false;
  int Matched = 0;
  // Dropped from the output when empty, unlike TraceSearch::Traces, whose key has no kOmitEmpty.
  std::vector<TraceSearchSpan> Spans;
  static constexpr std::string_view jsonName = "TraceSummary";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = TraceSummary;
    return std::tuple{field("trace_id", &C::TraceID),
                      field("root_service", &C::RootService, kOmitEmpty),
                      field("root_name", &C::RootName, kOmitEmpty),
                      field("start", &C::Start, kOmitEmpty),
                      field("start_ms", &C::StartMs),
                      field("duration_ms", &C::DurationMs, kOmitEmpty),
                      field("status_code", &C::StatusCode, kOmitEmpty),
                      field("path", &C::Path, kOmitEmpty),
                      field("cold_start", &C::ColdStart, kOmitEmpty),
                      field("error", &C::Error),
                      field("matched", &C::Matched),
                      field("spans", &C::Spans, kOmitEmpty)};
  }
};

// The decoded answer of SearchTraces: the query text and time bounds as the server reports them,
// next to the hits. From and To here are plain integers, not the base::Time values of TraceFilter.
struct TraceSearch {
  std::string TraceQL;  // the search as a TraceQL query
  std::int64_t From = 0;
  std::int64_t To = 0;
  // A null in the JSON is read as no traces, so callers can loop over this without a separate
  // check.
  std::vector<TraceSummary> Traces;
  static constexpr std::string_view jsonName = "TraceSearch";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = TraceSearch;
    return std::tuple{field("traceql", &C::TraceQL), field("from", &C::From), field("to", &C::To),
                      field("traces", &C::Traces)};
  }
};

// Nested by value in Span. If a span has no status in the JSON, both texts stay empty, so an empty
// Code has to be handled as well as the known ones.
struct SpanStatus {
  std::string Code;
  std::string Message;
  static constexpr std::string_view jsonName = "SpanStatus";
  static constexpr auto jsonFields() {
    using base::json::field;
    // Message is left out when empty, whereas code is written even as an empty text.
    return std::tuple{field("code", &SpanStatus::Code), field("message", &SpanStatus::Message, base::json::kOmitEmpty)};
  }
};

// Something recorded at one moment within a span, with its own attributes; Span::Events holds
// these by value.
struct SpanEvent {
  std::string Name;
  // Nanoseconds as text, like Span::StartNs. A Unix time in nanoseconds has 19 digits and lies
  // above 2^53, so passing it through a double, as many JSON readers do with numbers, would lose
  // the last digits.
  std::string TimeNs;
  double OffsetMs = 0;
  ObsAttrs Attributes;
  static constexpr std::string_view jsonName = "SpanEvent";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = SpanEvent;
    return std::tuple{field("name", &C::Name), field("time_ns", &C::TimeNs), field("offset_ms", &C::OffsetMs),
                      field("attributes", &C::Attributes)};
  }
};

// One operation of a trace, with its place in the trace given twice: absolutely by StartNs and
// EndNs, and relatively by StartOffsetMs and DurationMs. The relative pair is already in
// milliseconds, so drawing a timeline needs no parsing of the nanosecond texts.
struct Span {
  std::string TraceID;
  std::string SpanID;
  // Empty when the JSON names no parent. An empty text is left out again on writing, so absent and
  // empty are the same thing here.
  std::string ParentSpanID;
  std::string Name;
  std::string Kind;
  std::string Service;
  std::string Scope;
  std::string StartNs;  // nanoseconds, as text
  std::string EndNs;
  SpanStatus Status;
  ObsAttrs Attributes;
  std::vector<SpanEvent> Events;
  // Accepts null as well as an object, and is dropped from the output when empty. Attributes above
  // has no kOmitEmpty, so its key stays even without entries.
  ObsAttrs Resource;
  double StartOffsetMs = 0;  // from the trace's start
  double DurationMs = 0;
  // Trace keeps its spans in one flat vector, not as a tree. The nesting is expressed by this
  // number and by ParentSpanID.
  int Depth = 0;               // nesting level
  bool MissingParent = false;  // the parent span was not received
  static constexpr std::string_view jsonName = "Span";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = Span;
    return std::tuple{field("trace_id", &C::TraceID),
                      field("span_id", &C::SpanID),
                      field("parent_span_id", &C::ParentSpanID, kOmitEmpty),
                      field("name", &C::Name),
                      field("kind", &C::Kind),
                      field("service", &C::Service),
                      field("scope", &C::Scope, kOmitEmpty),
                      field("start_ns", &C::StartNs),
                      field("end_ns", &C::EndNs),
                      field("status", &C::Status),
                      field("attributes", &C::Attributes),
                      field("events", &C::Events, kOmitEmpty),
                      field("resource", &C::Resource, kOmitEmpty),
                      field("start_offset_ms", &C::StartOffsetMs),
                      field("duration_ms", &C::DurationMs),
                      field("depth", &C::Depth),
                      field("missing_parent", &C::MissingParent, kOmitEmpty)};
  }
};

// The full trace as returned by GetTrace. It owns its spans by value, so pointers or references
// into Spans become invalid when the vector grows or the Trace is destroyed.
struct Trace {
  std::string TraceID;
  std::string Start;
  std::int64_t StartMs = 0;
  std::int64_t EndMs = 0;
  double DurationMs = 0;
  // Read from its own key, not counted from Spans. An answer with one span but no span_count
  // leaves this at 0; use Spans.size() for the number of spans actually held. ErrorCount is
  // likewise read, not computed.
  int SpanCount = 0;
  int ErrorCount = 0;
  std::vector<std::string> Services;
  std::vector<Span> Spans;
  static constexpr std::string_view jsonName = "Trace";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = Trace;
    return std::tuple{field("trace_id", &C::TraceID),       field("start", &C::Start, base::json::kOmitEmpty),
                      field("start_ms", &C::StartMs),       field("end_ms", &C::EndMs),
                      field("duration_ms", &C::DurationMs), field("span_count", &C::SpanCount),
                      field("error_count", &C::ErrorCount), field("services", &C::Services),
                      field("spans", &C::Spans)};
  }
};

// A pod log line that belongs to a trace.
struct TraceLogLine {
  // A 64-bit integer, because a Unix time in milliseconds is far beyond the 32-bit range.
  std::int64_t TsMs = 0;
  std::string Pod;
  std::string Container;
  std::string Line;
  static constexpr std::string_view jsonName = "TraceLogLine";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = TraceLogLine;
    return std::tuple{field("ts_ms", &C::TsMs), field("pod", &C::Pod),
                      field("container", &C::Container, base::json::kOmitEmpty), field("line", &C::Line)};
  }
};

// One request captured for replay.
struct ReplayCapture {
  // Serves the listing, the single lookup and ReplayResult alike, so how much is filled depends on
  // the answer. A listing entry of {"id":"c1","status":500,"headers":[]} is valid and leaves
  // everything else at its default; an empty Body therefore does not prove that the request had
  // none.
  std::string ID;
  std::string CapturedAt;
  std::string ExpiresAt;
  std::string Trigger;
  std::string Method;
  std::string Path;
  std::string Query;
  int Status = 0;  // of the captured answer
  bool TimedOut = false;
  // Unset when the answer gives no duration, which differs from a measured 0.
  std::optional<double> DurationMs;
  std::string TraceID;
  std::string RequestID;
  std::string Revision;
  // Do not replace this with Body.size(): Body may be base64 text, which is longer than the bytes
  // it stands for, may be truncated, or may be missing from the answer.
  int BodySize = 0;
  int ReplayCount = 0;
  std::string LastReplayedAt;
  // Unset when the answer has no such status, so test has_value() before comparing it with a
  // status code.
  std::optional<int> LastReplayStatus;
  // No headers may arrive as [] and still decode to an empty map. A text in this place fails the
  // decode of the entire capture, and with it the GetReplay call.
  ObsAttrs Headers;
  std::vector<std::string> RedactedHeaders;
  std::string Body;
  // Describes Body alone; ResponseBody has separate flags below. Check it before printing or
  // comparing the body, since the text is stored here still encoded.
  bool BodyBase64 = false;  // the body is base64 text
  bool BodyTruncated = false;
  ObsAttrs ResponseHeaders;
  std::string ResponseBody;
  bool ResponseBodyBase64 = false;
  bool ResponseTruncated = false;
  // Left as raw JSON, so no shape is checked when the capture is decoded.
  Json LastReplay;
  static constexpr std::string_view jsonName = "ReplayCapture";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = ReplayCapture;
    return std::tuple{field("id", &C::ID),
                      field("captured_at", &C::CapturedAt, kOmitEmpty),
                      field("expires_at", &C::ExpiresAt, kOmitEmpty),
                      field("trigger", &C::Trigger, kOmitEmpty),
                      field("method", &C::Method),
                      field("path", &C::Path),
                      field("query", &C::Query, kOmitEmpty),
                      field("status", &C::Status),
                      field("timed_out", &C::TimedOut),
                      field("duration_ms", &C::DurationMs, kOmitEmpty),
                      field("trace_id", &C::TraceID, kOmitEmpty),
                      field("request_id", &C::RequestID, kOmitEmpty),
                      field("revision", &C::Revision, kOmitEmpty),
                      field("body_size", &C::BodySize),
                      field("replay_count", &C::ReplayCount),
                      field("last_replayed_at", &C::LastReplayedAt, kOmitEmpty),
                      field("last_replay_status", &C::LastReplayStatus, kOmitEmpty),
                      field("headers", &C::Headers, kOmitEmpty),
                      field("redacted_headers", &C::RedactedHeaders, kOmitEmpty),
                      field("body", &C::Body, kOmitEmpty),
                      field("body_base64", &C::BodyBase64, kOmitEmpty),
                      field("body_truncated", &C::BodyTruncated, kOmitEmpty),
                      field("response_headers", &C::ResponseHeaders, kOmitEmpty),
                      field("response_body", &C::ResponseBody, kOmitEmpty),
                      field("response_body_base64", &C::ResponseBodyBase64, kOmitEmpty),
                      field("response_truncated", &C::ResponseTruncated, kOmitEmpty),
                      field("last_replay", &C::LastReplay, kOmitEmpty)};
  }
};

// Has no jsonFields because it does not mirror a single JSON object. ListReplays fills it from two
// places of the answer: the "data" list becomes Captures, and "meta" supplies Page, so
// "last_page":3 ends up as Page.LastPage 3.
struct ReplayList {
  std::vector<ReplayCapture> Captures;
  // The type has to be qualified: a member called Page declared with the plain type name Page
  // would change what that name means inside the struct, which C++ rejects.
  zerv::Page Page;
};

// One answer, as captured or as replayed.
struct ReplayResponse {
  // Stays 0 when the answer carries no status, which is not a valid HTTP status, so it can be told
  // from a real one.
  int Status = 0;
  ObsAttrs Headers;
  std::string Body;
  bool BodyBase64 = false;
  bool Truncated = false;
  std::string Error;
  // A plain number, so a missing duration and a duration of 0 look the same here, unlike the
  // optional in ReplayCapture.
  double DurationMs = 0;
  std::string ReplayedAt;
  std::string URL;
  // An optional, so a missing version is not mistaken for version 0.
  std::optional<int> Version;
  static constexpr std::string_view jsonName = "ReplayResponse";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = ReplayResponse;
    return std::tuple{field("status", &C::Status),
                      field("headers", &C::Headers),
                      field("body", &C::Body),
                      field("body_base64", &C::BodyBase64),
                      field("truncated", &C::Truncated),
                      field("error", &C::Error, kOmitEmpty),
                      field("duration_ms", &C::DurationMs, kOmitEmpty),
                      field("replayed_at", &C::ReplayedAt, kOmitEmpty),
                      field("url", &C::URL, kOmitEmpty),
                      field("version", &C::Version, kOmitEmpty)};
  }
};

// The comparison is decoded, not made here. For a capture answered with 200 and a replay answered
// with 201, the JSON brings before 200, after 201 and changed true.
struct ReplayStatusDiff {
  int Before = 0;
  int After = 0;
  bool Changed = false;
  static constexpr std::string_view jsonName = "ReplayStatusDiff";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = ReplayStatusDiff;
    return std::tuple{field("before", &C::Before), field("after", &C::After), field("changed", &C::Changed)};
  }
};

// Three separate maps keyed by header. The values are free-form JSON, so read them through
// ObsAttrs::String, which turns lists and objects into compact JSON instead of failing.
struct ReplayHeadersDiff {
  ObsAttrs Added;
  ObsAttrs Removed;
  ObsAttrs Changed;
  static constexpr std::string_view jsonName = "ReplayHeadersDiff";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = ReplayHeadersDiff;
    return std::tuple{field("added", &C::Added), field("removed", &C::Removed), field("changed", &C::Changed)};
  }
};

struct ReplayDiffLine {
  // Free text without a check against a fixed set, so code that switches on it needs a branch for
  // values it does not know.
  std::string Op;
  std::string Text;
  static constexpr std::string_view jsonName = "ReplayDiffLine";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("op", &ReplayDiffLine::Op), field("text", &ReplayDiffLine::Text)};
  }
};

// Changed and Truncated are carried next to the lines. Decide by the flag, not by whether Lines is
// empty, because nothing here ties the one to the other.
struct ReplayBodyDiff {
  bool Changed = false;
  bool Truncated = false;
  std::vector<ReplayDiffLine> Lines;
  static constexpr std::string_view jsonName = "ReplayBodyDiff";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = ReplayBodyDiff;
    return std::tuple{field("changed", &C::Changed), field("truncated", &C::Truncated), field("lines", &C::Lines)};
  }
};

struct ReplayDiff {
  ReplayStatusDiff Status;
  ReplayHeadersDiff Headers;
  ReplayBodyDiff Body;
  // The verdict for the whole comparison, read from its own key. It is not recomputed from the
  // Changed flags of the three parts, so code that edits a part must also update this.
  bool Changed = false;
  static constexpr std::string_view jsonName = "ReplayDiff";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = ReplayDiff;
    return std::tuple{field("status", &C::Status), field("headers", &C::Headers), field("body", &C::Body),
                      field("changed", &C::Changed)};
  }
};

// What Replay returns: the capture, both answers and their comparison. Parts missing from the JSON
// are default objects rather than errors; without an "original" key, Original.Status is 0.
struct ReplayResult {
  ReplayCapture Capture;
  ReplayResponse Original;
  // Shares its name with the free function Replay declared below. Inside this struct the plain
  // name means the member, so a method added here would have to call zerv::Replay.
  ReplayResponse Replay;
  ReplayDiff Diff;
  static constexpr std::string_view jsonName = "ReplayResult";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = ReplayResult;
    return std::tuple{field("capture", &C::Capture), field("original", &C::Original), field("replay", &C::Replay),
                      field("diff", &C::Diff)};
  }
};

// Whether the text is a trace ID: exactly 32 hexadecimal characters, either case.
bool ValidTraceID(std::string_view id);

// The calls below take the project as the caller names it (inserted unescaped, so checked first).
// GET /projects/{project}/observability.
base::Result<zerv::ProjectObservability> GetProjectObservability(const Client& c, const base::Context& ctx,
                                                                 std::string_view project);
// PUT /projects/{project}/observability/tracing; `sample_ratio` only when given. RequiresRedeploy is
// the answer's top-level flag.
base::Result<zerv::ProjectObservability> SetTracing(const Client& c, const base::Context& ctx, std::string_view project,
                                                    bool enabled, std::optional<double> sampleRatio);
// PUT /projects/{project}/observability/replay.
base::Result<zerv::ProjectObservability> SetReplay(const Client& c, const base::Context& ctx, std::string_view project,
                                                   const ReplaySettings& settings);
// GET /projects/{project}/traces; a filter with nothing set sends no query.
base::Result<TraceSearch> SearchTraces(const Client& c, const base::Context& ctx, std::string_view project,
                                       const TraceFilter& filter);
// GET /projects/{project}/traces/{trace}, the ID in lower case. An invalid ID (without a request) or a
// 404 is NotFoundError "trace" with the ID as passed.
base::Result<zerv::Trace> GetTrace(const Client& c, const base::Context& ctx, std::string_view project,
                                   std::string_view traceID);
// GET /projects/{project}/traces/{trace}/logs; errors as GetTrace.
base::Result<std::vector<TraceLogLine>> TraceLogs(const Client& c, const base::Context& ctx, std::string_view project,
                                                  std::string_view traceID);
// GET /projects/{project}/replays; status above 0, a non-empty path and a page above 1 are sent.
// Decoding failures: "decode replays: ...".
base::Result<ReplayList> ListReplays(const Client& c, const base::Context& ctx, std::string_view project, int status,
                                     std::string_view path, int page);
// GET /projects/{project}/replays/{capture}. A 404 is NotFoundError "captured request".
base::Result<ReplayCapture> GetReplay(const Client& c, const base::Context& ctx, std::string_view project,
                                      std::string_view captureID);
// POST /projects/{project}/replays/{capture}/replay with the headers (when any) and the query (when
// given, also empty). A 404 is NotFoundError "captured request".
base::Result<ReplayResult> Replay(const Client& c, const base::Context& ctx, std::string_view project,
                                  std::string_view captureID, const std::map<std::string, std::string>& headers,
                                  std::optional<std::string> query);
// DELETE /projects/{project}/replays/{capture}. A 404 is NotFoundError "captured request".
base::Error DeleteReplay(const Client& c, const base::Context& ctx, std::string_view project,
                         std::string_view captureID);
// DELETE /projects/{project}/replays; the number of captures removed.
base::Result<int> DeleteAllReplays(const Client& c, const base::Context& ctx, std::string_view project);

}  // namespace zerv

namespace base::json {
// Needed because a specialisation for std::map does not apply to a class derived from it. It has
// to be visible before anything instantiates the codec for ObsAttrs, so it belongs in this header
// and not in a source file.
template <>
struct Codec<zerv::ObsAttrs> {
  // Lets a field such as "resource":null pass as a value instead of being rejected.
  static constexpr bool acceptsNull = true;
  // A non-empty list is accepted too, and its elements are dropped: [1,2] gives an empty map, not
  // entries under "0" and "1". Texts, numbers and flags return an Error.
  static Error decode(const Json& j, zerv::ObsAttrs& out);
  // Binding to the base class loses nothing, since ObsAttrs adds methods but no data. The output
  // is an object even if the value was read from a list.
  static void encode(Json& out, const zerv::ObsAttrs& v) { Codec<std::map<std::string, Json>>::encode(out, v); }
  // Tells kOmitEmpty when to drop a field of this type, as with Span::Resource or
  // ReplayCapture::Headers.
  static bool empty(const zerv::ObsAttrs& v) { return v.empty(); }
};
}  // namespace base::json
