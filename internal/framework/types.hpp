// Framework values for resource models: typed String, Bool, Int64, Float64, Number, List, Set, Map,
// Object and Dynamic values that are null, unknown or known, and model binding through field tables.
//
// Every typed value wraps a protocol Value (value.hpp), so nothing is lost on the way in and out:
// a number keeps its exact decimal form, a set keeps the order it arrived in, a typed null keeps its
// type. Construct them the way Go provider code does:
//
//   types::StringValue("web"), types::StringNull(), types::StringUnknown()
//   types::ListNull(types::StringType()), types::ObjectUnknown(triggerAttrTypes())
//   v.isNull(), v.isUnknown(), v.valueString(), v.valueInt64(), v.valueFloat64()
//
// A model is a plain struct of such values with a field table naming the attribute of each member:
//
//   struct gatewayModel {
//     types::String id;
//     types::Object rateLimit;
//     static const framework::Fields<gatewayModel>& fields() {
//       static const framework::Fields<gatewayModel> f{
//           {"id", &gatewayModel::id},
//           {"rate_limit", &gatewayModel::rateLimit},
//       };
//       return f;
//     }
//   };
//
// Members may also be nested models (objects that must not be null), std::vector<T> (lists and sets
// that must not be null), std::map<std::string, T> (maps), std::optional<T> (null allowed) and the
// plain std::string, bool, std::int64_t and double (null not allowed). Conversions that do not fit add
// a "Value Conversion Error" diagnostic on the member's path.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/framework/diagnostics.hpp"
#include "internal/framework/path.hpp"
#include "internal/framework/value.hpp"

namespace framework {

// A path as the Go framework prints it in diagnostic details: `name`, `rule[0].port`,
// `tags["env"]`, `methods[Value("GET")]`; the root prints as the empty text.
std::string pathString(const Path& p);
// A value as the Go framework prints attribute values: "x" quoted, 5, true, <null>, <unknown>,
// ["a","b"], {"k":"v"}.
std::string valueString(const Value& v);

namespace types {

// Attribute types of object values, as the resources declare them (`recAttrTypes`).
using AttrTypes = Type::Attributes;

inline Type StringType() { return Type::String(); }
inline Type BoolType() { return Type::Bool(); }
inline Type Int64Type() { return Type::Number(); }
inline Type Float64Type() { return Type::Number(); }
inline Type NumberType() { return Type::Number(); }
inline Type DynamicType() { return Type::Dynamic(); }
inline Type ListType(Type element) { return Type::List(std::move(element)); }
inline Type SetType(Type element) { return Type::Set(std::move(element)); }
inline Type MapType(Type element) { return Type::Map(std::move(element)); }
inline Type ObjectType(AttrTypes attributes) { return Type::Object(std::move(attributes)); }

namespace detail {
// The part every typed value shares: the wrapped protocol value.
class Base {
 public:
  bool isNull() const noexcept { return raw_.isNull(); }
  bool isUnknown() const noexcept { return raw_.isUnknown(); }
  // Neither null nor unknown.
  bool isKnown() const noexcept { return raw_.isKnown(); }
  // The protocol value.
  const Value& raw() const noexcept { return raw_; }
  // Go's String(): the value as diagnostics print it.
  std::string toString() const { return valueString(raw_); }

