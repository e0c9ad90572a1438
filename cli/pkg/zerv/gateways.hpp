// API gateways of the organisation's members: one per region, with routes to projects or their
// environments (public, API key or JWT) and an optional verified custom domain. The calls that an older
// API may lack (EnsureGateway, UpdateRouteAuth and the custom-domain calls) read a 404 as
// ErrNotSupported unless its error envelope names the missing object (unsupportedUnlessMissing).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/domains.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// A rate limit in requests per second per client address.
struct GatewayLimit {
  int Average = 0;  // sustained rate
  int Burst = 0;    // requests at once; sent only when above 0
  friend bool operator==(const GatewayLimit&, const GatewayLimit&) = default;
  static constexpr std::string_view jsonName = "GatewayLimit";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("average", &GatewayLimit::Average), field("burst", &GatewayLimit::Burst)};
  }
};

// A custom domain waiting for verification: the TXT record that proves it and the records (any one
// of them) that route it to the gateway.
struct PendingDomain {
  std::string Domain{};
  DNSRecord Verification{};
  std::vector<DNSRecord> DNSTargets{};
  static constexpr std::string_view jsonName = "PendingDomain";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = PendingDomain;
    return std::tuple{field("domain", &C::Domain), field("verification", &C::Verification),
                      field("dns_targets", &C::DNSTargets)};
  }
};

struct GatewayRegion {
  std::string ID{};
  std::string Name{};
  static constexpr std::string_view jsonName = "GatewayRegion";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("id", &GatewayRegion::ID), field("name", &GatewayRegion::Name)};
  }
};

struct GatewayProject {
  std::string ID{};
  std::string Name{};
  std::string Slug{};
  static constexpr std::string_view jsonName = "GatewayProject";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = GatewayProject;
    return std::tuple{field("id", &C::ID), field("name", &C::Name), field("slug", &C::Slug)};
  }
};

// How a JWT route verifies tokens; read from answers and sent with route changes.
struct RouteJWT {
  std::string JWKSURL{};       // always sent
  std::string Issuer{};        // expected iss
  std::string Audience{};      // expected aud
  std::string SubjectClaim{};  // the claim naming the consumer
  bool RequireConsumer = false;  // always sent: refuse (403) a valid token whose subject is no consumer
  friend bool operator==(const RouteJWT&, const RouteJWT&) = default;
  static constexpr std::string_view jsonName = "RouteJWT";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RouteJWT;
    return std::tuple{field("jwks_url", &C::JWKSURL), field("issuer", &C::Issuer, kOmitEmpty),
                      field("audience", &C::Audience, kOmitEmpty), field("subject_claim", &C::SubjectClaim, kOmitEmpty),
                      field("require_consumer", &C::RequireConsumer)};
  }
};

// One route of a gateway.
struct GatewayRoute {
  std::string ID{};
  std::string Path{};
  std::vector<std::string> Methods{};  // empty: every method
  std::string ProjectID{};
  std::optional<GatewayProject> Project{};
  std::string Environment{};  // empty: the project's own workload
  std::string EnvironmentID{};
  std::string URL{};
  std::string AuthMode{};  // public, key, jwt; empty from an API without route authentication
  std::optional<RouteJWT> JWT{};
  bool GatewayOnly = false;
  static constexpr std::string_view jsonName = "GatewayRoute";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = GatewayRoute;
    return std::tuple{field("id", &C::ID),
                      field("path", &C::Path),
                      field("methods", &C::Methods),
                      field("project_id", &C::ProjectID),
                      field("project", &C::Project),
                      field("environment", &C::Environment),
                      field("environment_id", &C::EnvironmentID),
                      field("url", &C::URL),
                      field("auth_mode", &C::AuthMode),
                      field("jwt", &C::JWT),
                      field("gateway_only", &C::GatewayOnly)};
  }
};

// The gateway of one region.
struct Gateway {
  std::string ID{};
  std::string Subdomain{};
  std::string CustomDomain{};  // the verified domain it serves; empty when none
  std::optional<PendingDomain> CustomDomainPending{};
  std::string CustomDomainVerifiedAt{};
  std::string Status{};  // active, pending, error
  std::string StatusMessage{};
  std::string RegionID{};
  std::optional<GatewayRegion> Region{};
  std::string Host{};
  std::optional<GatewayLimit> RateLimit{};
  bool DeveloperPage = false;
  std::string DeveloperPageKey{};
  bool DeveloperPageMetrics = false;
  std::string Description{};
  std::vector<GatewayRoute> Routes{};
  std::string CreatedAt{};
  static constexpr std::string_view jsonName = "Gateway";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = Gateway;
    return std::tuple{field("id", &C::ID),
                      field("subdomain", &C::Subdomain),
                      field("custom_domain", &C::CustomDomain),
                      field("custom_domain_pending", &C::CustomDomainPending),
                      field("custom_domain_verified_at", &C::CustomDomainVerifiedAt),
                      field("status", &C::Status),
                      field("status_message", &C::StatusMessage),
                      field("knative_region_id", &C::RegionID),
                      field("region", &C::Region),
                      field("host", &C::Host),
                      field("rate_limit", &C::RateLimit),
                      field("developer_page", &C::DeveloperPage),
                      field("developer_page_key", &C::DeveloperPageKey),
                      field("developer_page_metrics", &C::DeveloperPageMetrics),
                      field("description", &C::Description),
                      field("routes", &C::Routes),
                      field("created_at", &C::CreatedAt)};
  }
};

