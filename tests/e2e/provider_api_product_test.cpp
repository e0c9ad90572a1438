// zerv_api_consumer, zerv_api_key and zerv_api_plan end to end: the built provider, driven as Terraform
// drives it, against the shared fake platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/api_product_fixture.hpp"

namespace zervtest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class ProviderAPIProduct : public APIProductE2E {
 protected:
  static constexpr const char* kConsumer = "zerv_api_consumer.acme";
  static constexpr const char* kKey = "zerv_api_key.prod";
  static constexpr const char* kPlan = "zerv_api_plan.gold";
  ResourceBlock consumer(const std::string& extra = "") {
    return {"zerv_api_consumer", "acme", R"({"name": "Acme")" + extra + "}"};
  }
  ResourceBlock key(const std::string& extra = "") {
    return {"zerv_api_key", "prod", R"({"consumer_id": "${zerv_api_consumer.acme.id}", "name": "production")" + extra + "}"};
  }
};

TEST_F(ProviderAPIProduct, AnAnswerWithoutTheObjectSavesNothing) {
  struct Case {
    std::vector<ResourceBlock> resources;
    const char* path;
    const char* address;
    const char* summary;
  } cases[] = {
      {{consumer()}, "/api/api-consumers", kConsumer, "Create API consumer failed"},
      {{{"zerv_api_plan", "gold", R"({"name": "gold"})"}}, "/api/api-plans", kPlan, "Create API plan failed"},
      {{consumer(), key()}, "/api/api-consumers/*/keys", kKey, "Create API key failed"},
  };
  for (const auto& c : cases) {
    platform.server().once("POST", c.path, Reply::json(201, "{}"));
    Diagnostics d = tf->apply(config(c.resources));
    EXPECT_TRUE(d.hasError()) << c.address;
    if (!d.hasError()) continue;
    EXPECT_EQ(d.errors()[0].summary, c.summary);
    EXPECT_TRUE(tf->stateValue(c.address).isNull()) << c.address;
  }
  // An update answered without the plan keeps the state's plan (and its ID).
  ok(tf->apply(config({{"zerv_api_plan", "gold", R"({"name": "gold"})"}})));
  const std::string id = text(kPlan, "id");
  platform.server().once("PATCH", "/api/api-plans/*", Reply::json(200, "{}"));
  Diagnostics d = tf->apply(config({{"zerv_api_plan", "gold", R"({"name": "gold", "quota_per_day": 5})"}}));
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].summary, "Update API plan failed");
  EXPECT_EQ(text(kPlan, "id"), id);
}

TEST_F(ProviderAPIProduct, ConsumerWithMetadata) {
  Configuration cfg = config({consumer(R"(, "email": "Billing@Acme.example", "metadata": {"tier": "gold", "seats": "5"})")});
  ok(tf->apply(cfg));
  const std::string id = text(kConsumer, "id");
  json rec = platform.record("api_consumers", id);
  EXPECT_EQ(rec["metadata"], json({{"seats", "5"}, {"tier", "gold"}}));
  EXPECT_EQ(text(kConsumer, "status"), "active");

  // Another client stores the seats as a number and lower-cases the address: the same values.
  platform.with([&](json& r) {
    r["api_consumers"][id]["metadata"]["seats"] = 5;
    r["api_consumers"][id]["email"] = "billing@acme.example";
    return 0;
  });
  EXPECT_TRUE(noChange(cfg));
  // Suspended elsewhere: status is left to the platform while it is not configured.
  platform.with([&](json& r) { return r["api_consumers"][id]["status"] = "suspended", 0; });
  EXPECT_TRUE(noChange(cfg));

  Configuration changed = config({consumer(R"(, "metadata": {"tier": "silver"}, "status": "active")")});
  ok(tf->apply(changed));
  rec = platform.record("api_consumers", id);
  EXPECT_EQ(rec["metadata"], json({{"tier", "silver"}}));
  EXPECT_FALSE(rec.contains("email")) << "a removed address is cleared";
  EXPECT_EQ(rec["status"], "active");
  EXPECT_TRUE(noChange(changed));

  ok(tf->destroy(changed));
  EXPECT_TRUE(platform.record("api_consumers", id).is_null());

  // An import of a consumer the platform does not know shows the platform's own message; only an API
  // without the area reads as not supported.
  Diagnostics gone = tf->importResource(changed, kConsumer, id);
  ASSERT_TRUE(gone.hasError());
  EXPECT_EQ(gone.errors()[0].summary, "Import API consumer failed");
  EXPECT_EQ(gone.errors()[0].detail,
            "GET /api-consumers/" + id + ": 404 API consumer not found (api_consumer_not_found)");
  Diagnostics keyGone = tf->importResource(config({consumer(), key()}), kKey, id + "/k1");
  ASSERT_TRUE(keyGone.hasError());
  EXPECT_EQ(keyGone.errors()[0].summary, "Import API key failed");
  EXPECT_THAT(keyGone.errors()[0].detail, HasSubstr(": 404 API consumer not found"));
  platform.server().once("GET", "/api/api-consumers/*", Reply::json(404, R"({"message":"no route"})"));
  Diagnostics area = tf->importResource(changed, kConsumer, id);
  ASSERT_TRUE(area.hasError());
  EXPECT_EQ(area.errors()[0].detail, "not supported by this Zerv API");
}

