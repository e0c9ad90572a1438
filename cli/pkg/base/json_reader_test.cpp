// The reader against the one it replaced (nlohmann's SAX parser behind a repair pass for invalid
// UTF-8, kept here as the reference): the same trees, number forms and refusals over a table of tricky
// inputs and a generated corpus, plus the texts and positions of its own errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>

#include "cli/pkg/base/json.hpp"
#include "cli/pkg/base/json_reader.hpp"
#include "cli/pkg/base/text.hpp"

namespace {

namespace json = base::json;
using json::Json;

// ---- The reference reader ----

class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // These callbacks receive nlohmann's SAX events; returning true lets the parse go on, and each
  // finished value goes through put, which decides where it belongs.
  bool null() { return put(Json()); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  // The double is kept only when its written form equals the source text. For "1.5" both are the
  // same, so a float is stored; "1.0" is written as "1", so the literal is kept instead. Integers
  // beyond 64 bits arrive here too, because nlohmann falls back to a float for them.
  bool number_float(number_float_t v, const string_t& text) {
    std::string s;
    json::detail::appendNumber(s, v);
    if (std::isfinite(v) && s == text) return put(Json(v));
    return put(json::detail::keptNumber(text));
  }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(); }
  // Keys wait on their own stack until the object closes. The i-th key from the frame's `keys`
  // belongs to the i-th value from its `values`, since a nested container removes its own entries
  // before it is put.
  bool key(string_t& k) {
    keys_.push_back(std::move(k));
    return true;
  }
  // Assigning through operator[] settles repeated keys: {"z":1,"a":2,"z":3} becomes z=3, a=2, so
  // the first position and the last value survive. The frame is popped before put, so that the
  // finished object lands among its parent's values.
  bool end_object() {
    Frame f = frames_.back();
    frames_.pop_back();
    std::size_t n = values_.size() - f.values;
    Json obj(Json::value_t::object);
    auto& o = obj.get_ref<Json::object_t&>();
    for (std::size_t i = 0; i < n; ++i) o[std::move(keys_[f.keys + i])] = std::move(values_[f.values + i]);
    // Drops the moved-from entries, leaving both stacks as they were when this object opened.
    keys_.resize(f.keys);
    values_.resize(f.values);
    return put(std::move(obj));
  }
  // The size argument is ignored; the element count comes from how far `values_` has grown since
  // the frame was pushed.
  bool start_array(std::size_t) { return open(); }
  bool end_array() {
    Frame f = frames_.back();
    frames_.pop_back();
    Json arr(Json::value_t::array);
    for (std::size_t i = f.values; i < values_.size(); ++i) arr.push_back(std::move(values_[i]));
    values_.resize(f.values);
    return put(std::move(arr));
  }
  // Returning false makes sax_parse return false instead of throwing, which referenceParse turns
  // into nullopt.
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }
  Json& root() { return root_; }

 private:
  // Indexes into `values_` and `keys_` at the moment a container opened; everything from there up
  // belongs to it. Indexes stay good when the vectors reallocate, which iterators would not.
  struct Frame {
    std::size_t values, keys;
  };
  // Returning false aborts the parse. With kMaxDepth at 512, the 512th open container is accepted
  // and the 513th refused, the same boundary the reader applies in its own open.
  bool open() {
    if (frames_.size() >= json::detail::kMaxDepth) return false;
    frames_.push_back(Frame{values_.size(), keys_.size()});
    return true;
  }
  // With no container open the value is the whole document; otherwise it waits on the shared stack
  // for the enclosing container to close.
  bool put(Json&& v) {
    if (frames_.empty()) {
      root_ = std::move(v);
    } else {
      values_.push_back(std::move(v));
    }
    return true;
  }
  Json root_;
  std::vector<Json> values_;
  std::vector<std::string> keys_;
  std::vector<Frame> frames_;
};

// Works on the whole text, not just on strings. A bad byte outside a string also becomes U+FFFD,
// which is no JSON token, so "[\xFF]" is still refused after the repair.
std::string repairUtf8(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t r = 0;
    std::size_t n = base::utf8::decode(s.substr(i), r);
    // A genuine U+FFFD in the input takes three bytes, so the length test tells it from a decoding
    // failure and it is copied unchanged.
    if (n == 1 && r == base::utf8::kRuneError && static_cast<unsigned char>(s[i]) >= 0x80) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.data() + i, n);
    }
    i += n;
  }
  return out;
}

