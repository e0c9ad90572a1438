// The stored events of a project's triggers: list with a filter and paging, read one, replay one, and
// replay every event of a status.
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
#include "cli/pkg/base/text.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// The request headers of a stored event, each as one text: a header that came several times (a list)
// has its values joined with ", "; a value that is no text reads as its JSON text.
struct TriggerEventHeaders : std::map<std::string, std::string> {
  using std::map<std::string, std::string>::map;
};

// One stored event.
struct TriggerEvent {
  std::string ID;
  std::string TriggerID;
  std::string Kind;
  std::string Type;
  std::string Subject;
  std::string DeliveryID;
  std::string ContentType;  // of the body
  std::int64_t Size = 0;    // body size in bytes
  std::string Status;       // delivery status
  int Attempts = 0;
  int Replays = 0;
  std::string LastError;
  std::string ReceivedAt;
  std::string DeliveredAt;
  std::string ExpiresAt;
  // Absent unless the answer's headers member is an object.
  std::optional<TriggerEventHeaders> Headers;
  std::string BodyBase64;
  std::optional<std::string> BodyText;  // where the API gives the body as text

  static constexpr std::string_view jsonName = "TriggerEvent";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = TriggerEvent;
    return std::tuple{field("id", &C::ID),
                      field("trigger_id", &C::TriggerID),
                      field("kind", &C::Kind),
                      field("type", &C::Type),
                      field("subject", &C::Subject, kOmitEmpty),
                      field("delivery_id", &C::DeliveryID, kOmitEmpty),
                      field("content_type", &C::ContentType, kOmitEmpty),
                      field("size", &C::Size),
                      field("status", &C::Status),
                      field("attempts", &C::Attempts),
                      field("replays", &C::Replays),
                      field("last_error", &C::LastError, kOmitEmpty),
                      field("received_at", &C::ReceivedAt, kOmitEmpty),
                      field("delivered_at", &C::DeliveredAt, kOmitEmpty),
                      field("expires_at", &C::ExpiresAt, kOmitEmpty),
                      field("headers", &C::Headers, kOmitEmpty),
                      field("body_base64", &C::BodyBase64, kOmitEmpty),
                      field("body_text", &C::BodyText, kOmitEmpty)};
  }
};

// Which stored events to list.
struct TriggerEventFilter {
  std::string Status;
  int PerPage = 0;
  // status when set, per_page when above 0; nothing else.
  base::Query values() const;
};

struct TriggerEventList {
  std::vector<TriggerEvent> Events;
  zerv::Page Page;
};

// GET /projects/{project}/triggers/{trigger}/events. A 404 is NotFoundError "trigger with stored
// events"; decoding failures "decode trigger events: ...".
base::Result<TriggerEventList> ListTriggerEvents(const Client& c, const base::Context& ctx,
                                                 std::string_view projectID, std::string_view triggerID,
                                                 const TriggerEventFilter& filter);
// GET /projects/{project}/triggers/{trigger}/events/{event}. A 404 is NotFoundError "trigger event".
base::Result<TriggerEvent> GetTriggerEvent(const Client& c, const base::Context& ctx, std::string_view projectID,
                                           std::string_view triggerID, std::string_view eventID);
// POST .../events/{event}/replay; the event after the replay. A 404 is NotFoundError "trigger event".
base::Result<TriggerEvent> ReplayTriggerEvent(const Client& c, const base::Context& ctx, std::string_view projectID,
                                              std::string_view triggerID, std::string_view eventID);
// POST .../events/replay with {"status"} (sent even when empty); the number of events replayed. A 404
// is NotFoundError "trigger with stored events".
base::Result<int> ReplayTriggerEvents(const Client& c, const base::Context& ctx, std::string_view projectID,
                                      std::string_view triggerID, std::string_view status);

}  // namespace zerv

namespace base::json {
template <>
struct Codec<zerv::TriggerEventHeaders> {
  static Error decode(const Json& j, zerv::TriggerEventHeaders& out);
  static void encode(Json& out, const zerv::TriggerEventHeaders& v) {
    Codec<std::map<std::string, std::string>>::encode(out, v);
  }
  static bool empty(const zerv::TriggerEventHeaders& v) { return v.empty(); }
};
// Headers are present only when the member is an object; null, a list or any other value leaves them
// absent.
template <>
struct Codec<std::optional<zerv::TriggerEventHeaders>> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, std::optional<zerv::TriggerEventHeaders>& out);
  static void encode(Json& out, const std::optional<zerv::TriggerEventHeaders>& v) {
    if (v) Codec<zerv::TriggerEventHeaders>::encode(out, *v);
  }
  static bool empty(const std::optional<zerv::TriggerEventHeaders>& v) { return !v.has_value(); }
};
}  // namespace base::json
