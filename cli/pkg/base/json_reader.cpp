// The JSON reader: one pass over the bytes with an explicit stack of open containers (no recursion, so
// deep input cannot exhaust the thread's stack). Values of an open container collect on one shared
// stack and move into an exactly sized array or object when it closes.
//
// Strict RFC 8259: no comments, no trailing commas, no leading zeros, no raw control characters in
// strings; a leading UTF-8 byte order mark is skipped. Inside strings an invalid UTF-8 byte reads as
// U+FFFD, a \u escape pair of surrogates as its character and a lone surrogate as U+FFFD (as Go reads
// them). Errors name the line, the column (in bytes, from 1) and the cause.
#include "cli/pkg/base/json_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "cli/pkg/base/text.hpp"

namespace base::json {

namespace {

using detail::kMaxDepth;

constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return t;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// True when one of the eight bytes in `w` ends a plain run inside a string: a quote, a backslash, a
// control character or a non-ASCII byte.
inline bool stopsRun(std::uint64_t w) {
  auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  std::uint64_t t = (w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) | hasZero(w ^ (kOnes * '"')) |
                    hasZero(w ^ (kOnes * '\\'));
  return t != 0;
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


// The character at `p` for an error text, quoted as Go quotes it: 'x', '\n', '\x01', or the whole
// UTF-8 character.
std::string describeChar(const char* p, const char* end) {
  auto c = static_cast<unsigned char>(*p);
  switch (c) {
    case '\'': return "'\\''";
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
    default: break;
  }
  if (c >= 0x20 && c < 0x7F) return std::string{'\'', static_cast<char>(c), '\''};
  if (c >= 0x80) {
    char32_t r = 0;
    std::size_t n = utf8::decode(std::string_view(p, static_cast<std::size_t>(end - p)), r);
    if (!(n == 1 && r == utf8::kRuneError)) {
      std::string q(1, '\'');
      q.append(p, n);
      q.push_back('\'');
      return q;
    }
  }
  constexpr char kHex[] = "0123456789abcdef";
  return std::string{'\'', '\\', 'x', kHex[c >> 4], kHex[c & 0xF], '\''};
}

class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  Result<Json> run() {
    skipMark();
    Json root;
    if (!value(root) || !atEnd()) return fail(newError(std::move(error_)));
    return root;
  }

  // ---- Steps for the streaming decoder ----

  void skipMark() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
  }
  // The next byte after blanks, or 0 at the end.
  char peek() {
    skipSpace();
    return p_ < end_ ? *p_ : '\0';
  }
  // Only blanks remain.
  bool atEnd() {
    skipSpace();
    if (p_ != end_) return unexpected("after top-level value");
    return true;
  }
  // A string value (p_ at its quote after peek).
  bool stringValue(std::string& out) {
    ++p_;
    out.clear();
    return string(out);
  }
  // Enters an array or object (p_ at its bracket after peek).
  bool enter() {
    if (frames_.size() + depth_ >= kMaxDepth) {
      error_ = detail::kMaxDepthError;
      return false;
    }
    ++depth_;
    ++p_;
    return true;
  }
  // After enter() or a member's value: the next member's key (more = true), or the end of the object.
  bool nextMember(bool first, std::string& key, bool& more) {
    skipSpace();
    if (p_ == end_) return endOfInput();
    if (*p_ == '}') {
      ++p_;
      --depth_;
      more = false;
      return true;
    }
    if (!first) {
      if (*p_ != ',') return unexpected("after object key:value pair");
      ++p_;
      skipSpace();
      if (p_ == end_) return endOfInput();
    }
    if (*p_ != '"') return unexpected("looking for beginning of object key string");
    ++p_;
    key.clear();
    if (!string(key)) return false;
    skipSpace();
    if (p_ == end_) return endOfInput();
    if (*p_ != ':') return unexpected("after object key");
    ++p_;
    more = true;
    return true;
  }
  // After enter() or an element: whether another element follows (else the array ends).
  bool nextElement(bool first, bool& more) {
    skipSpace();
    if (p_ == end_) return endOfInput();
    if (*p_ == ']') {
      ++p_;
      --depth_;
      more = false;
      return true;
    }
    if (!first) {
      if (*p_ != ',') return unexpected("after array element");
      ++p_;
    }
    more = true;
    return true;
  }