// The error text is dropped, so a caller learns just whether the input was accepted and with what
// tree. The last two sax_parse arguments demand that the whole input is consumed and that comments
// are refused.
std::optional<Json> referenceParse(std::string_view text) {
  std::string repaired = repairUtf8(text);
  Builder b;
  try {
    if (!Json::sax_parse(repaired.data(), repaired.data() + repaired.size(), &b, Json::input_format_t::json, true,
                         false)) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::move(b.root());
}

// Equal values of equal nlohmann types at every level (1 and 1u differ, 0.0 and -0.0 differ), members
// in the same order.
bool sameTree(const Json& a, const Json& b) {
  // The types are compared first because nlohmann's == treats numbers of different kinds as equal,
  // so 1, 1u and 1.0 would all match.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      const auto &x = a.get_ref<const Json::array_t&>(), &y = b.get_ref<const Json::array_t&>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!sameTree(x[i], y[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      const auto &x = a.get_ref<const Json::object_t&>(), &y = b.get_ref<const Json::object_t&>();
      if (x.size() != y.size()) return false;
      // `k` has no end check of its own; the size comparison above keeps it in range. Walking both
      // in step makes member order part of the comparison.
      for (auto i = x.begin(), k = y.begin(); i != x.end(); ++i, ++k) {
        if (i->first != k->first || !sameTree(i->second, k->second)) return false;
      }
      return true;
    }
    case Json::value_t::number_float: {
      double u = a.get<double>(), v = b.get<double>();
      // Compares the bits, since == would accept 0.0 against -0.0.
      return std::memcmp(&u, &v, sizeof u) == 0;
    }
    default:
      // Leaves and binary values end here; for binary, nlohmann compares the subtype as well as
      // the bytes.
      return a == b;
  }
}

// Both readers accept `in` with the same tree, or both refuse it.
void expectSameAsReference(const std::string& in) {
  // A failed ASSERT returns from this helper alone, so a calling loop goes on to its next input
  // unless it checks HasFailure itself.
  auto want = referenceParse(in);
  auto got = json::parse(in);
  // This must stay fatal: the code below dereferences both results once `want` holds a value,
  // which needs `got` to hold one too.
  ASSERT_EQ(got.has_value(), want.has_value())
      << "input: " << base::quote(in) << "\n" << (got ? json::dump(*got) : got.error().message());
  if (!want) {
    // The two readers word their errors differently, so a shared refusal is checked just for the
    // common prefix. The exact texts have their own test.
    EXPECT_TRUE(got.error().message().starts_with("json: ")) << got.error().message();
    return;
  }
  EXPECT_TRUE(sameTree(*got, *want)) << "input: " << base::quote(in) << "\ngot:  " << json::dump(*got)
                                     << "\nwant: " << json::dump(*want);
}

// `head`, `n` times `c`, then `tail`.
std::string around(std::string_view head, char c, std::size_t n, std::string_view tail) {
  // For example, around("1", '0', 400, "") is a 401-digit integer too large for a double, and
  // around("0.", '0', 400, "1") is a fraction so small that it underflows to zero.
  std::string s(head);
  s.append(n, c);
  s.append(tail);
  return s;
}

