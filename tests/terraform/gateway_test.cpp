// zerv_gateway and zerv_gateway_route under the real Terraform CLI, against the shared fake platform.
#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

class GatewayAcceptance : public TerraformAcceptance {
 protected:
  void SetUp() override {
    TerraformAcceptance::SetUp();
    if (IsSkipped()) return;
    platform.with([](json& r) {
      r["regions"]["r1"]["name"] = "eu-1";
      return 0;
    });
  }
  json record() {
    return platform.with([](json& r) {
      for (const auto& [id, gw] : r["gateways"].items())
        if (!id.starts_with("_")) return gw;
      return json();
    });
  }
  json platformRoute(const std::string& path) {
    const json gw = record();
    for (const auto& r : gw["routes"])
      if (r["path"] == path) return r;
    return json();
  }
  void refusals(int n) {
    platform.with([n](json& r) {
      r["gateways"]["_refusals"] = n;
      return 0;
    });
  }
  // The gateway of region r1 (eu-1), as the platform has it before Terraform manages it.
  void seedGateway() {
    platform.put("gateways", "GW1",
                 {{"id", "GW1"}, {"knative_region_id", "r1"}, {"region", {{"id", "r1"}, {"name", "eu-1"}}},
                  {"host", "ann.eu-1.zerv.example"}, {"subdomain", "ann"}, {"status", "active"}, {"custom_domain", ""},
                  {"routes", json::array()}});
  }
  static std::string gateway(const std::string& inner) {
    return "resource \"zerv_gateway\" \"eu\" {\n  region_id = \"r1\"\n" + inner + "}\n";
  }
};

TEST_F(GatewayAcceptance, AdoptRateLimitDomainAndDestroy) {
  platform.put("gateways", "GW0",
               {{"id", "GW0"}, {"knative_region_id", "r1"}, {"region", {{"id", "r1"}, {"name", "eu-1"}}},
                {"host", "ann.eu-1.zerv.example"}, {"subdomain", "ann"}, {"status", "active"},
                {"rate_limit", {{"average", 5}, {"burst", 5}}}, {"custom_domain", "old.example.com"},
                {"description", "kept"}, {"developer_page", true}, {"developer_page_key", "dp-GW0"},
                {"routes", json::array()}});
  configure(gateway(""));
  expectExit(tf->apply(), 0);
  EXPECT_EQ(tf->values("zerv_gateway.eu")["id"], "GW0");
  EXPECT_FALSE(record().contains("rate_limit"));
  EXPECT_EQ(record()["description"], "kept");
  expectExit(tf->planDetailed(), 0);

  struct Step {
    const char* what;
    const char* limit;
    int planExit;
    int burst;
  } steps[] = {
      {"a new limit takes the average", "{ average = 10 }", 2, 10},
      {"a changed average is followed", "{ average = 20 }", 2, 20},
      {"a configured burst wins", "{ average = 20, burst = 35 }", 2, 35},
      {"left out again, the burst stays", "{ average = 20 }", 0, 35},
  };
  for (const auto& s : steps) {
    configure(gateway(std::string("  rate_limit = ") + s.limit + "\n"));
    expectExit(tf->planDetailed(), s.planExit);
    expectExit(tf->apply(), 0);
    EXPECT_EQ(record()["rate_limit"]["burst"], s.burst) << s.what;
    EXPECT_EQ(tf->values("zerv_gateway.eu")["rate_limit"]["burst"], s.burst) << s.what;
  }

  // A custom domain that verifies after two refusals.
  refusals(2);
  configure(gateway("  custom_domain = \"api.example.com\"\n  verify = true\n  description = \"\"\n"));
  expectExit(tf->apply(), 0);
  EXPECT_EQ(platform.count("POST", "/api/gateways/GW0/custom-domain/verify"), 3u);
  EXPECT_EQ(tf->values("zerv_gateway.eu")["custom_domain_verified"], true);
  EXPECT_EQ(tf->values("zerv_gateway.eu")["description"], "");
  expectExit(tf->planDetailed(), 0);

  // An unverified new name: verify false plans nothing, verify true plans an update.
  refusals(1000);
  configure(gateway("  custom_domain = \"next.example.com\"\n"));
  expectExit(tf->apply(), 0);
  EXPECT_EQ(tf->values("zerv_gateway.eu")["custom_domain_verified"], false);
  expectExit(tf->planDetailed(), 0);
  configure(gateway("  custom_domain = \"next.example.com\"\n  verify = true\n"));
  auto plan = tf->planDetailed();
  expectExit(plan, 2);
  EXPECT_THAT(plan.out, HasSubstr("1 to change"));

  auto destroyed = tf->destroy();
  expectExit(destroyed, 0);
  json gw = record();
  EXPECT_EQ(gw["id"], "GW0") << "the gateway stays";
  EXPECT_FALSE(gw.contains("custom_domain_pending"));
  EXPECT_EQ(gw["custom_domain"], "");
  EXPECT_EQ(gw["developer_page"], false);
}

