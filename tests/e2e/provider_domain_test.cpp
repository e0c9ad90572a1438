// zerv_domain end to end: the built provider, driven as Terraform drives it, against a small stateful
// fake of the platform's domain API.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/driver/plugin_driver.hpp"
#include "testing/fake_server.hpp"
#include "tests/e2e/provider_fixture.hpp"

namespace zervtest {
namespace {

using ::testing::HasSubstr;

// The platform side: the domains of project p1. It reports the project ID in capitals and host names
// with a capital first letter, as a platform may spell them.
class Platform {
 public:
  explicit Platform(FakeServer& s) : server(s) {
    server.on("GET", "/api/projects", Reply::json(200, R"({"data":[{"id":"p1","name":"web","slug":"web"}]})"));
    server.on("GET", "/api/projects/p1/domains", [this](const RecordedRequest&) {
      std::lock_guard l(mu);
      nlohmann::json list = nlohmann::json::array();
      for (const auto& [id, d] : domains.items()) list.push_back(d);
      return Reply::json(200, nlohmann::json{{"data", list}, {"meta", {{"eligible", true}}}}.dump());
    });
    server.on("POST", "/api/projects/p1/domains", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      if (!addError.empty()) return Reply::json(409, nlohmann::json{{"message", addError}}.dump());
      std::string host = nlohmann::json::parse(r.body).value("domain", "");
      std::string id = "dm" + std::to_string(++added);
      std::string spelled = host;
      spelled[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(spelled[0])));
      domains[id] = {{"id", id},
                     {"project_id", "P1"},
                     {"domain", spelled},
                     {"status", "pending"},
                     {"tls_mode", "none"},
                     {"url", "https://" + host},
                     {"verification", {{"type", "TXT"}, {"name", "_zerv." + host}, {"value", "tok-" + id}}},
                     {"dns_targets", {{{"type", "CNAME"}, {"name", host}, {"value", "edge.example.net"}}}}};
      return Reply::json(201, nlohmann::json{{"data", domains[id]}}.dump());
    });
    server.on("POST", "/api/projects/p1/domains/*/verify", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      std::string id = r.path.substr(0, r.path.rfind('/'));
      id = id.substr(id.rfind('/') + 1);
      ++verifies;
      if (refusals > 0) {
        --refusals;
        return Reply::json(422, R"({"message":"TXT record not found"})");
      }
      domains[id]["status"] = "verified";
      return Reply::json(200, nlohmann::json{{"message", "verified"}, {"data", domains[id]}}.dump());
    });
    server.on("PUT", "/api/projects/p1/domains/*/tls", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      std::string id = r.path.substr(0, r.path.rfind('/'));
      id = id.substr(id.rfind('/') + 1);
      tlsBodies.push_back(nlohmann::json::parse(r.body));
      domains[id]["tls_mode"] = tlsBodies.back()["mode"];
      return Reply::json(200, nlohmann::json{{"data", domains[id]}}.dump());
    });
    server.on("DELETE", "/api/projects/p1/domains/*", [this](const RecordedRequest& r) {
      std::lock_guard l(mu);
      domains.erase(r.path.substr(r.path.rfind('/') + 1));
      return Reply::json(204, "");
    });
  }
  FakeServer& server;
  std::mutex mu;
  nlohmann::json domains = nlohmann::json::object();
  std::vector<nlohmann::json> tlsBodies;
  int added = 0, verifies = 0, refusals = 0;
  std::string addError;
};

class ProviderDomain : public ProviderE2E {
 protected:
  ProviderDomain() : ProviderE2E("zerv_domain", "app") {}

  Platform platform{server};
};

TEST_F(ProviderDomain, VerifiedCreateTLSChangeAndDestroy) {
  platform.refusals = 2;
  Configuration cfg =
      config(R"({"project_id": "p1", "domain": "app.example.com", "tls_mode": "cert-manager", "verify": true})");
  ok(tf->apply(cfg));
  // Configured values reach state as written, although the platform spells them otherwise.
  EXPECT_EQ(attr("project_id"), Value::StringVal("p1"));
  EXPECT_EQ(attr("domain"), Value::StringVal("app.example.com"));
  EXPECT_EQ(attr("tls_mode"), Value::StringVal("cert-manager"));
  EXPECT_EQ(attr("id"), Value::StringVal("dm1"));
  EXPECT_EQ(attr("status"), Value::StringVal("verified"));
  EXPECT_EQ(attr("verification_type"), Value::StringVal("TXT"));
  EXPECT_EQ(attr("verification_name"), Value::StringVal("_zerv.app.example.com"));
  EXPECT_EQ(attr(Path::Root("dns_targets").at(0).attribute("value")), Value::StringVal("edge.example.net"));
  EXPECT_EQ(attr("verify_timeout"), Value::StringVal("10m"));
  EXPECT_EQ(platform.verifies, 3);  // two refusals, then verified
  ASSERT_EQ(platform.tlsBodies.size(), 1u);
  EXPECT_EQ(platform.tlsBodies[0], nlohmann::json({{"mode", "cert-manager"}}));
  EXPECT_TRUE(tf->plan(cfg).empty());

  // A TLS change is made in place; an update never verifies again.
  Configuration none =
      config(R"({"project_id": "p1", "domain": "app.example.com", "tls_mode": "none", "verify": true})");
  ok(tf->apply(none));
  EXPECT_EQ(attr("id"), Value::StringVal("dm1"));
  EXPECT_EQ(attr("tls_mode"), Value::StringVal("none"));
  EXPECT_EQ(platform.tlsBodies.size(), 2u);
  EXPECT_EQ(platform.verifies, 3);
  EXPECT_TRUE(tf->plan(none).empty());

  // Without tls_mode the mode the domain has stays.
  Configuration unset = config(R"({"project_id": "p1", "domain": "app.example.com", "verify": true})");
  EXPECT_TRUE(tf->plan(unset).empty());

  ok(tf->destroy(none));
  EXPECT_TRUE(tf->state().empty());
  EXPECT_TRUE(platform.domains.empty());
}

