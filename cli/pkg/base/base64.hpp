// Standard base64 (RFC 4648 section 4, "=" padding), as the API's JSON carries bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base::base64 {

std::string encode(std::string_view bytes);
// The bytes of a padded standard base64 text; CR and LF are skipped, and bits left over after the
// last full byte need not be zero. nullopt for any other letter, a missing or misplaced "=", or a
// length that is not a multiple of four.
std::optional<std::string> decode(std::string_view text);

}  // namespace base::base64
