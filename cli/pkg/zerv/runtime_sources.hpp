// Runtime sources: the Git repositories and signed OCI catalogs the platform reads plugin runtimes
// from, their calls (list, find, read, connect, change, remove, read now, try) and the built-in
// runtime catalog.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/json.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/runtimes.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// Which credentials a source holds; never their values.
struct RuntimeSourceCredentials {
  std::string Git;  // "token", "ssh" or "" for none
  std::string GitUsername;
  std::string GitTokenHint;  // the token's last four characters behind a mask
  bool SSHKeySet = false;
  bool KnownHostsSet = false;  // without known hosts the host key is accepted on first use
  std::string RegistryUsername;
  bool RegistryPasswordSet = false;
  static constexpr std::string_view jsonName = "RuntimeSourceCredentials";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RuntimeSourceCredentials;
    return std::tuple{field("git", &C::Git, kOmitEmpty),
                      field("git_username", &C::GitUsername, kOmitEmpty),
                      field("git_token_hint", &C::GitTokenHint, kOmitEmpty),
                      field("ssh_key_set", &C::SSHKeySet),
                      field("known_hosts_set", &C::KnownHostsSet),
                      field("registry_username", &C::RegistryUsername, kOmitEmpty),
                      field("registry_password_set", &C::RegistryPasswordSet)};
  }
};

// One refused manifest of a read.
struct RuntimeSourceProblem {
  std::string File;     // the manifest file
  std::string Runtime;  // the runtime id or directory
  std::string Path;     // JSON path in the manifest
  std::string Message;
  static constexpr std::string_view jsonName = "RuntimeSourceProblem";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RuntimeSourceProblem;
    return std::tuple{field("file", &C::File, kOmitEmpty), field("runtime", &C::Runtime, kOmitEmpty),
                      field("path", &C::Path), field("message", &C::Message)};
  }
};

// A runtime source as the API returns it.
struct RuntimeSource {
  std::string ID;
  std::string Name;
  std::string Kind;   // "git" or "oci-catalog"
  std::string Scope;  // "platform" or "organization"
  std::string TenantID;
  bool IsDefault = false;
  std::string URL;
  std::string Ref;
  std::string Path;
  std::string PublicKey;  // cosign public key (PEM)
  std::string PatchFeed;
  std::string RegistryHost;
  RuntimeSourceCredentials Credentials;
  bool IsEnabled = false;
  int IntervalMinutes = 0;
  std::string Status;  // outcome of the last read: "never", "ok", "partial", "auth_failed", ...
  std::string Error;
  std::vector<RuntimeSourceProblem> Problems;
  std::string Revision;
  bool SignatureVerified = false;
  int RuntimesCount = 0;
  std::string CheckedAt, SyncedAt, NextCheckAt;
  FlexID CreatedBy;
  std::string CreatedAt, UpdatedAt;
  static constexpr std::string_view jsonName = "RuntimeSource";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RuntimeSource;
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("kind", &C::Kind),
                      field("scope", &C::Scope),
                      field("tenant_id", &C::TenantID, kOmitEmpty),
                      field("is_default", &C::IsDefault),
                      field("url", &C::URL),
                      field("ref", &C::Ref, kOmitEmpty),
                      field("path", &C::Path, kOmitEmpty),
                      field("public_key", &C::PublicKey, kOmitEmpty),
                      field("patch_feed", &C::PatchFeed, kOmitEmpty),
                      field("registry_host", &C::RegistryHost, kOmitEmpty),
                      field("credentials", &C::Credentials),
                      field("is_enabled", &C::IsEnabled),
                      field("interval_minutes", &C::IntervalMinutes),
                      field("status", &C::Status),
                      field("error", &C::Error, kOmitEmpty),
                      field("problems", &C::Problems),
                      field("revision", &C::Revision, kOmitEmpty),
                      field("signature_verified", &C::SignatureVerified),
                      field("runtimes_count", &C::RuntimesCount),
                      field("checked_at", &C::CheckedAt, kOmitEmpty),
                      field("synced_at", &C::SyncedAt, kOmitEmpty),
                      field("next_check_at", &C::NextCheckAt, kOmitEmpty),
                      field("created_by", &C::CreatedBy, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty),
                      field("updated_at", &C::UpdatedAt, kOmitEmpty)};
  }
};

