/*
 * Builds type descriptions, decimal numbers and values that may be known, null or unknown, and
 * converts them to and from JSON or to Go-style text. Type and Value are small handles holding a
 * kind or state plus a shared pointer to a node; factories fill the node before storing it, and
 * copies then share it. Decimals pass through one normalising constructor, so equal numbers have
 * equal digits and exponent, which integer tests, comparison and hashing depend on. Value
 * factories derive a type from their contents where the declared one is missing or dynamic, and
 * equality, set deduplication and conformance checks recurse through these nodes.
 */
#include "internal/framework/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "cli/pkg/base/text.hpp"
#include "internal/framework/diagnostics.hpp"
#include "internal/framework/value_internal.hpp"

namespace framework {

// ---------------------------------------------------------------------------------------------
// Type

struct Type::Node {
  bool dynamic = false;  // dynamic somewhere inside
  // Filled for list, set and map; the members below it belong to object and tuple. Those that a
  // kind does not use keep their defaults, and a default Type is dynamic.
  Type element;
  Attributes attributes;
  std::set<std::string> optional;
  std::vector<Type> tuple;
};

namespace {

// The accessors return references, so a mismatch needs an object that outlives the call. This
// function and its three neighbours supply one as a local static, built on first use.
const Type& dynamicType() {
  static const Type t;
  return t;
}
const Type::Attributes& noTypeAttributes() {
  static const Type::Attributes a;
  return a;
}
const std::set<std::string>& noNames() {
  static const std::set<std::string> s;
  return s;
}
const std::vector<Type>& noTypes() {
  static const std::vector<Type> v;
  return v;
}

}  // namespace

Type::Type() = default;

Type Type::String() {
  Type t;
  t.kind_ = TypeKind::String;
  return t;
}
Type Type::Number() {
  Type t;
  t.kind_ = TypeKind::Number;
  return t;
}
Type Type::Bool() {
  Type t;
  t.kind_ = TypeKind::Bool;
  return t;
}
Type Type::Dynamic() { return Type(); }

Type Type::List(Type element) {
  auto node = std::make_shared<Node>();
  // Computed once from the element, which has already cached its own answer, so hasDynamic() never
  // walks the tree. It must be read before the element is moved into the node on the next line.
  node->dynamic = element.hasDynamic();
  node->element = std::move(element);
  Type t;
  t.kind_ = TypeKind::List;
  t.node_ = std::move(node);
  return t;
}
Type Type::Set(Type element) {
  // List, set and map store the same node content, so the list is built first and only the kind is
  // changed. The kind alone tells them apart, which is why equality compares kinds before nodes.
  Type t = List(std::move(element));
  t.kind_ = TypeKind::Set;
  return t;
}
Type Type::Map(Type element) {
  Type t = List(std::move(element));
  t.kind_ = TypeKind::Map;
  return t;
}

Type Type::Object(Attributes attributes, std::set<std::string> optional) {
  auto node = std::make_shared<Node>();
  // One dynamic attribute at any depth marks the whole object, since each attribute reports its
  // own cached flag. An object without attributes has no dynamic part.
  for (const auto& [_, at] : attributes) node->dynamic = node->dynamic || at.hasDynamic();
  node->attributes = std::move(attributes);
  node->optional = std::move(optional);
  Type t;
  t.kind_ = TypeKind::Object;
  t.node_ = std::move(node);
  return t;
}

Type Type::Tuple(std::vector<Type> elements) {
  auto node = std::make_shared<Node>();
  for (const auto& et : elements) node->dynamic = node->dynamic || et.hasDynamic();
  node->tuple = std::move(elements);
  Type t;
  t.kind_ = TypeKind::Tuple;
  t.node_ = std::move(node);
  return t;
}

// Gives the dynamic type instead of failing when this is not a collection, so recursive callers
// need no check of their own. The reference points into the shared node and lasts as long as some
// Type still holds that node.
const Type& Type::element() const {
  if (isCollection() && node_) return node_->element;
  return dynamicType();
}
const Type::Attributes& Type::attributes() const {
  if (kind_ == TypeKind::Object && node_) return node_->attributes;
  return noTypeAttributes();
}
// The result points into the shared node and is null when the name is missing or when this type is
// not an object, because attributes() is then empty.
const Type* Type::attribute(std::string_view name) const {
  const auto& attrs = attributes();
  auto it = attrs.find(name);
  return it == attrs.end() ? nullptr : &it->second;
}
const std::set<std::string>& Type::optionalAttributes() const {
  if (kind_ == TypeKind::Object && node_) return node_->optional;
  return noNames();
}
const std::vector<Type>& Type::tupleElements() const {
  if (kind_ == TypeKind::Tuple && node_) return node_->tuple;
  return noTypes();
}

bool Type::hasDynamic() const {
  if (kind_ == TypeKind::Dynamic) return true;
  return node_ && node_->dynamic;
}

// Asks whether a value of the concrete type fits this one, with dynamic on this side matching
// anything. The test is one-way: list of dynamic accepts list of string, but list of string
// rejects list of dynamic, because the element kinds differ.
bool Type::accepts(const Type& concrete) const {
  if (kind_ == TypeKind::Dynamic) return true;
  if (kind_ != concrete.kind_) return false;
  switch (kind_) {
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Map:
      return element().accepts(concrete.element());
    case TypeKind::Object: {
      const auto& a = attributes();
      const auto& b = concrete.attributes();
      if (a.size() != b.size()) return false;
      // Sizes are equal here, so both maps can be walked in step without testing the second for
      // its end. This needs both to iterate in the same key order; the first differing name then
      // proves the key sets differ. Optional names are ignored here, unlike in equality.
      for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia->first != ib->first || !ia->second.accepts(ib->second)) return false;
      }
      return true;
    }
    case TypeKind::Tuple: {
      const auto& a = tupleElements();
      const auto& b = concrete.tupleElements();
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a[i].accepts(b[i])) return false;
      }
      return true;
    }
    default:
      return true;
  }
}

