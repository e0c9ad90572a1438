/*
 * Checks the sandbox client against a test HTTP server that records requests and gives canned
 * answers. The tests follow a sandbox's life: creating it, the calls on it with their paths and
 * bodies, listing, the event log and waiting for it to start. The wait runs on a fake clock, so
 * its limits cost no real time. The last test sends bad identifiers through a table of calls and
 * expects that no request leaves the client.
 */
#include "cli/pkg/zerv/sandbox.hpp"

#include "cli/pkg/base/text.hpp"
#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/sandbox_admin.hpp"
#include "cli/pkg/zerv/sandbox_exec_ws.hpp"
#include "cli/pkg/zerv/sandbox_process.hpp"
#include "cli/pkg/zerv/sandbox_terminal.hpp"
#include "cli/pkg/zerv/shell.hpp"

namespace zerv {
namespace {

using namespace areatest;

// RegionName prefers the region's name, falls back to its ID and is empty without a region.
TEST(Sandbox, RecordMethods) {
  Sandbox s;
  EXPECT_EQ(s.RegionName(), "");
  s.Region = Ref{.ID = "r1", .Name = ""};
  EXPECT_EQ(s.RegionName(), "r1");
  s.Region->Name = "eu";
  EXPECT_EQ(s.RegionName(), "eu");
  for (const char* st : {"terminated", "failed"}) {
    s.Status = st;
    EXPECT_TRUE(s.Ended()) << st;
  }
  // The match is exact and depends on case: "terminating" is not yet an end, and "Failed" with a
  // capital is not the status "failed".
  for (const char* st : {"terminating", "Failed", "running", ""}) {
    s.Status = st;
    EXPECT_FALSE(s.Ended()) << st;
  }
  // An empty allow list becomes the plain string "none", not an object with an empty array; a
  // filled one keeps the order given.
  EXPECT_EQ(base::json::dump(SandboxEgress({})), R"("none")");
  EXPECT_EQ(base::json::dump(SandboxEgress({"b.com", "a.com"})), R"({"egress_allow":["b.com","a.com"]})");
}

TEST(Sandbox, CreateBodyAndFailures) {
  API api;
  auto c = api.client();
  CreateSandboxInput in;
  in.Runtime = "python";
  // Zero and false are set on purpose: the body must carry them, while fields that were not set
  // stay out of it. Dropping falsy values would lose the difference between "0" and "not given".
  in.IdleTimeout = 0;
  in.ReadOnlyRoot = false;
  in.Network = SandboxEgress({});
  api.server.on("POST", "/api/sandboxes", json(R"({"data":{"id":"sb1","status":"running"}})"));
  auto ok = CreateSandbox(c, bg(), in);
  ASSERT_FALSE(ok.err) << ok.err.message();
  EXPECT_EQ(ok.sandbox->ID, "sb1");
  EXPECT_EQ(api.onlyBody(),
            nlohmann::json::parse(R"({"runtime":"python","idle_timeout":0,"network":"none","read_only_root":false})"));

  // Sets just the two fields from which the error text takes the sandbox's name when the answer
  // has no id.
  auto input = [](std::string runtime, std::string image) {
    CreateSandboxInput in;
    in.Runtime = std::move(runtime);
    in.Image = std::move(image);
    return in;
  };
  // Creation can fail in two ways. A 502 with a message gives an error without a sandbox, named by
  // image, then runtime, then "the default runtime". A normal answer whose status is "failed"
  // gives both the sandbox and the error, so a caller can still reach the record, for example to
  // delete it.
  struct Case {
    const char* name;
    Reply reply;
    CreateSandboxInput in;
    bool withSandbox;
    std::string text;  // the error's text
  } cases[] = {
      {"502 with message, image wins", json(R"({"message":"no capacity"})", 502),
       input("python", "img:1"), false, "sandbox img:1 failed: no capacity"},
      {"502 with message, runtime", json(R"({"message":"no capacity"})", 502), input("python", ""), false,
       "sandbox python failed: no capacity"},
      {"502 with message, default runtime", json(R"({"message":"no capacity"})", 502), {}, false,
       "sandbox of the default runtime failed: no capacity"},
      {"failed status comes with the sandbox", json(R"({"data":{"id":"sb2","status":"failed","error":"oom"}})"), {},
       true, "sandbox sb2 failed: oom"},
      {"failed without an error message", json(R"({"data":{"id":"sb3","status":"failed"}})"), {}, true,
       "sandbox sb3 failed: failed"},
      {"undecodable answer", json(R"({"data":{"id":5}})"), {}, false, "decode POST /sandboxes: "},
  };
  for (auto& tc : cases) {
    api.server.clear();
    api.server.on("POST", "/api/sandboxes", tc.reply);
    auto got = CreateSandbox(c, bg(), tc.in);
    EXPECT_TRUE(got.err) << tc.name;
    if (!got.err) continue;
    EXPECT_EQ(got.sandbox.has_value(), tc.withSandbox) << tc.name;
    // Matched as a prefix because the decode row leaves the decoder's own words after it open.
    EXPECT_TRUE(got.err.message().starts_with(tc.text)) << tc.name << ": " << got.err.message();
    // Only the rows with a sandbox are checked for the error's type, which callers can use to tell
    // a failed sandbox from a failed call.
    if (tc.withSandbox) {
      EXPECT_NE(base::as<FailedError>(got.err), nullptr) << tc.name;
    }
  }
  // A 502 without a message stays the API error.
  api.server.clear();
  api.server.on("POST", "/api/sandboxes", json("{}", 502));
  auto bare = CreateSandbox(c, bg(), {});
  // With no message there is nothing to build a sandbox failure from, so the caller keeps the
  // plain API error.
  ASSERT_NE(base::as<APIError>(bare.err), nullptr) << bare.err.message();
  EXPECT_EQ(base::as<FailedError>(bare.err), nullptr);
}

// One row per call, giving the method, the escaped path and the body it must produce. A change in
// the wire format shows up here as the index of the row.
TEST(Sandbox, CallsAndBodies) {
  API api;
  api.server.fallback([](const RecordedRequest&) { return json(R"({"data":{"id":"sb 1","status":"paused"}})"); });
  auto c = api.client();
  struct Case {
    std::function<bool()> call;
    const char* method;
    const char* target;
    const char* body;  // nullptr: no body and no Content-Type
  } cases[] = {
      {[&] { return bool(GetSandbox(c, bg(), "sb 1")); }, "GET", "/api/sandboxes/sb%201", nullptr},
      {[&] { return bool(PauseSandbox(c, bg(), "a/b")); }, "POST", "/api/sandboxes/a%2Fb/pause", nullptr},
      {[&] { return bool(ResumeSandbox(c, bg(), "x")); }, "POST", "/api/sandboxes/x/resume", nullptr},
      {[&] { return bool(KeepaliveSandbox(c, bg(), "x")); }, "POST", "/api/sandboxes/x/keepalive", nullptr},
      {[&] { return bool(ExtendSandbox(c, bg(), "x", 0)); }, "POST", "/api/sandboxes/x/timeout", R"({"ttl_seconds":0})"},
      {[&] { return bool(SetSandboxNetwork(c, bg(), "x", {})); }, "PUT", "/api/sandboxes/x/network",
       R"({"network":"none"})"},
      {[&] { return bool(SetSandboxNetwork(c, bg(), "x", {"a", "b"})); }, "PUT", "/api/sandboxes/x/network",
       R"({"network":{"egress_allow":["a","b"]}})"},
      {[&] { return bool(DeleteSandbox(c, bg(), "x")); }, "DELETE", "/api/sandboxes/x", nullptr},
      {[&] { return bool(ListSandboxes(c, bg(), {.Status = "", .Region = "", .Runtime = "", .Page = 0, .PerPage = -1})); }, "GET", "/api/sandboxes", nullptr},
      {[&] {
         // Filters appear in the query in alphabetical order and the empty Runtime is left out.
         // The row above shows that page 0 and a page size of -1 are left out as well, so no "?"
         // remains.
         return bool(ListSandboxes(c, bg(), {.Status = "running", .Region = "eu", .Runtime = "", .Page = 2, .PerPage = 5}));
       },
       "GET", "/api/sandboxes?page=2&per_page=5&region=eu&status=running", nullptr},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    api.server.clear();
    // The list route needs an array under "data" and the others a single record, so the answer
    // depends on the path; with the wrong shape the call would fail in decoding before its request
    // could be compared.
    api.server.fallback([](const RecordedRequest& r) {
      return json(r.path == "/api/sandboxes" ? R"({"data":[]})" : R"({"data":{"id":"sb 1","status":"paused"}})");
    });
    EXPECT_TRUE(cases[i].call()) << i;
    auto r = api.requests().back();
    EXPECT_EQ(r.method, cases[i].method) << i;
    EXPECT_EQ(r.target, cases[i].target) << i;
    if (cases[i].body) {
      // Parsed before comparing, so neither spacing nor member order matters.
      EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json::parse(cases[i].body)) << i;
    } else {
      // A POST without parameters, such as pause, must send neither an empty JSON object nor a
      // content type.
      EXPECT_TRUE(r.body.empty()) << i;
      EXPECT_FALSE(r.header.has("Content-Type")) << i;
    }
  }
}

TEST(Sandbox, AnswersWithoutRecords) {
  API api;
  auto c = api.client();
  // An empty body, a null "data" and a missing "data" all read as an empty list, not as an error.
  for (const char* body : {"", R"({"data":null})", R"({"meta":{"total":0}})"}) {
    api.server.clear();
    api.server.on("GET", "/api/sandboxes", json(body));
    auto list = ListSandboxes(c, bg(), {});
    ASSERT_TRUE(list) << body << ": " << list.error().message();
    EXPECT_TRUE(list->Sandboxes.empty()) << body;
  }
  api.server.clear();
  api.server.on("GET", "/api/sandboxes", json(R"([{"id":"a"}])"));
  EXPECT_FALSE(ListSandboxes(c, bg(), {}));  // a bare array is no list answer here

  api.server.clear();
  // The total of 7 comes from "meta" and stands beside a single record, so it must not be derived
  // from the number of records on the page.
  api.server.on("GET", "/api/sandboxes", json(R"({"data":[{"id":"a"}],"meta":{"total":7,"page":1,"per_page":1}})"));
  auto list = ListSandboxes(c, bg(), {});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Sandboxes.size(), 1u);
  EXPECT_EQ(list->Page.Total, 7);

