// Computed values that an in-place update of another attribute changes on the platform, under the real
// Terraform CLI against the fake platform: the update applies (no "inconsistent result after apply"), and
// a refresh right after finds the state already matching the platform.
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

struct UpdateCase {
  std::string what;
  std::string address;
  std::string create, update;
  // What the state holds after the update (checked against the platform's record by the row itself).
  std::function<void(FakePlatform&, const json& state)> updated;
};

class UpdatePromise : public TerraformAcceptance {
 protected:
  void runUpdate(const UpdateCase& c) {
    SCOPED_TRACE(c.what);
    configure(c.create);
    auto created = tf->apply();
    ASSERT_EQ(created.exit, 0) << created.text();
    configure(c.update);
    auto updated = tf->apply();
    ASSERT_EQ(updated.exit, 0) << updated.text();
    if (c.updated) c.updated(platform, tf->values(c.address));
    expectRefreshKeepsState("right after the update");
    expectNoChanges("after the update");
    expectExit(tf->destroy(), 0);
  }
};

std::string secretStore(const std::string& name) {
  return "resource \"zerv_secret_store\" \"s\" {\n  name = \"" + name +
         "\"\n  type = \"vault\"\n  settings = {\n    server = \"https://vault.example.test\"\n    role = \"app\"\n  "
         "}\n}\n";
}

TEST_F(UpdatePromise, ValuesTheUpdateChanges) {
  const std::vector<UpdateCase> cases = {
      {.what = "a renamed secret store gets the service account the platform names after it",
       .address = "zerv_secret_store.s",
       .create = secretStore("vault-main"),
       .update = secretStore("vault-next"),
       .updated =
           [](FakePlatform& p, const json& s) {
             EXPECT_EQ(s["kubernetes_name"], p.record("secret_stores", s["id"].get<std::string>())["kubernetes_name"]);
             EXPECT_EQ(s["kubernetes_name"], "zerv-store-vault-next");
           }},
  };
  for (const auto& c : cases) runUpdate(c);
}

}  // namespace
}  // namespace zervtest
