// zerv_domain: the verification loop (with a fake clock) and the copy of the platform's domain.
#include "internal/provider/domain_resource.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/fake_server.hpp"

namespace provider {
namespace {

using zervtest::Reply;

constexpr const char* kList =
    R"({"data":[{"id":"dm1","project_id":"p1","domain":"app.example.com","status":"pending","tls_mode":"none"}]})";

class VerifyLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto api = zerv::Client::New(zerv::Options{.APIURL = server.url(), .Token = "t", .Retries = -1});
    ASSERT_TRUE(api) << api.error().message();
    client = std::make_unique<Client>(api->withSleep([](base::Duration) {}), std::chrono::seconds(2));
    server.on("GET", "/api/projects/p1/domains", Reply::json(200, kList));
    clock.now = [this] { return start + elapsed; };
    clock.pause = [this](const base::Context&, base::Duration d) {
      pauses.push_back(d);
      elapsed += d;
      return base::Error();
    };
  }
  std::size_t attempts() {
    std::size_t n = 0;
    for (const auto& r : server.requests())
      if (r.method == "POST" && r.path == "/api/projects/p1/domains/dm1/verify") ++n;
    return n;
  }

  zervtest::FakeServer server;
  std::unique_ptr<Client> client;
  verifyClock clock;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  base::Duration elapsed{};
  std::vector<base::Duration> pauses;
  base::Context ctx = base::Context::background();
};

TEST_F(VerifyLoop, RetriesEveryFivePollIntervalsUntilTheLimit) {
  server.on("POST", "/api/projects/p1/domains/dm1/verify", Reply::json(422, R"({"message":"TXT record not found"})"));
  auto r = waitVerified(ctx, *client, "p1", "", "dm1", std::chrono::seconds(25), clock);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message(), "domain app.example.com is not verified: TXT record not found");
  ASSERT_TRUE(r.domain);
  EXPECT_EQ(r.domain->Status, "pending");
  // At once, then at 10 s, 20 s and 30 s; the attempt at 30 s is the first after the limit.
  EXPECT_EQ(attempts(), 4u);
  EXPECT_EQ(pauses, std::vector<base::Duration>(3, std::chrono::seconds(10)));
}

TEST_F(VerifyLoop, EndsAtTheFirstSuccessOrOtherError) {
  server.once("POST", "/api/projects/p1/domains/dm1/verify", Reply::json(422, R"({"message":"not yet"})"));
  server.once("POST", "/api/projects/p1/domains/dm1/verify",
              Reply::json(200, R"({"message":"ok","data":{"id":"dm1","domain":"app.example.com","status":"verified"}})"));
  auto r = waitVerified(ctx, *client, "p1", "", "dm1", std::chrono::minutes(1), clock);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.domain->Status, "verified");
  EXPECT_EQ(attempts(), 2u);

  server.clear();
  server.on("POST", "/api/projects/p1/domains/dm1/verify", Reply::json(403, R"({"message":"forbidden"})"));
  r = waitVerified(ctx, *client, "p1", "", "dm1", std::chrono::minutes(1), clock);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(attempts(), 1u);
  EXPECT_FALSE(r.domain);
}

TEST_F(VerifyLoop, ZeroLimitWaitsTenMinutesAndCancellationEndsThePause) {
  server.on("POST", "/api/projects/p1/domains/dm1/verify", Reply::json(422, R"({"message":"no"})"));
  auto r = waitVerified(ctx, *client, "p1", "", "dm1", base::Duration::zero(), clock);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(attempts(), 61u);  // 0 s, 10 s, ..., 600 s

  server.clear();
  server.on("GET", "/api/projects/p1/domains", Reply::json(200, kList));
  server.on("POST", "/api/projects/p1/domains/dm1/verify", Reply::json(422, R"({"message":"no"})"));
  auto [cctx, cancel] = base::withCancel(ctx);
  cancel();
  verifyClock real;  // the real pause, which returns at once for an ended context
  r = waitVerified(cctx, *client, "p1", "", "dm1", std::chrono::hours(1), real);
  ASSERT_TRUE(r.err);
  EXPECT_FALSE(base::as<zerv::DomainVerifyError>(r.err)) << r.err.message();
}

TEST(DomainModel, FromAPIKeepsTheConfiguredSpellingOfTheSameThing) {
  zerv::Domain d;
  d.ID = "dm1";
  d.ProjectID = "01HZX3K9Q6V8W2M4N7P5R1T0YA";
  d.Host = "App.Example.com.";
  d.TLSMode = "Cert-Manager";
  d.Status = "active";
  d.Verification = {"TXT", "_zerv.app.example.com", "token"};

  domainModel m;
  m.ProjectID = types::StringValue("01hzx3k9q6v8w2m4n7p5r1t0ya");
  m.Domain = types::StringValue("app.example.com");
  m.TLSMode = types::StringValue("cert-manager");
  m.Environment = types::StringValue("production");
  framework::Diagnostics diags;
  m.fromAPI(d, diags);
  EXPECT_FALSE(diags.hasError());
  EXPECT_EQ(m.ProjectID.valueString(), "01hzx3k9q6v8w2m4n7p5r1t0ya");
  EXPECT_EQ(m.Domain.valueString(), "app.example.com");
  EXPECT_EQ(m.TLSMode.valueString(), "cert-manager");
  EXPECT_EQ(m.Environment.valueString(), "production");
  EXPECT_EQ(m.VerificationName.valueString(), "_zerv.app.example.com");
  // No targets: an empty list, not null.
  ASSERT_TRUE(m.DNSTargets.isKnown());
  EXPECT_TRUE(m.DNSTargets.elements().empty());

  // A mode changed outside Terraform, or a value still unknown, takes the platform's text.
  d.TLSMode = "none";
  d.DNSTargets = {{"CNAME", "app.example.com", "edge.example.net"}};
  m.ProjectID = types::StringUnknown();
  m.fromAPI(d, diags);
  EXPECT_EQ(m.TLSMode.valueString(), "none");
  EXPECT_EQ(m.ProjectID.valueString(), "01HZX3K9Q6V8W2M4N7P5R1T0YA");
  ASSERT_EQ(m.DNSTargets.elements().size(), 1u);
  EXPECT_EQ(*m.DNSTargets.elements()[0].get("value"), framework::Value::StringVal("edge.example.net"));
}

}  // namespace
}  // namespace provider
