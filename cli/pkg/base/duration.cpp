/*
 * Converts durations to and from compact text such as 1h30m0s. Formatting builds the string from
 * right to left: the unit goes in first, then the helpers put the fraction and the whole number in
 * front of it. Parsing runs left to right and adds up number-and-unit terms in an unsigned total.
 * Both directions keep the sign apart from an unsigned magnitude, because the most negative value,
 * -2^63 ns, has no positive counterpart in the signed type.
 */
#include "cli/pkg/base/duration.hpp"

#include "cli/pkg/base/text.hpp"

namespace base {

namespace {

// Writes the fraction of v/10^prec (trailing zeros dropped) in front of `out`, returning v/10^prec.
std::uint64_t fmtFrac(std::string& out, std::uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    auto digit = v % 10;
    print = print || digit != 0;
    // Digits come off the low end, so zeros are skipped until the first nonzero one: v 1100 with
    // prec 3 skips two zeros, writes ".1" and returns 1.
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out.insert(0, "." + digits);
  return v;
}

void fmtInt(std::string& out, std::uint64_t v) {
  if (v == 0) {
    out.insert(out.begin(), '0');
    return;
  }
  std::string digits;
  while (v > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + v % 10));
    v /= 10;
  }
  out.insert(0, digits);
}

}  // namespace

std::string FormatDuration(Duration d) {
  std::int64_t n = d.count();
  bool neg = n < 0;
  // Negating the minimum directly would overflow; adding 1 first gives 2^63 - 1, and the 1 is
  // added back after the cast.
  std::uint64_t u = neg ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  std::string out;
  constexpr std::uint64_t sec = 1000000000ULL;
  if (u < sec) {
    if (u == 0) return "0s";
    int prec = 0;
    if (u < 1000ULL) {
      out = "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      out = "\xC2\xB5s";  // µs
    } else {
      prec = 6;
      out = "ms";
    }
    u = fmtFrac(out, u, prec);
    fmtInt(out, u);
  } else {
    out = "s";
    u = fmtFrac(out, u, 9);
    fmtInt(out, u % 60);
    u /= 60;
    // Larger units appear only once the value reaches them, but the smaller ones then stay even at
    // zero: 3600 s gives 0s, then 0m, then 1h.
    if (u > 0) {
      out.insert(out.begin(), 'm');
      fmtInt(out, u % 60);
      u /= 60;
      if (u > 0) {
        out.insert(out.begin(), 'h');
        fmtInt(out, u);
      }
    }
  }
  if (neg) out.insert(out.begin(), '-');
  return out;
}

namespace {

Error invalidDuration(std::string_view orig) {
  return newError("time: invalid duration " + quote(orig));
}

}  // namespace

Result<Duration> ParseDuration(std::string_view orig) {
  std::string_view s = orig;
  std::uint64_t total = 0;
  bool neg = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return fail(invalidDuration(orig));
  constexpr std::uint64_t maxNeg = 1ULL << 63;
  while (!s.empty()) {
    if (!(s.front() == '.' || (s.front() >= '0' && s.front() <= '9'))) return fail(invalidDuration(orig));
    // Integer part.
    std::uint64_t v = 0;
    bool pre = false, post = false, overflow = false;
    while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
      pre = true;
      // The flag is needed because v may wrap on later digits and look small again.
      if (v > (maxNeg - 1) / 10) overflow = true;
      v = v * 10 + static_cast<std::uint64_t>(s.front() - '0');
      if (v > maxNeg) overflow = true;
      s.remove_prefix(1);
    }
    if (overflow) return fail(invalidDuration(orig));
    // Fraction.
    std::uint64_t f = 0;
    double scale = 1;
    if (!s.empty() && s.front() == '.') {
      s.remove_prefix(1);
      bool fracOverflow = false;
      while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
        post = true;
        if (!fracOverflow) {
          std::uint64_t y = f * 10 + static_cast<std::uint64_t>(s.front() - '0');
          // Digits that no longer fit are consumed but dropped, and scale stays in step with the
          // digits kept in f, so only precision is lost.
          if (f > (maxNeg - 1) / 10 || y > maxNeg) {
            fracOverflow = true;
          } else {
            f = y;
            scale *= 10;
          }
        }
        s.remove_prefix(1);
      }
    }
    if (!pre && !post) return fail(invalidDuration(orig));
    // Unit.
    std::size_t i = 0;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) ++i;
    if (i == 0) return fail(newError("time: missing unit in duration " + quote(orig)));
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    std::uint64_t unit = 0;
    if (u == "ns") unit = 1;
    else if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") unit = 1000;
    else if (u == "ms") unit = 1000000;
    else if (u == "s") unit = 1000000000ULL;
    else if (u == "m") unit = 60ULL * 1000000000ULL;
    else if (u == "h") unit = 3600ULL * 1000000000ULL;
    else
      return fail(newError("time: unknown unit " + quote(u) + " in duration " + quote(orig)));
    // Dividing the limit avoids a wrapping product: for h the quotient is 2562047, so 3000000h
    // fails here.
    if (v > maxNeg / unit) return fail(invalidDuration(orig));
    v *= unit;
    if (f > 0) {
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > maxNeg) return fail(invalidDuration(orig));
    }
    // Checked before adding: two terms near the limit would wrap the unsigned total.
    if (v > maxNeg - total) return fail(invalidDuration(orig));
    total += v;
  }
  // A total of 2^63 becomes the minimum without signed overflow; for a total of 0 the subtraction
  // wraps, the cast gives -1, and the result is 0.
  if (neg) return Duration(-static_cast<std::int64_t>(total - 1) - 1);
  if (total > maxNeg - 1) return fail(invalidDuration(orig));
  return Duration(static_cast<std::int64_t>(total));
}

}  // namespace base
