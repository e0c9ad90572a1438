// The JSON record codec: one field table per record drives decoding and encoding.
//
// A record declares its members once, in declaration order:
//   struct Project {
//     std::string ID; std::string Name; std::optional<int> Port; std::vector<std::string> Tags;
//     static constexpr auto jsonFields() {
//       using base::json::field;
//       return std::tuple{field("id", &Project::ID), field("name", &Project::Name),
//                         field("port", &Project::Port, base::json::kOmitEmpty), field("tags", &Project::Tags)};
//     }
//   };
// (A record may also declare `static constexpr std::string_view jsonName = "Project";` for its name in
// error texts; without it the C++ type name is used.)
//
// Decoding follows Go's encoding/json: member names match exactly first, then without regard to case;
// unknown members are ignored; null leaves the target unchanged (an optional becomes empty, a list or
// map is cleared); a value of the wrong type fails with a TypeError naming the record, the member and
// the expected type, and decoding of the other members goes on (the first such error is returned).
// Encoding writes compact JSON, record members in declaration order, maps in key order, members
// flagged kOmitEmpty left out when false, 0, "", empty or absent. An empty list or map without
// kOmitEmpty is written as [] or {} (there is no separate "nil" list), an absent optional as null.
//
// Tolerant or custom types specialise Codec<T>:
//   static Error decode(const Json& j, T& out);   // j is never null unless acceptsNull is true
//   static void encode(Json& out, const T& v);    // out is null on entry
//   static bool empty(const T& v);                // optional: the omit-when-empty test (default: never)
//   static constexpr bool acceptsNull = true;     // optional: decode is also called for null
//
// Numbers: parse() keeps a number literal whose text would not read back the same when written again
// (1.50, 1e3, an integer beyond 64 bits) as that text; dump() writes it verbatim, and isNumber,
// numberText, numberValue and the number codecs understand it. Such a value is not an nlohmann number
// (is_number() is false): inspect numbers through these helpers, and always write trees with dump()
// (nlohmann's own dump() does not know kept numbers). The reader refuses a number beyond the double
// range (1e400) and reads the integer -0 as 0; invalid UTF-8 inside texts reads as U+FFFD; nesting
// deeper than 512 levels is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/time.hpp"

