/*
 * Checks the text and the matching rules of the client's error values: what each kind prints, how
 * a 404 turns into ErrNotSupported while the answer stays reachable, and how status tests search
 * wrapped and joined chains. apiError builds the platform's answers by hand, so those tests need
 * no server. The last test runs checkFixedErrorsAtExit as a death test, since that function ends
 * its process and reports through the exit code.
 */
#include "cli/pkg/zerv/errors.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/io.hpp"
#include "cli/pkg/base/net_conn.hpp"
#include "cli/pkg/zerv/auth.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/rightsizing.hpp"
#include "testing/at_exit.hpp"

namespace zerv {
namespace {

// An answer of the platform, in its error envelope.
base::Error apiError(int status, std::string method, std::string path, std::string message = {},
                     std::string code = {}, std::map<std::string, std::vector<std::string>> fields = {}) {
  auto e = std::make_shared<APIError>();
  e->Envelope = true;
  e->StatusCode = status;
  e->Method = std::move(method);
  e->Path = std::move(path);
  e->Message = std::move(message);
  e->Code = std::move(code);
  e->Errors = std::move(fields);
  return base::Error(std::move(e));
}

TEST(Errors, Messages) {
  struct Case {
    base::Error err;
    std::string want;
  };
  // Field errors print in key order because they sit in a std::map: cpu comes before name although
  // name is written first, and each text gets its own line. With no message the status text stands
  // in, and 599, which has none, leaves a trailing space.
  const Case cases[] = {
      {apiError(404, "GET", "/projects/p"), "GET /projects/p: 404 Not Found"},
      {apiError(422, "POST", "/projects", "invalid", "validation",
                {{"name", {"required", "too short"}}, {"cpu", {"bad"}}}),
       "POST /projects: 422 invalid (validation)\n  cpu: bad\n  name: required\n  name: too short"},
      {apiError(599, "GET", "/x"), "GET /x: 599 "},
      {apiError(429, "GET", "/x"), "GET /x: 429 Too Many Requests"},
      {notFound("version", "latest"), "version \"latest\" not found"},
      {notFound("project", "a\"b"), "project \"a\\\"b\" not found"},
      {failed("deployment", "d1", "", ""), "deployment d1 failed: no reason given"},
      {failed("deployment", "d1", "crashed", ""), "deployment d1 failed: crashed"},
      {failed("deployment", "d1", "crashed", "out of memory"), "deployment d1 failed: out of memory"},
      {timedOut("the build of blue", std::chrono::seconds(600), "building"),
       "timed out after 10m0s waiting for the build of blue (last status: building)"},
      {timedOut("x", std::chrono::milliseconds(1500), ""), "timed out after 1.5s waiting for x"},
      {base::Error::make<NetworkError>("GET", "https://h/api/x?a=1", base::newError("connection refused")),
       "GET https://h/api/x?a=1: connection refused"},
      {base::Error::make<InvalidIDError>("project ID", "a/b", "must not contain \"/\""),
       "invalid project ID \"a/b\": must not contain \"/\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.message(), c.want);
}

TEST(Errors, UnsupportedWrapsOnly404) {
  EXPECT_FALSE(unsupported(base::Error()));

  base::Error forbidden = apiError(403, "GET", "/gateways");
  // A 403 must come back as the very same error, not as a wrapper around it.
  EXPECT_EQ(unsupported(forbidden), forbidden);
  EXPECT_FALSE(base::is(unsupported(forbidden), ErrNotSupported));

  // The 404 is wrapped first, so unsupported has to search the chain and not just look at the
  // outermost error.
  base::Error missing = base::wrap(apiError(404, "GET", "/gateways"), "list gateways");
  base::Error u = unsupported(missing);
  // The new text replaces both the "list gateways" prefix and the 404 text; the answer itself is
  // still found by walking the chain, as checked below.
  EXPECT_EQ(u.message(), "not supported by this Zerv API");
  EXPECT_TRUE(base::is(u, ErrNotSupported));
  EXPECT_TRUE(base::is(base::wrap(u, "outer"), ErrNotSupported));
  const auto* api = base::as<APIError>(u);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->StatusCode, 404);
  // The wrapper matches ErrNotSupported and nothing else.
  EXPECT_FALSE(base::is(u, base::sentinel("not supported by this Zerv API")));
  EXPECT_TRUE(base::is(u, u));
}

TEST(Errors, StatusTestsWalkTheChain) {
  base::Error err = base::wrap(base::wrap(apiError(409, "PUT", "/x"), "inner"), "outer");
  EXPECT_TRUE(statusIs(err, 409));
  EXPECT_FALSE(statusIs(err, 404));
  EXPECT_FALSE(IsNotFound(err));
  // The 404 is the second member of the join, so a search that followed only the first one would
  // miss it.
  EXPECT_TRUE(IsNotFound(base::join({base::newError("a"), apiError(404, "GET", "/y")})));
  EXPECT_FALSE(IsNotFound(base::Error()));
  EXPECT_FALSE(IsNotFound(notFound("project", "p")));  // a NotFoundError is not an API answer

  base::Error net = base::Error::make<NetworkError>("GET", "u", base::newError("reset"));
  EXPECT_EQ(net.unwrap().message(), "reset");
}

// The fixed error values of the client and its base stay whole while the process exits: a thread that
// outlives main (a command's standard-input pump whose read returns late, a connection watcher) may
// still copy or compare one after the program's static objects were destroyed.
void checkFixedErrorsAtExit() {
  zervtest::afterStaticsDestroyed([] {
    // The table holds addresses, so each value is read when the callback runs and not when it is
    // registered.
    const std::pair<const base::Error*, std::string_view> kept[] = {
        {&base::io::ErrEOF, "EOF"},
        {&base::io::ErrUnexpectedEOF, "unexpected EOF"},
        {&base::net::ErrClosed, "use of closed network connection"},
        {&base::net::ErrTimeout, "i/o timeout"},
        {&base::ErrCanceled, "context canceled"},
        {&base::ErrDeadlineExceeded, "context deadline exceeded"},
        {&ErrNotSupported, "not supported by this Zerv API"},
        {&ErrBodyTooLarge, "answer exceeds the 64 MiB limit (67108864 bytes)"},
        {&ErrTwoFactorRequired, "two-factor authentication code required"},
        {&ErrNoRecommendation, "the project has no open rightsizing recommendation"},
    };
    for (const auto& [err, text] : kept) {
      // Copying, printing, wrapping and matching each touch the value's contents. std::_Exit ends
      // the process at once with code 3, running no further exit handlers, so the parent sees a
      // code other than 0.
      const base::Error copy = *err;
      if (copy.message() != text || !base::is(base::wrap(copy, "step"), *err)) std::_Exit(3);
    }
  });
  // std::exit runs the exit handlers and destroys the statics; code 0 stands unless the callback
  // ends the process with 3 first.
  std::exit(0);
}

TEST(Errors, FixedErrorsOutliveTheProcessExit) {
  // EXPECT_EXIT runs the statement in a child process, so the test runner itself survives the
  // exit.
  EXPECT_EXIT(checkFixedErrorsAtExit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zerv
