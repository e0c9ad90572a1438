/*
 * Runs the upload code against a scripted HTTP server and real files in a temporary directory. A
 * test registers replies by method and path, calls UploadModel or one of its parts, then compares
 * the recorded chunk requests, progress reports and error texts with exact expected values. Chunk
 * sizes of a few bytes make the offsets easy to follow by hand. Opening, polling and completing
 * are addressed by the caller's model name, chunks by the ai_model_id of the reply, so the
 * handlers are registered under both.
 */
#include "cli/pkg/zerv/model_upload.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "cli/pkg/zerv/areas_test_support.hpp"

namespace zerv {
namespace {

using zervtest::RecordedRequest;
using zervtest::Reply;

namespace fs = std::filesystem;

// The directory name joins the process ID and the test name, so tests running side by side do not
// touch one another's files. The destructor removes it with its contents.
struct ModelUploadTest : APITest {
  ModelUploadTest() {
    dir = fs::temp_directory_path() / ("zerv-model-upload-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  ~ModelUploadTest() override { fs::remove_all(dir); }

  // Writing a name again replaces the old content, which some tests use to change a file behind an
  // existing record. The stream is a temporary, so the file is flushed and closed before the
  // record is returned. SHA256 stays empty, which makes UploadModel compute it.
  LocalModelFile write(const std::string& name, const std::string& content) {
    auto p = dir / name;
    std::ofstream(p, std::ios::binary) << content;
    return LocalModelFile{.Path = name, .Size = static_cast<std::int64_t>(content.size()), .SHA256 = "",
                          .Abs = p.string()};
  }

  // Accepts every chunk; records "path@offset+len" per chunk.
  void acceptChunks(const std::string& uploadPath) {
    // The reply claims 0 uploaded bytes whatever was sent; the expected offsets still advance
    // because the sender counts the bytes it read itself. The query is recorded with offset before
    // path, though UploadChunk sets them the other way round.
    server.on("PUT", uploadPath + "/chunk", [this](const RecordedRequest& r) {
      std::lock_guard lock(mu);
      chunks.push_back(r.query + "+" + std::to_string(r.body.size()));
      return Reply::json(200, R"({"path":"x","uploaded_bytes":0})");
    });
  }

  fs::path dir;
  std::mutex mu;
  std::vector<std::string> chunks;
};

TEST_F(ModelUploadTest, NewUploadSendsEveryFileInChunksAndCompletes) {
  auto a = write("a.bin", "0123456789");  // 10 bytes: chunks of 4, 4, 2
  auto b = write("b.txt", "");  // an empty file sends nothing
  server.on("POST", "/api/models/my%20model/uploads",
            Reply::json(201, R"({"id":"u1","ai_model_id":"m1","status":"ready","chunk_size":4,"files":[]})"));
  acceptChunks("/api/models/m1/uploads/u1");
  server.on("POST", "/api/models/my%20model/uploads/u1/complete",
            Reply::json(200, R"({"upload":{"id":"u1","status":"completed"},"snapshot":{"id":"s1","status":"copying"}})"));
  std::vector<std::string> progress;
  UploadOptions opts;
  opts.Progress = [&](const UploadProgress& p) {
    progress.push_back(p.File + " " + std::to_string(p.FileBytes) + "/" + std::to_string(p.FileSize) + " " +
                       std::to_string(p.Done) + "/" + std::to_string(p.Total) + " " + std::to_string(p.FilesDone));
  };
  int started = 0;
  // Adds one only when the ID is right, so a final count of 1 shows a single call with the opened
  // upload.
  opts.Started = [&](const ModelUpload& u) { started += u.ID == "u1"; };
  // Not the file's real digest: its appearance in the request body shows that a digest given by
  // the caller is sent without hashing the file. The one for b.txt is computed, from no bytes.
  a.SHA256 = "abc";
  auto r = UploadModel(client, ctx, "my model", "r1", {a, b}, opts);
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_TRUE(r.upload && r.snapshot);
  EXPECT_EQ(r.upload->Status, "completed");
  EXPECT_EQ(r.snapshot->ID, "s1");
  EXPECT_EQ(started, 1);
  EXPECT_EQ(server.requests().front().body,
            R"({"knative_region_id":"r1","files":[{"path":"a.bin","size":10,"sha256":"abc"},)"
            R"({"path":"b.txt","size":0,"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}]})");
  EXPECT_EQ(chunks, (std::vector<std::string>{"offset=0&path=a.bin+4", "offset=4&path=a.bin+4", "offset=8&path=a.bin+2"}));
  // The empty b.txt causes no report, and FilesDone stays 0 because a.bin is the first file.
  EXPECT_EQ(progress, (std::vector<std::string>{"a.bin 4/10 4/10 0", "a.bin 8/10 8/10 0", "a.bin 10/10 10/10 0"}));
  for (const auto& req : server.requests()) {
    if (req.path.ends_with("/chunk")) {
      EXPECT_EQ(req.header.get("Content-Type"), "application/octet-stream");
    }
  }
}

// With chunks of 8, a holds 20 of 24 bytes and restarts at 16, b holds 5 of 10 and restarts at 0,
// and c is complete and sends nothing. The digests in the reply match the files, so the content
// check passes.
TEST_F(ModelUploadTest, ResumeRestartsAtTheLastWholeChunkAndChecksTheFiles) {
  auto a = write("a", std::string(24, 'a'));
  auto b = write("b", std::string(10, 'b'));
  auto c = write("c", std::string(6, 'c'));
  b.SHA256 = *fileSHA256(b.Abs);  // given by the caller; a's and c's are computed
  server.on("GET", "/api/models/m/uploads/u1",
            Reply::json(200, R"({"id":"u1","ai_model_id":"m1","status":"ready","chunk_size":8,"files":[)"
                             R"({"path":"a","size":24,"uploaded_bytes":20,"sha256":")" + *fileSHA256(a.Abs) + R"("},)"
                             R"({"path":"b","size":10,"uploaded_bytes":5,"sha256":")" + b.SHA256 + R"("},)"
                             R"({"path":"c","size":6,"uploaded_bytes":6,"sha256":")" + *fileSHA256(c.Abs) + R"("}]})"));
  acceptChunks("/api/models/m1/uploads/u1");
  server.on("POST", "/api/models/m/uploads/u1/complete", Reply::json(200, R"({"upload":{"id":"u1"},"snapshot":{"id":"s"}})"));
  std::vector<int> filesDone;
  std::vector<std::int64_t> done;
  UploadOptions opts;
  opts.ResumeID = "u1";
  opts.Progress = [&](const UploadProgress& p) {
    filesDone.push_back(p.FilesDone);
    done.push_back(p.Done);
  };
  auto r = UploadModel(client, ctx, "m", "", {a, b, c}, opts);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(chunks, (std::vector<std::string>{"offset=16&path=a+8", "offset=0&path=b+8", "offset=8&path=b+2"}));
  EXPECT_EQ(filesDone, (std::vector<int>{0, 1, 1}));
  // The count starts at 16 + 0 + 6 = 22 for the skipped parts; chunks of 8, 8 and 2 bytes bring it
  // to 30, 38 and 40, the sum of the three sizes.
  EXPECT_EQ(done, (std::vector<std::int64_t>{16 + 6 + 8, 30 + 8, 40}));

  struct Case {
    std::vector<LocalModelFile> files;
    std::string err;
  };
  auto d = write("d", "d");
  // This also shortens b on disk. The older record b still passes in the first case below, because
  // its size and given digest match the upload and the file is not read again before d is refused.
  auto shorter = write("b", std::string(9, 'b'));
  for (const auto& tc : std::vector<Case>{
           {{a, b, c, d}, "upload u1 does not hold d with 1 bytes: start a new upload"},
           {{a, shorter, c}, "upload u1 does not hold b with 9 bytes: start a new upload"},
           {{a, c}, "upload u1 holds 3 files, the directory 2: start a new upload"},
       }) {
    auto bad = UploadModel(client, ctx, "m", "", tc.files, opts);
    EXPECT_EQ(bad.err.message(), tc.err);
    ASSERT_TRUE(bad.upload);
    EXPECT_EQ(bad.upload->ID, "u1");
  }
  // The empty list is refused before ResumeID is looked at.
  EXPECT_EQ(UploadModel(client, ctx, "m", "", {}, opts).err.message(), "no files to upload");
}

// A resumed upload must still take bytes and, when its record keeps a file's digest, hold the start of
// this very file; a record without digests resumes by path and size (the platform checks each whole
// file against the digest it was started with when the upload completes). Only the missing chunks go.
TEST_F(ModelUploadTest, ResumeChecksTheDigestsTheUploadKeeps) {
  auto w = write("w.bin", std::string(100, 'w'));  // chunks of 32 with 64 bytes held: 64..96 and 96..100 go
  const std::string digest = *fileSHA256(w.Abs);
  const std::vector<std::string> missing = {"offset=64&path=w.bin+32", "offset=96&path=w.bin+4"};
  const std::string differs = "upload u1 does not hold w.bin with the same content: start a new upload";
  // sha256Member is raw JSON put in after uploaded_bytes, so it brings its own leading comma; an
  // empty one leaves the member out of the reply.
  struct Case {
    std::string name, status, sha256Member, callerDigest, err;
    std::vector<std::string> chunks;
  };
  // A missing and an empty digest take the same path and resume by size. The caller's digest wins
  // over the file: with 64 times 'e' the upload is refused although the bytes on disk match. The
  // completed case has a matching digest and is still refused, since the status is checked first.
  for (const auto& tc : std::vector<Case>{
           {"same digest", "ready", R"(,"sha256":")" + digest + R"(")", "", "", missing},
           {"same digest given by the caller", "ready", R"(,"sha256":")" + digest + R"(")", digest, "", missing},
           {"no digest kept", "ready", "", "", "", missing},
           {"empty digest", "ready", R"(,"sha256":"")", "", "", missing},
           {"other content", "ready", R"(,"sha256":")" + std::string(64, 'f') + R"(")", "", differs, {}},
           {"caller's digest differs", "ready", R"(,"sha256":")" + digest + R"(")", std::string(64, 'e'), differs, {}},
           {"failed", "failed", "", "", "upload u1 is failed: start a new upload", {}},
           {"completed", "completed", R"(,"sha256":")" + digest + R"(")", "", "upload u1 is completed: start a new upload", {}},
       }) {
    SCOPED_TRACE(tc.name);
    server.clear();
    // The list belongs to the fixture, so without this a case would also see the chunks of the one
    // before.
    chunks.clear();
    server.on("GET", "/api/models/m/uploads/u1",
              Reply::json(200, R"({"id":"u1","ai_model_id":"m1","status":")" + tc.status +
                                   R"(","chunk_size":32,"files":[{"path":"w.bin","size":100,"uploaded_bytes":64)" +
                                   tc.sha256Member + "}]}"));
    acceptChunks("/api/models/m1/uploads/u1");
    server.on("POST", "/api/models/m/uploads/u1/complete",
              Reply::json(200, R"({"upload":{"id":"u1","status":"completed"},"snapshot":{"id":"s1"}})"));
    UploadOptions opts;
    opts.ResumeID = "u1";
    // A copy, so that a digest set for one case does not carry over to the next.
    auto local = w;
    local.SHA256 = tc.callerDigest;
    auto r = UploadModel(client, ctx, "m", "", {local}, opts);
    EXPECT_EQ(r.err.message(), tc.err);
    EXPECT_EQ(chunks, tc.chunks);
    ASSERT_TRUE(r.upload);
    EXPECT_EQ(r.upload->ID, "u1");
    EXPECT_EQ(r.snapshot.has_value(), tc.err.empty());
  }
}

// An upload opened for files the caller gave no digests for carries their digests all the same, so
// that resuming it after a file changed (same size, other bytes) is refused instead of completing with
// the bytes of two versions.
TEST_F(ModelUploadTest, NewUploadSendsTheDigestsSoAResumeSeesAChangedFile) {
  auto w = write("w.bin", std::string(10, 'a'));
  const std::string first = *fileSHA256(w.Abs);
  using nlohmann::json;
  // Shared by the three handlers below: the POST fills it from the request, digests included, the
  // PUT raises the held bytes and the GET returns it. A resume therefore sees what the first run
  // really sent.
  json upload;  // the platform's record of the upload, as it was opened
  server.on("POST", "/api/models/m/uploads", [&](const RecordedRequest& r) {
    upload = {{"id", "u1"}, {"ai_model_id", "m1"}, {"status", "ready"}, {"chunk_size", 4}, {"files", json::array()}};
    const json body = json::parse(r.body);
    for (auto f : body["files"]) {
      f["uploaded_bytes"] = 0;
      upload["files"].push_back(f);
    }
    return Reply::json(201, upload.dump());
  });
  // The connection breaks after the first chunk.
  server.on("PUT", "/api/models/m1/uploads/u1/chunk", [&](const RecordedRequest& r) {
    // The second chunk, at offset 4, gets the 400, so the first run ends with 4 of 10 bytes held.
    if (r.query != "offset=0&path=w.bin") return Reply::json(400, R"({"message":"connection lost"})");
    upload["files"][0]["uploaded_bytes"] = 4;
    return Reply::json(200, R"({"path":"w.bin","uploaded_bytes":4})");
  });
  server.on("GET", "/api/models/m/uploads/u1", [&](const RecordedRequest&) { return Reply::json(200, upload.dump()); });
  auto r = UploadModel(client, ctx, "m", "r1", {w}, {});
  ASSERT_TRUE(r.err);
  ASSERT_TRUE(r.upload);
  EXPECT_EQ(json::parse(server.requests().front().body)["files"][0]["sha256"], first);

  UploadOptions resume;
  resume.ResumeID = "u1";
  // write returns a record without a digest, so the resume has to hash the new content. By path
  // and size alone it would go on at offset 4 and join four 'a' to six 'b'.
  w = write("w.bin", std::string(10, 'b'));  // changed, same size
  auto again = UploadModel(client, ctx, "m", "", {w}, resume);
  EXPECT_EQ(again.err.message(), "upload u1 does not hold w.bin with the same content: start a new upload");
  ASSERT_TRUE(again.upload);
  EXPECT_FALSE(again.snapshot);
  for (const auto& req : server.requests()) EXPECT_FALSE(req.path.ends_with("/complete")) << req.path;

  // A file the digest cannot be read of opens no upload.
  auto gone = w;
  gone.Abs = (dir / "gone").string();
  // An unchanged request count shows that the hashing failed before the POST.
  const std::size_t before = server.requests().size();
  auto none = UploadModel(client, ctx, "m", "r1", {gone}, {});
  ASSERT_TRUE(none.err);
  EXPECT_FALSE(none.upload);
  EXPECT_EQ(server.requests().size(), before);
}

// 67108865 is one byte above 64 MiB. The 3-byte file would need a buffer of just 3 bytes, but the
// limit applies to the server's number, so nothing is sent.
TEST_F(ModelUploadTest, ChunkSizeAbove64MiBIsRefused) {
  auto a = write("a", "abc");
  server.on("POST", "/api/models/m/uploads",
            Reply::json(201, R"({"id":"u1","ai_model_id":"m1","status":"ready","chunk_size":67108865,"files":[]})"));
  acceptChunks("/api/models/m1/uploads/u1");
  auto r = UploadModel(client, ctx, "m", "", {a}, UploadOptions{});
  EXPECT_EQ(r.err.message(), "upload u1: the server's chunk size 67108865 exceeds the limit of 67108864 bytes");
  EXPECT_TRUE(chunks.empty());
}

// The opening reply is not ready, so UploadModel polls. Two pending polls are reported once, and
// the ready status is reported too. A chunk size of 0 selects the default, so the 3 bytes go in
// one request.
TEST_F(ModelUploadTest, WaitsForReadyReportingEachNewStatus) {
  auto a = write("a", "abc");
  server.on("POST", "/api/models/m/uploads", Reply::json(201, R"({"id":"u1","ai_model_id":"m1","status":"pending"})"));
  server.once("GET", "/api/models/m/uploads/u1", Reply::json(200, R"({"id":"u1","status":"pending"})"));
  server.once("GET", "/api/models/m/uploads/u1", Reply::json(200, R"({"id":"u1","status":"pending"})"));
  server.once("GET", "/api/models/m/uploads/u1", Reply::json(200, R"({"id":"u1","status":"staging"})"));
  // This record replaces the opening one, so it has to name ai_model_id again: the chunk path is
  // built from it, and the polls before it leave it out.
  server.once("GET", "/api/models/m/uploads/u1",
              Reply::json(200, R"({"id":"u1","ai_model_id":"m1","status":"ready","chunk_size":0})"));
  acceptChunks("/api/models/m1/uploads/u1");
  server.on("POST", "/api/models/m/uploads/u1/complete", Reply::json(200, R"({"upload":{"id":"u1"},"snapshot":{"id":"s"}})"));
  std::vector<std::string> seen;
  UploadOptions opts;
  opts.Ready = areatest::fastWait(&seen);
  auto r = UploadModel(client, ctx, "m", "r", {a}, opts);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(seen, (std::vector<std::string>{"pending", "staging", "ready"}));
  EXPECT_EQ(chunks, (std::vector<std::string>{"offset=0&path=a+3"}));

  server.clear();
  server.on("POST", "/api/models/m/uploads", Reply::json(201, R"({"id":"u2","status":"pending"})"));
  // An upload that is completing takes no more chunks, so the wait ends with a FailedError at the
  // first poll instead of running into its timeout.
  server.on("GET", "/api/models/m/uploads/u2", Reply::json(200, R"({"id":"u2","status":"completing"})"));
  r = UploadModel(client, ctx, "m", "r", {a}, opts);
  EXPECT_NE(base::as<FailedError>(r.err), nullptr);
  EXPECT_EQ(r.err.message(), "upload u2 failed: completing");
  ASSERT_TRUE(r.upload);
  EXPECT_EQ(r.upload->Status, "pending");  // as it was before the wait

  server.clear();
  server.on("GET", "/api/models/m/uploads/u3", Reply::json(200, R"({"id":"u3","status":"pending"})"));
  auto w = WaitUploadReady(client, ctx, "m", "u3", areatest::timeoutWait());
  EXPECT_EQ(w.err.message(), "timed out after 250ms waiting for upload u3 (last status: pending)");
  // Time ran out between polls, so the record of the last successful poll is still returned.
  EXPECT_TRUE(w.upload);
}

TEST_F(ModelUploadTest, FailuresNameTheFileAndKeepTheUpload) {
  server.on("POST", "/api/models/m/uploads", Reply::json(201, R"({"id":"u1","ai_model_id":"m1","status":"ready","chunk_size":4})"));
  auto shrunk = write("a", "ab");
  // The record claims 6 bytes where the file has 2. With chunks of 4 the first read yields 2
  // bytes, which are sent; the next one, at offset 2, yields none and gives the error.
  shrunk.Size = 6;
  acceptChunks("/api/models/m1/uploads/u1");
  auto r = UploadModel(client, ctx, "m", "r", {shrunk}, {});
  EXPECT_EQ(r.err.message(), "read a: the file is shorter than 6 bytes");
  ASSERT_TRUE(r.upload);
  EXPECT_EQ(chunks, (std::vector<std::string>{"offset=0&path=a+2"}));

  server.on("PUT", "/api/models/m1/uploads/u1/chunk", Reply::json(413, R"({"message":"too big"})"));
  auto ok = write("b", "abcdef");
  r = UploadModel(client, ctx, "m", "r", {ok}, {});
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(r.err.message().starts_with("upload b at offset 0: ")) << r.err.message();
  // The status is still found through the added file name and offset, because the wrapped error
  // keeps its cause.
  EXPECT_TRUE(statusIs(r.err, 413));
  ASSERT_TRUE(r.upload);

  auto missing = ok;
  // No digest is given, so the missing file already fails in fileSHA256, whose error comes through
  // without a prefix.
  missing.Abs = (dir / "nope").string();
  r = UploadModel(client, ctx, "m", "r", {missing}, {});
  EXPECT_TRUE(r.err.message().starts_with("open ")) << r.err.message();
}

TEST_F(ModelUploadTest, DefaultChunkIsEightMiB) {
  auto p = dir / "big";
  { std::ofstream(p, std::ios::binary).flush(); }
  // Growing an empty file gives it the wanted size without writing 8 MiB from the test;
  // resize_file needs the file to exist, hence the line before.
  fs::resize_file(p, (8 << 20) + 3);
  LocalModelFile big{.Path = "big", .Size = (8 << 20) + 3, .SHA256 = "", .Abs = p.string()};
  server.on("POST", "/api/models/m/uploads", Reply::json(201, R"({"id":"u1","ai_model_id":"m1","status":"ready","chunk_size":0})"));
  acceptChunks("/api/models/m1/uploads/u1");
  server.on("POST", "/api/models/m/uploads/u1/complete", Reply::json(200, R"({"upload":{"id":"u1"}})"));
  auto r = UploadModel(client, ctx, "m", "r", {big}, {});
  ASSERT_FALSE(r.err) << r.err.message();
  // 8 << 20 is 8388608, so the first chunk fills the default size and the 3 bytes beyond it go in
  // a second one.
  EXPECT_EQ(chunks, (std::vector<std::string>{"offset=0&path=big+8388608", "offset=8388608&path=big+3"}));
}

// Checks the digest of no bytes, the well-known one of "abc", and that a missing file gives an
// error instead of a digest.
TEST_F(ModelUploadTest, FileSHA256) {
  EXPECT_EQ(*fileSHA256(write("e", "").Abs), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(*fileSHA256(write("abc", "abc").Abs), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(fileSHA256((dir / "none").string()));
}

}  // namespace
}  // namespace zerv
