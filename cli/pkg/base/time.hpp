// Points in time with a zone offset, read and written as RFC 3339 texts.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "cli/pkg/base/error.hpp"

namespace base {

// A point in time (nanoseconds since the Unix epoch, UTC) and the zone offset it was written with.
// The representable range is that of 64-bit nanoseconds: the years 1678 to 2261. The default value,
// the Unix epoch at offset 0, is the zero time (what an absent time reads as).
struct Time {
  std::chrono::sys_time<std::chrono::nanoseconds> t{};
  int offsetSeconds = 0;

  bool isZero() const { return t.time_since_epoch().count() == 0 && offsetSeconds == 0; }
  // Same instant (offsets may differ).
  bool equal(const Time& o) const { return t == o.t; }
  friend bool operator==(const Time&, const Time&) = default;
};

// Parses RFC 3339 ("2006-01-02T15:04:05Z07:00"), with or without fractional seconds, like Go's
// time.Parse with the RFC3339 layout.
Result<Time> ParseRFC3339(std::string_view text);

// "2006-01-02T15:04:05Z07:00": whole seconds, "Z" for offset 0, else +hh:mm.
std::string FormatRFC3339(const Time& t);
// "2006-01-02T15:04:05.999999999Z07:00": like FormatRFC3339 with the fraction of the second, trailing
// zeros removed (none when the time is on a whole second).
std::string FormatRFC3339Nano(const Time& t);

// The current time, in UTC.
Time Now();

}  // namespace base