bool operator==(const Type& a, const Type& b) {
  if (a.kind_ != b.kind_) return false;
  // Copies share a node and compare equal without a walk. Two primitive types also end here, since
  // neither has a node.
  if (a.node_ == b.node_) return true;
  switch (a.kind_) {
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Map:
      return a.element() == b.element();
    case TypeKind::Object:
      // Two objects with the same attributes are still different types when their optional names
      // differ.
      return a.attributes() == b.attributes() && a.optionalAttributes() == b.optionalAttributes();
    case TypeKind::Tuple:
      return a.tupleElements() == b.tupleElements();
    default:
      return true;
  }
}

namespace internal {

void appendJSONString(std::string& out, std::string_view raw) {
  // Invalid UTF-8 becomes U+FFFD, as Go's JSON encoder writes it.
  std::string valid = validUTF8(raw);
  std::string_view s = valid;
  out.push_back('"');
  // Bytes are read as unsigned so that UTF-8 bytes from 0x80 up are copied through. As signed
  // values they could be negative and would fall into the control character branch below.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace internal

// Writes a primitive as a bare string and any other type as an array led by its kind name,
// appending to one shared buffer as it recurses. An object with an optional string attribute a
// gives ["object",{"a":"string"},["a"]]. typeFromJSON reads the same forms back.
static void typeJSON(const Type& t, std::string& out) {
  switch (t.kind()) {
    case TypeKind::String: out += "\"string\""; return;
    case TypeKind::Number: out += "\"number\""; return;
    case TypeKind::Bool: out += "\"bool\""; return;
    case TypeKind::Dynamic: out += "\"dynamic\""; return;
    case TypeKind::List: out += "[\"list\","; typeJSON(t.element(), out); out += "]"; return;
    case TypeKind::Set: out += "[\"set\","; typeJSON(t.element(), out); out += "]"; return;
    case TypeKind::Map: out += "[\"map\","; typeJSON(t.element(), out); out += "]"; return;
    case TypeKind::Object: {
      out += "[\"object\",{";
      bool first = true;
      for (const auto& [name, at] : t.attributes()) {
        if (!first) out += ",";
        first = false;
        internal::appendJSONString(out, name);
        out += ":";
        typeJSON(at, out);
      }
      out += "}";
      // The third array item appears only when there are optional names, so an object without them
      // has two items. The reader accepts both lengths.
      if (!t.optionalAttributes().empty()) {
        out += ",[";
        first = true;
        for (const auto& name : t.optionalAttributes()) {
          if (!first) out += ",";
          first = false;
          internal::appendJSONString(out, name);
        }
        out += "]";
      }
      out += "]";
      return;
    }
    case TypeKind::Tuple: {
      out += "[\"tuple\",[";
      bool first = true;
      for (const auto& et : t.tupleElements()) {
        if (!first) out += ",";
        first = false;
        typeJSON(et, out);
      }
      out += "]]";
      return;
    }
  }
}

std::string Type::toJSON() const {
  std::string out;
  typeJSON(*this, out);
  return out;
}

// Reverses typeJSON by recursive descent. An error from a nested type is returned unchanged at
// once, so no partly built type gets out.
static base::Result<Type> typeFromJSON(const nlohmann::json& j, int depth) {
  // Bounds the recursion, and with it the stack used by nested input. The outermost type is at
  // depth 0, so depth 100 is still accepted and 101 is refused.
  if (depth > 100) return base::fail(base::newError("type description nested too deeply"));
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (s == "string") return Type::String();
    if (s == "number") return Type::Number();
    if (s == "bool") return Type::Bool();
    if (s == "dynamic") return Type::Dynamic();
    return base::fail(base::newError("invalid primitive type name " + base::quote(s)));
  }
  // The order of these tests matters: the array must be known to have an item before j[0] is read,
  // and that item must be a string before get_ref, which throws on a type mismatch.
  if (!j.is_array() || j.empty() || !j[0].is_string()) {
    return base::fail(base::newError("invalid complex type description"));
  }
  const auto& kind = j[0].get_ref<const std::string&>();
  if (kind == "list" || kind == "set" || kind == "map") {
    if (j.size() != 2) return base::fail(base::newError("invalid " + kind + " type description"));
    auto et = typeFromJSON(j[1], depth + 1);
    if (!et) return et;
    if (kind == "list") return Type::List(*et);
    if (kind == "set") return Type::Set(*et);
    return Type::Map(*et);
  }
  if (kind == "object") {
    // The size is checked before j[1] is touched, because indexing a const JSON array past its end
    // is undefined.
    if ((j.size() != 2 && j.size() != 3) || !j[1].is_object()) {
      return base::fail(base::newError("invalid object type description"));
    }
    Type::Attributes attrs;
    for (auto it = j[1].begin(); it != j[1].end(); ++it) {
      auto at = typeFromJSON(it.value(), depth + 1);
      if (!at) return at;
      attrs.emplace(it.key(), *at);
    }
    std::set<std::string> optional;
    if (j.size() == 3) {
      if (!j[2].is_array()) return base::fail(base::newError("invalid optional attribute list"));
      for (const auto& n : j[2]) {
        // An optional name must be one of the attributes read above, so the attribute map has to
        // be complete before this loop. A repeated name is harmless, as the set keeps one copy.
        if (!n.is_string() || !attrs.contains(n.get_ref<const std::string&>())) {
          return base::fail(base::newError("invalid optional attribute name"));
        }
        optional.insert(n.get<std::string>());
      }
    }
    return Type::Object(std::move(attrs), std::move(optional));
  }
  if (kind == "tuple") {
    if (j.size() != 2 || !j[1].is_array()) return base::fail(base::newError("invalid tuple type description"));
    std::vector<Type> elems;
    for (const auto& e : j[1]) {
      auto et = typeFromJSON(e, depth + 1);
      if (!et) return et;
      elems.push_back(*et);
    }
    return Type::Tuple(std::move(elems));
  }
  return base::fail(base::newError("invalid complex type kind " + base::quote(kind)));
}

base::Result<Type> Type::fromJSON(std::string_view json) {
  // With exceptions off, bad syntax yields a discarded value instead of a throw. It is turned into
  // an ordinary error before the descent starts.
  nlohmann::json j = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return base::fail(base::newError("invalid type JSON"));
  return typeFromJSON(j, 0);
}

// Short wording used in conformance errors. Collections name their element type, as in "list of
// string", but object and tuple are not expanded, which keeps messages to one phrase.
std::string Type::friendlyName() const {
  switch (kind_) {
    case TypeKind::String: return "string";
    case TypeKind::Number: return "number";
    case TypeKind::Bool: return "bool";
    case TypeKind::Dynamic: return "dynamic";
    case TypeKind::List: return "list of " + element().friendlyName();
    case TypeKind::Set: return "set of " + element().friendlyName();
    case TypeKind::Map: return "map of " + element().friendlyName();
    case TypeKind::Object: return "object";
    case TypeKind::Tuple: return "tuple";
  }
  return "dynamic";
}

// Renders the type as a Go expression of the cty library, recursing into elements and attributes.
// Empty objects and tuples use that library's own named constants instead of an empty literal.
std::string Type::goString() const {
  switch (kind_) {
    case TypeKind::String: return "cty.String";
    case TypeKind::Number: return "cty.Number";
    case TypeKind::Bool: return "cty.Bool";
    case TypeKind::Dynamic: return "cty.DynamicPseudoType";
    case TypeKind::List: return "cty.List(" + element().goString() + ")";
    case TypeKind::Set: return "cty.Set(" + element().goString() + ")";
    case TypeKind::Map: return "cty.Map(" + element().goString() + ")";
    case TypeKind::Object: {
      if (attributes().empty()) return "cty.EmptyObject";
      std::string out = "cty.Object(map[string]cty.Type{";
      bool first = true;
      for (const auto& [n, t] : attributes()) {
        if (!first) out += ", ";
        first = false;
        out += base::quote(n) + ":" + t.goString();
      }
      return out + "})";
    }
    case TypeKind::Tuple: {
      if (tupleElements().empty()) return "cty.EmptyTuple";
      std::string out = "cty.Tuple([]cty.Type{";
      bool first = true;
      for (const auto& t : tupleElements()) {
        if (!first) out += ", ";
        first = false;
        out += t.goString();
      }
      return out + "})";
    }
  }
  return "cty.DynamicPseudoType";
}

// ---------------------------------------------------------------------------------------------
// Decimal

namespace {
// Bounds the size of a parsed number, and so the length of the plain text toString() can produce
// from it.
constexpr std::int64_t kMaxExponent = 100000;

// Builds a decimal from a sign, a digit string (may have leading/trailing zeros) and an exponent.
void normalize(std::string& digits, std::int64_t& exp, bool& negative) {
  std::size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  digits.erase(0, lead);
  std::size_t trail = 0;
  while (trail < digits.size() && digits[digits.size() - 1 - trail] == '0') ++trail;
  digits.resize(digits.size() - trail);
  // Each trailing zero removed multiplies the remaining digits by ten less, so the exponent makes
  // up for it: "00120" with exponent 0 becomes "12" with exponent 1. Leading zeros carry no value
  // and need no correction.
  exp += static_cast<std::int64_t>(trail);
  // Nothing but zeros was given. Zero has one form, with no digits, exponent 0 and no sign, so
  // "-0" and "0.00" end up equal to "0".
  if (digits.empty()) {
    exp = 0;
    negative = false;
  }
}
}  // namespace

struct DecimalAccess {
  // Finite non-zero decimals are built here, which guarantees digits with no zero at either end.
  // Normalising has to come before the exponent is narrowed to 32 bits, since stripping zeros
  // raises it.
  static Decimal make(bool negative, std::string digits, std::int64_t exp, bool fromFloat) {
    normalize(digits, exp, negative);
    Decimal d;
    d.negative_ = negative;
    d.digits_ = std::move(digits);
    d.exp_ = static_cast<std::int32_t>(exp);
    d.fromFloat_ = fromFloat;
    return d;
  }
  static Decimal inf(bool negative) {
    Decimal d;
    d.kind_ = negative ? Decimal::Kind::NegInf : Decimal::Kind::PosInf;
    d.negative_ = negative;
    d.fromFloat_ = true;
    return d;
  }
  static const std::string& digits(const Decimal& d) { return d.digits_; }
  static std::int32_t exp(const Decimal& d) { return d.exp_; }
};

Decimal Decimal::fromInt64(std::int64_t v) {
  bool neg = v < 0;
  // The magnitude is formed in unsigned arithmetic because negating the smallest int64 would
  // overflow. That value gives 9223372036854775808 here.
  std::uint64_t mag = neg ? (~static_cast<std::uint64_t>(v) + 1) : static_cast<std::uint64_t>(v);
  return DecimalAccess::make(neg, std::to_string(mag), 0, false);
}

Decimal Decimal::fromUint64(std::uint64_t v) { return DecimalAccess::make(false, std::to_string(v), 0, false); }

// Parses "[-]d[.ddd]e[+-]x" / "[-]ddd[.ddd]" into digits and exponent. Returns false on bad syntax.
static bool parseDecimalText(std::string_view s, bool& neg, std::string& digits, std::int64_t& exp) {
  std::size_t i = 0;
  neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    neg = s[i] == '-';
    ++i;
  }
  digits.clear();
  exp = 0;
  bool any = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    digits.push_back(s[i++]);
    any = true;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      digits.push_back(s[i++]);
      --exp;
      any = true;
    }
  }
  if (!any) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
      eneg = s[i] == '-';
      ++i;
    }
    std::int64_t e = 0;
    bool edig = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Stops growing once it reaches a million, so a long exponent is at most 9999999 and cannot
      // overflow. That is still far above kMaxExponent, so the range check in parse() sees it as
      // too large. The remaining digits are consumed so the syntax check stays correct.
      if (e < 10 * kMaxExponent) e = e * 10 + (s[i] - '0');
      ++i;
      edig = true;
    }
    if (!edig) return false;
    exp += eneg ? -e : e;
  }
  // Leftover characters after a valid prefix make the whole text invalid.
  return i == s.size();
}

