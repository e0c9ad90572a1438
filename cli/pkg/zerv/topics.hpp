// Topics: named fan-out event streams of the organisation, carried by a region's Redis stream. List,
// create, read, change the description, delete, publish.
#pragma once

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

// A count the API sends as a number or as the list of what it counts. Anything else (a text, a
// fraction, null) reads 0; reading it never fails.
struct SubscriptionCount {
  int value = 0;
  operator int() const { return value; }  // NOLINT: reads as the count it is
  friend bool operator==(const SubscriptionCount&, const SubscriptionCount&) = default;
};

struct Topic {
  std::string ID;
  std::string Name;  // unique in the organisation
  std::string Description;
  std::string RegionID;  // the region whose Redis carries the topic
  std::string RegionName;
  std::string Stream;  // the topic's Redis stream
  std::string CreatedBy;
  std::string CreatedAt;
  SubscriptionCount Subscriptions;

  static constexpr std::string_view jsonName = "Topic";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = Topic;
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("description", &C::Description, kOmitEmpty),
                      field("knative_region_id", &C::RegionID),
                      field("region_name", &C::RegionName, kOmitEmpty),
                      field("stream", &C::Stream, kOmitEmpty),
                      field("created_by", &C::CreatedBy, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty),
                      field("subscriptions", &C::Subscriptions)};
  }
};

// The body of a publish.
struct PublishInput {
  Json Data;  // the event's payload, always sent (null when empty)
  std::string ContentType;
  std::string Type;
  std::string Subject;
  std::string ID;
  static constexpr std::string_view jsonName = "PublishInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = PublishInput;
    return std::tuple{field("data", &C::Data),          field("content_type", &C::ContentType, kOmitEmpty),
                      field("type", &C::Type, kOmitEmpty), field("subject", &C::Subject, kOmitEmpty),
                      field("id", &C::ID, kOmitEmpty)};
  }
};

// The answer of a publish.
struct Published {
  std::string ID;
  std::string StreamID;
  static constexpr std::string_view jsonName = "Published";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("id", &Published::ID), field("stream_id", &Published::StreamID)};
  }
};

// GET /topics. A 404 is ErrNotSupported; decoding failures "decode topics: ...".
base::Result<std::vector<Topic>> ListTopics(const Client& c, const base::Context& ctx);
// POST /topics. A 404 is ErrNotSupported.
base::Result<Topic> CreateTopic(const Client& c, const base::Context& ctx, std::string_view name,
                                std::string_view regionID, std::string_view description);
// GET /topics/{topic}. A 404 is NotFoundError "topic".
base::Result<Topic> GetTopic(const Client& c, const base::Context& ctx, std::string_view topicID);
// PATCH /topics/{topic} with {"description"}; an empty description is sent as null and clears it.
base::Result<Topic> UpdateTopicDescription(const Client& c, const base::Context& ctx, std::string_view topicID,
                                           std::string_view description);
// DELETE /topics/{topic}. A 404 is NotFoundError "topic".
base::Error DeleteTopic(const Client& c, const base::Context& ctx, std::string_view topicID);
// POST /topics/{topic}/publish. A 404 is NotFoundError "topic".
base::Result<Published> PublishTopic(const Client& c, const base::Context& ctx, std::string_view topicID,
                                     PublishInput in);

}  // namespace zerv

namespace base::json {
template <>
struct Codec<zerv::SubscriptionCount> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, zerv::SubscriptionCount& out);
  static void encode(Json& out, const zerv::SubscriptionCount& v) { out = v.value; }
  static bool empty(const zerv::SubscriptionCount& v) { return v.value == 0; }
};
}  // namespace base::json
