// Schemas of providers, resources and data sources: attributes of every primitive and collection type,
// nested attributes (single, list, set, map), flags, plain and Markdown descriptions, static defaults,
// validators and plan modifiers.
//
// A schema is data: one builder expression per attribute, in the order the documentation lists them:
//
//   resp.schema = schema::Schema{
//       .markdownDescription = "A gateway.",
//       .attributes = {
//           schema::String("id").computed().markdownDescription("Identifier.")
//               .planModifiers(stringplanmodifier::UseStateForUnknown()),
//           schema::String("name").required()
//               .validators(stringvalidator::LengthBetween(1, 100)),
//           schema::Bool("verify").optional().computed().defaultValue(booldefault::StaticBool(false)),
//           schema::List("regions", types::StringType()).optional(),
//           schema::SingleNested("rate_limit", {
//               schema::Int64("average").required(),
//               schema::Int64("burst").optional().computed(),
//           }).optional(),
//       }};
//
// Resources and data sources use the same attribute builders; data sources ignore defaults and plan
// modifiers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/framework/diagnostics.hpp"
#include "internal/framework/path.hpp"
#include "internal/framework/value.hpp"

namespace framework {

namespace validator {
class Validator;
}
namespace planmodifier {
class Modifier;
}

namespace schema {

// A static default: the value an optional+computed resource attribute plans when the configuration
// leaves it null. See booldefault::StaticBool, stringdefault::StaticString, int64default::StaticInt64,
// float64default::StaticFloat64.
class Default {
 public:
  explicit Default(Value value) : value_(std::move(value)) {}
  virtual ~Default() = default;
  virtual std::string description() const;
  virtual std::string markdownDescription() const { return description(); }
  const Value& value() const noexcept { return value_; }

 private:
  Value value_;
};

// The kind of attribute; the protocol type follows from it (Int64 and Float64 are numbers).
enum class Kind : std::uint8_t {
  String,
  Bool,
  Int64,
  Float64,
  Number,
  List,
  Set,
  Map,
  Object,
  Dynamic,
  SingleNested,
  ListNested,
  SetNested,
  MapNested,
};

class Attribute {
 public:
  Attribute(std::string name, Kind kind, Type type);
  Attribute(std::string name, Kind kind, std::vector<Attribute> nested);

  // --- builders (chain them on the temporary)
  Attribute required() &&;
  Attribute optional() &&;
  Attribute computed() &&;
  Attribute sensitive() &&;
  // Write-only: read from the configuration only, never stored in plan or state.
  Attribute writeOnly() &&;
  // Marks the attribute deprecated; Terraform shows the message when it is configured.
  Attribute deprecated(std::string message) &&;
  Attribute description(std::string text) &&;
  Attribute markdownDescription(std::string text) &&;
  Attribute defaultValue(std::shared_ptr<const Default> value) &&;
  // Validators run in the order given, all of them; plan modifiers run in the order given, each
  // seeing the plan value the previous one left.
  template <class... V>
  Attribute validators(V&&... v) && {
    (validators_.push_back(std::shared_ptr<const validator::Validator>(std::forward<V>(v))), ...);
    return std::move(*this);
  }
  template <class... M>
  Attribute planModifiers(M&&... m) && {
    (planModifiers_.push_back(std::shared_ptr<const planmodifier::Modifier>(std::forward<M>(m))), ...);
    return std::move(*this);
  }
  Attribute validatorList(std::vector<std::shared_ptr<const validator::Validator>> v) &&;
  Attribute planModifierList(std::vector<std::shared_ptr<const planmodifier::Modifier>> m) &&;

  // --- reading
  const std::string& name() const noexcept { return name_; }
  Kind kind() const noexcept { return kind_; }
  // The protocol type of the attribute's value (nested attributes: object, list/set/map of object).
  const Type& type() const noexcept { return type_; }
  bool isNested() const noexcept;
  // The nested attributes (empty unless nested).
  const std::vector<Attribute>& nestedAttributes() const noexcept { return nested_; }
  const Attribute* nestedAttribute(std::string_view name) const;
  // The object type of one element of a nested attribute.
  const Type& nestedObjectType() const noexcept { return objectType_; }
  bool isRequired() const noexcept { return required_; }
  bool isOptional() const noexcept { return optional_; }
  bool isComputed() const noexcept { return computed_; }
  bool isSensitive() const noexcept { return sensitive_; }
  bool isWriteOnly() const noexcept { return writeOnly_; }
  bool isDeprecated() const noexcept { return !deprecation_.empty(); }
  const std::string& getDeprecationMessage() const noexcept { return deprecation_; }
  const std::string& getDescription() const noexcept { return description_; }
  const std::string& getMarkdownDescription() const noexcept { return markdownDescription_; }
  const std::shared_ptr<const Default>& getDefault() const noexcept { return default_; }
  const std::vector<std::shared_ptr<const validator::Validator>>& getValidators() const noexcept {
    return validators_;
  }
  const std::vector<std::shared_ptr<const planmodifier::Modifier>>& getPlanModifiers() const noexcept {
    return planModifiers_;
  }

 private:
  std::string name_;
  Kind kind_;
  Type type_;
  Type objectType_;
  std::vector<Attribute> nested_;
  bool required_ = false;
  bool optional_ = false;
  bool computed_ = false;
  bool sensitive_ = false;
  bool writeOnly_ = false;
  std::string deprecation_;
  std::string description_;
  std::string markdownDescription_;
  std::shared_ptr<const Default> default_;
  std::vector<std::shared_ptr<const validator::Validator>> validators_;
  std::vector<std::shared_ptr<const planmodifier::Modifier>> planModifiers_;
};

// --- attribute builders
Attribute String(std::string name);
Attribute Bool(std::string name);
Attribute Int64(std::string name);
Attribute Float64(std::string name);
Attribute Number(std::string name);
Attribute Dynamic(std::string name);
Attribute List(std::string name, Type element);
Attribute Set(std::string name, Type element);
Attribute Map(std::string name, Type element);
Attribute Object(std::string name, Type::Attributes attributes);
Attribute SingleNested(std::string name, std::vector<Attribute> attributes);
Attribute ListNested(std::string name, std::vector<Attribute> attributes);
Attribute SetNested(std::string name, std::vector<Attribute> attributes);
Attribute MapNested(std::string name, std::vector<Attribute> attributes);

struct Schema {
  // Resource schema version, stored by Terraform with the state.
  // (Default member initializers keep designated initializers that leave members out warning-free.)
  std::int64_t version = 0;
  std::string description{};
  std::string markdownDescription{};
  std::string deprecationMessage{};
  std::vector<Attribute> attributes{};

  // The object type of the whole configuration, plan or state.
  Type type() const;
  const Attribute* attribute(std::string_view name) const;
  // The attribute a path leads to (through nested attributes, list indexes, map keys and set
  // elements), or nullptr when the path is not an attribute of this schema.
  const Attribute* attributeAtPath(const Path& path) const;
  // Checks the rules Terraform enforces when it loads a schema (and the framework's own); errors are
  // provider bugs and name the attribute.
  Diagnostics validate(std::string_view typeName) const;
};

}  // namespace schema

// --- static defaults
namespace booldefault {
std::shared_ptr<const schema::Default> StaticBool(bool v);
}
namespace stringdefault {
std::shared_ptr<const schema::Default> StaticString(std::string v);
}
namespace int64default {
std::shared_ptr<const schema::Default> StaticInt64(std::int64_t v);
}
namespace float64default {
std::shared_ptr<const schema::Default> StaticFloat64(double v);
}

}  // namespace framework
