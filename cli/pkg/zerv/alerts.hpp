// The organisation's alerting: channels (where notifications go, with a test send), rules (what fires,
// how severe, to which channels), the events rules have fired, and their deliveries to channels.
// A channel's configuration can hold credentials: the debug trace shows the bodies of the channel
// list and of one channel by their size only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/observability.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

struct AlertChannel {
  std::string ID;
  std::string Name;
  std::string Type;
  ObsAttrs Config;
  bool IsEnabled = false;
  std::string LastTestAt;
  std::optional<bool> LastTestOK;
  std::string LastTestError;
  std::string CreatedAt;

  static constexpr std::string_view jsonName = "AlertChannel";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = AlertChannel;
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("type", &C::Type),
                      field("config", &C::Config),
                      field("is_enabled", &C::IsEnabled),
                      field("last_test_at", &C::LastTestAt, kOmitEmpty),
                      field("last_test_ok", &C::LastTestOK, kOmitEmpty),
                      field("last_test_error", &C::LastTestError, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty)};
  }
};

// The body of a channel's create and update; only the members given are sent. An update never sends
// the type.
struct AlertChannelInput {
  std::optional<std::string> Name;
  std::optional<std::string> Type;
  std::map<std::string, Json> Config;  // left out when it has no entries
  std::optional<bool> IsEnabled;

  static constexpr std::string_view jsonName = "AlertChannelInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = AlertChannelInput;
    return std::tuple{field("name", &C::Name, kOmitEmpty), field("type", &C::Type, kOmitEmpty),
                      field("config", &C::Config, kOmitEmpty), field("is_enabled", &C::IsEnabled, kOmitEmpty)};
  }
};

// The outcome of a channel's test send, with the channel after the test.
struct AlertChannelTest {
  bool OK = false;
  std::optional<int> ResponseCode;
  std::string Error;
  AlertChannel Channel;

  static constexpr std::string_view jsonName = "AlertChannelTest";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = AlertChannelTest;
    return std::tuple{field("ok", &C::OK), field("response_code", &C::ResponseCode, kOmitEmpty),
                      field("error", &C::Error, kOmitEmpty), field("channel", &C::Channel)};
  }
};

struct AlertRule {
  std::string ID;
  std::string Name;
  std::string Type;
  std::string ProjectID;
  std::string RegionID;
  ObsAttrs Params;
  std::string Severity;
  int CooldownMinutes = 0;
  std::vector<std::string> ChannelIDs;
  bool IsEnabled = false;
  std::string State;
  std::optional<double> LastValue;
  std::string LastEvaluatedAt;
  std::string LastFiredAt;

  static constexpr std::string_view jsonName = "AlertRule";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = AlertRule;
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("type", &C::Type),
                      field("project_id", &C::ProjectID, kOmitEmpty),
                      field("region_id", &C::RegionID, kOmitEmpty),
                      field("params", &C::Params),
                      field("severity", &C::Severity),
                      field("cooldown_minutes", &C::CooldownMinutes),
                      field("channel_ids", &C::ChannelIDs),
                      field("is_enabled", &C::IsEnabled),
                      field("state", &C::State),
                      field("last_value", &C::LastValue, kOmitEmpty),
                      field("last_evaluated_at", &C::LastEvaluatedAt, kOmitEmpty),
                      field("last_fired_at", &C::LastFiredAt, kOmitEmpty)};
  }
};

// The body of a rule's create and update; only the members given are sent (a given empty channel
// list as []). An update never sends the type.
struct AlertRuleInput {
  std::optional<std::string> Name;
  std::optional<std::string> Type;
  std::optional<std::string> ProjectID;
  std::optional<std::string> RegionID;
  std::map<std::string, Json> Params;  // left out when it has no entries
  std::optional<std::string> Severity;
  std::optional<int> CooldownMinutes;
  std::optional<std::vector<std::string>> ChannelIDs;
  std::optional<bool> IsEnabled;

  static constexpr std::string_view jsonName = "AlertRuleInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = AlertRuleInput;
    return std::tuple{field("name", &C::Name, kOmitEmpty),
                      field("type", &C::Type, kOmitEmpty),
                      field("project_id", &C::ProjectID, kOmitEmpty),
                      field("region_id", &C::RegionID, kOmitEmpty),
                      field("params", &C::Params, kOmitEmpty),
                      field("severity", &C::Severity, kOmitEmpty),
                      field("cooldown_minutes", &C::CooldownMinutes, kOmitEmpty),
                      field("channel_ids", &C::ChannelIDs, kOmitEmpty),
                      field("is_enabled", &C::IsEnabled, kOmitEmpty)};
  }
};

struct AlertEvent {
  std::string ID;
  std::string AlertRuleID;
  std::string Type;
  std::string Severity;
  std::string Status;
  std::string Title;
  std::string Message;
  ObsAttrs Data;
  std::string ProjectID;
  std::string FiredAt;
  std::string ResolvedAt;

