/*
 * Sends the requests for API consumers, keys, plans and usage, and turns the answers into typed
 * results. Calls on a single object build their path with itemPath, whose Result carries a
 * rejected ID through callAt or send as an error, so no request leaves. Lists go straight to call,
 * which unwraps the answer's data member. The usage report bypasses that unwrapping, and all paths
 * pass request errors through unsupportedUnlessMissing.
 */
#include "cli/pkg/zerv/api_product.hpp"

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

// Without a value the member is left out of the body, which leaves the choice of overlap to the
// API.
struct rotateBody {
  std::optional<int> overlap_minutes;
  static constexpr auto jsonFields() {
    return std::tuple{base::json::field("overlap_minutes", &rotateBody::overlap_minutes, base::json::kOmitEmpty)};
  }
};

// One escaped segment below a collection, then the rest: "/api-consumers/" + seg(id) + "/keys".
base::Result<std::string> itemPath(std::string_view collection, std::string_view what, std::string_view id,
                                   std::string_view rest = "") {
  // The ID is checked before it is escaped. rest is appended as it stands, so it must be a fixed
  // path text: "/api-consumers", "c1" and "/keys" give "/api-consumers/c1/keys".
  if (auto err = checkSegmentID(what, id)) return base::fail(err);
  return std::string(collection) + "/" + seg(id) + std::string(rest);
}

// Sends the request; the answer's `data` member holds the result. Every error goes through
// unsupportedUnlessMissing.
template <class T>
base::Result<T> call(const Client& c, const base::Context& ctx, request req) {
  // The record starts out empty, so a successful answer without data yields an empty list or a
  // record with empty members, not an error.
  detail::dataOf<T> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(unsupportedUnlessMissing(err));
  // The move is needed because a member of a local is not moved implicitly on return; without it
  // the whole list would be copied.
  return std::move(answer.data);
}

// Takes the path as a Result so that callers can pass itemPath directly. T appears only in the
// return type, so it must be named at each call. Without a body argument, req.Body stays unset.
template <class T>
base::Result<T> callAt(const Client& c, const base::Context& ctx, base::Result<std::string> path, std::string method,
                       std::optional<Json> body = std::nullopt) {
  if (!path) return base::fail(path.error());
  request req{.Method = std::move(method), .Path = std::move(*path)};
  req.Body = std::move(body);
  return call<T>(c, ctx, std::move(req));
}

// The counterpart of callAt for calls whose answer is not decoded. The outcome of do_ is passed on
// even on success, so unsupportedUnlessMissing must hand an empty error back unchanged.
base::Error send(const Client& c, const base::Context& ctx, base::Result<std::string> path, std::string method) {
  if (!path) return path.error();
  return unsupportedUnlessMissing(c.do_(ctx, request{.Method = std::move(method), .Path = std::move(*path)}));
}

// The gateway ID travels as a query parameter, not as a path segment, so it needs no itemPath
// check. An empty ID adds no parameter and lists without that filter.
request byGateway(std::string path, std::string_view gatewayID) {
  request req{.Method = "GET", .Path = std::move(path)};
  if (!gatewayID.empty()) req.Query.set("gateway_id", std::string(gatewayID));
  return req;
}

}  // namespace

