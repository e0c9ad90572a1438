/*
 * Reads RFC 3339 texts into instants, writes them back and does clamped arithmetic on them.
 * Parsing walks the text once, turns the local date into a day count, subtracts the zone offset
 * and hands the seconds and the fraction to Time::Unix; formatting runs the same steps backwards.
 * Time::Unix brings nanoseconds into 0 to 999999999 and leaves the offset at 0, so code that has
 * an offset sets it afterwards. Days are split with a floor division, which keeps times before
 * 1970 on the right day.
 */
#include "cli/pkg/base/time.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "cli/pkg/base/text.hpp"

namespace base {

namespace {

// Only quoted in error messages; the order of the steps in ParseRFC3339 is what defines the
// accepted form.
constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";

// An index past the end counts as no digit, so callers may probe ahead without a length check.
bool isDigit(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Checks nothing: the n characters from i must already have passed isDigit.
int digits(std::string_view s, std::size_t i, std::size_t n) {
  int v = 0;
  for (std::size_t k = 0; k < n; ++k) v = v * 10 + (s[i + k] - '0');
  return v;
}

constexpr std::int64_t kNanosPerSecond = 1000000000;
constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinSeconds = std::numeric_limits<std::int64_t>::min();

// C++ division rounds toward zero, so a negative inexact quotient is lowered by one: -1 / 86400 is
// 0, but floorDiv(-1, 86400) is -1, the day before the epoch.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back (the algorithms of
// H. Hinnant's "chrono-Compatible Low-Level Date Algorithms"), in 64 bits on every platform.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // Years run from March, which puts the leap day last; January and February belong to the year
  // before. 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080
  // - 719468 = 0.
  y -= m <= 2;
  std::int64_t era = floorDiv(y, 400);
  std::int64_t yoe = y - era * 400;                                 // [0, 399]
  std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;          // [0, 146096]
  return era * 146097 + doe - 719468;
}

// The year has 64 bits because a 64-bit count of seconds reaches years far beyond an int.
struct Civil {
  std::int64_t year;
  int month, day;
};

Civil civilFromDays(std::int64_t z) {
  z += 719468;
  std::int64_t era = floorDiv(z, 146097);
  std::int64_t doe = z - era * 146097;                                   // [0, 146096]
  // Takes out the leap days before dividing by 365. The last term keeps the final day of an era in
  // year 399: for doe 146096 the quotient would otherwise be 146000 / 365 = 400.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);              // [0, 365]
  std::int64_t mp = (5 * doy + 2) / 153;                                  // [0, 11]
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

// The month must be 1 to 12, as it indexes the table. By the century rule 1900 has no leap day,
// while 2000 and 0000 have one.
int daysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// rest is the unread tail from the failing element on, elem the piece of the layout expected
// there.
Error cannotParse(std::string_view value, std::string_view rest, std::string_view elem) {
  return newError("parsing time " + quote(value) + " as " + quote(kLayout) + ": cannot parse " + quote(rest) +
                  " as " + quote(elem));
}

Error outOfRange(std::string_view value, std::string_view what) {
  return newError("parsing time " + quote(value) + ": " + std::string(what) + " out of range");
}

}  // namespace

// The cursor i moves only past elements that were accepted, so an error quotes the text from the
// start of the failing element, and i never exceeds v.size(), which substr requires. The first
// failure in reading order is the one reported.
Result<Time> ParseRFC3339(std::string_view v) {
  std::size_t i = 0;
  // Fixed-width numeric element at i, else the "cannot parse" error naming the layout element.
  auto number = [&](std::size_t n, std::string_view elem, int& out) -> Error {
    for (std::size_t k = 0; k < n; ++k) {
      if (!isDigit(v, i + k)) return cannotParse(v, v.substr(i), elem);
    }
    out = digits(v, i, n);
    i += n;
    return {};
  };
  auto literal = [&](char c, std::string_view elem) -> Error {
    if (i >= v.size() || v[i] != c) return cannotParse(v, v.substr(i), elem);
    ++i;
    return {};
  };
  int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0;
  // Each element is checked as it is read; the day against its month once the whole text is read.
  if (Error e = number(4, "2006", year)) return fail(e);
  if (Error e = literal('-', "-")) return fail(e);
  if (Error e = number(2, "01", month)) return fail(e);
  if (month < 1 || month > 12) return fail(outOfRange(v, "month"));
  if (Error e = literal('-', "-")) return fail(e);
  if (Error e = number(2, "02", day)) return fail(e);
  // A coarse limit only; the month's real length is checked at the end, after any extra text.
  if (day < 1 || day > 31) return fail(outOfRange(v, "day"));
  if (Error e = literal('T', "T")) return fail(e);
  if (Error e = number(2, "15", hour)) return fail(e);
  if (hour > 23) return fail(outOfRange(v, "hour"));
  if (Error e = literal(':', ":")) return fail(e);
  if (Error e = number(2, "04", min)) return fail(e);
  if (min > 59) return fail(outOfRange(v, "minute"));
  if (Error e = literal(':', ":")) return fail(e);
  if (Error e = number(2, "05", sec)) return fail(e);
  if (sec > 59) return fail(outOfRange(v, "second"));
  std::int64_t nanos = 0;
  // The separator is taken only when a digit follows; in "05.Z" the dot stays and fails as the
  // zone.
  if (i + 1 < v.size() && (v[i] == '.' || v[i] == ',') && isDigit(v, i + 1)) {
    ++i;
    int n = 0;
    while (isDigit(v, i)) {
      // Digits after the ninth are read but dropped, not rounded, so a fraction of any length
      // cannot overflow nanos.
      if (n < 9) {
        nanos = nanos * 10 + (v[i] - '0');
        ++n;
      }
      ++i;
    }
    // Scales a short fraction to nanoseconds: ".5" is 5 with n = 1, and eight more factors of ten
    // give 500000000.
    for (; n < 9; ++n) nanos *= 10;
  }
  int offset = 0;
  if (i < v.size() && v[i] == 'Z') {
    ++i;
  } else {
    // The length test comes first and keeps the indexing below it within the text.
    if (i + 6 > v.size() || (v[i] != '+' && v[i] != '-') || !isDigit(v, i + 1) || !isDigit(v, i + 2) ||
        v[i + 3] != ':' || !isDigit(v, i + 4) || !isDigit(v, i + 5)) {
      return fail(cannotParse(v, v.substr(i), "Z07:00"));
    }
    int oh = digits(v, i + 1, 2), om = digits(v, i + 4, 2);
    if (oh > 23) return fail(outOfRange(v, "time zone offset hour"));
    if (om > 59) return fail(outOfRange(v, "time zone offset minute"));
    // "+05:30" gives (5 * 60 + 30) * 60 = 19800. "-00:00" gives 0 and is therefore written back as
    // "Z".
    offset = (oh * 60 + om) * 60 * (v[i] == '-' ? -1 : 1);
    i += 6;
  }
  if (i != v.size()) return fail(newError("parsing time " + quote(v) + ": extra text: " + quote(v.substr(i))));
  if (day > daysIn(month, year)) return fail(outOfRange(v, "day"));

  // Local time minus offset is UTC: 08:34:05+05:30 becomes 03:04:05.
  Time t = Time::Unix(daysFromCivil(year, month, day) * 86400 + hour * 3600 + min * 60 + sec - offset, nanos);
  t.offsetSeconds = offset;
  return t;
}

namespace {

std::string format(const Time& t, bool nano) {
  // The day and the second of the day in UTC first, then the offset moved into them: no sum can leave
  // 64 bits, wherever the time lies.
  std::int64_t dayNumber = floorDiv(t.unixSeconds(), 86400);
  // The remainder takes the dividend's sign, so it is lifted to match the floored day: second -1
  // is day -1, second 86399.
  std::int64_t tod = t.unixSeconds() % 86400;
  if (tod < 0) tod += 86400;
  tod += t.offsetSeconds;
  // The offset can push the time into a neighbouring day: 03:04:05 at -07:00 is 11045 - 25200 =
  // -14155, so shift is -1 and tod becomes 72245, 20:04:05 the day before.
  std::int64_t shift = floorDiv(tod, 86400);
  dayNumber += shift;
  tod -= shift * 86400;
  Civil date = civilFromDays(dayNumber);
  int hour = static_cast<int>(tod / 3600);
  int min = static_cast<int>(tod / 60 % 60);
  int sec = static_cast<int>(tod % 60);
  std::int64_t frac = t.nanosecond();
  char buf[64];
  // Go's form of a year: at least four digits, a minus sign before the year 0000.
  int n = date.year < 0 ? std::snprintf(buf, sizeof buf, "-%04lld", -static_cast<long long>(date.year))
                        : std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(date.year));
  std::string out(buf, static_cast<std::size_t>(n));
  n = std::snprintf(buf, sizeof buf, "-%02d-%02dT%02d:%02d:%02d", date.month, date.day, hour, min, sec);
  out.append(buf, static_cast<std::size_t>(n));
  // A nonzero fraction also guarantees that the trimming below stops at a digit before it reaches
  // the dot.
  if (nano && frac != 0) {
    char f[16];
    std::snprintf(f, sizeof f, ".%09lld", static_cast<long long>(frac));
    std::string fs(f);
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  if (t.offsetSeconds == 0) {
    out.push_back('Z');
  } else {
    int zone = t.offsetSeconds / 60;
    char sign = '+';
    // The sign comes from the whole offset, since the hours alone lose it: -240 seconds is zone
    // -4, written "-00:04".
    if (zone < 0) {
      sign = '-';
      zone = -zone;
    }
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, zone / 60, zone % 60);
    out += buf;
  }
  return out;
}

}  // namespace

std::string FormatRFC3339(const Time& t) { return format(t, false); }

std::string FormatRFC3339Nano(const Time& t) { return format(t, true); }

Time Time::Unix(std::int64_t secs, std::int64_t nanos) {
  Time t;
  // Flooring keeps the fraction nonnegative: 0 seconds and -100000000 ns become second -1 and
  // 900000000 ns.
  std::int64_t carry = floorDiv(nanos, kNanosPerSecond);
  // The sign of the carry tells which end was passed; the wrapped sum is overwritten with the
  // outermost instant there.
  if (__builtin_add_overflow(secs, carry, &t.secs_)) {
    t.secs_ = carry > 0 ? kMaxSeconds : kMinSeconds;
    t.nanos_ = carry > 0 ? kNanosPerSecond - 1 : 0;
    return t;
  }
  t.nanos_ = static_cast<std::int32_t>(nanos - carry * kNanosPerSecond);
  return t;
}

Duration Time::sub(const Time& o) const {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t secs = 0, ns = 0;
  if (__builtin_sub_overflow(secs_, o.secs_, &secs)) return Duration(secs_ > o.secs_ ? kMax : kMin);
  // The seconds and the fraction's difference (less than one second) with the same sign, so that the
  // seconds in nanoseconds overflow only when the whole difference does.
  std::int64_t frac = static_cast<std::int64_t>(nanos_) - o.nanos_;
  // For second -9223372037 with 145224192 ns minus the epoch, the product alone would overflow; as
  // -9223372036 and -854775808 the sum is exactly the smallest Duration.
  if (secs < 0 && frac > 0) {
    ++secs;
    frac -= kNanosPerSecond;
  } else if (secs > 0 && frac < 0) {
    --secs;
    frac += kNanosPerSecond;
  }
  if (__builtin_mul_overflow(secs, kNanosPerSecond, &ns) || __builtin_add_overflow(ns, frac, &ns)) {
    return Duration(secs > 0 || (secs == 0 && frac > 0) ? kMax : kMin);
  }
  return Duration(ns);
}

Time Time::add(Duration d) const {
  std::int64_t n = d.count();
  std::int64_t secs = n / kNanosPerSecond;
  // The part of d below one second goes in first and carries at most one second, in d's direction;
  // the whole seconds follow with the same sign, so the sum overflows only if the true result
  // does.
  Time t = Unix(secs_, static_cast<std::int64_t>(nanos_) + (n - secs * kNanosPerSecond));
  if (__builtin_add_overflow(t.secs_, secs, &t.secs_)) {
    t.secs_ = secs > 0 ? kMaxSeconds : kMinSeconds;
    t.nanos_ = secs > 0 ? kNanosPerSecond - 1 : 0;
  }
  t.offsetSeconds = offsetSeconds;
  return t;
}

Time Now() {
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // The whole count goes in as nanoseconds and Unix splits it.
  return Time::Unix(0, since.count());
}

}  // namespace base
