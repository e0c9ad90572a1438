/*
 * Pushes images and makes the smaller image calls against a scripted HTTP server, then checks the
 * recorded requests, the progress told and the error texts. A push lists the uploads, resumes a
 * matching one or starts a new one, waits until it is ready, sends the chunks, completes it and
 * polls until the image is there. Replies set with once are used up in the order they were set,
 * while those set with on stay, so a test must queue its once replies in the order the push asks
 * for them.
 */
#include "cli/pkg/zerv/images.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/model_upload.hpp"

namespace zerv {
namespace {

using zervtest::RecordedRequest;
using zervtest::Reply;
namespace fs = std::filesystem;

TEST(ImageNames, NameFromFilename) {
  // Both kinds of directory separator count, archive suffixes are stripped repeatedly and
  // regardless of case (app.tgz.tar gives app), spaces and underscores become single dashes,
  // trimmed at the ends, and the result is cut at 128 characters. When nothing is left the name is
  // image.
  struct Case {
    std::string in, out;
  };
  for (const auto& tc : std::vector<Case>{{"My App.tar.gz", "my-app"},
                                          {R"(C:\images\Foo.OCI)", "foo"},
                                          {"app.tgz.tar", "app"},
                                          {".wasm", "image"},
                                          {"", "image"},
                                          {"dir/--x__y--/", "x-y"},
                                          {std::string(300, 'a'), std::string(128, 'a')}}) {
    EXPECT_EQ(NameFromFilename(tc.in), tc.out) << tc.in;
  }
  // Without a message the error falls back to the status; a message, once set, replaces that text.
  ImageUpload u;
  u.Name = "web:latest";
  u.Status = "failed";
  EXPECT_EQ(uploadError(u).message(), "upload of web:latest: the upload is failed");
  u.Message = "bad layer";
  EXPECT_EQ(uploadError(u).message(), "upload of web:latest: bad layer");
}

TEST(ImageSleep, EndedContextReturnsAtOnce) {
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  // Cancelled before the call: a sleep that did not watch its context would hold the test for an
  // hour.
  cancel();
  auto err = zerv::sleepCtx(ctx, std::chrono::hours(1));
  EXPECT_TRUE(base::is(err, base::ErrCanceled)) << err.message();
  EXPECT_FALSE(zerv::sleepCtx(base::Context::background(), std::chrono::milliseconds(0)));
}

// Gives each test its own directory for the files to push and collects the progress calls in
// phases. A test that compares phases after several pushes must clear it in between, as nothing
// here does.
struct ImagePushTest : APITest {
  ImagePushTest() {
    // The process ID and the test name keep test processes that run side by side out of each
    // other's files.
    dir = fs::temp_directory_path() / ("zerv-image-push-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  ~ImagePushTest() override { fs::remove_all(dir); }
  std::string write(const std::string& name, const std::string& content) {
    auto p = dir / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned. Binary mode keeps the bytes as given, so the size matches
    // the content.
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  PushOptions opts(std::string name = "") {
    PushOptions o;
    o.RegionID = "r1";
    o.Name = std::move(name);
    o.PollInterval = std::chrono::milliseconds(1);
    o.Progress = [this](const std::string& phase, std::int64_t done, std::int64_t total) {
      phases.push_back(phase + " " + std::to_string(done) + "/" + std::to_string(total));
    };
    return o;
  }
  // Queues the end of one push: the complete call answers pushing, the first poll verifying, the
  // second completed with the image. These replies are single-use, so each push needs a new call,
  // made after any GET reply that must be served earlier.
  void completes() {
    server.once("POST", "/api/images/uploads/u1/complete", Reply::json(200, R"({"data":{"id":"u1","status":"pushing"}})"));
    server.once("GET", "/api/images/uploads/u1", Reply::json(200, R"({"data":{"id":"u1","status":"verifying"}})"));
    server.once("GET", "/api/images/uploads/u1",
                Reply::json(200, R"({"data":{"id":"u1","status":"completed","image":{"id":"i1","name":"web"}}})"));
  }
  fs::path dir;
  std::vector<std::string> phases;
};

TEST_F(ImagePushTest, NewPushPreparesUploadsFollowsTheServerAndCompletes) {
  auto path = write("Web App.WASM", "0123456789");
  auto digest = *fileSHA256(path);
  // Name, region and size match the file but the digest does not, so a new upload must be started.
  server.on("GET", "/api/images/uploads",
            Reply::json(200, R"({"data":[{"id":"x","name":"web-app:latest","knative_region_id":"r1","size_bytes":10,"sha256":"other"}]})"));
  server.on("POST", "/api/images/uploads", Reply::json(201, R"({"data":{"id":"u1","status":"preparing","chunk_size":4}})"));
  server.once("GET", "/api/images/uploads/u1", Reply::json(200, R"({"data":{"id":"u1","status":"ready","chunk_size":4}})"));
  std::vector<std::string> chunks;
  // The push sends 4 bytes from offset 0, is told that 6 are stored and goes on at 6. The reply to
  // the last 4 bytes has no count, so the client adds what it sent: 6 + 4 = 10.
  server.on("PUT", "/api/images/uploads/u1/chunk", [&](const RecordedRequest& r) {
    chunks.push_back(r.query + "+" + std::to_string(r.body.size()));
    // The server reports more than was sent once, less (nothing) otherwise.
    return Reply::json(200, r.query == "offset=0" ? R"({"uploaded_bytes":6})" : R"({})");
  });
  completes();
  auto img = PushImage(client, ctx, path, opts());
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_EQ(img->ID, "i1");
  // Index 0 is the listing, index 1 the start of the upload. The body is compared as text, so the
  // order of its fields matters too.
  auto start = server.requests()[1];
  EXPECT_EQ(start.body, R"({"knative_region_id":"r1","filename":"Web App.WASM","size":10,"sha256":")" + digest +
                            R"(","name":"web-app:latest","format":"wasm"})");
  EXPECT_EQ(chunks, (std::vector<std::string>{"offset=0+4", "offset=6+4"}));
  EXPECT_EQ(phases, (std::vector<std::string>{"preparing 0/10", "uploading 0/10", "uploading 6/10", "uploading 10/10",
                                              "pushing 10/10", "verifying 10/10", "completed 10/10"}));
}

TEST_F(ImagePushTest, ResumesAMatchingUploadAndNamesTheImage) {
  auto path = write("img.tar", "abcdef");
  auto digest = fileSHA256(path);
  ASSERT_TRUE(digest);
  struct Case {
    std::string option, name;
  };
  // The option is trimmed and gets :latest when it has no tag. The colon in reg.io:5000 belongs to
  // the port and is not taken for a tag. An empty option falls back to the file name.
  for (const auto& tc : std::vector<Case>{{"  web  ", "web:latest"},
                                          {"reg.io:5000/team/web", "reg.io:5000/team/web:latest"},
                                          {"team/web:v2", "team/web:v2"},
                                          {"", "img:latest"}}) {
    server.clear();
    phases.clear();
    // All 6 bytes are already stored, so the push must go straight to the complete call; no reply
    // is set for a start or a chunk.
    server.on("GET", "/api/images/uploads",
              Reply::json(200, R"({"data":[{"id":"u1","name":")" + tc.name +
                                   R"(","knative_region_id":"r1","size_bytes":6,"sha256":")" + *digest +
                                   R"(","uploaded_bytes":6,"status":"ready"}]})"));
    completes();
    auto img = PushImage(client, ctx, path, opts(tc.option));
    ASSERT_TRUE(img) << tc.option << ": " << img.error().message();
    EXPECT_EQ(phases.front(), "resume 6/6") << tc.option;
    EXPECT_EQ(phases[1], "uploading 6/6");
    EXPECT_EQ(phases[2], "pushing 6/6");  // no chunk was sent
  }

