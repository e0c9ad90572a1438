// Helpers shared by the value, path and codec sources (not part of the framework's interface).
#pragma once

#include <string>
#include <string_view>

namespace framework::internal {

// Appends `s` as a JSON string literal.
void appendJSONString(std::string& out, std::string_view s);

}  // namespace framework::internal
