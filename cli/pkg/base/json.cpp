/*
 * Writes JSON trees as compact text, converts numbers between text and machine types, and moves
 * values between a tree and C++ types through codecs. A number whose spelling the tree's own
 * number types would lose is held as a tagged binary value, so the writer, the number functions
 * and the codecs test for that form before treating binary as something else. Decoding reports
 * mismatches as TypeError values, and the callers that walk a record or list wrap them from the
 * inside out to build the field path. The raw member lookup parses the text first and then rescans
 * it to return an untouched slice.
 */
#include "cli/pkg/base/json.hpp"
#include "cli/pkg/base/json_raw.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cli/pkg/base/json_reader.hpp"
#include "cli/pkg/base/text.hpp"

namespace base::json {

namespace {

// Binary subtype marking a number kept as its literal text ("znum").
constexpr std::uint64_t kKeptNumber = 0x7a6e756dULL;

// True only for binary values carrying the number tag; other binary data stays ordinary binary and
// is not a number.
bool isKept(const Json& j) {
  if (!j.is_binary()) return false;
  const auto& b = j.get_binary();
  return b.has_subtype() && b.subtype() == kKeptNumber;
}

// The caller checks isKept first, since get_binary throws on other types. The view points into j
// and lasts only as long as j's bytes stay unchanged.
std::string_view keptText(const Json& j) {
  const auto& b = j.get_binary();
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// Stores the text without checking it. Writer later copies these bytes out unquoted, so anything
// but a number literal here would break the output.
Json makeKept(std::string_view text) {
  Json::binary_t::container_type bytes(text.begin(), text.end());
  return Json::binary(std::move(bytes), kKeptNumber);
}

// The shortest digits that read back to `f`, written in plain notation (no exponent): 1e21 writes a 1
// and 21 zeros, 1.2345678901234567e19 writes 12345678901234567000.
template <class F>
void appendPlain(std::string& out, F f) {
  // f must be finite: the code below relies on an 'e' in the scientific form, which "inf" and
  // "nan" do not have.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  // The shortest form of a double has at most 17 significant digits, so 40 places are enough once
  // the point is dropped.
  char digits[40];
  std::size_t nd = 0;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits[nd++] = c;
  }
  int exp = 0;
  // from_chars accepts a minus sign but no plus sign, so a '+' after the 'e' is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  // Zero is handled apart. The sign is already written, so negative zero comes out as "-0".
  if (nd == 1 && digits[0] == '0') {
    out.push_back('0');
    return;
  }
  auto n = static_cast<int>(nd);
  // Places the point by the exponent. 1.2e-04 has exp -4 and gives "0.", three zeros and "12", so
  // 0.00012.
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(digits, nd);
  } else if (exp + 1 >= n) {
    // All digits lie left of the point, so only zeros are added: 1.2e+03 has two digits and exp 3,
    // which adds two zeros and gives 1200.
    out.append(digits, nd);
    out.append(static_cast<std::size_t>(exp + 1 - n), '0');
  } else {
    // The point falls inside the digits: 1.2345e+03 has five digits and exp 3, so four go before
    // it and the result is 1234.5.
    out.append(digits, static_cast<std::size_t>(exp + 1));
    out.push_back('.');
    out.append(digits + exp + 1, nd - static_cast<std::size_t>(exp + 1));
  }
}

// A float's text in JSON: plain notation for 1e-6 <= |f| < 1e21, else exponent notation with the
// exponent's leading zero dropped (1e-07 reads 1e-7); non-finite values as null.
template <class F>
void appendJsonFloat(std::string& out, F f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  F a = std::fabs(f);
  if (a == 0 || (a >= F(1e-6) && a < F(1e21))) {
    appendPlain(out, f);
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::size_t n = static_cast<std::size_t>(r.ptr - buf);
  // Only a negative exponent can have a leading zero here, because large values reach this branch
  // from 1e21 up. For "1e-07" the 7 moves over the 0 and the length drops from 5 to 4.
  if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
}

void appendFloat(std::string& out, double f) { appendJsonFloat(out, f); }
// Kept apart from the double form because the shortest digits depend on the type: 0.1f writes 0.1,
// but widened to double it would write 0.10000000149011612.
void appendFloat32(std::string& out, float f) { appendJsonFloat(out, f); }

// Text for messages and for number text, where non-finite values are named instead of becoming
// null as they do in JSON output.
std::string floatText(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  std::string s;
  appendFloat(s, f);
  return s;
}

// Reads a decimal floating-point text; false when it is no number or overflows the double range.
bool readDouble(std::string_view text, double& out) {
  // The whole text must be consumed, so "1.5x" fails even though its start is a number.
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return true;
  if (r.ec != std::errc::result_out_of_range) return false;
  // Out of range: overflow fails, underflow reads as the nearest tiny value or zero.
  std::string copy(text);
  char* end = nullptr;
  // from_chars reports overflow and underflow with the same code, so strtod tells them apart:
  // 1e400 gives infinity and fails, 1e-400 gives 0 and succeeds. The copy supplies the terminating
  // null that strtod needs.
  double v = std::strtod(copy.c_str(), &end);
  if (std::isinf(v)) return false;
  out = v;
  return true;
}

// Expects a text already known to be a number literal; it looks only for a point or an exponent,
// so 1.0 and 1e3 do not count as integers.
bool isIntegerLiteral(std::string_view t) { return t.find_first_of(".eE") == std::string_view::npos; }

// ---- The writer ----

constexpr char kHex[] = "0123456789abcdef";

// Bytes a string cannot carry as they are: quote, backslash, controls, the HTML characters < > & and
// every non-ASCII byte (checked as UTF-8 for invalid sequences and U+2028 / U+2029).
constexpr std::array<bool, 256> kStringSpecial = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[static_cast<std::size_t>(c)] = c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80;
  }
  return t;
}();