namespace base::json {

using Json = nlohmann::ordered_json;  // insertion order kept: records encode in declaration order

enum Flags : unsigned { kNone = 0, kOmitEmpty = 1 };

template <class C, class M>
struct Field {
  std::string_view name;
  M C::*member;
  unsigned flags;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member, unsigned flags = kNone) {
  return Field<C, M>{name, member, flags};
}

template <class T, class Enable = void>
struct Codec;

// ---- Parsing and writing ----

// Parses JSON text (RFC 8259, strictly). Number literals that would not survive a round trip are kept
// as their text. A syntax error reads "json: parse error at line 1, column 4: invalid character ']'
// looking for beginning of value" (columns count bytes from 1).
Result<Json> parse(std::string_view text);

// Compact JSON like Go's json.Marshal: no blanks, kept number texts verbatim, floating-point numbers
// in Go's shortest form (1, 1.5, 1e+21, 1e-7), non-finite numbers as null, and in strings the
// characters < > & U+2028 U+2029 escaped as \u003c ..., invalid UTF-8 as U+FFFD.
std::string dump(const Json& j);
void dumpTo(std::string& out, const Json& j);

// JSON text spread over lines like Go's json.Indent: each element of an object or array on a line of
// its own, starting with `prefix` and one `indentBy` per level, ": " after member names, empty objects
// and arrays as {} and []. Only the blanks between tokens change: strings and numbers keep their bytes
// as written, members their order, and blanks after the value stay. Fails for text that is no JSON
// (checked as Go's scanner checks it: any number literal, up to 10,000 levels).
Result<std::string> indent(std::string_view src, std::string_view prefix, std::string_view indentBy);

// The value as a generic decode holds it: every number a double, object members sorted by key in byte
// order at every level. dump(canonical(j)) is the canonical text of a JSON value (numbers in their
// shortest double form, keys sorted).
Json canonical(const Json& j);

// ---- Numbers ----

// True for any JSON number, kept number texts included.
bool isNumber(const Json& j);
// The literal as received when it was kept, else the number's shortest text (as dump writes it);
// "" for a value that is no number.
std::string numberText(const Json& j);
// The number as a double; fails for a value that is no number or out of the double range.
Result<double> numberValue(const Json& j);
// A number from its literal text (which must be a valid JSON number): a plain nlohmann number when
// dump would write the same text, else the text kept verbatim. Fails for a text that is no number.
Result<Json> numberFromText(std::string_view text);
// The shortest digits that read back to `v` in plain decimal notation, never an exponent (3, 2.5,
// 1e21 as a 1 and 21 zeros, 1e-7 as 0.0000001); NaN and infinities as NaN, +Inf, -Inf.
std::string plainNumberText(double v);
// True for a valid JSON number literal.
bool isValidNumber(std::string_view text);

// A number kept as its text (Go's json.Number). Decodes from a number (or a string holding a valid
// number); encodes as that literal (an empty text as 0); empty when the text is empty.
struct RawNumber {
  std::string text;
  friend bool operator==(const RawNumber&, const RawNumber&) = default;
};

// ---- Errors ----

// A JSON value of the wrong type for its target: "json: cannot unmarshal string into field
// Project.config.port of type int32" (without a record: "... into value of type int32").
class TypeError : public ErrorValue {
 public:
  TypeError(std::string value, std::string type, std::string record = {}, std::string path = {})
      : value_(std::move(value)), type_(std::move(type)), record_(std::move(record)), path_(std::move(path)) {}
  std::string message() const override;
  const std::string& value() const { return value_; }    // "string", "number 1.5", "object" ...
  const std::string& type() const { return type_; }      // the expected type
  const std::string& record() const { return record_; }  // the outermost record, "" at top level
  const std::string& path() const { return path_; }      // member path below the record: config.ports[1]

 private:
  std::string value_, type_, record_, path_;
};

namespace detail {

// A TypeError for `j` where `expected` was wanted.
Error typeError(const Json& j, std::string_view expected);
// Adds the member (or index) to a TypeError's path and names the record; other errors pass unchanged.
Error inMember(const Error& err, std::string_view record, std::string_view member);
Error inIndex(const Error& err, std::size_t index);
bool isTypeError(const Error& err);
// The short name of a C++ type for error texts ("Project" for zerv::Project).
std::string typeName(const std::type_info& t);
// Case folding for member matching (ASCII, plus the two non-ASCII letters that fold to ASCII ones).
std::string foldName(std::string_view s);
// Object members appended without the duplicate check of ordered_map (keys known to be distinct).
Json& appendMember(Json& obj, std::string_view key);

// Integer conversion with range checks; `text` names the number in the error.
Error integerFrom(const Json& j, std::int64_t lo, std::uint64_t hi, bool isSigned, std::int64_t& s,
                  std::uint64_t& u, std::string_view typeName);

template <class T>
concept HasFields = requires { T::jsonFields(); };

template <class T>
constexpr bool acceptsNull() {
  if constexpr (requires { Codec<T>::acceptsNull; }) {
    return Codec<T>::acceptsNull;
  } else {
    return false;
  }
}

template <class T>
bool isEmpty(const T& v) {
  if constexpr (requires { Codec<T>::empty(v); }) {
    return Codec<T>::empty(v);
  } else {
    return false;
  }
}

template <class F>
struct FieldMember;
template <class C, class M>
struct FieldMember<Field<C, M>> {
  using type = M;
};

template <class T>
std::string recordName() {
  if constexpr (requires { T::jsonName; }) {
    return std::string(T::jsonName);
  } else {
    return typeName(typeid(T));
  }
}

// Built once per record type: names, folded names and one decoder per field.
template <class T>
struct RecordTable {
  using Fields = decltype(T::jsonFields());
  static constexpr std::size_t N = std::tuple_size_v<Fields>;
  using Decoder = Error (*)(const Json&, T&);

  std::string name;
  std::array<std::string_view, N> names{};
  std::array<std::string, N> folded{};
  std::array<Decoder, N> decoders{};