TEST_F(GatewayAcceptance, GatewayLifecycle) {
  runLifecycle({
      .address = "zerv_gateway.eu",
      // Nothing but the region: the platform reports its defaults (no description, no developer page).
      .create = gateway(""),
      .created = [](FakePlatform&, const json& s) { EXPECT_TRUE(s["description"].is_null()); },
      .update = gateway("  description    = \"Orders API\"\n  developer_page = true\n  rate_limit     = { average = 10 }\n"),
      .updateShows = "~ developer_page",
      .updated =
          [this](FakePlatform&, const json& s) {
            EXPECT_EQ(record()["rate_limit"]["burst"], 10);
            EXPECT_EQ(s["developer_page_key"], "dp-" + s["id"].get<std::string>());
          },
      .drift = [](FakePlatform& p,
                  const json& s) { p.with([&](json& r) { r["gateways"][s["id"].get<std::string>()]["description"] = "edited"; }); },
      .driftShows = "\"edited\" -> \"Orders API\"",
      .importID = [](const json&) { return std::string("eu-1"); },
  });
}

// A route of p1 on GW1; by default with a path with a trailing slash, which the platform stores without
// it.
std::string routeBlock(const std::string& extra, const std::string& path = "/orders/") {
  return "resource \"zerv_gateway_route\" \"orders\" {\n  gateway_id  = \"GW1\"\n  project_id  = \"p1\"\n"
         "  path        = \"" + path + "\"\n" + extra + "}\n";
}

TEST_F(GatewayAcceptance, GatewayRouteLifecycle) {
  seedGateway();
  runLifecycle({
      .address = "zerv_gateway_route.orders",
      .create = routeBlock("  environment = \"production\"\n"),
      .created =
          [this](FakePlatform&, const json& s) {
            EXPECT_EQ(platformRoute("/orders")["environment"], "");
            EXPECT_EQ(s["environment"], "production");
            EXPECT_EQ(s["path"], "/orders/");
          },
      .update = routeBlock("  environment = \"production\"\n  auth_mode   = \"key\"\n"),
      .updateShows = "~ auth_mode",
      .updated = [this](FakePlatform&, const json&) { EXPECT_EQ(platformRoute("/orders")["auth_mode"], "key"); },
      .drift =
          [](FakePlatform& p, const json& s) {
            p.with([&](json& r) {
              for (auto& route : r["gateways"][s["gateway_id"].get<std::string>()]["routes"])
                route["methods"] = json::array({"GET"});
            });
          },
      .driftShows = "- methods",
      .importID = [](const json&) { return std::string("eu-1/orders"); },
      // The platform answers the own workload without an environment and the path without its trailing
      // slash: the plan takes the configured "production" in place and writes the configured path (which
      // the platform stores as "/orders" again); it replaces nothing.
      .importedPlanExit = 2,
      .exists = [this](FakePlatform&, const json&) { return !platformRoute("/orders").is_null(); },
  });
}