// The body of AddGatewayRoute.
struct GatewayRouteInput {
  std::string ProjectID{};
  std::string Environment{};
  std::string Path{};
  std::vector<std::string> Methods{};
  std::string AuthMode{};
  std::optional<RouteJWT> JWT{};
  std::optional<bool> GatewayOnly{};  // a present false is sent
  static constexpr std::string_view jsonName = "GatewayRouteInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GatewayRouteInput;
    return std::tuple{field("project_id", &C::ProjectID),          field("environment", &C::Environment, kOmitEmpty),
                      field("path", &C::Path),                     field("methods", &C::Methods, kOmitEmpty),
                      field("auth_mode", &C::AuthMode, kOmitEmpty), field("jwt", &C::JWT, kOmitEmpty),
                      field("gateway_only", &C::GatewayOnly, kOmitEmpty)};
  }
};

// The body of UpdateRouteAuth.
struct RouteAuthInput {
  std::string AuthMode{};
  std::optional<RouteJWT> JWT{};
  std::optional<bool> GatewayOnly{};
  static constexpr std::string_view jsonName = "RouteAuthInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RouteAuthInput;
    return std::tuple{field("auth_mode", &C::AuthMode, kOmitEmpty), field("jwt", &C::JWT, kOmitEmpty),
                      field("gateway_only", &C::GatewayOnly, kOmitEmpty)};
  }
};

// One member of a gateway change: a JSON value sent unchanged, or a rate limit (none removes the
// gateway's limit; a present one is sent with its burst only when the burst is above 0).
using GatewayField = std::variant<Json, std::optional<GatewayLimit>>;
// A gateway change by JSON key; only the keys present are sent (rate_limit, developer_page,
// developer_page_metrics, description; a null description removes it).
using GatewayFields = std::map<std::string, GatewayField>;
// A route change by JSON key, sent unchanged (auth_mode, jwt, gateway_only, path, methods).
using RouteFields = std::map<std::string, Json>;

// A custom domain the API refused to verify, with the gateway as read right after the refusal.
class GatewayDomainError : public base::ErrorValue {
 public:
  GatewayDomainError(zerv::Gateway gw, std::string message) : Gateway(std::move(gw)), Message(std::move(message)) {}
  zerv::Gateway Gateway{};
  std::string Message{};
  std::string message() const override { return "domain not verified: " + Message; }
};

// The outcome of AddGatewayRoute: the route may exist although err is set (created public, its
// authentication could not be set).
struct AddedGatewayRoute {
  std::optional<GatewayRoute> route{};
  base::Error err;
};

// The outcome of VerifyGatewayDomain: a gateway with an error only for a GatewayDomainError.
struct VerifiedGateway {
  std::optional<zerv::Gateway> gateway{};
  base::Error err;
};

// GET /gateways.
base::Result<std::vector<Gateway>> ListGateways(const Client& c, const base::Context& ctx);
// GET /gateways/{id}. A missing gateway is an APIError with status 404.
base::Result<Gateway> GetGateway(const Client& c, const base::Context& ctx, std::string_view gatewayID);
// PATCH /gateways/{id} with the fields present.
base::Result<Gateway> UpdateGateway(const Client& c, const base::Context& ctx, std::string_view gatewayID,
                                    const GatewayFields& fields);
// Publishes or withdraws the developer page; the description (also an empty one) and the metrics flag
// are sent only when given.
base::Result<Gateway> UpdateGatewayPage(const Client& c, const base::Context& ctx, std::string_view gatewayID,
                                        bool enabled, const std::optional<std::string>& description,
                                        std::optional<bool> metrics);
// POST /gateways for the region: the member's existing gateway of the region or a new one.
base::Result<Gateway> EnsureGateway(const Client& c, const base::Context& ctx, std::string_view regionID);
// POST /gateways/{id}/routes. Against an API that ignores route authentication the authentication
// asked for is set afterwards; the route is then read again from the gateway.
AddedGatewayRoute AddGatewayRoute(const Client& c, const base::Context& ctx, std::string_view gatewayID,
                                  const GatewayRouteInput& in);
// The gateway's route with exactly that ID, or none.
base::Result<std::optional<GatewayRoute>> gatewayRoute(const Client& c, const base::Context& ctx,
                                                       std::string_view gatewayID, std::string_view routeID);
// DELETE /gateways/{id}/routes/{route}.
base::Error RemoveGatewayRoute(const Client& c, const base::Context& ctx, std::string_view gatewayID,
                               std::string_view routeID);
// PATCH /gateways/{id}/routes/{route} with the fields unchanged.
base::Result<GatewayRoute> UpdateGatewayRoute(const Client& c, const base::Context& ctx, std::string_view gatewayID,
                                              std::string_view routeID, const RouteFields& fields);
// PATCH /gateways/{id}/routes/{route} with the authentication input.
base::Result<GatewayRoute> UpdateRouteAuth(const Client& c, const base::Context& ctx, std::string_view gatewayID,
                                           std::string_view routeID, const RouteAuthInput& in);
// PUT /gateways/{id}/custom-domain: the gateway with the pending domain.
base::Result<Gateway> SetGatewayDomain(const Client& c, const base::Context& ctx, std::string_view gatewayID,
                                       std::string_view domain);
// POST /gateways/{id}/custom-domain/verify. A 422 (not verified yet) gives the gateway read again and
// a GatewayDomainError.
VerifiedGateway VerifyGatewayDomain(const Client& c, const base::Context& ctx, std::string_view gatewayID);
// DELETE /gateways/{id}/custom-domain.
base::Result<Gateway> RemoveGatewayDomain(const Client& c, const base::Context& ctx, std::string_view gatewayID);

}  // namespace zerv
