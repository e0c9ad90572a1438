/*
 * Turns each alerting operation into one HTTP request through Client::do_ and its JSON answer into
 * typed values. Operations on a single item build their path with itemPath, which checks the ID
 * first, so a bad ID fails without a request. Answers then go through dataCall, which unwraps the
 * data member; the delivery list decodes its body itself because it also needs the paging. The
 * Find functions fetch the whole list and match the reference locally. Failures come back as
 * base::Error or a failed base::Result.
 */
#include "cli/pkg/zerv/alerts.hpp"

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"

namespace zerv {
namespace {

// Serves both as the address of the whole collection and as the prefix that itemPath extends for
// one channel.
constexpr const char* kChannels = "/observability/alert-channels";
constexpr const char* kRules = "/observability/alert-rules";

// T cannot be deduced from the arguments, so callers name it. The request is taken by value and
// moved on, and on failure the partly filled answer is dropped and only the error returned.
template <class T>
base::Result<T> dataCall(const Client& c, const base::Context& ctx, request req) {
  detail::dataOf<T> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.data);
}

base::Result<std::string> itemPath(std::string_view base, std::string_view what, std::string_view id) {
  if (auto err = checkSegmentID(what, id)) return base::fail(err);
  return std::string(base) + "/" + seg(id);
}

// The entry ref names (matchIDOrName); several names equal to it ignoring case (and none exactly) give
// an error naming them.
template <class T>
base::Result<T> findByIDOrName(base::Result<std::vector<T>> list, std::string_view kind, std::string_view plural,
                               std::string_view ref) {
  // Callers pass the list call's result unopened; a failed listing is reported as itself here and
  // never as an entry that was not found.
  if (!list) return base::fail(list.error());
  const auto named = matchIDOrName(*list, ref);
  // Returned as a copy, since the list belongs to this call and ends with it.
  if (named.found != nullptr) return *named.found;
  // Has to come before the not-found answer below, or a reference that fits several names would be
  // reported as fitting none.
  if (named.ambiguous()) {
    return base::fail(base::newError(
        ambiguousReference(kind, plural, ref, named, nameAndIDs(named.several), "use the exact name or the ID")));
  }
  return base::fail(notFound(std::string(kind), std::string(ref)));
}

}  // namespace

base::Result<std::vector<AlertChannel>> ListAlertChannels(const Client& c, const base::Context& ctx) {
  return dataCall<std::vector<AlertChannel>>(c, ctx, request{.Method = "GET", .Path = kChannels});
}

// Costs one GET of all channels per call, even when ref is an ID.
base::Result<AlertChannel> FindAlertChannel(const Client& c, const base::Context& ctx, std::string_view ref) {
  return findByIDOrName(ListAlertChannels(c, ctx), "alert channel", "alert channels", ref);
}

base::Result<AlertChannel> CreateAlertChannel(const Client& c, const base::Context& ctx,
                                              const AlertChannelInput& in) {
  request req{.Method = "POST", .Path = kChannels};
  req.Body = jsonBody(in);
  return dataCall<AlertChannel>(c, ctx, std::move(req));
}

// The input is taken by value so that clearing the type changes only this copy. Members not given
// are left out of the body, and so is an empty Config, which means an update cannot empty the
// configuration by passing no entries.
base::Result<AlertChannel> UpdateAlertChannel(const Client& c, const base::Context& ctx,
                                              std::string_view channelID, AlertChannelInput in) {
  auto path = itemPath(kChannels, "alert channel ID", channelID);
  if (!path) return base::fail(path.error());
  in.Type.reset();  // a channel's kind never changes
  request req{.Method = "PUT", .Path = *path};
  req.Body = jsonBody(in);
  return dataCall<AlertChannel>(c, ctx, std::move(req));
}

base::Error DeleteAlertChannel(const Client& c, const base::Context& ctx, std::string_view channelID) {
  auto path = itemPath(kChannels, "alert channel ID", channelID);
  if (!path) return path.error();
  // Called without an answer argument, as a delete has no data to hand back; the result carries
  // only success or the error.
  return c.do_(ctx, request{.Method = "DELETE", .Path = *path});
}

