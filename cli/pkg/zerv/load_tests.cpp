/*
 * Lists, reads, starts, cancels and awaits load tests through the client. IDs are checked before a
 * path is built from them, so a bad one fails without a request. Answers about a single test go
 * through sendForTest, which unwraps their data field, and the wait polls with GetLoadTest under a
 * time-limited scope.
 */
#include "cli/pkg/zerv/load_tests.hpp"

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

struct listAnswer {
  std::vector<LoadTest> data;
  LoadTestOptions meta;
  static constexpr std::string_view jsonName = "load test list";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &listAnswer::data), field("meta", &listAnswer::meta)};
  }
};

// Inserts the project ID unescaped, so callers must have passed it through checkPathID first.
std::string testsPath(std::string_view projectID) { return "/projects/" + std::string(projectID) + "/load-tests"; }

// The load test ID may hold a character such as a space, because callers escape it with seg: lt 1
// becomes lt%201.
base::Error checkIDs(std::string_view projectID, std::string_view id) {
  if (auto err = checkPathID("project ID", projectID)) return err;
  return checkSegmentID("load test ID", id);
}

base::Result<LoadTest> sendForTest(const Client& c, const base::Context& ctx, request req) {
  detail::dataOf<LoadTest> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.data);
}

}  // namespace

bool LoadTest::Done() const { return Status == "completed" || Status == "failed" || Status == "cancelled"; }

base::Result<LoadTestList> ListLoadTests(const Client& c, const base::Context& ctx, std::string_view projectID,
                                         int limit) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  request req{.Method = "GET", .Path = testsPath(projectID)};
  if (limit > 0) req.Query.set("limit", std::to_string(limit));
  listAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return LoadTestList{std::move(answer.data), std::move(answer.meta)};
}

base::Result<LoadTest> GetLoadTest(const Client& c, const base::Context& ctx, std::string_view projectID,
                                   std::string_view id) {
  if (auto err = checkIDs(projectID, id)) return base::fail(err);
  auto t = sendForTest(c, ctx, request{.Method = "GET", .Path = testsPath(projectID) + "/" + seg(id)});
  // Only a 404 is reworded to name the load test; other errors pass through as they are.
  if (!t && IsNotFound(t.error())) return base::fail(notFound("load test", std::string(id)));
  return t;
}

base::Result<LoadTest> StartLoadTest(const Client& c, const base::Context& ctx, std::string_view projectID,
                                     const LoadTestInput& in) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  request req{.Method = "POST", .Path = testsPath(projectID)};
  req.Body = jsonBody(in);
  return sendForTest(c, ctx, std::move(req));
}

base::Result<LoadTest> CancelLoadTest(const Client& c, const base::Context& ctx, std::string_view projectID,
                                      std::string_view id) {
  if (auto err = checkIDs(projectID, id)) return base::fail(err);
  return sendForTest(c, ctx, request{.Method = "POST", .Path = testsPath(projectID) + "/" + seg(id) + "/cancel"});
}

LoadTestWait WaitLoadTest(const Client& c, const base::Context& ctx, std::string_view projectID, LoadTest test,
                          const WaitOptions& options) {
  const WaitOptions opts = options.withDefaults();
  detail::waitScope scope(c, ctx, opts.Timeout);
  detail::progressReporter progress(opts);
  LoadTestWait out{std::move(test), {}};
  // Read from out.test, as test has been moved from.
  const std::string what = "load test " + out.test.ID;
  for (;;) {
    // Refers into out.test, so the assignment at the end of the loop also changes what t shows.
    const LoadTest& t = out.test;
    progress.report(t.Status);
    if (t.Status == "completed") return out;
    if (t.Status == "failed" || t.Status == "cancelled") {
      out.err = failed("load test", t.ID, t.Status, t.Error);
      return out;
    }
    // The status is judged before this pause, so a test that has already ended costs no request.
    if (!scope.pause(opts.Interval)) {
      out.err = scope.stopped(what, progress.last());
      return out;
    }
    // Uses the scope's context, so that the time limit also covers a request under way.
    auto next = GetLoadTest(c, scope.ctx(), projectID, t.ID);
    if (!next) {
      // Once the scope has ended, the request's own error is only a consequence, so the time-out
      // or cancellation is told instead. Either way out.test keeps the last good read.
      out.err = scope.ended() ? scope.stopped(what, progress.last()) : next.error();
      return out;
    }
    out.test = std::move(*next);
  }
}

}  // namespace zerv
