// zerv_topic under the real Terraform CLI against the fake platform: the description changes in place,
// a new name or region replaces the topic, and import by name stores the API's ID.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

class TopicAcceptance : public TerraformAcceptance {
 protected:
  void topic(const std::string& name, const std::string& region, const std::string& description) {
    std::string body = "resource \"zerv_topic\" \"t\" {\n  name      = \"" + name + "\"\n  region_id = \"" + region + "\"\n";
    if (!description.empty()) body += "  description = \"" + description + "\"\n";
    configure(body + "}\n");
  }
  json state() { return tf->values("zerv_topic.t"); }
};

TEST_F(TopicAcceptance, DescriptionInPlaceNameAndRegionReplace) {
  topic("orders", "r1", "Order events");
  expectExit(tf->apply(), 0);
  EXPECT_EQ(state()["stream"], "zerv:topic:orders");
  expectExit(tf->planDetailed(), 0);

  struct Step {
    std::string name, region, description;
    const char* summary;  // of the plan
    bool sameID;
  };
  const std::vector<Step> steps = {
      {"orders", "r1", "All order events", "0 to add, 1 to change, 0 to destroy", true},
      {"orders", "r1", "", "0 to add, 1 to change, 0 to destroy", true},
      {"orders-v2", "r1", "", "1 to add, 0 to change, 1 to destroy", false},
      {"orders-v2", "r2", "", "1 to add, 0 to change, 1 to destroy", false},
  };
  for (const auto& s : steps) {
    const std::string before = state()["id"];
    topic(s.name, s.region, s.description);
    auto p = tf->plan();
    expectExit(p, 0);
    EXPECT_NE(p.text().find(s.summary), std::string::npos) << p.text();
    expectExit(tf->apply(), 0);
    EXPECT_EQ(state()["id"] == before, s.sameID) << s.name << " " << s.region;
    expectExit(tf->planDetailed(), 0);
  }
  EXPECT_TRUE(state()["description"].is_null());
  EXPECT_EQ(platform.count("PATCH", "/api/topics/"), 2u);
}

TEST_F(TopicAcceptance, Lifecycle) {
  // Created without a description, which the platform then leaves out of its answers.
  auto block = [](const std::string& name, const std::string& description) {
    std::string b = "resource \"zerv_topic\" \"t\" {\n  name        = \"" + name + "\"\n  region_id   = \"r1\"\n";
    if (!description.empty()) b += "  description = \"" + description + "\"\n";
    return b + "}\n";
  };
  runLifecycle({
      .address = "zerv_topic.t",
      .create = block("orders", ""),
      .created = [](FakePlatform& p, const json& s) {
        EXPECT_FALSE(p.record("topics", s["id"].get<std::string>()).contains("description"));
        EXPECT_TRUE(s["description"].is_null());
      },
      .update = block("orders", "All order events"),
      .updateShows = "+ description",
      .replace = block("orders-v2", "All order events"),
      .replaceShows = "# zerv_topic.t must be replaced",
      .drift = [](FakePlatform& p, const json& s) {
        p.with([&](json& r) { r["topics"][s["id"].get<std::string>()]["description"] = "edited"; });
      },
      .driftShows = "\"edited\" -> \"All order events\"",
      .importID = [](const json& s) { return s["name"].get<std::string>(); },
      .exists = [](FakePlatform& p, const json& s) { return !p.record("topics", s["id"].get<std::string>()).is_null(); },
  });
}

TEST_F(TopicAcceptance, ImportByNameStoresTheID) {
  platform.put("topics", "01J0FAKE00000000000000TTTT",
               {{"id", "01J0FAKE00000000000000TTTT"}, {"name", "orders"}, {"knative_region_id", "r1"},
                {"description", "Order events"}, {"stream", "zerv:topic:orders"}, {"subscriptions", 0}});
  topic("orders", "r1", "Order events");
  expectExit(tf->run({"import", "zerv_topic.t", "orders"}), 0);
  EXPECT_EQ(state()["id"], "01J0FAKE00000000000000TTTT");
  EXPECT_EQ(state()["description"], "Order events");
  expectExit(tf->planDetailed(), 0);
}

}  // namespace
}  // namespace zervtest
