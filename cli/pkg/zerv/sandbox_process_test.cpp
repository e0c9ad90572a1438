/*
 * Checks the process calls against a scripted HTTP server: what each call sends, how it decodes
 * answers and how its errors read. The two table tests clear the server before each case, so a
 * case sees only its own request. Follow feeds whole event streams through Client::streamSSE and
 * compares the written output, the end record and the error together. The last test fixes the JSON
 * form of the records.
 */
#include "cli/pkg/zerv/sandbox_process.hpp"

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using namespace areatest;
using zervtest::ChunkedBody;

TEST(SandboxProcess, RequestsAndAnswers) {
  API api;
  // One answer serves every case: it holds members of both SandboxProcess and SandboxProcessLogs,
  // and each decode takes its own and ignores the rest. ZQ== is base64 for "e", while the text
  // member says "x", so the output case can tell which of the two was used.
  auto answer = [](const RecordedRequest&) {
    return json(R"({"data":{"id":"p1","sandbox_id":"sb","pid":42,"command":"sleep 9","status":"running",)"
                R"("stdout":"o","stderr_base64":"ZQ==","stderr":"x","truncated":true}})");
  };
  auto c = api.client();
  struct Case {
    const char* name;
    std::function<bool()> call;
    const char* method;
    const char* target;
    const char* body;  // nullptr: none
  } cases[] = {
      {"start with everything",
       [&] {
         // The space in "s 1" has to arrive as %20. PID is set and ExitCode is not, since the
         // answer has no exit_code.
         auto p = StartSandboxProcess(c, bg(), "s 1", {"sleep", "9"}, {{"A", "1"}}, "/w");
         return p && p->ID == "p1" && p->PID == 42 && !p->ExitCode && p->Status == "running";
       },
       "POST", "/api/sandboxes/s%201/processes", R"({"cmd":["sleep","9"],"env":{"A":"1"},"cwd":"/w"})"},
      {"start with the command only", [&] { return bool(StartSandboxProcess(c, bg(), "s", "top", {}, "")); }, "POST",
       "/api/sandboxes/s/processes", R"({"cmd":"top"})"},
      {"get", [&] { return bool(GetSandboxProcess(c, bg(), "s", "p/1")); }, "GET", "/api/sandboxes/s/processes/p%2F1",
       nullptr},
      {"kill", [&] { return bool(KillSandboxProcess(c, bg(), "s", "p1", "")); }, "DELETE",
       "/api/sandboxes/s/processes/p1", nullptr},
      {"signal", [&] { return bool(KillSandboxProcess(c, bg(), "s", "p1", "SIGTERM")); }, "DELETE",
       "/api/sandboxes/s/processes/p1?signal=SIGTERM", nullptr},
      {"output",
       [&] {
         // A tail of 0 must add no query. stdout has no base64 member, so its text "o" is used;
         // stderr has one, so "e" wins over "x".
         auto l = SandboxProcessOutput(c, bg(), "s", "p1", 0);
         return l && l->StdoutBytes() == "o" && l->StderrBytes() == "e" && l->Truncated;
       },
       "GET", "/api/sandboxes/s/processes/p1/logs", nullptr},
      {"output tail", [&] { return bool(SandboxProcessOutput(c, bg(), "s", "p1", 512)); }, "GET",
       "/api/sandboxes/s/processes/p1/logs?tail_bytes=512", nullptr},
  };
  for (const auto& tc : cases) {
    // Clearing comes before the fallback is set and the call made, so that the count below covers
    // this call alone.
    api.server.clear();
    api.server.fallback(answer);
    EXPECT_TRUE(tc.call()) << tc.name;
    auto reqs = api.requests();
    EXPECT_EQ(reqs.size(), 1u) << tc.name;
    // Skips the checks on reqs[0], which would read past the end of an empty list.
    if (reqs.size() != 1u) continue;
    EXPECT_EQ(reqs[0].method, tc.method) << tc.name;
    EXPECT_EQ(reqs[0].target, tc.target) << tc.name;
    if (tc.body) {
      EXPECT_EQ(reqs[0].body, tc.body) << tc.name;
    } else {
      EXPECT_EQ(reqs[0].body, "") << tc.name;
    }
  }
}