TEST_F(GatewayAcceptance, RouteImportedWhoseConfigurationNamesTheEnvironmentAnotherWay) {
  platform.with([](json& r) {
    r["environments"]["p1"]["env-st"] = {{"id", "env-st"}, {"name", "staging"}};
    return 0;
  });
  seedGateway();
  auto withEnvironment = [](const std::string& env) {
    return routeBlock("  environment = \"" + env + "\"\n", "/orders");
  };
  configure(withEnvironment("env-st"));
  auto r = tf->apply();
  ASSERT_EQ(r.exit, 0) << r.text();
  EXPECT_EQ(platformRoute("/orders")["environment"], "staging");
  EXPECT_EQ(tf->values("zerv_gateway_route.orders")["environment"], "env-st");
  expectNoChanges("the environment by ID");

  // After an import the state holds the platform's name; the ID names the same environment.
  configure(withEnvironment("env-st"));
  expectExit(tf->run({"state", "rm", "zerv_gateway_route.orders"}), 0);
  expectExit(tf->run({"import", "zerv_gateway_route.orders", "eu-1/orders"}), 0);
  EXPECT_EQ(tf->values("zerv_gateway_route.orders")["environment"], "staging");
  expectNoChanges("after the import");

  // The route API resolves environment names without regard to letter case: the name in capitals is
  // the same environment, and the state keeps its form.
  configure(withEnvironment("STAGING"));
  expectNoChanges("the name in capitals");

  // Another environment still moves the route.
  configure(withEnvironment("production"));
  auto moved = tf->plan();
  expectExit(moved, 0);
  expectShows(moved, "must be replaced");
}

// An imported route whose configuration writes its environment in another letter case than the route
// API answers it ("Production" for the project's own workload, "STAGING" for "staging") names the target
// the API resolves: the route keeps its ID, nothing is written, and the key scopes that name it stay.
TEST_F(GatewayAcceptance, ImportedRouteWithTheEnvironmentInAnotherLetterCaseIsKept) {
  platform.with([](json& r) {
    r["environments"]["p1"]["env-st"] = {{"id", "env-st"}, {"name", "staging"}};
    return 0;
  });
  seedGateway();
  auto withKey = [](const std::string& env) {
    return routeBlock("  environment = \"" + env + "\"\n", "/orders") + R"(
resource "zerv_api_consumer" "acme" {
  name = "Acme"
}
resource "zerv_api_key" "orders" {
  consumer_id = zerv_api_consumer.acme.id
  name        = "orders"
  scopes      = [{ route_id = zerv_gateway_route.orders.id }]
}
)";
  };
  struct Case {
    const char *created, *configured;
    json imported;  // the environment the import reads
    int planExit;   // no state value to keep for the own workload: the configured text is planned in place
  } cases[] = {
      {"production", "Production", nullptr, 2},
      {"staging", "STAGING", "staging", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    configure(withKey(c.created));
    expectExit(tf->apply(), 0);
    const std::string route = tf->values("zerv_gateway_route.orders")["id"];
    const std::string key = tf->values("zerv_api_key.orders")["id"];
    const json scopes = json::array({{{"route_id", route}}});
    EXPECT_EQ(platform.record("api_keys", key)["scopes"], scopes);

    configure(withKey(c.configured));
    expectExit(tf->run({"state", "rm", "zerv_gateway_route.orders"}), 0);
    expectExit(tf->run({"import", "zerv_gateway_route.orders", "eu-1/orders"}), 0);
    EXPECT_EQ(tf->values("zerv_gateway_route.orders")["environment"], c.imported);
    const std::size_t from = platform.mark();
    auto plan = tf->planDetailed();
    EXPECT_EQ(plan.exit, c.planExit) << plan.text();
    expectNoReplacement(plan, "after the import");
    expectExit(tf->apply(), 0);
    EXPECT_EQ(platform.writes(from), std::vector<std::string>{});
    EXPECT_EQ(tf->values("zerv_gateway_route.orders")["id"], route);
    EXPECT_EQ(tf->values("zerv_gateway_route.orders")["environment"], c.planExit == 0 ? c.imported : json(c.configured));
    EXPECT_EQ(platform.record("api_keys", key)["scopes"], scopes);
    expectNoChanges("after the apply");
    expectExit(tf->destroy(), 0);
  }
}

