// zerv_environment_secret: one secret variable of one environment, whose value is written but never
// read back, with the private record of the version the provider wrote last.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/framework/provider.hpp"
#include "internal/framework/types.hpp"
#include "internal/framework/validator.hpp"
#include "internal/provider/client.hpp"

namespace provider {

struct environmentSecretModel {
  types::String ID, ProjectID, Environment, Name, Value, ValueWO, ValueWOVersion;
  types::Int64 Version;
  static const framework::Fields<environmentSecretModel>& fields();
};

// The private-state key that holds the version of the provider's last write, in decimal digits.
inline constexpr const char* kWrittenVersionKey = "written_version";
// The private-state key that marks a secret imported and not written since: the platform never returns
// its value, so the first apply after the import writes the configured one.
inline constexpr const char* kImportedKey = "imported";

// Refuses the environment "production" (exactly) with "Not for production" and the hint as detail.
framework::validator::Ptr notProductionValidator(std::string hint);

// The version recorded under "written_version": none when the key is absent, empty or not a number.
std::optional<std::int64_t> writtenVersion(const framework::PrivateData& priv);

std::unique_ptr<framework::Resource> NewEnvironmentSecretResource();

}  // namespace provider
