/*
 * Pins the text helpers to exact output bytes. Quoting and escaping run from tables, while the
 * query and UTF-8 tests go step by step, the query one on a single object whose state carries over
 * from check to check. The edge cases are mostly bytes that are invalid, cut short or not
 * printable.
 */
#include "cli/pkg/base/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Quote, MatchesGoStringLiteralQuoting) {
  struct Case {
    std::string in, want;
  };
  // Expected texts in raw literals hold real backslashes. The input with a NUL byte gives its
  // length, since a plain literal would stop there.
  const Case cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"h\xC3\xA9llo \xE4\xB8\x96\xE7\x95\x8C", "\"h\xC3\xA9llo \xE4\xB8\x96\xE7\x95\x8C\""},  // printable kept
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},                                            // emoji kept
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},                      // a real U+FFFD is printable
      {"\xC2\xA0", R"("\u00a0")"},                                // no-break space
      {"\xC2\xAD", R"("\u00ad")"},                                // soft hyphen
      {"\xE2\x80\x8B", R"("\u200b")"},                            // zero-width space
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},                    // language tag
      {"\xFF", R"("\xff")"},                                      // invalid byte
      {"a\xC3", R"("a\xc3")"},                                    // cut sequence
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},                      // surrogate half
      {"\xC0\xAF", R"("\xc0\xaf")"},                              // overlong
  };
  // The expected text labels a failure, as the input may hold bytes that do not print.
  for (const auto& c : cases) EXPECT_EQ(base::quote(c.in), c.want) << c.want;
}

TEST(Escape, PathSegmentAndQuery) {
  struct Case {
    std::string in, path, query;
  };
  // A blank shows the difference best: %20 in a path, "+" in a query. That is why a real "+" must
  // become %2B in a query, while a path keeps it.
  const Case cases[] = {
      {"plain-._~09azAZ", "plain-._~09azAZ", "plain-._~09azAZ"},
      {"a b/c?d;e,f#g%h", "a%20b%2Fc%3Fd%3Be%2Cf%23g%25h", "a+b%2Fc%3Fd%3Be%2Cf%23g%25h"},
      {"$&+:=@", "$&+:=@", "%24%26%2B%3A%3D%40"},
      {"!*'()", "%21%2A%27%28%29", "%21%2A%27%28%29"},
      {"\xC3\xA9", "%C3%A9", "%C3%A9"},
      {"..", "..", ".."},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::escapePathSegment(c.in), c.path) << c.in;
    EXPECT_EQ(base::escapeQuery(c.in), c.query) << c.in;
  }
}

TEST(Query, EncodesNamesInOrderAndValuesAsAdded) {
  base::Query q;
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.encode(), "");
  q.add("b", "2");
  q.add("a", "x y");
  q.add("b", "1");
  q.add("c&d", "=");
  EXPECT_FALSE(q.empty());
  // Names are sorted, but the values of b stay as added, 2 before 1. The "&" and "=" inside a name
  // or value are escaped, so they cannot be taken for separators.
  EXPECT_EQ(q.encode(), "a=x+y&b=2&b=1&c%26d=%3D");
  // Replaces both earlier values of b, where add would have appended a third.
  q.set("b", "3");
  EXPECT_EQ(q.encode(), "a=x+y&b=3&c%26d=%3D");
  EXPECT_EQ(q.values().at("b"), std::vector<std::string>{"3"});
}

TEST(Utf8, DecodeAndPrintable) {
  char32_t r = 0;
  EXPECT_EQ(base::utf8::decode("\xE2\x82\xAC", r), 3u);
  EXPECT_EQ(r, U'\u20AC');
  // These four bytes would spell U+110000. A length of 1 lets a caller step over one bad byte and
  // go on.
  EXPECT_EQ(base::utf8::decode("\xF4\x90\x80\x80", r), 1u);  // beyond U+10FFFF
  EXPECT_EQ(r, base::utf8::kRuneError);
  // Zero is returned for empty text alone, which tells the end from an invalid byte.
  EXPECT_EQ(base::utf8::decode("", r), 0u);
  EXPECT_TRUE(base::utf8::isPrint(U' '));
  EXPECT_TRUE(base::utf8::isPrint(U'\u4E16'));
  EXPECT_FALSE(base::utf8::isPrint(U'\u2028'));
  EXPECT_FALSE(base::utf8::isPrint(U'\u3000'));  // ideographic space: not the ASCII blank
}

}  // namespace
