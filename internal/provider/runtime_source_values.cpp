/*
 * Converts what the API reports about a runtime source, its credentials and the problems of its
 * last read, into framework values. Each value builder takes its shape from the attribute table
 * defined here for it, so the names and types in the two must change together. Empty texts become
 * null where absence has a meaning, and conversion errors go to the caller's diagnostics.
 */
#include "internal/provider/runtime_source_values.hpp"

#include "internal/provider/client.hpp"

namespace provider {

using framework::Value;

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. Its names must match the keys that runtimeSourceCredentialsValue fills in.
const types::AttrTypes& runtimeSourceCredentialsAttrTypes() {
  static const types::AttrTypes t{{"git", types::StringType()},
                                  {"git_username", types::StringType()},
                                  {"git_token_hint", types::StringType()},
                                  {"ssh_key_set", types::BoolType()},
                                  {"known_hosts_set", types::BoolType()},
                                  {"registry_username", types::StringType()},
                                  {"registry_password_set", types::BoolType()}};
  return t;
}

const types::AttrTypes& runtimeSourceProblemAttrTypes() {
  static const types::AttrTypes t{{"file", types::StringType()},
                                  {"runtime", types::StringType()},
                                  {"path", types::StringType()},
                                  {"message", types::StringType()}};
  return t;
}

// The three flags are plain booleans, so a credential that is not set shows as false, never as
// null.
types::Object runtimeSourceCredentialsValue(const zerv::RuntimeSourceCredentials& c, framework::Diagnostics& diags) {
  return types::ObjectValue(runtimeSourceCredentialsAttrTypes(),
                            {{"git", nullIfEmpty(c.Git).raw()},
                             {"git_username", nullIfEmpty(c.GitUsername).raw()},
                             {"git_token_hint", nullIfEmpty(c.GitTokenHint).raw()},
                             {"ssh_key_set", Value::BoolVal(c.SSHKeySet)},
                             {"known_hosts_set", Value::BoolVal(c.KnownHostsSet)},
                             {"registry_username", nullIfEmpty(c.RegistryUsername).raw()},
                             {"registry_password_set", Value::BoolVal(c.RegistryPasswordSet)}},
                            diags);
}

// The path and message stay texts even when empty; only the file and runtime turn into null.
types::List runtimeSourceProblemsValue(const std::vector<zerv::RuntimeSourceProblem>& problems,
                                       framework::Diagnostics& diags) {
  Value::Elements items;
  for (const auto& p : problems)
    items.push_back(types::ObjectValue(runtimeSourceProblemAttrTypes(),
                                       {{"file", nullIfEmpty(p.File).raw()},
                                        {"runtime", nullIfEmpty(p.Runtime).raw()},
                                        {"path", Value::StringVal(p.Path)},
                                        {"message", Value::StringVal(p.Message)}},
                                       diags)
                        .raw());
  // The element type is passed explicitly because an empty list has no item to take it from.
  return types::ListValue(types::ObjectType(runtimeSourceProblemAttrTypes()), std::move(items), diags);
}

}  // namespace provider
