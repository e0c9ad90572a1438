/*
 * Runs the supply-chain functions of a region against a scripted API server and checks both sides
 * of each exchange. A test registers canned answers on api.server, calls through api.client(),
 * then reads the recorded requests for the path, query, header or body that was sent. The status
 * and policy-name checks need no server and work on plain values. The wait test scripts a series
 * of answers to steer the polling loop, and each test that uses a server builds its own, so
 * recorded requests do not carry over between tests.
 */
#include "cli/pkg/zerv/region_supply_chain.hpp"

#include <atomic>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using namespace areatest;

TEST(RegionSupplyChain, PartStatusAndPolicyNames) {
  RegionSupplyChain sc;
  sc.SigningStatus = "s";
  sc.SigningMessage = "sm";
  sc.ScannerDBStatus = "d";
  sc.ScannerDBMessage = "dm";
  sc.AdmissionStatus = "a";
  sc.AdmissionMessage = "am";
  EXPECT_EQ(sc.Status("signing"), (std::pair<std::string, std::string>{"s", "sm"}));
  EXPECT_EQ(sc.Status("scanner_db"), (std::pair<std::string, std::string>{"d", "dm"}));
  // These three names all read the admission pair, among them the empty string and the wrongly
  // cased "Signing". Part names are matched exactly and a misspelt one gives no error, so callers
  // must pass the right spelling.
  for (const char* part : {"admission", "", "Signing"}) {
    EXPECT_EQ(sc.Status(part), (std::pair<std::string, std::string>{"a", "am"})) << part;
  }

  // Of the four entries only the first yields a name. The bare string, the object without metadata
  // and the object with an empty name are skipped without failing the decode.
  auto preview = base::json::unmarshal<AdmissionPreview>(
      R"({"policies":[{"metadata":{"name":"verify"}},"text",{"kind":"x"},{"metadata":{"name":""}}]})");
  ASSERT_TRUE(preview) << preview.error().message();
  EXPECT_EQ(preview->PolicyNames(), std::vector<std::string>{"verify"});
  EXPECT_TRUE(AdmissionPreview{}.PolicyNames().empty());
}

// The region ID "eu/1" holds a slash on purpose: it must arrive as "eu%2F1", or it would split
// into two path segments and address another resource.
TEST(RegionSupplyChain, CallsAndBodies) {
  API api;
  // One answer serves every route, so the table below tests what is sent, and a call succeeds as
  // long as this answer decodes into its result type.
  api.server.fallback([](const RecordedRequest&) { return json(R"({"data":{"signing_status":"ready"}})"); });
  auto c = api.client();
  struct Case {
    std::function<bool()> call;
    const char* method;
    const char* suffix;
    const char* body;  // nullptr: no body
  } cases[] = {
      {[&] { return bool(GetRegionSupplyChain(c, bg(), "eu/1")); }, "GET", "", nullptr},
      {[&] { return bool(UpdateRegionSupplyChain(c, bg(), "eu/1", std::nullopt)); }, "PUT", "", "null"},
      {[&] {
         // The map is sent as the JSON object it holds. The nullopt in the case before it still
         // sends a body, the text null, which is not the same as sending none.
         return bool(UpdateRegionSupplyChain(c, bg(), "eu/1", std::map<std::string, Json>{{"scan_enabled", true}}));
       },
       "PUT", "", R"({"scan_enabled":true})"},
      {[&] { return bool(RotateRegionSigningKey(c, bg(), "eu/1")); }, "POST", "/signing-key", nullptr},
      {[&] { return bool(ForgetRetiredSigningKeys(c, bg(), "eu/1")); }, "DELETE", "/signing-key/retired", nullptr},
      {[&] { return bool(RefreshScannerDB(c, bg(), "eu/1")); }, "POST", "/scanner-db/refresh", nullptr},
      {[&] { return bool(InstallAdmission(c, bg(), "eu/1", "")); }, "POST", "/admission", "{}"},
      {[&] { return bool(InstallAdmission(c, bg(), "eu/1", "enforce")); }, "POST", "/admission",
       R"({"mode":"enforce"})"},
      {[&] { return bool(UninstallAdmission(c, bg(), "eu/1")); }, "DELETE", "/admission", nullptr},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(cases[i].call()) << i;
    // The last recorded request belongs to this case because the calls run one after another.
    auto r = api.requests().back();
    EXPECT_EQ(r.method, cases[i].method) << i;
    EXPECT_EQ(r.path, std::string("/api/knative-regions/eu%2F1/supply-chain") + cases[i].suffix) << i;
    // Bodies are compared as parsed JSON, so key order and spacing do not matter. A nullptr case
    // demands a truly empty body: "{}" from InstallAdmission with an empty mode counts as a body.
    if (cases[i].body) {
      EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json::parse(cases[i].body)) << i;
    } else {
      EXPECT_TRUE(r.body.empty()) << i << ": " << r.body;
    }
  }
  auto sc = GetRegionSupplyChain(c, bg(), "r");
  ASSERT_TRUE(sc);
  EXPECT_EQ(sc->SigningStatus, "ready");
}

