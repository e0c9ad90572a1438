/*
 * Builds attribute descriptions, answers lookups on them and checks them for contradictions.
 * Factories such as String() or ListNested() fix the kind and the value type, and the chained
 * builders then record flags, texts, defaults, validators and plan modifiers without judging them.
 * Conflicts surface only when Schema::validate walks the whole tree, so a badly flagged attribute
 * can exist until then. Nested attributes own their children, and their object type is computed
 * once, at construction, from children that are already complete.
 */
#include "internal/framework/schema.hpp"

#include <fmt/format.h>

#include "internal/framework/types.hpp"

namespace framework {
namespace schema {

// markdownDescription() falls back to this text, so a subclass that overrides only this method
// changes both.
std::string Default::description() const {
  return "value defaults to " + valueString(value_);
}

namespace {

// Shared by nested attributes and Schema::type(), so a nested object and the schema root derive
// their types in the same way.
Type objectTypeOf(const std::vector<Attribute>& attrs) {
  Type::Attributes a;
  for (const auto& at : attrs) a.emplace(at.name(), at.type());
  return Type::Object(std::move(a));
}

}  // namespace

Attribute::Attribute(std::string name, Kind kind, Type type)
    : name_(std::move(name)), kind_(kind), type_(std::move(type)) {}

// objectType_ must be set before the switch, since each branch wraps or copies it. A ListNested
// with one String child "a" gets an object type holding "a", and type_ becomes a list of that
// object. SingleNested takes the default branch, so its type_ is the bare object.
Attribute::Attribute(std::string name, Kind kind, std::vector<Attribute> nested)
    : name_(std::move(name)), kind_(kind), nested_(std::move(nested)) {
  objectType_ = objectTypeOf(nested_);
  switch (kind_) {
    case Kind::ListNested: type_ = Type::List(objectType_); break;
    case Kind::SetNested: type_ = Type::Set(objectType_); break;
    case Kind::MapNested: type_ = Type::Map(objectType_); break;
    default: type_ = objectType_; break;
  }
}

// Plain List, Set, Map and Object return false: their structure lives only in type_, and nested_
// stays empty.
bool Attribute::isNested() const noexcept {
  return kind_ == Kind::SingleNested || kind_ == Kind::ListNested || kind_ == Kind::SetNested ||
         kind_ == Kind::MapNested;
}

const Attribute* Attribute::nestedAttribute(std::string_view name) const {
  for (const auto& a : nested_)
    if (a.name() == name) return &a;
  return nullptr;
}

// The builders are rvalue-qualified and return by value, so the attribute is moved from link to
// link. Calling one on a named Attribute needs std::move and leaves that variable moved-from.
Attribute Attribute::required() && {
  required_ = true;
  return std::move(*this);
}
Attribute Attribute::optional() && {
  optional_ = true;
  return std::move(*this);
}
Attribute Attribute::computed() && {
  computed_ = true;
  return std::move(*this);
}
Attribute Attribute::sensitive() && {
  sensitive_ = true;
  return std::move(*this);
}
Attribute Attribute::writeOnly() && {
  writeOnly_ = true;
  return std::move(*this);
}
// isDeprecated() tests this text for emptiness, so an empty message leaves the attribute not
// deprecated.
Attribute Attribute::deprecated(std::string message) && {
  deprecation_ = std::move(message);
  return std::move(*this);
}
Attribute Attribute::description(std::string text) && {
  description_ = std::move(text);
  return std::move(*this);
}
Attribute Attribute::markdownDescription(std::string text) && {
  markdownDescription_ = std::move(text);
  return std::move(*this);
}
Attribute Attribute::defaultValue(std::shared_ptr<const Default> value) && {
  default_ = std::move(value);
  return std::move(*this);
}
// Appends to what is already there, so it can be mixed with validators() and the order of the
// calls is kept.
Attribute Attribute::validatorList(std::vector<std::shared_ptr<const validator::Validator>> v) && {
  for (auto& x : v) validators_.push_back(std::move(x));
  return std::move(*this);
}
Attribute Attribute::planModifierList(std::vector<std::shared_ptr<const planmodifier::Modifier>> m) && {
  for (auto& x : m) planModifiers_.push_back(std::move(x));
  return std::move(*this);
}

Attribute String(std::string name) { return Attribute(std::move(name), Kind::String, Type::String()); }
Attribute Bool(std::string name) { return Attribute(std::move(name), Kind::Bool, Type::Bool()); }
// Int64, Float64 and Number share one value type; only the kind tells them apart afterwards.
Attribute Int64(std::string name) { return Attribute(std::move(name), Kind::Int64, Type::Number()); }
Attribute Float64(std::string name) { return Attribute(std::move(name), Kind::Float64, Type::Number()); }
Attribute Number(std::string name) { return Attribute(std::move(name), Kind::Number, Type::Number()); }
Attribute Dynamic(std::string name) { return Attribute(std::move(name), Kind::Dynamic, Type::Dynamic()); }
Attribute List(std::string name, Type element) {
  return Attribute(std::move(name), Kind::List, Type::List(std::move(element)));
}
Attribute Set(std::string name, Type element) {
  return Attribute(std::move(name), Kind::Set, Type::Set(std::move(element)));
}
Attribute Map(std::string name, Type element) {
  return Attribute(std::move(name), Kind::Map, Type::Map(std::move(element)));
}
// The members exist only inside the type, without flags or validators of their own, so
// attributeAtPath cannot step into them. SingleNested makes them full attributes.
Attribute Object(std::string name, Type::Attributes attributes) {
  return Attribute(std::move(name), Kind::Object, Type::Object(std::move(attributes)));
}
Attribute SingleNested(std::string name, std::vector<Attribute> attributes) {
  return Attribute(std::move(name), Kind::SingleNested, std::move(attributes));
}
Attribute ListNested(std::string name, std::vector<Attribute> attributes) {
  return Attribute(std::move(name), Kind::ListNested, std::move(attributes));
}
Attribute SetNested(std::string name, std::vector<Attribute> attributes) {
  return Attribute(std::move(name), Kind::SetNested, std::move(attributes));
}
Attribute MapNested(std::string name, std::vector<Attribute> attributes) {
  return Attribute(std::move(name), Kind::MapNested, std::move(attributes));
}

// Rebuilt from the attributes on each call, so it follows later changes to the vector.
Type Schema::type() const { return objectTypeOf(attributes); }

// The pointer refers into the attributes vector and dangles once that vector is changed or
// destroyed.
const Attribute* Schema::attribute(std::string_view name) const {
  for (const auto& a : attributes)
    if (a.name() == name) return &a;
  return nullptr;
}

// Walks the path with `level` as the attributes the next name is looked up in. For a ListNested
// "rules", the path rules, element 0, "name" first sets expectElement, then enters the children of
// rules, then finds name. A path ending at the element returns rules itself, and an empty path
// returns nullptr.
const Attribute* Schema::attributeAtPath(const Path& path) const {
  const std::vector<Attribute>* level = &attributes;
  const Attribute* current = nullptr;
  // After a collection-nested attribute, one element step leads into its object.
  bool expectElement = false;
  for (const auto& step : path.steps()) {
    if (expectElement) {
      // A nested collection has to be entered through an index, key or set element; a name
      // directly after it leads nowhere.
      if (step.kind == PathStep::Kind::Attribute) return nullptr;
      expectElement = false;
      level = &current->nestedAttributes();
      continue;
    }
    if (step.kind != PathStep::Kind::Attribute) {
      // An element of a plain collection attribute is not an attribute itself.
      return nullptr;
    }
    if (!level) return nullptr;
    const Attribute* found = nullptr;
    for (const auto& a : *level)
      if (a.name() == step.name) found = &a;
    if (!found) return nullptr;
    current = found;
    switch (found->kind()) {
      case Kind::SingleNested: level = &found->nestedAttributes(); break;
      case Kind::ListNested:
      case Kind::SetNested:
      case Kind::MapNested: expectElement = true; break;
      // Other kinds have no child attributes, so a null level makes any further name step fail.
      default: level = nullptr; break;
    }
  }
  return current;
}

namespace {

bool validName(std::string_view n) {
  if (n.empty()) return false;
  for (char c : n) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Reports every violation rather than stopping at the first. inSet stays true for everything below
// a set, however deep, while parentWriteOnly reflects only the direct parent.
void validateAttributes(const std::vector<Attribute>& attrs, const Path& parent, bool inSet,
                        bool parentWriteOnly, std::string_view typeName, Diagnostics& diags) {
  for (const auto& a : attrs) {
    Path p = parent.attribute(a.name());
    auto bad = [&](const std::string& why) {
      diags.addAttributeError(p, "Invalid Attribute Definition",
                              fmt::format("The attribute {} of {} is defined incorrectly: {}. This is always a "
                                          "problem with the provider and should be reported to the provider "
                                          "developer.",
                                          pathString(p), typeName, why));
    };
    if (!validName(a.name())) bad("names may only contain lowercase letters, digits and underscores");
    if (!a.isRequired() && !a.isOptional() && !a.isComputed()) bad("it sets none of required, optional and computed");
    // Together with the check above, this leaves four valid combinations: required, optional,
    // computed, or optional with computed.
    if (a.isRequired() && (a.isOptional() || a.isComputed())) bad("required excludes optional and computed");
    if (a.isWriteOnly() && a.isComputed()) bad("a write-only attribute cannot be computed");
    if (a.isWriteOnly() && inSet) bad("write-only attributes are not allowed inside sets");
    if (parentWriteOnly && !a.isWriteOnly()) bad("the members of a write-only nested attribute must be write-only");
    if (a.getDefault()) {
      // The type check runs only for computed attributes, so a default yields at most one error
      // here.
      if (!a.isComputed()) bad("an attribute with a default must be computed");
      else if (base::Error err = a.getDefault()->value().conformsTo(a.type())) bad("its default does not fit: " + err.message());
    }
    if (inSet && a.type().hasDynamic()) bad("dynamic values are not allowed inside sets");
    // Separate from inSet because the attribute may itself be the set: a write-only plain Set at
    // the top level passes the inSet check above and is caught in the else branch below.
    bool nextInSet = inSet || a.kind() == Kind::SetNested || a.kind() == Kind::Set;
    if (a.isNested()) {
      validateAttributes(a.nestedAttributes(), p, nextInSet, a.isWriteOnly(), typeName, diags);
    } else if (nextInSet && a.isWriteOnly()) {
      bad("write-only attributes are not allowed inside sets");
    }
  }
  // Compares each pair of siblings once, so a name used three times gives three errors. The same
  // name at different nesting levels is allowed.
  for (std::size_t i = 0; i < attrs.size(); ++i)
    for (std::size_t j = i + 1; j < attrs.size(); ++j)
      if (attrs[i].name() == attrs[j].name())
        diags.addError("Invalid Attribute Definition",
                       fmt::format("{} defines the attribute {} twice.", typeName,
                                   pathString(parent.attribute(attrs[i].name()))));
}

}  // namespace

// A negative version does not stop the attribute checks, so one call returns all findings. The
// walk starts at the empty path, outside any set and without a write-only parent.
Diagnostics Schema::validate(std::string_view typeName) const {
  Diagnostics diags;
  if (version < 0) diags.addError("Invalid Schema Version", fmt::format("{} has a negative schema version.", typeName));
  validateAttributes(attributes, Path(), false, false, typeName, diags);
  return diags;
}

}  // namespace schema

namespace booldefault {
// The static defaults are shared pointers to const, so copies of an attribute refer to the same
// Default object.
std::shared_ptr<const schema::Default> StaticBool(bool v) {
  return std::make_shared<const schema::Default>(Value::BoolVal(v));
}
}  // namespace booldefault
namespace stringdefault {
std::shared_ptr<const schema::Default> StaticString(std::string v) {
  return std::make_shared<const schema::Default>(Value::StringVal(std::move(v)));
}
}  // namespace stringdefault
namespace int64default {
// Yields a number value, in line with the number type that Int64() gives its attributes.
std::shared_ptr<const schema::Default> StaticInt64(std::int64_t v) {
  return std::make_shared<const schema::Default>(Value::NumberIntVal(v));
}
}  // namespace int64default
namespace float64default {
std::shared_ptr<const schema::Default> StaticFloat64(double v) {
  return std::make_shared<const schema::Default>(Value::NumberFloatVal(v));
}
}  // namespace float64default

}  // namespace framework
