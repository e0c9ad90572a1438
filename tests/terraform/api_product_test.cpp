// zerv_api_consumer, zerv_api_key and zerv_api_plan under the real Terraform CLI, against the shared fake
// platform.
#include <gmock/gmock.h>

#include <atomic>
#include <memory>
#include <string>

#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using json = nlohmann::json;

// The tests write a configuration, run Terraform on it, and compare two views of the outcome: the
// attributes in Terraform's state, read with tf->values, and the record the platform holds, read
// with platform.record. Edits through platform.with stand for changes made outside Terraform; a
// later detailed plan must exit 0 where only the spelling differs, or show the drift where the
// value does. The three lifecycle tests hand configurations, expected plan text and callbacks to
// runLifecycle, with small builders supplying the HCL. This shared consumer has a mixed-case
// e-mail and a numeric-looking metadata string so that both kinds of re-spelling can be tried on
// it.
const char* kConsumer = R"(
resource "zerv_api_consumer" "acme" {
  name     = "Acme"
  email    = "Billing@Acme.example"
  metadata = { tier = "gold", seats = "5" }
}
)";

TEST_F(TerraformAcceptance, APIConsumerWithMetadata) {
  configure(kConsumer);
  expectExit(tf->apply(), 0);
  const std::string id = tf->values("zerv_api_consumer.acme")["id"];
  EXPECT_EQ(platform.record("api_consumers", id)["metadata"], json({{"seats", "5"}, {"tier", "gold"}}));
  // The same values in another form: the number 5 for the configured string "5", and the e-mail in
  // lower case. Neither may count as a change.
  platform.with([&](json& r) {
    r["api_consumers"][id]["metadata"]["seats"] = 5;
    r["api_consumers"][id]["email"] = "billing@acme.example";
    return 0;
  });
  // A detailed plan exits 0 when nothing would change and 2 when there is a diff, so 0 proves both
  // re-spellings were accepted.
  expectExit(tf->planDetailed(), 0);
  // Leaving email out must clear it on the platform, while metadata is given but empty. If the
  // empty map came back as null, the next plan would show a diff.
  configure(R"(
resource "zerv_api_consumer" "acme" {
  name     = "Acme"
  metadata = {}
}
)");
  expectExit(tf->apply(), 0);
  EXPECT_FALSE(platform.record("api_consumers", id).contains("email"));
  EXPECT_EQ(tf->values("zerv_api_consumer.acme")["metadata"], json::object()) << "an empty map stays empty";
  expectExit(tf->planDetailed(), 0);
  expectExit(tf->destroy(), 0);
  EXPECT_TRUE(platform.record("api_consumers", id).is_null());
}

TEST_F(TerraformAcceptance, APIKeyFollowsRotationsAndImportHasNoKey) {
  configure(std::string(kConsumer) + R"(
resource "zerv_api_key" "prod" {
  consumer_id = zerv_api_consumer.acme.id
  name        = "production"
  expires_at  = "2027-01-01T01:00:00+01:00"
}
)");
  expectExit(tf->apply(), 0);
  json key = tf->values("zerv_api_key.prod");
  const std::string first = key["id"], consumerID = key["consumer_id"];
  EXPECT_THAT(key["key"].get<std::string>(), StartsWith("zk_live_"));
  // 01:00 at +01:00 is 00:00 UTC, so this is the configured instant written differently. The comma
  // makes the lambda return 0 instead of a json value.
  platform.with([&](json& r) { return r["api_keys"][first]["expires_at"] = "2027-01-01T00:00:00Z", 0; });
  expectExit(tf->planDetailed(), 0);

  // Plays a rotation done elsewhere: the successor K2 points back to the first key through
  // rotated_from_id, and the first key becomes revoked. That link is what ties the resource in
  // state to its new id.
  platform.with([&](json& r) {
    r["api_keys"]["K2"] = {{"id", "K2"}, {"consumer_id", consumerID}, {"name", "production"}, {"prefix", "zk_live_K2x"},
                           {"status", "active"}, {"rotated_from_id", first}, {"expires_at", "2027-01-01T00:00:00Z"}};
    r["api_keys"][first]["status"] = "revoked";
    r["api_keys"][first]["revoked_at"] = "2026-02-01T00:00:00Z";
    return 0;
  });
  // A refresh-only apply saves what was read into the state without changing the platform, so the
  // new id can be checked afterwards.
  auto refreshed = tf->run({"apply", "-refresh-only", "-auto-approve"});
  expectExit(refreshed, 0);
  EXPECT_THAT(refreshed.text(), HasSubstr("API key rotated outside Terraform"));
  key = tf->values("zerv_api_key.prod");
  EXPECT_EQ(key["id"], "K2");
  // The K2 record carries only a prefix, not the full key. The state must hold null here, since
  // keeping the first key's text would pair a revoked secret with the new id.
  EXPECT_TRUE(key["key"].is_null());
  expectExit(tf->planDetailed(), 0);

  // Removing the resource from state leaves K2 on the platform and frees the address, which import
  // requires.
  expectExit(tf->run({"state", "rm", "zerv_api_key.prod"}), 0);
  // The import ID has two parts, the consumer's id and the key's id, joined by a slash.
  auto imported = tf->run({"import", "zerv_api_key.prod", consumerID + "/K2"});
  expectExit(imported, 0);
  EXPECT_THAT(imported.text(), HasSubstr("Key not imported"));
  EXPECT_TRUE(tf->values("zerv_api_key.prod")["key"].is_null());
  // The import stores the API's form of the expiry; the configured form names the same instant, so the
  // plan keeps the state's.
  expectExit(tf->planDetailed(), 0);
  EXPECT_EQ(tf->values("zerv_api_key.prod")["id"], "K2");
}

