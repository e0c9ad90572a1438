// Points in time with a zone offset, read and written as RFC 3339 texts.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/pkg/base/duration.hpp"
#include "cli/pkg/base/error.hpp"

namespace base {

// A point in time (whole seconds since the Unix epoch, UTC, and the nanoseconds within that second)
// and the zone offset it was written with. Seconds and nanoseconds are held apart, so every time of the
// years 0000 to 9999 (and far beyond) is representable. The default value, the Unix epoch at offset 0,
// is the zero time (what an absent time reads as).
class Time {
 public:
  Time() = default;
  // The instant secs seconds plus nanos nanoseconds after the epoch (either may be negative or
  // beyond one second; they are normalized), at offset 0.
  static Time Unix(std::int64_t secs, std::int64_t nanos);

  // Whole seconds since the epoch, rounded down (an instant before the epoch with a fraction
  // counts the second that starts before it).
  std::int64_t unixSeconds() const { return secs_; }
  // The nanoseconds within the second, 0 to 999999999.
  int nanosecond() const { return nanos_; }

  int offsetSeconds = 0;

  bool isZero() const { return secs_ == 0 && nanos_ == 0 && offsetSeconds == 0; }
  // Same instant (offsets may differ).
  bool equal(const Time& o) const { return secs_ == o.secs_ && nanos_ == o.nanos_; }
  // The order of the instants (offsets do not count).
  std::strong_ordering compare(const Time& o) const {
    if (auto c = secs_ <=> o.secs_; c != 0) return c;
    return nanos_ <=> o.nanos_;
  }
  bool before(const Time& o) const { return compare(o) < 0; }
  bool after(const Time& o) const { return compare(o) > 0; }

  // This instant minus o. A difference beyond what a Duration holds (about 292 years) gives the
  // largest or smallest Duration, like Go's Time.Sub.
  Duration sub(const Time& o) const;
  // This instant moved by d, same offset. Seconds beyond 64 bits stop at the end of the range.
  Time add(Duration d) const;

  // Same instant and same offset.
  friend bool operator==(const Time&, const Time&) = default;

 private:
  std::int64_t secs_ = 0;
  std::int32_t nanos_ = 0;
};

// Parses RFC 3339 ("2006-01-02T15:04:05Z07:00"), with or without fractional seconds, like Go's
// time.Parse with the RFC3339 layout; the years 0000 to 9999.
Result<Time> ParseRFC3339(std::string_view text);

// "2006-01-02T15:04:05Z07:00": whole seconds, "Z" for offset 0, else +hh:mm. A year outside 0000 to
// 9999 (reached only by moving a time or changing its offset) is written like Go writes it: a year
// before 0000 with a minus sign, a year after 9999 with all its digits.
std::string FormatRFC3339(const Time& t);
// "2006-01-02T15:04:05.999999999Z07:00": like FormatRFC3339 with the fraction of the second, trailing
// zeros removed (none when the time is on a whole second).
std::string FormatRFC3339Nano(const Time& t);

// The current time, in UTC.
Time Now();

}  // namespace base