struct RuntimeSourcePatchFeed {
  std::string Reference;
  bool Enabled = false;
  std::string Status;
  std::string Error;
  bool SignatureVerified = false;
  std::string GeneratedAt, CheckedAt, FetchedAt;
  static constexpr std::string_view jsonName = "RuntimeSourcePatchFeed";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RuntimeSourcePatchFeed;
    return std::tuple{field("reference", &C::Reference),
                      field("enabled", &C::Enabled),
                      field("status", &C::Status),
                      field("error", &C::Error, kOmitEmpty),
                      field("signature_verified", &C::SignatureVerified),
                      field("generated_at", &C::GeneratedAt, kOmitEmpty),
                      field("checked_at", &C::CheckedAt, kOmitEmpty),
                      field("fetched_at", &C::FetchedAt, kOmitEmpty)};
  }
};

// A source with the runtimes and patches it brought.
struct RuntimeSourceDetail {
  RuntimeSource Source;
  std::vector<CatalogRuntime> Runtimes;
  std::vector<RuntimePatch> Patches;
  std::optional<RuntimeSourcePatchFeed> PatchFeed;
  static constexpr std::string_view jsonName = "RuntimeSourceDetail";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RuntimeSourceDetail;
    return std::tuple{field("source", &C::Source), field("runtimes", &C::Runtimes), field("patches", &C::Patches),
                      field("patch_feed", &C::PatchFeed, base::json::kOmitEmpty)};
  }
};

struct RuntimeSourceCatalog {
  std::string Mode;
  int Runtimes = 0;
  static constexpr std::string_view jsonName = "RuntimeSourceCatalog";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("mode", &RuntimeSourceCatalog::Mode), field("runtimes", &RuntimeSourceCatalog::Runtimes)};
  }
};

struct RuntimeSourceAbilities {
  bool Manage = false;
  bool Organization = false;
  static constexpr std::string_view jsonName = "RuntimeSourceAbilities";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("manage", &RuntimeSourceAbilities::Manage),
                      field("organization", &RuntimeSourceAbilities::Organization)};
  }
};

struct RuntimeSourceList {
  std::vector<RuntimeSource> Sources;
  RuntimeSourceCatalog Catalog;
  RuntimeSourceAbilities Abilities;
  bool CustomEnabled = false;
  static constexpr std::string_view jsonName = "RuntimeSourceList";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RuntimeSourceList;
    return std::tuple{field("data", &C::Sources), field("catalog", &C::Catalog), field("abilities", &C::Abilities),
                      field("custom_enabled", &C::CustomEnabled)};
  }
};

// One runtime directory or catalog entry that a trial read found.
struct RuntimeSourceEntry {
  std::string ID;
  std::string Path;
  bool Valid = false;
  static constexpr std::string_view jsonName = "RuntimeSourceEntry";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("id", &RuntimeSourceEntry::ID, base::json::kOmitEmpty),
                      field("path", &RuntimeSourceEntry::Path), field("valid", &RuntimeSourceEntry::Valid)};
  }
};

// The outcome of a trial read.
struct RuntimeSourceTest {
  bool OK = false;
  std::string Status, Error, Revision;
  bool SignatureVerified = false;
  std::vector<RuntimeSourceEntry> Runtimes;
  std::vector<RuntimeSourceProblem> Problems;
  static constexpr std::string_view jsonName = "RuntimeSourceTest";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RuntimeSourceTest;
    return std::tuple{field("ok", &C::OK),           field("status", &C::Status),
                      field("error", &C::Error),     field("revision", &C::Revision),
                      field("signature_verified", &C::SignatureVerified), field("runtimes", &C::Runtimes),
                      field("problems", &C::Problems)};
  }
};

struct BuiltinCatalogRuntime {
  std::string ID, Name;
  bool Offered = false;
  bool InBundle = false;
  static constexpr std::string_view jsonName = "BuiltinCatalogRuntime";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = BuiltinCatalogRuntime;
    return std::tuple{field("id", &C::ID), field("name", &C::Name), field("offered", &C::Offered),
                      field("in_bundle", &C::InBundle)};
  }
};

