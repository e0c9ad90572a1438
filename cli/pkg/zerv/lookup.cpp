/*
 * Cuts and rewrites UTF-8 text one character at a time. Both case mappings run through one
 * template that decodes a character, maps it and encodes it again, while trimming only moves the
 * ends of a view and copies what remains at the end. Bytes that do not decode are kept, so bad
 * input gives no failure.
 */
#include "cli/pkg/zerv/lookup.hpp"

#include "cli/pkg/base/text.hpp"
#include "cli/pkg/base/unicode_case.hpp"

namespace zerv {
namespace {

// Simple case mappings from the tables compiled into the program: the same on every host.
char32_t lowerRune(char32_t r) { return base::unicode::toLower(r); }
char32_t upperRune(char32_t r) { return base::unicode::toUpper(r); }

bool isSpaceRune(char32_t r) {
  switch (r) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// The lead byte carries the high bits and each later byte six more: U+00E9 becomes 0xC3 0xA9.
void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

template <class F>
std::string mapRunes(std::string_view s, F f) {
  std::string out;
  // Only a first guess, as a mapped character may take more or fewer bytes than its source.
  out.reserve(s.size());
  while (!s.empty()) {
    char32_t r = 0;
    std::size_t n = base::utf8::decode(s, r);
    // The length tells a bad byte from a real U+FFFD, which takes three bytes and is mapped like
    // other characters.
    if (r == base::utf8::kRuneError && n == 1) {
      out += s.front();  // an invalid byte stays as it is
    } else {
      appendRune(out, f(r));
    }
    s.remove_prefix(n);
  }
  return out;
}

}  // namespace

std::string trimSpace(std::string_view s) {
  while (!s.empty()) {
    char32_t r = 0;
    std::size_t n = base::utf8::decode(s, r);
    if (!isSpaceRune(r) || (r == base::utf8::kRuneError && n == 1)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Step back to the start of the last character.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t r = 0;
    std::size_t n = base::utf8::decode(s.substr(start), r);
    // The decoded character must end exactly at the end of the text, or stray continuation bytes
    // could be cut. For "a" and U+2003 (four bytes), start is 1 and n is 3, so the space goes.
    if (start + n != s.size() || !isSpaceRune(r)) break;
    s.remove_suffix(n);
  }
  return std::string(s);
}

bool equalFold(std::string_view a, std::string_view b) { return base::unicode::equalFold(a, b); }

std::string toUpper(std::string_view s) { return mapRunes(s, upperRune); }
std::string toLower(std::string_view s) { return mapRunes(s, lowerRune); }

std::string joinStrings(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Empty parts still get their separator: "a", "" and "b" with "," give "a,,b".
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace zerv