// A successful result means the API answered, not that the notification arrived: that is told by
// OK, ResponseCode and Error inside it.
base::Result<AlertChannelTest> TestAlertChannel(const Client& c, const base::Context& ctx,
                                                std::string_view channelID) {
  auto path = itemPath(kChannels, "alert channel ID", channelID);
  if (!path) return base::fail(path.error());
  return dataCall<AlertChannelTest>(c, ctx, request{.Method = "POST", .Path = *path + "/test"});
}

base::Result<std::vector<AlertRule>> ListAlertRules(const Client& c, const base::Context& ctx) {
  return dataCall<std::vector<AlertRule>>(c, ctx, request{.Method = "GET", .Path = kRules});
}

base::Result<AlertRule> FindAlertRule(const Client& c, const base::Context& ctx, std::string_view ref) {
  return findByIDOrName(ListAlertRules(c, ctx), "alert rule", "alert rules", ref);
}

base::Result<AlertRule> CreateAlertRule(const Client& c, const base::Context& ctx, const AlertRuleInput& in) {
  request req{.Method = "POST", .Path = kRules};
  req.Body = jsonBody(in);
  return dataCall<AlertRule>(c, ctx, std::move(req));
}

// Follows UpdateAlertChannel, with one difference in the body: ChannelIDs is optional, so leaving
// it unset sends nothing while an empty list given on purpose is sent as [].
base::Result<AlertRule> UpdateAlertRule(const Client& c, const base::Context& ctx, std::string_view ruleID,
                                        AlertRuleInput in) {
  auto path = itemPath(kRules, "alert rule ID", ruleID);
  if (!path) return base::fail(path.error());
  in.Type.reset();  // a rule's kind never changes
  request req{.Method = "PUT", .Path = *path};
  req.Body = jsonBody(in);
  return dataCall<AlertRule>(c, ctx, std::move(req));
}

base::Error DeleteAlertRule(const Client& c, const base::Context& ctx, std::string_view ruleID) {
  auto path = itemPath(kRules, "alert rule ID", ruleID);
  if (!path) return path.error();
  return c.do_(ctx, request{.Method = "DELETE", .Path = *path});
}

base::Result<std::vector<AlertEvent>> ListAlertEvents(const Client& c, const base::Context& ctx,
                                                      std::string_view status) {
  request req{.Method = "GET", .Path = "/observability/alert-events"};
  // An empty status leaves the parameter out altogether instead of sending it with no value.
  if (!status.empty()) req.Query.set("status", std::string(status));
  return dataCall<std::vector<AlertEvent>>(c, ctx, std::move(req));
}

base::Result<std::pair<std::vector<AlertDelivery>, Page>> ListAlertDeliveries(const Client& c,
                                                                              const base::Context& ctx,
                                                                              std::string_view channelID,
                                                                              std::string_view status) {
  request req{.Method = "GET", .Path = "/observability/alert-deliveries"};
  if (!channelID.empty()) req.Query.set("channel_id", std::string(channelID));
  if (!status.empty()) req.Query.set("status", std::string(status));
  // Receives the raw body, because dataCall would keep only the data and lose the page details
  // that come with it.
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  std::pair<std::vector<AlertDelivery>, Page> out;
  // Fills the deliveries and the paging in one pass; the wrap tells a body that could not be
  // decoded from a request that failed.
  if (auto err = decodeList(body, out.first, &out.second)) {
    return base::fail(base::wrap(err, "decode alert deliveries"));
  }
  return out;
}

base::Result<AlertDelivery> RetryAlertDelivery(const Client& c, const base::Context& ctx,
                                               std::string_view deliveryID) {
  auto path = itemPath("/observability/alert-deliveries", "alert delivery ID", deliveryID);
  if (!path) return base::fail(path.error());
  auto delivery = dataCall<AlertDelivery>(c, ctx, request{.Method = "POST", .Path = *path + "/retry"});
  // Only a not-found error is replaced, so that it names the delivery and its ID; every other
  // error passes through unchanged. The first test must stay first, as error() is meant for a
  // failed result.
  if (!delivery && IsNotFound(delivery.error())) {
    return base::fail(notFound("alert delivery", std::string(deliveryID)));
  }
  return delivery;
}

}  // namespace zerv