// The life of each API product caller resource. The platform re-spells what it stores (the consumer's
// e-mail in lower case, the key's expiry in UTC); the configurations keep their own spelling.

std::string consumer(const std::string& name, const std::string& extra = "") {
  return "resource \"zerv_api_consumer\" \"c\" {\n  name  = \"" + name + "\"\n  email = \"Cy@Shop.example\"\n" + extra + "}\n";
}

std::string apiKey(const std::string& name) {
  // The consumer id is a literal, so a test using this must put C1 on the platform first.
  return "resource \"zerv_api_key\" \"k\" {\n  consumer_id = \"C1\"\n  name        = \"" + name +
         "\"\n  expires_at  = \"2027-01-01T01:00:00+01:00\"\n}\n";
}

std::string apiPlan(const std::string& extra) {
  // The extra text lands just before the closing brace, so it must be whole lines ending in a
  // newline.
  return "resource \"zerv_api_plan\" \"p\" {\n  name            = \"gold\"\n  rate_per_second = 50\n" + extra + "}\n";
}

// The platform keeps a key's expiry in whole seconds, in UTC. A fraction of a second could never be kept:
// the plan refuses it before a key is made. A fraction of zero is the same instant and keeps its text.
TEST_F(TerraformAcceptance, APIKeyExpiryInWholeSeconds) {
  // A variable carries the expiry, so one configuration serves both the refused and the accepted
  // value.
  configure(std::string(kConsumer) + R"(
variable "expires_at" {
  type = string
}
resource "zerv_api_key" "k" {
  consumer_id = zerv_api_consumer.acme.id
  name        = "production"
  expires_at  = var.expires_at
}
)");
  // The second round shows that a refused apply leaves nothing behind that would let the same
  // value through.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = tf->apply({"-var", "expires_at=2030-06-01T12:00:00.500+02:00"});
    expectExit(r, 1);
    expectShows(r, "Invalid time");
    expectShows(r, "whole seconds");
  }
  EXPECT_EQ(platform.count("POST", "/api/api-consumers/"), 0u) << "no key is made";

  // 12:00 at +02:00 is 10:00 UTC. The state keeps the configured text with its .000, while the
  // platform holds 2030-06-01T10:00:00Z.
  const std::vector<std::string> whole = {"-var", "expires_at=2030-06-01T12:00:00.000+02:00"};
  expectExit(tf->apply(whole), 0);
  const json key = tf->values("zerv_api_key.k");
  EXPECT_EQ(key["expires_at"], "2030-06-01T12:00:00.000+02:00");
  EXPECT_EQ(platform.record("api_keys", key["id"].get<std::string>())["expires_at"], "2030-06-01T10:00:00Z");
  // The variable has no default, so the plan needs the same arguments again.
  auto again = tf->planDetailed(whole);
  EXPECT_EQ(again.exit, 0) << again.text();
  // The apply made a consumer and a key, yet the count is 1: the path with its trailing slash
  // matches the key's creation and not the consumer's.
  EXPECT_EQ(platform.count("POST", "/api/api-consumers/"), 1u);
}