  // One value as a tree, from p_ (blanks before it skipped).
  bool value(Json& root) {
    skipSpace();
    return tree(root);
  }

 private:
  struct Frame {
    std::size_t values;  // where this container's values start on values_
    std::size_t keys;    // where its keys start on keys_ (objects)
    bool object;
  };

  bool tree(Json& root) {
    Json v;
    for (;;) {
      // A value starts at p_.
      if (p_ == end_) return endOfInput();
      switch (*p_) {
        case '{':
          if (!open(true)) return false;
          ++p_;
          skipSpace();
          if (p_ < end_ && *p_ == '}') {
            ++p_;
            closeObject(v);
            break;
          }
          if (!memberKey()) return false;
          continue;
        case '[':
          if (!open(false)) return false;
          ++p_;
          skipSpace();
          if (p_ < end_ && *p_ == ']') {
            ++p_;
            closeArray(v);
            break;
          }
          continue;
        case '"': {
          ++p_;
          std::string s;
          if (!string(s)) return false;
          v = Json(std::move(s));
          break;
        }
        case 't':
          if (!literal("true")) return false;
          v = true;
          break;
        case 'f':
          if (!literal("false")) return false;
          v = false;
          break;
        case 'n':
          if (!literal("null")) return false;
          v = nullptr;
          break;
        default:
          if (*p_ == '-' || isDigit(*p_)) {
            if (!number(v)) return false;
            break;
          }
          return unexpected("looking for beginning of value");
      }
      // `v` is complete: place it, then close every container that ends here.
      for (;;) {
        if (frames_.empty()) {
          root = std::move(v);
          return true;
        }
        values_.push_back(std::move(v));
        skipSpace();
        if (p_ == end_) return endOfInput();
        const bool object = frames_.back().object;
        if (*p_ == ',') {
          ++p_;
          skipSpace();
          if (object && !memberKey()) return false;
          break;
        }
        if (*p_ == (object ? '}' : ']')) {
          ++p_;
          if (object) {
            closeObject(v);
          } else {
            closeArray(v);
          }
          continue;
        }
        return unexpected(object ? "after object key:value pair" : "after array element");
      }
    }
  }

  void skipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool open(bool object) {
    if (frames_.size() + depth_ >= kMaxDepth) {
      error_ = detail::kMaxDepthError;
      return false;
    }
    frames_.push_back(Frame{values_.size(), keys_.size(), object});
    return true;
  }

  // A member's key and its colon; p_ is at the key's opening quote and ends at the member's value.
  bool memberKey() {
    if (p_ == end_) return endOfInput();
    if (*p_ != '"') return unexpected("looking for beginning of object key string");
    ++p_;
    keys_.emplace_back();
    if (!string(keys_.back())) return false;
    skipSpace();
    if (p_ == end_) return endOfInput();
    if (*p_ != ':') return unexpected("after object key");
    ++p_;
    skipSpace();
    return true;
  }

