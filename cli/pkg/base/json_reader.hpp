// Internals the JSON reader shares with the writer (json.cpp) and with the tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cli/pkg/base/json.hpp"

namespace base::json::detail {

// Nesting deeper than this is refused. Go's decoder allows 10,000 levels, but the decoded tree is copied
// and destroyed by recursive walks (the JSON library's own among them) on RPC threads whose stacks are
// small; no answer of the platform nests beyond a few dozen levels, so 512 leaves a wide margin.
inline constexpr std::size_t kMaxDepth = 512;
// The reader's error for nesting deeper than kMaxDepth.
inline constexpr std::string_view kMaxDepthError = "json: exceeded max depth";

// A number kept as its literal text (the form isNumber, numberText and dump understand).
Json keptNumber(std::string_view text);

// A double's text as dump writes it (Go's shortest form; non-finite values as null).
void appendNumber(std::string& out, double v);

}  // namespace base::json::detail
