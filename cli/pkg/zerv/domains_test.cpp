/*
 * Runs the domain functions against a fake API server, with canned answers registered per method
 * and path, and checks both the results and the requests that went out. Each test builds its own
 * API object, so routes and recorded requests do not carry over. The routes include the /api
 * prefix, which the functions under test do not put in their paths. Tests with several phases call
 * server.clear() to drop the earlier routes; the failed re-read case depends on the list route
 * being gone.
 */
#include "cli/pkg/zerv/domains.hpp"

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using namespace areatest;

// Four domains chosen for the matching rules: IDs in lower and upper case, and one host,
// two.example.com., stored with its trailing dot.
constexpr const char* kList =
    R"({"data":[{"id":"dom1","domain":"shop.example.com","status":"pending"},{"id":"DOM2","domain":"api.example.com"},
                {"id":"x","domain":"two.example.com."},
                {"id":"01J0FAKE00000000000000000A","domain":"ulid.example.com"}],"meta":{"eligible":true,"default_host":"p1.fn.example"}})";

// The reference is spelled exactly like d2's host, yet it is still ambiguous: hosts are compared
// without case, so d1 matches as well and neither spelling is preferred.
TEST(Domains, FindNamesNoneOfSeveralHosts) {
  API api;
  api.server.on("GET", "/api/projects/p1/domains",
                json(R"({"data":[{"id":"d1","domain":"Shop.example.com"},{"id":"d2","domain":"shop.example.com"}]})"));
  auto c = api.client();
  auto d = FindDomain(c, bg(), "p1", "shop.example.com");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), R"(domain "shop.example.com" is ambiguous: it matches several domains without regard )"
                                 R"(to case (Shop.example.com (d1), shop.example.com (d2)); use the ID)");
}

TEST(Domains, FindComparesIDsAsWrittenAndHostsWithoutCase) {
  API api;
  api.server.on("GET", "/api/projects/p1/domains", json(kList));
  auto c = api.client();
  struct Case {
    std::string ref, want;  // want empty: not found, with that error text
    std::string missing{};
  };
  // "two.example.com.." loses one dot and so equals the stored host of x. In the not-found rows
  // the error text shows the reference after trimming, lower-casing and dot removal, so DOM1 is
  // reported as dom1.
  const Case cases[] = {
      {"  SHOP.Example.COM. ", "dom1"},
      {"two.example.com..", "x"},
      // IDs as the platform writes them (its IDs are ULIDs in capitals), blanks around them trimmed.
      {"DOM2", "DOM2"},
      {" 01J0FAKE00000000000000000A ", "01J0FAKE00000000000000000A"},
      // An ID is not folded: another letter case names no domain.
      {"DOM1", "", "domain \"dom1\" not found"},
      {"dom2", "", "domain \"dom2\" not found"},
      {" Nope.Example. ", "", "domain \"nope.example\" not found"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.ref);
    auto d = FindDomain(c, bg(), "p1", tc.ref);
    // EXPECT does not end the test, so the value or error is read only behind its own check and
    // the remaining rows still run.
    if (tc.want.empty()) {
      EXPECT_FALSE(d);
      if (!d) {
        EXPECT_EQ(d.error().message(), tc.missing);
      }
    } else {
      EXPECT_TRUE(d) << (d ? "" : d.error().message());
      if (d) {
        EXPECT_EQ(d->ID, tc.want);
      }
    }
  }

  // Unlike FindDomain, GetDomain compares IDs only. The miss must be a NotFoundError, so that
  // callers can tell it from a failed request.
  EXPECT_TRUE(GetDomain(c, bg(), "p1", "DOM2"));
  auto notExact = GetDomain(c, bg(), "p1", "dom2");
  ASSERT_FALSE(notExact);
  EXPECT_NE(base::as<NotFoundError>(notExact.error()), nullptr);
}

TEST(Domains, ListAndAddWithAndWithoutEnvironment) {
  API api;
  api.server.on("GET", "/api/projects/p1/domains", json(kList));
  api.server.on("POST", "/api/projects/p1/domains", json(R"({"data":{"id":"d9","domain":"new.example"}})"));
  auto c = api.client();
  auto list = ListEnvironmentDomains(c, bg(), "p1", "qa");
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->Domains.size(), 4u);
  EXPECT_TRUE(list->Meta.Eligible);
  EXPECT_EQ(list->Meta.DefaultHost, "p1.fn.example");
  ASSERT_TRUE(AddDomain(c, bg(), "p1", "new.example"));
  ASSERT_TRUE(AddEnvironmentDomain(c, bg(), "p1", "qa", "new.example"));
  // Requests are recorded in call order: the list, the add without an environment, then the add
  // for qa.
  auto reqs = api.requests();
  EXPECT_EQ(reqs[0].query, "environment=qa");
  EXPECT_EQ(reqs[1].body, R"({"domain":"new.example"})");
  EXPECT_EQ(reqs[2].body, R"({"domain":"new.example","environment":"qa"})");

  api.server.clear();
  // The same 404 answers both adds below; only the call that named qa has it turned into an
  // environment error.
  api.server.on("POST", "/api/projects/p1/domains", json(R"({"message":"x","code":"environment_not_found"})", 404));
  auto envGone = AddEnvironmentDomain(c, bg(), "p1", "qa", "new.example");
  ASSERT_FALSE(envGone);
  EXPECT_EQ(envGone.error().message(), "environment \"qa\" not found");
  // With no environment given, the APIError comes through as it is, and it must not be taken for
  // ErrNotSupported.
  auto plain404 = AddDomain(c, bg(), "p1", "new.example");
  ASSERT_FALSE(plain404);
  EXPECT_NE(base::as<APIError>(plain404.error()), nullptr);
  EXPECT_FALSE(base::is(plain404.error(), ErrNotSupported));
}

