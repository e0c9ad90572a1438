/*
 * Exercises the organization transfer calls against a scripted HTTP server: a test registers
 * replies on `server`, runs a call or a whole flow with `client`, then checks the result together
 * with the requests the server recorded. The earlier tests cover single calls and decoding; those
 * on ImportFlowTest drive a complete package import from list through start, chunks and complete
 * to a planned transfer. Replies are matched by method and path, so loops over cases clear the
 * server before registering the next answers. Most expected bodies and error texts are compared
 * exactly, which makes member order and wording part of what is tested.
 */
#include "cli/pkg/zerv/org_transfer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/model_upload.hpp"

namespace zerv {
namespace {

using zervtest::RecordedRequest;
using zervtest::Reply;
namespace fs = std::filesystem;

using OrgTransferTest = APITest;

std::string bodyOf(const RecordedRequest& r) { return r.body; }

// Bytes go after what the writer holds only when the answer provably continues at the offset: a
// server that ignores Range and sends the whole package needs the caller's restart, else nothing is
// written and the download fails.
TEST_F(OrgTransferTest, DownloadResumesOnlyWhereTheAnswerContinues) {
  struct Case {
    const char* name;
    // Bytes the caller already has; 0 means a fresh download, for which no Range header may be
    // sent.
    std::int64_t offset;
    int status;
    const char* contentRange;  // "" for none
    const char* body;          // what the server sends
    bool withRestart;
    bool ok;
    const char* written;       // what the writer receives (after any restart)
    int restarts;
  };
  // The package is the 7 bytes PACKAGE. With offset 3 the caller already holds PAC, so an honoured
  // range delivers KAGE, labelled bytes 3-6/7. A 206 whose Content-Range is absent or starts
  // elsewhere fails even with a restart at hand; only the full 200 answer leads to a restart.
  const Case cases[] = {
      {"whole download", 0, 200, "", "PACKAGE", true, true, "PACKAGE", 0},
      {"range honoured", 3, 206, "bytes 3-6/7", "KAGE", true, true, "KAGE", 0},
      {"range honoured, no restart", 3, 206, "bytes 3-6/7", "KAGE", false, true, "KAGE", 0},
      {"range ignored, restart", 3, 200, "", "PACKAGE", true, true, "PACKAGE", 1},
      {"range ignored, no restart", 3, 200, "", "PACKAGE", false, false, "", 0},
      {"206 from another offset", 3, 206, "bytes 0-6/7", "PACKAGE", true, false, "", 0},
      {"206 without Content-Range", 3, 206, "", "KAGE", true, false, "", 0},
  };
  for (const Case& tc : cases) {
    server.clear();
    // The suggested name carries a directory part, and the result below must keep just org.zpkg,
    // so the server's answer can't choose a directory.
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", "application/zstd"}, {"Content-Disposition", "attachment; filename=\"dir/org.zpkg\""}};
    if (*tc.contentRange) headers.emplace_back("Content-Range", tc.contentRange);
    // The slash in the ID x/1 has to arrive escaped as %2F. Unescaped, it would split the ID into
    // two path segments and miss this reply.
    server.on("GET", "/api/org-transfers/x%2F1/download",
              Reply{.status = tc.status, .headers = headers, .body = tc.body, .delay = {}});
    std::string written;
    int restarts = 0;
    // Left empty when the case has no restart, which stands for a caller that can't discard what
    // it already wrote.
    RestartFunc restart;
    if (tc.withRestart) {
      restart = [&] {
        ++restarts;
        // Checked inside the callback because order matters: a restart that ran after the first
        // chunk would throw away or duplicate bytes of the new answer.
        EXPECT_TRUE(written.empty()) << tc.name << ": restart after bytes were written";
        return base::Error{};
      };
    }
    auto d = DownloadOrgExport(
        client, ctx, "x/1",
        [&](std::string_view chunk) {
          written += chunk;
          return base::Error{};
        },
        tc.offset, restart);
    EXPECT_EQ(d.has_value(), tc.ok) << tc.name << ": " << (d ? "" : d.error().message());
    EXPECT_EQ(written, tc.written) << tc.name;
    EXPECT_EQ(restarts, tc.restarts) << tc.name;
    // The range is open-ended, so offset 3 gives "bytes=3-". At offset 0 the header is absent and
    // reads as an empty string.
    EXPECT_EQ(last().header.get("Range"), tc.offset > 0 ? "bytes=" + std::to_string(tc.offset) + "-" : "") << tc.name;
    EXPECT_EQ(last().header.get("Accept"), "application/zstd, application/octet-stream, application/json");
    if (d) {
      EXPECT_EQ(d->StatusCode, tc.status);
      EXPECT_EQ(d->Filename, "org.zpkg");
      // Bytes counts what this answer delivered, not the full package: a resume at 3 that receives
      // KAGE reports 4, not 7.
      EXPECT_EQ(d->Bytes, static_cast<std::int64_t>(written.size()));
    }
  }
  // A large offset is written out in full and checked in full (beyond 32 bits).
  server.clear();
  // 5000000000 is above 4294967296, so an offset cut to 32 bits would become 705032704 and match
  // neither the request header nor this Content-Range.
  server.on("GET", "/api/org-transfers/t1/download",
            Reply{.status = 206, .headers = {{"Content-Range", "bytes 5000000000-5000000001/5000000002"}}, .body = "xy", .delay = {}});
  // A null restart is fine here because the answer continues exactly at the offset, so nothing has
  // to be restarted.
  auto big = DownloadOrgExport(client, ctx, "t1", [](std::string_view) { return base::Error{}; }, 5000000000, nullptr);
  EXPECT_TRUE(big) << big.error().message();
  EXPECT_EQ(last().header.get("Range"), "bytes=5000000000-");
}