  api.server.clear();
  // A delete answered with an empty body still succeeds and hands back a record with an empty ID,
  // so callers cannot rely on the ID after a delete.
  api.server.on("DELETE", "/api/sandboxes/x", Reply{.status = 200, .headers = {}, .body = ""});
  auto gone = DeleteSandbox(c, bg(), "x");
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_EQ(gone->ID, "");
}

TEST(Sandbox, EventLog) {
  API api;
  auto c = api.client();
  // The five events differ in their "id" and "data": a number, a string or nothing for the first,
  // and an array, a string, null, an object or nothing for the second.
  api.server.on("GET", "/api/sandboxes/x/logs",
                json(R"({"data":{"events":[{"id":1,"type":"a","data":[1]},{"id":"2","type":"b","data":"t"},
                         {"type":"c","data":null},{"type":"d","data":{"k":1}},{"type":"e"}],
                         "pod":{"name":"p","namespace":"n","conditions":[],"events":[]}}})"));
  auto events = SandboxLogs(c, bg(), "x");
  ASSERT_TRUE(events) << events.error().message();
  ASSERT_EQ(events->size(), 5u);
  // A numeric id is kept as text: 1 becomes "1".
  EXPECT_EQ((*events)[0].ID.value, "1");
  // Data is kept only when it is an object. Events 0, 1, 2 and 4 hold an array, a string, null and
  // nothing, so they have none, and the log is still read in full.
  for (int i : {0, 1, 2, 4}) EXPECT_FALSE((*events)[i].Data.has_value()) << i;
  ASSERT_TRUE((*events)[3].Data.has_value());
  EXPECT_EQ((*events)[3].Data->at("k"), 1);
  // Encoding writes the missing id as an empty string, so an event does not always come back out
  // exactly as it came in.
  EXPECT_EQ(base::json::dump(base::json::encode((*events)[3])), R"({"id":"","type":"d","data":{"k":1}})");

  auto withPod = SandboxLogsWithPod(c, bg(), "x");
  ASSERT_TRUE(withPod) << withPod.error().message();
  // The pod is asked for with a query parameter, which is how this call differs on the wire from
  // SandboxLogs.
  EXPECT_EQ(api.requests().back().query, "pod=1");
  ASSERT_TRUE(withPod->Pod.has_value());
  EXPECT_EQ(withPod->Pod->Name, "p");

  api.server.clear();
  // An entry that is not an object fails the whole log in both calls; the good event before it is
  // not handed back.
  api.server.on("GET", "/api/sandboxes/x/logs", json(R"({"data":{"events":[{"type":"a"},"oops"]}})"));
  EXPECT_FALSE(SandboxLogs(c, bg(), "x"));
  auto noPod = SandboxLogsWithPod(c, bg(), "x");
  EXPECT_FALSE(noPod);
  api.server.clear();
  // A missing pod is no error, even though it was asked for; the field just stays empty.
  api.server.on("GET", "/api/sandboxes/x/logs", json(R"({"data":{"events":[]}})"));
  noPod = SandboxLogsWithPod(c, bg(), "x");
  ASSERT_TRUE(noPod);
  EXPECT_FALSE(noPod->Pod.has_value());
}