// Writes compact JSON straight into one string: room is made in doubling steps and the string is cut
// to the written length at the end.
class Writer {
 public:
  // Starts at the current end of out, so text already there is kept and the new JSON follows it.
  explicit Writer(std::string& out) : out_(out), len_(out.size()) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // While a Writer lives, the string may be longer than what was written. Read it only after the
  // Writer is gone, or unused room shows up as trailing null bytes.
  ~Writer() { out_.resize(len_); }

  void put(char c) {
    if (len_ == out_.size()) grow(1);
    out_[len_++] = c;
  }
  void put(std::string_view s) {
    if (out_.size() - len_ < s.size()) grow(s.size());
    std::memcpy(out_.data() + len_, s.data(), s.size());
    len_ += s.size();
  }

  // Recurses once per nesting level. Members are written in the order the object holds them,
  // without sorting or removing duplicates.
  void value(const Json& j) {
    switch (j.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        put("null");
        return;
      case Json::value_t::boolean:
        put(j.get<bool>() ? std::string_view("true") : std::string_view("false"));
        return;
      case Json::value_t::number_integer: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, j.get<std::int64_t>());
        put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
        return;
      }
      case Json::value_t::number_unsigned: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, j.get<std::uint64_t>());
        put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
        return;
      }
      case Json::value_t::number_float:
        // The scratch string is reused between floats, so its capacity is allocated once and not
        // for each number.
        scratch_.clear();
        appendFloat(scratch_, j.get<double>());
        put(scratch_);
        return;
      case Json::value_t::string:
        string(j.get_ref<const std::string&>());
        return;
      case Json::value_t::binary:
        if (isKept(j)) {
          // The literal goes out exactly as kept, so 1.0 stays 1.0 and a 30-digit integer loses
          // nothing.
          put(keptText(j));
        } else {
          put(j.dump());
        }
        return;
      case Json::value_t::array: {
        put('[');
        bool firstElem = true;
        for (const auto& e : j.get_ref<const Json::array_t&>()) {
          if (!firstElem) put(',');
          firstElem = false;
          value(e);
        }
        put(']');
        return;
      }
      case Json::value_t::object: {
        put('{');
        bool firstMember = true;
        for (const auto& [k, v] : j.get_ref<const Json::object_t&>()) {
          if (!firstMember) put(',');
          firstMember = false;
          string(k);
          put(':');
          value(v);
        }
        put('}');
        return;
      }
    }
  }

  void string(std::string_view s) {
    put('"');
    std::size_t start = 0;
    std::size_t i = 0;
    auto flush = [&] { put(s.substr(start, i - start)); };
    while (i < s.size()) {
      while (i < s.size() && !kStringSpecial[static_cast<unsigned char>(s[i])]) ++i;
      if (i == s.size()) break;
      auto b = static_cast<unsigned char>(s[i]);
      if (b < 0x80) {
        flush();
        switch (b) {
          case '"': put("\\\""); break;
          case '\\': put("\\\\"); break;
          case '\b': put("\\b"); break;
          case '\f': put("\\f"); break;
          case '\n': put("\\n"); break;
          case '\r': put("\\r"); break;
          case '\t': put("\\t"); break;
          default: {
            // Covers the remaining controls and the HTML characters. All are below 0x80, so two
            // zeros and two hex digits are enough.
            const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
            put(std::string_view(esc, 6));
          }
        }
        start = ++i;
        continue;
      }
      char32_t r = 0;
      std::size_t n = utf8::decode(s.substr(i), r);
      // The length matters as well as the rune: a properly encoded U+FFFD decodes to the same rune
      // but takes three bytes, and is copied unchanged. For a bad sequence one byte is replaced
      // and decoding resumes at the next.
      if (n == 1 && r == utf8::kRuneError) {
        flush();
        put("\\ufffd");
        start = ++i;
        continue;
      }
      if (r == 0x2028 || r == 0x2029) {
        flush();
        put(r == 0x2028 ? std::string_view("\\u2028") : std::string_view("\\u2029"));
        i += n;
        start = i;
        continue;
      }
      // A valid multibyte character joins the pending run; start stays where it is.
      i += n;
    }
    flush();
    put('"');
  }

 private:
  // Takes the largest of double the size, the room needed now and 256. Starting empty, a first
  // short put makes 256 bytes and the next growth 512, so appending stays linear overall.
  void grow(std::size_t n) { out_.resize(std::max({out_.size() * 2, len_ + n, std::size_t{256}})); }

  std::string& out_;
  std::size_t len_;
  std::string scratch_;
};

