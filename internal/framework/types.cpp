#include "internal/framework/types.hpp"

#include <cmath>
#include <limits>

#include "cli/pkg/base/text.hpp"

namespace framework {

std::string pathString(const Path& p) {
  std::string out;
  for (const auto& step : p.steps()) {
    switch (step.kind) {
      case PathStep::Kind::Attribute:
        if (!out.empty()) out.push_back('.');
        out += step.name;
        break;
      case PathStep::Kind::Key:
        out += "[" + base::quote(step.name) + "]";
        break;
      case PathStep::Kind::Index:
        out += "[" + std::to_string(step.index) + "]";
        break;
      case PathStep::Kind::SetElement:
        out += "[Value(" + valueString(step.element) + ")]";
        break;
    }
  }
  return out;
}

std::string valueString(const Value& v) {
  if (v.isNull()) return "<null>";
  if (v.isUnknown()) return "<unknown>";
  const Type& t = v.type();
  switch (t.kind()) {
    case TypeKind::String: return base::quote(v.asString());
    case TypeKind::Bool: return v.asBool() ? "true" : "false";
    case TypeKind::Number: return v.asNumber().toString();
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Tuple: {
      std::string out = "[";
      bool first = true;
      for (const auto& e : v.elements()) {
        if (!first) out.push_back(',');
        first = false;
        out += valueString(e);
      }
      return out + "]";
    }
    case TypeKind::Map:
    case TypeKind::Object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, e] : v.attributes()) {
        if (!first) out.push_back(',');
        first = false;
        out += base::quote(k) + ":" + valueString(e);
      }
      return out + "}";
    }
    case TypeKind::Dynamic: break;
  }
  return v.goString();
}

namespace types {

std::int64_t Int64::valueInt64() const {
  if (!isKnown()) return 0;
  return raw_.asNumber().toInt64().value_or(0);
}

double Float64::valueFloat64() const {
  if (!isKnown()) return 0;
  return raw_.asNumber().toDouble();
}

String StringEmptyAsNull(std::string s) {
  if (s.empty()) return StringNull();
  return StringValue(std::move(s));
}

namespace {
Value::Elements checkedElements(const Type& element, Value::Elements elements, Diagnostics& diags) {
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (base::Error err = elements[i].conformsTo(element)) {
      addConversionError(diags, Path().at(static_cast<std::int64_t>(i)), err.message());
      elements[i] = Value::Null(element);
    }
  }
  return elements;
}
}  // namespace

List ListValue(Type element, Value::Elements elements, Diagnostics& diags) {
  auto checked = checkedElements(element, std::move(elements), diags);
  return List(Value::ListVal(std::move(element), std::move(checked)));
}
List ListValueMust(Type element, Value::Elements elements) {
  return List(Value::ListVal(std::move(element), std::move(elements)));
}
Set SetValue(Type element, Value::Elements elements, Diagnostics& diags) {
  auto checked = checkedElements(element, std::move(elements), diags);
  return Set(Value::SetVal(std::move(element), std::move(checked)));
}
Set SetValueMust(Type element, Value::Elements elements) {
  return Set(Value::SetVal(std::move(element), std::move(elements)));
}
Map MapValue(Type element, Value::Attributes entries, Diagnostics& diags) {
  for (auto& [k, e] : entries) {
    if (base::Error err = e.conformsTo(element)) {
      addConversionError(diags, Path().key(k), err.message());
      e = Value::Null(element);
    }
  }
  return Map(Value::MapVal(std::move(element), std::move(entries)));
}
Map MapValueMust(Type element, Value::Attributes entries) {
  return Map(Value::MapVal(std::move(element), std::move(entries)));
}
Object ObjectValue(AttrTypes attributes, Value::Attributes values, Diagnostics& diags) {
  Type t = Type::Object(std::move(attributes));
  Value::Attributes checked;
  for (auto& [k, e] : values) {
    const Type* at = t.attribute(k);
    if (!at) {
      addConversionError(diags, Path().attribute(k), "the object type has no attribute " + base::quote(k));
      continue;
    }
    if (base::Error err = e.conformsTo(*at)) {
      addConversionError(diags, Path().attribute(k), err.message());
      checked.emplace(k, Value::Null(*at));
      continue;
    }
    checked.emplace(k, std::move(e));
  }
  return Object(Value::ObjectVal(t, std::move(checked)));
}
Object ObjectValueMust(AttrTypes attributes, Value::Attributes values) {
  return Object(Value::ObjectVal(Type::Object(std::move(attributes)), std::move(values)));
}

}  // namespace types

void addConversionError(Diagnostics& diags, const Path& path, std::string_view reason) {
  std::string detail =
      "An unexpected error was encountered trying to convert a value. This is always an error in the "
      "provider. Please report the following to the provider developer:\n\n";
  detail += reason;
  if (!path.empty()) {
    detail += "\n\nPath: " + pathString(path);
    diags.addAttributeError(path, "Value Conversion Error", std::move(detail));
  } else {
    diags.addError("Value Conversion Error", std::move(detail));
  }
}