// A path changed by a trailing or a doubled slash alone is a change like any other: the apply sends it,
// and where the platform stores it without the trailing slash the configured form stays in the state.
TEST_F(GatewayAcceptance, ARoutePathChangedOnlyByItsSlashesIsSent) {
  seedGateway();
  configure(routeBlock("", "/orders"));
  expectExit(tf->apply(), 0);
  const std::string route = "/api/gateways/GW1/routes/" + tf->values("zerv_gateway_route.orders")["id"].get<std::string>();
  struct Step {
    const char *path, *stored;
  } steps[] = {{"/orders/", "/orders"}, {"/orders//v1", "/orders//v1"}, {"/orders/v1", "/orders/v1"}};
  for (const auto& st : steps) {
    SCOPED_TRACE(st.path);
    configure(routeBlock("", st.path));
    auto plan = tf->planDetailed();
    EXPECT_EQ(plan.exit, 2) << plan.text();
    expectShows(plan, "~ path");
    expectExit(tf->apply(), 0);
    auto sent = platform.bodies("PATCH", route);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), (json{{"path", st.path}}));
    EXPECT_FALSE(platformRoute(st.stored).is_null()) << record().dump();
    EXPECT_EQ(tf->values("zerv_gateway_route.orders")["path"], st.path);
    expectExit(tf->planDetailed(), 0);
  }
}

// A route's ID is tried over all the gateway's routes before any path: another route whose path is
// that ID, listed first, is not the one imported.
TEST_F(GatewayAcceptance, RouteImportByIDBeforeAnotherRoutesPath) {
  seedGateway();
  configure(routeBlock("", "/orders"));
  expectExit(tf->apply(), 0);
  const std::string id = tf->values("zerv_gateway_route.orders")["id"];
  configure(routeBlock("", "/orders") +
            "resource \"zerv_gateway_route\" \"shadow\" {\n  gateway_id = \"GW1\"\n  project_id = \"p1\"\n"
            "  path       = \"/" + id + "\"\n}\n");
  expectExit(tf->apply(), 0);
  platform.with([](json& r) {
    json& routes = r["gateways"]["GW1"]["routes"];
    std::reverse(routes.begin(), routes.end());  // the other route first
    return 0;
  });
  expectExit(tf->run({"state", "rm", "zerv_gateway_route.orders"}), 0);
  auto imported = tf->run({"import", "zerv_gateway_route.orders", "eu-1/" + id});
  expectExit(imported, 0);
  json v = tf->values("zerv_gateway_route.orders");
  EXPECT_EQ(v["id"], id);
  EXPECT_EQ(v["path"], "/orders");
  expectNoChanges("after the import");
}

TEST_F(GatewayAcceptance, ImportByRegionName) {
  platform.put("gateways", "GW7",
               {{"id", "GW7"}, {"knative_region_id", "r7"}, {"region", {{"id", "r7"}, {"name", "eu-1"}}},
                {"host", "ann.eu-1.zerv.example"}, {"status", "active"}, {"custom_domain", ""},
                {"routes", json::array()}});
  configure("resource \"zerv_gateway\" \"eu\" {\n  region_id = \"r7\"\n}\n");
  expectExit(tf->run({"import", "zerv_gateway.eu", "eu-1"}), 0);
  json v = tf->values("zerv_gateway.eu");
  EXPECT_EQ(v["id"], "GW7");
  EXPECT_EQ(v["verify"], false);
  EXPECT_EQ(v["verify_timeout"], "10m");
  expectExit(tf->planDetailed(), 0);
  // The configuration names the region, the state holds its ID: the same gateway.
  configure("resource \"zerv_gateway\" \"eu\" {\n  region_id = \"eu-1\"\n}\n");
  expectExit(tf->planDetailed(), 0);
}