TEST_F(TerraformAcceptance, APIConsumerLifecycle) {
  // The drift text runs from "edited" back to "Acme Ltd", the name in the update configuration
  // rather than the one first created.
  runLifecycle({
      .address = "zerv_api_consumer.c",
      .create = consumer("Acme"),
      .created =
          [](FakePlatform& p, const json& s) {
            const json c = p.record("api_consumers", s["id"].get<std::string>());
            EXPECT_EQ(c["email"], "cy@shop.example");
            EXPECT_EQ(s["email"], "Cy@Shop.example");
            EXPECT_EQ(s["status"], "active");
          },
      .update = consumer("Acme Ltd"),
      .updateShows = "~ name",
      .drift = [](FakePlatform& p,
                  const json& s) { p.with([&](json& r) { r["api_consumers"][s["id"].get<std::string>()]["name"] = "edited"; }); },
      .driftShows = "\"edited\" -> \"Acme Ltd\"",
      .importID = [](const json& s) { return s["id"].get<std::string>(); },
      .exists = [](FakePlatform& p, const json& s) { return !p.record("api_consumers", s["id"].get<std::string>()).is_null(); },
  });
}

TEST_F(TerraformAcceptance, APIKeyLifecycle) {
  platform.put("api_consumers", "C1", {{"id", "C1"}, {"name", "Base"}, {"status", "active"}, {"can_manage", true}});
  runLifecycle({
      .address = "zerv_api_key.k",
      .create = apiKey("production"),
      .created =
          [](FakePlatform& p, const json& s) {
            EXPECT_EQ(p.record("api_keys", s["id"].get<std::string>())["expires_at"], "2027-01-01T00:00:00Z");
            EXPECT_EQ(s["expires_at"], "2027-01-01T01:00:00+01:00");
          },
      .update = apiKey("prod"),
      .updateShows = "~ name",
      .drift = [](FakePlatform& p,
                  const json& s) { p.with([&](json& r) { r["api_keys"][s["id"].get<std::string>()]["name"] = "edited"; }); },
      .driftShows = "\"edited\" -> \"prod\"",
      .importID = [](const json& s) { return s["consumer_id"].get<std::string>() + "/" + s["id"].get<std::string>(); },
      .exists =
          [](FakePlatform& p, const json& s) {
            // A destroyed key stays on the platform as a revoked record, so existence is judged by
            // its status and not by a missing record.
            return p.record("api_keys", s["id"].get<std::string>()).value("status", "") == "active";
          },
  });
}

