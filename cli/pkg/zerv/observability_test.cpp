/*
 * Checks the observability calls from both ends: the request they send and the value or error they
 * make of the answer. The fixture supplies a test server, a client and a context; a test registers
 * a canned reply for a method and path, makes the call, then inspects the result and the last
 * recorded request. A path without a registered reply is answered with 404, and several tests use
 * that on purpose. Registered replies stay in force for later calls in the same test, so the order
 * of the steps matters. The attribute and trace ID tests need no server.
 */
#include "cli/pkg/zerv/observability.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using zervtest::Reply;
using ObservabilityTest = APITest;

// Mixes upper and lower case so that two things can be told apart: the lower-cased ID in the
// request path and the untouched ID in error messages.
constexpr const char* kTrace = "0123456789ABCDEF0123456789abcdef";
constexpr const char* kTraceLower = "0123456789abcdef0123456789abcdef";

TEST(ObsAttrs, DecodingAndText) {
  // The raw value is wrapped in a span object, so the codec is exercised the way real answers
  // reach it, as a field of a larger struct.
  for (const char* raw : {"null", "[]", "[1,2]"}) {
    auto s = base::json::unmarshal<TraceSearchSpan>(std::string(R"({"attributes":)") + raw + "}");
    ASSERT_TRUE(s) << raw << ": " << s.error().message();
    EXPECT_TRUE(s->Attributes.empty()) << raw;
  }
  // One wrongly typed attribute map is enough to fail the decode of the whole span.
  for (const char* raw : {"\"x\"", "3", "true"}) {
    EXPECT_FALSE(base::json::unmarshal<TraceSearchSpan>(std::string(R"({"attributes":)") + raw + "}")) << raw;
  }
  // The large integers sit on type limits: i63 is 2^63, one above the signed 64-bit maximum; u64
  // is 2^64-1, the unsigned maximum; i65 is 2^64+1, which fits neither and which a double would
  // round to 18446744073709551616.
  auto s = base::json::unmarshal<TraceSearchSpan>(
      R"({"attributes":{"a":1,"r":0.25,"big":1e21,"kept":1.50,"t":"x","b":false,"n":null,"l":[1,"a"],"o":{"k":2},)"
      R"("i63":9223372036854775808,"u64":18446744073709551615,"i65":18446744073709551617,"min":-9223372036854775808}})");
  ASSERT_TRUE(s) << s.error().message();
  const ObsAttrs& a = s->Attributes;
  // The null entry "n" is still listed as a key, although its text is the same as that of a
  // missing key. Byte order puts "b" before "big" and "i63" before "i65".
  EXPECT_EQ(a.Keys(), (std::vector<std::string>{"a", "b", "big", "i63", "i65", "kept", "l", "min", "n", "o", "r", "t",
                                                "u64"}));
  struct Case {
    const char* key;
    const char* want;
  };
  // Numbers are rendered from their value, not copied from the source: 1e21 is written out with 21
  // zeros, and 1.50 loses its trailing zero.
  for (const Case& tc : std::vector<Case>{{"a", "1"},
                                          {"r", "0.25"},
                                          {"big", "1000000000000000000000"},
                                          {"kept", "1.5"},
                                          {"t", "x"},
                                          {"b", "false"},
                                          {"n", ""},
                                          {"missing", ""},
                                          {"l", R"([1,"a"])"},
                                          {"o", R"({"k":2})"},
                                          // integers beyond 63 bits, exactly
                                          {"i63", "9223372036854775808"},
                                          {"u64", "18446744073709551615"},
                                          {"i65", "18446744073709551617"},
                                          {"min", "-9223372036854775808"}}) {
    EXPECT_EQ(a.String(tc.key), tc.want) << tc.key;
  }
  EXPECT_TRUE(ObsAttrs{}.Keys().empty());
}

TEST(ValidTraceID, HexOfExactly32Bytes) {
  struct Case {
    std::string id;
    bool want;
  };
  // 31 and 33 characters bracket the length, and the "g" row has the right length but a wrong
  // character. The \xC3\xA9 row has 30 + 2 = 32 bytes, so it passes a length check and must fail
  // on the bytes above 0x7F, which are negative where char is signed.
  for (const Case& tc : std::vector<Case>{{kTrace, true},
                                          {std::string(31, 'a'), false},
                                          {std::string(33, 'a'), false},
                                          {std::string(31, 'a') + "g", false},
                                          {std::string(30, 'a') + "\xC3\xA9", false},
                                          {"", false}}) {
    EXPECT_EQ(ValidTraceID(tc.id), tc.want) << tc.id;
  }
}