TEST(RegionSupplyChain, RuntimeImageReports) {
  API api;
  // Only the first build carries a report; the pending one leaves the key out, which must decode
  // to an empty optional.
  api.server.on("GET", "/api/knative-regions/eu/supply-chain/runtime-images",
                json(R"({"data":[{"build_id":"b1","runtime":"python","version":"3.12","status":"scanned",
                    "report":{"id":"s1"}},{"build_id":"b2","runtime":"node","version":"22","status":"pending"}]})"));
  auto c = api.client();
  auto list = RegionRuntimeImages(c, bg(), "eu");
  ASSERT_TRUE(list) << list.error().message();
  // The size is asserted, not just expected, because the indexing below would run past the end of
  // a shorter list.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].BuildID, "b1");
  ASSERT_TRUE((*list)[0].Report);
  EXPECT_EQ((*list)[0].Report->ID, "s1");
  EXPECT_FALSE((*list)[1].Report);
  // The text is compared as it stands, so this fixes the key order too, and shows that an empty
  // Report is left out instead of being written as null.
  EXPECT_EQ(base::json::marshal((*list)[1]), R"({"build_id":"b2","runtime":"node","version":"22","status":"pending"})");

  // An answer without "data" counts as an empty list, not as a decoding error.
  api.server.on("GET", "/api/knative-regions/bare/supply-chain/runtime-images", json("{}"));
  auto none = RegionRuntimeImages(c, bg(), "bare");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
  // As a path segment ".." would climb out of the region's path, so the call must fail.
  EXPECT_FALSE(RegionRuntimeImages(c, bg(), ".."));
}

TEST(RegionSupplyChain, Downloads) {
  API api;
  api.server.on("GET", "/api/knative-regions/r/supply-chain/public-key",
                Reply{.status = 200,
                      .headers = {{"Content-Type", "application/x-pem-file"},
                                  {"Content-Disposition", "attachment; filename=\"keys/cosign.pub\""}},
                      .body = "PUBLIC KEY"});
  std::string got;
  // The writer appends, so the check holds whether the body comes in one piece or several.
  // Returning an empty base::Error tells the download to go on.
  auto d = WriteRegionPublicKey(api.client(), bg(), "r", [&](std::string_view s) {
    got += s;
    return base::Error();
  });
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(got, "PUBLIC KEY");
  // The header offers "keys/cosign.pub", but only the last path component may be kept, so that a
  // server cannot choose a directory.
  EXPECT_EQ(d->Filename, "cosign.pub");
  // "PUBLIC KEY" is 6 + 1 + 3 = 10 bytes.
  EXPECT_EQ(d->Bytes, 10);
  EXPECT_EQ(api.requests().back().header.get("Accept"), "application/x-pem-file, text/plain");

  api.server.on("GET", "/api/knative-regions/r/supply-chain/runtime-images/b%201/sbom",
                Reply{.status = 200, .headers = {}, .body = "{}"});
  for (const char* format : {"", "spdx"}) {
    // Declared inside the loop so that the second pass does not append to the first and read
    // "{}{}".
    std::string sbom;
    Download target{.W = [&](std::string_view s) {
      sbom += s;
      return base::Error();
    }};
    auto err = DownloadRuntimeImageSBOM(api.client(), bg(), "r", "b 1", format, target);
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(sbom, "{}");
    EXPECT_EQ(api.requests().back().query, *format ? "format=spdx" : "");
  }
  Download none{.W = [](std::string_view) { return base::Error(); }};
  // This function returns a base::Error, not a Result, so true means that the call failed.
  EXPECT_TRUE(DownloadRuntimeImageSBOM(api.client(), bg(), "r", "..", "", none));
}

