// A project's inbound triggers: the trigger records, the single-trigger calls, the declarative
// replacement of the whole set, and the table of secret configuration keys per trigger type.
#pragma once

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

// A trigger type's settings by key, each value with its JSON type. Anything but an object (missing,
// null, an array, a text, a number) reads as an empty configuration.
struct TriggerConfig : std::map<std::string, Json> {
  using std::map<std::string, Json>::map;
};

struct TriggerDelivery {
  int Concurrency = 0;
  int MaxRetries = 0;
  int RetryBackoffSeconds = 0;
  int RetryBackoffMaxSeconds = 0;
  friend bool operator==(const TriggerDelivery&, const TriggerDelivery&) = default;
  static constexpr std::string_view jsonName = "TriggerDelivery";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = TriggerDelivery;
    return std::tuple{field("concurrency", &C::Concurrency), field("max_retries", &C::MaxRetries),
                      field("retry_backoff_seconds", &C::RetryBackoffSeconds),
                      field("retry_backoff_max_seconds", &C::RetryBackoffMaxSeconds)};
  }
};

// The plan the API reports with a trigger list.
struct TriggerPlan {
  std::string Workload;
  bool Public = false;
  bool Gateway = false;
  std::string RuntimeTrigger;
  bool RequiresRedis = false;
  static constexpr std::string_view jsonName = "TriggerPlan";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = TriggerPlan;
    return std::tuple{field("workload", &C::Workload), field("public", &C::Public), field("gateway", &C::Gateway),
                      field("runtime_trigger", &C::RuntimeTrigger, base::json::kOmitEmpty),
                      field("requires_redis", &C::RequiresRedis)};
  }
};

// One entry of the clean-up report a change of triggers produces.
struct TriggerCleanup {
  std::string Trigger;
  std::string Type;
  std::vector<std::string> Slots;
  std::string Publication;
  std::string Status;
  std::string Message;
  static constexpr std::string_view jsonName = "TriggerCleanup";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = TriggerCleanup;
    return std::tuple{field("trigger", &C::Trigger),          field("type", &C::Type, kOmitEmpty),
                      field("slots", &C::Slots, kOmitEmpty),  field("publication", &C::Publication, kOmitEmpty),
                      field("status", &C::Status, kOmitEmpty), field("message", &C::Message)};
  }
};

// One trigger as the API returns it.
struct Trigger {
  std::string ID;
  std::string Name;
  std::string Type;  // http, workflow, webhook, kafka, ...
  std::string Label;
  bool Enabled = false;
  int Position = 0;
  bool Primary = false;
  std::string RunsOn;
  TriggerConfig Config;
  std::vector<std::string> Secrets;  // the names of the secret keys that are set
  std::optional<TriggerDelivery> Delivery;
  std::optional<int> RetentionDays;
  std::string URL;
  std::optional<bool> HasSigningSecret;
  std::string EffectiveTimezone;
  std::string CreatedAt;
  std::string UpdatedAt;
  // Filled by UpdateTrigger from the answer; never read or written as JSON.
  std::vector<TriggerCleanup> Cleanup;

  static constexpr std::string_view jsonName = "Trigger";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = Trigger;
    return std::tuple{field("id", &C::ID, kOmitEmpty),
                      field("name", &C::Name),
                      field("type", &C::Type),
                      field("label", &C::Label, kOmitEmpty),
                      field("enabled", &C::Enabled),
                      field("position", &C::Position),
                      field("primary", &C::Primary),
                      field("runs_on", &C::RunsOn, kOmitEmpty),
                      field("config", &C::Config),
                      field("secrets", &C::Secrets),
                      field("delivery", &C::Delivery),
                      field("retention_days", &C::RetentionDays),
                      field("url", &C::URL, kOmitEmpty),
                      field("has_signing_secret", &C::HasSigningSecret),
                      field("effective_timezone", &C::EffectiveTimezone, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty),
                      field("updated_at", &C::UpdatedAt, kOmitEmpty)};
  }
};

// A project's trigger list with the plan and the clean-up report of the last change.
struct TriggerList {
  std::vector<zerv::Trigger> Triggers;
  TriggerPlan Plan;
  std::vector<TriggerCleanup> Cleanup;

  // The first trigger marked primary, or nullptr.
  const zerv::Trigger* Primary() const;
  // The first trigger whose ID or name equals ref exactly, or nullptr.
  const zerv::Trigger* Find(std::string_view ref) const;

