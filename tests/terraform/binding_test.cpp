// zerv_binding and zerv_binding_attachment under the real Terraform CLI, against the shared fake platform.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "testing/fake_platform_projects.hpp"
#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

using BindingAcceptance = TerraformAcceptance;

TEST_F(BindingAcceptance, EachTypeCreatedWaitedForAndDeleted) {
  configure(R"(
resource "zerv_binding" "kv" {
  name      = "cache"
  type      = "kv"
  region_id = "r1"
}
resource "zerv_binding" "object" {
  name      = "files"
  type      = "object"
  region_id = "r1"
  quota_gb  = 10
}
resource "zerv_binding" "shared" {
  name              = "orders"
  type              = "postgres"
  region_id         = "r1"
  statement_timeout = "500ms"
}
resource "zerv_binding" "dedicated" {
  name      = "ledger"
  type      = "postgres"
  region_id = "r1"
  plan      = "dedicated"
  instances = 2
  backups   = true
}
resource "zerv_binding" "external" {
  name   = "stripe"
  type   = "external"
  values = { STRIPE_KEY = "sk" }
}
)");
  expectExit(tf->apply(), 0);
  struct Case {
    const char* address;
    json settings;
  } cases[] = {
      {"zerv_binding.kv", {{"memory_mb", 64}}},
      {"zerv_binding.object", {{"quota_gb", 10}}},
      {"zerv_binding.shared", {{"storage_gb", 1}, {"connection_limit", 20}, {"statement_timeout", "500ms"}}},
      {"zerv_binding.dedicated",
       {{"storage_gb", 5}, {"connection_limit", 20}, {"statement_timeout", "30s"}, {"instances", 2}, {"backups", true}}},
      {"zerv_binding.external", json::object()},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    json v = tf->values(c.address);
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v["status"], "ready");
    json rec = platform.record("bindings", v["id"].get<std::string>());
    EXPECT_EQ(rec["status"], "ready");
    EXPECT_EQ(rec["settings"], c.settings);
    ids.push_back(v["id"].get<std::string>());
  }
  // Each create answered "provisioning" and was read again until ready.
  EXPECT_GE(platform.count("GET", "/api/bindings/"), 2 * ids.size());
  expectExit(tf->planDetailed(), 0);
  expectExit(tf->destroy(), 0);
  for (const auto& id : ids) EXPECT_EQ(platform.record("bindings", id)["status"], "deleting") << id;
}

TEST_F(BindingAcceptance, FailedProvisioningIsTainted) {
  platform.with([](json& r) {
    r["bindings"]["_provision"] = {{"status", "error"}, {"message", "no capacity"}};
  });
  configure(R"(
resource "zerv_binding" "b" {
  name      = "cache"
  type      = "kv"
  region_id = "r1"
}
)");
  auto r = tf->apply();
  expectExit(r, 1);
  EXPECT_THAT(r.text(), HasSubstr("Binding provisioning failed"));
  EXPECT_THAT(r.text(), HasSubstr("no capacity"));
  EXPECT_THAT(tf->stateFile(), HasSubstr(R"("status": "tainted")"));
  EXPECT_EQ(tf->values("zerv_binding.b")["status"], "error");
  auto plan = tf->plan();
  EXPECT_THAT(plan.text(), HasSubstr("is tainted, so must be replaced"));
}

TEST_F(BindingAcceptance, ChangesInPlaceSendOnlyWhatChanged) {
  auto kv = [](const std::string& memory) {
    return "resource \"zerv_binding\" \"b\" {\n  name = \"cache\"\n  type = \"kv\"\n  region_id = \"r1\"\n" + memory +
           "}\n";
  };
  configure(kv(""));
  expectExit(tf->apply(), 0);
  const std::string id = tf->values("zerv_binding.b")["id"].get<std::string>();
  configure(kv("  memory_mb = 128\n"));
  auto plan = tf->plan();
  EXPECT_THAT(plan.text(), HasSubstr("1 to change, 0 to destroy"));
  expectExit(tf->apply(), 0);
  auto sent = platform.bodies("PATCH", "/api/bindings/" + id);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (json{{"settings", {{"memory_mb", 128}}}}));
  expectExit(tf->planDetailed(), 0);
}