std::string_view kindOf(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::binary: return isKept(j) ? "number" : "binary";
    case Json::value_t::discarded: return "value";
    default: return "number";
  }
}

// Numbers carry their text, so a range failure shows the offending value, such as "number 300";
// other kinds give only their name, which keeps string contents out of messages.
std::string describe(const Json& j) {
  if (isNumber(j)) return "number " + numberText(j);
  return std::string(kindOf(j));
}

// An index attaches directly and a name after a period: "items" with "[2].id" gives items[2].id,
// and "user" with "name" gives user.name.
std::string joinPath(std::string head, const std::string& rest) {
  if (rest.empty()) return head;
  if (rest.front() != '[') head.push_back('.');
  return head + rest;
}

}  // namespace

// ---- Parsing and writing ----

void dumpTo(std::string& out, const Json& j) { Writer(out).value(j); }

std::string dump(const Json& j) {
  std::string out;
  // The temporary Writer is destroyed at the end of this statement, which cuts out to its real
  // length before it is returned. A named Writer would still be alive at the return.
  Writer(out).value(j);
  return out;
}

// Never uses an exponent, whatever the size: 1e-7 gives 0.0000001, where dump would write 1e-7.
std::string plainNumberText(double v) {
  if (!std::isfinite(v)) return floatText(v);
  std::string out;
  appendPlain(out, v);
  return out;
}

