/*
 * Exercises the sandbox calls against a local test server that records requests and plays back
 * prepared answers. The tests compare the exact method, target, content type and body of what was
 * sent, then the decoded result or the error type. Further cases cover answers without data,
 * retries, streamed downloads that fail or break off, and which calls outlast the client's
 * time-out. Counts of recorded requests show whether a call was repeated.
 */
#include "cli/pkg/zerv/sandbox_ops.hpp"

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using namespace areatest;

// Each row gives an encoded string and the expected bytes; "text" as the result means the decoder
// refused the input and the fallback was used.
TEST(SandboxOps, TextOrBase64) {
  struct Case {
    const char* encoded;
    std::string want;
  } cases[] = {
      {"aGk=", "hi"},
      {"aGk=\r\n", "hi"},            // CR and LF are skipped
      {"aG\nk=", "hi"},
      {"aGl=", "hi"},                // non-zero trailing bits are accepted
      {"AAEC", std::string("\0\1\2", 3)},
      {"aGk", "text"},               // padding is required
      {"aG=k", "text"},
      {"a===", "text"},
      {"aGk=aGk=", "text"},          // padding only at the end
      {"aG k=", "text"},
      {"aGk-", "text"},              // URL alphabet is not standard base64
      {"", "text"},
  };
  for (const auto& tc : cases) EXPECT_EQ(textOrBase64("text", tc.encoded), tc.want) << tc.encoded;
  // "AA==" decodes to a single zero byte, so the base64 member wins over "out". "%%" is not
  // base64, so StderrBytes falls back to "err".
  SandboxExecResult r{.Stdout = "out", .Stderr = "err", .StdoutBase64 = "AA==", .StderrBase64 = "%%"};
  EXPECT_EQ(r.StdoutBytes(), std::string(1, '\0'));
  EXPECT_EQ(r.StderrBytes(), "err");
}

// Runs every JSON-answering call through one table, checking both the request that goes out and
// that the answer is accepted.
TEST(SandboxOps, RequestsAndAnswers) {
  API api;
  // One answer serves all the result types: each reads the members it knows, and the others do not
  // make decoding fail.
  api.server.fallback([](const RecordedRequest&) {
    return json(R"({"data":{"path":"/w","exit_code":3,"stdout":"o","size":4,"deleted":true}})");
  });
  auto c = api.client();
  struct Case {
    std::function<bool()> call;
    const char* method;
    const char* target;
    const char* body;         // JSON body, or nullptr
    const char* contentType;  // of the request
  } cases[] = {
      {[&] {
         // The space in the ID must come out as %20. Stream is set on purpose, and its absence
         // from the expected body shows that the call cleared it.
         auto r = ExecSandbox(c, bg(), "s 1", {.Cmd = {"ls", "-l"}, .Stream = true});
         return r && r->ExitCode == 3 && r->Stdout == "o";
       },
       "POST", "/api/sandboxes/s%201/exec", R"({"cmd":["ls","-l"]})", "application/json"},
      {[&] { return bool(RunSandboxCode(c, bg(), "s", {.Code = "", .Stream = true})); }, "POST", "/api/sandboxes/s/run",
       R"({"code":""})", "application/json"},
      {[&] { return bool(SandboxFiles(c, bg(), "s", "")); }, "GET", "/api/sandboxes/s/files", nullptr, ""},
      {[&] { return bool(SandboxFiles(c, bg(), "s", "/a b")); }, "GET", "/api/sandboxes/s/files?path=%2Fa+b", nullptr,
       ""},
      {[&] {
         // An empty file is a valid upload: the raw body is empty but the content type is still
         // sent.
         auto r = WriteSandboxFile(c, bg(), "s", "/f", "", "");
         return r && r->Size == 4;
       },
       "PUT", "/api/sandboxes/s/files/content?path=%2Ff", "", "application/octet-stream"},
      {[&] { return bool(WriteSandboxFile(c, bg(), "s", "/f", "abc", "0644")); }, "PUT",
       "/api/sandboxes/s/files/content?mode=0644&path=%2Ff", "abc", "application/octet-stream"},
      {[&] { return bool(UploadSandboxArchive(c, bg(), "s", "", "tar")); }, "PUT", "/api/sandboxes/s/files/archive?path=",
       "tar", "application/x-tar"},
      {[&] { return bool(RemoveSandboxPath(c, bg(), "s", "/d", false)); }, "DELETE", "/api/sandboxes/s/files?path=%2Fd",
       nullptr, ""},
      {[&] {
         auto r = RemoveSandboxPath(c, bg(), "s", "/d", true);
         return r && r->Deleted;
       },
       "DELETE", "/api/sandboxes/s/files?path=%2Fd&recursive=1", nullptr, ""},
      {[&] { return bool(MakeSandboxDir(c, bg(), "s", "/d")); }, "POST", "/api/sandboxes/s/files/mkdir",
       R"({"path":"/d"})", "application/json"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The server keeps its record across rows, so each row is measured against the count before
    // its call; exactly one new request is allowed.
    const auto before = api.requests().size();
    EXPECT_TRUE(cases[i].call()) << i;
    auto reqs = api.requests();
    ASSERT_EQ(reqs.size(), before + 1) << i;
    const auto& r = reqs.back();
    EXPECT_EQ(r.method, cases[i].method) << i;
    // The targets list query parameters by name, not in the order they were set: "mode" precedes
    // "path" although upload sets "path" first.
    EXPECT_EQ(r.target, cases[i].target) << i;
    EXPECT_EQ(r.header.get("Content-Type"), cases[i].contentType) << i;
    // A null body means the request must carry none, whereas "" in the table stands for a raw body
    // of zero length.
    if (!cases[i].body) {
      EXPECT_TRUE(r.body.empty()) << i;
    } else if (std::string_view(cases[i].contentType) == "application/json") {
      // JSON is compared after parsing, so member order and spacing do not matter; raw bodies must
      // match byte for byte.
      EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json::parse(cases[i].body)) << i;
    } else {
      EXPECT_EQ(r.body, cases[i].body) << i;
    }
  }
}

