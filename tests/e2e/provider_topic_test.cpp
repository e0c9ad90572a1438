// zerv_topic end to end against the fake platform: the description changes in place, a new name or
// region replaces the topic, a delete refused while triggers subscribe, removal outside Terraform and
// import by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/provider_platform_fixture.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

// Takes topics through create, update, replacement, a refused delete, refresh and import, checking
// the Terraform state against the fake platform's records and the requests it received. Tests vary
// a base configuration with JSON merge patches, in which null removes a setting. The first test is
// one chain: each step adds to the same configuration and plans from the state the step before
// left. Imports run in Terraforms of their own against the same platform, and the validation cases
// apply nothing.
class ProviderTopic : public PlatformE2E {
 protected:
  ProviderTopic() : PlatformE2E("zerv_topic", "t") {}
  // A patch of description null leaves just name and region_id. The default must be an empty
  // object, which changes nothing, because a null patch would replace the whole body.
  Configuration topic(json extra = json::object()) {
    json body = {{"name", "orders"}, {"region_id", "r1"}, {"description", "Order events"}};
    body.merge_patch(extra);
    return config(body);
  }
  std::string id() { return attr("id").asString(); }
};

TEST_F(ProviderTopic, DescriptionInPlaceNameAndRegionReplace) {
  ok(tf->apply(topic()));
  const std::string first = id();
  EXPECT_EQ(platform.record("topics", first)["description"], "Order events");
  EXPECT_EQ(attr("stream"), Value::StringVal("zerv:topic:orders"));
  EXPECT_TRUE(noChange(*tf, topic()));

  struct Step {
    const char* what;
    json change;
    Action action;
    // Holds only the changed field, with a removed description as an explicit null. Replacements
    // send no PATCH to compare, so theirs is null and not read.
    json patch;  // the PATCH body for an in-place change
  };
  const std::vector<Step> steps = {
      {"description", {{"description", "All order events"}}, Action::Update, {{"description", "All order events"}}},
      {"description removed", {{"description", nullptr}}, Action::Update, {{"description", nullptr}}},
      {"name", {{"name", "orders-v2"}}, Action::DeleteThenCreate, nullptr},
      {"region", {{"region_id", "r2"}}, Action::DeleteThenCreate, nullptr},
  };
  json cfg = {{"name", "orders"}, {"region_id", "r1"}, {"description", "Order events"}};
  for (const auto& s : steps) {
    // Changes add up: after the last step the name is orders-v2, the region r2 and the description
    // is gone.
    cfg.merge_patch(s.change);
    // Taken before the apply, since a replacement gives the topic a new id and the old one is
    // needed to check that its record was deleted.
    const std::string before = id();
    EXPECT_EQ(action(config(cfg)), s.action) << s.what;
    ok(tf->apply(config(cfg)));
    if (s.action == Action::Update) {
      EXPECT_EQ(id(), before) << s.what;
      EXPECT_EQ(lastBody("PATCH", "/api/topics/" + before), s.patch) << s.what;
    } else {
      EXPECT_NE(id(), before) << s.what;
      EXPECT_TRUE(platform.record("topics", before).is_null()) << s.what;
    }
    EXPECT_TRUE(noChange(*tf, config(cfg))) << s.what;
  }
  EXPECT_TRUE(attr("description").isNull());
  // The platform stores the configured region_id under another key.
  EXPECT_EQ(platform.record("topics", id())["knative_region_id"], "r2");

  // A description set outside Terraform shows as a change to remove it.
  platform.with([&](json& r) { r["topics"][id()]["description"] = "set by hand"; });
  // cfg has no description by now, so leaving it out means none and not whatever the platform
  // holds.
  EXPECT_EQ(action(config(cfg)), Action::Update);

  // Subscribed: the delete is refused and the topic stays.
  platform.with([&](json& r) { r["topics"][id()]["subscriptions"] = 2; });
  Diagnostics d = tf->destroy(config(cfg));
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].summary, "Delete topic failed");
  // The refused delete must leave the topic in state, or Terraform would lose track of it.
  EXPECT_FALSE(tf->state().empty());

  // Removed outside Terraform: forgotten at refresh.
  platform.erase("topics", id());
  ok(tf->refresh(config(cfg)));
  EXPECT_TRUE(tf->state().empty());
}

TEST_F(ProviderTopic, ImportByNameStoresTheID) {
  ok(tf->apply(topic({{"description", ""}})));
  // An empty description is not sent, and state keeps it as configured.
  EXPECT_FALSE(lastBody("POST", "/api/topics").contains("description"));
  EXPECT_EQ(attr("description"), Value::StringVal(""));
  const std::string tid = id();

  Terraform other(Terraform::Options{.binary = binary});
  // The description is left out because the platform never received the empty text, so the import
  // finds none and stores null.
  Configuration cfg = topic({{"description", nullptr}});
  ok(other.importResource(cfg, "zerv_topic.t", "orders"));
  EXPECT_EQ(attr(Path::Root("id"), &other), Value::StringVal(tid));
  EXPECT_EQ(attr(Path::Root("name"), &other), Value::StringVal("orders"));
  EXPECT_TRUE(attr(Path::Root("description"), &other).isNull());
  EXPECT_TRUE(noChange(other, cfg));

  // Uses a Terraform without state, as the other one already holds a topic at this address.
  Diagnostics missing = Terraform(Terraform::Options{.binary = binary}).importResource(cfg, "zerv_topic.t", "nope");
  ASSERT_TRUE(missing.hasError());
  EXPECT_EQ(missing.errors()[0].summary, "Import topic failed");
  EXPECT_EQ(missing.errors()[0].detail, R"(topic "nope" not found)");
}

TEST_F(ProviderTopic, Validation) {
  struct Case {
    json change;
    bool valid;
  };
  // The limits are tried on both sides: a name of 1 + 99 = 100 characters passes and 101 fails, a
  // description of 500 passes and 501 fails. Dot, underscore and hyphen are refused at the start
  // of a name but accepted later in it.
  const std::vector<Case> cases = {
      {{{"name", "a" + std::string(99, 'b')}}, true},
      {{{"name", "a" + std::string(100, 'b')}}, false},
      {{{"name", ".hidden"}}, false},
      {{{"name", "_x"}}, false},
      {{{"name", "-x"}}, false},
      {{{"name", "Orders.v1_a-b"}}, true},
      {{{"description", std::string(500, 'd')}}, true},
      {{{"description", std::string(501, 'd')}}, false},
  };
  for (const auto& c : cases) {
    Diagnostics d = tf->validate(topic(c.change));
    EXPECT_EQ(d.hasError(), !c.valid) << c.change << d.toString();
  }
}

}  // namespace
}  // namespace zervtest
