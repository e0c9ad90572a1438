/*
 * Calls the API for a project's private connections. The list, create, status and delete functions
 * first turn their IDs into an escaped path, and a refused ID ends the call there, before a
 * request is sent. Client::do_ then sends the request and, except for a delete, decodes the answer
 * into a small wrapper whose contents are moved out to the caller. Finding has no endpoint of its
 * own: it reads the list and searches it. No state is kept between calls, and failures come back
 * as base::Error values.
 */
#include "cli/pkg/zerv/private_connections.hpp"

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/environments.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"

namespace zerv {
namespace {

// The create answer carries env_synced beside data, not inside it, so a wrapper with data alone
// would lose the flag.
struct createdAnswer {
  PrivateConnection data;
  bool env_synced = false;
  static constexpr std::string_view jsonName = "private connection";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &createdAnswer::data), field("env_synced", &createdAnswer::env_synced)};
  }
};

struct statusAnswer {
  PrivateConnection data;
  PrivateConnectionStatus status;
  static constexpr std::string_view jsonName = "private connection status";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &statusAnswer::data), field("status", &statusAnswer::status)};
  }
};

// The check comes before the escaping because escaping alone is not enough: seg turns "a/b" into
// the single segment "a%2Fb", but a segment such as ".." has nothing to escape and has to be
// refused.
base::Result<std::string> connectionsPath(std::string_view projectID) {
  if (auto err = checkSegmentID("project ID", projectID)) return base::fail(err);
  return "/projects/" + seg(projectID) + "/private-connections";
}

base::Result<std::string> connectionPath(std::string_view projectID, std::string_view connectionID) {
  // The project ID is checked first, so when both IDs are bad the error names the project ID.
  auto path = connectionsPath(projectID);
  if (!path) return path;
  if (auto err = checkSegmentID("private connection ID", connectionID)) return base::fail(err);
  return *path + "/" + seg(connectionID);
}

// Only a request that named an environment may have its error explained by that environment.
// Without one, a 404 stays an ordinary not-found error.
base::Error scoped(base::Error err, std::string_view environment) {
  return environment.empty() ? err : environmentErr(err, environment);
}

}  // namespace

std::string PrivateConnection::EnvironmentName() const {
  // EnvironmentID alone decides whether there is an environment; a name without an ID still gives
  // "production".
  if (EnvironmentID.empty()) return "production";
  return Environment.empty() ? EnvironmentID : Environment;
}

base::Result<std::vector<PrivateConnection>> ListPrivateConnections(const Client& c, const base::Context& ctx,
                                                                    std::string_view projectID,
                                                                    std::string_view environment) {
  auto path = connectionsPath(projectID);
  if (!path) return base::fail(path.error());
  request req{.Method = "GET", .Path = std::move(*path)};
  // Without an environment the parameter is left out altogether, not sent as an empty value.
  if (!environment.empty()) req.Query.set("environment", std::string(environment));
  detail::dataOf<std::vector<PrivateConnection>> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(scoped(err, environment));
  // The explicit move is needed to avoid a copy: data is a member of a local, which a plain return
  // would not move.
  return std::move(answer.data);
}

base::Result<PrivateConnection> FindPrivateConnection(const Client& c, const base::Context& ctx,
                                                      std::string_view projectID, std::string_view environment,
                                                      std::string_view ref) {
  auto list = ListPrivateConnections(c, ctx, projectID, environment);
  // The list has already put its error through scoped, so it is passed on unchanged; doing it
  // again here would wrap it twice.
  if (!list) return base::fail(list.error());
  // Case counts: ID, name and resource name are compared exactly, in that order.
  const auto named = Lookup<PrivateConnection>()
                         .exact({&PrivateConnection::ID})
                         .exact({&PrivateConnection::Name})
                         .exact({&PrivateConnection::ResourceName})
                         .in(*list, ref);
  if (named.found != nullptr) return *named.found;
  if (named.ambiguous()) {
    return base::fail(base::newError(ambiguousReference("private connection", "connections", ref, named,
                                                        nameAndIDs(named.several), "use the ID")));
  }
  return base::fail(notFound("private connection", std::string(ref)));
}

base::Result<CreatedPrivateConnection> CreatePrivateConnection(const Client& c, const base::Context& ctx,
                                                               std::string_view projectID,
                                                               const PrivateConnectionInput& in) {
  auto path = connectionsPath(projectID);
  if (!path) return base::fail(path.error());
  request req{.Method = "POST", .Path = std::move(*path)};
  req.Body = jsonBody(in);
  createdAnswer answer;
  // The environment travels in the body here, not in the query, but its errors are explained in
  // the same way as for the list.
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(scoped(err, in.Environment));
  return CreatedPrivateConnection{std::move(answer.data), answer.env_synced};
}

base::Result<PrivateConnectionWithStatus> GetPrivateConnectionStatus(const Client& c, const base::Context& ctx,
                                                                     std::string_view projectID,
                                                                     std::string_view connectionID) {
  auto path = connectionPath(projectID, connectionID);
  if (!path) return base::fail(path.error());
  statusAnswer answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = *path + "/status"}, answer)) return base::fail(err);
  return PrivateConnectionWithStatus{std::move(answer.data), std::move(answer.status)};
}

base::Error DeletePrivateConnection(const Client& c, const base::Context& ctx, std::string_view projectID,
                                    std::string_view connectionID) {
  auto path = connectionPath(projectID, connectionID);
  if (!path) return path.error();
  return c.do_(ctx, request{.Method = "DELETE", .Path = std::move(*path)});
}

}  // namespace zerv