TEST_F(GatewayAcceptance, RoutesOfEveryKind) {
  const std::string routes = gateway("") + R"(
resource "zerv_gateway_route" "open" {
  gateway_id = zerv_gateway.eu.id
  project_id = "p1"
  path       = "/open"
}
resource "zerv_gateway_route" "keyed" {
  gateway_id = zerv_gateway.eu.id
  project_id = "p1"
  path       = "/keyed"
  auth_mode  = "key"
  methods    = ["GET", "POST"]
}
resource "zerv_gateway_route" "tokens" {
  gateway_id = zerv_gateway.eu.id
  project_id = "p1"
  path       = "/tokens"
  auth_mode  = "jwt"
  jwt = {
    jwks_url = "https://id.example.com/jwks"
  }
}
)";
  configure(routes);
  expectExit(tf->apply(), 0);
  EXPECT_EQ(platformRoute("/keyed")["auth_mode"], "key");
  EXPECT_EQ(platformRoute("/tokens")["jwt"]["subject_claim"], "sub");
  EXPECT_EQ(tf->values("zerv_gateway_route.tokens")["jwt"]["require_consumer"], false);
  EXPECT_TRUE(tf->values("zerv_gateway_route.open")["methods"].is_null());
  expectExit(tf->planDetailed(), 0);

  // The path changes in place: the route keeps its ID.
  const std::string id = tf->values("zerv_gateway_route.open")["id"];
  std::string moved = routes;
  moved.replace(moved.find("\"/open\""), 7, "\"/opened\"");
  configure(moved);
  auto plan = tf->plan();
  EXPECT_THAT(plan.out, HasSubstr("1 to change, 0 to destroy")) << plan.text();
  expectExit(tf->apply(), 0);
  EXPECT_EQ(tf->values("zerv_gateway_route.open")["id"], id);

  // Import as region/path.
  expectExit(tf->run({"state", "rm", "zerv_gateway_route.keyed"}), 0);
  expectExit(tf->run({"import", "zerv_gateway_route.keyed", "eu-1/keyed"}), 0);
  expectExit(tf->planDetailed(), 0);
}

TEST_F(GatewayAcceptance, OldAPIKeyRouteIsNeverLeftPublic) {
  platform.setFeature("route_auth", false);
  const std::string cfg = gateway("") + R"(
resource "zerv_gateway_route" "keyed" {
  gateway_id = zerv_gateway.eu.id
  project_id = "p1"
  path       = "/keyed"
  auth_mode  = "key"
}
)";
  configure(cfg);
  // Protecting fails: the route is removed again and nothing is saved.
  platform.server().once("PATCH", "/api/gateways/*/routes/*", Reply::json(500, R"({"message":"boom"})"));
  auto failed = tf->apply();
  expectExit(failed, 1);
  EXPECT_THAT(failed.err, HasSubstr("Set the route's authentication failed"));
  EXPECT_THAT(failed.err, HasSubstr("removed again"));
  EXPECT_TRUE(platformRoute("/keyed").is_null());
  EXPECT_TRUE(tf->values("zerv_gateway_route.keyed").is_null());

  // Protecting succeeds afterwards.
  expectExit(tf->apply(), 0);
  EXPECT_EQ(platformRoute("/keyed")["auth_mode"], "key");
  EXPECT_EQ(tf->values("zerv_gateway_route.keyed")["auth_mode"], "key");
  expectExit(tf->planDetailed(), 0);

  // Protecting and removing fail: saved (tainted) with the warning that the route is public.
  expectExit(tf->destroy(), 0);
  platform.server().once("PATCH", "/api/gateways/*/routes/*", Reply::json(500, R"({"message":"boom"})"));
  platform.server().once("DELETE", "/api/gateways/*/routes/*", Reply::json(500, R"({"message":"down"})"));
  auto stuck = tf->apply();
  expectExit(stuck, 1);
  EXPECT_THAT(stuck.err, HasSubstr("is public now"));
  EXPECT_EQ(platformRoute("/keyed")["auth_mode"], nullptr) << "public on an API without route authentication";
  EXPECT_THAT(tf->stateFile(), HasSubstr("\"status\": \"tainted\""));
  // The next apply replaces it: the public route goes, a protected one comes.
  expectExit(tf->apply(), 0);
  EXPECT_EQ(platformRoute("/keyed")["auth_mode"], "key");
}

}  // namespace
}  // namespace zervtest