// Offset 1 answered by a plain 200 forces the restart path. The callback's own error must come
// back unchanged, and the writer must not see a byte, since the old content is still in place.
TEST_F(OrgTransferTest, FailingRestartStopsBeforeAnyByte) {
  server.on("GET", "/api/org-transfers/t1/download", Reply{.status = 200, .headers = {}, .body = "PKG", .delay = {}});
  std::string written;
  auto d = DownloadOrgExport(
      client, ctx, "t1",
      [&](std::string_view c) {
        written += c;
        return base::Error{};
      },
      1, [] { return base::newError("cannot truncate"); });
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "cannot truncate");
  EXPECT_TRUE(written.empty());
}

TEST_F(OrgTransferTest, RequestBodiesAndQueries) {
  // One answer serves every call without a reply of its own; apart from the ID n1 read back below,
  // these checks look at what was sent.
  server.fallback([](const RecordedRequest&) { return Reply::json(200, R"({"data":{"id":"n1","status":"fetching"}})"); });
  // An empty secret is still written out once an access key is given. Only when both are empty, as
  // in the next call, does the body shrink to {}.
  const std::string keys = R"({"access_key_id":"AK","secret_access_key":""})";
  ASSERT_TRUE(ResumeOrgImportFetch(client, ctx, "t1", "AK", ""));
  EXPECT_EQ(bodyOf(last()), keys);
  ASSERT_TRUE(ResumeOrgImportFetch(client, ctx, "t1", "", ""));
  EXPECT_EQ(bodyOf(last()), "{}");
  EXPECT_EQ(last().path, "/api/org-transfers/t1/fetch");

  OrgImportSource src;
  src.Type = "s3";
  src.Bucket = "b";
  // The empty digest leaves sha256 out of the body, and so do the source fields that were not set.
  auto t = StartOrgImportFrom(client, ctx, src, "");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ID, "n1");
  EXPECT_EQ(bodyOf(last()), R"({"source":{"type":"s3","bucket":"b"}})");
  ASSERT_TRUE(StartOrgImportFrom(client, ctx, src, "abc"));
  // Compared as parsed JSON, so member order is free here, unlike in the string comparisons around
  // it.
  EXPECT_EQ(nlohmann::json::parse(bodyOf(last())), nlohmann::json::parse(R"({"sha256":"abc","source":{"type":"s3","bucket":"b"}})"));

  ASSERT_TRUE(CompleteOrgImport(client, ctx, "t1"));
  EXPECT_EQ(bodyOf(last()), "{}");

  OrgImportApply apply;
  apply.Renames = {{"a", "b"}};
  ASSERT_TRUE(ApplyOrgImport(client, ctx, "t1", apply));
  // The four switches are written even when false, so the server gets an explicit choice for each,
  // while the unset passphrase is omitted.
  EXPECT_EQ(bodyOf(last()), R"({"renames":{"a":"b"},"restore_data":false,"images":false,"invite_members":false,"deploy":false})");

  OrgExportRequest ex;
  ex.IncludeImages = true;
  ex.Passphrase = "p";
  ASSERT_TRUE(StartOrgExport(client, ctx, ex));
  // The export body differs from the apply body in that it holds just the two members set here.
  EXPECT_EQ(bodyOf(last()), R"({"include_images":true,"passphrase":"p"})");

  struct Q {
    const char* kind;
    // Zero for either number means that its parameter is left out of the query.
    int page, per;
    const char* query;
  };
  // The three cases run from no filter to a full one: with nothing set the query is empty, and
  // with everything set the parameters come in the order kind, page, per_page.
  for (const Q& q : {Q{"", 0, 0, ""}, Q{"bill", 0, 0, "kind=bill"}, Q{"bill", 2, 50, "kind=bill&page=2&per_page=50"}}) {
    server.clear();
    server.on("GET", "/api/org-transfers/t1/history",
              Reply::json(200, R"({"data":[{"id":"h1","kind":"bill","data":{"n":1}}],"meta":{"total":7}})"));
    auto h = ListOrgImportHistory(client, ctx, "t1", q.kind, q.page, q.per);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(last().query, q.query);
    // The total comes from meta.total, so it can exceed the number of records on this page: 7
    // against 1.
    EXPECT_EQ(h->Total, 7);
    ASSERT_EQ(h->Records.size(), 1u);
    EXPECT_EQ(h->Records[0].Kind, "bill");
  }
}

