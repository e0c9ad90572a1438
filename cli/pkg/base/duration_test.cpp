/*
 * Checks duration formatting and parsing against tables of inputs and expected results, including
 * the exact error text for rejected input. Each test loops over its table with non-fatal
 * expectations, so one failing row does not hide the rows after it.
 */
#include "cli/pkg/base/duration.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using base::Duration;
using namespace std::chrono_literals;

TEST(Duration, Format) {
  struct Case {
    Duration d;
    std::string want;
  };
  // Besides ordinary values, the rows cover zero units kept below a larger one and both ends of
  // the 64-bit range, where the minimum's magnitude is one more than the maximum's.
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {1100ns, "1.1\xC2\xB5s"},
      {2200us, "2.2ms"},
      {15ms, "15ms"},
      {1500ms, "1.5s"},
      {2s, "2s"},
      {90s, "1m30s"},
      {600s, "10m0s"},
      {1h, "1h0m0s"},
      {1h + 1min + 1s + 1ms, "1h1m1.001s"},
      {-1500ms, "-1.5s"},
      {-1ns, "-1ns"},
      {Duration(std::numeric_limits<std::int64_t>::max()), "2562047h47m16.854775807s"},
      {Duration(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::FormatDuration(c.d), c.want) << c.d.count();
}

TEST(Duration, Parse) {
  struct Case {
    std::string in;
    Duration want;
  };
  // The last two h rows have more fraction digits than the parser can accumulate, so they check
  // that surplus digits are dropped without changing the result. The magnitude 2^63 is accepted
  // only with a minus sign.
  const Case cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"5s", 5s},
      {"+5s", 5s},
      {"-5s", -5s},
      {"1.5h", 90min},
      {"-1.5h", -90min},
      {"2h45m", 2h + 45min},
      {".5s", 500ms},
      {"5.s", 5s},
      {"1.004s", 1004ms},
      {"1h1m1s1ms1us1ns", 1h + 1min + 1s + 1ms + 1us + 1ns},
      {"1\xC2\xB5s", 1us},  // U+00B5
      {"1\xCE\xBCs", 1us},  // U+03BC
      {"0.3333333333333333333h", 20min},
      {"0.100000000000000000000h", 6min},
      {"0.830103483285477580700h", 49min + 48s + 372539827ns},
      {"9223372036854775807ns", Duration(std::numeric_limits<std::int64_t>::max())},
      {"-9223372036854775808ns", Duration(std::numeric_limits<std::int64_t>::min())},
  };
  for (const auto& c : cases) {
    auto got = base::ParseDuration(c.in);
    EXPECT_TRUE(got) << c.in << ": " << (got ? "" : got.error().message());
    // Guards the dereference, since a failed parse holds no value and the expectation above does
    // not stop the test.
    if (got) {
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
}

TEST(Duration, ParseErrors) {
  struct Case {
    std::string in, want;
  };
  // The rows near 2^63 reach different checks: 9223372036854775809 fails while its digits are
  // read, 9223372036854775808ns without a minus fails only at the end, and two terms of 2^63 would
  // wrap an unsigned sum to 0.
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.s", R"(time: invalid duration "-.s")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"1h3", R"(time: missing unit in duration "1h3")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1\xFFs", R"(time: unknown unit "\xffs" in duration "1\xffs")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"9223372036854775807ns1ns", R"(time: invalid duration "9223372036854775807ns1ns")"},
      {"9223372036854775808ns9223372036854775808ns",
       R"(time: invalid duration "9223372036854775808ns9223372036854775808ns")"},
      {"-9223372036854775808ns9223372036854775808ns",
       R"(time: invalid duration "-9223372036854775808ns9223372036854775808ns")"},
  };
  for (const auto& c : cases) {
    auto got = base::ParseDuration(c.in);
    EXPECT_FALSE(got) << c.in;
    if (!got) {
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

}  // namespace
