// Raw JSON values: a member's bytes exactly as received, and a record member kept as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/pkg/base/json.hpp"

namespace base::json {

// A JSON value kept as text (Go's json.RawMessage). Decoded from a tree it is the tree's compact
// text (dump); rawMember gives the bytes exactly as received. Encodes as the value the text holds
// (an empty or invalid text as null); empty when the text is empty.
struct RawMessage {
  std::string text;
  friend bool operator==(const RawMessage&, const RawMessage&) = default;
};

// The exact bytes of the member `name` of the JSON object `text` (matched by exact name first, then
// without regard to case, as decoding matches members; a repeated member gives its last occurrence).
// None when the member is absent; an error when `text` is no valid JSON object.
Result<std::optional<std::string_view>> rawMember(std::string_view text, std::string_view name);

template <>
struct Codec<RawMessage> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, RawMessage& out);
  static void encode(Json& out, const RawMessage& v);
  static bool empty(const RawMessage& v) { return v.text.empty(); }
};

}  // namespace base::json
