/*
 * Checks reading, writing, ordering and arithmetic of base::Time with tables of texts and expected
 * values. Most tables go through ParseRFC3339 first, then compare the stored fields and the texts
 * that the two format functions write. The rows gather around the places where results change: the
 * epoch, leap days, the ends of 64-bit nanoseconds, the years 0000 and 9999, and the ends of a
 * Duration.
 */
#include "cli/pkg/base/time.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "cli/pkg/base/duration.hpp"

namespace {

// Only for times whose nanoseconds since 1970 fit in 64 bits; beyond that the product overflows,
// so the wider tables compare seconds and nanoseconds separately.
std::int64_t unixNanos(const base::Time& t) { return t.unixSeconds() * 1000000000 + t.nanosecond(); }

// A failure is recorded but does not end the test; the zero time stands in so that the caller can
// go on. The message, with its call to error(), is evaluated only when the check fails.
base::Time mustParse(const std::string& text) {
  auto t = base::ParseRFC3339(text);
  EXPECT_TRUE(t) << text << ": " << t.error().message();
  return t ? *t : base::Time{};
}

// Works on its own copy and changes only the offset, so the result is the same instant with
// another local clock.
base::Time inUTC(base::Time t) {
  t.offsetSeconds = 0;
  return t;
}

TEST(Time, ParseRFC3339) {
  // nanos is the instant in UTC, offset the zone in seconds; the last two are the texts expected
  // back without and with the fraction.
  struct Case {
    std::string in;
    std::int64_t nanos;
    int offset;
    std::string rfc3339, nano;
  };
  // The input need not come back unchanged: a comma becomes a dot, a tenth fraction digit is cut
  // off and "+00:00" turns into "Z". In the last row the instant is -100000000 ns, stored as
  // second -1 plus 900000000 ns.
  const Case cases[] = {
      {"2024-01-02T03:04:05Z", 1704164645000000000LL, 0, "2024-01-02T03:04:05Z", "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05.5Z", 1704164645500000000LL, 0, "2024-01-02T03:04:05Z", "2024-01-02T03:04:05.5Z"},
      {"2024-01-02T03:04:05,25Z", 1704164645250000000LL, 0, "2024-01-02T03:04:05Z", "2024-01-02T03:04:05.25Z"},
      {"2024-01-02T08:34:05.123456789+05:30", 1704164645123456789LL, 19800, "2024-01-02T08:34:05+05:30",
       "2024-01-02T08:34:05.123456789+05:30"},
      {"2024-01-01T20:04:05.1234567891-07:00", 1704164645123456789LL, -25200, "2024-01-01T20:04:05-07:00",
       "2024-01-01T20:04:05.123456789-07:00"},
      {"2024-02-29T00:00:00+00:00", 1709164800000000000LL, 0, "2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"1969-12-31T23:59:59.9Z", -100000000LL, 0, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.9Z"},
  };
  for (const auto& c : cases) {
    auto t = base::ParseRFC3339(c.in);
    EXPECT_TRUE(t) << c.in << ": " << t.error().message();
    if (!t) continue;
    EXPECT_EQ(unixNanos(*t), c.nanos) << c.in;
    EXPECT_EQ(t->offsetSeconds, c.offset) << c.in;
    // Whole seconds drop the fraction without rounding: 23:59:59.9 stays 23:59:59 and does not
    // become midnight.
    EXPECT_EQ(base::FormatRFC3339(*t), c.rfc3339);
    EXPECT_EQ(base::FormatRFC3339Nano(*t), c.nano);
  }
}

// Compares complete messages, which pins both the element that failed and the tail of the text
// quoted with it.
TEST(Time, ParseErrors) {
  // The middle part of the "cannot parse" messages; those for a value out of range or for extra
  // text do not quote the layout.
  const std::string layout = R"( as "2006-01-02T15:04:05Z07:00": )";
  struct Case {
    std::string in, want;
  };
  // Some rows pin the order of the checks: "2024-13-01T00:00:00Zx" has a wrong month and extra
  // text, and the month is reported because it is read first. In "10000-01-01T00:00:00Z" the year
  // takes "1000", so the next "0" fails where a "-" is due.
  const Case cases[] = {
      {"", R"(parsing time "")" + layout + R"(cannot parse "" as "2006")"},
      {"2024-01-02 03:04:05Z", R"(parsing time "2024-01-02 03:04:05Z")" + layout + R"(cannot parse " 03:04:05Z" as "T")"},
      {"2024-1-02T03:04:05Z", R"(parsing time "2024-1-02T03:04:05Z")" + layout + R"(cannot parse "1-02T03:04:05Z" as "01")"},
      {"2024-01-02T03:04:05", R"(parsing time "2024-01-02T03:04:05")" + layout + R"(cannot parse "" as "Z07:00")"},
      {"2024-01-02T03:04:05z", R"(parsing time "2024-01-02T03:04:05z")" + layout + R"(cannot parse "z" as "Z07:00")"},
      {"2024-01-02T03:04:05+0100", R"(parsing time "2024-01-02T03:04:05+0100")" + layout + R"(cannot parse "+0100" as "Z07:00")"},
      {"2024-01-02T03:04:05Zx", R"(parsing time "2024-01-02T03:04:05Zx": extra text: "x")"},
      {"2024-13-01T00:00:00Zx", R"(parsing time "2024-13-01T00:00:00Zx": month out of range)"},
      {"2024-01-32T00:00:00Z", R"(parsing time "2024-01-32T00:00:00Z": day out of range)"},
      {"2023-02-29T00:00:00Z", R"(parsing time "2023-02-29T00:00:00Z": day out of range)"},
      {"2024-01-02T24:00:00Z", R"(parsing time "2024-01-02T24:00:00Z": hour out of range)"},
      {"2024-01-02T00:60:00Z", R"(parsing time "2024-01-02T00:60:00Z": minute out of range)"},
      {"2024-01-02T00:00:60Z", R"(parsing time "2024-01-02T00:00:60Z": second out of range)"},
      {"2024-01-02T00:00:00+24:00", R"(parsing time "2024-01-02T00:00:00+24:00": time zone offset hour out of range)"},
      {"10000-01-01T00:00:00Z", R"(parsing time "10000-01-01T00:00:00Z")" + layout + R"(cannot parse "0-01-01T00:00:00Z" as "-")"},
      {"-0001-01-01T00:00:00Z", R"(parsing time "-0001-01-01T00:00:00Z")" + layout + R"(cannot parse "-0001-01-01T00:00:00Z" as "2006")"},
      {"0001-02-29T00:00:00Z", R"(parsing time "0001-02-29T00:00:00Z": day out of range)"},
      {"1900-02-29T00:00:00Z", R"(parsing time "1900-02-29T00:00:00Z": day out of range)"},
      {"9999-12-32T00:00:00Z", R"(parsing time "9999-12-32T00:00:00Z": day out of range)"},
      {"0000-00-01T00:00:00Z", R"(parsing time "0000-00-01T00:00:00Z": month out of range)"},
  };
  for (const auto& c : cases) {
    auto t = base::ParseRFC3339(c.in);
    EXPECT_FALSE(t) << c.in;
    // A text accepted by mistake has no error to compare.
    if (t) continue;
    EXPECT_EQ(t.error().message(), c.want);
  }
}

// Times at the ends of 64-bit nanoseconds since 1970 (where the offset and the day once overflowed) format
// back to the text they were read from.
TEST(Time, RangeEndsFormatBack) {
  // In the first row the UTC time, 23:29:59, lies within 64-bit nanoseconds, but the local clock,
  // 23:59:59, is past their end at 23:47:16.854775807. Each text is already in the form the
  // formatter writes, so it serves as its own expected value.
  for (const char* text : {"2262-04-11T23:59:59+00:30", "2262-04-11T23:47:15.999999999Z", "1677-09-21T00:12:45Z",
                           "1677-09-21T00:12:44-00:04", "1677-09-20T23:12:45-01:00", "1677-09-22T00:12:45.5+23:59"}) {
    auto t = base::ParseRFC3339(text);
    ASSERT_TRUE(t) << text << ": " << t.error().message();
    EXPECT_EQ(base::FormatRFC3339Nano(*t), text);
    auto back = base::ParseRFC3339(base::FormatRFC3339(*t));
    ASSERT_TRUE(back) << text;
    // Only the offset is compared, since the whole-second text has lost any fraction of the
    // instant.
    EXPECT_EQ(back->offsetSeconds, t->offsetSeconds) << text;
  }
}

// Every valid time of the years 0000 to 9999 reads, writes back and orders, also beyond the range of
// 64-bit nanoseconds since 1970 (about 1678 to 2261).
TEST(Time, WholeCalendarRange) {
  struct Case {
    std::string in;
    std::int64_t secs;
    int nanos, offset;
    std::string nano, whole, utc;  // written back; whole seconds; the same instant in UTC
  };
  // Keep the rows in strictly ascending order of instants, not of local texts: the loops at the
  // end take a row's index as its rank. The first two rows show the same local time, but +14:00
  // makes the first 50400 seconds earlier.
  const Case cases[] = {
      {"0000-01-01T00:00:00+14:00", -62167269600LL, 0, 50400, "0000-01-01T00:00:00+14:00",
       "0000-01-01T00:00:00+14:00", "-0001-12-31T10:00:00Z"},
      {"0000-01-01T00:00:00Z", -62167219200LL, 0, 0, "0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z",
       "0000-01-01T00:00:00Z"},
      {"0000-02-29T12:00:00.000000001Z", -62162078400LL, 1, 0, "0000-02-29T12:00:00.000000001Z",
       "0000-02-29T12:00:00Z", "0000-02-29T12:00:00.000000001Z"},
      {"0001-01-01T00:00:00Z", -62135596800LL, 0, 0, "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z",
       "0001-01-01T00:00:00Z"},
      {"1677-09-21T00:12:43.145224191Z", -9223372037LL, 145224191, 0, "1677-09-21T00:12:43.145224191Z",
       "1677-09-21T00:12:43Z", "1677-09-21T00:12:43.145224191Z"},
      {"1678-01-01T00:00:00-12:00", -9214516800LL, 0, -43200, "1678-01-01T00:00:00-12:00",
       "1678-01-01T00:00:00-12:00", "1678-01-01T12:00:00Z"},
      {"2000-02-29T23:59:59.5-00:00", 951868799LL, 500000000, 0, "2000-02-29T23:59:59.5Z", "2000-02-29T23:59:59Z",
       "2000-02-29T23:59:59.5Z"},
      {"2261-12-31T23:59:59.999999999Z", 9214646399LL, 999999999, 0, "2261-12-31T23:59:59.999999999Z",
       "2261-12-31T23:59:59Z", "2261-12-31T23:59:59.999999999Z"},
      {"2262-04-11T23:47:16.854775808Z", 9223372036LL, 854775808, 0, "2262-04-11T23:47:16.854775808Z",
       "2262-04-11T23:47:16Z", "2262-04-11T23:47:16.854775808Z"},
      {"2300-06-15T12:00:00,25+05:30", 10428071400LL, 250000000, 19800, "2300-06-15T12:00:00.25+05:30",
       "2300-06-15T12:00:00+05:30", "2300-06-15T06:30:00.25Z"},
      {"9999-12-31T23:59:59Z", 253402300799LL, 0, 0, "9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z",
       "9999-12-31T23:59:59Z"},
      {"9999-12-31T23:59:59.999999999-12:00", 253402343999LL, 999999999, -43200,
       "9999-12-31T23:59:59.999999999-12:00", "9999-12-31T23:59:59-12:00", "10000-01-01T11:59:59.999999999Z"},
  };
  // Filled in step with cases: a failed parse ends the test, so read[i] belongs to cases[i].
  std::vector<base::Time> read;
  for (const auto& c : cases) {
    auto t = base::ParseRFC3339(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error().message();
    EXPECT_EQ(t->unixSeconds(), c.secs) << c.in;
    EXPECT_EQ(t->nanosecond(), c.nanos) << c.in;
    EXPECT_EQ(t->offsetSeconds, c.offset) << c.in;
    EXPECT_EQ(base::FormatRFC3339Nano(*t), c.nano);
    EXPECT_EQ(base::FormatRFC3339(*t), c.whole);
    // Moving to UTC can leave the years that can be parsed, as in "-0001-12-31T10:00:00Z", so this
    // text is only compared and not read back.
    EXPECT_EQ(base::FormatRFC3339Nano(inUTC(*t)), c.utc);
    auto back = base::ParseRFC3339(c.nano);
    ASSERT_TRUE(back) << c.nano;
    // Equality here includes the offset, unlike equal().
    EXPECT_EQ(*back, *t) << c.nano;
    read.push_back(*t);
  }
  // The table is in ascending order of instants.
  for (std::size_t i = 0; i < read.size(); ++i) {
    // Covers each pair in both directions and each time with itself, where before and after must
    // both be false.
    for (std::size_t j = 0; j < read.size(); ++j) {
      SCOPED_TRACE(cases[i].in + " vs " + cases[j].in);
      EXPECT_EQ(read[i].before(read[j]), i < j);
      EXPECT_EQ(read[i].after(read[j]), i > j);
      EXPECT_EQ(read[i].equal(read[j]), i == j);
      // Dropping one side's offset must not matter, as equal looks at the instant alone.
      EXPECT_EQ(read[i].equal(inUTC(read[j])), i == j);
    }
  }
}

// Differences are exact as far as a Duration reaches and stop at its ends beyond, like Go's Time.Sub;
// adding a Duration crosses the old limits and the ends of the years 0000 and 9999.
TEST(Time, Durations) {
  using namespace std::chrono_literals;
  constexpr base::Duration kMax = base::Duration::max(), kMin = base::Duration::min();
  const base::Time epoch{};
  struct Sub {
    std::string a, b;
    base::Duration want;
  };
  // The pairs of rows ending in 807 and 808, and in 192 and 191, are the exact end of a Duration
  // and one nanosecond past it; both give the same result, the second by clamping. The last row
  // borrows: 1 second and -500000000 ns become 0 seconds and 500000000 ns.
  const Sub subs[] = {
      {"2024-01-02T03:04:05.5Z", "2024-01-02T04:04:05+01:00", 500ms},
      {"2262-04-11T23:47:16.854775807Z", "1970-01-01T00:00:00Z", kMax},
      {"2262-04-11T23:47:16.854775808Z", "1970-01-01T00:00:00Z", kMax},
      {"1677-09-21T00:12:43.145224192Z", "1970-01-01T00:00:00Z", kMin},
      {"1677-09-21T00:12:43.145224191Z", "1970-01-01T00:00:00Z", kMin},
      {"9999-12-31T23:59:59Z", "9999-12-31T00:00:00Z", 86399s},
      {"0000-03-01T00:00:00Z", "0000-02-28T00:00:00Z", 48h},
      {"0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z", kMin},
      {"9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z", kMax},
      {"2500-01-01T00:00:00.25Z", "2499-12-31T23:59:59.75Z", 500ms},
  };
  for (const auto& c : subs) {
    EXPECT_EQ(mustParse(c.a).sub(mustParse(c.b)).count(), c.want.count()) << c.a << " - " << c.b;
  }
  struct Add {
    std::string from;
    base::Duration d;
    std::string want;
  };
  // The result keeps the starting offset, also when it crosses a year: half a second into 0000 at
  // +01:00, minus 1.5 seconds, is the last second of year -0001 at +01:00.
  const Add adds[] = {
      {"1970-01-01T00:00:00Z", kMax, "2262-04-11T23:47:16.854775807Z"},
      {"1970-01-01T00:00:00Z", kMin, "1677-09-21T00:12:43.145224192Z"},
      {"2262-04-11T23:47:16.854775807Z", 1ns, "2262-04-11T23:47:16.854775808Z"},
      {"0001-01-01T00:00:00Z", -1ns, "0000-12-31T23:59:59.999999999Z"},
      {"0000-01-01T00:00:00.5+01:00", -1500ms, "-0001-12-31T23:59:59+01:00"},
      {"9999-12-31T23:59:59.999999999Z", 1ns, "10000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59-12:00", -kMax, "9707-09-22T00:12:42.145224193-12:00"},
  };
  for (const auto& c : adds) {
    base::Time from = mustParse(c.from);
    base::Time got = from.add(c.d);
    EXPECT_EQ(base::FormatRFC3339Nano(got), c.want) << c.from << " + " << base::FormatDuration(c.d);
    // Subtracting the start must give back d exactly, which works because no row reaches the limit
    // of the seconds.
    EXPECT_EQ(got.sub(from).count(), c.d.count()) << c.from;
  }
  EXPECT_EQ(epoch.add(1s).sub(epoch), 1s);
  // Seconds beyond 64 bits stop at the end of the range instead of wrapping around.
  base::Time last = base::Time::Unix(std::numeric_limits<std::int64_t>::max(), 999999999);
  EXPECT_EQ(last.add(1s), last);
  EXPECT_FALSE(last.add(1s).before(last));
  // The difference in seconds still fits in 64 bits; it is the conversion to nanoseconds that
  // overflows and gives the end of the Duration.
  EXPECT_EQ(last.sub(epoch), kMax);
  EXPECT_EQ(epoch.sub(last), kMin);
}

TEST(Time, ZeroAndNow) {
  EXPECT_TRUE(base::Time{}.isZero());
  EXPECT_EQ(base::FormatRFC3339(base::Time{}), "1970-01-01T00:00:00Z");
  auto now = base::Now();
  EXPECT_FALSE(now.isZero());
  EXPECT_EQ(now.offsetSeconds, 0);
  // The form with nanoseconds is needed here: whole seconds would drop the clock's fraction and
  // the comparison below could fail.
  auto back = base::ParseRFC3339(base::FormatRFC3339Nano(now));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, now);
}

}  // namespace
