// Protocol values: Terraform's type system and the values that travel between Terraform and the
// provider (null, unknown with optional refinements, or known), with exact numbers.
//
// Types and values are immutable and cheap to copy (shared nodes). Known values always carry a
// concrete type; only a null or unknown value may have the type `dynamic` (its type is undecided).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/pkg/base/error.hpp"

namespace framework {

// ---------------------------------------------------------------------------------------------
// Types

enum class TypeKind { String, Number, Bool, List, Set, Map, Object, Tuple, Dynamic };

class Type {
 public:
  using Attributes = std::map<std::string, Type, std::less<>>;

  // The dynamic pseudo-type.
  Type();

  static Type String();
  static Type Number();
  static Type Bool();
  static Type Dynamic();
  static Type List(Type element);
  static Type Set(Type element);
  static Type Map(Type element);
  // An object type; `optional` names attributes that are optional in a type constraint (schemas do
  // not use it; it only shows in the type JSON).
  static Type Object(Attributes attributes, std::set<std::string> optional = {});
  static Type Tuple(std::vector<Type> elements);

  TypeKind kind() const noexcept { return kind_; }
  bool isPrimitive() const noexcept {
    return kind_ == TypeKind::String || kind_ == TypeKind::Number || kind_ == TypeKind::Bool;
  }
  // list, set or map
  bool isCollection() const noexcept {
    return kind_ == TypeKind::List || kind_ == TypeKind::Set || kind_ == TypeKind::Map;
  }
  bool isDynamic() const noexcept { return kind_ == TypeKind::Dynamic; }
  bool isList() const noexcept { return kind_ == TypeKind::List; }
  bool isSet() const noexcept { return kind_ == TypeKind::Set; }
  bool isMap() const noexcept { return kind_ == TypeKind::Map; }
  bool isObject() const noexcept { return kind_ == TypeKind::Object; }
  bool isTuple() const noexcept { return kind_ == TypeKind::Tuple; }

  // Element type of a list, set or map (dynamic for other kinds).
  const Type& element() const;
  // Attributes of an object type in name order (empty for other kinds).
  const Attributes& attributes() const;
  // The type of one object attribute, or nullptr.
  const Type* attribute(std::string_view name) const;
  const std::set<std::string>& optionalAttributes() const;
  // Element types of a tuple (empty for other kinds).
  const std::vector<Type>& tupleElements() const;

  // True when the type contains `dynamic` anywhere.
  bool hasDynamic() const;
  // True when a value of type `concrete` may stand where this type is expected: the same type, with
  // `dynamic` accepting any type at any depth.
  bool accepts(const Type& concrete) const;

  // Compact JSON as in the schema's `type` bytes: "string", ["list","string"],
  // ["object",{"a":"number"}], ["tuple",["string"]], "dynamic".
  std::string toJSON() const;
  static base::Result<Type> fromJSON(std::string_view json);
  // A short human text: "string", "list of string", "object", "map of number", "dynamic".
  std::string friendlyName() const;
  // Terraform's display of the type in messages: cty.String, cty.List(cty.String), ...
  std::string goString() const;

  friend bool operator==(const Type& a, const Type& b);
  friend bool operator!=(const Type& a, const Type& b) { return !(a == b); }

  struct Node;

 private:
  TypeKind kind_ = TypeKind::Dynamic;
  std::shared_ptr<const Node> node_;  // set for list/set/map/object/tuple
};

// ---------------------------------------------------------------------------------------------
// Exact numbers

// A Terraform number, kept exactly: a finite decimal of any length (integers beyond int64 and decimal
// fractions such as 12.345 survive unchanged), or +/- infinity.
//
// Equality follows Terraform's: two numbers are equal when their shortest decimal texts are equal, so a
// decimal compares equal to a float64 whose shortest text is the same decimal ("12.345" == 12.345).
class Decimal {
 public:
  Decimal() = default;  // zero
  static Decimal fromInt64(std::int64_t v);
  static Decimal fromUint64(std::uint64_t v);
  // A float64 (NaN is refused by returning zero; check std::isnan before). The number is the
  // shortest decimal that reads back as `v`, and remembers that it came from a float64.
  static Decimal fromDouble(double v);
  // Decimal text: [-+]digits[.digits][e[-+]digits], or "Infinity"/"-Infinity".
  static base::Result<Decimal> parse(std::string_view text);

  bool isZero() const noexcept { return kind_ == Kind::Finite && digits_.empty(); }
  bool isNegative() const noexcept;
  bool isInfinite() const noexcept { return kind_ != Kind::Finite; }
  bool isInteger() const noexcept;
  // True when the number came from a float64 (msgpack float, fromDouble).
  bool fromFloat64() const noexcept { return fromFloat_; }

  // The exact int64 / uint64, if the number is an integer in range.
  std::optional<std::int64_t> toInt64() const;
  std::optional<std::uint64_t> toUint64() const;
  // The nearest float64 (infinity when out of range).
  double toDouble() const;
  // True when toDouble() is exactly this number.
  bool isExactDouble() const;

  // Decimal digits without exponent, as Terraform writes numbers: "8080", "-0.5", "12.345",
  // "12345678901234567890123"; infinities as "Infinity" / "-Infinity".
  std::string toString() const;