// A clock that moves only when the wait pauses.
struct FakeTime {
  base::Clock::time_point t{};
  int pauses = 0;
  // Number of the pause that reports the end of the wait. The count starts at 1, so -1 is not
  // reached and the wait runs on.
  int cancelAfter = -1;
  // The hooks hold a pointer to this object, so it must outlive the wait and must not be copied or
  // moved in the meantime.
  detail::sandboxWaitHooks hooks() {
    return {.now = [this] { return t; },
            .pause = [this](const base::Context&, base::Duration d) {
              // Advances the time by the full pause without sleeping; now then returns the new
              // time, which lets a limit of 3 s run out at once.
              t += d;
              // False tells the wait to stop: with cancelAfter at 3, pauses 1 and 2 return true
              // and the third returns false.
              return ++pauses != cancelAfter;
            }};
  }
};

// Plays a series of polled records for each case and compares the sandbox handed back, the error
// text and the statuses reported. Progress is told only when the status changes: creating,
// creating, running gives two reports. The reason in a failure is the error, else the end reason,
// else the status itself.
TEST(Sandbox, Wait) {
  API api;
  auto c = api.client();
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // the sandbox records, one per poll (the last repeats)
    WaitOptions opts;
    int cancelAfter;
    std::string status;     // of the sandbox handed back
    std::string errText;    // "" for success
    std::vector<std::string> progress;
  } cases[] = {
      {"starts",
       {R"({"id":"s","status":"creating"})", R"({"id":"s","status":"creating"})", R"({"id":"s","status":"running"})"},
       {},
       -1,
       "running",
       "",
       {"creating", "running"}},
      {"paused counts as up", {R"({"id":"s","status":"paused"})"}, {}, -1, "paused", "", {"paused"}},
      {"terminating fails", {R"({"id":"s","status":"terminating","error":"evicted"})"}, {}, -1, "terminating",
       "sandbox s failed: evicted", {"terminating"}},
      {"end reason", {R"({"id":"s","status":"failed","end_reason":"ttl"})"}, {}, -1, "failed",
       "sandbox s failed: ended: ttl", {"failed"}},
      {"no reason at all", {R"({"id":"s","status":"terminated"})"}, {}, -1, "terminated",
       "sandbox s failed: terminated", {"terminated"}},
      {"limit", {R"({"id":"s","status":"creating"})"}, {.Timeout = std::chrono::seconds(3), .Interval = {}, .Progress = {}},
       -1, "creating", "timed out after 3s waiting for sandbox s to start (last status: creating)", {"creating"}},
      {"context ends", {R"({"id":"s","status":"creating"})"}, {}, 3, "creating",
       "stopped waiting for sandbox s to start (last status: creating): context canceled", {"creating"}},
  };
  for (auto& tc : cases) {
    api.server.clear();
    // Held by shared_ptr, so the handler and any copies of it count the same polls, and atomic, so
    // the count holds if they run on a thread of the server.
    auto n = std::make_shared<std::atomic<std::size_t>>(0);
    auto answers = tc.answers;
    api.server.on("GET", "/api/sandboxes/s", [n, answers](const RecordedRequest&) {
      std::size_t i = (*n)++;
      // The index stops at the last answer: with three records, poll 5 still gets the third.
      return json(answers[std::min(i, answers.size() - 1)]);
    });
    std::vector<std::string> progress;
    WaitOptions opts = tc.opts;
    // Replaces the row's own callback, so each case collects into its own list.
    opts.Progress = [&](const std::string& s) { progress.push_back(s); };
    FakeTime clock;
    clock.cancelAfter = tc.cancelAfter;
    auto [ctx, cancel] = base::withCancel(bg());
    auto hooks = clock.hooks();
    // Taken out before hooks.pause is replaced; the wrapper below captures this copy, since
    // calling through hooks.pause would make it call itself.
    auto pause = hooks.pause;
    hooks.pause = [&, pause](const base::Context& cx, base::Duration d) {
      bool ok = pause(cx, d);
      // The fake only returns false, so the context is really cancelled here as well; the expected
      // text ends in "context canceled", which has to come from the context.
      if (!ok) cancel();
      EXPECT_EQ(d, std::chrono::seconds(1));  // the default interval
      return ok;
    };
    auto got = detail::waitSandbox(c, ctx, "s", opts, hooks);
    // A wait that ran and then failed, timed out or was stopped still hands back the last record
    // read, beside the error.
    EXPECT_TRUE(got.sandbox.has_value()) << tc.name;
    if (!got.sandbox.has_value()) continue;
    EXPECT_EQ(got.sandbox->Status, tc.status) << tc.name;
    EXPECT_EQ(got.err ? got.err.message() : "", tc.errText) << tc.name;
    EXPECT_EQ(progress, tc.progress) << tc.name;
  }
  // Without a limit the wait keeps going as long as the context lives.
  api.server.clear();
  api.server.on("GET", "/api/sandboxes/s", json(R"({"id":"s","status":"creating"})"));
  FakeTime clock;
  // With the default interval of 1 s, 300 pauses make five minutes on the fake clock, so a
  // built-in limit shorter than that would end the wait early and show as a smaller count.
  clock.cancelAfter = 300;
  // The context stays alive here; the wait ends only because the pause returns false.
  auto got = detail::waitSandbox(c, bg(), "s", {}, clock.hooks());
  EXPECT_EQ(clock.pauses, 300);
  ASSERT_TRUE(got.sandbox.has_value());
  EXPECT_EQ(got.sandbox->Status, "creating");
  // A failed read ends the wait at once, without a sandbox.
  api.server.clear();
  api.server.on("GET", "/api/sandboxes/s", json(R"({"message":"gone"})", 404));
  FakeTime unused;
  // Unlike a timeout, a failed poll gives no record to hand back, and the API error is kept so
  // that callers can tell a 404 from a sandbox that failed.
  got = detail::waitSandbox(c, bg(), "s", {}, unused.hooks());
  EXPECT_FALSE(got.sandbox.has_value());
  EXPECT_NE(base::as<APIError>(got.err), nullptr);
}