TEST(RegionSupplyChain, Wait) {
  API api;
  std::vector<std::string> progress;
  // Two equal waiting answers come before the final one, to show that a status seen twice in a row
  // is reported as progress once.
  api.server.on("GET", "/api/knative-regions/r/supply-chain",
                sequence({R"({"data":{"scanner_db_status":"refreshing"}})",
                          R"({"data":{"scanner_db_status":"refreshing"}})", R"({"data":{"scanner_db_status":"ready"}})"}));
  // "r" goes into the request path; "eu-1" is the display name and appears only in messages.
  auto w = WaitRegionSupplyChain(api.client(), bg(), "r", "eu-1", "scanner_db", fastWait(&progress));
  EXPECT_FALSE(w.err) << w.err.message();
  ASSERT_TRUE(w.value);
  EXPECT_EQ(w.value->ScannerDBStatus, "ready");
  EXPECT_EQ(progress, std::vector<std::string>{"refreshing"});

  // Each answer here ends the wait at the first poll. A missing status and "installed" are
  // successes; "failed" is an error that quotes the message, or the status word itself when the
  // message is empty.
  struct Case {
    const char* answer;
    const char* err;  // "" for success
  } cases[] = {
      {R"({"data":{}})", ""},
      {R"({"data":{"admission_status":"installed"}})", ""},
      {R"({"data":{"admission_status":"failed","admission_message":"webhook down"}})",
       "admission of region eu-1 failed: webhook down"},
      {R"({"data":{"admission_status":"failed"}})", "admission of region eu-1 failed: failed"},
  };
  for (const auto& tc : cases) {
    // The request count of 1 below relies on clear() forgetting earlier requests; the route has to
    // be registered again after it.
    api.server.clear();
    progress.clear();
    api.server.on("GET", "/api/knative-regions/r/supply-chain", json(tc.answer));
    auto r = WaitRegionSupplyChain(api.client(), bg(), "r", "eu-1", "admission", fastWait(&progress));
    EXPECT_EQ(r.err.message(), tc.err) << tc.answer;
    // The record is handed back even when the wait fails, so a caller can still show it.
    EXPECT_TRUE(r.value) << tc.answer;
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(api.requests().size(), 1u);
  }

  api.server.clear();
  api.server.on("GET", "/api/knative-regions/r/supply-chain", json(R"({"data":{"signing_status":"generating"}})"));
  // The interval is far longer than the timeout, so the wait polls once and runs out of time
  // during the pause. The pause must be cut short at 250 ms, or the test would take 30 seconds.
  WaitOptions slow{.Timeout = std::chrono::milliseconds(250), .Interval = std::chrono::seconds(30), .Progress = {}};
  auto t = WaitRegionSupplyChain(api.client(), bg(), "r", "eu-1", "signing", slow);
  ASSERT_NE(base::as<TimeoutError>(t.err), nullptr) << t.err.message();
  ASSERT_TRUE(t.value);
  EXPECT_EQ(t.err.message(), "timed out after 250ms waiting for signing of region eu-1 (last status: generating)");
  EXPECT_EQ(api.requests().size(), 1u);
}

}  // namespace
}  // namespace zerv
