// A project's environment variables: the list, the rule for names, and ApplyEnv, which sets and removes
// plain or secret variables with the fewest requests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/secrets.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// One variable as the client reports it.
struct EnvVar {
  std::string Name;
  std::string Value;  // the plain value; for a secret only when revealed
  bool Secret = false;
  bool Revealed = false;
  std::string UpdatedAt;
  std::optional<SecretRef> UpdatedBy;
  std::string Source;
  std::string StoredIn;
  std::optional<SecretReference> Reference;
  std::optional<SecretSync> Sync;

  static constexpr std::string_view jsonName = "EnvVar";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = EnvVar;
    return std::tuple{field("name", &C::Name),
                      field("value", &C::Value, kOmitEmpty),
                      field("secret", &C::Secret),
                      field("revealed", &C::Revealed, kOmitEmpty),
                      field("updated_at", &C::UpdatedAt, kOmitEmpty),
                      field("updated_by", &C::UpdatedBy, kOmitEmpty),
                      field("source", &C::Source, kOmitEmpty),
                      field("stored_in", &C::StoredIn, kOmitEmpty),
                      field("reference", &C::Reference, kOmitEmpty),
                      field("sync", &C::Sync, kOmitEmpty)};
  }
};

// The change ApplyEnv applies.
struct EnvChange {
  std::map<std::string, std::string> Set;  // variables to set
  std::vector<std::string> Unset;          // variables to remove
  bool Secret = false;                     // store the values of Set as secrets
};

// The outcome of ApplyEnv.
struct EnvResult {
  zerv::Project Project;          // after the change; the one passed in when nothing changed
  bool SecretStoredPlain = false; // secrets were asked for but went into the plain variables
  bool Changed = false;           // something was written
  bool NewVersion = false;        // saved through a configuration change
  std::vector<std::string> SecretsSet;      // ascending byte order
  std::vector<std::string> SecretsRemoved;  // ascending byte order
};

// The names the platform sets itself: PORT, K_SERVICE, K_CONFIGURATION, K_REVISION, ZERV_MODE,
// ZERV_HANDLER, ZERV_FILENAME.
const std::vector<std::string>& reservedEnvNames();

// The variables of a project from its record alone: secret names without values, then the plain
// variables that are not secrets, sorted by name.
std::vector<EnvVar> EnvList(const Project& p);
// No error for a valid variable name.
base::Error ValidateEnvName(std::string_view name);
// Whether the API behind this project supports secret variables (its configuration names them).
bool SupportsSecrets(const Project& p);

// Sets and removes variables on `p`, the caller's current record of the project. Writes one
// configuration change (with `message`) when plain variables change, else goes through the secrets
// API. Refuses hidden variables (403), invalid names and exceeded secret limits (422) before any
// request.
base::Result<EnvResult> ApplyEnv(const Client& c, const base::Context& ctx, const Project& p,
                                 const EnvChange& change, std::string_view message);

// The full view of a project's variables: the plain ones merged with the secrets API's list, and the
// secret values when `reveal` is set (external secrets are never revealed).
base::Result<std::vector<EnvVar>> EnvDetails(const Client& c, const base::Context& ctx, const Project& p, bool reveal);

namespace detail {
// The client-made 403 for a project whose variables are hidden from the caller.
base::Error hiddenEnvError(const Project& p);
}  // namespace detail

}  // namespace zerv
