// Durations as signed 64-bit nanoseconds, with Go's duration syntax.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/pkg/base/error.hpp"

namespace base {

using Duration = std::chrono::nanoseconds;

constexpr Duration Nanosecond{1};
constexpr Duration Microsecond{1000};
constexpr Duration Millisecond{1000 * 1000};
constexpr Duration Second{1000LL * 1000 * 1000};
constexpr Duration Minute{60 * Second};
constexpr Duration Hour{60 * Minute};

// Parses "300ms", "-1.5h", "2h45m", "1µs" ... (units ns, us, µs, μs, ms, s, m, h); "0" alone is allowed.
Result<Duration> ParseDuration(std::string_view text);

// The compact form: 600 s is "10m0s", 1.5 s is "1.5s", 15 ms is "15ms", 0 is "0s".
std::string FormatDuration(Duration d);

}  // namespace base
