// The JSON value decoder, with and without dropping unknown attributes: any text decodes or fails
// cleanly; what decodes and can be written as JSON reads back as the same value.
#include "fuzz/fuzz_target.hpp"
#include "fuzz/value_types.hpp"
#include "internal/framework/value_json.hpp"

ZERV_FUZZ_TARGET(json_value) {
  if (input.empty()) return;
  const auto selector = static_cast<unsigned char>(input[0]);
  const framework::Type type = zervfuzz::typeFor(selector);
  const framework::JSONDecodeOptions options{.ignoreUnknownAttributes = (selector & 0x80) != 0};
  auto v = framework::decodeJSONValue(input.substr(1), type, options);
  if (!v) return;
  auto text = framework::encodeJSONValue(*v, type);
  if (!text) return;  // infinities have no JSON form
  auto back = framework::decodeJSONValue(*text, type, options);
  ZERV_FUZZ_CHECK(back, "written JSON does not read back: " + back.error().message() + "\n" + *text);
  ZERV_FUZZ_CHECK(*back == *v, "the value changed on the way back: " + *text);
}