// A key moved to a consumer that does not exist could not be created again: without create_before_destroy
// Terraform would revoke the key first, for good. The plan refuses it on consumer_id. A consumer the plan
// cannot look up, or one known only at apply, decides nothing; a consumer that exists takes the new key.
TEST_F(TerraformAcceptance, APIKeyMovedToAConsumerThatDoesNotExistIsRefusedAtPlan) {
  for (const char* id : {"C1", "C2"})
    platform.put("api_consumers", id, {{"id", id}, {"name", id}, {"status", "active"}, {"can_manage", true}});
  // The consumer is pasted in as a raw HCL expression: a literal needs its own quotes, a reference
  // goes without. The extra text comes before the resource as a block of its own.
  auto key = [](const std::string& consumer, const std::string& extra = "") {
    return extra + "resource \"zerv_api_key\" \"k\" {\n  consumer_id = " + consumer + "\n  name        = \"production\"\n}\n";
  };
  configure(key("\"C1\""));
  expectExit(tf->apply(), 0);
  const std::string first = tf->values("zerv_api_key.k")["id"].get<std::string>();
  configure(key("\"C9\""));
  // Marks the request log here so that the later check sees only writes made by the two refused
  // runs.
  const std::size_t before = platform.mark();
  for (const auto& run : {tf->plan(), tf->apply()}) {
    expectExit(run, 1);
    // Terraform wraps long diagnostics, which could split an expected phrase across lines, so
    // matching uses the unwrapped text and failures print the raw one.
    const std::string shown = unwrapped(run.text());
    EXPECT_TRUE(contains(shown, "API consumer not found")) << run.text();
    EXPECT_TRUE(contains(shown, "with zerv_api_key.k, on main.tf line")) << run.text();
    EXPECT_TRUE(contains(shown, "consumer_id = \"C9\"")) << run.text();
    EXPECT_TRUE(contains(shown, "Changing consumer_id replaces API key \"production\"")) << run.text();
    EXPECT_TRUE(contains(shown, "consumer \"C9\" does not exist")) << run.text();
  }
  EXPECT_TRUE(platform.writes(before).empty()) << ::testing::PrintToString(platform.writes(before));
  EXPECT_EQ(platform.record("api_keys", first)["status"], "active");

  // A consumer known only at apply is looked up once known; a lookup that fails decides nothing.
  configure(key("terraform_data.c.output", "resource \"terraform_data\" \"c\" {\n  input = \"C2\"\n}\n"));
  // The output of a terraform_data not yet created is unknown during planning, so there is no id
  // to look up and the replacement is planned as usual.
  expectShows(tf->plan(), "# zerv_api_key.k must be replaced");
  configure(key("\"C2\""));
  // Shared between the test and the route handler, which captures its own pointer; atomic so the
  // test can flip it while the handler may be reading.
  auto down = std::make_shared<std::atomic<bool>>(true);
  platform.route("GET", "/api/api-consumers/C2", [down](FakePlatform&, const RecordedRequest&) {
    return down->load() ? Reply::json(500, R"({"message":"consumer store unavailable"})") : FakePlatform::pass();
  });
  // Counted before the plan so that the later comparison proves a lookup was tried and failed,
  // rather than skipped.
  const std::size_t lookups = platform.count("GET", "/api/api-consumers/C2");
  auto unread = tf->plan();
  expectExit(unread, 0);
  expectShows(unread, "# zerv_api_key.k must be replaced");
  EXPECT_GT(platform.count("GET", "/api/api-consumers/C2"), lookups);  // the plan asked
  // With lookups answering again, the apply finds C2 and carries out the replacement: a new key is
  // added and the first one ends up revoked.
  down->store(false);
  auto moved = tf->apply();
  expectExit(moved, 0);
  expectShows(moved, "1 added, 0 changed, 1 destroyed");
  EXPECT_EQ(platform.record("api_keys", first)["status"], "revoked");
  EXPECT_EQ(tf->values("zerv_api_key.k")["consumer_id"], "C2");
}

TEST_F(TerraformAcceptance, APIPlanLifecycle) {
  // The configuration sets no burst, and the platform's record shows 50, equal to rate_per_second.
  // The drift adds a quota_per_day that the configuration lacks, so the plan shows it being
  // removed.
  runLifecycle({
      .address = "zerv_api_plan.p",
      .create = apiPlan(""),
      .created = [](FakePlatform& p,
                    const json& s) { EXPECT_EQ(p.record("api_plans", s["id"].get<std::string>())["burst"], 50); },
      .update = apiPlan("  description = \"for partners\"\n"),
      .updateShows = "+ description",
      .drift = [](FakePlatform& p,
                  const json& s) { p.with([&](json& r) { r["api_plans"][s["id"].get<std::string>()]["quota_per_day"] = 5; }); },
      .driftShows = "- quota_per_day",
      .importID = [](const json& s) { return s["id"].get<std::string>(); },
      .exists = [](FakePlatform& p, const json& s) { return !p.record("api_plans", s["id"].get<std::string>()).is_null(); },
  });
}

TEST_F(TerraformAcceptance, APIPlanBurstAndQuotaBounds) {
  // 10000000000000 is the largest monthly quota accepted, and it must survive the round trip
  // exactly; it is far beyond 32 bits, hence the LL in the comparison.
  configure(R"(
resource "zerv_api_plan" "gold" {
  name            = "gold"
  rate_per_second = 50
  quota_per_month = 10000000000000
}
)");
  expectExit(tf->apply(), 0);
  json plan = tf->values("zerv_api_plan.gold");
  EXPECT_EQ(plan["burst"], 50);
  EXPECT_EQ(platform.record("api_plans", plan["id"].get<std::string>())["quota_per_month"], 10000000000000LL);
  expectExit(tf->planDetailed(), 0);

  // One above the limit. Validation alone must refuse it, naming the attribute, before any plan is
  // made.
  configure(R"(
resource "zerv_api_plan" "gold" {
  name            = "gold"
  rate_per_second = 50
  quota_per_month = 10000000000001
}
)");
  auto refused = tf->validate();
  expectExit(refused, 1);
  EXPECT_THAT(refused.text(), HasSubstr("quota_per_month"));
}

}  // namespace
}  // namespace zervtest