// An empty, "." or ".." identifier would name another route ("/sandboxes/" is the list, a dot segment
// climbs up): every call of the sandbox client refuses it before anything is sent. `bad` stands for the
// identifier under test in each call.
TEST(SandboxIDs, RefusedBeforeAnythingIsSent) {
  using Call = std::function<base::Error(const Client&, std::string_view bad)>;
  // Reduces a result of any type to its error, with an empty one for success, so that all calls
  // fit one signature. Calls that return a struct with a partial result give their err member
  // instead.
  auto err = [](const auto& r) { return r ? base::Error() : r.error(); };
  // The lambdas below capture it by reference, so it has to live as long as the table.
  const base::Context ctx = bg();
  // Calls with two identifiers take a good value for the one not under test. Process and shell
  // calls have a row for each place where both are checked, so an error can only come from the
  // identifier meant. A new call that puts an identifier in its path needs a row here.
  const std::pair<const char*, Call> calls[] = {
      {"GetSandbox", [&](const Client& c, std::string_view id) { return err(GetSandbox(c, ctx, id)); }},
      {"DeleteSandbox", [&](const Client& c, std::string_view id) { return err(DeleteSandbox(c, ctx, id)); }},
      {"WaitSandbox", [&](const Client& c, std::string_view id) { return WaitSandbox(c, ctx, id, fastWait()).err; }},
      {"SandboxLogs", [&](const Client& c, std::string_view id) { return err(SandboxLogs(c, ctx, id)); }},
      {"SandboxLogsWithPod", [&](const Client& c, std::string_view id) { return err(SandboxLogsWithPod(c, ctx, id)); }},
      {"PauseSandbox", [&](const Client& c, std::string_view id) { return err(PauseSandbox(c, ctx, id)); }},
      {"ResumeSandbox", [&](const Client& c, std::string_view id) { return err(ResumeSandbox(c, ctx, id)); }},
      {"ExtendSandbox", [&](const Client& c, std::string_view id) { return err(ExtendSandbox(c, ctx, id, 60)); }},
      {"KeepaliveSandbox", [&](const Client& c, std::string_view id) { return err(KeepaliveSandbox(c, ctx, id)); }},
      {"SetSandboxNetwork", [&](const Client& c, std::string_view id) { return err(SetSandboxNetwork(c, ctx, id, {})); }},
      {"ExecSandbox", [&](const Client& c, std::string_view id) { return err(ExecSandbox(c, ctx, id, {})); }},
      {"RunSandboxCode", [&](const Client& c, std::string_view id) { return err(RunSandboxCode(c, ctx, id, {})); }},
      {"SandboxFiles", [&](const Client& c, std::string_view id) { return err(SandboxFiles(c, ctx, id, "/")); }},
      {"ReadSandboxFile", [&](const Client& c, std::string_view id) { return err(ReadSandboxFile(c, ctx, id, "/f", {})); }},
      {"WriteSandboxFile",
       [&](const Client& c, std::string_view id) { return err(WriteSandboxFile(c, ctx, id, "/f", "x", "")); }},
      {"DownloadSandboxArchive",
       [&](const Client& c, std::string_view id) { return err(DownloadSandboxArchive(c, ctx, id, "/", {})); }},
      {"UploadSandboxArchive",
       [&](const Client& c, std::string_view id) { return err(UploadSandboxArchive(c, ctx, id, "/", "tar")); }},
      {"RemoveSandboxPath",
       [&](const Client& c, std::string_view id) { return err(RemoveSandboxPath(c, ctx, id, "/f", false)); }},
      {"MakeSandboxDir", [&](const Client& c, std::string_view id) { return err(MakeSandboxDir(c, ctx, id, "/d")); }},
      {"StreamSandboxExec",
       [&](const Client& c, std::string_view id) { return StreamSandboxExec(c, ctx, id, {}, {}).err; }},
      {"StreamSandboxRun", [&](const Client& c, std::string_view id) { return StreamSandboxRun(c, ctx, id, {}, {}).err; }},
      {"OpenSandboxTerminal",
       [&](const Client& c, std::string_view id) { return err(OpenSandboxTerminal(c, ctx, id, 80, 24)); }},
      {"OpenSandboxExecSocket",
       [&](const Client& c, std::string_view id) { return err(OpenSandboxExecSocket(c, ctx, id, {})); }},
      {"StreamSandboxExecWS",
       [&](const Client& c, std::string_view id) { return StreamSandboxExecWS(c, ctx, id, {}, {}, nullptr).err; }},
      {"StartSandboxProcess",
       [&](const Client& c, std::string_view id) { return err(StartSandboxProcess(c, ctx, id, "ls", {}, "")); }},
      {"ListSandboxProcesses",
       [&](const Client& c, std::string_view id) { return err(ListSandboxProcesses(c, ctx, id)); }},
      {"GetSandboxProcess of the sandbox",
       [&](const Client& c, std::string_view id) { return err(GetSandboxProcess(c, ctx, id, "p1")); }},
      {"GetSandboxProcess",
       [&](const Client& c, std::string_view id) { return err(GetSandboxProcess(c, ctx, "sb", id)); }},
      {"KillSandboxProcess",
       [&](const Client& c, std::string_view id) { return err(KillSandboxProcess(c, ctx, "sb", id, "")); }},
      {"SandboxProcessOutput",
       [&](const Client& c, std::string_view id) { return err(SandboxProcessOutput(c, ctx, "sb", id, 0)); }},
      {"FollowSandboxProcess",
       [&](const Client& c, std::string_view id) { return FollowSandboxProcess(c, ctx, "sb", id, {}, {}).err; }},
      {"UpdateSandboxRegion",
       [&](const Client& c, std::string_view id) { return err(UpdateSandboxRegion(c, ctx, id, {})); }},
      {"UpdateSandboxPool", [&](const Client& c, std::string_view id) { return err(UpdateSandboxPool(c, ctx, id, {})); }},
      {"DeleteSandboxPool", [&](const Client& c, std::string_view id) { return DeleteSandboxPool(c, ctx, id); }},
      {"SetSandboxQuota", [&](const Client& c, std::string_view id) { return err(SetSandboxQuota(c, ctx, id, {})); }},
      {"ResetSandboxQuota", [&](const Client& c, std::string_view id) { return ResetSandboxQuota(c, ctx, id); }},
      {"OpenDeploymentShell of the project",
       [&](const Client& c, std::string_view id) { return err(OpenDeploymentShell(c, ctx, id, "d1", 80, 24)); }},
      {"OpenDeploymentShell",
       [&](const Client& c, std::string_view id) { return err(OpenDeploymentShell(c, ctx, "p1", id, 80, 24)); }},
  };
  API api;
  // Answers whatever comes in, so a call that lets a bad identifier through reaches the server and
  // is recorded, which the last check then reports.
  api.server.fallback([](const RecordedRequest&) { return json(R"({"data":[]})"); });
  const Client c = api.client();
  for (const auto& [name, call] : calls) {
    for (std::string_view bad : {"", ".", ".."}) {
      base::Error e = call(c, bad);
      // The type is checked, not merely that an error came back: a failure to decode the canned
      // answer would also be an error, but one that arises after sending.
      EXPECT_TRUE(base::as<InvalidIDError>(e)) << name << " " << base::quote(bad) << ": " << base::toString(e);
    }
  }
  // Checked once after all the calls, since a single request from any of them breaks the rule. The
  // streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(api.requests().empty()) << api.requests().front().method << " " << api.requests().front().target;
}

}  // namespace
}  // namespace zerv