// Collects one text per limit that is present, in a fixed order from second to month, and joins
// them with commas. A limit of 0 is present and is printed, unlike an absent one.
std::string APIPlan::String() const {
  std::vector<std::string> parts;
  if (RatePerSecond) {
    std::string p = std::to_string(*RatePerSecond) + "/s";
    // Burst is shown only beside a per-second rate and only when it differs: rate 5, burst 5 and
    // 100 per minute read "5/s, 100/min".
    if (Burst && *Burst != *RatePerSecond) p += " (burst " + std::to_string(*Burst) + ")";
    parts.push_back(std::move(p));
  }
  if (RatePerMinute) parts.push_back(std::to_string(*RatePerMinute) + "/min");
  if (QuotaPerDay) parts.push_back(std::to_string(*QuotaPerDay) + "/day");
  if (QuotaPerMonth) parts.push_back(std::to_string(*QuotaPerMonth) + "/month");
  if (parts.empty()) return "no limits";
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

base::Result<std::vector<APIConsumer>> ListAPIConsumers(const Client& c, const base::Context& ctx,
                                                        std::string_view gatewayID) {
  return call<std::vector<APIConsumer>>(c, ctx, byGateway("/api-consumers", gatewayID));
}

base::Result<APIConsumer> GetAPIConsumer(const Client& c, const base::Context& ctx, std::string_view consumerID) {
  return callAt<APIConsumer>(c, ctx, itemPath("/api-consumers", "consumer ID", consumerID), "GET");
}

// The collection path is fixed, so it enters callAt as a Result that already holds a value.
base::Result<APIConsumer> CreateAPIConsumer(const Client& c, const base::Context& ctx, const APIConsumerInput& in) {
  return callAt<APIConsumer>(c, ctx, std::string("/api-consumers"), "POST", jsonBody(in));
}

// The PATCH body holds just the keys in fields, so members not named there are not sent.
base::Result<APIConsumer> UpdateAPIConsumer(const Client& c, const base::Context& ctx, std::string_view consumerID,
                                            const APIProductFields& fields) {
  return callAt<APIConsumer>(c, ctx, itemPath("/api-consumers", "consumer ID", consumerID), "PATCH", jsonBody(fields));
}

base::Error DeleteAPIConsumer(const Client& c, const base::Context& ctx, std::string_view consumerID) {
  return send(c, ctx, itemPath("/api-consumers", "consumer ID", consumerID), "DELETE");
}

// Listing and creating keys go below their consumer; the later calls on a key use its own ID below
// /api-keys.
base::Result<std::vector<APIKey>> ListAPIKeys(const Client& c, const base::Context& ctx, std::string_view consumerID) {
  return callAt<std::vector<APIKey>>(c, ctx, itemPath("/api-consumers", "consumer ID", consumerID, "/keys"), "GET");
}

base::Result<APIKey> CreateAPIKey(const Client& c, const base::Context& ctx, std::string_view consumerID,
                                  const APIKeyInput& in) {
  return callAt<APIKey>(c, ctx, itemPath("/api-consumers", "consumer ID", consumerID, "/keys"), "POST", jsonBody(in));
}

base::Result<APIKey> UpdateAPIKey(const Client& c, const base::Context& ctx, std::string_view keyID,
                                  const APIProductFields& fields) {
  return callAt<APIKey>(c, ctx, itemPath("/api-keys", "key ID", keyID), "PATCH", jsonBody(fields));
}

// The returned record is the replacing key, so callers must continue with its ID and key text, not
// with keyID.
base::Result<APIKey> RotateAPIKey(const Client& c, const base::Context& ctx, std::string_view keyID,
                                  std::optional<int> overlapMinutes) {
  return callAt<APIKey>(c, ctx, itemPath("/api-keys", "key ID", keyID, "/rotate"), "POST", jsonBody(rotateBody{overlapMinutes}));
}

// A POST without a body that returns the key's record, where the delete calls return only an
// error.
base::Result<APIKey> RevokeAPIKey(const Client& c, const base::Context& ctx, std::string_view keyID) {
  return callAt<APIKey>(c, ctx, itemPath("/api-keys", "key ID", keyID, "/revoke"), "POST");
}

base::Result<std::vector<APIPlan>> ListAPIPlans(const Client& c, const base::Context& ctx, std::string_view gatewayID) {
  return call<std::vector<APIPlan>>(c, ctx, byGateway("/api-plans", gatewayID));
}

base::Result<APIPlan> CreateAPIPlan(const Client& c, const base::Context& ctx, const APIPlanInput& in) {
  return callAt<APIPlan>(c, ctx, std::string("/api-plans"), "POST", jsonBody(in));
}

// planID is checked and escaped by itemPath; a rejected ID comes back as the error without a
// request.
base::Result<APIPlan> UpdateAPIPlan(const Client& c, const base::Context& ctx, std::string_view planID,
                                    const APIProductFields& fields) {
  return callAt<APIPlan>(c, ctx, itemPath("/api-plans", "plan ID", planID), "PATCH", jsonBody(fields));
}

base::Error DeleteAPIPlan(const Client& c, const base::Context& ctx, std::string_view planID) {
  return send(c, ctx, itemPath("/api-plans", "plan ID", planID), "DELETE");
}

// Decodes into APIUsage directly because from, to and totals stand beside data; going through call
// would keep only the data member.
base::Result<zerv::APIUsage> GetAPIUsage(const Client& c, const base::Context& ctx, const APIUsageFilter& filter) {
  request req{.Method = "GET", .Path = "/api-usage"};
  // Pairs each query name with a pointer into filter, which avoids copying the texts and lets one
  // loop skip the empty ones. With just ConsumerID and GroupBy set, only consumer_id and group_by
  // are sent.
  const std::pair<const char*, const std::string*> members[] = {
      {"gateway_id", &filter.GatewayID}, {"consumer_id", &filter.ConsumerID}, {"key_id", &filter.KeyID},
      {"route_id", &filter.RouteID},     {"from", &filter.From},              {"to", &filter.To},
      {"group_by", &filter.GroupBy}};
  for (const auto& [name, value] : members) {
    if (!value->empty()) req.Query.set(name, *value);
  }
  zerv::APIUsage usage;
  // Maps the error here because this request does not pass through call; without it a 404 would
  // read differently from the other calls.
  if (auto err = c.do_(ctx, std::move(req), usage)) return base::fail(unsupportedUnlessMissing(err));
  return usage;
}

}  // namespace zerv