// Gives trees that differ only in member order or number spelling the same form. Keys are sorted
// bytewise at every level, array order is kept, and numbers become doubles, so 1, 1.0 and 1e0 all
// turn into the same value.
Json canonical(const Json& j) {
  if (j.is_object()) {
    const auto& o = j.get_ref<const Json::object_t&>();
    std::vector<const Json::object_t::value_type*> members;
    members.reserve(o.size());
    for (const auto& m : o) members.push_back(&m);
    // Pointers are sorted because the object's pairs have const keys and cannot be swapped. The
    // stable sort keeps members with equal keys in their original order.
    std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
    Json out(Json::value_t::object);
    out.get_ref<Json::object_t&>().reserve(members.size());
    for (const auto* m : members) detail::appendMember(out, m->first) = canonical(m->second);
    return out;
  }
  if (j.is_array()) {
    Json out(Json::value_t::array);
    auto& arr = out.get_ref<Json::array_t&>();
    arr.reserve(j.size());
    for (const auto& e : j.get_ref<const Json::array_t&>()) arr.push_back(canonical(e));
    return out;
  }
  if (isNumber(j)) {
    auto v = numberValue(j);
    // A literal beyond the double range, such as 1e400, has no double value and stays as it was.
    return v ? Json(*v) : j;
  }
  return j;
}

// ---- Numbers ----

bool isNumber(const Json& j) { return j.is_number() || isKept(j); }

