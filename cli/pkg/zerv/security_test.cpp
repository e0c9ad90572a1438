/*
 * Runs the security report, scan and SBOM calls against a fake HTTP server and checks both what
 * they return and what they send. The fixture supplies the server, a client bound to it, the
 * context and last(), the newest recorded request. Replies set with once are used up in the order
 * they were queued, while those set with on keep answering, so the number of queued replies
 * decides how a wait proceeds. A path with no reply left answers as not found, which some checks
 * rely on. The waits get their timing from areatest helpers, which can also collect the reported
 * statuses.
 */
#include "cli/pkg/zerv/security.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "testing/fake_server.hpp"

namespace zerv {
namespace {

using zervtest::Reply;

using SecurityTest = APITest;

// The project and version in this path must match the "p1" argument and the ID set by version(),
// otherwise the waits would poll a path that has no reply.
constexpr const char* kReportPath = "/api/projects/p1/versions/v1/security";

// The texts are joined into the JSON without escaping, so neither may hold a quote or a backslash.
// The error member is sent even when empty, which is how a failed run without a reason looks to
// the wait.
std::string withStatus(const std::string& status, const std::string& error = "") {
  return R"({"data":{"version":{"id":"v1","label":"v3"},"report":{"id":"r","status":")" + status +
         R"(","error":")" + error + R"("}}})";
}

// The ID goes into the polled path and the label into the messages, so giving them different
// values shows which one a text uses: errors must say v3, not v1.
Version version() {
  Version v;
  v.ID = "v1";
  v.Label = "v3";
  return v;
}

TEST_F(SecurityTest, WaitReportsNewStatusesAndReturnsTheFinishedRecord) {
  // The repeated "pending" shows that an unchanged status is not reported again, and "ready" ends
  // the wait.
  for (const char* s : {"pending", "pending", "running", "ready"}) server.once("GET", kReportPath, Reply::json(200, withStatus(s)));
  std::vector<std::string> progress;
  auto w = WaitSecurityReport(client, ctx, "p1", version(), areatest::fastWait(&progress));
  ASSERT_FALSE(w.err) << w.err.message();
  ASSERT_TRUE(w.security && w.security->Report);
  EXPECT_EQ(w.security->Report->Status, "ready");
  // Four polls give two progress entries: the second "pending" is dropped, and "ready" is returned
  // as the result instead of being reported.
  EXPECT_EQ(progress, (std::vector<std::string>{"pending", "running"}));
  // One request for each queued reply: the wait must not poll again once it has seen "ready".
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(SecurityTest, WaitEndings) {
  // No report yet: done at once, no progress.
  server.once("GET", kReportPath, Reply::json(200, R"({"data":{"version":{"id":"v1"}}})"));
  std::vector<std::string> progress;
  auto none = WaitSecurityReport(client, ctx, "p1", version(), areatest::fastWait(&progress));
  EXPECT_FALSE(none.err);
  // A version without a report still yields a record, with Report empty. Callers can thus tell
  // "nothing to wait for" from a failed poll, which yields no record at all.
  ASSERT_TRUE(none.security);
  EXPECT_FALSE(none.security->Report);
  EXPECT_TRUE(progress.empty());

  // A failed run without a reason names the status.
  server.once("GET", kReportPath, Reply::json(200, withStatus("failed")));
  auto failedRun = WaitSecurityReport(client, ctx, "p1", version(), areatest::fastWait());
  ASSERT_TRUE(failedRun.err);
  // The status stands in for the missing reason, hence "failed" twice: once from the fixed wording
  // and once as the status.
  EXPECT_EQ(failedRun.err.message(), "supply-chain run of v3 failed: failed");
  ASSERT_NE(base::as<FailedError>(failedRun.err), nullptr);
  // The record comes back beside the error, so a caller can still show the report of a failed run.
  EXPECT_TRUE(failedRun.security);
  server.once("GET", kReportPath, Reply::json(200, withStatus("failed", "trivy crashed")));
  EXPECT_EQ(WaitSecurityReport(client, ctx, "p1", version(), areatest::fastWait()).err.message(),
            "supply-chain run of v3 failed: trivy crashed");

  // A failed poll is returned unchanged, without a record.
  server.once("GET", kReportPath, Reply::json(500, R"({"message":"boom"})"));
  auto broken = WaitSecurityReport(client, ctx, "p1", version(), areatest::fastWait());
  // The type is checked because a server failure must stay apart from FailedError, which means
  // that the run itself failed.
  ASSERT_NE(base::as<APIError>(broken.err), nullptr);
  EXPECT_FALSE(broken.security);
}

TEST_F(SecurityTest, WaitTimesOutWithTheLastRecordOrStopsWithTheCaller) {
  // A lasting reply is needed here, since the number of polls that fit before the timeout is not
  // fixed.
  server.on("GET", kReportPath, Reply::json(200, withStatus("running")));
  auto w = WaitSecurityReport(client, ctx, "p1", version(), areatest::timeoutWait());
  ASSERT_NE(base::as<TimeoutError>(w.err), nullptr);
  EXPECT_EQ(w.err.message(), "timed out after 250ms waiting for the supply-chain report of v3 (last status: running)");
  // The record of the last poll survives the timeout, and its status is the one quoted in the
  // message.
  EXPECT_TRUE(w.security);

  // The caller's context has already ended: the poll fails and the wait reports the cancellation.
  auto [ended, cancel] = base::withCancel(ctx);
  // Cancelling before the call means that no poll can succeed, so there is no last record to
  // return and no last status to name.
  cancel();
  auto zero = WaitSecurityReport(client, ended, "p1", version(), WaitOptions{});
  // A cancellation must not look like a timeout, because callers tell the two apart by the error
  // type.
  EXPECT_EQ(base::as<TimeoutError>(zero.err), nullptr) << zero.err.message();
  EXPECT_EQ(zero.err.message(), "stopped waiting for the supply-chain report of v3: context canceled");
  EXPECT_FALSE(zero.security);
}

TEST_F(SecurityTest, DeploymentReportCarriesVersionAndReportOnly) {
  server.once("GET", "/api/projects/p1/deployments/d1/security",
              Reply::json(200, R"({"data":{"deployment_id":"d1","report":{"id":"r1","status":"ready","counts":{"high":2}}}})"));
  auto s = DeploymentSecurityReport(client, ctx, "p1", "d1");
  ASSERT_TRUE(s) << s.error().message();
  // The answer has no version member, so Version keeps its default values. An empty ID is the sign
  // that none was sent, as Version is not optional the way Report is.
  EXPECT_EQ(s->Version.ID, "");
  ASSERT_TRUE(s->Report);
  EXPECT_EQ(s->Report->Counts.High, 2);
  EXPECT_FALSE(s->Decision);

  // The opposite case: a version without a report leaves Report empty and is still a success.
  server.once("GET", "/api/projects/p1/deployments/d1/security",
              Reply::json(200, R"({"data":{"version":{"id":"v1","number":3,"applicable":true}}})"));
  s = DeploymentSecurityReport(client, ctx, "p1", "d1");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Version.Number, 3);
  EXPECT_FALSE(s->Report);

  // Drops the requests recorded so far, so the final check sees only what the two refused calls
  // might have sent.
  server.clear();
  EXPECT_FALSE(DeploymentSecurityReport(client, ctx, "p1", "d1/../x"));
  EXPECT_FALSE(VersionSecurityReport(client, ctx, "p 1", "v1"));
  EXPECT_TRUE(server.requests().empty());
}