Decimal Decimal::fromDouble(double v) {
  // There is no form for NaN, so it becomes the default Decimal. Zero is handled separately below
  // and loses its sign.
  if (std::isnan(v)) return Decimal();
  if (std::isinf(v)) return DecimalAccess::inf(v < 0);
  if (v == 0) {
    Decimal d;
    d.fromFloat_ = true;
    return d;
  }
  char buf[64];
  // Without a precision, to_chars writes the shortest digits that read back as the same double.
  // 1500.0 comes out as 1.5e+03, which is stored as "15" with exponent 2.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  bool neg;
  std::string digits;
  std::int64_t exp;
  parseDecimalText(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)), neg, digits, exp);
  return DecimalAccess::make(neg, std::move(digits), exp, true);
}

base::Result<Decimal> Decimal::parse(std::string_view text) {
  if (text == "Infinity" || text == "+Infinity" || text == "Inf" || text == "+Inf") return DecimalAccess::inf(false);
  if (text == "-Infinity" || text == "-Inf") return DecimalAccess::inf(true);
  bool neg;
  std::string digits;
  std::int64_t exp;
  if (!parseDecimalText(text, neg, digits, exp)) {
    return base::fail(base::newError("invalid number " + base::quote(text)));
  }
  Decimal d = DecimalAccess::make(neg, std::move(digits), exp, false);
  // Zero passes whatever its exponent, as normalising has already cleared it. Otherwise both the
  // exponent as written and the position of the leading digit must be in range: 1e99999 has 99999
  // + 1 = 100000 and passes, while 1e100000 has 100001 and is refused.
  if (!d.digits_.empty() &&
      (exp > kMaxExponent || exp < -kMaxExponent ||
       std::abs(static_cast<std::int64_t>(d.exp_) + static_cast<std::int64_t>(d.digits_.size())) > kMaxExponent)) {
    return base::fail(base::newError("number out of range " + base::quote(text)));
  }
  return d;
}