TEST_F(OrgTransferTest, DebugTraceHidesPassphraseAndKeys) {
  std::string trace;
  std::mutex mu;
  // This test builds its own client because it needs a Debug callback to collect the trace.
  auto c = Client::New(Options{.APIURL = server.url(), .Token = "t", .HTTPClient = nullptr, .UserAgent = "",
                               .Debug = [&](std::string_view s) {
                                 // The mutex serializes the appends in case the callback runs on
                                 // more than one thread.
                                 std::lock_guard lock(mu);
                                 trace += s;
                               },
                               .Retries = -1});
  ASSERT_TRUE(c);
  server.fallback([](const RecordedRequest&) { return Reply::json(200, R"({"data":{"id":"x"}})"); });
  OrgExportRequest ex;
  ex.Passphrase = "hunter2-pass";
  ASSERT_TRUE(StartOrgExport(*c, ctx, ex));
  OrgImportApply apply;
  apply.Passphrase = "hunter2-pass";
  ASSERT_TRUE(ApplyOrgImport(*c, ctx, "x", apply));
  ASSERT_TRUE(ResumeOrgImportFetch(*c, ctx, "x", "AKID-visible?", "SECRET-key"));
  // The passphrase went out in two bodies, export and apply, and neither copy may show up in the
  // trace.
  EXPECT_EQ(trace.find("hunter2-pass"), std::string::npos);
  EXPECT_EQ(trace.find("SECRET-key"), std::string::npos);
  // The access key ID is held back as well as the secret, whatever the wording of the sample value
  // suggests.
  EXPECT_EQ(trace.find("AKID-visible?"), std::string::npos);
}

TEST_F(OrgTransferTest, ErrorMapping) {
  server.on("GET", "/api/org-transfers/gone", Reply::json(404, R"({"message":"no"})"));
  auto g = GetOrgTransfer(client, ctx, "gone");
  ASSERT_FALSE(g);
  // A 404 is turned into a NotFoundError naming the transfer that was asked for; the server's own
  // message "no" doesn't appear in it.
  EXPECT_EQ(g.error().message(), R"(transfer "gone" not found)");
  EXPECT_NE(base::as<NotFoundError>(g.error()), nullptr);
  EXPECT_FALSE(GetOrgTransfer(client, ctx, ".."));  // refused before sending
  // The count stays at the one request for "gone", which shows that ".." never went out. As a path
  // segment it would have pointed the URL at the parent path.
  EXPECT_EQ(server.requests().size(), 1u);

  struct Case {
    const char* body;
    bool blocked;
  };
  // All three answers are 422, so the status alone doesn't decide: the code plan_blocked selects
  // PlanBlockedError, while another code or none gives APIError. The two checks below also require
  // that an error never converts to both types.
  for (const Case& tc : {Case{R"({"message":"x","code":"plan_blocked"})", true},
                         Case{R"({"message":"x","code":"other"})", false}, Case{R"({"message":"x"})", false}}) {
    server.clear();
    server.on("POST", "/api/org-transfers/t1/apply", Reply::json(422, tc.body));
    auto a = ApplyOrgImport(client, ctx, "t1", {});
    ASSERT_FALSE(a);
    EXPECT_EQ(base::as<PlanBlockedError>(a.error()) != nullptr, tc.blocked) << tc.body;
    EXPECT_EQ(base::as<APIError>(a.error()) != nullptr, !tc.blocked) << tc.body;
    if (tc.blocked) {
      // The answer carries no number of issues, so the message is the form without a count.
      EXPECT_EQ(a.error().message(),
                "the import plan has blocking issues; fix them (region mapping, renames, runtimes) and plan again");
    }
  }
  // A positive count is worked into the text; zero and negative counts share one wording.
  EXPECT_EQ(PlanBlockedError(3).message(),
            "the import plan has 3 blocking issue(s); fix them (region mapping, renames, runtimes) and plan again");
  EXPECT_EQ(PlanBlockedError(-1).message(), PlanBlockedError(0).message());
}

