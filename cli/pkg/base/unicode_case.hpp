// Unicode simple case mapping and folding from tables compiled into the program (generated at build
// time from the Unicode Character Database), so that the result is the same on every host: nothing
// here reads the C library's locales.
#pragma once

#include <string_view>

namespace base::unicode {

// The Unicode version of the tables ("15.0.0").
std::string_view caseVersion();

// The simple upper and lower case mappings, like Go's unicode.ToUpper and unicode.ToLower: a character
// without a mapping is returned as it is.
char32_t toUpper(char32_t r);
char32_t toLower(char32_t r);

// The simple case folding of the character (CaseFolding.txt, statuses C and S): two characters are in
// one orbit of Go's unicode.SimpleFold exactly when their foldings are equal.
char32_t foldCase(char32_t r);

// Whether two UTF-8 texts are equal under simple case folding, like Go's strings.EqualFold; a byte
// that is not valid UTF-8 equals only the same byte.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace base::unicode