  // A listing failure starts a new upload; the format of a .tar is auto.
  server.clear();
  server.on("GET", "/api/images/uploads", Reply::json(500, "{}"));
  // The error takes the name from this reply, which has none, hence the gap after "upload of"
  // although web was asked for.
  server.on("POST", "/api/images/uploads", Reply::json(201, R"({"data":{"id":"u1","status":"failed","message":""}})"));
  auto img = PushImage(client, ctx, path, opts("web"));
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().message(), "upload of : the upload is failed");
  EXPECT_NE(server.requests()[1].body.find(R"("format":"auto")"), std::string::npos);
}

// Only an upload still taking bytes and started for this very file is resumed; any other listed
// upload of the same name, region and size is left alone and a new one started, so a stale upload
// never fails a push and never gets another file's bytes.
TEST_F(ImagePushTest, StaleOrUnprovenUploadsAreNotResumed) {
  auto path = write("img.tar", "abcdef");
  auto digest = fileSHA256(path);
  ASSERT_TRUE(digest);
  struct Case {
    std::string name, status, sha256;
    bool resumed;
  };
  // Name, region and size match the file in every case, so only status and digest decide. An empty
  // digest proves nothing about the content and does not count as a match.
  for (const auto& tc : std::vector<Case>{{"open, same digest", "ready", *digest, true},
                                          {"preparing, same digest", "preparing", *digest, true},
                                          {"empty digest", "ready", "", false},
                                          {"other digest", "ready", std::string(64, '0'), false},
                                          {"failed", "failed", *digest, false},
                                          {"already pushing", "pushing", *digest, false},
                                          {"completed", "completed", *digest, false}}) {
    server.clear();
    phases.clear();
    server.on("GET", "/api/images/uploads",
              Reply::json(200, R"({"data":[{"id":"old","name":"img:latest","knative_region_id":"r1","size_bytes":6,"sha256":")" +
                                   tc.sha256 + R"(","uploaded_bytes":3,"status":")" + tc.status + R"("}]})"));
    // Needed by the preparing case, which has to see the old upload become ready before it sends
    // bytes.
    server.on("GET", "/api/images/uploads/old", Reply::json(200, R"({"data":{"id":"old","status":"ready","uploaded_bytes":3}})"));
    server.on("POST", "/api/images/uploads", Reply::json(201, R"({"data":{"id":"u1","status":"ready","chunk_size":4}})"));
    // The wildcard serves the old and the new upload alike, so the recorded paths tell afterwards
    // which one got the bytes. The reply acknowledges exactly what came: offset 4 with 2 bytes
    // gives 6.
    server.on("PUT", "/api/images/uploads/*/chunk", [](const RecordedRequest& r) {
      auto offset = std::stoll(r.query.substr(r.query.find("offset=") + 7));
      return Reply::json(200, R"({"uploaded_bytes":)" + std::to_string(offset + static_cast<std::int64_t>(r.body.size())) + "}");
    });
    server.on("POST", "/api/images/uploads/*/complete",
              Reply::json(200, R"({"data":{"id":"u1","status":"completed","image":{"id":"i1","name":"img"}}})"));
    auto img = PushImage(client, ctx, path, opts());
    ASSERT_TRUE(img) << tc.name << ": " << img.error().message();
    bool started = false;
    std::vector<std::string> chunks;
    for (const auto& r : server.requests()) {
      if (r.method == "POST" && r.path == "/api/images/uploads") started = true;
      if (r.method == "PUT") chunks.push_back(r.path + "?" + r.query);
    }
    EXPECT_EQ(started, !tc.resumed) << tc.name;
    ASSERT_FALSE(chunks.empty()) << tc.name;
    if (tc.resumed) {
      EXPECT_EQ(chunks.front().rfind("/api/images/uploads/old/chunk", 0), 0u) << tc.name << " " << chunks.front();
    } else {
      for (const auto& ch : chunks) EXPECT_EQ(ch.rfind("/api/images/uploads/u1/chunk", 0), 0u) << tc.name << " " << ch;
    }
  }
}