TEST(SandboxProcess, ListsAndDecodingErrors) {
  API api;
  auto c = api.client();
  api.server.on("GET", "/api/sandboxes/s/processes",
                json(R"({"data":[{"id":"p1","status":"exited","exit_code":0},{"id":"p2","status":"running"}]})"));
  auto list = ListSandboxProcesses(c, bg(), "s");
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  // A code of 0 is a value, distinct from the absent code of p2, which is still running.
  EXPECT_EQ((*list)[0].ExitCode, 0);
  EXPECT_FALSE((*list)[1].ExitCode);

  // A blank body is a valid empty list, not a decoding error.
  api.server.on("GET", "/api/sandboxes/s/processes", json(""));
  auto blank = ListSandboxProcesses(c, bg(), "s");
  ASSERT_TRUE(blank) << blank.error().message();
  EXPECT_TRUE(blank->empty());

  // A number where the ID string belongs fails the whole list; no partial list comes back.
  api.server.on("GET", "/api/sandboxes/s/processes", json(R"([{"id":5}])"));
  auto bad = ListSandboxProcesses(c, bg(), "s");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("decode the processes: ")) << bad.error().message();

  api.server.on("GET", "/api/sandboxes/s/processes/p", json(R"({"data":{"pid":"x"}})"));
  auto badOne = GetSandboxProcess(c, bg(), "s", "p");
  ASSERT_FALSE(badOne);
  EXPECT_TRUE(badOne.error().message().starts_with("decode the process: ")) << badOne.error().message();

  api.server.on("GET", "/api/sandboxes/s/processes/p/logs", json(R"({"data":{"stdout":1}})"));
  auto badLogs = SandboxProcessOutput(c, bg(), "s", "p", 0);
  ASSERT_FALSE(badLogs);
  EXPECT_TRUE(badLogs.error().message().starts_with("decode the process output: ")) << badLogs.error().message();

  api.server.on("DELETE", "/api/sandboxes/s/processes/p", json(R"({"message":"no such process"})", 404));
  auto gone = KillSandboxProcess(c, bg(), "s", "p", "");
  ASSERT_FALSE(gone);
  // The 404 comes back as an APIError with its status, not as a failure to decode a process.
  const auto* apiErr = base::as<APIError>(gone.error());
  ASSERT_TRUE(apiErr);
  EXPECT_EQ(apiErr->StatusCode, 404);
}

