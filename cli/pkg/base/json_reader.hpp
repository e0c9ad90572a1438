// Internals the JSON reader shares with the writer (json.cpp) and with the tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cli/pkg/base/json.hpp"

namespace base::json::detail {

// Nesting deeper than this is refused (as Go's decoder does): it protects every recursive walk.
inline constexpr std::size_t kMaxDepth = 10000;

// A number kept as its literal text (the form isNumber, numberText and dump understand).
Json keptNumber(std::string_view text);

// A double's text as dump writes it (Go's shortest form; non-finite values as null).
void appendNumber(std::string& out, double v);

}  // namespace base::json::detail