TEST_F(OrgTransferTest, ChunkUploadIsRetriedAndReadsTheCount) {
  auto retrying = Client::New(Options{.APIURL = server.url(), .Token = "t", .Retries = 2});
  ASSERT_TRUE(retrying);
  // Replaces the pause between attempts with nothing, so the retry happens without a real delay.
  auto rc = retrying->withSleep([](base::Duration) {});
  // The one-time reply is used up before the standing one below, so the first attempt meets 503
  // and the second 200.
  server.once("PUT", "/api/org-transfers/t1/chunk", Reply::json(503, R"({"message":"busy"})"));
  server.on("PUT", "/api/org-transfers/t1/chunk", Reply::json(200, R"({"uploaded_bytes":12})"));
  // The explicit length keeps the trailing zero byte. Built from the literal alone, the string
  // would end after 3 bytes, and the test would not show that binary data passes through.
  auto n = UploadOrgImportChunk(rc, ctx, "t1", 9, std::string("abc\0", 4));
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 12);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Both attempts must be identical: the retry has to send the same offset with the complete chunk
  // again, not a body already consumed by the first try.
  for (const auto& r : reqs) {
    EXPECT_EQ(r.query, "offset=9");
    EXPECT_EQ(r.body, std::string("abc\0", 4));
    EXPECT_EQ(r.header.get("Content-Type"), "application/octet-stream");
  }
  server.clear();
  // An answer without uploaded_bytes is no error and reads as 0. The import flow copes with such a
  // count by going on after what it sent.
  server.on("PUT", "/api/org-transfers/t1/chunk", Reply::json(200, "{}"));
  auto none = UploadOrgImportChunk(client, ctx, "t1", 0, "x");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
}

// Decoding has to accept variations in the server's JSON: the numeric ID 42 becomes the string
// "42", null leaves a member unset, and an empty array for options doesn't fail the whole
// transfer.
TEST(OrgTransferDecoding, TolerantMembersAndFinished) {
  auto t = base::json::unmarshal<OrgTransfer>(
      R"({"id":"t","kind":"import","status":"completed","created_by":{"id":42,"name":"a"},)"
      R"("estimate":{"images":{"count":1,"bytes":null}},"upload":null,"options":[]})");
  ASSERT_TRUE(t) << t.error().message();
  ASSERT_TRUE(t->CreatedBy);
  EXPECT_EQ(t->CreatedBy->ID.value, "42");
  ASSERT_TRUE(t->Estimate);
  EXPECT_FALSE(t->Estimate->Images.Bytes);
  EXPECT_FALSE(t->Upload);
  EXPECT_TRUE(t->Finished());
  auto with = [](const char* status) {
    OrgTransfer o;
    o.Status = status;
    return o;
  };
  // These four statuses end a transfer. "planned" does not, although the import flows below stop
  // there, because the plan can still be applied.
  for (const char* s : {"failed", "expired", "cancelled", "completed"}) EXPECT_TRUE(with(s).Finished()) << s;
  EXPECT_FALSE(with("planned").Finished());
  // A default transfer writes just its four basic members; the optional ones disappear instead of
  // being written as null.
  EXPECT_EQ(base::json::marshal(OrgTransfer{}), R"({"id":"","kind":"","status":"","progress":0})");
}

// ---------------------------------------------------------------------------------------------------
// Flows