TEST(JsonReader, MatchesTheReferenceOnTrickyInputs) {
  // Some literals are split in two, as in "\xFF" "b", because a hex escape in C++ takes as many
  // hex digits as follow; unsplit, the b would become part of the escape.
  const std::string cases[] = {
      // numbers: integer kinds, kept literals, the 64-bit edges, -0, exponents, underflow, overflow
      "0", "-0", "7", "-7", "1.0", "1.50", "0.1", "1e3", "1E3", "1e+3", "1e-3", "2E-2", "-0.0", "0.000001",
      "1e-7", "1e21", "1e+21", "100000000000000000000", "1000000000000000000000", "1.5e300", "123.456e-2",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
      "18446744073709551615", "18446744073709551616", "99999999999999999999", "-18446744073709551616",
      "123456789012345678901234567890", "1e-400", "4.9e-324", "2.2250738585072014e-308", "1e400", "-1e400",
      around("1", '0', 400, ""), around("0.", '0', 400, "1"), "1.7976931348623157e308",
      "1.7976931348623159e308", "01", "-01", "00", "1.", ".5", "-", "+1", "1e", "1e+", "1.e3", "0x10", "-a",
      "1.5.2", "2 ", " 2", "[1,2.5,-3,4e0]",
      // strings: escapes, surrogate pairs, control characters, invalid UTF-8, the BOM
      R"("")", R"("abc")", R"("\"\\\/\b\f\n\r\t")", R"("\u0000")", R"("\u00e9\u20AC")", R"("\ud83d\ude00")",
      R"("\uD83D\uDE00x")", R"("\u12")", R"("\uzzzz")", R"("\x")", R"("\)", "\"abc", "\"a\nb\"", "\"a\tb\"",
      "\"a\x01\"", "\"\x7f\"", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\"a\xFF\"", "\"\xC3\"",
      "\"\xC3(\"", "\"\xE2\x82\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xC0\xAF\"", "\"\xEF\xBF\xBD\"",
      "\"\xFF\xFE\xFD\"", "[\"a\xFF" "b\xC3\"]", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF", "\xEF{}", "\xFF", "[\xFF]",
      around("\"", 'x', 100, "\\n\""), around("\"\\t", 'y', 13, "\""),
      // literals
      "true", "false", "null", "tru", "nul", "nulll", "True", "[true,false,null]", "truefalse",
      // structure: blanks, empties, trailing commas, comments, repeated keys, garbage after the value
      "", " ", "\t\r\n [ ] \n", "{}", "[]", "[[]]", "{\"a\":{}}", R"({"a":1,"b":[1,{"c":null}]})",
      R"( { "a" : 1 , "b" : [ 1 , 2 ] } )", "[1,]", "[,1]", "[1 2]", "{\"a\":1,}", "{,}", "{\"a\"}", "{\"a\":}",
      "{\"a\" 1}", "{a:1}", "{'a':1}", "{1:1}", "[1]]", "[1}", "{\"a\":1]", "[", "{", "[1", "{\"a\":1", "]", "}",
      "[1] x", "1 2", "/*c*/1", "1 // c", "[1,/*c*/2]", "\v1", "\f1", "\xC2\xA0" "1",
      R"({"z":1,"a":2,"z":3})", R"({"a":1,"a":2,"a":3})", R"({"a":[1],"b":{"a":1,"a":2}})",
      R"({"":1,"":2})", R"({"a":1,"A":2})",
  };
  for (const auto& in : cases) expectSameAsReference(in);

  // Objects large enough for the sorted duplicate check, with and without a repeated key.
  std::string big = "{", bigDup;
  // Up to 16 members the reader compares keys pairwise; 100 members take it to the slot table
  // instead. There the size doubles from 64 until it is at least twice the member count, giving
  // 256 slots here.
  for (int i = 0; i < 100; ++i) big += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  // Copied before the closing brace is added, so the repeat can go at the end. The expected tree
  // has "again" at the original place of k57, not in last position.
  bigDup = big + ",\"k57\":\"again\"}";
  big += "}";
  expectSameAsReference(big);
  expectSameAsReference(bigDup);
}

TEST(JsonReader, DepthLimitAsBefore) {
  // Both sides of the limit are tried, with arrays and with objects, as the reader opens each from
  // a different branch.
  for (std::size_t depth : {json::detail::kMaxDepth, json::detail::kMaxDepth + 1}) {
    expectSameAsReference(std::string(depth, '[') + std::string(depth, ']'));
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
    expectSameAsReference(objects + "1" + std::string(depth, '}'));
  }
  // The brackets are left unclosed on purpose: the depth check runs when the 513th one is opened,
  // so its error must come before the one for the missing end of input.
  auto deep = json::parse(std::string(json::detail::kMaxDepth + 1, '['));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "json: exceeded max depth");
}

