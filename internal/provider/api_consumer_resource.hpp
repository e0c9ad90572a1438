// zerv_api_consumer's model and the copy of the platform's consumer into it.
#pragma once

#include <memory>

#include "cli/pkg/zerv/api_product.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"

namespace provider {

struct apiConsumerModel {
  types::String ID, GatewayID, Name, Email, ExternalID, JWTSubject, PlanID, Status;
  types::Map Metadata = types::MapNull(types::StringType());
  static const framework::Fields<apiConsumerModel>& fields();

  // Writes the platform's consumer in; the metadata keeps a configured empty map, and an e-mail address
  // that names the same address as the one held keeps the held spelling.
  void fromAPI(const zerv::APIConsumer& c, framework::Diagnostics& diags);
};

std::unique_ptr<framework::Resource> NewAPIConsumerResource();

}  // namespace provider