  static constexpr std::string_view jsonName = "TriggerList";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("triggers", &TriggerList::Triggers), field("plan", &TriggerList::Plan),
                      field("cleanup", &TriggerList::Cleanup, base::json::kOmitEmpty)};
  }
};

// The body of a single create or update; unset members are left out.
struct TriggerInput {
  std::string Type;                   // never sent by an update
  std::optional<std::string> Name;    // sent when set, also when empty
  std::optional<bool> Enabled;        // sent when set, also when false
  std::optional<int> Position;        // sent when set, also when 0
  std::map<std::string, Json> Config;
  std::map<std::string, std::string> Secrets;  // secret values by key
  static constexpr std::string_view jsonName = "TriggerInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = TriggerInput;
    return std::tuple{field("type", &C::Type, kOmitEmpty),         field("name", &C::Name, kOmitEmpty),
                      field("enabled", &C::Enabled, kOmitEmpty),   field("position", &C::Position, kOmitEmpty),
                      field("config", &C::Config, kOmitEmpty),     field("secrets", &C::Secrets, kOmitEmpty)};
  }
};

// One trigger of a declarative trigger set.
struct TriggerSpec {
  std::string Type;  // always sent
  std::string Name;
  std::optional<bool> Enabled;
  std::map<std::string, Json> Config;
  std::map<std::string, std::string> Secrets;
  static constexpr std::string_view jsonName = "TriggerSpec";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = TriggerSpec;
    return std::tuple{field("type", &C::Type), field("name", &C::Name, kOmitEmpty),
                      field("enabled", &C::Enabled, kOmitEmpty), field("config", &C::Config, kOmitEmpty),
                      field("secrets", &C::Secrets, kOmitEmpty)};
  }
};

// Trigger type to the configuration keys whose values are secrets; built once, read-only afterwards.
const std::map<std::string, std::vector<std::string>, std::less<>>& triggerSecretKeys();
// The secret keys of one trigger type; empty for a type without any (http, workflow, ...).
const std::vector<std::string>& triggerSecretKeysOf(std::string_view type);

// Reads a trigger list answer (members data, plan, cleanup). Errors: "decode triggers: ...".
base::Result<TriggerList> decodeTriggerList(std::string_view body);

// GET /projects/{project}/triggers. A 404 is ErrNotSupported.
base::Result<TriggerList> ListTriggers(const Client& c, const base::Context& ctx, std::string_view projectID);
// The first listed trigger whose ID, else name, equals ref with white space trimmed; NotFoundError
// "trigger" with ref as passed otherwise.
base::Result<zerv::Trigger> FindTrigger(const Client& c, const base::Context& ctx, std::string_view projectID,
                                        std::string_view ref);
// POST /projects/{project}/triggers. A 404 is ErrNotSupported.
base::Result<zerv::Trigger> CreateTrigger(const Client& c, const base::Context& ctx, std::string_view projectID,
                                          const TriggerInput& in);
// PATCH /projects/{project}/triggers/{trigger}; never sends the type. The result carries the answer's
// clean-up report. A 404 is NotFoundError "trigger".
base::Result<zerv::Trigger> UpdateTrigger(const Client& c, const base::Context& ctx, std::string_view projectID,
                                          std::string_view triggerID, TriggerInput in);
// DELETE /projects/{project}/triggers/{trigger}; returns the clean-up report. A 404 is NotFoundError
// "trigger".
base::Result<std::vector<TriggerCleanup>> DeleteTrigger(const Client& c, const base::Context& ctx,
                                                        std::string_view projectID, std::string_view triggerID);
// PUT /projects/{project}/triggers with {"triggers": [...]} (an empty set removes every trigger);
// returns the new list. A 404 is ErrNotSupported.
base::Result<TriggerList> ReplaceTriggers(const Client& c, const base::Context& ctx, std::string_view projectID,
                                          const std::vector<TriggerSpec>& specs);

}  // namespace zerv

namespace base::json {
template <>
struct Codec<zerv::TriggerConfig> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, zerv::TriggerConfig& out);
  static void encode(Json& out, const zerv::TriggerConfig& v) { Codec<std::map<std::string, Json>>::encode(out, v); }
  static bool empty(const zerv::TriggerConfig& v) { return v.empty(); }
};
}  // namespace base::json
