// Durations and RFC 3339 times: a text that parses formats to a text that parses back to the same value.
#include "cli/pkg/base/duration.hpp"
#include "cli/pkg/base/time.hpp"
#include "fuzz/fuzz_target.hpp"

ZERV_FUZZ_TARGET(time_text) {
  if (auto d = base::ParseDuration(input)) {
    std::string text = base::FormatDuration(*d);
    auto back = base::ParseDuration(text);
    ZERV_FUZZ_CHECK(back, "formatted duration does not parse: " + text);
    ZERV_FUZZ_CHECK(*back == *d, "duration changed: " + text);
  }
  if (auto t = base::ParseRFC3339(input)) {
    std::string nano = base::FormatRFC3339Nano(*t);
    auto back = base::ParseRFC3339(nano);
    ZERV_FUZZ_CHECK(back, "formatted time does not parse: " + nano);
    ZERV_FUZZ_CHECK(*back == *t, "time changed: " + nano);
    std::string whole = base::FormatRFC3339(*t);
    auto seconds = base::ParseRFC3339(whole);
    ZERV_FUZZ_CHECK(seconds, "formatted time does not parse: " + whole);
    ZERV_FUZZ_CHECK(seconds->offsetSeconds == t->offsetSeconds, "offset changed: " + whole);
  }
}