// The platform's built-in runtimes and the subset offered.
struct BuiltinCatalog {
  std::string Mode;
  RuntimeSource Source;
  std::vector<std::string> Bundle;
  std::vector<std::string> BuiltinRuntimes;
  bool Saved = false;
  std::vector<BuiltinCatalogRuntime> Runtimes;
  static constexpr std::string_view jsonName = "BuiltinCatalog";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = BuiltinCatalog;
    return std::tuple{field("mode", &C::Mode),     field("source", &C::Source),
                      field("bundle", &C::Bundle), field("builtin_runtimes", &C::BuiltinRuntimes),
                      field("saved", &C::Saved),   field("runtimes", &C::Runtimes)};
  }
};

// The settings and credentials of a source to connect, change or try. Only set fields are sent; an
// empty text clears the setting (sent as null), except for the name, kind and URL, which are sent as
// they are. The secrets it carries go only to the API.
struct RuntimeSourceInput {
  std::optional<std::string> Name, Kind, URL;
  std::optional<std::string> Ref, Path, PublicKey, PatchFeed, RegistryHost;
  std::optional<int> IntervalMinutes;
  std::optional<bool> IsEnabled;
  std::optional<std::string> GitToken, GitUsername, SSHPrivateKey, SSHKnownHosts;
  std::optional<std::string> RegistryUsername, RegistryPassword;

  // The JSON object to send: one member per set field.
  Json body() const;
  // Whether body() has no member.
  bool Empty() const;
  // Sends the four Git credentials as null.
  void ClearGitCredentials();
  // Sends the two registry credentials as null.
  void ClearRegistryCredentials();
};

// GET /runtime-sources. A 404 is ErrNotSupported.
base::Result<RuntimeSourceList> ListRuntimeSources(const Client& c, const base::Context& ctx);
// The listed source that PickRuntimeSource chooses; the list call's errors unchanged.
base::Result<RuntimeSource> FindRuntimeSource(const Client& c, const base::Context& ctx, std::string_view ref);
// The source whose ID equals the trimmed reference, else the first whose name equals it exactly, else
// the only one whose name equals it ignoring case. NotFoundError "runtime source" for none; an error
// naming the ids when several names equal it ignoring case and none exactly.
base::Result<RuntimeSource> PickRuntimeSource(const std::vector<RuntimeSource>& sources, std::string_view ref);
// GET /runtime-sources/{source}. A 404 is NotFoundError "runtime source".
base::Result<RuntimeSourceDetail> GetRuntimeSource(const Client& c, const base::Context& ctx,
                                                   std::string_view sourceID);
// POST /runtime-sources. A 404 is ErrNotSupported.
base::Result<RuntimeSource> CreateRuntimeSource(const Client& c, const base::Context& ctx,
                                                const RuntimeSourceInput& in);
// PUT /runtime-sources/{source}. A 404 is NotFoundError "runtime source".
base::Result<RuntimeSource> UpdateRuntimeSource(const Client& c, const base::Context& ctx, std::string_view sourceID,
                                                const RuntimeSourceInput& in);
// DELETE /runtime-sources/{source}. A 404 is NotFoundError "runtime source".
base::Error DeleteRuntimeSource(const Client& c, const base::Context& ctx, std::string_view sourceID);

// The source after a read now, and the error of a read that failed on the server.
struct RuntimeSourceSync {
  std::optional<RuntimeSource> source;  // also set when the read failed and the API sent the source
  base::Error err;
};
// POST /runtime-sources/{source}/sync. A read the server tried and failed (502 with the source in the
// error's data) gives the source and a FailedError "the read of runtime source NAME failed: ...".
RuntimeSourceSync SyncRuntimeSource(const Client& c, const base::Context& ctx, std::string_view sourceID);
// POST /runtime-sources/test with the input and, when given, the source id. A 404 is NotFoundError
// "runtime source" with a source id, ErrNotSupported without.
base::Result<RuntimeSourceTest> TestRuntimeSource(const Client& c, const base::Context& ctx, std::string_view sourceID,
                                                  const RuntimeSourceInput& in);
// GET /runtime-catalog. A 404 is ErrNotSupported.
base::Result<BuiltinCatalog> GetBuiltinCatalog(const Client& c, const base::Context& ctx);
// PUT /runtime-catalog with the offered runtime ids (null when none are given). A 404 is
// ErrNotSupported.
base::Result<BuiltinCatalog> SetBuiltinRuntimes(const Client& c, const base::Context& ctx,
                                                const std::optional<std::vector<std::string>>& runtimeIDs);

}  // namespace zerv
