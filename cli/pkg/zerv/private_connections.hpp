// Private connections: a project's workload, or one environment's, linked to a managed PostgreSQL
// database elsewhere over a Skupper (version 2) link. List, find, create, read with status, delete.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// One connection as the API returns it (never with its link token or credentials).
struct PrivateConnection {
  std::string ID;
  std::string ProjectID;
  std::string Name;          // unique per workload
  std::string ResourceName;  // its Skupper Link and Listener in the region, <name>-<suffix>
  std::string EnvPrefix;     // prefix of the variable names
  std::string RoutingKey;    // of the database's connector
  int Port = 0;              // of the local listener
  std::string SSLMode;
  std::string LinkKind;  // access_token or link
  std::string Host;      // the listener's service, which the functions connect to
  std::string SecretName;
  std::vector<std::string> EnvNames;  // the variables the workload gets
  std::string EnvironmentID;          // empty for the project's own workload
  std::string Environment;
  std::string CreatedAt;

  // The workload it belongs to: "production" without an environment, else the environment's name,
  // else its ID.
  std::string EnvironmentName() const;

  static constexpr std::string_view jsonName = "PrivateConnection";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = PrivateConnection;
    return std::tuple{field("id", &C::ID),
                      field("project_id", &C::ProjectID),
                      field("name", &C::Name),
                      field("resource_name", &C::ResourceName),
                      field("env_prefix", &C::EnvPrefix),
                      field("routing_key", &C::RoutingKey),
                      field("port", &C::Port),
                      field("sslmode", &C::SSLMode),
                      field("link_kind", &C::LinkKind),
                      field("host", &C::Host),
                      field("secret_name", &C::SecretName),
                      field("env_names", &C::EnvNames),
                      field("environment_id", &C::EnvironmentID, kOmitEmpty),
                      field("environment", &C::Environment, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty)};
  }
};

// The body of a create.
struct PrivateConnectionInput {
  std::string Environment;  // empty: the project's own workload
  std::string Name;
  std::string EnvPrefix;
  std::string RoutingKey;
  int Port = 0;
  std::string SSLMode;
  // The Skupper (version 2) AccessToken, or a Link with its TLS secret (YAML), that the database's site
  // issued.
  std::string LinkToken;
  std::string Database;
  std::string Username;
  std::string Password;

  static constexpr std::string_view jsonName = "PrivateConnectionInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = PrivateConnectionInput;
    return std::tuple{field("environment", &C::Environment, kOmitEmpty),
                      field("name", &C::Name),
                      field("env_prefix", &C::EnvPrefix, kOmitEmpty),
                      field("routing_key", &C::RoutingKey),
                      field("port", &C::Port, kOmitEmpty),
                      field("sslmode", &C::SSLMode, kOmitEmpty),
                      field("link_token", &C::LinkToken),
                      field("database", &C::Database),
                      field("username", &C::Username),
                      field("password", &C::Password)};
  }
};

// The state of a connection as the region reports it.
struct PrivateConnectionStatus {
  std::string State;  // ready, pending or error
  ObjectMap<Json> Link;
  ObjectMap<Json> Listener;
  ObjectMap<Json> AccessToken;
  static constexpr std::string_view jsonName = "PrivateConnectionStatus";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = PrivateConnectionStatus;
    return std::tuple{field("state", &C::State), field("link", &C::Link, kOmitEmpty),
                      field("listener", &C::Listener, kOmitEmpty), field("access_token", &C::AccessToken, kOmitEmpty)};
  }
};

struct CreatedPrivateConnection {
  PrivateConnection Connection;
  bool EnvSynced = false;  // the workload's environment variables were synced
};

struct PrivateConnectionWithStatus {
  PrivateConnection Connection;
  PrivateConnectionStatus Status;
};

// GET /projects/{project}/private-connections[?environment=...]. With an environment, errors go
// through environmentErr.
base::Result<std::vector<PrivateConnection>> ListPrivateConnections(const Client& c, const base::Context& ctx,
                                                                    std::string_view projectID,
                                                                    std::string_view environment);
// The first listed connection whose ID, else name, else resource name equals ref exactly;
// NotFoundError "private connection" otherwise.
base::Result<PrivateConnection> FindPrivateConnection(const Client& c, const base::Context& ctx,
                                                      std::string_view projectID, std::string_view environment,
                                                      std::string_view ref);
// POST /projects/{project}/private-connections. With an environment in the input, errors go through
// environmentErr.
base::Result<CreatedPrivateConnection> CreatePrivateConnection(const Client& c, const base::Context& ctx,
                                                               std::string_view projectID,
                                                               const PrivateConnectionInput& in);
// GET /projects/{project}/private-connections/{connection}/status.
base::Result<PrivateConnectionWithStatus> GetPrivateConnectionStatus(const Client& c, const base::Context& ctx,
                                                                     std::string_view projectID,
                                                                     std::string_view connectionID);
// DELETE /projects/{project}/private-connections/{connection}.
base::Error DeletePrivateConnection(const Client& c, const base::Context& ctx, std::string_view projectID,
                                    std::string_view connectionID);

}  // namespace zerv
