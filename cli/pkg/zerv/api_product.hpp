// The callers of the API product: consumers of a gateway's API, their API keys, the rate plans that
// limit them, and the usage report. A 404 from any call reads as ErrNotSupported (the API has no API
// product) while the APIError with status 404 stays reachable (the object is gone); a 404 whose error
// envelope names the missing object (code "..._not_found") stays that APIError, with the platform's
// message (unsupportedUnlessMissing).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

struct APIPlanRef {
  std::string ID{};
  std::string Name{};
  static constexpr std::string_view jsonName = "APIPlanRef";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("id", &APIPlanRef::ID), field("name", &APIPlanRef::Name)};
  }
};

struct APIConsumerKeys {
  int Total = 0;
  int Active = 0;
  static constexpr std::string_view jsonName = "APIConsumerKeys";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("total", &APIConsumerKeys::Total), field("active", &APIConsumerKeys::Active)};
  }
};

// A consumer of a gateway's API (or of every gateway of the organisation when GatewayID is empty).
struct APIConsumer {
  std::string ID{};
  std::string GatewayID{};
  std::string Scope{};
  std::string Name{};
  std::string Email{};
  std::string ExternalID{};
  std::string JWTSubject{};
  std::string PlanID{};
  std::optional<APIPlanRef> Plan{};
  std::string Status{};  // active, suspended
  std::map<std::string, Json> Metadata{};
  std::optional<APIConsumerKeys> Keys{};
  bool CanManage = false;
  std::string CreatedAt{};
  static constexpr std::string_view jsonName = "APIConsumer";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = APIConsumer;
    return std::tuple{field("id", &C::ID),
                      field("gateway_id", &C::GatewayID, kOmitEmpty),
                      field("scope", &C::Scope),
                      field("name", &C::Name),
                      field("email", &C::Email, kOmitEmpty),
                      field("external_id", &C::ExternalID, kOmitEmpty),
                      field("jwt_subject", &C::JWTSubject, kOmitEmpty),
                      field("plan_id", &C::PlanID, kOmitEmpty),
                      field("plan", &C::Plan, kOmitEmpty),
                      field("status", &C::Status),
                      field("metadata", &C::Metadata, kOmitEmpty),
                      field("keys", &C::Keys, kOmitEmpty),
                      field("can_manage", &C::CanManage),
                      field("created_at", &C::CreatedAt, kOmitEmpty)};
  }
};

// The body of a consumer create; empty members are left out.
struct APIConsumerInput {
  std::string GatewayID{};
  std::string Name{};
  std::string Email{};
  std::string ExternalID{};
  std::string JWTSubject{};
  std::string PlanID{};
  std::string Status{};
  std::map<std::string, Json> Metadata{};
  static constexpr std::string_view jsonName = "APIConsumerInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = APIConsumerInput;
    return std::tuple{field("gateway_id", &C::GatewayID, kOmitEmpty), field("name", &C::Name, kOmitEmpty),
                      field("email", &C::Email, kOmitEmpty),          field("external_id", &C::ExternalID, kOmitEmpty),
                      field("jwt_subject", &C::JWTSubject, kOmitEmpty), field("plan_id", &C::PlanID, kOmitEmpty),
                      field("status", &C::Status, kOmitEmpty),        field("metadata", &C::Metadata, kOmitEmpty)};
  }
};

// A route (and its methods; none: every method) an API key may call.
struct KeyScope {
  std::string RouteID{};
  std::vector<std::string> Methods{};
  friend bool operator==(const KeyScope&, const KeyScope&) = default;
  static constexpr std::string_view jsonName = "KeyScope";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("route_id", &KeyScope::RouteID), field("methods", &KeyScope::Methods, base::json::kOmitEmpty)};
  }
};

// An API key. Key (the key text) is present only in the answer that creates or rotates it.
struct APIKey {
  std::string ID{};
  std::string ConsumerID{};
  std::string Name{};
  std::string Prefix{};
  std::vector<KeyScope> Scopes{};  // none: every route the consumer may call
  std::string PlanID{};
  std::string Status{};  // active, expired, revoked, ...
  std::string ExpiresAt{};
  std::string RevokedAt{};
  std::string LastUsedAt{};
  std::string RotatedFrom{};
  std::string CreatedAt{};
  std::string Key{};
  static constexpr std::string_view jsonName = "APIKey";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = APIKey;
    return std::tuple{field("id", &C::ID),
                      field("consumer_id", &C::ConsumerID),
                      field("name", &C::Name),
                      field("prefix", &C::Prefix),
                      field("scopes", &C::Scopes, kOmitEmpty),
                      field("plan_id", &C::PlanID, kOmitEmpty),
                      field("status", &C::Status),
                      field("expires_at", &C::ExpiresAt, kOmitEmpty),
                      field("revoked_at", &C::RevokedAt, kOmitEmpty),
                      field("last_used_at", &C::LastUsedAt, kOmitEmpty),
                      field("rotated_from_id", &C::RotatedFrom, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty),
                      field("key", &C::Key, kOmitEmpty)};
  }
};