// A missing data member, or a null list within it, must decode to defaults and not to an error.
TEST(SandboxOps, AnswersWithoutData) {
  API api;
  auto c = api.client();
  api.server.on("POST", "/api/sandboxes/s/exec", json(R"({"ok":true})"));
  auto r = ExecSandbox(c, bg(), "s", {});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ExitCode, 0);
  EXPECT_EQ(r->Stdout, "");
  // "entries" is null here, which has to read as an empty vector.
  api.server.on("GET", "/api/sandboxes/s/files", json(R"({"data":{"path":"/","is_dir":true,"entries":null}})"));
  auto l = SandboxFiles(c, bg(), "s", "");
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_TRUE(l->IsDir);
  EXPECT_TRUE(l->Entries.empty());
}

// With two retries allowed, a 503 makes an upload go out again but ends an exec after its single
// request.
TEST(SandboxOps, UploadsAreRetriedWholeAndExecIsNot) {
  API api;
  auto c = Client::New(Options{.APIURL = api.server.url(), .Token = "t", .Retries = 2});
  ASSERT_TRUE(c);
  // The replaced sleep returns at once, so the pause between attempts costs the test no time.
  auto client = c->withSleep([](base::Duration) {});
  // The 503 is served for the first PUT only; the answer registered next takes the second one.
  api.server.once("PUT", "/api/sandboxes/s/files/content", json("{}", 503));
  api.server.on("PUT", "/api/sandboxes/s/files/content", json(R"({"data":{"path":"/f"}})"));
  ASSERT_TRUE(WriteSandboxFile(client, bg(), "s", "/f", "bytes", ""));
  auto reqs = api.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The second attempt must carry the full content, not an emptied or half-consumed body.
  EXPECT_EQ(reqs[1].body, "bytes");

  // Clearing also drops the recorded requests, so the count below starts from zero.
  api.server.clear();
  api.server.on("POST", "/api/sandboxes/s/exec", json("{}", 503));
  EXPECT_FALSE(ExecSandbox(client, bg(), "s", {}));
  // One request in all: the failed POST was not sent again.
  EXPECT_EQ(api.requests().size(), 1u);
}

