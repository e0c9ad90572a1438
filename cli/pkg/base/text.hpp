// Go-style text helpers: string-literal quoting (%q) and URL escaping.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// The text as a double-quoted string literal with escapes, like Go's strconv.Quote (the %q verb):
// \a \b \f \n \r \t \v \\ \" escaped, printable characters kept, other characters as \xNN, \uNNNN or
// \UNNNNNNNN, and every byte that is not valid UTF-8 as \xNN.
std::string quote(std::string_view s);

// The text with the ASCII letters A-Z in lower case (other bytes unchanged).
std::string asciiLower(std::string_view s);

// A float64 as Go's %v writes it: the shortest digits, in exponent form (1e+06) when the decimal
// exponent is below -4 or 6 or more.
std::string goFloatText(double d);

// Escapes one URL path segment like Go's url.PathEscape: letters, digits and - . _ ~ $ & + : = @ stay,
// every other byte (including "/", "?", ";", ",", blanks and non-ASCII bytes) becomes %XX (upper case).
std::string escapePathSegment(std::string_view s);

// Escapes a query name or value like Go's url.QueryEscape: letters, digits and - . _ ~ stay, a blank
// becomes "+", every other byte %XX (upper case).
std::string escapeQuery(std::string_view s);

// Query parameters; encoded like Go's url.Values.Encode: names in byte order, the values of one name in
// the order they were added, "name=value" pairs joined by "&" ("a=1&b=x+y").
class Query {
 public:
  void add(std::string k, std::string v);
  void set(std::string k, std::string v);
  bool empty() const;
  std::string encode() const;
  const std::map<std::string, std::vector<std::string>>& values() const;

 private:
  std::map<std::string, std::vector<std::string>> values_;
};

namespace utf8 {

constexpr char32_t kRuneError = 0xFFFD;

// Decodes the first character of `s` (Go's utf8.DecodeRuneInString): returns its length in bytes and
// stores it in `r`. An invalid or cut sequence gives kRuneError with length 1; an empty text length 0.
std::size_t decode(std::string_view s, char32_t& r);

// Appends the UTF-8 encoding of `r` (a scalar value at most U+10FFFF) to `out`.
void append(std::string& out, char32_t r);

// Go's strconv.IsPrint: letters, marks, numbers, punctuation, symbols and the ASCII blank.
bool isPrint(char32_t r);

}  // namespace utf8

}  // namespace base
