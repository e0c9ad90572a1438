// Text rules shared by the lookups of the API areas: white-space trimming, Unicode case folding and
// case mapping, as users type references in any case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zerv {

// Removes Unicode white space at both ends.
std::string trimSpace(std::string_view s);
// Whether two UTF-8 texts are equal under Unicode simple case folding.
bool equalFold(std::string_view a, std::string_view b);
// Unicode upper and lower case of a UTF-8 text (invalid bytes are kept as they are).
std::string toUpper(std::string_view s);
std::string toLower(std::string_view s);
// The texts joined by `sep`.
std::string joinStrings(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace zerv