TEST_F(BindingAcceptance, ExternalValuesChangedAndEmptied) {
  auto ext = [](const std::string& values) {
    return "resource \"zerv_binding\" \"b\" {\n  name = \"stripe\"\n  type = \"external\"\n  values = " + values + "\n}\n";
  };
  configure(ext(R"({ KEY = "1" })"));
  expectExit(tf->apply(), 0);
  const std::string id = tf->values("zerv_binding.b")["id"].get<std::string>();
  struct Step {
    const char* hcl;
    json values;
  } steps[] = {{R"({ KEY = "2", SECRET = "s" })", {{"KEY", "2"}, {"SECRET", "s"}}}, {"{}", json::object()}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.hcl);
    configure(ext(s.hcl));
    expectExit(tf->apply(), 0);
    EXPECT_EQ(platform.bodies("PATCH", "/api/bindings/" + id).back(), (json{{"values", s.values}}));
    EXPECT_EQ(platform.record("binding_values", id), s.values);
    expectExit(tf->planDetailed(), 0);
  }
}

TEST_F(BindingAcceptance, ImportExternalWarnsAboutValues) {
  const std::string id = platform.newID();
  platform.put("bindings", id, {{"id", id}, {"name", "stripe"}, {"type", "external"}, {"status", "ready"},
                                {"env_keys", {"KEY"}}});
  configure(R"(
resource "zerv_binding" "b" {
  name   = "stripe"
  type   = "external"
  values = { KEY = "1" }
}
)");
  auto r = tf->run({"import", "zerv_binding.b", "stripe"});
  expectExit(r, 0);
  EXPECT_THAT(r.text(), HasSubstr("Values are write-only"));
  EXPECT_EQ(tf->values("zerv_binding.b")["id"], id);
  EXPECT_TRUE(tf->values("zerv_binding.b")["values"].is_null());
  // The next apply writes the configured values in place.
  expectExit(tf->planDetailed(), 2);
  expectExit(tf->apply(), 0);
  EXPECT_EQ(platform.bodies("PATCH", "/api/bindings/" + id).back(), (json{{"values", {{"KEY", "1"}}}}));
}

TEST_F(BindingAcceptance, DestroyOfADeletingBindingSendsNoDelete) {
  configure(R"(
resource "zerv_binding" "b" {
  name      = "cache"
  type      = "kv"
  region_id = "r1"
  wait      = false
}
)");
  expectExit(tf->apply(), 0);
  const std::string id = tf->values("zerv_binding.b")["id"].get<std::string>();
  platform.with([&](json& r) { r["bindings"][id]["status"] = "deleting"; });
  expectExit(tf->destroy(), 0);
  EXPECT_EQ(platform.count("DELETE", "/api/bindings/"), 0u);
}

// ---------------------------------------------------------------------------------------------

class AttachmentAcceptance : public TerraformAcceptance {
 protected:
  void SetUp() override {
    TerraformAcceptance::SetUp();
    if (IsSkipped()) return;
    project = platform.newID();
    seedProject(platform, {{"name", "Shop"}, {"service_type", "faas"}, {"runtime", "python"}, {"knative_region_id", "r1"}},
                {{"id", project}});
    platform.put("environments", "e1", {{"id", "e1"}, {"name", "staging"}, {"project_id", project}});
    for (const char* name : {"orders", "cache"}) {
      std::string id = platform.newID();
      platform.put("bindings", id,
                   {{"id", id}, {"name", name}, {"type", "postgres"}, {"status", "ready"}, {"env_keys", {"DATABASE_URL"}}});
      bindingIDs.push_back(id);
    }
  }
  // One attachment "a" of orders to the project, with `extra` lines inside the block.
  void attach(const std::string& extra) {
    configure("resource \"zerv_binding_attachment\" \"a\" {\n  project_id = \"" + project + "\"\n  binding_id = \"" +
              bindingIDs[0] + "\"\n" + extra + "}\n");
  }

  std::string project;
  std::vector<std::string> bindingIDs;
};