  template <std::size_t I>
  static Error decodeField(const Json& j, T& out) {
    constexpr auto f = std::get<I>(T::jsonFields());
    using M = typename FieldMember<std::remove_cv_t<decltype(f)>>::type;
    if (j.is_null() && !acceptsNull<M>()) return {};
    return Codec<M>::decode(j, out.*(f.member));
  }

  template <std::size_t... I>
  void fill(std::index_sequence<I...>) {
    constexpr Fields fields = T::jsonFields();
    ((names[I] = std::get<I>(fields).name, folded[I] = foldName(std::get<I>(fields).name),
      decoders[I] = &decodeField<I>),
     ...);
  }

  RecordTable() : name(recordName<T>()) { fill(std::make_index_sequence<N>{}); }

  static const RecordTable& get() {
    static const RecordTable table;
    return table;
  }

  // The field for a member key: exact match first (scanning from `hint`, the field after the last
  // match, since members usually arrive in declaration order), then without regard to case.
  std::size_t find(std::string_view key, std::size_t& hint) const {
    for (std::size_t k = 0; k < N; ++k) {
      std::size_t i = hint + k;
      if (i >= N) i -= N;
      if (names[i] == key) {
        hint = i + 1 == N ? 0 : i + 1;
        return i;
      }
    }
    std::string f = foldName(key);
    for (std::size_t i = 0; i < N; ++i) {
      if (folded[i] == f) return i;
    }
    return N;
  }
};

template <class T, std::size_t... I>
void encodeFields(Json& out, const T& v, std::index_sequence<I...>) {
  constexpr auto fields = T::jsonFields();
  (
      [&] {
        constexpr auto f = std::get<I>(fields);
        using M = typename FieldMember<std::remove_cv_t<decltype(f)>>::type;
        const M& m = v.*(f.member);
        if ((f.flags & kOmitEmpty) && isEmpty<M>(m)) return;
        Codec<M>::encode(appendMember(out, f.name), m);
      }(),
      ...);
}

// A forward-only reader over JSON text for unmarshal: the common shapes (records with their field
// table, lists, maps, optionals, strings) decode straight into their targets without a tree. Every step
// returns false on anything the tree path might treat differently (a syntax error, a value of another
// type, a repeated member), and unmarshal then decodes through the tree instead.
class StreamReader;
class Stream {
 public:
  explicit Stream(std::string_view text);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  char peek();                    // the next byte after blanks, 0 at the end
  bool value(Json& out);          // one value as a tree
  bool string(std::string& out);  // a string value (peek() is '"')
  bool enter();                   // into an array or object (peek() is its bracket)
  // The key of the next member (more = true) or the end of the object; first: right after enter().
  bool nextMember(bool first, std::string& key, bool& more);
  // Whether another element follows or the array ends; first: right after enter().
  bool nextElement(bool first, bool& more);
  bool atEnd();  // only blanks remain

