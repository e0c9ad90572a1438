#include "cli/pkg/base/time.hpp"

#include <cstdint>
#include <cstdio>

#include "cli/pkg/base/text.hpp"

namespace base {

namespace {

constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";

bool isDigit(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

int digits(std::string_view s, std::size_t i, std::size_t n) {
  int v = 0;
  for (std::size_t k = 0; k < n; ++k) v = v * 10 + (s[i + k] - '0');
  return v;
}

int daysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

Error cannotParse(std::string_view value, std::string_view rest, std::string_view elem) {
  return newError("parsing time " + quote(value) + " as " + quote(kLayout) + ": cannot parse " + quote(rest) +
                  " as " + quote(elem));
}

Error outOfRange(std::string_view value, std::string_view what) {
  return newError("parsing time " + quote(value) + ": " + std::string(what) + " out of range");
}

}  // namespace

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
  if (i + 1 < v.size() && (v[i] == '.' || v[i] == ',') && isDigit(v, i + 1)) {
    ++i;
    int n = 0;
    while (isDigit(v, i)) {
      if (n < 9) {
        nanos = nanos * 10 + (v[i] - '0');
        ++n;
      }
      ++i;
    }
    for (; n < 9; ++n) nanos *= 10;
  }
  int offset = 0;
  if (i < v.size() && v[i] == 'Z') {
    ++i;
  } else {
    if (i + 6 > v.size() || (v[i] != '+' && v[i] != '-') || !isDigit(v, i + 1) || !isDigit(v, i + 2) ||
        v[i + 3] != ':' || !isDigit(v, i + 4) || !isDigit(v, i + 5)) {
      return fail(cannotParse(v, v.substr(i), "Z07:00"));
    }
    int oh = digits(v, i + 1, 2), om = digits(v, i + 4, 2);
    if (oh > 23) return fail(outOfRange(v, "time zone offset hour"));
    if (om > 59) return fail(outOfRange(v, "time zone offset minute"));
    offset = (oh * 60 + om) * 60 * (v[i] == '-' ? -1 : 1);
    i += 6;
  }
  if (i != v.size()) return fail(newError("parsing time " + quote(v) + ": extra text: " + quote(v.substr(i))));
  if (day > daysIn(month, year)) return fail(outOfRange(v, "day"));

  using namespace std::chrono;
  sys_days d = year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                              std::chrono::day{static_cast<unsigned>(day)}};
  std::int64_t secs = static_cast<std::int64_t>(d.time_since_epoch().count()) * 86400 + hour * 3600 + min * 60 +
                      sec - offset;
  // 64-bit nanoseconds reach about 292 years either side of 1970.
  constexpr std::int64_t kMaxSecs = 9223372035LL;
  if (secs > kMaxSecs || secs < -kMaxSecs) return fail(outOfRange(v, "time"));
  Time t;
  t.t = sys_time<nanoseconds>(nanoseconds(secs * 1000000000LL + nanos));
  t.offsetSeconds = offset;
  return t;
}

namespace {

std::string format(const Time& t, bool nano) {
  using namespace std::chrono;
  // Whole seconds and the fraction apart, so that adding the offset and flooring to the day cannot leave
  // the range of 64-bit nanoseconds near its ends.
  std::int64_t ns = t.t.time_since_epoch().count();
  std::int64_t secs = ns / 1000000000LL;
  std::int64_t frac = ns % 1000000000LL;
  if (frac < 0) {
    frac += 1000000000LL;
    --secs;
  }
  std::int64_t local = secs + t.offsetSeconds;
  std::int64_t dayNumber = local / 86400;
  if (local % 86400 < 0) --dayNumber;
  std::int64_t tod = local - dayNumber * 86400;
  year_month_day ymd{sys_days(days(dayNumber))};
  int hour = static_cast<int>(tod / 3600);
  int min = static_cast<int>(tod / 60 % 60);
  int sec = static_cast<int>(tod % 60);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hour, min, sec);
  std::string out(buf, static_cast<std::size_t>(n));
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

Time Now() {
  Time t;
  t.t = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return t;
}

}  // namespace base
