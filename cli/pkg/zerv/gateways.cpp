/*
 * Turns gateway, route and custom-domain operations into requests on a Client and decodes the
 * record each answer carries. An operation on an existing gateway first builds its path from
 * checked IDs, so a bad ID fails before anything is sent; the request then usually goes through
 * call, whose mapErr argument decides how a failure reads. AddGatewayRoute and VerifyGatewayDomain
 * may send several requests and can return a record together with an error. No state is kept here,
 * as client and context come from the caller.
 */
#include "cli/pkg/zerv/gateways.hpp"

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/environments.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

struct ensureBody {
  std::string knative_region_id;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("knative_region_id", &ensureBody::knative_region_id)}; }
};

struct domainBody {
  std::string domain;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("domain", &domainBody::domain)}; }
};

// The ID is checked before it is escaped: ".." is refused as invalid, while "g/1 x" becomes
// "/gateways/g%2F1%20x". Route and custom-domain paths are built on this result.
base::Result<std::string> gatewayPath(std::string_view gatewayID) {
  if (auto err = checkSegmentID("gateway ID", gatewayID)) return base::fail(err);
  return "/gateways/" + seg(gatewayID);
}

// The gateway ID is checked first, so when both IDs are bad the error names the gateway ID.
base::Result<std::string> routePath(std::string_view gatewayID, std::string_view routeID) {
  auto p = gatewayPath(gatewayID);
  if (!p) return base::fail(p.error());
  if (auto err = checkSegmentID("route ID", routeID)) return base::fail(err);
  return *p + "/routes/" + seg(routeID);
}

// Sends one request whose answer holds the record in `data`; mapErr shapes the failure.
template <class T, class MapErr>
base::Result<T> call(const Client& c, const base::Context& ctx, request req, MapErr mapErr) {
  // The holder starts out default-built, so an answer without `data` gives an empty record or list
  // and no error.
  detail::dataOf<T> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(mapErr(std::move(err)));
  return std::move(answer.data);
}

// Mapper for calls whose failure is passed on as it came; a 404 then stays a plain 404.
base::Error same(base::Error err) { return err; }

// No limit becomes JSON null, {10, 0} becomes {"average":10} and {10, 20} becomes
// {"average":10,"burst":20}.
Json limitJSON(const std::optional<GatewayLimit>& limit) {
  if (!limit) return nullptr;
  Json j = Json::object();
  j["average"] = limit->Average;
  if (limit->Burst > 0) j["burst"] = limit->Burst;
  return j;
}

}  // namespace

base::Result<std::vector<Gateway>> ListGateways(const Client& c, const base::Context& ctx) {
  return call<std::vector<Gateway>>(c, ctx, request{.Method = "GET", .Path = "/gateways"}, same);
}

base::Result<Gateway> GetGateway(const Client& c, const base::Context& ctx, std::string_view gatewayID) {
  auto path = gatewayPath(gatewayID);
  if (!path) return base::fail(path.error());
  return call<Gateway>(c, ctx, request{.Method = "GET", .Path = *path}, same);
}

base::Result<Gateway> UpdateGateway(const Client& c, const base::Context& ctx, std::string_view gatewayID,
                                    const GatewayFields& fields) {
  auto path = gatewayPath(gatewayID);
  if (!path) return base::fail(path.error());
  // Starting from an object matters when there are no fields: the body is then {} and not null.
  Json body = Json::object();
  for (const auto& [key, value] : fields) {
    if (const auto* limit = std::get_if<std::optional<GatewayLimit>>(&value)) {
      body[key] = limitJSON(*limit);
    } else {
      // The variant has just two alternatives, so what is not a limit must be Json. With a third
      // alternative std::get would throw here, so a new one needs its own branch.
      body[key] = std::get<Json>(value);
    }
  }
  request req{.Method = "PATCH", .Path = *path};
  req.Body = std::move(body);
  return call<Gateway>(c, ctx, std::move(req), same);
}

base::Result<Gateway> UpdateGatewayPage(const Client& c, const base::Context& ctx, std::string_view gatewayID,
                                        bool enabled, const std::optional<std::string>& description,
                                        std::optional<bool> metrics) {
  GatewayFields fields{{"developer_page", Json(enabled)}};
  if (description) fields["description"] = Json(*description);
  if (metrics) fields["developer_page_metrics"] = Json(*metrics);
  return UpdateGateway(c, ctx, gatewayID, fields);
}

base::Result<Gateway> EnsureGateway(const Client& c, const base::Context& ctx, std::string_view regionID) {
  request req{.Method = "POST", .Path = "/gateways"};
  // The region ID travels in the body and not in the path, so it gets no segment check.
  req.Body = jsonBody(ensureBody{std::string(regionID)});
  return call<Gateway>(c, ctx, std::move(req), unsupportedUnlessMissing);
}