  // -1, 0, 1
  int compare(const Decimal& other) const;
  friend bool operator==(const Decimal& a, const Decimal& b) { return a.compare(b) == 0; }
  friend bool operator!=(const Decimal& a, const Decimal& b) { return a.compare(b) != 0; }
  friend bool operator<(const Decimal& a, const Decimal& b) { return a.compare(b) < 0; }

 private:
  enum class Kind : std::uint8_t { Finite, PosInf, NegInf };
  // value = (negative_ ? -1 : 1) * digits_ * 10^exp_; digits_ has no leading or trailing zeros and is
  // empty for zero.
  Kind kind_ = Kind::Finite;
  bool negative_ = false;
  bool fromFloat_ = false;
  std::string digits_;
  std::int32_t exp_ = 0;
  friend struct DecimalAccess;
};

// ---------------------------------------------------------------------------------------------
// Refinements of unknown values (what Terraform may know about a value that is not yet known)

struct NumberBound {
  Decimal value;
  bool inclusive = true;
  friend bool operator==(const NumberBound&, const NumberBound&) = default;
};

struct Refinements {
  bool notNull = false;                       // key 1 (nullness false): definitely not null
  std::optional<std::string> stringPrefix;    // key 2
  std::optional<NumberBound> numberLower;     // key 3
  std::optional<NumberBound> numberUpper;     // key 4
  std::optional<std::int64_t> lengthLower;    // key 5 (inclusive)
  std::optional<std::int64_t> lengthUpper;    // key 6 (inclusive)

  bool empty() const noexcept {
    return !notNull && !stringPrefix && !numberLower && !numberUpper && !lengthLower && !lengthUpper;
  }
  friend bool operator==(const Refinements&, const Refinements&) = default;
};

// ---------------------------------------------------------------------------------------------
// Values

class Value {
 public:
  using Elements = std::vector<Value>;
  using Attributes = std::map<std::string, Value, std::less<>>;

  // A null value of type dynamic.
  Value();

  static Value Null(Type type);
  static Value Unknown(Type type, Refinements refinements = {});
  static Value StringVal(std::string s);
  static Value NumberVal(Decimal n);
  static Value NumberIntVal(std::int64_t n) { return NumberVal(Decimal::fromInt64(n)); }
  static Value NumberFloatVal(double n) { return NumberVal(Decimal::fromDouble(n)); }
  static Value BoolVal(bool b);
  // Collections: every element must have the element type (dynamic element types take the type of
  // the elements). Sets drop duplicate elements, keeping the first; their order is kept as given. Only
  // wholly known elements can be duplicates: an element that is or holds an unknown value is kept every
  // time, as it may become any value once known.
  static Value ListVal(Type element, Elements elements);
  static Value SetVal(Type element, Elements elements);
  static Value MapVal(Type element, Attributes entries);
  static Value EmptyList(Type element) { return ListVal(std::move(element), {}); }
  static Value EmptySet(Type element) { return SetVal(std::move(element), {}); }
  static Value EmptyMap(Type element) { return MapVal(std::move(element), {}); }
  // An object whose type is built from the attribute values' types.
  static Value ObjectVal(Attributes attributes);
  // An object of the given object type; attributes missing from `attributes` become nulls of their type.
  static Value ObjectVal(const Type& type, Attributes attributes);
  static Value TupleVal(Elements elements);

  const Type& type() const noexcept { return type_; }
  bool isNull() const noexcept { return state_ == State::Null; }
  bool isUnknown() const noexcept { return state_ == State::Unknown; }
  // Neither null nor unknown.
  bool isKnown() const noexcept { return state_ == State::Known; }
  // Known (or null) here and at every depth below.
  bool isWhollyKnown() const;
  // True when a null or unknown value appears anywhere (this value included).
  bool containsUnknown() const { return !isWhollyKnown(); }

  // Accessors for known values; calling one on the wrong kind returns an empty / default value.
  const std::string& asString() const;
  const Decimal& asNumber() const;
  bool asBool() const;
  // Elements of a list, set or tuple.
  const Elements& elements() const;
  // Entries of a map or attributes of an object, in key order.
  const Attributes& attributes() const;
  // One object attribute or map entry, or nullptr.
  const Value* get(std::string_view name) const;
  // Number of elements / entries (0 for null, unknown and primitives).
  std::size_t length() const;

  const Refinements& refinements() const;  // of an unknown value; empty otherwise

  // The same value with another type; for the codecs and conversion (no checks).
  Value withType(Type type) const;

  // Exact equality: same type, same null/unknown/known state, same content; sets compare without
  // regard to order; numbers by Decimal equality; refinements of unknowns are ignored. It compares the
  // values as they stand (as cty's RawEquals does): an unknown equals an unknown of the same type, and
  // never a known value; it does not say whether two unknowns will turn out equal.
  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

  // Terraform-style display of a value: cty.StringVal("x"), cty.NumberIntVal(5), cty.True,
  // cty.NullVal(cty.String), cty.UnknownVal(cty.String), cty.ListVal([]cty.Value{...}).
  std::string goString() const;

  // Checks that the value conforms to `type` (dynamic accepting any type); error names the path.
  base::Error conformsTo(const Type& type) const;

  struct Node;

 private:
  enum class State : std::uint8_t { Null, Unknown, Known };
  Type type_;
  State state_ = State::Null;
  std::shared_ptr<const Node> node_;
};

// A value of `type` with every attribute null: the null object / null collections of a schema root.
// For an object type, an object whose attributes are all null (not a null object).
Value ObjectOfNulls(const Type& objectType);

}  // namespace framework