struct ImportFlowTest : APITest {
  // Gives each test its own directory and options that record progress. The process ID and test
  // name in the path keep tests that run at the same time from sharing files.
  ImportFlowTest() {
    dir = fs::temp_directory_path() / ("zerv-org-import-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    opts.PollInterval = std::chrono::milliseconds(1);
    // Entries read as status, bytes done and total, for example "uploading 4/10", so a whole run
    // can be compared as one list.
    opts.Progress = [this](const std::string& s, std::int64_t n, std::int64_t total) {
      std::lock_guard lock(mu);
      progress.push_back(s + " " + std::to_string(n) + "/" + std::to_string(total));
    };
  }
  ~ImportFlowTest() override { fs::remove_all(dir); }

  std::string write(const std::string& name, const std::string& content) {
    auto p = dir / name;
    // Binary mode keeps the bytes exactly as given. The temporary stream closes at the end of this
    // statement, so the file is complete before its path is returned and hashed.
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  // Accepts chunks; the server's count is given by `count` (offset and length of the chunk).
  void acceptChunks(std::function<std::int64_t(std::int64_t offset, std::size_t len)> count) {
    // Chunks are logged as path@offset+length, so "/api/org-transfers/i1/chunk@4+4" is 4 bytes
    // from offset 4. `count` is captured by copy because the handler runs after this function has
    // returned.
    server.on("PUT", "/api/org-transfers/*/chunk", [this, count](const RecordedRequest& r) {
      // Relies on offset being the first parameter in the query: what follows the 7 characters of
      // "offset=" is read as the number.
      std::int64_t offset = std::stoll(r.query.substr(std::string("offset=").size()));
      std::lock_guard lock(mu);
      chunks.push_back(r.path + "@" + std::to_string(offset) + "+" + std::to_string(r.body.size()));
      return Reply::json(200, R"({"uploaded_bytes":)" + std::to_string(count(offset, r.body.size())) + "}");
    });
    // Completing answers "planned" at once, so a flow ends without polling unless the test
    // registers another reply first. The ID is i1 whichever import was completed.
    server.on("POST", "/api/org-transfers/*/complete", Reply::json(200, R"({"data":{"id":"i1","status":"planned"}})"));
  }
  // The count of a server that kept the whole chunk: offset 4 with 4 bytes gives 8, the next
  // offset.
  static std::int64_t honest(std::int64_t offset, std::size_t len) { return offset + static_cast<std::int64_t>(len); }

  void listTransfers(const std::string& data) { server.on("GET", "/api/org-transfers", Reply::json(200, data)); }
  // `upload` is pasted in as raw JSON, so a test can leave out members such as chunk_size.
  void startAnswers(const std::string& upload) {
    server.on("POST", "/api/org-transfers/import",
              Reply::json(200, R"({"data":{"id":"i1","kind":"import","status":"uploading","upload":)" + upload + "}}"));
  }
  // Tells a new import from a resumed one: a resume never posts to the import path.
  bool started() const {
    for (const auto& r : server.requests()) {
      if (r.method == "POST" && r.path == "/api/org-transfers/import") return true;
    }
    return false;
  }

  fs::path dir;
  ImportPackageOptions opts;
  // Guards `progress` and `chunks`, which are filled from callbacks and server handlers.
  std::mutex mu;
  std::vector<std::string> progress;
  std::vector<std::string> chunks;
};

TEST_F(ImportFlowTest, EmptyFileFailsBeforeAnyRequest) {
  auto path = write("empty.zpkg", "");
  auto r = ImportPackage(client, ctx, path, opts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), path + " is empty");
  // Not even the listing of earlier transfers may be requested, so the size is checked first.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ImportFlowTest, NewImportSendsChunksOfTheServersSize) {
  auto path = write("org.zpkg", std::string(10, 'a'));
  listTransfers(R"({"data":[]})");
  startAnswers(R"({"size_bytes":10,"uploaded_bytes":0,"chunk_size":4})");
  acceptChunks(honest);
  auto r = ImportPackage(client, ctx, path, opts);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Status, "planned");
  auto digest = fileSHA256(path);
  ASSERT_TRUE(digest);
  // Request 0 is the listing that looks for an import to resume; request 1 starts the new one. Its
  // body has the bare file name, not the path on disk.
  auto start = server.requests()[1];
  EXPECT_EQ(start.body, R"({"filename":"org.zpkg","size":10,"sha256":")" + *digest + R"("})");
  // Ten bytes in chunks of 4 give 4, 4 and a short last one of 2.
  EXPECT_EQ(chunks, (std::vector<std::string>{"/api/org-transfers/i1/chunk@0+4", "/api/org-transfers/i1/chunk@4+4",
                                              "/api/org-transfers/i1/chunk@8+2"}));
  // The first entry is reported before any chunk is sent, and the last comes from the answer to
  // complete.
  EXPECT_EQ(progress, (std::vector<std::string>{"uploading 0/10", "uploading 4/10", "uploading 8/10", "uploading 10/10",
                                                "planned 10/10"}));
}

TEST_F(ImportFlowTest, ExactMultipleSendsNoEmptyChunkAndDefaultChunkSizeApplies) {
  const std::int64_t mib8 = 8388608;
  auto path = write("big.zpkg", std::string(static_cast<std::size_t>(mib8), 'b'));
  listTransfers(R"({"data":[]})");
  // Without chunk_size the client falls back to its default. The file is 8 MiB and must go out as
  // one chunk, with no zero-length chunk after it.
  startAnswers(R"({"size_bytes":8388608,"uploaded_bytes":0})");
  acceptChunks(honest);
  ASSERT_TRUE(ImportPackage(client, ctx, path, opts));
  EXPECT_EQ(chunks, (std::vector<std::string>{"/api/org-transfers/i1/chunk@0+8388608"}));
}

