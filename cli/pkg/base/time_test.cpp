#include "cli/pkg/base/time.hpp"

#include <gtest/gtest.h>

namespace {

std::int64_t unixNanos(const base::Time& t) { return t.t.time_since_epoch().count(); }

TEST(Time, ParseRFC3339) {
  struct Case {
    std::string in;
    std::int64_t nanos;
    int offset;
    std::string rfc3339, nano;
  };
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
    EXPECT_EQ(base::FormatRFC3339(*t), c.rfc3339);
    EXPECT_EQ(base::FormatRFC3339Nano(*t), c.nano);
  }
}

TEST(Time, ParseErrors) {
  const std::string layout = R"( as "2006-01-02T15:04:05Z07:00": )";
  struct Case {
    std::string in, want;
  };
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
      {"3000-01-01T00:00:00Z", R"(parsing time "3000-01-01T00:00:00Z": time out of range)"},
  };
  for (const auto& c : cases) {
    auto t = base::ParseRFC3339(c.in);
    EXPECT_FALSE(t) << c.in;
    if (t) continue;
    EXPECT_EQ(t.error().message(), c.want);
  }
}

// Times at the ends of the range that parsing accepts format back to the text they were read from
// (the offset and the day must not leave the range of 64-bit nanoseconds on the way).
TEST(Time, RangeEndsFormatBack) {
  for (const char* text : {"2262-04-11T23:59:59+00:30", "2262-04-11T23:47:15.999999999Z", "1677-09-21T00:12:45Z",
                           "1677-09-21T00:12:44-00:04", "1677-09-20T23:12:45-01:00", "1677-09-22T00:12:45.5+23:59"}) {
    auto t = base::ParseRFC3339(text);
    ASSERT_TRUE(t) << text << ": " << t.error().message();
    EXPECT_EQ(base::FormatRFC3339Nano(*t), text);
    auto back = base::ParseRFC3339(base::FormatRFC3339(*t));
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->offsetSeconds, t->offsetSeconds) << text;
  }
}

TEST(Time, ZeroAndNow) {
  EXPECT_TRUE(base::Time{}.isZero());
  EXPECT_EQ(base::FormatRFC3339(base::Time{}), "1970-01-01T00:00:00Z");
  auto now = base::Now();
  EXPECT_FALSE(now.isZero());
  EXPECT_EQ(now.offsetSeconds, 0);
  auto back = base::ParseRFC3339(base::FormatRFC3339Nano(now));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, now);
}

}  // namespace
