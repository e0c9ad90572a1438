// zerv_private_connection: the environment of a request and the copy of the platform's connection.
#include "internal/provider/private_connection_resource.hpp"

#include <gtest/gtest.h>

#include <string>

namespace provider {
namespace {

// Checks the mapping from a configured environment to the request argument, and fromAPI, which
// copies a platform connection over a model that already holds values. This helper builds the
// input for the copy tests. The environment's ID and name are its parameters because the expected
// Environment depends on them; the other values are fixed so that assertions can name them.
zerv::PrivateConnection connection(std::string envID, std::string envName) {
  zerv::PrivateConnection c;
  c.ID = "pc1";
  c.Name = "orders";
  c.Port = 5432;
  c.SSLMode = "require";
  c.EnvironmentID = std::move(envID);
  c.Environment = std::move(envName);
  return c;
}

TEST(PrivateConnection, RequestEnvironment) {
  EXPECT_EQ(connectionEnvironment(types::StringNull()), "");
  EXPECT_EQ(connectionEnvironment(types::StringUnknown()), "");
  EXPECT_EQ(connectionEnvironment(types::StringValue("production")), "");
  // An empty text has to give the same request as null, although the two stay different values in
  // state.
  EXPECT_EQ(connectionEnvironment(types::StringValue("")), "");
  EXPECT_EQ(connectionEnvironment(types::StringValue("staging")), "staging");
}

// Every spelling of the project's own workload reaches state as configured: an empty text must not turn
// into null, or Terraform refuses the create.
TEST(PrivateConnection, EnvironmentKeepsTheConfiguredSpelling) {
  // prior is the model's Environment before the copy and want the one after it. With prior
  // "staging", a connection without an environment gives null, while one with ID "e1" and name
  // "staging" keeps "staging".
  struct Case {
    types::String prior;
    std::string envID, envName;
    types::String want;
  } cases[] = {
      {types::StringValue(""), "", "", types::StringValue("")},
      {types::StringNull(), "", "", types::StringNull()},
      {types::StringValue("production"), "", "", types::StringValue("production")},
      {types::StringValue("staging"), "", "", types::StringNull()},
      {types::StringValue("e1"), "e1", "staging", types::StringValue("e1")},
      {types::StringValue("staging"), "e1", "staging", types::StringValue("staging")},
      {types::StringNull(), "e1", "staging", types::StringValue("staging")},
      {types::StringNull(), "e1", "", types::StringValue("e1")},
  };
  for (const auto& c : cases) {
    privateConnectionModel m;
    // Must be set before fromAPI, which takes the old value into account when it picks the
    // spelling.
    m.Environment = c.prior;
    framework::Diagnostics d;
    m.fromAPI(connection(c.envID, c.envName), d);
    EXPECT_FALSE(d.hasError());
    EXPECT_EQ(m.Environment, c.want) << c.prior.toString() << " " << c.envID;
  }
}

// The helper sets no variable names, so EnvNames has to end up null rather than an empty list.
TEST(PrivateConnection, FromAPILeavesCredentialsAndEmptyNamesNull) {
  privateConnectionModel m;
  m.Password = types::StringValue("pw");
  m.CredentialsWOVersion = types::StringValue("1");
  framework::Diagnostics d;
  m.fromAPI(connection("", ""), d);
  EXPECT_EQ(m.Password, types::StringValue("pw"));
  EXPECT_EQ(m.CredentialsWOVersion, types::StringValue("1"));
  EXPECT_TRUE(m.EnvNames.isNull());
  EXPECT_EQ(m.Port, types::Int64Value(5432));
  EXPECT_EQ(m.ID, types::StringValue("pc1"));
}

}  // namespace
}  // namespace provider