 private:
  std::unique_ptr<StreamReader> reader_;
};

template <class T>
constexpr bool streams();
template <class T>
bool streamDecodeInto(Stream& s, T& out);

}  // namespace detail

// ---- The entry points ----

// Decodes into an existing value, like Go's json.Unmarshal: members absent from `j` stay as they are.
template <class T>
Error decodeInto(const Json& j, T& out) {
  if (j.is_null() && !detail::acceptsNull<T>()) return {};
  return Codec<T>::decode(j, out);
}

template <class T>
Result<T> decode(const Json& j) {
  T v{};
  if (Error err = decodeInto(j, v)) return fail(std::move(err));
  return v;
}

// parse + decode (the common shapes without building the tree; the result is the same).
template <class T>
Result<T> unmarshal(std::string_view text) {
  if constexpr (detail::streams<T>()) {
    T v{};
    detail::Stream s(text);
    if (detail::streamDecodeInto(s, v) && s.atEnd()) return v;
  }
  auto j = parse(text);
  if (!j) return fail(j.error());
  return decode<T>(*j);
}

template <class T>
Json encode(const T& v) {
  Json out;
  Codec<T>::encode(out, v);
  return out;
}

// dump(encode(v)).
template <class T>
std::string marshal(const T& v) {
  return dump(encode(v));
}

// ---- Built-in codecs ----

// The field-table codec of a record. Codec<T> uses it for every T with jsonFields(); a record with a
// Codec of its own (say, one that also keeps the raw members) can call it for the typed part.
template <class T>
struct RecordCodec {
  static Error decode(const Json& j, T& out) {
    using Table = detail::RecordTable<T>;
    const Table& table = Table::get();
    if (!j.is_object()) return detail::typeError(j, table.name);
    Error first;
    std::size_t hint = 0;
    for (const auto& [key, value] : j.get_ref<const Json::object_t&>()) {
      std::size_t i = table.find(key, hint);
      if (i == Table::N) continue;
      if (Error err = table.decoders[i](value, out)) {
        if (!detail::isTypeError(err)) return err;
        if (!first) first = detail::inMember(err, table.name, table.names[i]);
      }
    }
    return first;
  }
  static void encode(Json& out, const T& v) {
    out = Json::object();
    out.get_ref<Json::object_t&>().reserve(detail::RecordTable<T>::N);
    detail::encodeFields(out, v, std::make_index_sequence<detail::RecordTable<T>::N>{});
  }
};

template <class T>
struct Codec<T, std::enable_if_t<detail::HasFields<T>>> : RecordCodec<T> {};

template <>
struct Codec<std::string> {
  static constexpr bool builtIn = true;  // decoded by the streaming reader too
  static Error decode(const Json& j, std::string& out);
  static void encode(Json& out, const std::string& v) { out = v; }
  static bool empty(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<bool> {
  static Error decode(const Json& j, bool& out);
  static void encode(Json& out, bool v) { out = v; }
  static bool empty(bool v) { return !v; }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Error decode(const Json& j, T& out) {
    std::int64_t s = 0;
    std::uint64_t u = 0;
    constexpr bool isSigned = std::is_signed_v<T>;
    if (Error err = detail::integerFrom(j, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                                        static_cast<std::uint64_t>(std::numeric_limits<T>::max()), isSigned,
                                        s, u, name())) {
      return err;
    }
    out = isSigned ? static_cast<T>(s) : static_cast<T>(u);
    return {};
  }
  static void encode(Json& out, T v) {
    if constexpr (std::is_signed_v<T>) {
      out = static_cast<std::int64_t>(v);
    } else {
      out = static_cast<std::uint64_t>(v);
    }
  }
  static bool empty(T v) { return v == 0; }
  static constexpr std::string_view name() {
    constexpr std::size_t bits = sizeof(T) * 8;
    if constexpr (std::is_signed_v<T>) {
      return bits == 8 ? "int8" : bits == 16 ? "int16" : bits == 32 ? "int32" : "int64";
    } else {
      return bits == 8 ? "uint8" : bits == 16 ? "uint16" : bits == 32 ? "uint32" : "uint64";
    }
  }
};

template <>
struct Codec<double> {
  static Error decode(const Json& j, double& out);
  static void encode(Json& out, double v) { out = v; }
  static bool empty(double v) { return v == 0; }
};

template <>
struct Codec<float> {
  static Error decode(const Json& j, float& out);
  static void encode(Json& out, float v);  // float's own shortest form (0.1f writes 0.1)
  static bool empty(float v) { return v == 0; }
};

template <class T>
struct Codec<std::optional<T>> {
  static constexpr bool builtIn = true;  // decoded by the streaming reader too
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, std::optional<T>& out) {
    if (j.is_null()) {
      out.reset();
      return {};
    }
    if (!out) out.emplace();
    return Codec<T>::decode(j, *out);
  }
  static void encode(Json& out, const std::optional<T>& v) {
    if (v) Codec<T>::encode(out, *v);
  }
  static bool empty(const std::optional<T>& v) { return !v.has_value(); }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr bool builtIn = true;  // decoded by the streaming reader too
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, std::vector<T>& out) {
    if (j.is_null()) {
      out.clear();
      return {};
    }
    if (!j.is_array()) return detail::typeError(j, "array");
    const auto& arr = j.get_ref<const Json::array_t&>();
    out.clear();
    out.reserve(arr.size());
    Error first;
    for (std::size_t i = 0; i < arr.size(); ++i) {
      Error err;
      if constexpr (std::is_same_v<T, bool>) {
        bool b = false;
        err = decodeInto(arr[i], b);
        out.push_back(b);
      } else {
        out.emplace_back();
        err = decodeInto(arr[i], out.back());
      }
      if (err) {
        if (!detail::isTypeError(err)) return err;
        if (!first) first = detail::inIndex(err, i);
      }
    }
    return first;
  }
  static void encode(Json& out, const std::vector<T>& v) {
    out = Json::array();
    auto& arr = out.get_ref<Json::array_t&>();
    arr.reserve(v.size());
    for (const auto& e : v) {
      arr.emplace_back();
      Codec<T>::encode(arr.back(), e);
    }
  }
  static bool empty(const std::vector<T>& v) { return v.empty(); }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static constexpr bool builtIn = true;  // decoded by the streaming reader too
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, std::map<std::string, T>& out) {
    if (j.is_null()) {
      out.clear();
      return {};
    }
    if (!j.is_object()) return detail::typeError(j, "object");
    Error first;
    auto last = out.end();  // the entry written last: members often arrive in key order
    for (const auto& [key, value] : j.get_ref<const Json::object_t&>()) {
      T v{};
      if (Error err = decodeInto(value, v)) {
        if (!detail::isTypeError(err)) return err;
        if (!first) first = detail::inMember(err, {}, key);
        continue;
      }
      if (last != out.end() && last->first < key) {
        auto next = std::next(last);
        if (next == out.end() || key < next->first) {
          last = out.emplace_hint(next, key, std::move(v));
          continue;
        }
      }
      last = out.insert_or_assign(key, std::move(v)).first;
    }
    return first;
  }
  static void encode(Json& out, const std::map<std::string, T>& v) {
    out = Json::object();
    out.get_ref<Json::object_t&>().reserve(v.size());
    for (const auto& [key, value] : v) Codec<T>::encode(detail::appendMember(out, key), value);
  }
  static bool empty(const std::map<std::string, T>& v) { return v.empty(); }
};