 protected:
  Base() = default;
  explicit Base(Value v) : raw_(std::move(v)) {}
  Value raw_;
};
}  // namespace detail

class String : public detail::Base {
 public:
  String() : Base(Value::Null(Type::String())) {}
  // Wraps a protocol value of type string (unchecked; the converters check).
  explicit String(Value v) : Base(std::move(v)) {}
  // The text; empty for null and unknown.
  const std::string& valueString() const { return raw_.asString(); }
  friend bool operator==(const String& a, const String& b) { return a.raw_ == b.raw_; }
};

class Bool : public detail::Base {
 public:
  Bool() : Base(Value::Null(Type::Bool())) {}
  explicit Bool(Value v) : Base(std::move(v)) {}
  // false for null and unknown.
  bool valueBool() const { return isKnown() && raw_.asBool(); }
  friend bool operator==(const Bool& a, const Bool& b) { return a.raw_ == b.raw_; }
};

class Int64 : public detail::Base {
 public:
  Int64() : Base(Value::Null(Type::Number())) {}
  explicit Int64(Value v) : Base(std::move(v)) {}
  // 0 for null and unknown.
  std::int64_t valueInt64() const;
  friend bool operator==(const Int64& a, const Int64& b) { return a.raw_ == b.raw_; }
};

// A float64 that keeps the exact form it arrived in (a configured 12.345 stays the decimal 12.345;
// valueFloat64 gives the nearest double).
class Float64 : public detail::Base {
 public:
  Float64() : Base(Value::Null(Type::Number())) {}
  explicit Float64(Value v) : Base(std::move(v)) {}
  // 0 for null and unknown.
  double valueFloat64() const;
  friend bool operator==(const Float64& a, const Float64& b) { return a.raw_ == b.raw_; }
};

// An arbitrary-precision number.
class Number : public detail::Base {
 public:
  Number() : Base(Value::Null(Type::Number())) {}
  explicit Number(Value v) : Base(std::move(v)) {}
  const Decimal& valueDecimal() const { return raw_.asNumber(); }
  friend bool operator==(const Number& a, const Number& b) { return a.raw_ == b.raw_; }
};

// A value of any type (decided at run time).
class Dynamic : public detail::Base {
 public:
  Dynamic() : Base(Value::Null(Type::Dynamic())) {}
  explicit Dynamic(Value v) : Base(std::move(v)) {}
  friend bool operator==(const Dynamic& a, const Dynamic& b) { return a.raw_ == b.raw_; }
};

// List, Set and Map share their shape: a collection of protocol values of one element type.
class List : public detail::Base {
 public:
  List() : Base(Value::Null(Type::List(Type::Dynamic()))) {}
  explicit List(Value v) : Base(std::move(v)) {}
  const Type& elementType() const { return raw_.type().element(); }
  // Elements of a known list (empty otherwise).
  const Value::Elements& elements() const { return raw_.elements(); }
  // Converts every element into `target` (types::String, a model, ...). A null or unknown list is a
  // conversion error: test isNull() / isUnknown() first.
  template <class T>
  Diagnostics elementsAs(std::vector<T>& target) const;
  friend bool operator==(const List& a, const List& b) { return a.raw_ == b.raw_; }
};

class Set : public detail::Base {
 public:
  Set() : Base(Value::Null(Type::Set(Type::Dynamic()))) {}
  explicit Set(Value v) : Base(std::move(v)) {}
  const Type& elementType() const { return raw_.type().element(); }
  // Elements in the order they arrived.
  const Value::Elements& elements() const { return raw_.elements(); }
  template <class T>
  Diagnostics elementsAs(std::vector<T>& target) const;
  // Equality without regard to order.
  friend bool operator==(const Set& a, const Set& b) { return a.raw_ == b.raw_; }
};

class Map : public detail::Base {
 public:
  Map() : Base(Value::Null(Type::Map(Type::Dynamic()))) {}
  explicit Map(Value v) : Base(std::move(v)) {}
  const Type& elementType() const { return raw_.type().element(); }
  // Entries of a known map in key order (empty otherwise).
  const Value::Attributes& elements() const { return raw_.attributes(); }
  template <class T>
  Diagnostics elementsAs(std::map<std::string, T>& target) const;
  friend bool operator==(const Map& a, const Map& b) { return a.raw_ == b.raw_; }
};

// How Object::as treats a null or unknown object: by default both are conversion errors; with
// these options the model comes back with every member null instead.
struct ObjectAsOptions {
  bool unhandledNullAsEmpty = false;
  bool unhandledUnknownAsEmpty = false;
};

class Object : public detail::Base {
 public:
  Object() : Base(Value::Null(Type::Object({}))) {}
  explicit Object(Value v) : Base(std::move(v)) {}
  const AttrTypes& attributeTypes() const { return raw_.type().attributes(); }
  // Attributes of a known object (empty otherwise).
  const Value::Attributes& attributes() const { return raw_.attributes(); }
  // One attribute, or nullptr when the object is not known or has no such attribute.
  const Value* attribute(std::string_view name) const { return raw_.get(name); }
  // Reads the object into a model with a field table.
  template <class M>
  Diagnostics as(M& model, ObjectAsOptions options = {}) const;
  friend bool operator==(const Object& a, const Object& b) { return a.raw_ == b.raw_; }
};

// --- constructors, named as in Go provider code

inline String StringValue(std::string s) { return String(Value::StringVal(std::move(s))); }
inline String StringNull() { return String(Value::Null(Type::String())); }
inline String StringUnknown() { return String(Value::Unknown(Type::String())); }
// Null when `s` is empty (the common "empty means unset" mapping), else the value.
String StringEmptyAsNull(std::string s);
inline Bool BoolValue(bool b) { return Bool(Value::BoolVal(b)); }
inline Bool BoolNull() { return Bool(Value::Null(Type::Bool())); }
inline Bool BoolUnknown() { return Bool(Value::Unknown(Type::Bool())); }
inline Int64 Int64Value(std::int64_t n) { return Int64(Value::NumberIntVal(n)); }
inline Int64 Int64Null() { return Int64(Value::Null(Type::Number())); }
inline Int64 Int64Unknown() { return Int64(Value::Unknown(Type::Number())); }
inline Float64 Float64Value(double n) { return Float64(Value::NumberFloatVal(n)); }
inline Float64 Float64Null() { return Float64(Value::Null(Type::Number())); }
inline Float64 Float64Unknown() { return Float64(Value::Unknown(Type::Number())); }
inline Number NumberValue(Decimal n) { return Number(Value::NumberVal(std::move(n))); }
inline Number NumberNull() { return Number(Value::Null(Type::Number())); }
inline Number NumberUnknown() { return Number(Value::Unknown(Type::Number())); }
inline Dynamic DynamicValue(Value v) { return Dynamic(std::move(v)); }
inline Dynamic DynamicNull() { return Dynamic(Value::Null(Type::Dynamic())); }
inline Dynamic DynamicUnknown() { return Dynamic(Value::Unknown(Type::Dynamic())); }

inline List ListNull(Type element) { return List(Value::Null(Type::List(std::move(element)))); }
inline List ListUnknown(Type element) { return List(Value::Unknown(Type::List(std::move(element)))); }
// Elements must have the element type (a wrong one is a conversion error in `diags`).
List ListValue(Type element, Value::Elements elements, Diagnostics& diags);
// For elements known to fit (built by the caller from the same type).
List ListValueMust(Type element, Value::Elements elements);
inline Set SetNull(Type element) { return Set(Value::Null(Type::Set(std::move(element)))); }
inline Set SetUnknown(Type element) { return Set(Value::Unknown(Type::Set(std::move(element)))); }
Set SetValue(Type element, Value::Elements elements, Diagnostics& diags);
Set SetValueMust(Type element, Value::Elements elements);
inline Map MapNull(Type element) { return Map(Value::Null(Type::Map(std::move(element)))); }
inline Map MapUnknown(Type element) { return Map(Value::Unknown(Type::Map(std::move(element)))); }
Map MapValue(Type element, Value::Attributes entries, Diagnostics& diags);
Map MapValueMust(Type element, Value::Attributes entries);
inline Object ObjectNull(AttrTypes attributes) { return Object(Value::Null(Type::Object(std::move(attributes)))); }
inline Object ObjectUnknown(AttrTypes attributes) {
  return Object(Value::Unknown(Type::Object(std::move(attributes))));
}
// Attributes missing from `attributes` become nulls of their type; names the type does not have
// and values of the wrong type are conversion errors in `diags`.
Object ObjectValue(AttrTypes attributes, Value::Attributes values, Diagnostics& diags);
Object ObjectValueMust(AttrTypes attributes, Value::Attributes values);

// From C++ values: a vector of typed values / models / strings ..., a map of them, a model.
template <class T>
List ListValueFrom(Type element, const std::vector<T>& elements, Diagnostics& diags);
template <class T>
Set SetValueFrom(Type element, const std::vector<T>& elements, Diagnostics& diags);
template <class T>
Map MapValueFrom(Type element, const std::map<std::string, T>& entries, Diagnostics& diags);
template <class M>
Object ObjectValueFrom(AttrTypes attributes, const M& model, Diagnostics& diags);

}  // namespace types

// ---------------------------------------------------------------------------------------------
// Conversion between protocol values and C++ members

// Adds the "Value Conversion Error" diagnostic for `path` with a one-line reason.
void addConversionError(Diagnostics& diags, const Path& path, std::string_view reason);

// Convert<T> reads a protocol value into a T and writes a T as a value of a given type. Reading
// returns false (after adding a diagnostic) when the value does not fit.
template <class T, class = void>
struct Convert;

namespace detail {
bool checkKind(const Value& v, TypeKind kind, const Path& path, Diagnostics& diags, const char* what);
bool checkNotNullOrUnknown(const Value& v, const Path& path, Diagnostics& diags, const char* target);
// `v` as a value of `type`: null and unknown take the type; known values must fit.
Value retype(const Value& v, const Type& type, const Path& path, Diagnostics& diags);
bool readInt64(const Value& v, const Path& path, Diagnostics& diags, std::int64_t& out);
void addTypeMismatch(Diagnostics& diags, const Path& path, const char* want, const Type& got);
}  // namespace detail

template <class T>
  requires std::derived_from<T, types::detail::Base>
struct Convert<T> {
  static bool read(const Value& v, const Path& path, T& out, Diagnostics& diags);
  static Value write(const T& in, const Type& type, const Path& path, Diagnostics& diags) {
    return detail::retype(in.raw(), type, path, diags);
  }
};

template <>
struct Convert<Value> {
  static bool read(const Value& v, const Path&, Value& out, Diagnostics&) {
    out = v;
    return true;
  }
  static Value write(const Value& in, const Type& type, const Path& path, Diagnostics& diags) {
    return detail::retype(in, type, path, diags);
  }
};

template <>
struct Convert<std::string> {
  static bool read(const Value& v, const Path& path, std::string& out, Diagnostics& diags);
  static Value write(const std::string& in, const Type& type, const Path& path, Diagnostics& diags);
};
template <>
struct Convert<bool> {
  static bool read(const Value& v, const Path& path, bool& out, Diagnostics& diags);
  static Value write(bool in, const Type& type, const Path& path, Diagnostics& diags);
};
template <>
struct Convert<std::int64_t> {
  static bool read(const Value& v, const Path& path, std::int64_t& out, Diagnostics& diags);
  static Value write(std::int64_t in, const Type& type, const Path& path, Diagnostics& diags);
};
template <>
struct Convert<double> {
  static bool read(const Value& v, const Path& path, double& out, Diagnostics& diags);
  static Value write(double in, const Type& type, const Path& path, Diagnostics& diags);
};

template <class T>
struct Convert<std::optional<T>> {
  static bool read(const Value& v, const Path& path, std::optional<T>& out, Diagnostics& diags) {
    if (v.isNull()) {
      out.reset();
      return true;
    }
    T inner{};
    if (!Convert<T>::read(v, path, inner, diags)) return false;
    out = std::move(inner);
    return true;
  }
  static Value write(const std::optional<T>& in, const Type& type, const Path& path, Diagnostics& diags) {
    if (!in) return Value::Null(type);
    return Convert<T>::write(*in, type, path, diags);
  }
};

template <class T>
struct Convert<std::vector<T>> {
  static bool read(const Value& v, const Path& path, std::vector<T>& out, Diagnostics& diags) {
    if (!detail::checkNotNullOrUnknown(v, path, diags, "std::vector")) return false;
    if (!v.type().isList() && !v.type().isSet() && !v.type().isTuple()) {
      addConversionError(diags, path, "expected a list or set, got " + v.type().friendlyName());
      return false;
    }
    out.clear();
    out.reserve(v.elements().size());
    bool ok = true;
    std::int64_t i = 0;
    for (const auto& e : v.elements()) {
      T item{};
      Path p = v.type().isSet() ? path.setElement(e) : path.at(i);
      if (!Convert<T>::read(e, p, item, diags)) ok = false;
      out.push_back(std::move(item));
      ++i;
    }
    return ok;
  }
  static Value write(const std::vector<T>& in, const Type& type, const Path& path, Diagnostics& diags) {
    if (!type.isList() && !type.isSet()) {
      addConversionError(diags, path, "a vector can only become a list or set, not " + type.friendlyName());
      return Value::Null(type);
    }
    Value::Elements elems;
    elems.reserve(in.size());
    std::int64_t i = 0;
    for (const auto& e : in) elems.push_back(Convert<T>::write(e, type.element(), path.at(i++), diags));
    return type.isList() ? Value::ListVal(type.element(), std::move(elems))
                         : Value::SetVal(type.element(), std::move(elems));
  }
};

template <class T>
struct Convert<std::map<std::string, T>> {
  static bool read(const Value& v, const Path& path, std::map<std::string, T>& out, Diagnostics& diags) {
    if (!detail::checkNotNullOrUnknown(v, path, diags, "std::map")) return false;
    if (!detail::checkKind(v, TypeKind::Map, path, diags, "map")) return false;
    out.clear();
    bool ok = true;
    for (const auto& [k, e] : v.attributes()) {
      T item{};
      if (!Convert<T>::read(e, path.key(k), item, diags)) ok = false;
      out.emplace(k, std::move(item));
    }
    return ok;
  }
  static Value write(const std::map<std::string, T>& in, const Type& type, const Path& path,
                     Diagnostics& diags) {
    if (!type.isMap()) {
      addConversionError(diags, path, "a std::map can only become a map, not " + type.friendlyName());
      return Value::Null(type);
    }
    Value::Attributes entries;
    for (const auto& [k, e] : in) entries.emplace(k, Convert<T>::write(e, type.element(), path.key(k), diags));
    return Value::MapVal(type.element(), std::move(entries));
  }
};

// ---------------------------------------------------------------------------------------------
// Field tables

template <class M>
class Fields {
 public:
  struct Field {
    std::string name;
    std::function<bool(M&, const Value&, const Path&, Diagnostics&)> read;
    std::function<Value(const M&, const Type&, const Path&, Diagnostics&)> write;

