// zerv_domain under the real Terraform CLI.
#include <string>

#include "testing/fake_platform_projects.hpp"
#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using nlohmann::json;

std::string domain(const std::string& host, const std::string& tls) {
  return "resource \"zerv_domain\" \"app\" {\n  project_id = \"p1\"\n  domain     = \"" + host +
         "\"\n  tls_mode   = \"" + tls + "\"\n}\n";
}

TEST_F(TerraformAcceptance, DomainLifecycle) {
  seedWebProject(platform);
  auto record = [](FakePlatform& p, const json& s) { return p.record("domains", "p1")[s.value("id", "")]; };
  runLifecycle({
      .address = "zerv_domain.app",
      .create = domain("app.example.com", "none"),
      .created =
          [&](FakePlatform& p, const json& s) {
            EXPECT_EQ(record(p, s)["domain"], "App.example.com");
            // The configured spellings stay in the state.
            EXPECT_EQ(s["domain"], "app.example.com");
            EXPECT_EQ(s["project_id"], "p1");
            EXPECT_EQ(s["verification_name"], "_zerv.app.example.com");
          },
      .update = domain("app.example.com", "cert-manager"),
      .updateShows = "~ tls_mode",
      .updated = [&](FakePlatform& p, const json& s) { EXPECT_EQ(record(p, s)["tls_mode"], "cert-manager"); },
      .replace = domain("www.example.com", "cert-manager"),
      .replaceShows = "# zerv_domain.app must be replaced",
      .drift =
          [](FakePlatform& p, const json& s) {
            p.with([&](json& r) { r["domains"]["p1"][s["id"].get<std::string>()]["tls_mode"] = "none"; });
          },
      .driftShows = "~ tls_mode",
      // By the domain's ID: the state takes the host from the platform's answer, as a configuration spells it.
      .importID = [](const json& s) { return "web/" + s["id"].get<std::string>(); },
      .exists = [&](FakePlatform& p, const json& s) { return !record(p, s).is_null(); },
  });
}

}  // namespace
}  // namespace zervtest