// A JSON value kept as received (null included).
template <>
struct Codec<Json> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, Json& out) {
    out = j;
    return {};
  }
  static void encode(Json& out, const Json& v) { out = v; }
  static bool empty(const Json& v) { return v.is_null(); }
};

template <>
struct Codec<RawNumber> {
  static Error decode(const Json& j, RawNumber& out);
  static void encode(Json& out, const RawNumber& v);
  static bool empty(const RawNumber& v) { return v.text.empty(); }
};

// RFC 3339 text; encoded with fractional seconds when present (RFC3339Nano); the zero time is empty.
template <>
struct Codec<Time> {
  static Error decode(const Json& j, Time& out);
  static void encode(Json& out, const Time& v);
  static bool empty(const Time& v) { return v.isZero(); }
};

// ---- Streaming decode (see detail::Stream) ----

namespace detail {

// True when T decodes with the field table alone (no codec of its own around it).
template <class T>
constexpr bool usesRecordCodec() {
  if constexpr (HasFields<T>) {
    if constexpr (std::is_base_of_v<RecordCodec<T>, Codec<T>>) {
      return static_cast<Error (*)(const Json&, T&)>(&Codec<T>::decode) == &RecordCodec<T>::decode;
    } else {
      return false;
    }
  } else {
    return false;
  }
}

template <class T>
constexpr bool builtInCodec() {
  if constexpr (requires { Codec<T>::builtIn; }) {
    return Codec<T>::builtIn;
  } else {
    return false;
  }
}

// Any other type: its value as a tree, then its codec.
template <class T, class Enable = void>
struct StreamCodec {
  static constexpr bool direct = false;
  static bool decode(Stream& s, T& out) {
    Json j;
    return s.value(j) && !Codec<T>::decode(j, out);
  }
};

// Consumes a null; false for anything else.
inline bool streamNull(Stream& s) {
  Json j;
  return s.value(j) && j.is_null();
}

template <class T>
struct StreamCodec<T, std::enable_if_t<usesRecordCodec<T>()>> {
  static constexpr bool direct = true;
  using Table = RecordTable<T>;
  using Decoder = bool (*)(Stream&, T&);