// Gives an empty string for anything that is not a number, so callers that need to tell the cases
// apart ask isNumber first.
std::string numberText(const Json& j) {
  switch (j.type()) {
    case Json::value_t::number_integer: return std::to_string(j.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(j.get<std::uint64_t>());
    case Json::value_t::number_float: return floatText(j.get<double>());
    case Json::value_t::binary: return isKept(j) ? std::string(keptText(j)) : std::string();
    default: return {};
  }
}

// Integers beyond 2^53 may round to a neighbouring double. Kept literals are read from their text
// and fail if they overflow.
Result<double> numberValue(const Json& j) {
  switch (j.type()) {
    case Json::value_t::number_integer: return static_cast<double>(j.get<std::int64_t>());
    case Json::value_t::number_unsigned: return static_cast<double>(j.get<std::uint64_t>());
    case Json::value_t::number_float: return j.get<double>();
    default: break;
  }
  if (!isKept(j)) return fail(detail::typeError(j, "float64"));
  double v = 0;
  if (!readDouble(keptText(j), v)) return fail(Error::make<TypeError>(describe(j), "float64"));
  return v;
}

// Follows the JSON grammar, which is stricter than the C++ parsers: "+1", ".5", "1." and "-" all
// fail.
bool isValidNumber(std::string_view t) {
  std::size_t i = 0, n = t.size();
  auto digit = [&](std::size_t k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
  if (i < n && t[i] == '-') ++i;
  if (!digit(i)) return false;
  // A leading zero must stand alone. For "01" the scan stops at index 1, no point or exponent
  // follows, and the final length check fails.
  if (t[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < n && t[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == n;
}

// Tries int64, then uint64, then double, and uses the native value only if it writes back to the
// same text. 42 becomes an integer and 1.5 a double; 1.0 would write back as 1, so it is kept as
// text.
Result<Json> numberFromText(std::string_view text) {
  if (!isValidNumber(text)) return fail(newError("json: invalid number literal " + quote(text)));
  Json candidate;
  bool have = false;
  if (isIntegerLiteral(text)) {
    std::int64_t s = 0;
    std::uint64_t u = 0;
    if (auto r = std::from_chars(text.data(), text.data() + text.size(), s);
        r.ec == std::errc() && r.ptr == text.data() + text.size()) {
      candidate = s;
      have = true;
    } else if (auto r2 = std::from_chars(text.data(), text.data() + text.size(), u);
               r2.ec == std::errc() && r2.ptr == text.data() + text.size()) {
      candidate = u;
      have = true;
    }
  }
  if (!have) {
    double d = 0;
    if (readDouble(text, d)) {
      candidate = d;
      have = true;
    }
  }
  // This comparison also catches -0, which parses as integer 0 and writes back as 0, and long
  // integers that a double would round.
  if (have && numberText(candidate) == text) return candidate;
  return makeKept(text);
}

// ---- Errors ----

std::string TypeError::message() const {
  std::string target;
  if (record_.empty() && path_.empty()) {
    target = "value";
  } else if (record_.empty()) {
    target = "field " + path_;
  } else {
    target = "field " + joinPath(record_, path_);
  }
  return "json: cannot unmarshal " + value_ + " into " + target + " of type " + type_;
}

namespace detail {

// Starts with no record and no path; inMember and inIndex add them as the error travels outward.
Error typeError(const Json& j, std::string_view expected) {
  return Error::make<TypeError>(describe(j), std::string(expected));
}

bool isTypeError(const Error& err) { return dynamic_cast<const TypeError*>(err.value()) != nullptr; }

// Puts the member in front of the path so far. A failure at id inside element 2 of items grows
// from "id" to "[2].id" to "items[2].id". A non-empty record replaces the inner one, so the
// outermost record names the field. Other errors pass through unchanged.
Error inMember(const Error& err, std::string_view record, std::string_view member) {
  const auto* te = dynamic_cast<const TypeError*>(err.value());
  if (!te) return err;
  return Error::make<TypeError>(te->value(), te->type(), record.empty() ? te->record() : std::string(record),
                                joinPath(std::string(member), te->path()));
}

Error inIndex(const Error& err, std::size_t index) {
  const auto* te = dynamic_cast<const TypeError*>(err.value());
  if (!te) return err;
  return Error::make<TypeError>(te->value(), te->type(), te->record(),
                                joinPath("[" + std::to_string(index) + "]", te->path()));
}

std::string typeName(const std::type_info& t) {
  int status = 0;
  // __cxa_demangle returns memory from malloc, so the pointer must be released with free and not
  // delete. If demangling fails, the raw name is used.
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && d ? std::string(d.get()) : std::string(t.name());
  // Drop template arguments and namespaces: "zerv::Nullable<int>" reads "Nullable".
  if (auto lt = name.find('<'); lt != std::string::npos) name.erase(lt);
  // Runs after the template arguments are cut, since a "::" inside them would otherwise be taken
  // as the last separator.
  if (auto sep = name.rfind("::"); sep != std::string::npos) name.erase(0, sep + 2);
  return name;
}

// Folds ASCII case plus the two non-ASCII letters that fold to s and k. Other bytes are copied, so
// accented letters still differ by case.
std::string foldName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c == '\xC5' && i + 1 < s.size() && s[i + 1] == '\xBF') {  // U+017F long s
      out.push_back('s');
      ++i;
    } else if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x84' && s[i + 2] == '\xAA') {  // U+212A Kelvin
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Skips the validity check and the native types that numberFromText tries, so the caller must pass
// a valid number literal.
Json keptNumber(std::string_view text) { return makeKept(text); }

void appendNumber(std::string& out, double v) { appendFloat(out, v); }

// Appends to the underlying vector directly, which skips the object's linear search for an
// existing key. The caller must make sure the key is new. The returned reference is invalid once
// another append reallocates the members.
Json& appendMember(Json& obj, std::string_view key) {
  auto& o = obj.get_ref<Json::object_t&>();
  return o.Json::object_t::Container::emplace_back(std::string(key), Json()).second;
}

// Stores the result in s for signed targets and in u for unsigned ones, and leaves both alone on
// failure. For signed targets hi must fit in int64, because it is cast to that type. With lo -128
// and hi 127, the value 300 fails with "number 300".
Error integerFrom(const Json& j, std::int64_t lo, std::uint64_t hi, bool isSigned, std::int64_t& s,
                  std::uint64_t& u, std::string_view type) {
  auto outOfRange = [&] { return Error::make<TypeError>(describe(j), std::string(type)); };
  switch (j.type()) {
    case Json::value_t::number_integer: {
      std::int64_t v = j.get<std::int64_t>();
      if (isSigned) {
        if (v < lo || v > static_cast<std::int64_t>(hi)) return outOfRange();
        s = v;
      } else {
        if (v < 0 || static_cast<std::uint64_t>(v) > hi) return outOfRange();
        u = static_cast<std::uint64_t>(v);
      }
      return {};
    }
    case Json::value_t::number_unsigned: {
      std::uint64_t v = j.get<std::uint64_t>();
      if (v > hi) return outOfRange();
      if (isSigned) {
        s = static_cast<std::int64_t>(v);
      } else {
        u = v;
      }
      return {};
    }
    case Json::value_t::number_float:
      // Doubles are refused even when whole. This includes 100000000000000000000, which is too big
      // for 64 bits but survives the round trip as a double.
      return outOfRange();
    default:
      break;
  }
  if (!isKept(j)) return typeError(j, type);
  std::string_view t = keptText(j);
  if (!isIntegerLiteral(t)) return outOfRange();
  // A kept integer literal is "-0" or beyond 64 bits.
  if (isSigned) {
    std::int64_t v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || v < lo || v > static_cast<std::int64_t>(hi)) {
      return outOfRange();
    }
    s = v;
    return {};
  }
  // Handled by hand because from_chars accepts no minus sign for unsigned types; the signed branch
  // reads "-0" as 0 by itself.
  if (t == "-0") {
    u = 0;
    return {};
  }
  std::uint64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || v > hi) return outOfRange();
  u = v;
  return {};
}

}  // namespace detail

// ---- Codecs ----

Error Codec<std::string>::decode(const Json& j, std::string& out) {
  if (!j.is_string()) return detail::typeError(j, "string");
  out = j.get_ref<const std::string&>();
  return {};
}

Error Codec<bool>::decode(const Json& j, bool& out) {
  if (!j.is_boolean()) return detail::typeError(j, "bool");
  out = j.get<bool>();
  return {};
}

Error Codec<double>::decode(const Json& j, double& out) {
  auto v = numberValue(j);
  if (!v) return v.error();
  out = *v;
  return {};
}

Error Codec<float>::decode(const Json& j, float& out) {
  // Checked before numberValue so that a mismatch names float32 and not float64.
  if (!isNumber(j)) return detail::typeError(j, "float32");
  auto v = numberValue(j);
  // Values beyond the float range are refused, because narrowing them would not give a usable
  // finite number.
  if (!v || std::fabs(*v) > static_cast<double>(std::numeric_limits<float>::max())) {
    return Error::make<TypeError>(describe(j), "float32");
  }
  out = static_cast<float>(*v);
  return {};
}

void Codec<float>::encode(Json& out, float v) {
  if (!std::isfinite(v)) {
    out = nullptr;
    return;
  }
  // Goes through the float's own shortest text, so 0.1f is stored as the double 0.1 and later
  // written as 0.1, not with the extra digits of a widened float.
  std::string text;
  appendFloat32(text, v);
  auto n = numberFromText(text);
  out = n ? std::move(*n) : Json(static_cast<double>(v));
}

Error Codec<RawNumber>::decode(const Json& j, RawNumber& out) {
  if (isNumber(j)) {
    out.text = numberText(j);
    return {};
  }
  // A quoted number is accepted too: the string "12" yields the text 12 without quotes. An empty
  // string is not a valid number and fails.
  if (j.is_string() && isValidNumber(j.get_ref<const std::string&>())) {
    out.text = j.get_ref<const std::string&>();
    return {};
  }
  return detail::typeError(j, "number");
}

void Codec<RawNumber>::encode(Json& out, const RawNumber& v) {
  // An empty text counts as zero, so a default RawNumber still encodes as a number.
  if (v.text.empty()) {
    out = 0;
    return;
  }
  auto n = numberFromText(v.text);
  if (n) {
    out = std::move(*n);
  } else {
    out = nullptr;  // not a number literal: never write invalid JSON
  }
}

Error Codec<RawMessage>::decode(const Json& j, RawMessage& out) {
  // The text is written anew from the tree, so blanks between tokens are gone, while kept number
  // literals retain their spelling.
  out.text = dump(j);
  return {};
}

void Codec<RawMessage>::encode(Json& out, const RawMessage& v) {
  // Empty text and text that does not parse both become null, so the surrounding document stays
  // valid.
  auto j = v.text.empty() ? Result<Json>(Json(nullptr)) : parse(v.text);
  out = j ? std::move(*j) : Json(nullptr);
}

namespace {

// A scanner over text that parse() accepted: it only finds where values begin and end.
struct rawScanner {
  // Index i is the next unread byte. Several steps read t[i] without a bounds check, which relies
  // on the text having been parsed successfully.
  std::string_view t;
  std::size_t i = 0;
  void blanks() {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  }
  // Past a string that begins at i.
  void string() {
    for (++i; i < t.size() && t[i] != '"'; ++i) {
      // Skips the escaped character as well, so an escaped quote does not end the string.
      if (t[i] == '\\') ++i;
    }
    ++i;
  }
  // Past the value that begins at i.
  void value() {
    if (t[i] == '"') return string();
    if (t[i] != '{' && t[i] != '[') {
      while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' &&
             t[i] != '\n' && t[i] != '\r')
        ++i;
      return;
    }
    // Counts open brackets of both kinds together, which is enough for text already known to nest
    // properly. For {"a":[1]} the depth goes 1, 2, 1, 0. Strings are skipped whole, so brackets
    // inside them do not count.
    std::size_t depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        string();
        continue;
      }
      ++i;
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return;
    }
  }
};

}  // namespace

