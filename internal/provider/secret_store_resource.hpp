// zerv_secret_store: an external secret store of the organisation (Vault or OpenBao, AWS Secrets Manager,
// GCP Secret Manager, Azure Key Vault) that secret variables refer to. A store holds settings only; it
// trusts the region's identity and never takes a credential.
#pragma once

#include <memory>

#include "cli/pkg/zerv/secret_stores.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"

namespace provider {

struct secretStoreModel {
  types::String ID, Name, Type, Auth;
  types::Map Settings;
  types::Int64 RefreshInterval;
  types::String KubernetesName, Audience;
  types::Int64 References;
  types::Map Regions;
  static const framework::Fields<secretStoreModel>& fields();

  // Copies the API's store in. `applied`: the model holds what was just written, so the configured
  // settings stay as they are (the platform may normalise or add settings; Terraform must get back what
  // was configured). Otherwise each setting is the store's, except that a held value which differs from
  // it only by surrounding white space is kept as written.
  void fromAPI(const zerv::SecretStore& s, bool applied, framework::Diagnostics& diags);
};

// The attribute types of one entry of `regions`.
const types::AttrTypes& storeRegionAttrTypes();

// The checks of a configuration against the store type's auth methods and settings; nothing while the
// type is unknown or not a store type.
void validateSecretStore(const secretStoreModel& config, framework::Diagnostics& diags);

// The change from the state to the plan: every planned setting, every setting the plan dropped without a
// value (sent as null), and name, auth and refresh interval only when they change.
zerv::SecretStoreUpdate secretStoreChange(const secretStoreModel& plan, const secretStoreModel& state,
                                          framework::Diagnostics& diags);

std::unique_ptr<framework::Resource> NewSecretStoreResource();

}  // namespace provider