namespace detail {

void addTypeMismatch(Diagnostics& diags, const Path& path, const char* want, const Type& got) {
  addConversionError(diags, path, std::string("expected ") + want + ", got " + got.friendlyName());
}

bool checkKind(const Value& v, TypeKind kind, const Path& path, Diagnostics& diags, const char* what) {
  if (v.type().kind() == kind) return true;
  addConversionError(diags, path, std::string("expected ") + what + ", got " + v.type().friendlyName());
  return false;
}

bool checkNotNullOrUnknown(const Value& v, const Path& path, Diagnostics& diags, const char* target) {
  if (v.isNull()) {
    addConversionError(diags, path,
                       std::string("Received null value, however the target type (") + target +
                           ") cannot handle null values. Use the corresponding framework value type "
                           "(types::String, types::List, types::Object, ...) or std::optional.");
    return false;
  }
  if (v.isUnknown()) {
    addConversionError(diags, path,
                       std::string("Received unknown value, however the target type (") + target +
                           ") cannot handle unknown values. Use the corresponding framework value type "
                           "(types::String, types::List, types::Object, ...).");
    return false;
  }
  return true;
}

Value retype(const Value& v, const Type& type, const Path& path, Diagnostics& diags) {
  if (v.isNull()) return Value::Null(type);
  // An unknown of the same type stays as it is, with what Terraform told of it (its refinements).
  if (v.isUnknown()) return v.type() == type ? v : Value::Unknown(type);
  if (type.isDynamic() || v.type() == type) return v;
  if (base::Error err = v.conformsTo(type)) {
    addConversionError(diags, path, "value of type " + v.type().friendlyName() + " does not fit " +
                                        type.friendlyName() + ": " + err.message());
    return Value::Null(type);
  }
  return v;
}

bool readInt64(const Value& v, const Path& path, Diagnostics& diags, std::int64_t& out) {
  auto n = v.asNumber().toInt64();
  if (!n) {
    addConversionError(diags, path,
                       "Value " + v.asNumber().toString() + " cannot be represented as a 64-bit integer.");
    return false;
  }
  out = *n;
  return true;
}

std::string modelMismatch(const std::vector<std::string>& fieldNames, const Type::Attributes& attrs) {
  std::string missingInObject, missingInModel;
  for (const auto& n : fieldNames) {
    if (!attrs.contains(n)) missingInObject += (missingInObject.empty() ? "" : ", ") + n;
  }
  for (const auto& [n, t] : attrs) {
    bool found = false;
    for (const auto& f : fieldNames) found = found || f == n;
    if (!found) missingInModel += (missingInModel.empty() ? "" : ", ") + n;
  }
  if (missingInObject.empty() && missingInModel.empty()) return {};
  std::string out = "mismatch between model and object type:";
  if (!missingInObject.empty()) out += " the model defines fields not found in the object: " + missingInObject + ".";
  if (!missingInModel.empty()) out += " The object defines attributes not found in the model: " + missingInModel + ".";
  return out;
}

}  // namespace detail

bool Convert<std::string>::read(const Value& v, const Path& path, std::string& out, Diagnostics& diags) {
  if (!detail::checkNotNullOrUnknown(v, path, diags, "std::string")) return false;
  if (!detail::checkKind(v, TypeKind::String, path, diags, "string")) return false;
  out = v.asString();
  return true;
}
Value Convert<std::string>::write(const std::string& in, const Type& type, const Path& path, Diagnostics& diags) {
  return detail::retype(Value::StringVal(in), type, path, diags);
}

bool Convert<bool>::read(const Value& v, const Path& path, bool& out, Diagnostics& diags) {
  if (!detail::checkNotNullOrUnknown(v, path, diags, "bool")) return false;
  if (!detail::checkKind(v, TypeKind::Bool, path, diags, "bool")) return false;
  out = v.asBool();
  return true;
}
Value Convert<bool>::write(bool in, const Type& type, const Path& path, Diagnostics& diags) {
  return detail::retype(Value::BoolVal(in), type, path, diags);
}

bool Convert<std::int64_t>::read(const Value& v, const Path& path, std::int64_t& out, Diagnostics& diags) {
  if (!detail::checkNotNullOrUnknown(v, path, diags, "std::int64_t")) return false;
  if (!detail::checkKind(v, TypeKind::Number, path, diags, "number")) return false;
  return detail::readInt64(v, path, diags, out);
}
Value Convert<std::int64_t>::write(std::int64_t in, const Type& type, const Path& path, Diagnostics& diags) {
  return detail::retype(Value::NumberIntVal(in), type, path, diags);
}

bool Convert<double>::read(const Value& v, const Path& path, double& out, Diagnostics& diags) {
  if (!detail::checkNotNullOrUnknown(v, path, diags, "double")) return false;
  if (!detail::checkKind(v, TypeKind::Number, path, diags, "number")) return false;
  out = v.asNumber().toDouble();
  return true;
}
Value Convert<double>::write(double in, const Type& type, const Path& path, Diagnostics& diags) {
  if (std::isnan(in)) {
    addConversionError(diags, path, "NaN is not a Terraform number");
    return Value::Null(type);
  }
  return detail::retype(Value::NumberFloatVal(in), type, path, diags);
}

}  // namespace framework
