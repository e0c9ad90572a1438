// Sameness rules for values the platform hands back in another form than the configuration wrote
// them: after a create or update, a resource keeps the configured form of a setting when the platform's
// answer denotes the same value, so that the applied state matches the plan; Read still writes what the
// platform holds.
#pragma once

#include <string_view>

namespace provider {

// Two URL paths that name the same endpoint once repeated slashes are collapsed and a trailing slash
// (other than the root's) is dropped: "/mcp/" and "//mcp" are "/mcp".
bool sameURLPath(std::string_view a, std::string_view b);

}  // namespace provider
