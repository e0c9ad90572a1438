/*
 * Checks the code calls against a fake server that records requests, and decodeFileMap on its own
 * with parsed JSON. Each server test registers its routes, makes a client from the API object,
 * calls a function and then looks at the result and at the recorded query or body. The routes
 * carry an /api prefix that the paths in code.cpp lack.
 */
#include "cli/pkg/zerv/code.hpp"

#include "cli/pkg/zerv/areas_test_support.hpp"

namespace zerv {
namespace {

using namespace areatest;

TEST(CodeFiles, DecodeFileMapShapes) {
  for (const char* raw : {"null", "[]", "\"x\"", "3"}) {
    auto m = decodeFileMap(nlohmann::ordered_json::parse(raw));
    ASSERT_TRUE(m) << raw;
    EXPECT_TRUE(m->empty()) << raw;
  }
  // A default-built value, as a filesAnswer holds before anything is decoded into it.
  auto missing = decodeFileMap(base::json::Json());
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  // The j delimiter is needed because the text print(1)" contains the two characters that would
  // end a plain raw string.
  auto files = decodeFileMap(nlohmann::ordered_json::parse(R"j({"main.py":"print(1)","b.txt":""})j"));
  ASSERT_TRUE(files);
  EXPECT_EQ(files->at("main.py"), "print(1)");
  // b.txt has empty content and still counts as a file.
  EXPECT_EQ(files->size(), 2u);

  // The good member "a" does not save the value: b, a number, fails it all.
  auto bad = decodeFileMap(nlohmann::ordered_json::parse(R"({"a":"x","b":1})"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("decode files: ")) << bad.error().message();
}

TEST(CodeFiles, GetFilesSendsVersionOnlyWhenGiven) {
  API api;
  api.server.on("GET", "/api/projects/p1/files", json(R"({"files":{"a.js":"x"},"is_default":true})"));
  auto c = api.client();
  auto latest = GetFiles(c, bg(), "p1", "");
  ASSERT_TRUE(latest) << latest.error().message();
  EXPECT_TRUE(latest->IsDefault);
  EXPECT_EQ(latest->Files.at("a.js"), "x");
  ASSERT_TRUE(GetFiles(c, bg(), "p1", "v 1"));
  auto reqs = api.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].query, "");
  EXPECT_EQ(reqs[1].query, "version_id=v+1");
}

TEST(CodeFiles, GetFilesRejectsFilesThatAreNoTexts) {
  API api;
  // The answer also lacks is_default, and the expected error shows that this is accepted and that
  // only the number in files is refused.
  api.server.on("GET", "/api/projects/p1/files", json(R"({"files":{"a.js":7}})"));
  auto c = api.client();
  auto r = GetFiles(c, bg(), "p1", "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("decode files: "));
}

TEST(CodeFiles, SaveBodiesAndAnswer) {
  API api;
  api.server.on("POST", "/api/projects/p1/code", json(R"({"version":{"id":"v9","number":9,"build_status":"building"}})"));
  api.server.on("POST", "/api/projects/p1/files", json(R"({"version":{"id":"v10","number":10}})"));
  auto c = api.client();
  auto v = SaveCode(c, bg(), "p1", "print(1)", "");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->ID, "v9");
  // The answer has no label, yet Label must be filled; both the id "v9" and the number 9 fit the
  // expected text.
  EXPECT_EQ(v->Label, "v9");
  EXPECT_EQ(v->BuildStatus, "building");
  EXPECT_EQ(api.onlyBody(), nlohmann::json::parse(R"j({"code":"print(1)"})j"));

  // Separates the two saves so that onlyBody reads the body of the second; the files route is
  // registered again after the clear.
  api.server.clear();
  api.server.on("POST", "/api/projects/p1/files", json(R"({"version":{"id":"v10","number":10}})"));
  auto f = SaveFiles(c, bg(), "p1", {File{"a.py", "x"}}, "first");
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->ID, "v10");
  EXPECT_EQ(api.onlyBody(), nlohmann::json::parse(R"({"files":[{"name":"a.py","content":"x"}],"message":"first"})"));
}

TEST(CodeFiles, UnsafeProjectIDIsRefusedBeforeAnyRequest) {
  API api;
  auto c = api.client();
  // Covers an empty ID, a parent step, a path separator, a query mark and a space.
  for (const char* id : {"", "..", "a/b", "a?b", "a b"}) {
    auto r = GetCode(c, bg(), id, "");
    ASSERT_FALSE(r) << id;
    EXPECT_NE(base::as<InvalidIDError>(r.error()), nullptr) << r.error().message();
  }
  // No route is registered, so this is what proves that the refusal came before sending.
  EXPECT_TRUE(api.requests().empty());
}

}  // namespace
}  // namespace zerv
