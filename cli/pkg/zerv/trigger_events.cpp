#include "cli/pkg/zerv/trigger_events.hpp"

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

struct replayBody {
  std::string status;  // sent even when empty
  static constexpr auto jsonFields() { return std::tuple{base::json::field("status", &replayBody::status)}; }
};

struct replayedAnswer {
  int replayed = 0;
  static constexpr std::string_view jsonName = "replay";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("replayed", &replayedAnswer::replayed)}; }
};

base::Result<std::string> eventsPath(std::string_view projectID, std::string_view triggerID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  if (auto err = checkSegmentID("trigger ID", triggerID)) return base::fail(err);
  return "/projects/" + std::string(projectID) + "/triggers/" + seg(triggerID) + "/events";
}

base::Result<std::string> eventPath(std::string_view projectID, std::string_view triggerID,
                                    std::string_view eventID) {
  auto path = eventsPath(projectID, triggerID);
  if (!path) return path;
  if (auto err = checkSegmentID("event ID", eventID)) return base::fail(err);
  return *path + "/" + seg(eventID);
}

base::Error triggerGone(base::Error err, std::string_view triggerID) {
  if (IsNotFound(err)) return notFound("trigger with stored events", std::string(triggerID));
  return err;
}

base::Error eventGone(base::Error err, std::string_view eventID) {
  if (IsNotFound(err)) return notFound("trigger event", std::string(eventID));
  return err;
}

base::Result<TriggerEvent> sendEvent(const Client& c, const base::Context& ctx, request req,
                                     std::string_view eventID) {
  detail::dataOf<TriggerEvent> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(eventGone(err, eventID));
  return std::move(answer.data);
}

// A header value as one text: texts unchanged, anything else as its JSON text.
std::string headerText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return base::json::dump(base::json::canonical(v));
}

}  // namespace

base::Query TriggerEventFilter::values() const {
  base::Query q;
  if (!Status.empty()) q.set("status", Status);
  if (PerPage > 0) q.set("per_page", std::to_string(PerPage));
  return q;
}

base::Result<TriggerEventList> ListTriggerEvents(const Client& c, const base::Context& ctx,
                                                 std::string_view projectID, std::string_view triggerID,
                                                 const TriggerEventFilter& filter) {
  auto path = eventsPath(projectID, triggerID);
  if (!path) return base::fail(path.error());
  request req{.Method = "GET", .Path = std::move(*path)};
  req.Query = filter.values();
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(triggerGone(err, triggerID));
  TriggerEventList list;
  if (auto err = decodeList(body, list.Events, &list.Page)) {
    return base::fail(base::wrap(err, "decode trigger events"));
  }
  return list;
}

base::Result<TriggerEvent> GetTriggerEvent(const Client& c, const base::Context& ctx, std::string_view projectID,
                                           std::string_view triggerID, std::string_view eventID) {
  auto path = eventPath(projectID, triggerID, eventID);
  if (!path) return base::fail(path.error());
  return sendEvent(c, ctx, request{.Method = "GET", .Path = std::move(*path)}, eventID);
}

base::Result<TriggerEvent> ReplayTriggerEvent(const Client& c, const base::Context& ctx, std::string_view projectID,
                                              std::string_view triggerID, std::string_view eventID) {
  auto path = eventPath(projectID, triggerID, eventID);
  if (!path) return base::fail(path.error());
  return sendEvent(c, ctx, request{.Method = "POST", .Path = *path + "/replay"}, eventID);
}

base::Result<int> ReplayTriggerEvents(const Client& c, const base::Context& ctx, std::string_view projectID,
                                      std::string_view triggerID, std::string_view status) {
  auto path = eventsPath(projectID, triggerID);
  if (!path) return base::fail(path.error());
  request req{.Method = "POST", .Path = *path + "/replay"};
  req.Body = jsonBody(replayBody{std::string(status)});
  replayedAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(triggerGone(err, triggerID));
  return answer.replayed;
}

}  // namespace zerv

namespace base::json {

Error Codec<zerv::TriggerEventHeaders>::decode(const Json& j, zerv::TriggerEventHeaders& out) {
  std::map<std::string, Json> raw;
  if (Error err = Codec<std::map<std::string, Json>>::decode(j, raw)) return err;
  out.clear();
  for (const auto& [name, value] : raw) {
    if (!value.is_array()) {
      out.emplace(name, zerv::headerText(value));
      continue;
    }
    std::string joined;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) joined += ", ";
      joined += zerv::headerText(value[i]);
    }
    out.emplace(name, std::move(joined));
  }
  return {};
}

Error Codec<std::optional<zerv::TriggerEventHeaders>>::decode(const Json& j,
                                                               std::optional<zerv::TriggerEventHeaders>& out) {
  out.reset();
  if (!j.is_object()) return {};
  zerv::TriggerEventHeaders headers;
  if (Error err = Codec<zerv::TriggerEventHeaders>::decode(j, headers)) return err;
  out = std::move(headers);
  return {};
}

}  // namespace base::json