bool Decimal::isNegative() const noexcept { return kind_ == Kind::NegInf || (kind_ == Kind::Finite && negative_); }

// The exponent alone decides this because the digits have no trailing zeros: 100 is "1" with
// exponent 2, while 1.50 is "15" with exponent -1.
bool Decimal::isInteger() const noexcept { return kind_ == Kind::Finite && exp_ >= 0; }

std::optional<std::uint64_t> Decimal::toUint64() const {
  if (!isInteger() || negative_) return std::nullopt;
  // The largest uint64 has 20 digits. This rejects huge exponents before the loop that would
  // otherwise multiply once for each of them; 20-digit numbers that are too large are caught in
  // mulAdd.
  if (digits_.size() + static_cast<std::size_t>(exp_) > 20) return std::nullopt;
  std::uint64_t v = 0;
  auto mulAdd = [&](unsigned d) {
    // Tests before multiplying, since unsigned overflow would wrap silently. The integer division
    // makes the bound exact: v * 10 + d fits precisely when v is not above this quotient.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
    return true;
  };
  for (char c : digits_) {
    if (!mulAdd(static_cast<unsigned>(c - '0'))) return std::nullopt;
  }
  for (std::int32_t i = 0; i < exp_; ++i) {
    if (!mulAdd(0)) return std::nullopt;
  }
  return v;
}

std::optional<std::int64_t> Decimal::toInt64() const {
  if (!isInteger()) return std::nullopt;
  bool neg = negative_;
  Decimal mag = *this;
  // toUint64() refuses negative numbers, so the sign is cleared on a copy and applied again at the
  // end.
  mag.negative_ = false;
  auto u = mag.toUint64();
  if (!u) return std::nullopt;
  if (!neg) {
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(*u);
  }
  // The negative range reaches one further than the positive, so a magnitude of
  // 9223372036854775808 is allowed here. The negation below is done unsigned for the same reason.
  if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
  return static_cast<std::int64_t>(~*u + 1);
}

double Decimal::toDouble() const {
  if (kind_ == Kind::PosInf) return std::numeric_limits<double>::infinity();
  if (kind_ == Kind::NegInf) return -std::numeric_limits<double>::infinity();
  if (digits_.empty()) return 0.0;
  // The text holds no decimal point, so strtod reads it the same way in any locale. Numbers too
  // large for a double come back infinite and tiny ones may become zero, which isExactDouble()
  // relies on.
  std::string text = (negative_ ? "-" : "") + digits_ + "e" + std::to_string(exp_);
  return std::strtod(text.c_str(), nullptr);
}

