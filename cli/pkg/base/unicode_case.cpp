/*
 * Maps and folds single characters through sorted tables of runs, and compares UTF-8 texts on top
 * of that. ASCII is answered directly; other characters go through one binary search shared by the
 * three tables. The text comparison walks both strings in step, decoding only when either side has
 * a byte outside ASCII.
 */
#include "cli/pkg/base/unicode_case.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "cli/pkg/base/text.hpp"

namespace base::unicode {
namespace {

// The characters lo, lo + stride, ... hi map to themselves plus delta.
struct CaseRun {
  std::uint32_t lo;
  // 24 bits hold any code point up to 0x10FFFF. The stride is used as a divisor, so it must be 1
  // to 255.
  std::uint32_t hi : 24;
  std::uint32_t stride : 8;
  std::int32_t delta;
};

#include "cli/pkg/base/unicode_case_tables.inc"

// Needs runs sorted by lo and not overlapping, so that the last run starting at or before r is the
// only candidate. With a run of lo 0x100, hi 0x12E, stride 2 and delta 1, 0x102 gives 0x103, while
// 0x103 is off the stride and stays as it is.
template <std::size_t N>
char32_t mapped(const CaseRun (&runs)[N], char32_t r) {
  const CaseRun* it = std::upper_bound(std::begin(runs), std::end(runs), r,
                                       [](char32_t v, const CaseRun& run) { return v < run.lo; });
  // No run starts at or before r, so stepping back would leave the table.
  if (it == std::begin(runs)) return r;
  --it;
  if (r > it->hi || (r - it->lo) % it->stride != 0) return r;
  return static_cast<char32_t>(static_cast<std::int32_t>(r) + it->delta);
}

char32_t asciiFold(char32_t r) { return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r; }

}  // namespace

std::string_view caseVersion() { return kUnicodeCaseVersion; }

char32_t toUpper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - ('a' - 'A') : r;
  return mapped(kUpperRuns, r);
}

char32_t toLower(char32_t r) {
  if (r < 0x80) return asciiFold(r);
  return mapped(kLowerRuns, r);
}

char32_t foldCase(char32_t r) {
  if (r < 0x80) return asciiFold(r);
  return mapped(kFoldRuns, r);
}

bool equalFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    auto ca = static_cast<unsigned char>(a.front());
    auto cb = static_cast<unsigned char>(b.front());
    if ((ca | cb) < 0x80) {
      // Both ASCII; an ASCII letter has no other folding partner in ASCII.
      if (asciiFold(ca) != asciiFold(cb)) return false;
      a.remove_prefix(1);
      b.remove_prefix(1);
      continue;
    }
    // Also reached when just one side is ASCII, because such pairs can match: the Kelvin sign
    // U+212A folds to 'k'.
    char32_t ra = 0, rb = 0;
    std::size_t na = utf8::decode(a, ra);
    std::size_t nb = utf8::decode(b, rb);
    // The length tells a bad byte from a real U+FFFD, which takes three bytes.
    bool invalidA = ra == utf8::kRuneError && na == 1;
    bool invalidB = rb == utf8::kRuneError && nb == 1;
    if (invalidA || invalidB) {
      if (!(invalidA && invalidB && ca == cb)) return false;
    } else if (ra != rb && foldCase(ra) != foldCase(rb)) {
      return false;
    }
    // The lengths can differ for equal characters, so each text moves on by its own.
    a.remove_prefix(na);
    b.remove_prefix(nb);
  }
  return a.empty() && b.empty();
}

}  // namespace base::unicode