// Each identifier is refused by this area's own check, before anything is sent. The values are ones
// the client's general path check lets through (a slash or a percent sign in an ID inserted as it
// stands, an empty escaped segment), so only the area's check can stop them.
TEST_F(SecurityTest, IdentifiersAreRefusedByTheAreaBeforeSending) {
  // The downloads need somewhere to write, but a refused ID returns before any chunk could arrive,
  // so this writer keeps nothing.
  Download sink{.W = [](std::string_view) { return base::Error{}; }};
  // The calls have different result types, so each is wrapped to give just its error. The fields
  // what and value are the parts expected in the InvalidIDError.
  struct Case {
    const char* name;
    std::function<base::Error()> call;
    std::string what, value;
  } cases[] = {
      {"overview", [&] { return ProjectSecurity(client, ctx, "p1/x").error(); }, "project ID", "p1/x"},
      {"version report project", [&] { return VersionSecurityReport(client, ctx, "p%31", "v1").error(); },
       "project ID", "p%31"},
      {"version report", [&] { return VersionSecurityReport(client, ctx, "p1", "v1/x").error(); }, "version ID",
       "v1/x"},
      {"scan", [&] { return ScanVersion(client, ctx, "p1", "v%2F").error(); }, "version ID", "v%2F"},
      {"deployment report", [&] { return DeploymentSecurityReport(client, ctx, "p1", "d1/x").error(); },
       "deployment ID", "d1/x"},
      {"deployment report project", [&] { return DeploymentSecurityReport(client, ctx, "a/b", "d1").error(); },
       "project ID", "a/b"},
      {"SBOM", [&] { return DownloadSBOM(client, ctx, "p1", "v/2", "", sink); }, "version ID", "v/2"},
      {"model service", [&] { return GetModelServiceSecurity(client, ctx, "").error(); }, "model service", ""},
      {"model service SBOM", [&] { return DownloadModelServiceSBOM(client, ctx, "", "", sink); }, "model service",
       ""},
  };
  for (const auto& tc : cases) {
    // Clearing before each call ties the check for an empty request list to this case alone.
    server.clear();
    base::Error err = tc.call();
    const auto* bad = base::as<InvalidIDError>(err);
    EXPECT_NE(bad, nullptr) << tc.name << ": " << err.message();
    // Moving on instead of asserting avoids reading through a null pointer and still lets the
    // remaining cases run.
    if (bad == nullptr) continue;
    EXPECT_EQ(bad->What, tc.what) << tc.name;
    // The error holds the ID as the caller passed it: "p%31" is neither decoded to "p1" nor
    // escaped again.
    EXPECT_EQ(bad->Value, tc.value) << tc.name;
    EXPECT_TRUE(server.requests().empty()) << tc.name;
  }
}