TEST(Domains, TLSBodies) {
  API api;
  api.server.on("PUT", "/api/projects/p1/domains/dom1/tls", json(R"({"data":{"id":"dom1","tls_mode":"custom"}})"));
  auto c = api.client();
  // The certificate and key are passed here but must stay out of the body, because the mode is not
  // custom.
  ASSERT_TRUE(SetDomainTLS(c, bg(), "p1", "dom1", "cert-manager", "CERT", "KEY"));
  // With custom, empty strings must still appear as members of the body.
  auto d = SetDomainTLS(c, bg(), "p1", "dom1", "custom", "", "");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->TLSMode, "custom");
  auto reqs = api.requests();
  EXPECT_EQ(reqs[0].body, R"({"mode":"cert-manager"})");
  EXPECT_EQ(reqs[1].body, R"({"mode":"custom","certificate":"","privateKey":""})");
}

TEST(Domains, VerifyRefusalReturnsTheDomainAndTheReason) {
  API api;
  api.server.on("POST", "/api/projects/p1/domains/dom1/verify", json(R"({"message":"TXT record not found"})", 422));
  // The 422 sets off a re-read, so the list route is needed as well. The refusal carries no
  // status_message, so finding "waiting" proves that the returned domain came from the list.
  api.server.on("GET", "/api/projects/p1/domains",
                json(R"({"data":[{"id":"dom1","domain":"shop.example.com","status":"pending","status_message":"waiting"}]})"));
  auto c = api.client();
  auto v = VerifyEnvironmentDomain(c, bg(), "p1", "qa", "dom1");
  ASSERT_TRUE(v.domain);
  EXPECT_EQ(v.domain->StatusMessage, "waiting");
  auto* ve = base::as<DomainVerifyError>(v.err);
  ASSERT_NE(ve, nullptr) << v.err.message();
  EXPECT_EQ(v.err.message(), "domain shop.example.com is not verified: TXT record not found");
  auto reqs = api.requests();
  EXPECT_EQ(reqs[0].query, "");  // the verification itself never carries the environment
  EXPECT_EQ(reqs[1].query, "environment=qa");

  api.server.clear();
  // No list route is needed: a 403 is returned directly, without a re-read.
  api.server.on("POST", "/api/projects/p1/domains/dom1/verify", json(R"({"message":"no"})", 403));
  auto other = VerifyDomain(c, bg(), "p1", "dom1");
  EXPECT_FALSE(other.domain);
  EXPECT_TRUE(statusIs(other.err, 403));

  api.server.clear();
  api.server.on("POST", "/api/projects/p1/domains/dom1/verify", json(R"({"message":"TXT"})", 422));
  auto noReread = VerifyDomain(c, bg(), "p1", "dom1");  // the list fails: the 422 itself
  EXPECT_FALSE(noReread.domain);
  // The caller still sees the 422, but not as a DomainVerifyError, since there is no re-read
  // domain to put in it.
  EXPECT_TRUE(statusIs(noReread.err, 422));
  EXPECT_EQ(base::as<DomainVerifyError>(noReread.err), nullptr);

  api.server.clear();
  api.server.on("POST", "/api/projects/p1/domains/dom1/verify", json(R"({"message":"ok","data":{"id":"dom1","status":"verified"}})"));
  // On success the domain comes from the data member of the verify answer, so again no list route
  // is needed.
  auto ok = VerifyDomain(c, bg(), "p1", "dom1");
  EXPECT_FALSE(ok.err) << ok.err.message();
  EXPECT_EQ(ok.domain->Status, "verified");
}

// No route is set up, because the call must end before anything is sent. The empty request log
// proves that the ID was refused locally and that the error did not come from the server.
TEST(Domains, DeleteRefusesUnsafeDomainID) {
  API api;
  auto c = api.client();
  EXPECT_TRUE(DeleteDomain(c, bg(), "p1", "../p2"));
  EXPECT_TRUE(api.requests().empty());
}

}  // namespace
}  // namespace zerv
