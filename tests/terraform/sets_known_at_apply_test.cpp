// Set attributes whose elements come from values known only at apply (outputs of resources made in the
// same apply), under the real Terraform CLI: each unknown element stays an element of its own in the
// plan, the apply writes what the values turn out to be, and the next plan is empty.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "testing/fake_platform_projects.hpp"
#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using nlohmann::json;

// terraform_data resources v0, v1, ... holding the texts; their outputs are unknown until they are made.
std::string knownAtApply(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i)
    out += "resource \"terraform_data\" \"v" + std::to_string(i) + "\" {\n  input = \"" + texts[i] + "\"\n}\n";
  return out;
}

// The HCL list of the outputs of v0 .. v(n-1).
std::string outputs(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? ", " : "") + std::string("terraform_data.v") + std::to_string(i) + ".output";
  return out + "]";
}

std::vector<std::string> sorted(const json& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) out.push_back(t.get<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(TerraformAcceptance, SetAttributesFedByValuesKnownOnlyAtApply) {
  seedWebProject(platform);
  seedProduction(platform, "p1");
  platform.with([](json& r) {
    r["regions"]["r1"]["name"] = "eu-1";
    return 0;
  });
  platform.put("gateways", "GW1",
               {{"id", "GW1"}, {"knative_region_id", "r1"}, {"region", {{"id", "r1"}, {"name", "eu-1"}}},
                {"host", "ann.eu-1.zerv.example"}, {"subdomain", "ann"}, {"status", "active"}, {"custom_domain", ""},
                {"routes", json::array()}});
  auto route = [&](const std::string& path) {
    const json gateway = platform.record("gateways", "GW1");
    for (const auto& r : gateway["routes"])
      if (r["path"] == path) return r;
    return json();
  };

  struct Case {
    const char* what;
    std::vector<std::string> texts;  // the values known at apply, in the order the set lists them
    // The resource block, given the HCL list of the outputs.
    std::function<std::string(const std::string& set)> block;
    const char* address;
    // The set as the platform holds it after the apply, given the resource's state.
    std::function<json(const json& state)> held;
    std::vector<std::string> want;
  } cases[] = {
      {"zerv_group.members", {"u1", "bob@example.com"},
       [](const std::string& set) { return "resource \"zerv_group\" \"x\" {\n  name    = \"ops\"\n  members = " + set + "\n}\n"; },
       "zerv_group.x",
       [&](const json& s) {
         json ids = json::array();
         const json group = platform.record("groups", s["id"].get<std::string>());
         for (const auto& m : group["members"]) ids.push_back(m["id"]);
         return ids;
       },
       {"u1", "u2"}},
      {"zerv_role.permissions", {"env.edit", "projects.deploy"},
       [](const std::string& set) {
         return "resource \"zerv_role\" \"x\" {\n  name        = \"Deploy Team\"\n  permissions = " + set + "\n}\n";
       },
       "zerv_role.x", [&](const json& s) { return platform.record("roles", s["id"].get<std::string>())["permissions"]; },
       {"env.edit", "env.view", "projects.deploy", "projects.view"}},
      {"zerv_gateway_route.methods", {"GET", "POST"},
       [](const std::string& set) {
         return "resource \"zerv_gateway_route\" \"x\" {\n  gateway_id = \"GW1\"\n  project_id = \"p1\"\n"
                "  path       = \"/orders\"\n  methods    = " + set + "\n}\n";
       },
       "zerv_gateway_route.x", [&](const json&) { return route("/orders")["methods"]; }, {"GET", "POST"}},
      {"zerv_api_key.scopes[*].methods", {"GET", "DELETE"},
       [](const std::string& set) {
         return "resource \"zerv_api_consumer\" \"c\" {\n  name = \"Acme\"\n}\n"
                "resource \"zerv_api_key\" \"x\" {\n  consumer_id = zerv_api_consumer.c.id\n  name        = \"production\"\n"
                "  scopes = [{\n    route_id = \"R1\"\n    methods  = " + set + "\n  }]\n}\n";
       },
       "zerv_api_key.x",
       [&](const json& s) { return platform.record("api_keys", s["id"].get<std::string>())["scopes"][0]["methods"]; },
       {"DELETE", "GET"}},
      {"zerv_environment.overrides.remove_env_vars", {"DEBUG", "TRACE"},
       [](const std::string& set) {
         return "resource \"zerv_environment\" \"x\" {\n  project_id = \"p1\"\n  name       = \"staging\"\n"
                "  overrides  = { remove_env_vars = " + set + " }\n}\n";
       },
       "zerv_environment.x",
       [&](const json& s) {
         json removed = json::array();
         const json e = platform.record("environments", "p1")[s["id"].get<std::string>()];
         for (const auto& [name, v] : e["overrides"]["env_vars"].items())
           if (v.is_null()) removed.push_back(name);
         return removed;
       },
       {"DEBUG", "TRACE"}},
      // Two of the three addresses turn out the same: the plan's three unknowns become two ranges.
      {"zerv_project.network.allowed_cidrs", {"203.0.113.0/24", "198.51.100.7", "203.0.113.0/24"},
       [](const std::string& set) {
         return "resource \"zerv_project\" \"x\" {\n  name      = \"billing\"\n  type      = \"faas\"\n"
                "  runtime   = \"python\"\n  region_id = \"r1\"\n  handler   = \"app.main\"\n"
                "  network = {\n    access_mode   = \"allowlist\"\n    allowed_cidrs = " + set + "\n  }\n}\n";
       },
       "zerv_project.x",
       [&](const json& s) { return platform.record("project_networks", s["id"].get<std::string>())["allowed_cidrs"]; },
       {"198.51.100.7", "203.0.113.0/24"}},
      {"zerv_project.network.callers", {"shop.acme", "billing.acme"},
       [](const std::string& set) {
         return "resource \"zerv_project\" \"x\" {\n  name      = \"orders\"\n  type      = \"faas\"\n"
                "  runtime   = \"python\"\n  region_id = \"r1\"\n  handler   = \"app.main\"\n"
                "  network = {\n    access_mode = \"internal\"\n    callers     = " + set + "\n  }\n}\n";
       },
       "zerv_project.x",
       [&](const json& s) {
         json names = json::array();
         const json network = platform.record("project_networks", s["id"].get<std::string>());
         for (const auto& c : network["callers"])
           names.push_back(c["caller"]);
         return names;
       },
       {"billing.acme", "shop.acme"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    configure(knownAtApply(c.texts) + c.block(outputs(c.texts.size())));
    auto plan = tf->plan();
    expectExit(plan, 0);
    auto applied = tf->apply();
    expectExit(applied, 0);
    if (applied.exit != 0) continue;
    const json state = tf->values(c.address);
    EXPECT_EQ(sorted(c.held(state)), c.want);
    expectNoChanges("after the apply");
    expectExit(tf->destroy(), 0);
  }
}

}  // namespace
}  // namespace zervtest
