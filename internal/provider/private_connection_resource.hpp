// zerv_private_connection: a project's workload, or one environment's, linked to a managed PostgreSQL
// database in a private network. The platform cannot change a connection: a changed argument replaces
// it; the credentials are written once and never read back.
#pragma once

#include <memory>
#include <string>

#include "cli/pkg/zerv/private_connections.hpp"
#include "internal/framework/planmodifier.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"

namespace provider {

struct privateConnectionModel {
  types::String ID, ProjectID, Environment, Name, EnvPrefix, RoutingKey;
  types::Int64 Port;
  types::String SSLMode, LinkToken, LinkTokenWO, Database, Username, Password, PasswordWO, CredentialsWOVersion;
  types::String ResourceName, Host, SecretName;
  types::List EnvNames;
  types::String LinkKind, Status;
  static const framework::Fields<privateConnectionModel>& fields();

  // Copies the platform's connection in; the credentials and credentials_wo_version stay.
  void fromAPI(const zerv::PrivateConnection& c, framework::Diagnostics& diags);
};

// The environment argument of the client calls: none for null, unknown or "production".
std::string connectionEnvironment(const types::String& env);

// Replaces the connection when a credential changes, unless the state holds no credentials at all (right
// after an import).
framework::planmodifier::Ptr credentialRequiresReplace();

std::unique_ptr<framework::Resource> NewPrivateConnectionResource();

}  // namespace provider
