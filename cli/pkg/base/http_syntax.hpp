// The HTTP/1.1 syntax checks that every request writer makes before anything goes on the wire.
#pragma once

#include <algorithm>
#include <string_view>

namespace base::http {

// A tchar of RFC 9110: a letter, a digit or one of !#$%&'*+-.^_`|~.
inline bool isTokenChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A method or header field name: one or more tchars.
inline bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

// A header field value that cannot end the line or the head early: no CR, LF or NUL.
inline bool validHeaderValue(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

}  // namespace base::http