TEST_F(ProviderAPIProduct, KeyTextOnlyFromCreateAndRotationsAreFollowed) {
  Configuration cfg = config({consumer(), key(R"(, "expires_at": "2027-01-01T01:00:00+01:00")")});
  ok(tf->apply(cfg));
  const std::string first = text(kKey, "id");
  EXPECT_THAT(text(kKey, "key"), StartsWith("zk_live_"));
  EXPECT_EQ(text(kKey, "prefix"), text(kKey, "key").substr(0, 11));
  EXPECT_EQ(text(kKey, "expires_at"), "2027-01-01T01:00:00+01:00");
  platform.with([&](json& r) { return r["api_keys"][first]["expires_at"] = "2027-01-01T00:00:00Z", 0; });
  EXPECT_TRUE(noChange(cfg)) << "the same instant";

  // Rotated twice outside Terraform; the first key is revoked at the end of its overlap.
  const std::string consumerID = text(kConsumer, "id");
  platform.with([&](json& r) {
    r["api_keys"]["K2"] = {{"id", "K2"}, {"consumer_id", consumerID}, {"name", "production"}, {"prefix", "zk_live_K2x"},
                           {"status", "revoked"}, {"rotated_from_id", first}, {"revoked_at", "2026-02-01T00:00:00Z"}};
    r["api_keys"]["K3"] = {{"id", "K3"}, {"consumer_id", consumerID}, {"name", "production"}, {"prefix", "zk_live_K3x"},
                           {"status", "active"}, {"rotated_from_id", "K2"}, {"expires_at", "2027-01-01T00:00:00Z"}};
    r["api_keys"][first]["status"] = "revoked";
    r["api_keys"][first]["revoked_at"] = "2026-02-01T00:00:00Z";
    return 0;
  });
  Diagnostics refreshed = tf->refresh(cfg);
  ok(refreshed);
  EXPECT_EQ(summaries(refreshed.warnings()), "API key rotated outside Terraform");
  EXPECT_THAT(refreshed.warnings()[0].detail, HasSubstr("the state follows the new key zk_live_K3x… (K3)"));
  EXPECT_EQ(text(kKey, "id"), "K3");
  EXPECT_TRUE(attr(kKey, "key").isNull());
  EXPECT_TRUE(noChange(cfg));

  // Revoked elsewhere: the next apply makes a new key.
  platform.with([](json& r) { return r["api_keys"]["K3"]["status"] = "revoked", 0; });
  EXPECT_EQ(action(cfg, kKey), Action::Create);

  // Import: the key itself is not in the state.
  tf->state().erase(kKey);
  Diagnostics imported = tf->importResource(cfg, kKey, consumerID + "/" + first);
  ASSERT_TRUE(imported.hasError()) << "a revoked key";
  EXPECT_THAT(imported.errors()[0].detail, HasSubstr("is revoked."));
  platform.with([&](json& r) {
    r["api_keys"]["K3"]["status"] = "active";
    return 0;
  });
  imported = tf->importResource(cfg, kKey, consumerID + "/K3");
  ok(imported);
  EXPECT_EQ(summaries(imported.warnings()), "Key not imported");
  EXPECT_TRUE(attr(kKey, "key").isNull());
  for (const char* bad : {"abc", "abc/", "/k1"}) {
    tf->state().erase(kKey);
    Diagnostics d = tf->importResource(cfg, kKey, bad);
    ASSERT_TRUE(d.hasError()) << bad;
    EXPECT_EQ(d.errors()[0].summary, "Invalid import id") << bad;
  }
}

TEST_F(ProviderAPIProduct, PlanBurstFollowsTheRateAndQuotaBoundsAreExact) {
  Configuration cfg = config({{"zerv_api_plan", "gold",
                               R"({"name": "gold", "rate_per_second": 50, "quota_per_month": 10000000000000})"}});
  ok(tf->apply(cfg));
  const std::string id = text(kPlan, "id");
  json rec = platform.record("api_plans", id);
  EXPECT_EQ(rec["burst"], 50);
  EXPECT_EQ(rec["quota_per_month"], 10000000000000LL);
  EXPECT_EQ(attr(kPlan, "burst"), Value::NumberIntVal(50));

  // Another client raised the burst: kept while the rate stays, followed when it changes.
  platform.with([&](json& r) { return r["api_plans"][id]["burst"] = 80, 0; });
  EXPECT_TRUE(noChange(cfg));
  Configuration faster = config({{"zerv_api_plan", "gold", R"({"name": "gold", "rate_per_second": 60})"}});
  ok(tf->apply(faster));
  rec = platform.record("api_plans", id);
  EXPECT_EQ(rec["burst"], 60);
  EXPECT_FALSE(rec.contains("quota_per_month")) << "a removed quota is cleared";

  struct Bad {
    const char* body;
    const char* summary;
  } bad[] = {
      {R"({"name": "x", "quota_per_month": 10000000000001})", "Invalid Attribute Value"},
      {R"({"name": "x", "quota_per_day": 1000000000001})", "Invalid Attribute Value"},
      {R"({"name": "x", "rate_per_second": 50, "burst": 40})", "burst below rate_per_second"},
      {R"({"name": "x", "burst": 40})", "burst without rate_per_second"},
  };
  for (const auto& b : bad) {
    Diagnostics d = tf->validate(config({{"zerv_api_plan", "gold", b.body}}));
    EXPECT_TRUE(d.hasError()) << b.body;
    if (!d.hasError()) continue;
    EXPECT_EQ(d.errors()[0].summary, b.summary) << b.body;
  }
  ok(tf->validate(config({{"zerv_api_plan", "gold",
                           R"({"name": "x", "quota_per_day": 1000000000000, "rate_per_second": 50, "burst": 50})"}})));

  tf->state().erase(kPlan);
  Diagnostics none = tf->importResource(cfg, kPlan, "nope");
  ASSERT_TRUE(none.hasError());
  EXPECT_EQ(none.errors()[0].detail, R"(API plan "nope" not found)");
  ok(tf->importResource(cfg, kPlan, id));
  EXPECT_EQ(attr(kPlan, "burst"), Value::NumberIntVal(60));
}

}  // namespace
}  // namespace zervtest