TEST_F(ObservabilityTest, SettingsWritesTakeTheTopLevelRedeployFlag) {
  // The flag is placed inside "data" here, the wrong level, so RequiresRedeploy is expected to be
  // false below even though the JSON says true.
  server.on("PUT", "/api/projects/p1/observability/tracing",
            Reply::json(200, R"({"data":{"project_id":"p1","tracing_enabled":true,"requires_redeploy":true}})"));
  auto t = SetTracing(client, ctx, "p1", true, std::nullopt);
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_TRUE(t->TracingEnabled);
  EXPECT_FALSE(t->RequiresRedeploy);
  EXPECT_EQ(last().body, R"({"enabled":true})");
  // A given 0.0 must not be treated as absent. The canned reply is unchanged and still reports
  // tracing as enabled, so the check is on the request body.
  ASSERT_TRUE(SetTracing(client, ctx, "p1", false, 0.0));
  EXPECT_EQ(last().body, R"({"enabled":false,"sample_ratio":0})");

  server.on("PUT", "/api/projects/p1/observability/replay",
            Reply::json(200, R"({"data":{"replay_enabled":true},"requires_redeploy":true})"));
  // Designated initialisers have to follow the order in which ReplaySettings declares its members.
  auto r = SetReplay(client, ctx, "p1", ReplaySettings{.Enabled = true, .MaxBodyBytes = std::nullopt, .RetentionDays = 7,
                                                       .RedactHeaders = std::vector<std::string>{}, .RedactQuery = std::nullopt});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->RequiresRedeploy);
  // Compared as text, so reordering the entries in ReplaySettings::jsonFields breaks this line
  // even if the meaning stays the same.
  EXPECT_EQ(last().body, R"({"enabled":true,"retention_days":7,"redact_headers":[]})");

  server.on("GET", "/api/projects/p1/observability",
            Reply::json(200, R"({"data":{"region_tracing":{"mode":"m","queryable":true},"platform_redact_headers":["authorization"]}})"));
  auto got = GetProjectObservability(client, ctx, "p1");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(got->RegionTracing.has_value());
  EXPECT_TRUE(got->RegionTracing->Queryable);
  // Nothing is registered for p2, so this is the server's 404, which IsNotFound recognises.
  EXPECT_TRUE(IsNotFound(GetProjectObservability(client, ctx, "p2").error()));  // no status mapped
}

TEST_F(ObservabilityTest, SearchQuery) {
  server.on("GET", "/api/projects/p1/traces", Reply::json(200, R"({"data":{"traceql":"{}","traces":null}})"));
  auto none = SearchTraces(client, ctx, "p1", TraceFilter{});
  ASSERT_TRUE(none) << none.error().message();
  // Compares the full target, which shows that not even a bare "?" is appended.
  EXPECT_EQ(last().target, "/api/projects/p1/traces");
  EXPECT_TRUE(none->Traces.empty());

  TraceFilter f;
  // A negative duration and a zero limit must both vanish, leaving just the two times in the
  // query.
  f.MinDurationMs = -1;
  f.Limit = 0;
  f.From = *base::ParseRFC3339("1970-01-01T00:00:01Z");
  // 02:00 at +02:00 is midnight UTC on 2026-01-01, which is 1767225600 in Unix seconds.
  f.To = *base::ParseRFC3339("2026-01-01T02:00:00+02:00");
  ASSERT_TRUE(SearchTraces(client, ctx, "p1", f));
  EXPECT_EQ(last().query, "from=1&to=1767225600");

  f = TraceFilter{.Status = "error", .MinDurationMs = 12.5, .Path = "/a b", .From = {}, .To = {}, .Limit = 20};
  ASSERT_TRUE(SearchTraces(client, ctx, "p1", f));
  // The parameters appear sorted by name, not in the order of the filter's members. The slash
  // becomes %2F and the space a plus sign.
  EXPECT_EQ(last().query, "limit=20&min_duration_ms=12.5&path=%2Fa+b&status=error");
}

TEST_F(ObservabilityTest, OneTraceIsNotFoundByKind) {
  // Registered under the lower-case ID, so the call with kTrace succeeds only if GetTrace converts
  // it. The null resource must not fail the decode.
  server.on("GET", std::string("/api/projects/p1/traces/") + kTraceLower,
            Reply::json(200, R"({"data":{"trace_id":"x","spans":[{"span_id":"s","status":{"code":"ok"},"resource":null}]}})"));
  auto t = GetTrace(client, ctx, "p1", kTrace);
  ASSERT_TRUE(t) << t.error().message();
  ASSERT_EQ(t->Spans.size(), 1u);
  EXPECT_EQ(t->Spans[0].Status.Code, "ok");

  auto logs = TraceLogs(client, ctx, "p1", kTrace);  // no route: 404
  ASSERT_FALSE(logs);
  // The message quotes the ID as the caller typed it, while the recorded path on the next line has
  // the lower-case form.
  EXPECT_EQ(logs.error().message(), std::string("trace \"") + kTrace + "\" not found");
  EXPECT_EQ(last().path, std::string("/api/projects/p1/traces/") + kTraceLower + "/logs");

  // Forgets the requests made so far, so the empty list checked below proves that the invalid ID
  // was refused before anything was sent.
  server.clear();
  auto bad = GetTrace(client, ctx, "p1", "../x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), R"(trace "../x" not found)");
  EXPECT_TRUE(server.requests().empty());

  // A null "data" means no log lines, which is a success with an empty list and not an error.
  server.on("GET", std::string("/api/projects/p1/traces/") + kTraceLower + "/logs", Reply::json(200, R"({"data":null})"));
  auto empty = TraceLogs(client, ctx, "p1", kTrace);
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->empty());
}

