// The configuration, plan and state a resource operation receives and returns, with model binding:
//
//   gatewayModel plan;
//   resp.diagnostics.append(req.plan.get(plan));
//   if (resp.diagnostics.hasError()) return;
//   ...
//   resp.diagnostics.append(resp.state.set(plan));
//   resp.diagnostics.append(resp.state.setAttribute(Path::Root("id"), types::StringValue(id)));
//
// Each holds the schema it belongs to and the raw protocol value (`raw`), which code may walk with the
// path functions of path.hpp. Private state is PrivateData: per-key JSON values the provider keeps
// beside the state.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/framework/diagnostics.hpp"
#include "internal/framework/path.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/types.hpp"
#include "internal/framework/value.hpp"

namespace framework {

// Read access shared by Config, Plan and State.
class Data {
 public:
  Data() = default;
  Data(const schema::Schema* schema, Type type, Value raw)
      : schema_(schema), type_(std::move(type)), raw(std::move(raw)) {}

  const schema::Schema* schema() const noexcept { return schema_; }
  // The object type of the whole value.
  const Type& type() const noexcept { return type_; }
  bool isNull() const noexcept { return raw.isNull(); }

  // Reads the whole value into a model (or a types::Object / Value).
  template <class T>
  Diagnostics get(T& target) const {
    Diagnostics diags;
    Convert<T>::read(raw, Path(), target, diags);
    return diags;
  }
  // Reads one attribute (or element) by path into a typed value, model, C++ value or Value.
  template <class T>
  Diagnostics getAttribute(const Path& path, T& target) const {
    Diagnostics diags;
    Value v;
    if (!valueAtPath(path, v, diags)) return diags;
    Convert<T>::read(v, path, target, diags);
    return diags;
  }
  // True when `path` names a value in this data's type.
  bool pathExists(const Path& path) const;


 protected:
  bool valueAtPath(const Path& path, Value& out, Diagnostics& diags) const;
  Diagnostics setRaw(const Path& path, const std::function<Value(const Type&, Diagnostics&)>& make);

  template <class T>
  Diagnostics setWhole(const T& source) {
    Diagnostics diags;
    Value v = Convert<T>::write(source, type_, Path(), diags);
    if (!diags.hasError()) raw = std::move(v);
    return diags;
  }
  template <class T>
  Diagnostics setAt(const Path& path, const T& source) {
    return setRaw(path, [&](const Type& t, Diagnostics& diags) { return Convert<T>::write(source, t, path, diags); });
  }

  const schema::Schema* schema_ = nullptr;
  Type type_;

 public:
  // The protocol value.
  Value raw;
};

// The configuration as written (unknowns possible until apply, write-only values present).
class Config : public Data {
 public:
  using Data::Data;
};

// The planned new state.
class Plan : public Data {
 public:
  using Data::Data;
  template <class T>
  Diagnostics set(const T& source) {
    return setWhole(source);
  }
  // Sets one attribute; missing parent objects on the way are created with null attributes.
  template <class T>
  Diagnostics setAttribute(const Path& path, const T& source) {
    return setAt(path, source);
  }
};

class State : public Data {
 public:
  using Data::Data;
  template <class T>
  Diagnostics set(const T& source) {
    return setWhole(source);
  }
  template <class T>
  Diagnostics setAttribute(const Path& path, const T& source) {
    return setAt(path, source);
  }
  // The resource is gone: the state becomes null (Terraform removes it, or plans a create).
  void removeResource() { raw = Value::Null(type_); }
};

// Private state: bytes the provider keeps beside a resource's state, here a JSON object of keys whose
// values are JSON texts. Keys starting with "." are reserved for the framework.
class PrivateData {
 public:
  PrivateData() = default;
  // Reads the bytes Terraform hands back (empty: no keys). Bytes that are no JSON object are an error
  // diagnostic; a key whose value nests deeper than the JSON reader allows reads as absent.
  static PrivateData fromBytes(std::string_view bytes, Diagnostics& diags);
  // The bytes to hand to Terraform (empty when there are no keys).
  std::string bytes() const;

  // The JSON text stored under `key`, or nullopt.
  std::optional<std::string> getKey(std::string_view key) const;
  // Stores a JSON text under `key`; an empty text removes the key. The text must be valid JSON and the
  // key must not start with ".".
  Diagnostics setKey(std::string_view key, std::string_view json);
  bool empty() const noexcept { return keys_.empty(); }
  const std::map<std::string, std::string, std::less<>>& keys() const noexcept { return keys_; }

  friend bool operator==(const PrivateData&, const PrivateData&) = default;

 private:
  std::map<std::string, std::string, std::less<>> keys_;
};

}  // namespace framework