  void closeArray(Json& out) {
    const Frame f = frames_.back();
    frames_.pop_back();
    Json arr(Json::value_t::array);
    auto first = values_.begin() + static_cast<std::ptrdiff_t>(f.values);
    arr.get_ref<Json::array_t&>().assign(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
    values_.erase(first, values_.end());
    out = std::move(arr);
  }

  void closeObject(Json& out) {
    const Frame f = frames_.back();
    frames_.pop_back();
    const std::size_t n = values_.size() - f.values;
    Json obj(Json::value_t::object);
    auto& o = obj.get_ref<Json::object_t&>();
    o.reserve(n);
    auto k = keys_.begin() + static_cast<std::ptrdiff_t>(f.keys);
    auto v = values_.begin() + static_cast<std::ptrdiff_t>(f.values);
    if (!hasDuplicates(f.keys, n)) {
      for (std::size_t i = 0; i < n; ++i) o.Json::object_t::Container::emplace_back(std::move(k[i]), std::move(v[i]));
    } else {
      // A repeated key keeps its first position and its last value.
      for (std::size_t i = 0; i < n; ++i) o[std::move(k[i])] = std::move(v[i]);
    }
    keys_.erase(k, keys_.end());
    values_.erase(v, values_.end());
    out = std::move(obj);
  }

  bool hasDuplicates(std::size_t start, std::size_t n) {
    if (n < 2) return false;
    const std::string* k = keys_.data() + start;
    if (n <= 16) {
      for (std::size_t i = 1; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          if (k[i] == k[j]) return true;
        }
      }
      return false;
    }
    // An open-addressing set of key indexes (index + 1; 0 is free), at most half full.
    std::size_t size = 64;
    while (size < 2 * n) size *= 2;
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t h = std::hash<std::string_view>{}(k[i]) & (size - 1);
      while (slots_[h] != 0) {
        if (k[slots_[h] - 1] == k[i]) return true;
        h = (h + 1) & (size - 1);
      }
      slots_[h] = static_cast<std::uint32_t>(i + 1);
    }
    return false;
  }

  // The rest of a string after its opening quote, up to and past the closing one.
  bool string(std::string& out) {
    const char* run = p_;  // start of the bytes not yet copied to `out`
    for (;;) {
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        if (stopsRun(w)) break;
        p_ += 8;
      }
      while (p_ < end_ && !kStringStop[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) return endOfInput();
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return true;
      }
      if (c >= 0x80) {
        char32_t r = 0;
        std::size_t n = utf8::decode(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), r);
        if (n == 1 && r == utf8::kRuneError) {
          out.append(run, p_);
          out += "\xEF\xBF\xBD";
          run = ++p_;
        } else {
          p_ += n;
        }
        continue;
      }
      if (c == '\\') {
        out.append(run, p_);
        if (!escape(out)) return false;
        run = p_;
        continue;
      }
      return unexpected("in string literal");
    }
  }

  // An escape sequence; p_ is at its backslash.
  bool escape(std::string& out) {
    ++p_;
    if (p_ == end_) return endOfInput();
    char c = *p_;
    switch (c) {
      case '"':
      case '\\':
      case '/': out.push_back(c); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        ++p_;
        char32_t r = 0;
        if (!hex4(r)) return false;
        if (r >= 0xD800 && r < 0xE000) {
          // A high surrogate followed by a low one is one character; any other surrogate is U+FFFD.
          char32_t lo = 0;
          if (r < 0xDC00 && peekLowSurrogate(lo)) {
            r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
            p_ += 6;
          } else {
            r = utf8::kRuneError;
          }
        }
        utf8::append(out, r);
        return true;
      }
      default:
        return unexpected("in string escape code");
    }
    ++p_;
    return true;
  }

  bool hex4(char32_t& r) {
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return endOfInput();
      int h = hexValue(*p_);
      if (h < 0) return unexpected("in \\u hexadecimal character escape");
      r = (r << 4) | static_cast<char32_t>(h);
      ++p_;
    }
    return true;
  }

  bool peekLowSurrogate(char32_t& lo) const {
    if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
    char32_t v = 0;
    for (int i = 2; i < 6; ++i) {
      int h = hexValue(p_[i]);
      if (h < 0) return false;
      v = (v << 4) | static_cast<char32_t>(h);
    }
    if (v < 0xDC00 || v >= 0xE000) return false;
    lo = v;
    return true;
  }

  bool literal(std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (p_ == end_) return endOfInput();
      if (*p_ != word[i]) {
        return unexpected("in literal " + std::string(word) + " (expecting '" + std::string(1, word[i]) + "')");
      }
      ++p_;
    }
    return true;
  }

  bool number(Json& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return endOfInput();
    const char* digits = p_;
    if (*p_ == '0') {
      ++p_;
    } else if (isDigit(*p_)) {
      while (p_ < end_ && isDigit(*p_)) ++p_;
    } else {
      return unexpected("in numeric literal");
    }
    const auto intDigits = static_cast<std::size_t>(p_ - digits);
    bool integer = true;
    if (p_ < end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (p_ == end_) return endOfInput();
      if (!isDigit(*p_)) return unexpected("after decimal point in numeric literal");
      while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return endOfInput();
      if (!isDigit(*p_)) return unexpected("in exponent of numeric literal");
      while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    const std::string_view text(start, static_cast<std::size_t>(p_ - start));

    // Integers within 64 bits: unsigned when not negative, signed otherwise (-0 reads as 0).
    if (integer && intDigits <= 20) {
      std::uint64_t v = 0;
      bool fits = true;
      for (const char* d = digits; d < p_; ++d) {
        auto digit = static_cast<std::uint64_t>(*d - '0');
        if (intDigits == 20 && v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          fits = false;
          break;
        }
        v = v * 10 + digit;
      }
      if (fits && !negative) {
        out = Json(static_cast<Json::number_unsigned_t>(v));
        return true;
      }
      if (fits && v <= (std::uint64_t{1} << 63)) {
        out = Json(static_cast<Json::number_integer_t>(0 - v));  // modular: -2^63 included
        return true;
      }
    }

    // Everything else reads as a double; the literal is kept when the double would not write it back.
    double d = 0;
    auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range) {
      std::string copy(text);  // overflow or underflow: strtod gives infinity or the nearest tiny value
      d = std::strtod(copy.c_str(), nullptr);
    } else if (r.ec != std::errc() || r.ptr != p_) {
      error_ = "json: invalid number '" + std::string(text) + "'";
      return false;
    }
    if (!std::isfinite(d)) {
      error_ = "json: number overflow parsing '" + std::string(text) + "'";
      return false;
    }
    scratch_.clear();
    detail::appendNumber(scratch_, d);
    out = scratch_ == text ? Json(d) : detail::keptNumber(text);
    return true;
  }

  bool unexpected(std::string_view context) {
    return failAt(p_, "invalid character " + describeChar(p_, end_) + " " + std::string(context));
  }

  bool endOfInput() { return failAt(end_, "unexpected end of JSON input"); }

  bool failAt(const char* at, const std::string& cause) {
    std::size_t line = 1;
    const char* lineStart = begin_;
    for (const char* q = begin_; q < at; ++q) {
      if (*q == '\n') {
        ++line;
        lineStart = q + 1;
      }
    }
    error_ = "json: parse error at line " + std::to_string(line) + ", column " +
             std::to_string(at - lineStart + 1) + ": " + cause;
    return false;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::size_t depth_ = 0;  // containers the streaming decoder has entered
  std::vector<Json> values_;
  std::vector<std::string> keys_;
  std::vector<Frame> frames_;
  std::vector<std::uint32_t> slots_;
  std::string scratch_;
  std::string error_;
};

}  // namespace

