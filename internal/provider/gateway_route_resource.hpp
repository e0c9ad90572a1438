// zerv_gateway_route's model and the copy of the platform's route into it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/pkg/zerv/gateways.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"

namespace provider {

// The members of `jwt`: strings jwks_url, issuer, audience, subject_claim and the bool require_consumer.
const types::AttrTypes& routeJWTAttrTypes();

struct routeJWTModel {
  types::String JWKSURL, Issuer, Audience, SubjectClaim;
  types::Bool RequireConsumer;
  static const framework::Fields<routeJWTModel>& fields();
};

struct gatewayRouteModel {
  types::String ID, GatewayID, ProjectID, Environment, Path_;
  types::Set Methods = types::SetNull(types::StringType());
  types::String AuthMode;
  types::Object JWT = types::ObjectNull(routeJWTAttrTypes());
  types::Bool GatewayOnly;
  types::String URL;
  static const framework::Fields<gatewayRouteModel>& fields();

  // Writes the platform's route in. A project ID, environment, path or method set that names the same
  // thing as the value held keeps the held spelling, so a configured value reaches state as written.
  void fromAPI(const std::string& gatewayID, const zerv::GatewayRoute& r, framework::Diagnostics& diags);
};

// Two texts of a route's `environment` that the route API answers as the same target: both the
// project's own workload ("" or "production" in any letter case; null reads as "") or the same name but
// for letter case. The route API resolves environment names without regard to case, so for a route, unlike
// the other environment-scoped objects, "STAGING" is "staging" and "Production" the own workload.
bool sameRouteEnvironment(std::string_view a, std::string_view b);

// Remembers in private state the forms that name the route's project (its ID, its slug) and environment
// (its ID, and its name in any letter case; "" and "production" for the project's own workload), so that
// a plan after an import sees a configuration that writes another of them as no change.
void rememberRouteForms(framework::PrivateData& priv, const zerv::GatewayRoute& r, framework::Diagnostics& diags);

std::unique_ptr<framework::Resource> NewGatewayRouteResource();

}  // namespace provider