  static constexpr std::string_view jsonName = "AlertEvent";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = AlertEvent;
    return std::tuple{field("id", &C::ID),
                      field("alert_rule_id", &C::AlertRuleID, kOmitEmpty),
                      field("type", &C::Type),
                      field("severity", &C::Severity),
                      field("status", &C::Status),
                      field("title", &C::Title),
                      field("message", &C::Message, kOmitEmpty),
                      field("data", &C::Data, kOmitEmpty),
                      field("project_id", &C::ProjectID, kOmitEmpty),
                      field("fired_at", &C::FiredAt, kOmitEmpty),
                      field("resolved_at", &C::ResolvedAt, kOmitEmpty)};
  }
};

// The event a delivery carries, in short.
struct AlertDeliveryEvent {
  std::string Title;
  std::string Severity;
  std::string Status;
  static constexpr std::string_view jsonName = "AlertDeliveryEvent";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = AlertDeliveryEvent;
    return std::tuple{field("title", &C::Title), field("severity", &C::Severity), field("status", &C::Status)};
  }
};

// One delivery of an alert to a channel.
struct AlertDelivery {
  std::string ID;
  std::string AlertEventID;
  std::string AlertChannelID;
  std::string ChannelName;
  std::string ChannelType;
  std::string Kind;
  std::string Status;
  int Attempts = 0;
  std::optional<int> ResponseCode;
  std::string LastError;
  std::string NextAttemptAt;
  std::string SentAt;
  std::string CreatedAt;
  std::optional<AlertDeliveryEvent> Event;

  static constexpr std::string_view jsonName = "AlertDelivery";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = AlertDelivery;
    return std::tuple{field("id", &C::ID),
                      field("alert_event_id", &C::AlertEventID, kOmitEmpty),
                      field("alert_channel_id", &C::AlertChannelID),
                      field("channel_name", &C::ChannelName, kOmitEmpty),
                      field("channel_type", &C::ChannelType, kOmitEmpty),
                      field("kind", &C::Kind),
                      field("status", &C::Status),
                      field("attempts", &C::Attempts),
                      field("response_code", &C::ResponseCode, kOmitEmpty),
                      field("last_error", &C::LastError, kOmitEmpty),
                      field("next_attempt_at", &C::NextAttemptAt, kOmitEmpty),
                      field("sent_at", &C::SentAt, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty),
                      field("event", &C::Event, kOmitEmpty)};
  }
};

// GET /observability/alert-channels.
base::Result<std::vector<AlertChannel>> ListAlertChannels(const Client& c, const base::Context& ctx);
// The channel ref names: by ID, else by name exactly, else the one name equal to it ignoring case;
// several names equal ignoring case (and none exactly) give an error naming them, none NotFoundError
// "alert channel".
base::Result<AlertChannel> FindAlertChannel(const Client& c, const base::Context& ctx, std::string_view ref);
// POST /observability/alert-channels.
base::Result<AlertChannel> CreateAlertChannel(const Client& c, const base::Context& ctx,
                                              const AlertChannelInput& in);
// PUT /observability/alert-channels/{channel}, without the type.
base::Result<AlertChannel> UpdateAlertChannel(const Client& c, const base::Context& ctx,
                                              std::string_view channelID, AlertChannelInput in);
// DELETE /observability/alert-channels/{channel}.
base::Error DeleteAlertChannel(const Client& c, const base::Context& ctx, std::string_view channelID);
// POST /observability/alert-channels/{channel}/test.
base::Result<AlertChannelTest> TestAlertChannel(const Client& c, const base::Context& ctx,
                                                std::string_view channelID);

// GET /observability/alert-rules.
base::Result<std::vector<AlertRule>> ListAlertRules(const Client& c, const base::Context& ctx);
// Like FindAlertChannel, with NotFoundError "alert rule".
base::Result<AlertRule> FindAlertRule(const Client& c, const base::Context& ctx, std::string_view ref);
// POST /observability/alert-rules.
base::Result<AlertRule> CreateAlertRule(const Client& c, const base::Context& ctx, const AlertRuleInput& in);
// PUT /observability/alert-rules/{rule}, without the type.
base::Result<AlertRule> UpdateAlertRule(const Client& c, const base::Context& ctx, std::string_view ruleID,
                                        AlertRuleInput in);
// DELETE /observability/alert-rules/{rule}.
base::Error DeleteAlertRule(const Client& c, const base::Context& ctx, std::string_view ruleID);

// GET /observability/alert-events; status sent when not empty.
base::Result<std::vector<AlertEvent>> ListAlertEvents(const Client& c, const base::Context& ctx,
                                                      std::string_view status);
// GET /observability/alert-deliveries; channel_id and status sent when not empty. The paging is zero
// when the answer carries none.
base::Result<std::pair<std::vector<AlertDelivery>, Page>> ListAlertDeliveries(const Client& c,
                                                                              const base::Context& ctx,
                                                                              std::string_view channelID,
                                                                              std::string_view status);
// POST /observability/alert-deliveries/{delivery}/retry. A 404 is NotFoundError "alert delivery".
base::Result<AlertDelivery> RetryAlertDelivery(const Client& c, const base::Context& ctx,
                                               std::string_view deliveryID);

}  // namespace zerv
