// Private state as it comes back from the state file: any bytes read without a crash or an exception;
// what reads without an error writes out as bytes that read back to the same keys, and no kept value
// nests deeper than the JSON reader allows (a deeper one reads as absent).
#include <cstddef>
#include <string>

#include "cli/pkg/base/json_reader.hpp"
#include "fuzz/fuzz_target.hpp"
#include "internal/framework/state.hpp"

namespace {

// The deepest nesting of brackets in a JSON text, strings skipped.
std::size_t nesting(std::string_view json) {
  std::size_t depth = 0, most = 0;
  bool inString = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > most) most = depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return most;
}

}  // namespace

ZERV_FUZZ_TARGET(private_state) {
  framework::Diagnostics diags;
  const framework::PrivateData priv = framework::PrivateData::fromBytes(input, diags);
  if (diags.hasError()) {
    ZERV_FUZZ_CHECK(priv.empty(), "bytes read with an error still hold keys");
    return;
  }
  for (const auto& [key, text] : priv.keys())
    ZERV_FUZZ_CHECK(nesting(text) < base::json::detail::kMaxDepth, "a kept value nests too deep under " + key);
  const std::string bytes = priv.bytes();
  framework::Diagnostics again;
  const framework::PrivateData back = framework::PrivateData::fromBytes(bytes, again);
  ZERV_FUZZ_CHECK(!again.hasError(), "written private state does not read back: " + bytes);
  ZERV_FUZZ_CHECK(back == priv, "the keys changed on the way back: " + bytes);
  ZERV_FUZZ_CHECK(back.bytes() == bytes, "writing is not stable: " + bytes);
}