// The server's chunk size sizes the one buffer: above 64 MiB it is refused before any chunk, and the
// buffer never exceeds what is left to send.
TEST_F(ImportFlowTest, ChunkSizeIsBoundedAndReadsStopAtTheFileSize) {
  auto path = write("org.zpkg", std::string(10, 'g'));
  listTransfers(R"({"data":[]})");
  // 67108865 is 64 MiB plus one byte. The size is known only from the start answer, so the import
  // already exists when the client refuses.
  startAnswers(R"({"size_bytes":10,"uploaded_bytes":0,"chunk_size":67108865})");
  acceptChunks(honest);
  auto r = ImportPackage(client, ctx, path, opts);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("chunk size 67108865"), std::string::npos) << r.error().message();
  EXPECT_TRUE(chunks.empty());

  // A huge but allowed chunk size on a small file: one chunk of the file's bytes.
  server.clear();
  chunks.clear();
  listTransfers(R"({"data":[]})");
  startAnswers(R"({"size_bytes":10,"uploaded_bytes":0,"chunk_size":67108864})");
  acceptChunks(honest);
  ASSERT_TRUE(ImportPackage(client, ctx, path, opts));
  EXPECT_EQ(chunks, (std::vector<std::string>{"/api/org-transfers/i1/chunk@0+10"}));
}

TEST_F(ImportFlowTest, ServerCountSteersTheNextOffset) {
  auto path = write("org.zpkg", std::string(10, 'c'));
  listTransfers(R"({"data":[]})");
  startAnswers(R"({"size_bytes":10,"uploaded_bytes":0,"chunk_size":4})");
  // First chunk: count 2 (above the offset, short of what was sent) -> resend from 2.
  // Then counts at or below the offset (0) -> go on after what was sent.
  acceptChunks([](std::int64_t offset, std::size_t) { return offset == 0 ? std::int64_t{2} : std::int64_t{0}; });
  ASSERT_TRUE(ImportPackage(client, ctx, path, opts));
  // Offset 0 is answered with 2, so the next chunk covers 2 to 6. That one is answered with 0,
  // which is ignored, and the last chunk covers 6 to 10.
  EXPECT_EQ(chunks, (std::vector<std::string>{"/api/org-transfers/i1/chunk@0+4", "/api/org-transfers/i1/chunk@2+4",
                                              "/api/org-transfers/i1/chunk@6+4"}));
}

TEST_F(ImportFlowTest, ResumeMatching) {
  auto path = write("org.zpkg", std::string(10, 'd'));
  auto digest = fileSHA256(path);
  ASSERT_TRUE(digest);
  struct Case {
    std::string name;
    std::string upload;      // the listed import's upload record
    std::string filename;    // its package's file name
    bool resumed;
  };
  // Resuming needs both the size and the digest to match. The first case resumes under the
  // unrelated name "x", while a matching name without a digest starts a new import, since a name
  // doesn't prove equal content.
  const std::vector<Case> cases = {
      {"same digest", R"({"size_bytes":10,"uploaded_bytes":6,"chunk_size":4,"sha256":")" + *digest + R"("})", "x", true},
      {"no digest, same name", R"({"size_bytes":10,"uploaded_bytes":6,"chunk_size":4})", "org.zpkg", false},
      {"no digest, other name", R"({"size_bytes":10,"uploaded_bytes":6,"chunk_size":4})", "other.zpkg", false},
      {"other digest", R"({"size_bytes":10,"uploaded_bytes":6,"chunk_size":4,"sha256":"ff"})", "org.zpkg", false},
      {"other size", R"({"size_bytes":11,"uploaded_bytes":6,"chunk_size":4,"sha256":")" + *digest + R"("})", "x", false},
  };
  for (const auto& tc : cases) {
    server.clear();
    progress.clear();
    chunks.clear();
    // The export e1 comes first with the same upload record, so the client must pass over it by
    // kind and pick the import r1.
    listTransfers(R"({"data":[{"id":"e1","kind":"export","status":"uploading","upload":)" + tc.upload +
                  R"(},{"id":"r1","kind":"import","status":"uploading","upload":)" + tc.upload +
                  R"(,"package":{"filename":")" + tc.filename + R"("}}]})");
    // Registered for the resumed case too, so that started() shows the client's choice and not a
    // missing reply.
    startAnswers(R"({"size_bytes":10,"uploaded_bytes":0,"chunk_size":4})");
    acceptChunks(honest);
    auto r = ImportPackage(client, ctx, path, opts);
    EXPECT_TRUE(r) << tc.name << ": " << r.error().message();
    if (!r) continue;
    EXPECT_EQ(started(), !tc.resumed) << tc.name;
    if (tc.resumed) {
      EXPECT_GE(progress.size(), 2u);
      // Skips to the next case instead of ending the test, and keeps the index accesses below
      // within range.
      if (progress.size() < 2u) continue;
      EXPECT_EQ(progress[0], "resume 6/10") << tc.name;
      EXPECT_EQ(progress[1], "uploading 6/10") << tc.name;
      // With 6 of 10 bytes already stored, the single remaining chunk covers 6 to 10.
      EXPECT_EQ(chunks, (std::vector<std::string>{"/api/org-transfers/r1/chunk@6+4"})) << tc.name;
    } else {
      EXPECT_FALSE(chunks.empty());
      if (chunks.empty()) continue;
      EXPECT_EQ(chunks.front(), "/api/org-transfers/i1/chunk@0+4") << tc.name;
    }
  }
}