// The returned slice points into text, which must outlive it. An exact name beats a case-folded
// one wherever it stands, and among equal matches the last wins: in {"id":2,"ID":1} the name "id"
// finds 2, while "Id" finds 1. With no match the optional is empty.
Result<std::optional<std::string_view>> rawMember(std::string_view text, std::string_view name) {
  auto tree = parse(text);
  if (!tree) return fail(tree.error());
  if (!tree->is_object()) return fail(detail::typeError(*tree, "object"));
  std::optional<std::string_view> exact, folded;
  const std::string foldedName = detail::foldName(name);
  rawScanner s{text};
  s.blanks();
  ++s.i;  // {
  for (;;) {
    s.blanks();
    if (s.t[s.i] == '}') break;
    const std::size_t keyStart = s.i;
    s.string();
    auto key = parse(text.substr(keyStart, s.i - keyStart));
    s.blanks();
    ++s.i;  // :
    s.blanks();
    const std::size_t valueStart = s.i;
    s.value();
    const std::string_view raw = text.substr(valueStart, s.i - valueStart);
    if (key && key->is_string()) {
      const auto& k = key->get_ref<const std::string&>();
      if (k == name) exact = raw;
      else if (detail::foldName(k) == foldedName) folded = raw;
    }
    s.blanks();
    if (s.t[s.i] == ',') ++s.i;
  }
  return exact ? exact : folded;
}

Error Codec<Time>::decode(const Json& j, Time& out) {
  if (!j.is_string()) return detail::typeError(j, "time");
  const auto& text = j.get_ref<const std::string&>();
  // JSON times are strict RFC 3339: the fraction of a second follows a period only.
  if (text.size() > 19 && text[19] == ',') {
    return newError("parsing time " + quote(text) + ": sub-second separator must be a period");
  }
  auto t = ParseRFC3339(text);
  if (!t) return t.error();
  out = *t;
  return {};
}

void Codec<Time>::encode(Json& out, const Time& v) { out = FormatRFC3339Nano(v); }

}  // namespace base::json
