// The JSON form of protocol values (DynamicValue.json and the raw state of UpgradeResourceState).
//
// null -> null; string; number as decimal digits (exact, no exponent); bool; list/set/tuple -> array;
// map/object -> object with keys in order; dynamic -> {"value": V, "type": T}. No unknowns exist in
// JSON. Decoding fills object attributes missing from the JSON with nulls and refuses unknown
// attribute names.
#pragma once

#include <string>
#include <string_view>

#include "cli/pkg/base/error.hpp"
#include "internal/framework/value.hpp"

namespace framework {

base::Result<Value> decodeJSONValue(std::string_view json, const Type& type);

// Error for values containing unknowns.
base::Result<std::string> encodeJSONValue(const Value& v, const Type& type);

struct JSONDecodeOptions {
  // Drop object attributes that the type does not have, instead of failing (state upgrades read
  // state written by an older schema).
  bool ignoreUnknownAttributes = false;
};
base::Result<Value> decodeJSONValue(std::string_view json, const Type& type, const JSONDecodeOptions& options);

}  // namespace framework