    // {"attribute_name", &Model::member}
    template <class T>
    Field(std::string attribute, T M::*member)
        : name(std::move(attribute)),
          read([member](M& m, const Value& v, const Path& p, Diagnostics& d) {
            return Convert<T>::read(v, p, m.*member, d);
          }),
          write([member](const M& m, const Type& t, const Path& p, Diagnostics& d) {
            return Convert<T>::write(m.*member, t, p, d);
          }) {}
  };

  Fields(std::initializer_list<Field> fields) : fields_(fields) {}
  const std::vector<Field>& fields() const noexcept { return fields_; }
  const Field* find(std::string_view name) const {
    for (const auto& f : fields_)
      if (f.name == name) return &f;
    return nullptr;
  }

 private:
  std::vector<Field> fields_;
};

template <class M>
concept Model = requires {
  { M::fields() } -> std::convertible_to<const Fields<M>&>;
};

namespace detail {
// Error text when a model's field table and an object type disagree; empty when they agree.
std::string modelMismatch(const std::vector<std::string>& fieldNames, const Type::Attributes& attrs);

template <class M>
std::vector<std::string> fieldNames() {
  std::vector<std::string> names;
  for (const auto& f : M::fields().fields()) names.push_back(f.name);
  return names;
}

// Reads an object value into a model; null/unknown handled per options.
template <class M>
bool readModel(const Value& v, const Path& path, M& out, Diagnostics& diags, types::ObjectAsOptions opts) {
  if (!v.type().isObject() && !v.type().isDynamic()) {
    addConversionError(diags, path, "expected an object, got " + v.type().friendlyName());
    return false;
  }
  if (v.isNull() || v.isUnknown()) {
    if ((v.isNull() && opts.unhandledNullAsEmpty) || (v.isUnknown() && opts.unhandledUnknownAsEmpty)) {
      // Every member null of its attribute's type.
      bool ok = true;
      for (const auto& f : M::fields().fields()) {
        const Type* at = v.type().attribute(f.name);
        if (!f.read(out, Value::Null(at ? *at : Type::Dynamic()), path.attribute(f.name), diags)) ok = false;
      }
      return ok;
    }
    detail::checkNotNullOrUnknown(v, path, diags, "object model");
    return false;
  }
  std::string mismatch = modelMismatch(fieldNames<M>(), v.type().attributes());
  if (!mismatch.empty()) {
    addConversionError(diags, path, mismatch);
    return false;
  }
  bool ok = true;
  for (const auto& f : M::fields().fields()) {
    const Value* attr = v.get(f.name);
    const Type* at = v.type().attribute(f.name);
    Value missing = Value::Null(at ? *at : Type::Dynamic());
    if (!f.read(out, attr ? *attr : missing, path.attribute(f.name), diags)) ok = false;
  }
  return ok;
}

template <class M>
Value writeModel(const M& in, const Type& type, const Path& path, Diagnostics& diags) {
  if (!type.isObject()) {
    addConversionError(diags, path, "a model can only become an object, not " + type.friendlyName());
    return Value::Null(type);
  }
  std::string mismatch = modelMismatch(fieldNames<M>(), type.attributes());
  if (!mismatch.empty()) {
    addConversionError(diags, path, mismatch);
    return Value::Null(type);
  }
  Value::Attributes attrs;
  for (const auto& f : M::fields().fields()) {
    const Type* at = type.attribute(f.name);
    attrs.emplace(f.name, f.write(in, *at, path.attribute(f.name), diags));
  }
  return Value::ObjectVal(type, std::move(attrs));
}
}  // namespace detail

template <Model M>
struct Convert<M> {
  static bool read(const Value& v, const Path& path, M& out, Diagnostics& diags) {
    return detail::readModel(v, path, out, diags, {});
  }
  static Value write(const M& in, const Type& type, const Path& path, Diagnostics& diags) {
    return detail::writeModel(in, type, path, diags);
  }
};

// ---------------------------------------------------------------------------------------------
// Template definitions

template <class T>
  requires std::derived_from<T, types::detail::Base>
bool Convert<T>::read(const Value& v, const Path& path, T& out, Diagnostics& diags) {
  const Type& t = v.type();
  bool fits = true;
  const char* want = "";
  if constexpr (std::is_same_v<T, types::String>) {
    fits = t.kind() == TypeKind::String;
    want = "string";
  } else if constexpr (std::is_same_v<T, types::Bool>) {
    fits = t.kind() == TypeKind::Bool;
    want = "bool";
  } else if constexpr (std::is_same_v<T, types::Int64> || std::is_same_v<T, types::Float64> ||
                       std::is_same_v<T, types::Number>) {
    fits = t.kind() == TypeKind::Number;
    want = "number";
  } else if constexpr (std::is_same_v<T, types::List>) {
    fits = t.isList();
    want = "list";
  } else if constexpr (std::is_same_v<T, types::Set>) {
    fits = t.isSet();
    want = "set";
  } else if constexpr (std::is_same_v<T, types::Map>) {
    fits = t.isMap();
    want = "map";
  } else if constexpr (std::is_same_v<T, types::Object>) {
    fits = t.isObject();
    want = "object";
  }
  // A null or unknown of undecided type fits any typed value (it keeps the target's own type).
  if (!fits && t.isDynamic() && !v.isKnown()) {
    out = T();
    if (v.isUnknown()) {
      if constexpr (std::is_same_v<T, types::String>) out = types::StringUnknown();
      else if constexpr (std::is_same_v<T, types::Bool>) out = types::BoolUnknown();
      else if constexpr (std::is_same_v<T, types::Int64>) out = types::Int64Unknown();
      else if constexpr (std::is_same_v<T, types::Float64>) out = types::Float64Unknown();
      else if constexpr (std::is_same_v<T, types::Number>) out = types::NumberUnknown();
      else out = T(Value::Unknown(T().raw().type()));
    }
    return true;
  }
  if (!fits && !std::is_same_v<T, types::Dynamic>) {
    detail::addTypeMismatch(diags, path, want, t);
    return false;
  }
  if constexpr (std::is_same_v<T, types::Int64>) {
    if (v.isKnown()) {
      std::int64_t n = 0;
      if (!detail::readInt64(v, path, diags, n)) return false;
    }
  }
  out = T(v);
  return true;
}

namespace types {

template <class T>
Diagnostics List::elementsAs(std::vector<T>& target) const {
  Diagnostics diags;
  Convert<std::vector<T>>::read(raw_, Path(), target, diags);
  return diags;
}
template <class T>
Diagnostics Set::elementsAs(std::vector<T>& target) const {
  Diagnostics diags;
  Convert<std::vector<T>>::read(raw_, Path(), target, diags);
  return diags;
}
template <class T>
Diagnostics Map::elementsAs(std::map<std::string, T>& target) const {
  Diagnostics diags;
  Convert<std::map<std::string, T>>::read(raw_, Path(), target, diags);
  return diags;
}
template <class M>
Diagnostics Object::as(M& model, ObjectAsOptions options) const {
  Diagnostics diags;
  framework::detail::readModel(raw_, Path(), model, diags, options);
  return diags;
}

template <class T>
List ListValueFrom(Type element, const std::vector<T>& elements, Diagnostics& diags) {
  Type t = Type::List(std::move(element));
  return List(Convert<std::vector<T>>::write(elements, t, Path(), diags));
}
template <class T>
Set SetValueFrom(Type element, const std::vector<T>& elements, Diagnostics& diags) {
  Type t = Type::Set(std::move(element));
  return Set(Convert<std::vector<T>>::write(elements, t, Path(), diags));
}
template <class T>
Map MapValueFrom(Type element, const std::map<std::string, T>& entries, Diagnostics& diags) {
  Type t = Type::Map(std::move(element));
  return Map(Convert<std::map<std::string, T>>::write(entries, t, Path(), diags));
}
template <class M>
Object ObjectValueFrom(AttrTypes attributes, const M& model, Diagnostics& diags) {
  Type t = Type::Object(std::move(attributes));
  return Object(framework::detail::writeModel(model, t, Path(), diags));
}

}  // namespace types
}  // namespace framework