TEST_F(ImagePushTest, ChunkSizeAbove64MiBIsRefused) {
  auto path = write("a.wasm", "abc");
  server.on("GET", "/api/images/uploads", Reply::json(200, R"({"data":[]})"));
  // 4294967296 is 2^32, which would turn into 0 in a 32-bit integer, so the error has to show it
  // in full. It is refused although the file has only 3 bytes.
  server.on("POST", "/api/images/uploads",
            Reply::json(201, R"({"data":{"id":"u1","name":"a:latest","status":"ready","chunk_size":4294967296}})"));
  auto img = PushImage(client, ctx, path, opts());
  ASSERT_FALSE(img);
  EXPECT_NE(img.error().message().find("chunk size 4294967296"), std::string::npos) << img.error().message();
  for (const auto& r : server.requests()) EXPECT_NE(r.method, "PUT");
}

TEST_F(ImagePushTest, Failures) {
  EXPECT_EQ(PushImage(client, ctx, write("empty.wasm", ""), opts()).error().message(), (dir / "empty.wasm").string() + " is empty");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(PushImage(client, ctx, (dir / "none").string(), opts()));

  auto path = write("a.wasm", "abc");
  server.on("GET", "/api/images/uploads", Reply::json(200, R"({"data":[]})"));
  // The reply gives no chunk_size, and the push must still send its 3 bytes and reach the complete
  // call.
  server.on("POST", "/api/images/uploads", Reply::json(201, R"({"data":{"id":"u1","name":"a:latest","status":"ready"}})"));
  server.on("PUT", "/api/images/uploads/u1/chunk", Reply::json(200, R"({"uploaded_bytes":3})"));
  server.once("POST", "/api/images/uploads/u1/complete", Reply::json(200, R"({"data":{"id":"u1","status":"completed"}})"));
  auto img = PushImage(client, ctx, path, opts());
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().message(), "the upload completed without an image");

  // The single-use reply above is spent while the others still stand, so the second push takes the
  // same way up to this call. The error names the upload as this reply does, not as a:latest.
  server.once("POST", "/api/images/uploads/u1/complete",
              Reply::json(200, R"({"data":{"id":"u1","name":"web:latest","status":"failed","message":"bad layer"}})"));
  img = PushImage(client, ctx, path, opts());
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().message(), "upload of web:latest: bad layer");

  server.clear();
  server.on("GET", "/api/images/uploads", Reply::json(200, R"({"data":[]})"));
  server.on("POST", "/api/images/uploads", Reply::json(201, R"({"data":{"id":"../x","status":"ready"}})"));
  img = PushImage(client, ctx, path, opts());
  ASSERT_FALSE(img);  // a server-given ID never reaches a path unchecked
  EXPECT_NE(base::as<InvalidIDError>(img.error()), nullptr) << img.error().message();
}