bool Decimal::isExactDouble() const {
  if (kind_ != Kind::Finite || digits_.empty()) return true;
  double d = toDouble();
  if (std::isinf(d)) return false;
  if (d == 0) return false;  // underflow
  // A decimal made from a double holds its shortest digits, not its full expansion, so the
  // comparison below would wrongly reject it. A double 0.1 therefore counts as exact, while "0.1"
  // read by parse() does not.
  if (fromFloat_) return true;
  // The exact expansion of a double has at most 767 significant digits; glibc prints it exactly.
  static thread_local char buf[1200];
  std::snprintf(buf, sizeof buf, "%.1100e", d);
  bool neg;
  std::string digits;
  std::int64_t exp;
  if (!parseDecimalText(buf, neg, digits, exp)) return false;
  // The printed text is padded with zeros, so it must be normalised before comparing with the
  // stored form. For 0.5 both sides are "5" with exponent -1.
  normalize(digits, exp, neg);
  return digits == digits_ && exp == exp_;
}

// Writes plain notation without an exponent, in one of three layouts. "15" with exponent 2 gives
// 1500, "15" with exponent -1 gives 1.5, and "5" with exponent -3 gives 0.005. hashValue() uses
// this text, so equal decimals must print alike.
std::string Decimal::toString() const {
  if (kind_ == Kind::PosInf) return "Infinity";
  if (kind_ == Kind::NegInf) return "-Infinity";
  if (digits_.empty()) return "0";
  std::string out = negative_ ? "-" : "";
  if (exp_ >= 0) {
    out += digits_;
    out.append(static_cast<std::size_t>(exp_), '0');
    return out;
  }
  std::size_t frac = static_cast<std::size_t>(-static_cast<std::int64_t>(exp_));
  if (frac >= digits_.size()) {
    out += "0.";
    out.append(frac - digits_.size(), '0');
    out += digits_;
  } else {
    out += digits_.substr(0, digits_.size() - frac);
    out += ".";
    out += digits_.substr(digits_.size() - frac);
  }
  return out;
}

int Decimal::compare(const Decimal& o) const {
  // Orders the classes from negative infinity through negative, zero and positive to positive
  // infinity. Different ranks settle the result, and equal ranks need the digits only for finite
  // non-zero numbers.
  auto rank = [](const Decimal& d) {
    if (d.kind_ == Kind::NegInf) return -2;
    if (d.kind_ == Kind::PosInf) return 2;
    if (d.digits_.empty()) return 0;
    return d.negative_ ? -1 : 1;
  };
  int ra = rank(*this), rb = rank(o);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra != 1 && ra != -1) return 0;
  // Same sign, both non-zero finite: compare magnitudes.
  int mag;
  // This is the place of the leading digit, which is not zero, so the larger one has the larger
  // magnitude: 120 is "12" with exponent 1 and gives 3, while 99 gives 2.
  std::int64_t ta = static_cast<std::int64_t>(digits_.size()) + exp_;
  std::int64_t tb = static_cast<std::int64_t>(o.digits_.size()) + o.exp_;
  if (ta != tb) {
    mag = ta < tb ? -1 : 1;
  } else {
    std::size_t n = std::max(digits_.size(), o.digits_.size());
    mag = 0;
    for (std::size_t i = 0; i < n && mag == 0; ++i) {
      // With leading digits aligned, the shorter number reads as padded with zeros: 1.2 against
      // 1.25 is decided at the third digit, '0' against '5'.
      char a = i < digits_.size() ? digits_[i] : '0';
      char b = i < o.digits_.size() ? o.digits_[i] : '0';
      if (a != b) mag = a < b ? -1 : 1;
    }
  }
  return ra > 0 ? mag : -mag;
}

// ---------------------------------------------------------------------------------------------
// Value

struct Value::Node {
  // A node fills only what its value's kind needs, so elements and attributes are both empty for a
  // string, number or bool. Walks over both can therefore skip the kind check.
  std::string str;
  Decimal num;
  bool b = false;
  Elements elements;
  Attributes attributes;
  std::unique_ptr<Refinements> refinements;  // unknowns only
};

namespace {
const Value::Elements& noElements() {
  static const Value::Elements e;
  return e;
}
const Value::Attributes& noAttributes() {
  static const Value::Attributes a;
  return a;
}
const Refinements& noRefinements() {
  static const Refinements r;
  return r;
}
const std::string& emptyString() {
  static const std::string s;
  return s;
}
const Decimal& zeroDecimal() {
  static const Decimal d;
  return d;
}
}  // namespace

Value::Value() = default;

Value Value::Null(Type type) {
  Value v;
  v.type_ = std::move(type);
  v.state_ = State::Null;
  return v;
}

Value Value::Unknown(Type type, Refinements refinements) {
  Value v;
  v.type_ = std::move(type);
  v.state_ = State::Unknown;
  // A plain unknown gets no node at all, so readers must test the pointer before using it.
  if (!refinements.empty()) {
    auto node = std::make_shared<Node>();
    node->refinements = std::make_unique<Refinements>(std::move(refinements));
    v.node_ = std::move(node);
  }
  return v;
}

Value Value::StringVal(std::string s) {
  Value v;
  v.type_ = Type::String();
  v.state_ = State::Known;
  auto node = std::make_shared<Node>();
  node->str = std::move(s);
  v.node_ = std::move(node);
  return v;
}

Value Value::NumberVal(Decimal n) {
  Value v;
  v.type_ = Type::Number();
  v.state_ = State::Known;
  auto node = std::make_shared<Node>();
  node->num = std::move(n);
  v.node_ = std::move(node);
  return v;
}

