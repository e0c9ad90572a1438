/*
 * Sends the topic calls and turns their answers into records or errors. Calls on one topic first
 * build a checked path with topicPath, then send, and pass failures through topicGone so that a
 * 404 names the topic. Calls on the whole collection have no topic to miss, so there a 404 means
 * that the server does not offer topics. The end of the file holds the lenient decoder for the
 * subscription count inside each topic.
 */
#include "cli/pkg/zerv/topics.hpp"

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

// An empty description is left out, while the name and region are sent even when empty.
struct createBody {
  std::string name;
  std::string knative_region_id;
  std::string description;
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("name", &createBody::name), field("knative_region_id", &createBody::knative_region_id),
                      field("description", &createBody::description, base::json::kOmitEmpty)};
  }
};

// Without kOmitEmpty an unset description is written as null instead of vanishing, which the
// server needs to see to clear the text.
struct descriptionBody {
  std::optional<std::string> description;  // null clears it
  static constexpr auto jsonFields() {
    return std::tuple{base::json::field("description", &descriptionBody::description)};
  }
};

// Checks before escaping, so callers return the error without sending anything. A slash is allowed
// and escaped: "a/b" gives "/topics/a%2Fb".
base::Result<std::string> topicPath(std::string_view topicID) {
  if (auto err = checkSegmentID("topic ID", topicID)) return base::fail(err);
  return "/topics/" + seg(topicID);
}

// Other errors pass through unchanged, so a 409 on delete keeps its status for the caller.
base::Error topicGone(base::Error err, std::string_view topicID) {
  if (IsNotFound(err)) return notFound("topic", std::string(topicID));
  return err;
}

// The path is already in req; topicID serves only to name the topic in a not-found error.
base::Result<Topic> sendTopic(const Client& c, const base::Context& ctx, request req, std::string_view topicID) {
  detail::dataOf<Topic> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(topicGone(err, topicID));
  return std::move(answer.data);
}

}  // namespace

base::Result<std::vector<Topic>> ListTopics(const Client& c, const base::Context& ctx) {
  // The body is taken as raw text because decodeList accepts both a bare array and one wrapped in
  // "data".
  std::string body;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/topics"}, body)) {
    return base::fail(unsupported(err));
  }
  std::vector<Topic> topics;
  if (auto err = decodeList(body, topics)) return base::fail(base::wrap(err, "decode topics"));
  return topics;
}

base::Result<Topic> CreateTopic(const Client& c, const base::Context& ctx, std::string_view name,
                                std::string_view regionID, std::string_view description) {
  request req{.Method = "POST", .Path = "/topics"};
  req.Body = jsonBody(createBody{std::string(name), std::string(regionID), std::string(description)});
  detail::dataOf<Topic> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(unsupported(err));
  return std::move(answer.data);
}

base::Result<Topic> GetTopic(const Client& c, const base::Context& ctx, std::string_view topicID) {
  auto path = topicPath(topicID);
  if (!path) return base::fail(path.error());
  return sendTopic(c, ctx, request{.Method = "GET", .Path = std::move(*path)}, topicID);
}

base::Result<Topic> UpdateTopicDescription(const Client& c, const base::Context& ctx, std::string_view topicID,
                                           std::string_view description) {
  auto path = topicPath(topicID);
  if (!path) return base::fail(path.error());
  descriptionBody body;
  if (!description.empty()) body.description = std::string(description);
  request req{.Method = "PATCH", .Path = std::move(*path)};
  req.Body = jsonBody(body);
  return sendTopic(c, ctx, std::move(req), topicID);
}

base::Error DeleteTopic(const Client& c, const base::Context& ctx, std::string_view topicID) {
  auto path = topicPath(topicID);
  if (!path) return path.error();
  return topicGone(c.do_(ctx, request{.Method = "DELETE", .Path = std::move(*path)}), topicID);
}

base::Result<Published> PublishTopic(const Client& c, const base::Context& ctx, std::string_view topicID,
                                     PublishInput in) {
  auto path = topicPath(topicID);
  if (!path) return base::fail(path.error());
  request req{.Method = "POST", .Path = *path + "/publish"};
  req.Body = jsonBody(in);  // an empty payload is null already
  // The answer is not a Topic, so sendTopic does not fit and its steps are repeated here for
  // Published.
  detail::dataOf<Published> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(topicGone(err, topicID));
  return std::move(answer.data);
}

}  // namespace zerv

namespace base::json {

// A list counts its elements whatever they are, so three objects give 3. Resetting out first keeps
// a reused object from holding on to an older count.
Error Codec<zerv::SubscriptionCount>::decode(const Json& j, zerv::SubscriptionCount& out) {
  out.value = 0;
  if (j.is_array()) {
    out.value = static_cast<int>(j.size());
    return {};
  }
  int n = 0;
  // The error of the int decoder is dropped on purpose, so "2", 2.5 or 99999999999 reads as 0 and
  // one odd count cannot fail a whole list.
  if (j.is_null() || Codec<int>::decode(j, n)) return {};
  out.value = n;
  return {};
}

}  // namespace base::json
