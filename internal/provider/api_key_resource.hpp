// zerv_api_key's model, the copy of the platform's key into it, and the rotation chain it follows.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/api_product.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"

namespace provider {

// The members of one `scopes` item: the string route_id and the set of strings methods.
const types::AttrTypes& keyScopeAttrTypes();

struct keyScopeModel {
  types::String RouteID;
  types::Set Methods = types::SetNull(types::StringType());
  static const framework::Fields<keyScopeModel>& fields();
};

struct apiKeyModel {
  types::String ID, ConsumerID, Name;
  types::List Scopes = types::ListNull(types::ObjectType(keyScopeAttrTypes()));
  types::String PlanID, ExpiresAt, Key, Prefix, Status;
  static const framework::Fields<apiKeyModel>& fields();

  // Writes the platform's key in; `key` stays. An expiry that names the same instant, and scopes that
  // hold the same routes and methods in another order, keep the held form.
  void fromAPI(const zerv::APIKey& k, framework::Diagnostics& diags);
};

// The key that the key `keyID` of the consumer stands for now: the end of its rotation chain, or none
// when that key is revoked or the key (or its consumer) is gone.
base::Result<std::optional<zerv::APIKey>> currentAPIKey(const base::Context& ctx, const zerv::Client& api,
                                                        std::string_view consumerID, std::string_view keyID);

std::unique_ptr<framework::Resource> NewAPIKeyResource();

}  // namespace provider
