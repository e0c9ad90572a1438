// External secret stores of the organisation (Vault/OpenBao, AWS, GCP, Azure) that secret variables
// refer to: records, the provider tables, the calls, and what a store must trust for one region.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/json_raw.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// A map member read only when it is an object; a member of another shape, or one that does not decode,
// leaves it empty without an error.
template <class T>
struct TolerantMap : std::map<std::string, T> {
  using std::map<std::string, T>::map;
};

// A store's state in one region, as the last verification found it.
struct SecretStoreRegionStatus {
  std::string Status;  // ready, failed or pending
  std::string Message;
  std::string CheckedAt;
  static constexpr std::string_view jsonName = "SecretStoreRegionStatus";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SecretStoreRegionStatus;
    return std::tuple{field("status", &C::Status), field("message", &C::Message, kOmitEmpty),
                      field("checked_at", &C::CheckedAt, kOmitEmpty)};
  }
};

// One store as the API returns it.
struct SecretStore {
  std::string ID;
  std::string Name;
  std::string Provider;  // vault, aws, gcp or azure
  std::string Auth;
  TolerantMap<std::string> Settings;
  int RefreshInterval = 0;  // seconds between syncs
  std::string KubernetesName;
  std::string Audience;
  TolerantMap<SecretStoreRegionStatus> Regions;  // by region ID
  int References = 0;
  std::string CreatedAt;
  std::string UpdatedAt;

  static constexpr std::string_view jsonName = "SecretStore";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = SecretStore;
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("provider", &C::Provider),
                      field("auth", &C::Auth),
                      field("settings", &C::Settings),
                      field("refresh_interval", &C::RefreshInterval),
                      field("kubernetes_name", &C::KubernetesName),
                      field("audience", &C::Audience),
                      field("regions", &C::Regions),
                      field("references", &C::References),
                      field("created_at", &C::CreatedAt),
                      field("updated_at", &C::UpdatedAt)};
  }
};

// The body of a create.
struct SecretStoreInput {
  std::string Name;
  std::string Provider;
  std::string Auth;
  std::optional<std::map<std::string, std::string>> Settings;  // always sent (none: an empty object)
  int RefreshInterval = 0;
  static constexpr std::string_view jsonName = "SecretStoreInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SecretStoreInput;
    return std::tuple{field("name", &C::Name), field("provider", &C::Provider), field("auth", &C::Auth, kOmitEmpty),
                      field("settings", &C::Settings), field("refresh_interval", &C::RefreshInterval, kOmitEmpty)};
  }
};

// A change; only present members are sent. A settings entry without a value removes that setting; a
// refresh interval of 0 is sent as null.
struct SecretStoreUpdate {
  std::optional<std::string> Name;
  std::optional<std::string> Auth;
  std::optional<std::map<std::string, std::optional<std::string>>> Settings;
  std::optional<int> RefreshInterval;

  // The request body, members in name order.
  base::json::Json body() const;
};

struct SecretStoreTrustRegion {
  std::string ID, Name;
  static constexpr std::string_view jsonName = "SecretStoreTrustRegion";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("id", &SecretStoreTrustRegion::ID), field("name", &SecretStoreTrustRegion::Name)};
  }
};

// What a store has to trust so that a region reads from it without a credential.
struct SecretStoreTrust {
  SecretStoreTrustRegion Region;
  std::string Issuer;
  std::string JWKSURI;
  base::json::RawMessage JWKS;  // the JWKS document exactly as the API sent it; empty when absent
  std::optional<std::vector<std::string>> PEMKeys;  // none when the API leaves it out or sends null
  bool PubliclyReachable = false;
  std::string Namespace;
  std::string ServiceAccount;
  std::string Subject;
  std::string Audience;
  std::string ESOStatus;
  static constexpr std::string_view jsonName = "SecretStoreTrust";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = SecretStoreTrust;
    return std::tuple{field("region", &C::Region),
                      field("issuer", &C::Issuer),
                      field("jwks_uri", &C::JWKSURI),
                      field("jwks", &C::JWKS),
                      field("pem_keys", &C::PEMKeys),
                      field("publicly_reachable", &C::PubliclyReachable),
                      field("namespace", &C::Namespace),
                      field("service_account", &C::ServiceAccount),
                      field("subject", &C::Subject),
                      field("audience", &C::Audience),
                      field("eso_status", &C::ESOStatus)};
  }
};

// One setting of a provider and whether it is required.
struct SecretStoreSetting {
  std::string Name;
  bool Required = false;
};
// The settings each provider takes (vault, aws, gcp, azure), in their documented order.
const std::map<std::string, std::vector<SecretStoreSetting>>& secretStoreSettings();
// The auth values each provider allows, in the order messages list them.
const std::map<std::string, std::vector<std::string>>& secretStoreAuthMethods();

// GET /secret-stores, ordered by name; ErrNotSupported on an API without secret stores.
base::Result<std::vector<SecretStore>> ListSecretStores(const Client& c, const base::Context& ctx);
// ListSecretStores, then PickSecretStore.
base::Result<SecretStore> FindSecretStore(const Client& c, const base::Context& ctx, std::string_view ref);
// The first store with the exact ID, else the first with the exact name, else the one store whose name
// equals the reference without regard to case (several such names fail, naming their IDs).
base::Result<SecretStore> PickSecretStore(const std::vector<SecretStore>& stores, std::string_view ref);
// GET /secret-stores/{secretStore}/trust?region_id=... (region_id always sent); JWKS keeps the bytes of
// the answer's data.jwks.
base::Result<SecretStoreTrust> GetSecretStoreTrust(const Client& c, const base::Context& ctx,
                                                   std::string_view storeID, std::string_view regionID);
// GET /secret-stores/{secretStore}.
base::Result<SecretStore> GetSecretStore(const Client& c, const base::Context& ctx, std::string_view storeID);
// POST /secret-stores.
base::Result<SecretStore> CreateSecretStore(const Client& c, const base::Context& ctx, SecretStoreInput in);
// PUT /secret-stores/{secretStore}.
base::Result<SecretStore> UpdateSecretStore(const Client& c, const base::Context& ctx, std::string_view storeID,
                                            const SecretStoreUpdate& up);
// DELETE /secret-stores/{secretStore}.
base::Error DeleteSecretStore(const Client& c, const base::Context& ctx, std::string_view storeID);

}  // namespace zerv

namespace base::json {
template <class T>
struct Codec<zerv::TolerantMap<T>> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, zerv::TolerantMap<T>& out) {
    out.clear();
    if (!j.is_object()) return {};
    if (Codec<std::map<std::string, T>>::decode(j, out)) out.clear();
    return {};
  }
  static void encode(Json& out, const zerv::TolerantMap<T>& v) { Codec<std::map<std::string, T>>::encode(out, v); }
  static bool empty(const zerv::TolerantMap<T>& v) { return v.empty(); }
};
}  // namespace base::json