Result<Json> parse(std::string_view text) { return Reader(text).run(); }

Result<std::string> indent(std::string_view src, std::string_view prefix, std::string_view indentBy) {
  // Go's scanner allows this many open containers.
  constexpr std::size_t kIndentMaxDepth = 10000;
  enum class Want { Value, ValueOrClose, KeyOrClose, Key, Colon, CommaOrClose, End };
  std::string out;
  out.reserve(src.size() + src.size() / 4);
  std::vector<char> open;  // the closing bracket of each open container
  Want want = Want::Value;
  bool needIndent = false;  // a container opened; its first line waits for what follows
  const char* const end = src.data() + src.size();
  const char* p = src.data();
  auto newline = [&](std::size_t depth) {
    out += '\n';
    out += prefix;
    if (!indentBy.empty()) {
      for (std::size_t d = 0; d < depth; ++d) out += indentBy;
    }
  };
  auto invalid = [&](std::string_view context) {
    return fail(newError("json: invalid character " + describeChar(p, end) + " " + std::string(context)));
  };
  auto afterValue = [&] { want = open.empty() ? Want::End : Want::CommaOrClose; };
  // Copies the token starting at p (a string, a number or a literal) as written; false when it is none.
  auto token = [&]() -> bool {
    const char* start = p;
    if (*p == '"') {
      for (++p;; ++p) {
        if (p == end) return false;
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x20) return false;
        if (c == '"') break;
        if (c != '\\') continue;
        if (++p == end) return false;
        if (*p == 'u') {
          for (int k = 0; k < 4; ++k) {
            if (++p == end || hexValue(*p) < 0) return false;
          }
        } else if (std::strchr("\"\\/bfnrt", *p) == nullptr || *p == '\0') {
          return false;
        }
      }
      ++p;
    } else if (*p == '-' || isDigit(*p)) {
      while (p < end && (isDigit(*p) || *p == '-' || *p == '+' || *p == '.' || *p == 'e' || *p == 'E')) ++p;
      if (!isValidNumber(std::string_view(start, static_cast<std::size_t>(p - start)))) {
        p = start;
        return false;
      }
    } else {
      bool found = false;
      for (std::string_view lit : {"true", "false", "null"}) {
        if (static_cast<std::size_t>(end - p) >= lit.size() && std::string_view(p, lit.size()) == lit) {
          p += lit.size();
          found = true;
          break;
        }
      }
      if (!found) return false;
    }
    out.append(start, p);
    return true;
  };
  while (p < end) {
    const char c = *p;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (want == Want::End) out += c;  // blanks after the value are kept
      ++p;
      continue;
    }
    const bool closes = !open.empty() && c == open.back() &&
                        (want == Want::CommaOrClose || (want == Want::ValueOrClose && c == ']') ||
                         (want == Want::KeyOrClose && c == '}'));
    if (closes) {
      if (needIndent) {
        needIndent = false;  // an empty container stays {} or []
      } else {
        newline(open.size() - 1);
      }
      out += c;
      open.pop_back();
      ++p;
      afterValue();
      continue;
    }
    if (needIndent) {
      needIndent = false;
      newline(open.size());
    }
    switch (want) {
      case Want::Value:
      case Want::ValueOrClose:
        if (c == '{' || c == '[') {
          if (open.size() >= kIndentMaxDepth) return fail(newError(std::string(detail::kMaxDepthError)));
          open.push_back(c == '{' ? '}' : ']');
          out += c;
          ++p;
          needIndent = true;
          want = c == '{' ? Want::KeyOrClose : Want::ValueOrClose;
        } else if (token()) {
          afterValue();
        } else {
          return p == end ? fail(newError("json: unexpected end of JSON input")) : invalid("looking for beginning of value");
        }
        break;
      case Want::KeyOrClose:
      case Want::Key:
        if (c != '"') return invalid("looking for beginning of object key string");
        if (!token()) {
          return p == end ? fail(newError("json: unexpected end of JSON input")) : invalid("in string literal");
        }
        want = Want::Colon;
        break;
      case Want::Colon:
        if (c != ':') return invalid("after object key");
        out += ": ";
        ++p;
        want = Want::Value;
        break;
      case Want::CommaOrClose:
        if (c != ',') return invalid(open.back() == '}' ? "after object key:value pair" : "after array element");
        out += ',';
        ++p;
        newline(open.size());
        want = open.back() == '}' ? Want::Key : Want::Value;
        break;
      case Want::End:
        return invalid("after top-level value");
    }
  }
  if (want != Want::End) return fail(newError("json: unexpected end of JSON input"));
  return out;
}

namespace detail {

class StreamReader : public Reader {
 public:
  using Reader::Reader;
};

Stream::Stream(std::string_view text) : reader_(std::make_unique<StreamReader>(text)) { reader_->skipMark(); }
Stream::~Stream() = default;
char Stream::peek() { return reader_->peek(); }
bool Stream::value(Json& out) { return reader_->value(out); }
bool Stream::string(std::string& out) { return reader_->stringValue(out); }
bool Stream::enter() { return reader_->enter(); }
bool Stream::nextMember(bool first, std::string& key, bool& more) { return reader_->nextMember(first, key, more); }
bool Stream::nextElement(bool first, bool& more) { return reader_->nextElement(first, more); }
bool Stream::atEnd() { return reader_->atEnd(); }

}  // namespace detail

}  // namespace base::json