AddedGatewayRoute AddGatewayRoute(const Client& c, const base::Context& ctx, std::string_view gatewayID,
                                  const GatewayRouteInput& in) {
  auto path = gatewayPath(gatewayID);
  if (!path) return {std::nullopt, path.error()};
  request req{.Method = "POST", .Path = *path + "/routes"};
  req.Body = jsonBody(in);
  // The environment is named in the error only when the caller asked for one. Capturing by
  // reference works because call runs the mapper before it returns.
  auto created = call<GatewayRoute>(c, ctx, std::move(req), [&](base::Error err) {
    return in.Environment.empty() ? err : environmentErr(std::move(err), in.Environment);
  });
  if (!created) return {std::nullopt, created.error()};
  // A filled auth_mode shows that the API handled the authentication fields, so the answer to the
  // POST is final and no further request is needed.
  if (!created->AuthMode.empty()) return {std::move(*created), {}};

  // An API without route authentication ignored auth_mode, jwt and gateway_only and made the route
  // public: set what was asked for afterwards.
  if (!in.AuthMode.empty() || in.JWT || in.GatewayOnly) {
    // GatewayOnly is optional and tested for presence, so an explicit false also leads here. A
    // route with none of the three given skips this PATCH.
    auto set = UpdateRouteAuth(c, ctx, gatewayID, created->ID,
                               RouteAuthInput{.AuthMode = in.AuthMode, .JWT = in.JWT, .GatewayOnly = in.GatewayOnly});
    if (!set) {
      // The text is built before the return below moves the route out, since it needs the route's
      // path.
      std::string msg =
          "route " + created->Path + " was created public; setting its authentication failed (zerv gateway routes set)";
      return {std::move(*created), base::wrap(set.error(), msg)};
    }
  }
  // The record from the POST still has an empty auth_mode, so the route is read again. If that
  // read fails or does not list the route, the POST's record is returned without an error, because
  // the creation itself succeeded.
  auto again = gatewayRoute(c, ctx, gatewayID, created->ID);
  if (again && *again) return {std::move(**again), {}};
  return {std::move(*created), {}};
}

base::Result<std::optional<GatewayRoute>> gatewayRoute(const Client& c, const base::Context& ctx,
                                                       std::string_view gatewayID, std::string_view routeID) {
  // Fetches the whole gateway and searches its routes. Only a failed fetch is an error; an ID that
  // is not listed gives a successful result holding no route.
  auto gw = GetGateway(c, ctx, gatewayID);
  if (!gw) return base::fail(gw.error());
  for (auto& r : gw->Routes) {
    if (r.ID == routeID) return std::optional<GatewayRoute>{std::move(r)};
  }
  return std::optional<GatewayRoute>{};
}

base::Error RemoveGatewayRoute(const Client& c, const base::Context& ctx, std::string_view gatewayID,
                               std::string_view routeID) {
  auto path = routePath(gatewayID, routeID);
  if (!path) return path.error();
  return c.do_(ctx, request{.Method = "DELETE", .Path = *path});
}

base::Result<GatewayRoute> UpdateGatewayRoute(const Client& c, const base::Context& ctx, std::string_view gatewayID,
                                              std::string_view routeID, const RouteFields& fields) {
  auto path = routePath(gatewayID, routeID);
  if (!path) return base::fail(path.error());
  request req{.Method = "PATCH", .Path = *path};
  req.Body = jsonBody(fields);
  return call<GatewayRoute>(c, ctx, std::move(req), same);
}

// Sends to the same endpoint as UpdateGatewayRoute but maps failures differently: here a 404
// without the platform's error envelope reads as ErrNotSupported, there it stays a 404.
base::Result<GatewayRoute> UpdateRouteAuth(const Client& c, const base::Context& ctx, std::string_view gatewayID,
                                           std::string_view routeID, const RouteAuthInput& in) {
  auto path = routePath(gatewayID, routeID);
  if (!path) return base::fail(path.error());
  request req{.Method = "PATCH", .Path = *path};
  req.Body = jsonBody(in);
  return call<GatewayRoute>(c, ctx, std::move(req), unsupportedUnlessMissing);
}

base::Result<Gateway> SetGatewayDomain(const Client& c, const base::Context& ctx, std::string_view gatewayID,
                                       std::string_view domain) {
  auto path = gatewayPath(gatewayID);
  if (!path) return base::fail(path.error());
  request req{.Method = "PUT", .Path = *path + "/custom-domain"};
  req.Body = jsonBody(domainBody{std::string(domain)});
  return call<Gateway>(c, ctx, std::move(req), unsupportedUnlessMissing);
}

VerifiedGateway VerifyGatewayDomain(const Client& c, const base::Context& ctx, std::string_view gatewayID) {
  auto path = gatewayPath(gatewayID);
  if (!path) return {std::nullopt, path.error()};
  // The failure is kept unmapped at first, because the status must be examined before deciding how
  // it reads.
  auto gw = call<Gateway>(c, ctx, request{.Method = "POST", .Path = *path + "/custom-domain/verify"}, same);
  if (gw) return {std::move(*gw), {}};
  base::Error err = gw.error();
  // The pointer refers into err, so err has to stay alive and unmoved until api->Message has been
  // used below.
  const auto* api = base::as<APIError>(err);
  // A failure that is no API answer, such as a network error, leaves here too, as does each status
  // other than 422.
  if (!api || api->StatusCode != 422) return {std::nullopt, unsupportedUnlessMissing(err)};
  auto again = GetGateway(c, ctx, gatewayID);
  // The 422 is what the caller asked about, so it is returned in place of the error of the second
  // read.
  if (!again) return {std::nullopt, err};
  // Must come before the return: the error takes its own copy of the gateway, and after the move
  // below that copy would be made from an emptied record.
  auto domainErr = base::Error::make<GatewayDomainError>(*again, api->Message);
  return {std::move(*again), std::move(domainErr)};
}

base::Result<Gateway> RemoveGatewayDomain(const Client& c, const base::Context& ctx, std::string_view gatewayID) {
  auto path = gatewayPath(gatewayID);
  if (!path) return base::fail(path.error());
  // Unlike the removal of a route, this DELETE expects a gateway in the answer.
  return call<Gateway>(c, ctx, request{.Method = "DELETE", .Path = *path + "/custom-domain"},
                       unsupportedUnlessMissing);
}

}  // namespace zerv