TEST_F(AttachmentAcceptance, PrefixAndCredentialsInPlaceThenDetach) {
  attach("");
  expectExit(tf->apply(), 0);
  const std::string id = tf->values("zerv_binding_attachment.a")["id"].get<std::string>();
  EXPECT_EQ(tf->values("zerv_binding_attachment.a")["credentials"], "static");
  const std::string path = "/api/projects/" + project + "/bindings/" + id;

  attach("  env_prefix = \"ORDERS_\"\n  credentials = \"dynamic\"\n");
  auto plan = tf->plan();
  EXPECT_THAT(plan.text(), HasSubstr("1 to change, 0 to destroy"));
  expectExit(tf->apply(), 0);
  auto sent = platform.bodies("PATCH", path);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (json{{"env_prefix", "ORDERS_"}}));  // the prefix first
  EXPECT_EQ(sent[1], (json{{"credentials", "dynamic"}}));
  EXPECT_EQ(tf->values("zerv_binding_attachment.a")["env_names"], (json{"ORDERS_DATABASE_URL"}));
  expectExit(tf->planDetailed(), 0);

  expectExit(tf->destroy(), 0);
  EXPECT_TRUE(platform.record("binding_attachments", id).is_null());
}

TEST_F(AttachmentAcceptance, ProductionIsTheOwnWorkloadOtherEnvironmentsReplace) {
  attach("");
  expectExit(tf->apply(), 0);
  attach("  environment = \"production\"\n");
  auto plan = tf->plan();
  EXPECT_THAT(plan.text(), HasSubstr("1 to change, 0 to destroy"));
  EXPECT_THAT(plan.text(), Not(HasSubstr("must be replaced")));
  expectExit(tf->apply(), 0);
  expectExit(tf->planDetailed(), 0);

  attach("  environment = \"staging\"\n");
  plan = tf->plan();
  EXPECT_THAT(plan.text(), HasSubstr("must be replaced"));
  expectExit(tf->apply(), 0);
  const std::string id = tf->values("zerv_binding_attachment.a")["id"].get<std::string>();
  EXPECT_EQ(platform.record("binding_attachments", id)["environment_id"], "e1");
  EXPECT_EQ(tf->values("zerv_binding_attachment.a")["environment"], "staging");
  expectExit(tf->planDetailed(), 0);
}

TEST_F(AttachmentAcceptance, ImportByTwoAndThreeParts) {
  platform.put("binding_attachments", "a1",
               {{"id", "a1"}, {"binding_id", bindingIDs[0]}, {"project_id", project}, {"env_prefix", "ORDERS_"}});
  platform.put("binding_attachments", "a2",
               {{"id", "a2"}, {"binding_id", bindingIDs[1]}, {"project_id", project}, {"env_prefix", ""},
                {"environment_id", "e1"}, {"environment", "staging"}});
  configure("resource \"zerv_binding_attachment\" \"a\" {\n  project_id = \"" + project + "\"\n  binding_id = \"" +
            bindingIDs[0] + "\"\n  env_prefix = \"ORDERS_\"\n}\n" +
            "resource \"zerv_binding_attachment\" \"b\" {\n  project_id = \"" + project + "\"\n  binding_id = \"" +
            bindingIDs[1] + "\"\n  environment = \"staging\"\n}\n");
  expectExit(tf->run({"import", "zerv_binding_attachment.a", "shop/orders"}), 0);
  expectExit(tf->run({"import", "zerv_binding_attachment.b", "shop/staging/cache"}), 0);
  EXPECT_EQ(tf->values("zerv_binding_attachment.a")["id"], "a1");
  EXPECT_EQ(tf->values("zerv_binding_attachment.b")["id"], "a2");
  EXPECT_EQ(tf->values("zerv_binding_attachment.b")["environment"], "staging");
  expectExit(tf->planDetailed(), 0);

  auto bad = tf->run({"import", "zerv_binding_attachment.a", "shop"});
  expectExit(bad, 1);
  EXPECT_THAT(bad.text(), HasSubstr("Invalid import id"));
}

TEST_F(AttachmentAcceptance, TwoAttachmentsOfOneProjectAreSerialised) {
  // Each attach answer takes a while; an attach of the project that arrives before the previous one
  // was answered counts as an overlap.
  platform.with([](json& r) { r["binding_attachments"]["_delay_ms"] = 300; });
  std::string body;
  for (int i = 0; i < 2; ++i)
    body += "resource \"zerv_binding_attachment\" \"a" + std::to_string(i) + "\" {\n  project_id = \"" + project +
            "\"\n  binding_id = \"" + bindingIDs[static_cast<std::size_t>(i)] + "\"\n}\n";
  configure(body);
  expectExit(tf->apply(), 0);
  EXPECT_EQ(platform.count("POST", "/api/projects/" + project + "/bindings"), 2u);
  EXPECT_EQ(platform.with([](json& r) { return r["binding_attachments"].value("_overlaps", 0); }), 0);
}

}  // namespace
}  // namespace zervtest