Value Value::BoolVal(bool b) {
  // The two possible nodes are built once and shared, so a bool needs no allocation and equal
  // bools match by pointer.
  static const auto trueNode = [] {
    auto n = std::make_shared<Node>();
    n->b = true;
    return std::shared_ptr<const Node>(n);
  }();
  static const auto falseNode = std::shared_ptr<const Node>(std::make_shared<Node>());
  Value v;
  v.type_ = Type::Bool();
  v.state_ = State::Known;
  v.node_ = b ? trueNode : falseNode;
  return v;
}

static Type elementTypeOf(const Type& declared, const Value::Elements& elems) {
  // A dynamic declaration takes the type of the first element only; the others are not compared
  // with it. With no elements there is nothing to learn from, and the type stays dynamic.
  if (declared.isDynamic() && !elems.empty()) return elems.front().type();
  return declared;
}

Value Value::ListVal(Type element, Elements elements) {
  Value v;
  // The element type is read from the elements, so this has to happen before they are moved into
  // the node.
  v.type_ = Type::List(elementTypeOf(element, elements));
  v.state_ = State::Known;
  auto node = std::make_shared<Node>();
  node->elements = std::move(elements);
  v.node_ = std::move(node);
  return v;
}

namespace {

// A hash that agrees with Value equality: equal values hash alike (sets without regard to order,
// numbers by their decimal text, refinements ignored).
std::size_t hashValue(const Value& v) {
  // Depends on order, so the same elements in another order normally give another hash. That suits
  // lists and tuples, but sets need the sum below.
  auto mix = [](std::size_t h, std::size_t x) { return h ^ (x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); };
  std::size_t h = mix(static_cast<std::size_t>(v.type().kind()), v.isKnown() ? 1 : v.isNull() ? 2 : 3);
  // Nulls and unknowns hash by kind and state alone. This agrees with equality, which looks at no
  // contents for them either.
  if (!v.isKnown()) return h;
  switch (v.type().kind()) {
    case TypeKind::String: return mix(h, std::hash<std::string>{}(v.asString()));
    case TypeKind::Number: return mix(h, std::hash<std::string>{}(v.asNumber().toString()));
    case TypeKind::Bool: return mix(h, v.asBool() ? 1 : 0);
    case TypeKind::List:
    case TypeKind::Tuple:
      for (const auto& e : v.elements()) h = mix(h, hashValue(e));
      return h;
    case TypeKind::Set: {
      std::size_t sum = 0;
      // Addition gives the same total in any order, matching set equality, which ignores order.
      for (const auto& e : v.elements()) sum += hashValue(e);
      return mix(h, sum);
    }
    case TypeKind::Map:
    case TypeKind::Object:
      for (const auto& [k, e] : v.attributes()) h = mix(mix(h, std::hash<std::string>{}(k)), hashValue(e));
      return h;
    case TypeKind::Dynamic: return h;
  }
  return h;
}

}  // namespace

// Removes duplicates while keeping the order of first appearance, so a, b, a becomes a, b. The
// hash only narrows the candidates and equality decides. Nulls count as wholly known, so equal
// nulls collapse into one.
Value Value::SetVal(Type element, Elements elements) {
  Elements unique;
  unique.reserve(elements.size());
  std::unordered_multimap<std::size_t, std::size_t> seen;  // hash -> index in unique
  seen.reserve(elements.size());
  for (auto& e : elements) {
    // An element that is not wholly known may turn into any value: it never equals another element,
    // not even another unknown one, so the set keeps each (as Terraform does).
    if (!e.isWhollyKnown()) {
      unique.push_back(std::move(e));
      continue;
    }
    std::size_t h = hashValue(e);
    bool dup = false;
    for (auto [it, end] = seen.equal_range(h); it != end; ++it) {
      if (unique[it->second] == e) {
        dup = true;
        break;
      }
    }
    if (dup) continue;
    // The size before the append is the index the element is about to get, so this line must come
    // before the push.
    seen.emplace(h, unique.size());
    unique.push_back(std::move(e));
  }
  Value v;
  // The type is taken from the kept elements, because those in the argument have been moved from
  // by now.
  v.type_ = Type::Set(elementTypeOf(element, unique));
  v.state_ = State::Known;
  auto node = std::make_shared<Node>();
  node->elements = std::move(unique);
  v.node_ = std::move(node);
  return v;
}

Value Value::MapVal(Type element, Attributes entries) {
  Type et = element;
  // A dynamic element type is replaced by that of the first entry in map order; an empty map keeps
  // it dynamic.
  if (et.isDynamic() && !entries.empty()) et = entries.begin()->second.type();
  Value v;
  v.type_ = Type::Map(et);
  v.state_ = State::Known;
  auto node = std::make_shared<Node>();
  node->attributes = std::move(entries);
  v.node_ = std::move(node);
  return v;
}

Value Value::ObjectVal(Attributes attributes) {
  Type::Attributes types;
  for (const auto& [n, a] : attributes) types.emplace(n, a.type());
  Value v;
  v.type_ = Type::Object(std::move(types));
  v.state_ = State::Known;
  auto node = std::make_shared<Node>();
  node->attributes = std::move(attributes);
  v.node_ = std::move(node);
  return v;
}

