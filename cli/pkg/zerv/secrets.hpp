// A project's secret variables through the secrets API: list with metadata, write a value, make one a
// secret-store reference, re-read references, delete, and read a value back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// Who wrote a secret.
struct SecretRef {
  FlexID ID;
  std::string Name;
  static constexpr std::string_view jsonName = "SecretRef";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("id", &SecretRef::ID), field("name", &SecretRef::Name)};
  }
};

// The state of the copy of a referenced secret from its store.
struct SecretSync {
  std::string Status;
  std::string Message;
  std::string SyncedAt;
  static constexpr std::string_view jsonName = "SecretSync";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    return std::tuple{field("status", &SecretSync::Status), field("message", &SecretSync::Message, kOmitEmpty),
                      field("synced_at", &SecretSync::SyncedAt, kOmitEmpty)};
  }
};

// Where a referenced secret lives.
struct SecretReference {
  std::string StoreID;
  std::string StoreName;
  std::string Provider;
  std::string Path;
  std::string Key;
  // "STORE:PATH[#KEY]", the store's name (or its ID when the name is empty).
  std::string String() const;
  static constexpr std::string_view jsonName = "SecretReference";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SecretReference;
    return std::tuple{field("store_id", &C::StoreID), field("store_name", &C::StoreName, kOmitEmpty),
                      field("provider", &C::Provider, kOmitEmpty), field("path", &C::Path),
                      field("key", &C::Key, kOmitEmpty)};
  }
};
// "" for an absent reference.
inline std::string String(const std::optional<SecretReference>& r) { return r ? r->String() : std::string(); }

// The body member that makes a secret a reference.
struct SecretReferenceInput {
  std::string StoreID;
  std::string Path;
  std::string Key;
  static constexpr std::string_view jsonName = "SecretReferenceInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("store_id", &SecretReferenceInput::StoreID), field("path", &SecretReferenceInput::Path),
                      field("key", &SecretReferenceInput::Key, base::json::kOmitEmpty)};
  }
};

// One secret's metadata as the API lists it (never its value).
struct Secret {
  std::string Name;
  std::string Source;  // "external" for a secret-store reference
  int Version = 0;
  std::string UpdatedAt;
  std::optional<SecretRef> UpdatedBy;
  std::string StoredIn;
  std::string Fingerprint;
  std::optional<SecretReference> Reference;
  std::optional<SecretSync> Sync;

  bool External() const { return Source == "external"; }

  static constexpr std::string_view jsonName = "Secret";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = Secret;
    return std::tuple{field("name", &C::Name),
                      field("source", &C::Source, kOmitEmpty),
                      field("version", &C::Version, kOmitEmpty),
                      field("updated_at", &C::UpdatedAt, kOmitEmpty),
                      field("updated_by", &C::UpdatedBy, kOmitEmpty),
                      field("stored_in", &C::StoredIn, kOmitEmpty),
                      field("fingerprint", &C::Fingerprint, kOmitEmpty),
                      field("reference", &C::Reference, kOmitEmpty),
                      field("sync", &C::Sync, kOmitEmpty)};
  }
};

// A project's secrets as the secrets API lists them.
struct SecretList {
  std::vector<Secret> Secrets;
  bool CanViewValues = false;  // the caller may read values
  std::string Storage;         // how the platform stores the project's secrets
};

// One secret's value.
struct RevealedSecret {
  std::string Name;
  std::string Value;
  std::optional<bool> MatchesFingerprint;
  static constexpr std::string_view jsonName = "RevealedSecret";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("name", &RevealedSecret::Name), field("value", &RevealedSecret::Value),
                      field("matches_fingerprint", &RevealedSecret::MatchesFingerprint, base::json::kOmitEmpty)};
  }
};

// GET /projects/{project}/secrets.
base::Result<SecretList> ListSecrets(const Client& c, const base::Context& ctx, std::string_view projectID);
// Reads a secrets list answer (bare or wrapped) and its can_view_values and storage members.
base::Result<SecretList> decodeSecretList(std::string_view body);
// PUT /projects/{project}/secrets/{name} with {"value": ...}.
base::Result<Secret> SetSecret(const Client& c, const base::Context& ctx, std::string_view projectID,
                               std::string_view name, std::string_view value);
// PUT /projects/{project}/secrets/{name} with {"reference": ...}.
base::Result<Secret> SetSecretReference(const Client& c, const base::Context& ctx, std::string_view projectID,
                                        std::string_view name, const SecretReferenceInput& ref);
// POST /projects/{project}/secrets/refresh; ErrNotSupported when the API lacks it (404, 405).
base::Result<SecretList> RefreshSecrets(const Client& c, const base::Context& ctx, std::string_view projectID);
// DELETE /projects/{project}/secrets/{name}.
base::Error DeleteSecret(const Client& c, const base::Context& ctx, std::string_view projectID, std::string_view name);
// GET /projects/{project}/secrets/{name}/value.
base::Result<RevealedSecret> RevealSecret(const Client& c, const base::Context& ctx, std::string_view projectID,
                                          std::string_view name);
// The value of RevealSecret.
base::Result<std::string> SecretValue(const Client& c, const base::Context& ctx, std::string_view projectID,
                                      std::string_view name);

}  // namespace zerv
