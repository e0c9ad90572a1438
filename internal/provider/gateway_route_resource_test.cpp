// zerv_gateway_route: the copy of the platform's route, which keeps the configured form of the same thing.
#include "internal/provider/gateway_route_resource.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/provider/api_product.hpp"

namespace provider {
namespace {

zerv::GatewayRoute route() {
  zerv::GatewayRoute r;
  r.ID = "rt1";
  r.Path = "/orders";
  r.ProjectID = "01HZX3K9Q6V8W2M4N7P5R1T0YA";
  r.Project = zerv::GatewayProject{"01HZX3K9Q6V8W2M4N7P5R1T0YA", "Orders", "orders"};
  r.URL = "https://ann.eu-1.zerv.dev/orders";
  return r;
}

types::Set methods(std::vector<std::string> m) {
  framework::Diagnostics d;
  return stringSet(m, d);
}

TEST(GatewayRouteModel, KeepsTheConfiguredFormOfTheSameThing) {
  struct Case {
    const char* what;
    std::string apiPath, apiEnv, apiEnvID;
    std::vector<std::string> apiMethods;
    types::String path, env;
    types::Set held;
    types::String wantPath, wantEnv;
    types::Set wantMethods;
  } cases[] = {
      {"as configured", "/orders", "", "", {}, types::StringValue("/orders"), types::StringNull(),
       types::SetNull(types::StringType()), types::StringValue("/orders"), types::StringNull(),
       types::SetNull(types::StringType())},
      {"a normalised path", "/orders", "", "", {}, types::StringValue("/orders/"), types::StringValue("Production"),
       types::SetNull(types::StringType()), types::StringValue("/orders/"), types::StringValue("Production"),
       types::SetNull(types::StringType())},
      {"an environment by ID, methods in another case", "/v1//orders", "staging", "e1", {"get", "post"},
       types::StringValue("/v1/orders"), types::StringValue("e1"), methods({"POST", "GET"}),
       types::StringValue("/v1/orders"), types::StringValue("e1"), methods({"POST", "GET"})},
      {"a real change shows", "/other", "staging", "e1", {"GET"}, types::StringValue("/orders"),
       types::StringValue("production"), methods({"POST"}), types::StringValue("/other"),
       types::StringValue("staging"), methods({"GET"})},
      {"import takes the API's names", "/orders", "staging", "e1", {}, types::StringNull(), types::StringNull(),
       types::SetNull(types::StringType()), types::StringValue("/orders"), types::StringValue("staging"),
       types::SetNull(types::StringType())},
  };
  for (const auto& c : cases) {
    zerv::GatewayRoute r = route();
    r.Path = c.apiPath;
    r.Environment = c.apiEnv;
    r.EnvironmentID = c.apiEnvID;
    r.Methods = c.apiMethods;
    gatewayRouteModel m;
    m.ProjectID = types::StringValue("orders");  // the project's slug
    m.Path_ = c.path;
    m.Environment = c.env;
    m.Methods = c.held;
    framework::Diagnostics d;
    m.fromAPI("gw1", r, d);
    EXPECT_FALSE(d.hasError()) << d.toString();
    if (d.hasError()) continue;
    EXPECT_EQ(m.Path_, c.wantPath) << c.what;
    EXPECT_EQ(m.Environment, c.wantEnv) << c.what;
    EXPECT_EQ(m.Methods, c.wantMethods) << c.what;
    EXPECT_EQ(m.ProjectID, types::StringValue("orders")) << c.what;
    EXPECT_EQ(m.GatewayID, types::StringValue("gw1"));
  }
}

TEST(GatewayRouteModel, AuthenticationAsTheAPIReportsIt) {
  zerv::GatewayRoute r = route();
  gatewayRouteModel m;
  framework::Diagnostics d;
  m.fromAPI("gw1", r, d);
  EXPECT_EQ(m.AuthMode, types::StringValue("public")) << "an API without route authentication";
  EXPECT_TRUE(m.JWT.isNull());

  r.AuthMode = "jwt";
  r.JWT = zerv::RouteJWT{.JWKSURL = "https://id.example.com/jwks.json", .Issuer = "https://id.example.com"};
  m.fromAPI("gw1", r, d);
  routeJWTModel j;
  d.append(m.JWT.as(j));
  EXPECT_EQ(j.SubjectClaim, types::StringValue("sub"));
  EXPECT_TRUE(j.Audience.isNull());
  EXPECT_EQ(j.RequireConsumer, types::BoolValue(false));

  r.AuthMode = "key";  // a jwt left over on a key route is not shown
  m.fromAPI("gw1", r, d);
  EXPECT_TRUE(m.JWT.isNull());
  EXPECT_FALSE(d.hasError()) << d.toString();
}

}  // namespace
}  // namespace provider