// The body of a key create.
struct APIKeyInput {
  std::string Name{};
  std::vector<KeyScope> Scopes{};
  std::string PlanID{};
  std::string ExpiresAt{};  // RFC 3339
  static constexpr std::string_view jsonName = "APIKeyInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = APIKeyInput;
    return std::tuple{field("name", &C::Name), field("scopes", &C::Scopes, kOmitEmpty),
                      field("plan_id", &C::PlanID, kOmitEmpty), field("expires_at", &C::ExpiresAt, kOmitEmpty)};
  }
};

// A rate plan; an absent limit means no limit of that kind.
struct APIPlan {
  std::string ID{};
  std::string GatewayID{};  // empty: offered on every gateway
  std::string Scope{};
  std::string Name{};
  std::string Description{};
  std::optional<std::int64_t> RatePerSecond{};
  std::optional<std::int64_t> Burst{};
  std::optional<std::int64_t> RatePerMinute{};
  std::optional<std::int64_t> QuotaPerDay{};
  std::optional<std::int64_t> QuotaPerMonth{};

  // The limits for listings: "10/s (burst 20), 1000/day"; "no limits" without any.
  std::string String() const;

  static constexpr std::string_view jsonName = "APIPlan";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = APIPlan;
    return std::tuple{field("id", &C::ID),
                      field("gateway_id", &C::GatewayID, kOmitEmpty),
                      field("scope", &C::Scope),
                      field("name", &C::Name),
                      field("description", &C::Description, kOmitEmpty),
                      field("rate_per_second", &C::RatePerSecond, kOmitEmpty),
                      field("burst", &C::Burst, kOmitEmpty),
                      field("rate_per_minute", &C::RatePerMinute, kOmitEmpty),
                      field("quota_per_day", &C::QuotaPerDay, kOmitEmpty),
                      field("quota_per_month", &C::QuotaPerMonth, kOmitEmpty)};
  }
};

// The body of a plan create.
struct APIPlanInput {
  std::string GatewayID{};
  std::string Name{};
  std::string Description{};
  std::optional<std::int64_t> RatePerSecond{};
  std::optional<std::int64_t> Burst{};
  std::optional<std::int64_t> RatePerMinute{};
  std::optional<std::int64_t> QuotaPerDay{};
  std::optional<std::int64_t> QuotaPerMonth{};
  static constexpr std::string_view jsonName = "APIPlanInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = APIPlanInput;
    return std::tuple{field("gateway_id", &C::GatewayID, kOmitEmpty),
                      field("name", &C::Name),
                      field("description", &C::Description, kOmitEmpty),
                      field("rate_per_second", &C::RatePerSecond, kOmitEmpty),
                      field("burst", &C::Burst, kOmitEmpty),
                      field("rate_per_minute", &C::RatePerMinute, kOmitEmpty),
                      field("quota_per_day", &C::QuotaPerDay, kOmitEmpty),
                      field("quota_per_month", &C::QuotaPerMonth, kOmitEmpty)};
  }
};

// The usage query; an empty text is no filter.
struct APIUsageFilter {
  std::string GatewayID{};
  std::string ConsumerID{};
  std::string KeyID{};
  std::string RouteID{};
  std::string From{};
  std::string To{};
  std::string GroupBy{};
};

// The counters of one period or group. Latencies are absent when the API has no figure.
struct UsageCounts {
  std::int64_t Requests = 0;
  std::int64_t Unauthorized = 0;
  std::int64_t Forbidden = 0;
  std::int64_t RateLimited = 0;
  std::int64_t QuotaExceeded = 0;
  std::int64_t Responses = 0;
  std::int64_t Status2xx = 0;
  std::int64_t Status3xx = 0;
  std::int64_t Status4xx = 0;
  std::int64_t Status5xx = 0;
  std::int64_t UpstreamErrors = 0;
  std::int64_t Errors = 0;
  std::optional<double> LatencyAvgMS{};
  std::optional<double> LatencyP50MS{};
  std::optional<double> LatencyP95MS{};
  std::optional<double> LatencyP99MS{};
  std::int64_t BytesIn = 0;
  std::int64_t BytesOut = 0;

  // The requests the gateway refused: unauthorised, forbidden, rate-limited and over quota.
  std::int64_t Refused() const { return Unauthorized + Forbidden + RateLimited + QuotaExceeded; }

  static constexpr std::string_view jsonName = "UsageCounts";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = UsageCounts;
    return std::tuple{field("requests", &C::Requests),
                      field("unauthorized", &C::Unauthorized),
                      field("forbidden", &C::Forbidden),
                      field("rate_limited", &C::RateLimited),
                      field("quota_exceeded", &C::QuotaExceeded),
                      field("responses", &C::Responses),
                      field("status_2xx", &C::Status2xx),
                      field("status_3xx", &C::Status3xx),
                      field("status_4xx", &C::Status4xx),
                      field("status_5xx", &C::Status5xx),
                      field("upstream_errors", &C::UpstreamErrors),
                      field("errors", &C::Errors),
                      field("latency_avg_ms", &C::LatencyAvgMS),
                      field("latency_p50_ms", &C::LatencyP50MS),
                      field("latency_p95_ms", &C::LatencyP95MS),
                      field("latency_p99_ms", &C::LatencyP99MS),
                      field("bytes_in", &C::BytesIn),
                      field("bytes_out", &C::BytesOut)};
  }
};

