// Integer attributes whose values the API keeps as 32-bit integers, end to end: a value at the edge of that
// range reaches the platform unchanged; one past it is refused on the attribute before any request, never
// cut to another number.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/framework/types.hpp"
#include "testing/driver/plugin_driver.hpp"
#include "testing/fake_platform_projects.hpp"
#include "tests/e2e/provider_fixture.hpp"

namespace zervtest {
namespace {

using nlohmann::json;

// Checks that integers bound for a 32-bit field are either sent exactly or refused before a
// request leaves. Each row of a table pairs a resource's JSON with one attribute, the last value
// accepted and some values past it. The loop writes a value into the JSON and applies it with a
// new Terraform. A value past the limit must give an error on that attribute and leave the
// platform's request mark unmoved, while the limit itself must turn up in the body of one create
// request. The rows share one fake platform, so each takes its own name and looks only at requests
// after its mark.
constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
// Both limits are held in 64 bits, so kMax + 1 is 2147483648 and kMin - 1 is -2147483649 instead
// of an overflow in the test itself.
constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();

class ProviderIntRange : public ProviderE2E {
 protected:
  // Project "p1" with its production environment, for the environment rows.
  ProviderIntRange() : ProviderE2E("zerv_project", "x") {
    seedWebProject(platform);
    seedProduction(platform, "p1");
  }
};

struct RangeCase {
  const char* type;
  json body;                       // the resource's configuration without the value
  json::json_pointer at;           // where the value goes in it
  Path path;                       // the attribute's path
  std::int64_t limit;              // the last value accepted
  std::vector<std::int64_t> past;  // values beyond it
  const char* create;              // the create request: "METHOD path"
  // Can differ from the place in the configuration: /resources/memory_mb of a project is sent as
  // /config/memory_mb.
  json::json_pointer sent;         // where its body holds the value
};

TEST_F(ProviderIntRange, AcceptedAtTheLimitRefusedPastIt) {
  const json caas = {{"name", "c"}, {"type", "caas"}, {"region_id", "r1"}, {"image", "nginx"}};
  const json faas = {{"name", "f"}, {"type", "faas"}, {"runtime", "python"}, {"region_id", "r1"}, {"handler", "a.b"}};
  const json env = {{"project_id", "p1"}, {"name", "staging"}};
  const json model = {{"hub_id", "acme/Tiny-LM"}, {"region_id", "r1"}, {"device", "gpu"}, {"gpu", {{"count", 1}}}};
  const std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
  // Takes the body by value, so the shared base configurations stay as they are for later rows.
  auto with = [](json body, const json& extra) {
    body.merge_patch(extra);
    return body;
  };
  // The 0 in ports only holds the place that the tested value overwrites. With 8080 before it, the
  // first row also shows that the error names element 1 and not the list. 9007199254740993 is 2^53
  // + 1, which a double cannot hold, so a detour through one would show in the message.
  const RangeCase cases[] = {
      {"zerv_project", with(caas, {{"ports", {8080, 0}}}), json::json_pointer("/ports/1"),
       Path::Root("ports").at(1), kMax, {kMax + 1, 9007199254740993}, "POST /api/projects",
       json::json_pointer("/config/ports/1")},
      {"zerv_project", with(caas, {{"ports", {0}}}), json::json_pointer("/ports/0"),
       Path::Root("ports").at(0), kMin, {kMin - 1}, "POST /api/projects", json::json_pointer("/config/ports/0")},
      {"zerv_project", faas, json::json_pointer("/resources/memory_mb"),
       Path::Root("resources").attribute("memory_mb"), kMax, {kMax + 1, int64Max}, "POST /api/projects",
       json::json_pointer("/config/memory_mb")},
      {"zerv_project", faas, json::json_pointer("/resources/timeout_seconds"),
       Path::Root("resources").attribute("timeout_seconds"), kMax, {kMax + 1, 9007199254740993},
       "POST /api/projects", json::json_pointer("/config/timeout_seconds")},
      {"zerv_environment", env, json::json_pointer("/overrides/memory_mb"),
       Path::Root("overrides").attribute("memory_mb"), kMax, {kMax + 1}, "POST /api/projects/p1/environments",
       json::json_pointer("/overrides/memory_mb")},
      {"zerv_environment", env, json::json_pointer("/overrides/timeout_seconds"),
       Path::Root("overrides").attribute("timeout_seconds"), kMax, {kMax + 1}, "POST /api/projects/p1/environments",
       json::json_pointer("/overrides/timeout_seconds")},
      {"zerv_model_service", model, json::json_pointer("/gpu/memory_min"),
       Path::Root("gpu").attribute("memory_min"), kMax, {kMax + 1}, "POST /api/model-services",
       json::json_pointer("/gpu/memory_min")},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "n" + std::to_string(n++);  // each row creates an object of its own
    const std::string what = std::string(c.type) + " " + c.path.toString();
    auto configured = [&](std::int64_t v) {
      json body = c.body;
      // The model service configuration has no name and must not gain one here.
      if (body.contains("name")) body["name"] = name;
      // Writing through the pointer creates missing parents: the faas body has no resources object
      // until this line adds it.
      body[c.at] = v;
      return Configuration{.provider = providerBlock(), .resources = {{c.type, "x", body.dump()}}};
    };
    for (std::int64_t v : c.past) {
      const std::size_t before = platform.mark();
      Diagnostics d = Terraform(Terraform::Options{.binary = binary}).apply(configured(v));
      ASSERT_TRUE(d.hasError()) << what << " = " << v;
      const auto e = d.errors()[0];
      EXPECT_EQ(e.path, std::optional<Path>(c.path)) << what << d.toString();
      EXPECT_EQ(e.summary, "Invalid Attribute Value") << what;
      // The message must quote the full number. Cut to 32 bits, 2147483648 would become
      // -2147483648, which lies inside the range and would pass.
      EXPECT_EQ(e.detail, "Attribute " + framework::pathString(c.path) +
                              " value must be between -2147483648 and 2147483647, got: " + std::to_string(v))
          << what;
      EXPECT_EQ(platform.mark(), before) << what << " = " << v << ": nothing may reach the platform";
    }
    // A new mark, because several rows post to /api/projects and the bodies of earlier rows would
    // otherwise be counted too.
    const std::size_t before = platform.mark();
    Diagnostics d = Terraform(Terraform::Options{.binary = binary}).apply(configured(c.limit));
    EXPECT_FALSE(d.hasError()) << what << d.toString();
    const std::string create = c.create;
    const std::string method = create.substr(0, create.find(' '));
    auto sent = platform.bodies(method, create.substr(create.find(' ') + 1), before);
    ASSERT_EQ(sent.size(), 1u) << what;
    // A body without the member yields null here, so the comparison fails and prints the body
    // instead of throwing.
    EXPECT_EQ(sent[0].value(c.sent, json()), json(c.limit)) << what << ": " << sent[0];
  }
}

}  // namespace
}  // namespace zervtest