TEST_F(ImagePushTest, StoreCalls) {
  // The user is a JSON number here and must still read as the text 42.
  server.on("GET", "/api/images", Reply::json(200, R"({"data":[{"id":"i1","size_bytes":5,"uploaded_by":42,"created_at":"2026-01-02T03:04:05Z"}]})"));
  auto list = ListImages(client, ctx, "r1", "");
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(last().query, "knative_region_id=r1");
  ASSERT_EQ(list->Images.size(), 1u);
  EXPECT_EQ(list->Images[0].UploadedBy.String(), "42");
  EXPECT_FALSE(list->Quota);

  // GetImage escapes the ID into one path segment, so the slash arrives as %2F, while the
  // not-found error shows the ID as it was given.
  server.on("GET", "/api/images/a%2Fb", Reply::json(404, R"({"message":"no"})"));
  auto img = GetImage(client, ctx, "a/b");
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().message(), R"(image "a/b" not found)");

  EXPECT_TRUE(DeleteImage(client, ctx, "a/b"));  // inserted unescaped, so refused
  // These calls return an error value, so false means success, here for an empty 204 answer.
  server.on("DELETE", "/api/images/i1", Reply::json(204, ""));
  EXPECT_FALSE(DeleteImage(client, ctx, "i1"));
  server.on("DELETE", "/api/images/uploads/u1", Reply::json(204, ""));
  EXPECT_FALSE(AbortImageUpload(client, ctx, "u1"));
}

}  // namespace
}  // namespace zerv
