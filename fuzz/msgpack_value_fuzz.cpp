// The msgpack value decoder: any bytes decode or fail cleanly; what decodes encodes and decodes again to
// the same value.
#include "fuzz/fuzz_target.hpp"
#include "fuzz/value_types.hpp"
#include "internal/framework/msgpack.hpp"

ZERV_FUZZ_TARGET(msgpack_value) {
  if (input.empty()) return;
  const framework::Type type = zervfuzz::typeFor(static_cast<unsigned char>(input[0]));
  auto v = framework::decodeMsgpack(input.substr(1), type);
  if (!v) return;
  auto bytes = framework::encodeMsgpack(*v, type);
  ZERV_FUZZ_CHECK(bytes, "a decoded value does not encode: " + bytes.error().message());
  auto back = framework::decodeMsgpack(*bytes, type);
  ZERV_FUZZ_CHECK(back, "an encoded value does not decode: " + back.error().message());
  ZERV_FUZZ_CHECK(*back == *v, "the value changed on the way back");
}
