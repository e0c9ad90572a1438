// The value types the decoder targets try, picked by one byte of the input.
#pragma once

#include "internal/framework/value.hpp"

namespace zervfuzz {

// Maps any selector byte to a valid type, so the JSON and msgpack targets can spend the input's
// first byte here and decode the rest against the result.
inline framework::Type typeFor(unsigned char selector) {
  using framework::Type;
  // Built once, on the first call. Reordering or adding entries changes which type an existing
  // corpus file's first byte selects.
  static const Type kTypes[] = {
      Type::Dynamic(),
      Type::String(),
      Type::Number(),
      Type::Bool(),
      Type::List(Type::String()),
      Type::Set(Type::Number()),
      Type::Map(Type::Bool()),
      Type::Set(Type::Object({{"name", Type::String()}, {"port", Type::Number()}})),
      Type::Object({{"id", Type::String()},
                    {"tags", Type::Map(Type::String())},
                    {"rules", Type::List(Type::Object({{"port", Type::Number()}, {"on", Type::Bool()}}))},
                    {"extra", Type::Dynamic()},
                    {"ids", Type::Set(Type::String())}}),
      Type::Tuple({Type::String(), Type::Number(), Type::Dynamic()}),
      Type::List(Type::Dynamic()),
      Type::Map(Type::Set(Type::List(Type::Number()))),
  };
  // The top bit is masked off because the JSON target reads it as its ignore-unknown-attributes
  // flag: 0x0d and 0x8d both give 13 % 12 = 1, a string.
  return kTypes[(selector & 0x7f) % (sizeof kTypes / sizeof kTypes[0])];
}

}  // namespace zervfuzz