// All 10 bytes are already on the server, so no chunk may be sent, yet the import must still be
// completed; that request is the last because its answer is already "planned".
TEST_F(ImportFlowTest, ResumedCompleteUploadGoesStraightToComplete) {
  auto path = write("org.zpkg", std::string(10, 'e'));
  auto digest = fileSHA256(path);
  ASSERT_TRUE(digest);
  listTransfers(R"({"data":[{"id":"r1","kind":"import","status":"uploading","upload":{"size_bytes":10,"uploaded_bytes":10,"sha256":")" +
                *digest + R"("},"package":{"filename":"org.zpkg"}}]})");
  acceptChunks(honest);
  ASSERT_TRUE(ImportPackage(client, ctx, path, opts));
  EXPECT_TRUE(chunks.empty());
  EXPECT_EQ(server.requests().back().path, "/api/org-transfers/r1/complete");
}

TEST_F(ImportFlowTest, FailedListStartsNewImportAndNonUploadingIsRefused) {
  auto path = write("org.zpkg", std::string(3, 'f'));
  // A failed listing isn't fatal: the client merely loses the chance to resume and starts a new
  // import. That one comes back as "planned" instead of "uploading", so sending chunks is refused.
  server.on("GET", "/api/org-transfers", Reply::json(500, R"({"message":"down"})"));
  server.on("POST", "/api/org-transfers/import", Reply::json(200, R"({"data":{"id":"i9","kind":"import","status":"planned"}})"));
  auto r = ImportPackage(client, ctx, path, opts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "import i9 is planned and takes no upload");
  EXPECT_TRUE(started());
}

TEST_F(ImportFlowTest, CompleteThatIsNotPlannedWaitsForPlanned) {
  auto path = write("org.zpkg", std::string(3, 'g'));
  listTransfers(R"({"data":[]})");
  startAnswers(R"({"size_bytes":3,"uploaded_bytes":0})");
  acceptChunks(honest);
  // Takes precedence over the standing "planned" reply from acceptChunks, which forces the flow to
  // poll. The polls then see "verifying" once and "planned" after that.
  server.once("POST", "/api/org-transfers/i1/complete", Reply::json(200, R"({"data":{"id":"i1","status":"verifying"}})"));
  server.once("GET", "/api/org-transfers/i1", Reply::json(200, R"({"data":{"id":"i1","status":"verifying"}})"));
  server.on("GET", "/api/org-transfers/i1", Reply::json(200, R"({"data":{"id":"i1","status":"planned"}})"));
  auto r = ImportPackage(client, ctx, path, opts);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Status, "planned");
  // One "verifying" entry comes from the complete answer and one from the first poll. The bytes
  // stay at 3/3 although these answers have no upload record.
  EXPECT_EQ(progress, (std::vector<std::string>{"uploading 0/3", "uploading 3/3", "verifying 3/3", "verifying 3/3",
                                                "planned 3/3"}));
}