TEST_F(ProviderDomain, PlatformErrorsReachTerraform) {
  // Verification that keeps being refused: the domain stays in the state, the apply fails.
  platform.refusals = 1000;
  Configuration cfg =
      config(R"({"project_id": "p1", "domain": "app.example.com", "verify": true, "verify_timeout": "30ms"})");
  Diagnostics d = tf->apply(cfg);
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].summary, "Domain verification failed");
  EXPECT_EQ(d.errors()[0].detail, "domain App.example.com is not verified: TXT record not found");
  ASSERT_EQ(tf->state().count("zerv_domain.app"), 1u);
  EXPECT_TRUE(tf->state()["zerv_domain.app"].tainted);
  EXPECT_EQ(attr("status"), Value::StringVal("pending"));
  EXPECT_GE(platform.verifies, 2);

  // Removed outside Terraform: dropped at refresh.
  {
    std::lock_guard l(platform.mu);
    platform.domains = nlohmann::json::object();
  }
  ok(tf->refresh(cfg));
  EXPECT_TRUE(tf->state().empty());

  // The platform refuses the domain.
  platform.addError = "domain already taken";
  d = tf->apply(config(R"({"project_id": "p1", "domain": "app.example.com"})"));
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].summary, "Add domain failed");
  EXPECT_THAT(d.errors()[0].detail, HasSubstr("domain already taken"));
  EXPECT_TRUE(tf->state().empty());

  // Configuration checks.
  Diagnostics v = tf->validate(config(R"({"project_id": "p1", "domain": "App.example.com.", "tls_mode": "custom",
                                          "certificate": "PEM"})"));
  ASSERT_EQ(v.errorCount(), 2u) << v.toString();
  EXPECT_EQ(v.errors()[1].summary, "certificate and private_key required");
  v = tf->validate(config(R"({"project_id": "p1", "domain": "app.example.com", "private_key": "PEM"})"));
  ASSERT_EQ(v.errorCount(), 1u) << v.toString();
  EXPECT_EQ(v.errors()[0].summary, "certificate given without tls_mode custom");
  EXPECT_EQ(v.errors()[0].detail, "Set tls_mode = \"custom\" or remove the certificate.");
}

TEST_F(ProviderDomain, Import) {
  {
    std::lock_guard l(platform.mu);
    platform.domains["dm5"] = {{"id", "dm5"},           {"project_id", "p1"},      {"domain", "shop.example.com"},
                               {"status", "active"},    {"tls_mode", "cert-manager"}, {"url", "https://shop.example.com"},
                               {"verification", {{"type", "TXT"}, {"name", "_zerv.shop"}, {"value", "v"}}}};
  }
  Configuration cfg = config(R"({"project_id": "p1", "domain": "shop.example.com", "environment": "production"})");
  ok(tf->importResource(cfg, "zerv_domain.app", "web/production/Shop.Example.com."));
  EXPECT_EQ(attr("id"), Value::StringVal("dm5"));
  EXPECT_EQ(attr("project_id"), Value::StringVal("p1"));
  EXPECT_EQ(attr("environment"), Value::StringVal("production"));
  EXPECT_EQ(attr("tls_mode"), Value::StringVal("cert-manager"));
  EXPECT_EQ(attr("verify"), Value::BoolVal(false));
  EXPECT_TRUE(tf->plan(cfg).empty());

  Terraform other(Terraform::Options{.binary = binary});
  for (const char* id : {"web", "web/a/b/c", "/shop.example.com", "web/"}) {
    Diagnostics d = other.importResource(cfg, "zerv_domain.app", id);
    ASSERT_TRUE(d.hasError()) << id;
    EXPECT_EQ(d.errors()[0].summary, "Invalid import id") << id;
  }
  Diagnostics d = other.importResource(cfg, "zerv_domain.app", "web/nope.example.com");
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].summary, "Import domain failed");
  EXPECT_EQ(d.errors()[0].detail, R"(domain "nope.example.com" not found)");
}

}  // namespace
}  // namespace zervtest
