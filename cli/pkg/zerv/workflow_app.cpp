/*
 * Sends the workflow app and usage requests of the API and turns the answers into records. Each
 * call checks the project ID, builds a request, adds the environment scope from the context to the
 * query or the body, and lets the client send it and decode the answer. The first error ends the
 * call and is returned unchanged.
 */
#include "cli/pkg/zerv/workflow_app.hpp"

#include "cli/pkg/zerv/answer.hpp"

namespace zerv {
namespace {

// Inserts the ID without escaping it, so each caller runs checkPathID first.
std::string appPath(std::string_view projectID) { return "/projects/" + std::string(projectID) + "/workflows/app"; }

// The rotation answer carries a message beside the data, and both are handed to the caller, so it
// gets its own type instead of dataOf.
struct rotateAnswer {
  zerv::WorkflowApp data;
  std::string message;
  static constexpr std::string_view jsonName = "key rotation";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &rotateAnswer::data), field("message", &rotateAnswer::message)};
  }
};

}  // namespace

base::Result<WorkflowApp> GetWorkflowApp(const Client& c, const base::Context& ctx, std::string_view projectID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  request req{.Method = "GET", .Path = appPath(projectID)};
  wfQuery(ctx, req.Query);
  detail::dataOf<WorkflowApp> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.data);
}

base::Result<WorkflowApp> SetWorkflowEndpoint(const Client& c, const base::Context& ctx, std::string_view projectID,
                                              std::string_view endpointURL) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  Json body = Json::object();
  // The field is sent in both cases: an explicit null clears the endpoint.
  body["endpoint_url"] = endpointURL.empty() ? Json(nullptr) : Json(std::string(endpointURL));
  request req{.Method = "PATCH", .Path = appPath(projectID)};
  req.Body = wfBody(ctx, std::move(body));
  detail::dataOf<WorkflowApp> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.data);
}

base::Result<RotatedWorkflowKey> RotateWorkflowKey(const Client& c, const base::Context& ctx,
                                                   std::string_view projectID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  request req{.Method = "POST", .Path = appPath(projectID) + "/rotate-key"};
  // nullopt stands for a call with no fields of its own, leaving only the scope that could fill a
  // body.
  req.Body = wfBody(ctx, std::nullopt);
  rotateAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return RotatedWorkflowKey{std::move(answer.data), std::move(answer.message)};
}

base::Result<WorkflowSigningKey> GetWorkflowSigningKey(const Client& c, const base::Context& ctx,
                                                       std::string_view projectID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  request req{.Method = "GET", .Path = appPath(projectID) + "/signing-key"};
  wfQuery(ctx, req.Query);
  WorkflowSigningKey key;
  if (auto err = c.do_(ctx, std::move(req), key)) return base::fail(err);
  // A successful answer can still lack the key; failing here keeps callers from using an empty
  // one.
  if (key.SigningKey.empty()) return base::fail(base::newError("the API answered no signing key"));
  return key;
}

base::Result<WorkflowUsage> GetWorkflowUsage(const Client& c, const base::Context& ctx, std::string_view projectID,
                                             std::string_view from, std::string_view to) {
  request req{.Method = "GET", .Path = "/workflow-usage"};
  // The ID is checked and escaped as a single path segment here, unlike in appPath.
  if (!projectID.empty()) {
    if (auto err = checkSegmentID("project ID", projectID)) return base::fail(err);
    req.Path = "/projects/" + seg(projectID) + "/workflow-usage";
  }
  if (!from.empty()) req.Query.set("from", std::string(from));
  if (!to.empty()) req.Query.set("to", std::string(to));
  if (!projectID.empty()) wfQuery(ctx, req.Query);
  WorkflowUsage usage;
  if (auto err = c.do_(ctx, std::move(req), usage)) return base::fail(err);
  return usage;
}

}  // namespace zerv