struct UsageConsumer {
  std::string ID{};
  std::string Name{};
  std::string ExternalID{};
  static constexpr std::string_view jsonName = "UsageConsumer";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("id", &UsageConsumer::ID), field("name", &UsageConsumer::Name),
                      field("external_id", &UsageConsumer::ExternalID, base::json::kOmitEmpty)};
  }
};

struct UsageKey {
  std::string ID{};
  std::string Name{};
  std::string Prefix{};
  static constexpr std::string_view jsonName = "UsageKey";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("id", &UsageKey::ID), field("name", &UsageKey::Name), field("prefix", &UsageKey::Prefix)};
  }
};

// One row of a usage report: the counters at the row's top level, then what the grouping names.
struct UsageRow : UsageCounts {
  std::string Period{};
  std::string ConsumerID{};
  std::optional<UsageConsumer> Consumer{};
  std::string Subject{};
  std::string KeyID{};
  std::optional<UsageKey> Key{};
  std::string RouteID{};
  std::string Path{};
  static constexpr std::string_view jsonName = "UsageRow";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = UsageRow;
    return std::tuple_cat(UsageCounts::jsonFields(),
                          std::tuple{field("period", &C::Period, kOmitEmpty), field("consumer_id", &C::ConsumerID, kOmitEmpty),
                                     field("consumer", &C::Consumer, kOmitEmpty), field("subject", &C::Subject, kOmitEmpty),
                                     field("key_id", &C::KeyID, kOmitEmpty), field("key", &C::Key, kOmitEmpty),
                                     field("route_id", &C::RouteID, kOmitEmpty), field("path", &C::Path, kOmitEmpty)});
  }
};

// The usage report, read from the answer's top level.
struct APIUsage {
  std::string From{};
  std::string To{};
  std::string GroupBy{};
  UsageCounts Totals{};
  std::vector<UsageRow> Data{};
  static constexpr std::string_view jsonName = "APIUsage";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = APIUsage;
    return std::tuple{field("from", &C::From), field("to", &C::To), field("group_by", &C::GroupBy),
                      field("totals", &C::Totals), field("data", &C::Data)};
  }
};

// A change by JSON key, sent unchanged (a null clears a member).
using APIProductFields = std::map<std::string, Json>;

// GET /api-consumers, of one gateway when gatewayID is not empty.
base::Result<std::vector<APIConsumer>> ListAPIConsumers(const Client& c, const base::Context& ctx,
                                                        std::string_view gatewayID);
base::Result<APIConsumer> GetAPIConsumer(const Client& c, const base::Context& ctx, std::string_view consumerID);
base::Result<APIConsumer> CreateAPIConsumer(const Client& c, const base::Context& ctx, const APIConsumerInput& in);
base::Result<APIConsumer> UpdateAPIConsumer(const Client& c, const base::Context& ctx, std::string_view consumerID,
                                            const APIProductFields& fields);
base::Error DeleteAPIConsumer(const Client& c, const base::Context& ctx, std::string_view consumerID);

// The consumer's keys in every state.
base::Result<std::vector<APIKey>> ListAPIKeys(const Client& c, const base::Context& ctx, std::string_view consumerID);
// The new key with its key text.
base::Result<APIKey> CreateAPIKey(const Client& c, const base::Context& ctx, std::string_view consumerID,
                                  const APIKeyInput& in);
base::Result<APIKey> UpdateAPIKey(const Client& c, const base::Context& ctx, std::string_view keyID,
                                  const APIProductFields& fields);
// The replacing key with its key text; the old key keeps working for the overlap (the API's default
// when none is given).
base::Result<APIKey> RotateAPIKey(const Client& c, const base::Context& ctx, std::string_view keyID,
                                  std::optional<int> overlapMinutes);
base::Result<APIKey> RevokeAPIKey(const Client& c, const base::Context& ctx, std::string_view keyID);

// GET /api-plans, of one gateway when gatewayID is not empty.
base::Result<std::vector<APIPlan>> ListAPIPlans(const Client& c, const base::Context& ctx, std::string_view gatewayID);
base::Result<APIPlan> CreateAPIPlan(const Client& c, const base::Context& ctx, const APIPlanInput& in);
base::Result<APIPlan> UpdateAPIPlan(const Client& c, const base::Context& ctx, std::string_view planID,
                                    const APIProductFields& fields);
base::Error DeleteAPIPlan(const Client& c, const base::Context& ctx, std::string_view planID);

// GET /api-usage with the filters that are set.
base::Result<zerv::APIUsage> GetAPIUsage(const Client& c, const base::Context& ctx, const APIUsageFilter& filter);

}  // namespace zerv