TEST_F(ObservabilityTest, ReplayListingQueryAndPaging) {
  server.on("GET", "/api/projects/p1/replays",
            Reply::json(200, R"({"data":[{"id":"c1","status":500,"headers":[]}],"meta":{"current_page":2,"last_page":3}})"));
  struct Case {
    int status;
    const char* path;
    int page;
    const char* query;
  };
  // The first row sends nothing, as page 1 is the default; the last shows that page 0 is dropped
  // too and that the names are sorted, path before status.
  for (const Case& tc : std::vector<Case>{{0, "", 1, ""}, {0, "", 2, "page=2"}, {404, "/x", 0, "path=%2Fx&status=404"}}) {
    auto list = ListReplays(client, ctx, "p1", tc.status, tc.path, tc.page);
    ASSERT_TRUE(list) << list.error().message();
    EXPECT_EQ(last().query, tc.query);
    ASSERT_EQ(list->Captures.size(), 1u);
    EXPECT_EQ(list->Page.LastPage, 3);
  }
  // Valid JSON of the wrong shape, a text instead of an object, so the failure arises in decoding
  // and not in the HTTP exchange.
  server.on("GET", "/api/projects/p2/replays", Reply::json(200, R"("odd")"));
  auto bad = ListReplays(client, ctx, "p2", 0, "", 1);
  ASSERT_FALSE(bad);
  // Checks just the prefix; the rest of the message is the decoder's wording.
  EXPECT_TRUE(bad.error().message().starts_with("decode replays: ")) << bad.error().message();
}

TEST_F(ObservabilityTest, ReplayBodyAndCaptureCalls) {
  // The capture ID "c/1" must travel as one path segment. Without escaping the slash the request
  // would miss this route and get a 404.
  server.on("POST", "/api/projects/p1/replays/c%2F1/replay",
            Reply::json(200, R"({"data":{"capture":{"id":"c/1"},"replay":{"status":201},"diff":{"status":{"before":200,"after":201,"changed":true},"changed":true}}})"));
  struct Case {
    std::map<std::string, std::string> headers;
    std::optional<std::string> query;
    const char* body;
  };
  // No headers and no query still send an object, {}. The second row separates a given empty
  // query, which is sent as "", from nullopt, which is left out.
  for (const Case& tc : std::vector<Case>{{{}, std::nullopt, "{}"},
                                          {{}, "", R"({"query":""})"},
                                          {{{"X-A", "1"}}, "q=1", R"({"headers":{"X-A":"1"},"query":"q=1"})"}}) {
    auto r = Replay(client, ctx, "p1", "c/1", tc.headers, tc.query);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(last().body, tc.body);
    EXPECT_TRUE(r->Diff.Status.Changed);
    EXPECT_EQ(r->Replay.Status, 201);
  }

  // Unmatched routes answer 404.
  auto gone = GetReplay(client, ctx, "p1", "c9");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), R"(captured request "c9" not found)");
  // DeleteReplay returns a base::Error directly, so there is no .error() here, unlike in the
  // Replay check below.
  EXPECT_NE(base::as<NotFoundError>(DeleteReplay(client, ctx, "p1", "c9")), nullptr);
  EXPECT_NE(base::as<NotFoundError>(Replay(client, ctx, "p1", "c9", {}, std::nullopt).error()), nullptr);
  // Clearing a whole project names no capture, so its 404 is checked as an APIError.
  auto all = DeleteAllReplays(client, ctx, "p9");
  ASSERT_FALSE(all);
  EXPECT_NE(base::as<APIError>(all.error()), nullptr);

  // An answer without "deleted" counts as 0 removed and not as a failure.
  server.on("DELETE", "/api/projects/p1/replays", Reply::json(200, R"({"message":"ok"})"));
  auto n = DeleteAllReplays(client, ctx, "p1");
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 0);
  // The count is read from the top level of the answer, not from inside "data".
  server.on("DELETE", "/api/projects/p2/replays", Reply::json(200, R"({"deleted":4})"));
  EXPECT_EQ(*DeleteAllReplays(client, ctx, "p2"), 4);

  // The status is 200 and the ID is fine; the headers given as text are what makes the call fail.
  server.on("GET", "/api/projects/p1/replays/c1", Reply::json(200, R"({"data":{"id":"c1","headers":"bad"}})"));
  EXPECT_FALSE(GetReplay(client, ctx, "p1", "c1"));
}

}  // namespace
}  // namespace zerv
