/*
 * Turns promotion calls into HTTP requests and unwraps the "data" envelope of the answer. Path
 * builders check the IDs first, so a bad ID ends the call before anything is sent. What happens to
 * a failed request depends on the caller: preview and start pass it through environmentErr, the
 * two lists through unsupported, and approve, reject and cancel return it unchanged.
 */
#include "cli/pkg/zerv/promotions.hpp"

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/environments.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

// Empty fields are left out instead of being sent as empty strings: a message "ship it" without a
// target gives {"message":"ship it"}.
struct promoteBody {
  std::string to;
  std::string message;
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    return std::tuple{field("to", &promoteBody::to, kOmitEmpty), field("message", &promoteBody::message, kOmitEmpty)};
  }
};

// Shared by approve and reject. An empty comment still yields a JSON object, {}, not an empty
// body.
struct decisionBody {
  std::string comment;
  static constexpr auto jsonFields() {
    return std::tuple{base::json::field("comment", &decisionBody::comment, base::json::kOmitEmpty)};
  }
};

// Preview and Promote share this path and differ only in the HTTP method. The environment is
// escaped, so "qa/1" becomes "qa%2F1" and stays one segment. The project ID is joined as it
// stands, so checkPathID has to come first.
base::Result<std::string> promotePath(std::string_view projectID, std::string_view environment) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  if (auto err = checkSegmentID("environment name", environment)) return base::fail(err);
  return "/projects/" + std::string(projectID) + "/environments/" + seg(environment) + "/promote";
}

// Ends without an action; callers append "/approve", "/reject" or "/cancel".
base::Result<std::string> promotionPath(std::string_view projectID, std::string_view promotionID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  if (auto err = checkSegmentID("promotion ID", promotionID)) return base::fail(err);
  return "/projects/" + std::string(projectID) + "/promotions/" + seg(promotionID);
}

// Takes a finished path, so the caller must have checked any ID inside it.
base::Result<std::vector<Promotion>> listPromotions(const Client& c, const base::Context& ctx, std::string path,
                                                    std::string_view status) {
  request req{.Method = "GET", .Path = std::move(path)};
  // An empty status means no filter and no query at all, not "status=".
  if (!status.empty()) req.Query.set("status", std::string(status));
  detail::dataOf<std::vector<Promotion>> answer;
  // Only the lists read a 404 this way. In decidePromotion a 404 can mean that the promotion does
  // not exist, so it has to stay a not-found error there.
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(unsupported(err));
  // A member of a local is not moved implicitly on return; without std::move the whole list would
  // be copied.
  return std::move(answer.data);
}

// The decision goes into the path unchecked and unescaped, so pass only fixed words such as
// "approve".
base::Result<Promotion> decidePromotion(const Client& c, const base::Context& ctx, std::string_view projectID,
                                        std::string_view promotionID, std::string_view decision,
                                        std::string_view comment) {
  auto path = promotionPath(projectID, promotionID);
  if (!path) return base::fail(path.error());
  request req{.Method = "POST", .Path = *path + "/" + std::string(decision)};
  req.Body = jsonBody(decisionBody{std::string(comment)});
  detail::dataOf<Promotion> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.data);
}

}  // namespace

base::Result<PromotionPreview> PreviewPromotion(const Client& c, const base::Context& ctx,
                                                std::string_view projectID, std::string_view source,
                                                std::string_view target) {
  auto path = promotePath(projectID, source);
  if (!path) return base::fail(path.error());
  request req{.Method = "GET", .Path = std::move(*path)};
  if (!target.empty()) req.Query.set("to", std::string(target));
  detail::dataOf<PromotionPreview> answer;
  // The path names the source, so that is the environment a not-found error has to quote, even
  // when a target was given.
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(environmentErr(err, source));
  return std::move(answer.data);
}

base::Result<Promotion> Promote(const Client& c, const base::Context& ctx, std::string_view projectID,
                                std::string_view source, std::string_view target, std::string_view message) {
  auto path = promotePath(projectID, source);
  if (!path) return base::fail(path.error());
  request req{.Method = "POST", .Path = std::move(*path)};
  req.Body = jsonBody(promoteBody{std::string(target), std::string(message)});  // {} with neither
  detail::dataOf<Promotion> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(environmentErr(err, source));
  return std::move(answer.data);
}

base::Result<std::vector<Promotion>> ListPromotions(const Client& c, const base::Context& ctx,
                                                    std::string_view projectID, std::string_view status) {
  // Needed here because listPromotions uses the path as given.
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  return listPromotions(c, ctx, "/projects/" + std::string(projectID) + "/promotions", status);
}

base::Result<std::vector<Promotion>> ApprovalInbox(const Client& c, const base::Context& ctx,
                                                   std::string_view status) {
  return listPromotions(c, ctx, "/environment-promotions", status);
}

base::Result<Promotion> ApprovePromotion(const Client& c, const base::Context& ctx, std::string_view projectID,
                                         std::string_view promotionID, std::string_view comment) {
  return decidePromotion(c, ctx, projectID, promotionID, "approve", comment);
}

base::Result<Promotion> RejectPromotion(const Client& c, const base::Context& ctx, std::string_view projectID,
                                        std::string_view promotionID, std::string_view comment) {
  return decidePromotion(c, ctx, projectID, promotionID, "reject", comment);
}

base::Result<Promotion> CancelPromotion(const Client& c, const base::Context& ctx, std::string_view projectID,
                                        std::string_view promotionID) {
  auto path = promotionPath(projectID, promotionID);
  if (!path) return base::fail(path.error());
  detail::dataOf<Promotion> answer;
  // No Body is set, so no Content-Type goes out either. Going through decidePromotion would send
  // {} instead.
  if (auto err = c.do_(ctx, request{.Method = "POST", .Path = *path + "/cancel"}, answer)) return base::fail(err);
  return std::move(answer.data);
}

}  // namespace zerv