  template <std::size_t I>
  static bool decodeField(Stream& s, T& out) {
    constexpr auto f = std::get<I>(T::jsonFields());
    return streamDecodeInto(s, out.*(f.member));
  }
  template <std::size_t... I>
  static constexpr std::array<Decoder, Table::N> decoders(std::index_sequence<I...>) {
    return {&decodeField<I>...};
  }

  static bool decode(Stream& s, T& out) {
    static constexpr std::array<Decoder, Table::N> fields = decoders(std::make_index_sequence<Table::N>{});
    const Table& table = Table::get();
    if (s.peek() != '{' || !s.enter()) return false;
    std::array<bool, Table::N> seen{};
    std::string key;
    std::size_t hint = 0;
    bool more = false;
    for (bool first = true;; first = false) {
      if (!s.nextMember(first, key, more)) return false;
      if (!more) return true;
      std::size_t i = table.find(key, hint);
      if (i == Table::N) {
        Json skipped;
        if (!s.value(skipped)) return false;
        continue;
      }
      if (seen[i]) return false;  // a repeated member: the tree keeps its last value only
      seen[i] = true;
      if (!fields[i](s, out)) return false;
    }
  }
};

template <>
struct StreamCodec<std::string> {
  static constexpr bool direct = true;
  static bool decode(Stream& s, std::string& out) { return s.peek() == '"' && s.string(out); }
};

template <class T>
struct StreamCodec<std::optional<T>, std::enable_if_t<builtInCodec<std::optional<T>>()>> {
  static constexpr bool direct = true;
  static bool decode(Stream& s, std::optional<T>& out) {
    if (s.peek() == 'n') {
      if (!streamNull(s)) return false;
      out.reset();
      return true;
    }
    if (!out) out.emplace();
    return StreamCodec<T>::decode(s, *out);
  }
};

template <class T>
struct StreamCodec<std::vector<T>, std::enable_if_t<builtInCodec<std::vector<T>>()>> {
  static constexpr bool direct = true;
  static bool decode(Stream& s, std::vector<T>& out) {
    const char c = s.peek();
    if (c == 'n') {
      if (!streamNull(s)) return false;
      out.clear();
      return true;
    }
    if (c != '[' || !s.enter()) return false;
    out.clear();
    bool more = false;
    for (bool first = true;; first = false) {
      if (!s.nextElement(first, more)) return false;
      if (!more) return true;
      if constexpr (std::is_same_v<T, bool>) {
        bool b = false;
        if (!streamDecodeInto(s, b)) return false;
        out.push_back(b);
      } else {
        out.emplace_back();
        if (!streamDecodeInto(s, out.back())) return false;
      }
    }
  }
};

template <class T>
struct StreamCodec<std::map<std::string, T>, std::enable_if_t<builtInCodec<std::map<std::string, T>>()>> {
  static constexpr bool direct = true;
  static bool decode(Stream& s, std::map<std::string, T>& out) {
    const char c = s.peek();
    if (c == 'n') {
      if (!streamNull(s)) return false;
      out.clear();
      return true;
    }
    if (c != '{' || !s.enter()) return false;
    std::string key;
    bool more = false;
    for (bool first = true;; first = false) {
      if (!s.nextMember(first, key, more)) return false;
      if (!more) return true;
      T v{};
      if (!streamDecodeInto(s, v)) return false;
      out.insert_or_assign(key, std::move(v));  // a repeated key: the last value stays, as in the tree
    }
  }
};

template <class T>
constexpr bool streams() {
  return StreamCodec<T>::direct;
}

// decodeInto: a null leaves a target that takes no null unchanged.
template <class T>
bool streamDecodeInto(Stream& s, T& out) {
  if (!acceptsNull<T>() && s.peek() == 'n') return streamNull(s);
  return StreamCodec<T>::decode(s, out);
}

}  // namespace detail

}  // namespace base::json
