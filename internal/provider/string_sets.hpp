// Sets of texts in resource models: the role's permissions and the group's members.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/framework/diagnostics.hpp"
#include "internal/framework/types.hpp"

namespace provider {

// The texts as a known set of strings; no texts give an empty set, never a null one.
framework::types::Set setOfStrings(const std::vector<std::string>& values, framework::Diagnostics& diags);
// The texts of a known set, sorted in byte order (an empty set gives an empty list); none for a null or
// unknown set, and none while an element is unknown (a plan whose set takes a value known only at apply).
std::optional<std::vector<std::string>> stringsOfSet(const framework::types::Set& set,
                                                     framework::Diagnostics& diags);

}  // namespace provider