// Shapes the attributes to a declared object type. Missing ones become typed nulls, and names the
// type does not declare are dropped. If the given type is not an object it declares nothing, so
// the result is an empty object.
Value Value::ObjectVal(const Type& type, Attributes attributes) {
  Attributes filled;
  bool sameTypes = type.isObject();
  for (const auto& [n, t] : type.attributes()) {
    auto it = attributes.find(n);
    if (it == attributes.end()) {
      filled.emplace(n, Null(t));
    } else if (!t.hasDynamic() && it->second.type().isDynamic() && !it->second.isKnown()) {
      // A null or unknown without a type of its own takes the declared one, which changes only its
      // label. Known values keep the type they have.
      filled.emplace(n, it->second.withType(t));
    } else {
      // Must run before the move below, which empties the value. A declared type with a dynamic
      // part also forces a rebuild: if a is declared dynamic and holds a string, the object's type
      // ends up with a as string.
      sameTypes = sameTypes && !t.hasDynamic() && it->second.type() == t;
      filled.emplace(n, std::move(it->second));
    }
  }
  if (!sameTypes) return ObjectVal(std::move(filled));
  // Every attribute has its declared type: the object has the given type (no type to rebuild).
  Value v;
  v.type_ = type;
  v.state_ = State::Known;
  auto node = std::make_shared<Node>();
  node->attributes = std::move(filled);
  v.node_ = std::move(node);
  return v;
}

Value Value::TupleVal(Elements elements) {
  std::vector<Type> types;
  types.reserve(elements.size());
  for (const auto& e : elements) types.push_back(e.type());
  Value v;
  v.type_ = Type::Tuple(std::move(types));
  v.state_ = State::Known;
  auto node = std::make_shared<Node>();
  node->elements = std::move(elements);
  v.node_ = std::move(node);
  return v;
}

// A null counts as known, while one unknown at any depth makes the whole value not wholly known.
// SetVal() uses this to choose which elements may be deduplicated.
bool Value::isWhollyKnown() const {
  if (state_ == State::Unknown) return false;
  if (state_ == State::Null || !node_) return true;
  for (const auto& e : node_->elements) {
    if (!e.isWhollyKnown()) return false;
  }
  for (const auto& [_, a] : node_->attributes) {
    if (!a.isWhollyKnown()) return false;
  }
  return true;
}

// The typed readers return an empty or zero default when the value is null, unknown or of another
// kind, so callers that must tell these apart have to test the state first.
const std::string& Value::asString() const {
  return (state_ == State::Known && node_ && type_.kind() == TypeKind::String) ? node_->str : emptyString();
}
const Decimal& Value::asNumber() const {
  return (state_ == State::Known && node_ && type_.kind() == TypeKind::Number) ? node_->num : zeroDecimal();
}
bool Value::asBool() const { return state_ == State::Known && node_ && type_.kind() == TypeKind::Bool && node_->b; }

const Value::Elements& Value::elements() const {
  return (state_ == State::Known && node_) ? node_->elements : noElements();
}
const Value::Attributes& Value::attributes() const {
  return (state_ == State::Known && node_) ? node_->attributes : noAttributes();
}
const Value* Value::get(std::string_view name) const {
  const auto& attrs = attributes();
  auto it = attrs.find(name);
  return it == attrs.end() ? nullptr : &it->second;
}
// Counts members only. A string gives 0, not its length, and so do nulls and unknowns.
std::size_t Value::length() const {
  if (state_ != State::Known || !node_) return 0;
  switch (type_.kind()) {
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Tuple:
      return node_->elements.size();
    case TypeKind::Map:
    case TypeKind::Object:
      return node_->attributes.size();
    default:
      return 0;
  }
}

const Refinements& Value::refinements() const {
  return (state_ == State::Unknown && node_ && node_->refinements) ? *node_->refinements : noRefinements();
}

// Replaces the type and shares the contents, converting nothing. A known value therefore has to
// match the new type already; an unknown keeps its refinements.
Value Value::withType(Type type) const {
  Value v = *this;
  v.type_ = std::move(type);
  return v;
}

bool operator==(const Value& a, const Value& b) {
  if (a.state_ != b.state_) return false;
  if (!(a.type_ == b.type_)) return false;
  // Two nulls, or two unknowns, of the same type are equal, and refinements play no part. This is
  // structural equality: it does not say that two unknowns will turn out the same.
  if (a.state_ != Value::State::Known) return true;
  if (a.node_ == b.node_) return true;
  switch (a.type_.kind()) {
    case TypeKind::String: return a.node_->str == b.node_->str;
    case TypeKind::Number: return a.node_->num == b.node_->num;
    case TypeKind::Bool: return a.node_->b == b.node_->b;
    case TypeKind::List:
    case TypeKind::Tuple:
      return a.node_->elements == b.node_->elements;
    case TypeKind::Set: {
      const auto& ea = a.node_->elements;
      const auto& eb = b.node_->elements;
      if (ea.size() != eb.size()) return false;
      // Each element of a matched with an unused equal element of b, looked up by hash.
      std::unordered_multimap<std::size_t, std::size_t> byHash;
      byHash.reserve(eb.size());
      for (std::size_t i = 0; i < eb.size(); ++i) byHash.emplace(hashValue(eb[i]), i);
      // Each element of b may be matched once, because a set can hold several equal unknowns.
      // Without this, {unknown, unknown} would equal {unknown, "x"}, as both unknowns would match
      // the same one.
      std::vector<bool> used(eb.size(), false);
      for (const auto& x : ea) {
        bool found = false;
        for (auto [it, end] = byHash.equal_range(hashValue(x)); it != end; ++it) {
          if (!used[it->second] && x == eb[it->second]) {
            used[it->second] = true;
            found = true;
            break;
          }
        }
        if (!found) return false;
      }
      return true;
    }
    case TypeKind::Map:
    case TypeKind::Object:
      return a.node_->attributes == b.node_->attributes;
    case TypeKind::Dynamic:
      return true;
  }
  return false;
}