TEST_F(ImportFlowTest, ImportFromSourceReportsUploadBytesWhileWaiting) {
  server.on("POST", "/api/org-transfers/import", Reply::json(200, R"({"data":{"id":"s1","status":"fetching"}})"));
  server.once("GET", "/api/org-transfers/s1",
              Reply::json(200, R"({"data":{"id":"s1","status":"fetching","upload":{"size_bytes":9,"uploaded_bytes":4}}})"));
  server.on("GET", "/api/org-transfers/s1", Reply::json(200, R"({"data":{"id":"s1","status":"planned"}})"));
  OrgImportSource src;
  src.Type = "binding";
  auto r = ImportFromSource(client, ctx, src, "", opts);
  ASSERT_TRUE(r) << r.error().message();
  // Here the figures come from each poll's own upload record, so the last answer, which has none,
  // reports 0/0. The start answer itself makes no entry.
  EXPECT_EQ(progress, (std::vector<std::string>{"fetching 4/9", "planned 0/0"}));

  server.clear();
  // Resuming posts the keys to the existing transfer and then waits as before. A failed status
  // ends the wait with the server's message in the error.
  server.on("POST", "/api/org-transfers/s1/fetch", Reply::json(200, R"({"data":{"id":"s1","status":"fetching"}})"));
  server.on("GET", "/api/org-transfers/s1",
            Reply::json(200, R"({"data":{"id":"s1","kind":"import","status":"failed","message":"bad key"}})"));
  auto f = ResumeImportFromSource(client, ctx, "s1", "AK", "SK", opts);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "organization import s1 failed: bad key");
}

TEST_F(OrgTransferTest, WaitOrgTransferEndings) {
  struct Case {
    const char* answer;
    const char* want;
    const char* err;  // "" for success
  };
  // An ending other than the wanted one must stop the wait with an error, since the status can't
  // change any more. The error quotes the server's message, or the status itself when there is
  // none, as in the second case.
  for (const Case& tc : {
           Case{R"({"data":{"id":"x1","kind":"export","status":"completed"}})", "completed", ""},
           Case{R"({"data":{"id":"x1","kind":"import","status":"completed"}})", "planned",
                "organization import x1 failed: completed"},
           Case{R"({"data":{"id":"x1","kind":"import","status":"cancelled","message":"by user"}})", "planned",
                "organization import x1 failed: by user"},
       }) {
    server.clear();
    server.on("GET", "/api/org-transfers/x1", Reply::json(200, tc.answer));
    int polls = 0;
    auto r = WaitOrgTransfer(client, ctx, "x1", {tc.want},
                             OrgWaitOptions{.Timeout = {}, .Interval = std::chrono::milliseconds(1),
                                            .Progress = [&](const OrgTransfer&) { ++polls; }});
    // The transfer is returned even alongside an error, so the caller can still inspect its final
    // state.
    ASSERT_TRUE(r.Transfer) << tc.answer;
    EXPECT_EQ(r.Err.message(), tc.err);
    EXPECT_EQ(polls, 1);
  }

  server.clear();
  server.on("GET", "/api/org-transfers/x1", Reply::json(200, R"({"data":{"id":"x1","kind":"export","status":"running"}})"));
  int polls = 0;
  auto t = WaitOrgTransfer(client, ctx, "x1", {"completed"},
                           OrgWaitOptions{.Timeout = std::chrono::milliseconds(1), .Interval = std::chrono::milliseconds(2),
                                          .Progress = [&](const OrgTransfer&) { ++polls; }});
  ASSERT_TRUE(t.Transfer);
  ASSERT_NE(base::as<TimeoutError>(t.Err), nullptr);
  EXPECT_GE(polls, 1);  // the deadline is tested after a poll, so the transfer comes back with it
  EXPECT_NE(t.Err.message().find("waiting for organization export x1 (last status: running)"), std::string::npos);

  // With a 5 s limit and a 2 s interval, the poll at 6 s is the first to find the clock past the
  // deadline; it ends the wait before another pause, and no pause is shortened to meet the deadline.
  clock.takePauses();
  polls = 0;
  t = WaitOrgTransfer(client, ctx, "x1", {"completed"},
                      OrgWaitOptions{.Timeout = std::chrono::seconds(5), .Interval = std::chrono::seconds(2),
                                     .Progress = [&](const OrgTransfer&) { ++polls; }});
  ASSERT_NE(base::as<TimeoutError>(t.Err), nullptr) << t.Err.message();
  EXPECT_EQ(t.Err.message(), "timed out after 5s waiting for organization export x1 (last status: running)");
  // Polls happen at 0, 2, 4 and 6 seconds, which makes four polls with three full pauses between
  // them.
  EXPECT_EQ(polls, 4);
  EXPECT_EQ(clock.takePauses(), (std::vector<base::Duration>(3, std::chrono::seconds(2))));

  server.clear();
  server.on("GET", "/api/org-transfers/x1", Reply::json(404, R"({"message":"no"})"));
  auto gone = WaitOrgTransfer(client, ctx, "x1", {"completed"}, {});
  // Unlike a timeout or a failed transfer, a 404 leaves nothing to return, so the error comes
  // without a transfer.
  EXPECT_FALSE(gone.Transfer);
  EXPECT_NE(base::as<NotFoundError>(gone.Err), nullptr);
}

}  // namespace
}  // namespace zerv
