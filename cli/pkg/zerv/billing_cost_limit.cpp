/*
 * Reads, sets and removes a project's cost limit through one helper, as the three calls share a
 * path and an answer shape and differ in method and body. The helper checks the ID, sends the
 * request and unwraps the record from the answer.
 */
#include "cli/pkg/zerv/billing_cost_limit.hpp"

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

base::Result<CostLimit> costLimit(const Client& c, const base::Context& ctx, std::string method,
                                  std::string_view projectID, std::optional<Json> body = std::nullopt) {
  // The ID is escaped afterwards, so "p 2" passes and becomes p%202, while ".." is refused before
  // sending.
  if (auto err = checkSegmentID("project ID", projectID)) return base::fail(err);
  request req{.Method = std::move(method), .Path = "/projects/" + seg(projectID) + "/billing/cost-limit"};
  req.Body = std::move(body);
  detail::dataOf<CostLimit> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) {
    // Just a 404 is recast; a 503, say, reaches the caller unchanged.
    if (statusIs(err, 404)) return base::fail(unsupported(err));
    return base::fail(err);
  }
  return std::move(answer.data);
}

}  // namespace

base::Result<CostLimit> GetCostLimit(const Client& c, const base::Context& ctx, std::string_view projectID) {
  return costLimit(c, ctx, "GET", projectID);
}

base::Result<CostLimit> SetCostLimit(const Client& c, const base::Context& ctx, std::string_view projectID,
                                     double amount, std::string_view action, std::string_view currency) {
  return costLimit(c, ctx, "PUT", projectID,
                   jsonBody(CostLimitInput{amount, std::string(action), std::string(currency)}));
}

base::Result<CostLimit> DeleteCostLimit(const Client& c, const base::Context& ctx, std::string_view projectID) {
  return costLimit(c, ctx, "DELETE", projectID);
}

}  // namespace zerv