// Where the old reader refused a lone surrogate escape, the new one reads it as U+FFFD (as Go does).
TEST(JsonReader, LoneSurrogatesReadAsReplacementCharacter) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {R"("\ud800")", "\"\xEF\xBF\xBD\""},
      {R"("\udc00x")", "\"\xEF\xBF\xBDx\""},
      {R"("\ud800\u0041")", "\"\xEF\xBF\xBD" "A\""},
      {R"("\ud800\ud800\udc00")", "\"\xEF\xBF\xBD\xF0\x90\x80\x80\""},
      {R"("\udbff\udfff")", "\"\xF4\x8F\xBF\xBF\""},
      {R"("\ud800\n")", "\"\xEF\xBF\xBD\\n\""},
      {R"("\ud800\\")", "\"\xEF\xBF\xBD\\\\\""},
  };
  for (const auto& c : cases) {
    auto j = json::parse(c.in);
    EXPECT_TRUE(j) << c.in << ": " << j.error().message();
    // Without this the dereference below would run on an error, because EXPECT_TRUE does not leave
    // the loop body.
    if (!j) continue;
    EXPECT_EQ(json::dump(*j), c.want) << c.in;
  }
  // The look-ahead for a low surrogate gives up on the bad digits without reporting them; the
  // error comes when that second escape is then read in its own right.
  EXPECT_FALSE(json::parse(R"("\ud800\uzzzz")"));
}

TEST(JsonReader, ErrorsNamePositionAndCause) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", "line 1, column 1: unexpected end of JSON input"},
      {"[1,]", "line 1, column 4: invalid character ']' looking for beginning of value"},
      {"{\"a\":1,}", "line 1, column 8: invalid character '}' looking for beginning of object key string"},
      {"{\"a\" 1}", "line 1, column 6: invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "line 1, column 8: invalid character '\"' after object key:value pair"},
      {"[1 2]", "line 1, column 4: invalid character '2' after array element"},
      {"01", "line 1, column 2: invalid character '1' after top-level value"},
      {"[\n  1.x]", "line 2, column 5: invalid character 'x' after decimal point in numeric literal"},
      {"1e+", "line 1, column 4: unexpected end of JSON input"},
      {"-a", "line 1, column 2: invalid character 'a' in numeric literal"},
      {"nul", "line 1, column 4: unexpected end of JSON input"},
      {"nulx", "line 1, column 4: invalid character 'x' in literal null (expecting 'l')"},
      {"\"a\nb\"", "line 1, column 3: invalid character '\\n' in string literal"},
      {"\"\\q\"", "line 1, column 3: invalid character 'q' in string escape code"},
      {"\"\\u12g4\"", "line 1, column 6: invalid character 'g' in \\u hexadecimal character escape"},
      {"[\xFF]", "line 1, column 2: invalid character '\\xff' looking for beginning of value"},
      {"[\xC3\xA9]", "line 1, column 2: invalid character '\xC3\xA9' looking for beginning of value"},
      {"/*", "line 1, column 1: invalid character '/' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    auto j = json::parse(c.in);
    EXPECT_FALSE(j) << c.in;
    if (j) continue;
    EXPECT_EQ(j.error().message(), "json: parse error at " + c.want) << base::quote(c.in);
  }
  // Kept out of the table because a number overflow is reported with the literal and no line or
  // column.
  auto big = json::parse("[1e400]");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "json: number overflow parsing '1e400'");
}

// ---- The reference writer (the one before the direct writer) ----

namespace reference {

constexpr char kHex[] = "0123456789abcdef";

// Copies plain stretches in one piece and breaks them just where something needs escaping; `start`
// marks the first byte not yet written.
void appendString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t start = 0;
  std::size_t i = 0;
  auto flush = [&] { out.append(s.data() + start, i - start); };
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
        ++i;
        continue;
      }
      flush();
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    char32_t r = 0;
    std::size_t n = base::utf8::decode(s.substr(i), r);
    if (n == 1 && r == base::utf8::kRuneError) {
      flush();
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // The line and paragraph separators are legal inside JSON strings but were long illegal inside
    // JavaScript string literals, so they are escaped.
    if (r == 0x2028 || r == 0x2029) {
      flush();
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
      i += n;
      start = i;
      continue;
    }
    i += n;
  }
  // Writes the stretch left after the last escape; a string with nothing to escape is copied
  // entirely here.
  flush();
  out.push_back('"');
}

