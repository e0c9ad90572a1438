// A create whose connection drops after the platform has read it, under the real Terraform CLI: the
// provider does not send it again behind the user's back.
#include <string>

#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using nlohmann::json;

std::string project(const std::string& label, const std::string& extra = "") {
  return "resource \"zerv_project\" \"" + label + "\" {\n  name      = \"" + label +
         "\"\n  type      = \"faas\"\n  runtime   = \"python\"\n  region_id = \"r1\"\n  handler   = \"app.main\"\n" +
         extra + "}\n";
}

TEST_F(TerraformAcceptance, ACreateWhoseConnectionDropsIsSentOnce) {
  // Project b is created after a, on the connection a's requests left open. The platform creates b,
  // then closes that connection without answering.
  platform.route("POST", "/api/projects", [](FakePlatform& p, const RecordedRequest& r) {
    if (FakePlatform::body(r).value("name", "") == "b") p.server().dropAfter("POST", "/api/projects");
    return FakePlatform::pass();
  });
  configure(project("a") + project("b", "  depends_on = [zerv_project.a]\n"));

  auto r = tf->apply();
  EXPECT_EQ(r.exit, 1) << r.text();
  expectShows(r, "Error: Create project failed");
  expectShows(r, "with zerv_project.b");
  expectShows(r, "POST " + platform.url() + "/api/projects");
  expectShows(r, "the request may have reached the server");
  expectShows(r, "can then be imported");

  std::size_t posts = 0;
  for (const auto& b : platform.bodies("POST", "/api/projects")) posts += b.is_object() && b.value("name", "") == "b" ? 1 : 0;
  EXPECT_EQ(posts, 1u);
  std::size_t held = platform.with([](json& recs) {
    std::size_t n = 0;
    for (const auto& [id, rec] : recs["projects"].items()) n += rec.value("name", "") == "b" ? 1 : 0;
    return n;
  });
  EXPECT_EQ(held, 1u);
  EXPECT_FALSE(tf->values("zerv_project.a").is_null());
  EXPECT_TRUE(tf->values("zerv_project.b").is_null());
}

}  // namespace
}  // namespace zervtest