static std::string numberGoString(const Decimal& n) {
  // The tests run from the plainest form to the most general: integers that fit int64, infinities,
  // numbers a double holds, and then quoted text. So "0.1" from parse() prints as
  // MustParseNumberVal, but a double 0.1 prints as NumberFloatVal.
  if (auto i = n.toInt64()) return "cty.NumberIntVal(" + std::to_string(*i) + ")";
  if (n.isInfinite()) return n.isNegative() ? "cty.NegativeInfinity" : "cty.PositiveInfinity";
  if (n.isExactDouble()) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, n.toDouble());
    return "cty.NumberFloatVal(" + std::string(buf, res.ptr) + ")";
  }
  return "cty.MustParseNumberVal(" + base::quote(n.toString()) + ")";
}

// Renders the value as a Go cty expression, recursing into members. Null and unknown come first
// because they carry only a type, and empty collections spell out their element type since no
// member can show it.
std::string Value::goString() const {
  if (isNull()) return "cty.NullVal(" + type_.goString() + ")";
  if (isUnknown()) return "cty.UnknownVal(" + type_.goString() + ")";
  switch (type_.kind()) {
    case TypeKind::String: return "cty.StringVal(" + base::quote(asString()) + ")";
    case TypeKind::Number: return numberGoString(asNumber());
    case TypeKind::Bool: return asBool() ? "cty.True" : "cty.False";
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Tuple: {
      const char* name = type_.isList() ? "List" : type_.isSet() ? "Set" : "Tuple";
      if (elements().empty()) {
        if (type_.isTuple()) return "cty.EmptyTupleVal";
        return std::string("cty.") + name + "ValEmpty(" + type_.element().goString() + ")";
      }
      std::string out = std::string("cty.") + name + "Val([]cty.Value{";
      bool first = true;
      for (const auto& e : elements()) {
        if (!first) out += ", ";
        first = false;
        out += e.goString();
      }
      return out + "})";
    }
    case TypeKind::Map:
    case TypeKind::Object: {
      if (attributes().empty()) {
        if (type_.isObject()) return "cty.EmptyObjectVal";
        return "cty.MapValEmpty(" + type_.element().goString() + ")";
      }
      std::string out = type_.isMap() ? "cty.MapVal(map[string]cty.Value{" : "cty.ObjectVal(map[string]cty.Value{";
      bool first = true;
      for (const auto& [k, e] : attributes()) {
        if (!first) out += ", ";
        first = false;
        out += base::quote(k) + ":" + e.goString();
      }
      return out + "})";
    }
    case TypeKind::Dynamic:
      break;
  }
  return "cty.DynamicVal";
}

static base::Error conformError(const std::string& where, const std::string& what) {
  return base::newError(where.empty() ? what : where + ": " + what);
}

// Walks value and type together and returns the first mismatch, with an empty error meaning
// success. The path grows on the way down, giving messages such as ".rules[2].name: string
// required".
static base::Error conforms(const Value& v, const Type& t, const std::string& where) {
  if (t.isDynamic()) return {};
  if (!v.isKnown()) {
    // No contents to walk here, so the declared types are compared. An untyped null or unknown
    // fits any type.
    if (v.type().isDynamic() || t.accepts(v.type())) return {};
    return conformError(where, t.friendlyName() + " required");
  }
  // Only the kind is compared for known values, and the members are then checked one by one. An
  // empty list of strings therefore conforms to a list of numbers.
  if (v.type().kind() != t.kind()) return conformError(where, t.friendlyName() + " required");
  switch (t.kind()) {
    case TypeKind::List:
    case TypeKind::Set: {
      std::size_t i = 0;
      for (const auto& e : v.elements()) {
        // Set elements have no position, so their path gets no index.
        auto err = conforms(e, t.element(), where + (t.isList() ? "[" + std::to_string(i) + "]" : ""));
        if (err) return err;
        ++i;
      }
      return {};
    }
    case TypeKind::Map:
      for (const auto& [k, e] : v.attributes()) {
        auto err = conforms(e, t.element(), where + "[" + base::quote(k) + "]");
        if (err) return err;
      }
      return {};
    case TypeKind::Object: {
      for (const auto& [k, at] : t.attributes()) {
        const Value* a = v.get(k);
        // Optional names are not consulted: each declared attribute must be present, though it may
        // be null. Objects built by ObjectVal() with the same type meet this, as missing
        // attributes are filled with nulls.
        if (!a) return conformError(where, "attribute " + base::quote(k) + " is required");
        auto err = conforms(*a, at, where + "." + k);
        if (err) return err;
      }
      // The loop above finds missing attributes only, so this second pass is needed to find extra
      // ones.
      for (const auto& [k, _] : v.attributes()) {
        if (!t.attribute(k)) return conformError(where, "unsupported attribute " + base::quote(k));
      }
      return {};
    }
    case TypeKind::Tuple: {
      const auto& ts = t.tupleElements();
      if (ts.size() != v.elements().size()) {
        return conformError(where, "tuple required with " + std::to_string(ts.size()) + " elements");
      }
      for (std::size_t i = 0; i < ts.size(); ++i) {
        auto err = conforms(v.elements()[i], ts[i], where + "[" + std::to_string(i) + "]");
        if (err) return err;
      }
      return {};
    }
    default:
      return {};
  }
}

base::Error Value::conformsTo(const Type& type) const { return conforms(*this, type, ""); }

// The object itself is known and only its attributes are null, unlike a null of the object type. A
// type that is not an object gives an empty object.
Value ObjectOfNulls(const Type& objectType) {
  Value::Attributes attrs;
  for (const auto& [n, t] : objectType.attributes()) attrs.emplace(n, Value::Null(t));
  return Value::ObjectVal(std::move(attrs));
}

}  // namespace framework
