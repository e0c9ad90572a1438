// Case folding and case mapping of the lookups: Unicode simple case folding (Go's strings.EqualFold) and
// simple case mapping (Go's unicode.ToUpper and unicode.ToLower), the same on every host.
#include <dlfcn.h>
#include <locale.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/pkg/zerv/lookup.hpp"

namespace {

std::mutex gLocaleMu;
std::vector<std::string> gUnicodeLocalesAsked;

bool unicodeLocaleName(const char* name) {
  if (!name) return false;
  std::string n;
  for (const char* p = name; *p; ++p) n += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p);
  return n.find("utf-8") != std::string::npos || n.find("utf8") != std::string::npos;
}

}  // namespace

// This test program plays a host without any UTF-8 locale (Alpine, musl-based and minimal images): a
// request for one fails as the C library fails it there and is recorded; every other request goes to
// the C library.
extern "C" locale_t newlocale(int mask, const char* name, locale_t base) noexcept {
  if (unicodeLocaleName(name)) {
    {
      std::lock_guard<std::mutex> lock(gLocaleMu);
      gUnicodeLocalesAsked.emplace_back(name);
    }
    errno = ENOENT;
    return static_cast<locale_t>(nullptr);
  }
  using Fn = locale_t (*)(int, const char*, locale_t);
  static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "newlocale"));
  if (!next) {
    errno = ENOENT;
    return static_cast<locale_t>(nullptr);
  }
  return next(mask, name, base);
}

namespace zerv {
namespace {

struct FoldCase {
  const char* a;
  const char* b;
  bool equal;
};

// Rows are Go's strings.EqualFold answers. Several differ from what the C library's C.UTF-8 tables give
// (dotted and dotless i have case mappings but no simple folding; theta symbol and capital theta symbol
// share only their folding), so they cannot pass by way of the host's locale.
const FoldCase kFoldCases[] = {
    {"CAF\u00c9", "Caf\u00e9", true},
    {"Z\u00dcRICH", "Z\u00fcrich", true},
    {"Z\u00fcrich", "zurich", false},
    {"\u212a", "k", true},                       // Kelvin sign
    {"\u212a", "K", true},
    {"\u017f", "S", true},                       // long s
    {"\u017fync", "SYNC", true},
    {"\u03c2", "\u03a3", true},                  // final sigma, capital sigma
    {"\u03c2", "\u03c3", true},
    {"\u03d1", "\u03f4", true},                  // theta symbol, capital theta symbol
    {"\u0398", "\u03d1", true},
    {"\u0130", "i", false},                      // capital I with dot above
    {"\u0131", "I", false},                      // dotless i
    {"\u0130", "\u0131", false},
    {"\u13a0", "\uab70", true},                  // Cherokee: the small letter folds to the capital
    {"\u1e9e", "\u00df", true},                  // capital sharp s
    {"\u00df", "ss", false},                     // simple folding only
    {"\u01c4", "\u01c5", true},                  // DZ with caron: capital, title case, small
    {"\u01c5", "\u01c6", true},
    {"\u023a", "\u2c65", true},                  // the folded character is longer in UTF-8
    {"\ua7c0", "\ua7c1", true},                  // Unicode 14: Latin old polish o
    {"\U00010570", "\U00010597", true},          // Unicode 14: Vithkuqi
    {"\U0001e900", "\U0001e922", true},          // Adlam
    {"\u0345", "\u1fbe", true},                  // ypogegrammeni, prosgegrammeni
    {"\u00e9", "e", false},
    {"", "", true},
    {"a", "", false},
    {"db", "Db", true},
    {"\xff", "\xff", true},                      // a byte that is not UTF-8 equals itself only
    {"\xff", "\xfe", false},
};

TEST(CaseFolding, EqualFoldIsUnicodeSimpleFolding) {
  for (const auto& c : kFoldCases) {
    EXPECT_EQ(equalFold(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(equalFold(c.b, c.a), c.equal) << '"' << c.b << "\" vs \"" << c.a << '"';
  }
}

TEST(CaseFolding, UpperAndLowerAreUnicodeSimpleMappings) {
  struct MapCase {
    const char* in;
    const char* upper;
    const char* lower;
  };
  const MapCase cases[] = {
      {"\u00e9", "\u00c9", "\u00e9"},
      {"Caf\u00e9", "CAF\u00c9", "caf\u00e9"},
      {"Z\u00dcRICH", "Z\u00dcRICH", "z\u00fcrich"},
      {"stra\u00dfe", "STRA\u00dfE", "stra\u00dfe"},       // no simple upper case for sharp s
      {"\u212a", "\u212a", "k"},
      {"\u017f", "S", "\u017f"},
      {"\u0130", "\u0130", "i"},
      {"\u0131", "I", "\u0131"},
      {"\u03a3\u0391\u03a3", "\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c3"},  // no final-sigma context
      {"\u01c5", "\u01c4", "\u01c6"},
      {"\uab70", "\u13a0", "\uab70"},
      {"\u13a0", "\u13a0", "\uab70"},
      {"\u1fb3", "\u1fbc", "\u1fb3"},
      {"\u2c65", "\u023a", "\u2c65"},
      {"\U00010597", "\U00010570", "\U00010597"},
      {"a\xff" "B", "A\xff" "B", "a\xff" "b"},          // a byte that is not UTF-8 stays as it is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toUpper(c.in), c.upper) << c.in;
    EXPECT_EQ(toLower(c.in), c.lower) << c.in;
  }
}

// Run after the tables above: folding and mapping never asked the C library for a UTF-8 locale.
TEST(CaseFolding, AsksTheHostForNoLocale) {
  EXPECT_TRUE(equalFold("ZÜRICH", "Zürich"));
  EXPECT_EQ(toUpper("é"), "É");
  EXPECT_EQ(toLower("É"), "é");
  std::lock_guard<std::mutex> lock(gLocaleMu);
  EXPECT_TRUE(gUnicodeLocalesAsked.empty()) << "asked for locale " << gUnicodeLocalesAsked.front();
}

}  // namespace
}  // namespace zerv