TEST(SandboxProcess, Follow) {
  API api;
  auto c = api.client();
  // The path without the "/api" prefix that the server sees: errors quote this form, so the
  // expected texts are built from it.
  const std::string path = "/sandboxes/sb/processes/p1/logs";
  const std::string ended = "GET " + path + ": the event stream ended before the process exited";
  // Each case is one whole stream and what must be left of it. In "events after exit still count",
  // the first exit sets code 1 and status "exited", the late output is still written, and the
  // second exit has only a status, so the record ends as code 1 with "killed". For error events, a
  // status that is absent or not a number gives 502, as does data that is no JSON.
  struct Case {
    const char* name;
    std::string events;
    bool withWriters;
    std::optional<int> exitCode;
    std::string status;  // of the end record
    int apiStatus;       // of the APIError; 0: another error, -1: none
    std::string text;    // the error's text, or how it starts
    std::string written;  // to the one writer that serves both outputs
  } cases[] = {
      {"outputs, exit, end",
       sse("stdout", R"({"data":"a"})") + sse("stderr", R"({"data":"x","data_base64":"Yg=="})") +
           sse("exit", R"({"exit_code":0,"status":"exited"})"),
       true, 0, "exited", -1, "", "ab"},
      {"no exit", sse("stdout", R"({"data":"a"})"), true, std::nullopt, "", 0, ended, "a"},
      {"events after exit still count",
       sse("exit", R"({"exit_code":1,"status":"exited"})") + sse("stdout", R"({"data":"late"})") +
           sse("exit", R"({"status":"killed"})"),
       true, 1, "killed", -1, "", "late"},
      {"exit without a code", sse("exit", R"({"status":"killed"})"), true, std::nullopt, "killed", -1, "", ""},
      {"invalid base64 writes the text", sse("stdout", R"({"data":"t","data_base64":"%%"})") + sse("exit", "{}"), true,
       std::nullopt, "", -1, "", "t"},
      {"unnamed and unknown events are ignored",
       "data: hello\n\n" + sse("progress", "{}") + sse("exit", R"({"exit_code":2})"), true, 2, "", -1, "", ""},
      {"error with reason and status", sse("error", R"({"message":"gone","reason":"expired","status":410})"), true,
       std::nullopt, "", 410, "gone (expired)", ""},
      {"error without reason", sse("error", R"({"message":"gone","status":410})"), true, std::nullopt, "", 410, "gone",
       ""},
      {"error without status", sse("error", R"({"message":"gone"})"), true, std::nullopt, "", 502, "gone", ""},
      {"error with a wrongly typed status", sse("error", R"({"message":"m","status":"x"})"), true, std::nullopt, "",
       502, "m", ""},
      {"error that is no JSON", sse("error", "eh"), true, std::nullopt, "", 502, "", ""},
      {"output without writers is dropped", sse("stdout", R"({"data":"a"})") + sse("exit", "{}"), false, std::nullopt,
       "", -1, "", ""},
      {"output that is no object, without writers", sse("stdout", "[]"), false, std::nullopt, "", 0,
       "decode stdout event: ", ""},
      {"exit that does not decode", sse("exit", R"({"status":5})"), true, std::nullopt, "", 0,
       "decode exit event: ", ""},
  };
  for (auto& tc : cases) {
    api.server.clear();
    api.server.on("GET", "/api" + path, Reply::chunked(200, "text/event-stream", ChunkedBody::of({tc.events})));
    std::string written;
    // One writer serves both outputs, so `written` also shows their order: "a" from stdout, then
    // "b" from the base64 of stderr, gives "ab".
    SandboxWriter w = [&](std::string_view b) {
      written.append(b);
      return base::Error();
    };
    // Empty writers make the follow drop output, yet its events are still decoded, so "[]" as data
    // ends it with an error.
    auto f = tc.withWriters ? FollowSandboxProcess(c, bg(), "sb", "p1", w, w)
                            : FollowSandboxProcess(c, bg(), "sb", "p1", nullptr, nullptr);
    EXPECT_EQ(written, tc.written) << tc.name;
    EXPECT_EQ(f.end.ExitCode, tc.exitCode) << tc.name;
    EXPECT_EQ(f.end.Status, tc.status) << tc.name;
    if (tc.apiStatus < 0) {
      EXPECT_FALSE(f.err) << tc.name << ": " << f.err.message();
      continue;
    }
    EXPECT_TRUE(f.err) << tc.name;
    if (!f.err) continue;
    const auto* apiErr = base::as<APIError>(f.err);
    if (tc.apiStatus > 0) {
      EXPECT_TRUE(apiErr) << tc.name << ": " << f.err.message();
      if (!apiErr) continue;
      EXPECT_EQ(apiErr->StatusCode, tc.apiStatus) << tc.name;
      EXPECT_EQ(apiErr->Method, "GET") << tc.name;
      EXPECT_EQ(apiErr->Path, path) << tc.name;
      EXPECT_EQ(apiErr->Message, tc.text) << tc.name;
    } else {
      EXPECT_FALSE(apiErr) << tc.name;
      // Only the start is compared, since the rest of a decoding error's text comes from the JSON
      // code.
      EXPECT_TRUE(f.err.message().starts_with(tc.text)) << tc.name << ": " << f.err.message();
    }
  }

  auto reqs = api.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api" + path + "?follow=1");
  EXPECT_EQ(reqs[0].header.get("Accept"), "text/event-stream, application/json");
  EXPECT_EQ(reqs[0].body, "");

  // A writer's failure ends the follow with that error.
  const base::Error full = base::sentinel("pipe closed");
  api.server.on("GET", "/api" + path,
                Reply::chunked(200, "text/event-stream",
                               ChunkedBody::of({sse("stderr", R"({"data":"a"})") + sse("exit", "{}")})));
  // stdout's writer is empty and stderr's fails. The exit event that follows must not hide the
  // failure, and base::is finds the writer's own error in the result.
  auto broken = FollowSandboxProcess(c, bg(), "sb", "p1", nullptr, [&](std::string_view) { return full; });
  EXPECT_TRUE(base::is(broken.err, full)) << broken.err.message();
}

TEST(SandboxProcess, EndRecordWritesAnAbsentCodeAsNull) {
  EXPECT_EQ(base::json::marshal(SandboxProcessEnd{.Status = "killed"}), R"({"exit_code":null,"status":"killed"})");
  // Members marked kOmitEmpty, such as pid and exit_code, vanish when empty, while sandbox_id,
  // command and status are written as empty strings. The end record's code has no such mark, hence
  // the null above.
  EXPECT_EQ(base::json::marshal(SandboxProcess{.ID = "p"}), R"({"id":"p","sandbox_id":"","command":"","status":""})");
}

}  // namespace
}  // namespace zerv