// Recurses once per nesting level, so its stack use follows the depth of the tree; parsed trees
// are bounded by kMaxDepth.
void write(std::string& out, const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += j.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer: {
      // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20
      // characters, so to_chars cannot run out of room and its error code is not read.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, j.get<std::int64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case Json::value_t::number_unsigned: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, j.get<std::uint64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case Json::value_t::number_float:
      json::detail::appendNumber(out, j.get<double>());  // checked on its own below
      return;
    case Json::value_t::string:
      appendString(out, j.get_ref<const std::string&>());
      return;
    case Json::value_t::binary:
      // A binary value with a subtype is written as its bare bytes, without quotes or escapes, so
      // literal text held that way comes out as it went in.
      if (j.get_binary().has_subtype()) {
        out.append(j.get_binary().begin(), j.get_binary().end());
      } else {
        out += j.dump();
      }
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool firstElem = true;
      for (const auto& e : j.get_ref<const Json::array_t&>()) {
        if (!firstElem) out.push_back(',');
        firstElem = false;
        write(out, e);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool firstMember = true;
      for (const auto& [k, v] : j.get_ref<const Json::object_t&>()) {
        if (!firstMember) out.push_back(',');
        firstMember = false;
        appendString(out, k);
        out.push_back(':');
        write(out, v);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace reference

// ---- The generated corpus ----

class Generator {
 public:
  // A fixed seed gives the same documents on each run with the same standard library. Adding or
  // removing a draw anywhere shifts all documents after it.
  explicit Generator(unsigned seed) : rng_(seed) {}

  std::string document() {
    std::string out;
    value(out, 0);
    blanks(out);
    return out;
  }

  // A few bytes changed, dropped, doubled or inserted: mostly invalid documents, some still valid.
  std::string mutate(std::string s) {
    static constexpr std::string_view kBytes = "{}[],:\"\\ 0-1.eE+tfnu\xFF\xC3\x01";
    int edits = 1 + pick(3);
    // The loop stops once the text is empty, because pick(0) would ask for a number from an empty
    // range.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(s.size())));
      switch (pick(4)) {
        case 0: s[at] = kBytes[static_cast<std::size_t>(pick(static_cast<int>(kBytes.size())))]; break;
        case 1: s.erase(at, 1); break;
        case 2: s.insert(at, 1, s[at]); break;
        default: s.insert(at, 1, kBytes[static_cast<std::size_t>(pick(static_cast<int>(kBytes.size())))]);
      }
    }
    return s;
  }

 private:
  // The distribution includes both ends, hence n - 1; `n` must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  void blanks(std::string& out) {
    static constexpr std::string_view kBlanks[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
    // The 7 has to match the number of entries above; three of them are empty, so about three
    // calls in seven add nothing.
    out += kBlanks[static_cast<std::size_t>(pick(7))];
  }

  void value(std::string& out, int depth) {
    blanks(out);
    // Below depth 4 arrays and objects are no longer drawn, which ends the recursion: containers
    // appear at depths 0 to 4, so nesting stops at five levels.
    int kind = pick(depth > 4 ? 6 : 8);
    switch (kind) {
      case 0: out += "null"; break;
      case 1: out += pick(2) ? "true" : "false"; break;
      case 2:
      case 3: number(out); break;
      case 4:
      case 5: string(out); break;
      case 6: {
        out += '[';
        int n = pick(5);
        for (int i = 0; i < n; ++i) {
          if (i) out += ',';
          value(out, depth + 1);
        }
        blanks(out);
        out += ']';
        break;
      }
      default: {
        out += '{';
        int n = pick(5);
        for (int i = 0; i < n; ++i) {
          if (i) out += ',';
          blanks(out);
          // Random strings seldom collide, so one key in six is this fixed one, which makes
          // repeated members turn up often enough to be tested.
          if (pick(6) == 0) {
            out += "\"k\"";  // repeats now and then
          } else {
            string(out);
          }
          blanks(out);
          out += ':';
          value(out, depth + 1);
        }
        blanks(out);
        out += '}';
      }
    }
  }

  // `leadingNonZero` keeps the first digit from being 0, as an integer part such as 012 is
  // invalid. Fractions and exponents may start with zeros and pass false.
  void digits(std::string& out, int n, bool leadingNonZero) {
    for (int i = 0; i < n; ++i) out += static_cast<char>('0' + (i == 0 && leadingNonZero ? 1 + pick(9) : pick(10)));
  }

  void number(std::string& out) {
    static constexpr std::string_view kSpecial[] = {
        "0", "-0", "1.0", "1.50", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
        "-9223372036854775809", "18446744073709551615", "18446744073709551616", "1e21", "1e-7", "0.1", "1e400",
        "5e-324", "100000000000000000000"};
    // A quarter of the numbers come from the table of edge values, which random digits would
    // hardly hit.
    if (pick(4) == 0) {
      out += kSpecial[static_cast<std::size_t>(pick(std::size(kSpecial)))];
      return;
    }
    if (pick(3) == 0) out += '-';
    if (pick(5) == 0) {
      out += '0';
    } else {
      // Mostly one to six digits, but a quarter of the time up to 25, to go past the 20 digits an
      // unsigned 64-bit integer can have.
      digits(out, 1 + pick(pick(4) == 0 ? 25 : 6), true);
    }
    if (pick(2)) {
      out += '.';
      digits(out, 1 + pick(6), false);
    }
    if (pick(4) == 0) {
      out += "eE"[pick(2)];
      if (pick(2)) out += "+-"[pick(2)];
      // Up to three exponent digits, so values can go far beyond a double's range in both
      // directions and reach the overflow and underflow paths.
      digits(out, 1 + pick(3), false);
    }
  }

  void string(std::string& out) {
    // Surrogate escapes appear here just as complete pairs, so an unmutated document holds no lone
    // one, where the two readers give different answers.
    static constexpr std::string_view kPieces[] = {
        "a", "hello world", "0123456789abcdef", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t",
        "\\u0000", "\\u001f", "\\u00e9", "\\u20ac", "\\uD83D\\uDE00", "\\ud834\\udd1e", "\xC3\xA9", "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80", "\xFF", "\xC3", "\xE2\x82", "\xED\xA0\x80", "<&>", "\x7f", "\xEF\xBF\xBD"};
    out += '"';
    int n = pick(6);
    for (int i = 0; i < n; ++i) out += kPieces[static_cast<std::size_t>(pick(std::size(kPieces)))];
    out += '"';
  }

  std::mt19937 rng_;
};

TEST(JsonWriter, FloatsShortestAndPlainInsideTheUsualRange) {
  // The switch points are pinned from both sides: 1e20 is written out in full and 1e21 is not,
  // 1e-6 is plain and 1e-7 is not. NaN and the infinities have no JSON form and become null.
  const std::pair<double, const char*> fixed[] = {
      {0.0, "0"}, {-0.0, "-0"}, {1.0, "1"}, {1.5, "1.5"}, {1e20, "100000000000000000000"}, {1e21, "1e+21"},
      {1e-6, "0.000001"}, {1e-7, "1e-7"}, {123.456, "123.456"}, {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"}, {0.1, "0.1"},
      {1.2345678901234567e19, "12345678901234567000"}, {std::nan(""), "null"}, {HUGE_VAL, "null"},
      {-HUGE_VAL, "null"}};
  for (const auto& [d, text] : fixed) {
    std::string got;
    json::detail::appendNumber(got, d);
    EXPECT_EQ(got, text) << d;
  }
  // Any finite double: reads back to itself, exponent notation only outside [1e-6, 1e21), never as
  // many digits as a longer form would need.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // Raw random bits mostly give huge or tiny magnitudes. The second value shifts the same bits
    // right by 0 to 59 places and divides by 1000, which yields many everyday decimals.
    for (double v : {d, static_cast<double>(static_cast<std::int64_t>(bits) >> (bits % 60)) / 1000.0}) {
      if (!std::isfinite(v)) continue;
      std::string got;
      json::detail::appendNumber(got, v);
      double back = 0;
      auto r = std::from_chars(got.data(), got.data() + got.size(), back);
      ASSERT_TRUE(r.ec == std::errc() && r.ptr == got.data() + got.size()) << got;
      ASSERT_EQ(back, v) << got;
      double a = std::fabs(v);
      // Zero is excluded by hand, because it is below 1e-6 and yet has to be written without an
      // exponent.
      ASSERT_EQ(got.find('e') != std::string::npos, a != 0 && (a < 1e-6 || a >= 1e21)) << got;
      // Go writes 1e-7, while C-style formatting pads the exponent to two digits as 1e-07.
      ASSERT_EQ(got.find("e-0"), std::string::npos) << got;
      char shortest[64];
      auto sr = std::to_chars(shortest, shortest + sizeof shortest, v, std::chars_format::scientific);
      // Counts significant digits: the exponent is cut off, and the sign, the point and leading
      // zeros are skipped, so 0.00012 counts as two.
      auto digitsOf = [](std::string_view t) {
        t = t.substr(0, t.find('e'));
        std::size_t n = 0;
        bool leading = true;
        for (char c : t) {
          if (c < '0' || c > '9') continue;
          if (c == '0' && leading) continue;
          leading = false;
          ++n;
        }
        return n;
      };
      std::string_view sv(shortest, static_cast<std::size_t>(sr.ptr - shortest));
      // Plain integers are left out, as their padding zeros would be counted: 1e20 is written with
      // 21 digits but needs just one.
      if (got.find('e') != std::string::npos || got.find('.') != std::string::npos) {
        ASSERT_EQ(digitsOf(got), digitsOf(sv)) << got << " vs " << sv;
      }
    }
  }
}

TEST(JsonWriter, SameBytesAsTheReferenceWriter) {
  // The string with control characters passes its length, since the constructor taking a bare
  // literal would stop at the leading NUL. The 300-character run has its newline right at the end,
  // to test that a long plain stretch does not hide it.
  Json tree = Json::array({"plain", "q\"b\\s/", std::string("\0\x01\x1f\x7f", 4), "<a&b>", "\u2028\u2029",
                           "\xE2\x80\xA8x\xE2\x80\xA9", "bad \xFF\xC3 \xED\xA0\x80", "\xF0\x9F\x98\x80 \xC3\xA9",
                           std::string(300, 'x') + "\n", Json::object({{"k\"<", 1}, {"", -2}}), 1.5, nullptr, true,
                           json::detail::keptNumber("1.50")});
  std::string want;
  reference::write(want, tree);
  EXPECT_EQ(json::dump(tree), want);
  // Starts from a non-empty string to show that dumpTo appends and leaves what is already there
  // alone.
  std::string appended = "prefix ";
  json::dumpTo(appended, tree);
  EXPECT_EQ(appended, "prefix " + want);
}

// A lone surrogate escape (the only place the two readers differ on purpose): \u followed by d800-dfff
// not forming a pair. Mutated texts that might hold one are left out.
bool mayHoldSurrogateEscape(const std::string& s) {
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] == '\\' && s[i + 1] == 'u' && (s[i + 2] == 'd' || s[i + 2] == 'D')) return true;
  }
  return false;
}

TEST(JsonReader, MatchesTheReferenceOnAGeneratedCorpus) {
  Generator gen(20240601);
  int valid = 0, invalid = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string doc = gen.document();
    expectSameAsReference(doc);
    for (int m = 0; m < 3; ++m) {
      // Each mutation starts from the untouched document, so the edits do not pile up over the
      // three rounds.
      std::string bad = gen.mutate(doc);
      if (mayHoldSurrogateEscape(bad)) continue;
      expectSameAsReference(bad);
      auto j = json::parse(bad);
      (j ? valid : invalid)++;
      if (j) {
        // An accepted text also tests the writer: the parsed tree has to come out byte for byte as
        // the reference writes it.
        std::string want;
        reference::write(want, *j);
        EXPECT_EQ(json::dump(*j), want) << base::quote(bad);
      }
    }
    // Stops at the first document with a failure, so that one difference between the readers does
    // not flood the log with thousands of reports.
    if (HasFailure()) return;
  }
  // The mutations must exercise both outcomes to mean anything.
  EXPECT_GT(valid, 500);
  EXPECT_GT(invalid, 3000);
}

}  // namespace
