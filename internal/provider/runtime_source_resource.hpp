// zerv_runtime_source: a git repository or signed OCI catalog that the platform reads runtimes from,
// with credentials that the platform never returns. The resource remembers in private state which
// credentials the platform reported after its last write, and writes them again when a read reports
// something else.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/pkg/zerv/runtime_sources.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"

namespace provider {

struct runtimeSourceModel {
  types::String ID, Name, Kind, URL, Ref, Path, PublicKey, PatchFeed, RegistryHost;
  types::Int64 IntervalMinutes;
  types::Bool Enabled;
  types::String GitToken, GitTokenWO, GitUsername, SSHPrivateKey, SSHPrivateKeyWO, SSHKnownHosts;
  types::String RegistryUsername, RegistryPassword, RegistryPasswordWO, CredentialsWOVersion, SyncTrigger;
  types::String Scope;
  types::Object Credentials;
  types::String Status, Error;
  types::List Problems;
  types::String Revision;
  types::Bool SignatureVerified;
  types::Int64 RuntimesCount;
  types::String CheckedAt, SyncedAt;
  static const framework::Fields<runtimeSourceModel>& fields();

  // The settings of the source (name to enabled), without credentials.
  zerv::RuntimeSourceInput fieldsInput(framework::Diagnostics& diags) const;
  // Adds all six credentials: the planned plain values, else the configuration's write-only ones;
  // what neither gives is sent as null and so removed.
  void withCredentials(zerv::RuntimeSourceInput& in, const runtimeSourceModel& config) const;
  // Writes the platform's source into the model. `written`: after a create or update, where every
  // value the plan holds for a configurable attribute stays as planned when the platform reports the
  // same setting (a null stays null while the platform reports its default).
  void fromAPI(const zerv::RuntimeSource& s, bool written, framework::Diagnostics& diags);
};

// The private-state key of the credentials report that the last credential write got back.
inline constexpr const char* kWrittenCredentialsKey = "written_credentials";

// The value to keep for a text the user wrote and the platform echoes: the model's own when it equals
// the platform's text up to "\r\n" line ends and surrounding white space, else the platform's (null
// when empty).
types::String sameText(const types::String& model, const std::string& api);
// Whether a `credentials` value reports something else than the stored report of the last write;
// false without a stored report, for a null or unknown value and for a report that does not decode.
bool credentialsDrifted(const std::optional<std::string>& stored, const types::Object& credentials);
// Whether two settings inputs ask for the same settings (texts compared without surrounding white
// space; numbers and flags differ only when both are given).
bool sameInput(const zerv::RuntimeSourceInput& a, const zerv::RuntimeSourceInput& b);
// The warning for a read of the source that failed or refused manifests; nothing otherwise.
void readWarnings(const zerv::RuntimeSource& s, framework::Diagnostics& diags);

std::unique_ptr<framework::Resource> NewRuntimeSourceResource();

}  // namespace provider