// Covers a complete download, one refused with a status, and one cut off midway.
TEST(SandboxOps, Downloads) {
  API api;
  auto c = api.client();
  api.server.on("GET", "/api/sandboxes/s/files/content",
                Reply{.status = 200,
                      .headers = {{"Content-Type", "text/plain"}, {"Content-Disposition", "attachment; filename=\"a/b.txt\""}},
                      .body = "hello"});
  std::string got;
  auto d = ReadSandboxFile(c, bg(), "s", "", [&](std::string_view chunk) {
    got.append(chunk);
    return base::Error{};
  });
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(got, "hello");
  EXPECT_EQ(d->Bytes, 5);
  // The header offered "a/b.txt"; only the last path part is kept, so the server's name cannot
  // bring a directory with it.
  EXPECT_EQ(d->Filename, "b.txt");
  EXPECT_EQ(api.requests().back().target, "/api/sandboxes/s/files/content?path=");

  api.server.on("GET", "/api/sandboxes/s/files/archive", json(R"({"message":"no such path"})", 404));
  got.clear();
  auto missing = DownloadSandboxArchive(c, bg(), "s", "/x", [&](std::string_view chunk) {
    got.append(chunk);
    return base::Error{};
  });
  ASSERT_FALSE(missing);
  const auto* api404 = base::as<APIError>(missing.error());
  ASSERT_NE(api404, nullptr);
  EXPECT_EQ(api404->StatusCode, 404);
  // The body of an error answer goes into the APIError and must not reach the writer, or it would
  // end up in the user's file.
  EXPECT_EQ(got, "");

  // An answer that breaks off halfway is a read error; what came stays written, and the download is
  // not started again over it.
  api.server.on("GET", "/api/sandboxes/s/files/content",
                Reply::chunked(200, "application/octet-stream", zervtest::ChunkedBody::of({"first ", "half"}, true)));
  got.clear();
  // Retries are allowed here on purpose, so that a single attempt proves the broken transfer was
  // not restarted.
  auto retrying = Client::New(Options{.APIURL = api.server.url(), .Retries = 3});
  ASSERT_TRUE(retrying);
  auto broken = ReadSandboxFile(retrying->withSleep([](base::Duration) {}), bg(), "s", "/f", [&](std::string_view chunk) {
    got.append(chunk);
    return base::Error{};
  });
  ASSERT_FALSE(broken);
  // The message names the route as the calls build it, without the "/api" prefix seen in the
  // recorded targets.
  EXPECT_TRUE(broken.error().message().starts_with("read GET /sandboxes/s/files/content: "))
      << broken.error().message();
  // Both chunks that arrived before the break were delivered; a restart would have appended them a
  // second time.
  EXPECT_EQ(got, "first half");
  // Three requests over the whole test: the first file, the missing archive and this broken
  // transfer, each sent once.
  EXPECT_EQ(api.requests().size(), 3u);
}

// Commands and transfers are bound by the context alone; a listing keeps the client's time-out.
TEST(SandboxOps, LongCallsOutliveTheRequestTimeout) {
  API api;
  base::http::CurlOptions quick;
  // The transport gives up after 100 ms while each answer is held back for 400 ms, so only a call
  // that lifts the time-out can succeed.
  quick.timeout = std::chrono::milliseconds(100);
  auto c = Client::New(Options{.APIURL = api.server.url(), .Token = "t",
                               .HTTPClient = base::http::newCurlTransport(quick), .Retries = -1});
  ASSERT_TRUE(c);
  const auto slow = [](std::string body) {
    return Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body),
                 .delay = std::chrono::milliseconds(400)};
  };
  api.server.on("POST", "/api/sandboxes/s/exec", slow(R"({"data":{"exit_code":7}})"));
  api.server.on("GET", "/api/sandboxes/s/files", slow(R"({"data":{"path":"/"}})"));
  auto r = ExecSandbox(*c, bg(), "s", {});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ExitCode, 7);
  // Same client and same delay, but SandboxFiles does not use long_(), so the time-out strikes and
  // surfaces as a NetworkError.
  auto l = SandboxFiles(*c, bg(), "s", "");
  ASSERT_FALSE(l);
  EXPECT_NE(base::as<NetworkError>(l.error()), nullptr) << l.error().message();
}

}  // namespace
}  // namespace zerv
