#include "internal/provider/string_sets.hpp"

#include <algorithm>

#include "internal/provider/client.hpp"

namespace provider {

types::Set setOfStrings(const std::vector<std::string>& values, framework::Diagnostics& diags) {
  return types::SetValueFrom(types::StringType(), values, diags);
}

std::optional<std::vector<std::string>> stringsOfSet(const types::Set& set, framework::Diagnostics& diags) {
  // Texts known only at apply are no texts yet: whatever needs them waits for them.
  if (!known(set) || !set.raw().isWhollyKnown()) return std::nullopt;
  std::vector<std::string> out;
  diags.append(set.elementsAs(out));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace provider