TEST_F(SecurityTest, OverviewScanAndModelService) {
  server.on("GET", "/api/projects/p1/security",
            Reply::json(200, R"({"data":{"region":{"id":"r","name":"eu"},"policy":{"mode":"enforce"},"versions":[{"id":"v1","report":{"status":"ready"}}],"deployments":[{"id":"d1","status":"active","version_id":"v1"}]}})"));
  auto o = ProjectSecurity(client, ctx, "p1");
  ASSERT_TRUE(o) << o.error().message();
  ASSERT_TRUE(o->Region);
  EXPECT_EQ(o->Policy.at("mode"), "enforce");
  ASSERT_EQ(o->Versions.size(), 1u);
  EXPECT_TRUE(o->Versions[0].Report);
  EXPECT_EQ(o->Deployments.at(0).VersionID, "v1");

  server.on("POST", "/api/projects/p1/versions/v1/security/scan", Reply::json(200, R"({"data":{"id":"r2","status":"pending"}})"));
  auto scan = ScanVersion(client, ctx, "p1", "v1");
  ASSERT_TRUE(scan) << scan.error().message();
  EXPECT_EQ(scan->Status, "pending");
  // The scan is a bare POST: the project and version in the path are all it sends.
  EXPECT_TRUE(last().body.empty());

  // A model service may have a slash in its name, unlike a project or version ID. "llm/a" must
  // arrive as the single segment llm%2Fa, or it would name a different path.
  server.on("GET", "/api/model-services/llm%2Fa/security", Reply::json(200, R"({"data":{"image":"i","scanned":true}})"));
  auto m = GetModelServiceSecurity(client, ctx, "llm/a");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_TRUE(m->Scanned);

  // No reply is set for this name, so the server's own not-found answer is what IsNotFound has to
  // recognise.
  auto missing = GetModelServiceSecurity(client, ctx, "other");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotFound(missing.error()));
}

TEST_F(SecurityTest, SBOMDownloads) {
  auto sbom = Reply{.status = 200,
                    .headers = {{"Content-Type", "application/spdx+json"}, {"Content-Disposition", "attachment; filename=\"sbom.spdx.json\""}},
                    .body = R"({"spdxVersion":"SPDX-2.3"})"};
  server.on("GET", "/api/projects/p1/versions/v1/sbom", sbom);
  // The space in "m 1" must arrive escaped as %20 for this reply to be found.
  server.on("GET", "/api/model-services/m%201/sbom", sbom);
  // The model flag picks the download function. The query is compared as raw text, so an empty
  // format must send no query at all, not "format=".
  struct Case {
    bool model;
    std::string format, query;
  } cases[] = {{false, "", ""}, {false, "cyclonedx", "format=cyclonedx"}, {true, "", ""}, {true, "spdx", "format=spdx"}};
  for (const auto& tc : cases) {
    std::string got;
    // The body may come in several chunks, so the writer appends. The download also fills in
    // Filename and ContentType on this object, which is why each case makes a new one.
    Download d{.W = [&got](std::string_view chunk) {
      got.append(chunk);
      return base::Error{};
    }};
    auto err = tc.model ? DownloadModelServiceSBOM(client, ctx, "m 1", tc.format, d)
                        : DownloadSBOM(client, ctx, "p1", "v1", tc.format, d);
    EXPECT_FALSE(err) << err.message();
    if (err) continue;
    EXPECT_EQ(last().query, tc.query);
    // The header is the same for every format, as the choice of format travels in the query alone.
    EXPECT_EQ(last().header.get("Accept"), "application/spdx+json, application/vnd.cyclonedx+json, application/json");
    EXPECT_EQ(got, R"({"spdxVersion":"SPDX-2.3"})");
    // The name is taken from Content-Disposition with its quotes removed.
    EXPECT_EQ(d.Filename, "sbom.spdx.json");
    EXPECT_EQ(d.ContentType, "application/spdx+json");
  }

  server.on("GET", "/api/projects/p1/versions/v2/sbom", Reply::json(404, R"({"message":"no sbom"})"));
  std::string got;
  Download d{.W = [&got](std::string_view chunk) {
    got.append(chunk);
    return base::Error{};
  }};
  auto err = DownloadSBOM(client, ctx, "p1", "v2", "", d);
  ASSERT_NE(base::as<APIError>(err), nullptr);
  // The body of an error answer must never reach the writer, or a caller saving to a file would
  // store the error text as an SBOM.
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace zerv
