// Attribute paths into protocol values, and walking / transforming value trees by path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/base/error.hpp"
#include "internal/framework/value.hpp"

namespace framework {

struct PathStep {
  enum class Kind : std::uint8_t {
    Attribute,   // object attribute or block name
    Key,         // map key
    Index,       // list or tuple index
    SetElement,  // a set element, named by its value (no protocol step: reported at the set)
  };
  Kind kind = Kind::Attribute;
  std::string name;     // Attribute: the name; Key: the key
  std::int64_t index = 0;  // Index
  Value element;        // SetElement

  static PathStep attribute(std::string name) { return {Kind::Attribute, std::move(name), 0, {}}; }
  static PathStep key(std::string key) { return {Kind::Key, std::move(key), 0, {}}; }
  static PathStep at(std::int64_t index) { return {Kind::Index, {}, index, {}}; }
  static PathStep setElement(Value element) { return {Kind::SetElement, {}, 0, std::move(element)}; }

  friend bool operator==(const PathStep& a, const PathStep& b);
  friend bool operator<(const PathStep& a, const PathStep& b);
};

class Path {
 public:
  Path() = default;  // the root
  explicit Path(std::vector<PathStep> steps) : steps_(std::move(steps)) {}
  // Root attribute: Path::Root("name").
  static Path Root(std::string attribute) { return Path().attribute(std::move(attribute)); }

  Path attribute(std::string name) const;
  Path key(std::string key) const;
  Path at(std::int64_t index) const;
  Path setElement(Value element) const;
  Path append(const PathStep& step) const;

  bool empty() const noexcept { return steps_.empty(); }
  std::size_t size() const noexcept { return steps_.size(); }
  const std::vector<PathStep>& steps() const noexcept { return steps_; }
  const PathStep& last() const { return steps_.back(); }
  // The path without its last step (the root stays the root).
  Path parent() const;
  // True when this path is `other` or leads into it from above.
  bool isPrefixOf(const Path& other) const;
  // The path as the protocol can carry it: cut before the first set-element step, so that an error
  // inside a set is reported at the set attribute.
  Path withoutSetElements() const;

  // Terraform's display: ".name", ".tags[\"env\"]", ".rule[0].port"; the root is "".
  std::string toString() const;

  friend bool operator==(const Path& a, const Path& b) { return a.steps_ == b.steps_; }
  friend bool operator!=(const Path& a, const Path& b) { return !(a == b); }
  friend bool operator<(const Path& a, const Path& b);

 private:
  std::vector<PathStep> steps_;
};

// The type at `path` under `type`; error when the path does not fit the type. A step below `dynamic`
// yields dynamic.
base::Result<Type> typeAt(const Type& type, const Path& path);

// The value at `path`. Stepping into a null or unknown object/collection gives a null or unknown
// value of the step's type (dynamic when undecided). A missing map key or list index is an error,
// as is an attribute the object type does not have.
base::Result<Value> valueAt(const Value& root, const Path& path);

// `root` with the value at `path` replaced by `v`. A null object on the way is first filled with an
// object of nulls (a null map with an empty map); a list index must exist or be the next index
// (appending); a set element step replaces the equal element; stepping through an unknown value is
// an error.
base::Result<Value> setValueAt(const Value& root, const Path& path, Value v);

// Visits every value of the tree depth-first, parents before children, with its path. Returning false
// from `visit` skips the children of that value.
void walk(const Value& root, const std::function<bool(const Path&, const Value&)>& visit);

// Rebuilds the tree bottom-up: `fn` is called for every value after its children were transformed
// and returns the value to put there. An error stops the walk.
base::Result<Value> transform(const Value& root,
                              const std::function<base::Result<Value>(const Path&, const Value&)>& fn);

}  // namespace framework
