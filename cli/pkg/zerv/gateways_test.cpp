/*
 * Runs the gateway calls against the scripted server of the APITest fixture and checks the bodies,
 * the order of the requests and how failures read. Replies are registered by method and path, and
 * a request without one gets a bare 404, which several tests rely on. server.clear drops both the
 * replies and the recorded requests, so a test that clears must register its replies again. last()
 * gives the latest request.
 */
#include "cli/pkg/zerv/gateways.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"

namespace zerv {
namespace {

using zervtest::Reply;
using GatewaysTest = APITest;

TEST_F(GatewaysTest, IdentifiersAreEscapedWithinOneSegment) {
  // The reply is registered under the escaped path, so the test passes only if "g/1 x" arrives as
  // the single segment g%2F1%20x; an unescaped slash would split it in two.
  server.on("GET", "/api/gateways/g%2F1%20x",
            Reply::json(200, R"({"data":{"id":"g/1 x","rate_limit":{"average":5,"burst":9},)"
                             R"("custom_domain_pending":{"domain":"api.example.com","verification":{"type":"TXT","name":"_zerv-challenge.api.example.com","value":"zerv-verify=t"},)"
                             R"("dns_targets":[{"type":"CNAME","name":"api.example.com","value":"h"}]},)"
                             R"("routes":[{"id":"r1","path":"/a","methods":["GET"],"jwt":{"jwks_url":"u","require_consumer":true}}]}})"));
  auto gw = GetGateway(client, ctx, "g/1 x");
  ASSERT_TRUE(gw) << gw.error().message();
  EXPECT_EQ(gw->RateLimit, (GatewayLimit{5, 9}));
  ASSERT_TRUE(gw->CustomDomainPending);
  EXPECT_EQ(gw->CustomDomainPending->Verification.Value, "zerv-verify=t");
  ASSERT_EQ(gw->CustomDomainPending->DNSTargets.size(), 1u);
  ASSERT_EQ(gw->Routes.size(), 1u);
  ASSERT_TRUE(gw->Routes[0].JWT);
  EXPECT_TRUE(gw->Routes[0].JWT->RequireConsumer);

  // Each ID is escaped separately, and only the slashes that belong to the path stay as they are.
  server.on("DELETE", "/api/gateways/g%2F1/routes/r%201", Reply::json(204, ""));
  // An empty error converts to false, so this expects success, here from a 204 without a body.
  EXPECT_FALSE(RemoveGatewayRoute(client, ctx, "g/1", "r 1"));
  // Escaping would leave ".." unchanged and the path would then point one level up, so it has to
  // be refused as an invalid ID.
  EXPECT_TRUE(base::as<InvalidIDError>(GetGateway(client, ctx, "..").error()));

  // A missing gateway stays a plain 404; an answer without data is an empty record or list.
  auto missing = GetGateway(client, ctx, "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotFound(missing.error()));
  // GetGateway passes failures on unmapped, so even a 404 without an envelope does not read as
  // ErrNotSupported, unlike in the custom-domain calls.
  EXPECT_FALSE(base::is(missing.error(), ErrNotSupported));
  server.on("GET", "/api/gateways", Reply::json(200, R"({"meta":{}})"));
  auto list = ListGateways(client, ctx);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

TEST_F(GatewaysTest, UpdateConvertsTheRateLimit) {
  server.on("PATCH", "/api/gateways/g1", Reply::json(200, R"({"data":{"id":"g1"}})"));
  struct Case {
    std::optional<GatewayLimit> limit;
    const char* want;
  };
  for (const Case& tc : {Case{GatewayLimit{10, 0}, R"({"description":null,"rate_limit":{"average":10}})"},
                         Case{GatewayLimit{10, 20}, R"({"description":null,"rate_limit":{"average":10,"burst":20}})"},
                         Case{std::nullopt, R"({"description":null,"rate_limit":null})"}}) {
    server.clear();
    server.on("PATCH", "/api/gateways/g1", Reply::json(200, R"({"data":{"id":"g1"}})"));
    // rate_limit is given first, yet the expected bodies start with description, because
    // GatewayFields is a sorted map. The null description must be sent as null and not dropped.
    GatewayFields fields{{"rate_limit", tc.limit}, {"description", Json(nullptr)}};
    auto gw = UpdateGateway(client, ctx, "g1", fields);
    ASSERT_TRUE(gw) << gw.error().message();
    EXPECT_EQ(last().body, tc.want);
  }
  // A change without fields still sends an object.
  ASSERT_TRUE(UpdateGateway(client, ctx, "g1", {}));
  EXPECT_EQ(last().body, "{}");

  ASSERT_TRUE(UpdateGatewayPage(client, ctx, "g1", true, std::nullopt, std::nullopt));
  EXPECT_EQ(last().body, R"({"developer_page":true})");
  // An empty description and a false flag are present values and must be sent, whereas the nullopt
  // arguments above leave their keys out.
  ASSERT_TRUE(UpdateGatewayPage(client, ctx, "g1", false, std::string(), false));
  EXPECT_EQ(last().body, R"({"description":"","developer_page":false,"developer_page_metrics":false})");
}

// An API that predates route authentication answers without auth_mode.
TEST_F(GatewaysTest, AddRouteSetsAuthenticationOnAnOlderAPI) {
  // The empty auth_mode makes AddGatewayRoute take the path for older APIs. The gateway's copy of
  // r1 says "key", so the mode in the result tells which of the two records was returned; r0 comes
  // first so that the lookup has to compare IDs.
  const std::string created = R"({"data":{"id":"r1","path":"/v1","auth_mode":""}})";
  const std::string gateway = R"({"data":{"id":"g1","routes":[{"id":"r0"},{"id":"r1","path":"/v1","auth_mode":"key"}]}})";
  struct Case {
    const char* name;
    GatewayRouteInput in;
    std::vector<std::string> calls;
  };
  GatewayRouteInput pub{.ProjectID = "p1", .Path = "/v1"};
  GatewayRouteInput key = pub;
  key.AuthMode = "key";
  // Set to an explicit false, which is not the same as unset: it must show up in the body of the
  // PATCH.
  key.GatewayOnly = false;
  // The public route asks for no authentication, so its PATCH is skipped and only the second read
  // follows the POST.
  for (const Case& tc : {Case{"public", pub, {"POST", "GET"}}, Case{"key", key, {"POST", "PATCH", "GET"}}}) {
    server.clear();
    server.on("POST", "/api/gateways/g1/routes", Reply::json(201, created));
    server.on("PATCH", "/api/gateways/g1/routes/r1", Reply::json(200, R"({"data":{"id":"r1","auth_mode":"key"}})"));
    server.on("GET", "/api/gateways/g1", Reply::json(200, gateway));
    auto added = AddGatewayRoute(client, ctx, "g1", tc.in);
    ASSERT_FALSE(added.err) << tc.name << ": " << added.err.message();
    ASSERT_TRUE(added.route) << tc.name;
    EXPECT_EQ(added.route->AuthMode, "key") << tc.name;  // as read again from the gateway
    std::vector<std::string> calls;
    for (const auto& r : server.requests()) calls.push_back(r.method);
    EXPECT_EQ(calls, tc.calls) << tc.name;
    // Only the run with three calls has a PATCH, at index 1 between the POST and the GET.
    if (tc.calls.size() == 3) {
      EXPECT_EQ(server.requests()[1].body, R"({"auth_mode":"key","gateway_only":false})");
    }
  }

  // A failing PATCH keeps the created route and names its path.
  server.clear();
  server.on("POST", "/api/gateways/g1/routes", Reply::json(201, created));
  // No GET is registered, because AddGatewayRoute returns on this failure before it reads the
  // route again.
  server.on("PATCH", "/api/gateways/g1/routes/r1", Reply::json(500, R"({"message":"boom"})"));
  auto failedSet = AddGatewayRoute(client, ctx, "g1", key);
  ASSERT_TRUE(failedSet.route);
  EXPECT_EQ(failedSet.route->ID, "r1");
  ASSERT_TRUE(failedSet.err);
  const std::string msg = failedSet.err.message();
  // Only the start is compared; the text of the wrapped 500 follows it.
  EXPECT_TRUE(msg.starts_with("route /v1 was created public; setting its authentication failed (zerv gateway routes set): "))
      << msg;
  EXPECT_TRUE(statusIs(failedSet.err, 500));

  // A failing re-read returns the created route without error.
  server.clear();
  server.on("POST", "/api/gateways/g1/routes", Reply::json(201, created));
  // After the clear no GET is registered, so the second read gets a 404, which must not reach the
  // caller.
  auto noReread = AddGatewayRoute(client, ctx, "g1", pub);
  EXPECT_FALSE(noReread.err);
  ASSERT_TRUE(noReread.route);
  EXPECT_EQ(noReread.route->Path, "/v1");
}

TEST_F(GatewaysTest, AddRouteOnACurrentAPIAndItsErrors) {
  server.on("POST", "/api/gateways/g1/routes", Reply::json(201, R"({"data":{"id":"r1","auth_mode":"jwt"}})"));
  GatewayRouteInput in{.ProjectID = "p1", .Path = "/v1", .Methods = {"GET"}, .AuthMode = "jwt",
                       .JWT = RouteJWT{.JWKSURL = "https://i/jwks", .Issuer = "i"}};
  auto added = AddGatewayRoute(client, ctx, "g1", in);
  ASSERT_FALSE(added.err);
  // One request means neither a PATCH nor a second read followed the POST, since the answer
  // already carried an auth_mode.
  EXPECT_EQ(server.requests().size(), 1u);
  // The unset environment, audience and gateway_only are left out, while require_consumer is sent
  // although it is false.
  EXPECT_EQ(last().body, R"({"project_id":"p1","path":"/v1","methods":["GET"],"auth_mode":"jwt",)"
                         R"("jwt":{"jwks_url":"https://i/jwks","issuer":"i","require_consumer":false}})");

  server.clear();
  server.on("POST", "/api/gateways/g1/routes", Reply::json(404, R"({"message":"nope","code":"environment_not_found"})"));
  in.Environment = "staging";
  auto envMissing = AddGatewayRoute(client, ctx, "g1", in);
  EXPECT_FALSE(envMissing.route);
  const auto* nf = base::as<NotFoundError>(envMissing.err);
  ASSERT_NE(nf, nullptr);
  // The reply does not contain "staging", so the name must come from the input.
  EXPECT_EQ(nf->Ref, "staging");
  // With no environment asked for, the same reply has to stay the API's own 404.
  in.Environment.clear();
  auto plain = AddGatewayRoute(client, ctx, "g1", in);
  EXPECT_TRUE(IsNotFound(plain.err));
  EXPECT_FALSE(base::is(plain.err, ErrNotSupported));
}

TEST_F(GatewaysTest, CustomDomainCalls) {
  server.on("PUT", "/api/gateways/g1/custom-domain",
            Reply::json(200, R"({"data":{"id":"g1","custom_domain_pending":{"domain":"api.example.com"}}})"));
  auto set = SetGatewayDomain(client, ctx, "g1", "api.example.com");
  ASSERT_TRUE(set);
  EXPECT_EQ(last().body, R"({"domain":"api.example.com"})");
  EXPECT_EQ(set->CustomDomainPending->Domain, "api.example.com");

  // Not verified yet: the gateway read again comes with the API's message.
  server.on("POST", "/api/gateways/g1/custom-domain/verify", Reply::json(422, R"({"message":"TXT record missing"})"));
  // The 422 carries no gateway, so the status "pending" can only come from this second read.
  server.on("GET", "/api/gateways/g1", Reply::json(200, R"({"data":{"id":"g1","status":"pending"}})"));
  auto v = VerifyGatewayDomain(client, ctx, "g1");
  ASSERT_TRUE(v.gateway);
  EXPECT_EQ(v.gateway->Status, "pending");
  const auto* de = base::as<GatewayDomainError>(v.err);
  ASSERT_NE(de, nullptr);
  EXPECT_EQ(v.err.message(), "domain not verified: TXT record missing");
  EXPECT_EQ(de->Gateway.ID, "g1");

  // ... and when that read fails, the 422 itself and no gateway.
  server.on("GET", "/api/gateways/g1", Reply::json(500, "{}"));
  v = VerifyGatewayDomain(client, ctx, "g1");
  EXPECT_FALSE(v.gateway);
  // The result is the refusal itself, not the 500 of the failed read.
  EXPECT_TRUE(statusIs(v.err, 422));

  // Areas an older API lacks read as not supported, the 404 still reachable.
  for (auto err : {VerifyGatewayDomain(client, ctx, "g2").err, RemoveGatewayDomain(client, ctx, "g2").error(),
                   SetGatewayDomain(client, ctx, "g2", "d").error(), EnsureGateway(client, ctx, "reg").error(),
                   UpdateRouteAuth(client, ctx, "g2", "r", {}).error()}) {
    // Nothing is registered for these requests, so each gets a 404 without the platform's
    // envelope. Both checks must hold: the error reads as not supported, and the 404 is still
    // found in its chain.
    EXPECT_TRUE(base::is(err, ErrNotSupported)) << err.message();
    EXPECT_TRUE(IsNotFound(err));
  }
  // A gateway or route that the platform does not know keeps the platform's own message.
  const char* missing = R"({"message":"gateway not found","code":"gateway_not_found"})";
  // Registers each method on each path, which covers the five calls below without pairing them up
  // one by one.
  for (const char* m : {"POST", "PUT", "DELETE", "PATCH"}) {
    for (const char* path : {"/api/gateways/g3/custom-domain/verify", "/api/gateways/g3/custom-domain",
                             "/api/gateways", "/api/gateways/g3/routes/r"})
      server.on(m, path, Reply::json(404, missing));
  }
  for (auto err : {VerifyGatewayDomain(client, ctx, "g3").err, RemoveGatewayDomain(client, ctx, "g3").error(),
                   SetGatewayDomain(client, ctx, "g3", "d").error(), EnsureGateway(client, ctx, "reg").error(),
                   UpdateRouteAuth(client, ctx, "g3", "r", {}).error()}) {
    // The status is 404 as in the loop before; the message and code in the body are what turn the
    // reading around.
    EXPECT_FALSE(base::is(err, ErrNotSupported)) << err.message();
    EXPECT_TRUE(IsNotFound(err));
    // Searches for the common ending, because each message begins with the method and path of its
    // own request.
    EXPECT_NE(err.message().find(": 404 gateway not found (gateway_not_found)"), std::string::npos) << err.message();
  }
}

TEST_F(GatewaysTest, EnsureSendsTheRegion) {
  server.on("POST", "/api/gateways", Reply::json(200, R"({"data":{"id":"g1","knative_region_id":"reg-1"}})"));
  auto gw = EnsureGateway(client, ctx, "reg-1");
  ASSERT_TRUE(gw);
  // The region goes out and comes back under the same key, knative_region_id, which the Gateway
  // record holds as RegionID.
  EXPECT_EQ(last().body, R"({"knative_region_id":"reg-1"})");
  EXPECT_EQ(gw->RegionID, "reg-1");
}

}  // namespace
}  // namespace zerv
