/*
 * Builds, compares and prints paths into values, and uses them to look up types, read values,
 * replace them, visit them and rebuild whole trees. stepType holds the rules for which step fits
 * which type; typeAt, valueAt and setRec all go through it, and stepError gives their errors the
 * position reached. Values are not changed in place: replacing or transforming copies each
 * container on the way and rebuilds it from the inside out. walk calls its visitor on a container
 * before its children, transform calls its function after them.
 */
#include "internal/framework/path.hpp"

#include "cli/pkg/base/text.hpp"
#include "internal/framework/value_internal.hpp"

namespace framework {

// Only the field that belongs to the kind is compared. An attribute and a map key with the same
// name are different steps, as the kinds differ.
bool operator==(const PathStep& a, const PathStep& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case PathStep::Kind::Attribute:
    case PathStep::Kind::Key:
      return a.name == b.name;
    case PathStep::Kind::Index:
      return a.index == b.index;
    case PathStep::Kind::SetElement:
      return a.element == b.element;
  }
  return false;
}

// Orders by kind first, then by the field of that kind. Set elements are ordered by their printed
// form, so that order is consistent but follows the text and not the magnitude of a number.
bool operator<(const PathStep& a, const PathStep& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  switch (a.kind) {
    case PathStep::Kind::Attribute:
    case PathStep::Kind::Key:
      return a.name < b.name;
    case PathStep::Kind::Index:
      return a.index < b.index;
    case PathStep::Kind::SetElement:
      return a.element.goString() < b.element.goString();
  }
  return false;
}

// Steps are compared from the root, and a path sorts before its own extensions: `.a` comes before
// `.a[0]`.
bool operator<(const Path& a, const Path& b) {
  return std::lexicographical_compare(a.steps_.begin(), a.steps_.end(), b.steps_.begin(), b.steps_.end());
}

// Works on a copy, so the receiver stays as it was and one base path can be extended in several
// directions. The four builders below all go through here.
Path Path::append(const PathStep& step) const {
  Path p = *this;
  p.steps_.push_back(step);
  return p;
}
Path Path::attribute(std::string name) const { return append(PathStep::attribute(std::move(name))); }
Path Path::key(std::string key) const { return append(PathStep::key(std::move(key))); }
Path Path::at(std::int64_t index) const { return append(PathStep::at(index)); }
Path Path::setElement(Value element) const { return append(PathStep::setElement(std::move(element))); }

// The parent of the empty path is the empty path, so callers may go up without checking for the
// root.
Path Path::parent() const {
  Path p = *this;
  if (!p.steps_.empty()) p.steps_.pop_back();
  return p;
}

// A path is a prefix of itself, and the empty path is a prefix of every path. The length test must
// come first, as the loop indexes `other` by this path's positions.
bool Path::isPrefixOf(const Path& other) const {
  if (steps_.size() > other.steps_.size()) return false;
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    if (!(steps_[i] == other.steps_[i])) return false;
  }
  return true;
}

// Cuts at the first set element step and drops everything behind it too: a path to an attribute of
// an element of the set `.rules` becomes `.rules`.
Path Path::withoutSetElements() const {
  Path p;
  for (const auto& s : steps_) {
    if (s.kind == PathStep::Kind::SetElement) break;
    p.steps_.push_back(s);
  }
  return p;
}

// The root prints as an empty string; stepError depends on that to say "at the root". Attributes
// print as `.name`, map keys quoted in brackets and list indices bare, e.g. `.rule[0].port`.
std::string Path::toString() const {
  std::string out;
  for (const auto& s : steps_) {
    switch (s.kind) {
      case PathStep::Kind::Attribute:
        out += "." + s.name;
        break;
      case PathStep::Kind::Key:
        out += "[" + base::quote(s.name) + "]";
        break;
      case PathStep::Kind::Index:
        out += "[" + std::to_string(s.index) + "]";
        break;
      case PathStep::Kind::SetElement:
        out += "[" + s.element.goString() + "]";
        break;
    }
  }
  return out;
}

namespace {

// Names the first `i` steps, so step `i` itself is not in the text. For `.rule[0].port` with i = 2
// the message starts with "at .rule[0]: ". `i` must not exceed the path's length.
base::Error stepError(const Path& path, std::size_t i, const std::string& what) {
  Path upTo(std::vector<PathStep>(path.steps().begin(), path.steps().begin() + static_cast<std::ptrdiff_t>(i)));
  std::string where = upTo.toString();
  return base::newError((where.empty() ? std::string("at the root") : "at " + where) + ": " + what);
}

// The type one step below `t`, or an error text.
base::Result<Type> stepType(const Type& t, const PathStep& s) {
  // Any step is allowed below a dynamic type and stays dynamic, because the real type is known
  // only from a value.
  if (t.isDynamic()) return Type::Dynamic();
  switch (s.kind) {
    case PathStep::Kind::Attribute:
      if (!t.isObject()) return base::fail(base::newError("attribute step into " + t.friendlyName()));
      if (const Type* at = t.attribute(s.name)) return *at;
      return base::fail(base::newError("unsupported attribute " + base::quote(s.name)));
    case PathStep::Kind::Key:
      if (!t.isMap()) return base::fail(base::newError("key step into " + t.friendlyName()));
      return t.element();
    case PathStep::Kind::Index:
      if (t.isList()) return t.element();
      if (t.isTuple()) {
        // A tuple type knows its length, so the range is checked here. A list type does not, so
        // list indices are left to the callers that hold the value.
        if (s.index < 0 || static_cast<std::size_t>(s.index) >= t.tupleElements().size()) {
          return base::fail(base::newError("tuple index out of range"));
        }
        return t.tupleElements()[static_cast<std::size_t>(s.index)];
      }
      return base::fail(base::newError("index step into " + t.friendlyName()));
    case PathStep::Kind::SetElement:
      if (!t.isSet()) return base::fail(base::newError("set element step into " + t.friendlyName()));
      return t.element();
  }
  return base::fail(base::newError("bad step"));
}

// Fits `v` into a slot of type `declared`: typed nulls and unknowns take the declared type.
base::Result<Value> fitInto(const Type& declared, const Value& v) {
  if (declared.isDynamic()) return v;
  // Must come before the accepts() test: a null or unknown of undecided type gets the slot's type
  // here, so the container keeps its declared type.
  if (!v.isKnown() && v.type().isDynamic()) return v.withType(declared);
  if (declared.accepts(v.type())) return v;
  return base::fail(base::newError("a value of type " + v.type().friendlyName() + " does not fit " +
                                   declared.friendlyName()));
}

// Goes down one step per call and rebuilds the containers on the way back. Setting `.rule[0].port`
// makes a new object for element 0, then a new list, then a new root, each with its other members
// copied over. `i` is the number of steps already taken; when it reaches the end, `v` takes the
// place of `cur`.
base::Result<Value> setRec(const Value& cur, const Path& path, std::size_t i, const Value& v) {
  if (i == path.size()) return v;
  const PathStep& s = path.steps()[i];
  auto childType = stepType(cur.type(), s);
  if (!childType) return base::fail(stepError(path, i, childType.error().message()));
  // Comes after the end-of-path return above, so an unknown can itself be replaced; only stepping
  // into one is refused.
  if (cur.isUnknown()) return base::fail(stepError(path, i, "cannot set a value inside an unknown value"));
  // stepType lets every step through on a dynamic type, so this case has to be caught here: there
  // is no type to say which container to build.
  if (cur.type().isDynamic()) return base::fail(stepError(path, i, "cannot set a value inside a null of undecided type"));

  // Sets the rest of the path inside `child` and checks that the result fits the slot. A misfit is
  // reported with i + 1, so that the message includes the step to the child.
  auto descend = [&](const Value& child) -> base::Result<Value> {
    auto nv = setRec(child, path, i + 1, v);
    if (!nv) return nv;
    auto fitted = fitInto(*childType, *nv);
    if (!fitted) return base::fail(stepError(path, i + 1, fitted.error().message()));
    return fitted;
  };

  switch (s.kind) {
    case PathStep::Kind::Attribute: {
      // A null object is first expanded into one with its attributes present as nulls, so a nested
      // attribute can be set below a null parent. The at() lookup needs that entry; stepType has
      // already checked that the name is in the type.
      Value obj = cur.isNull() ? ObjectOfNulls(cur.type()) : cur;
      Value::Attributes attrs = obj.attributes();
      auto nv = descend(attrs.at(s.name));
      if (!nv) return nv;
      attrs[s.name] = std::move(*nv);
      return Value::ObjectVal(cur.type(), std::move(attrs));
    }
    case PathStep::Kind::Key: {
      Value::Attributes entries = cur.isNull() ? Value::Attributes{} : cur.attributes();
      auto it = entries.find(s.name);
      // An absent key starts as a typed null, so setting it creates the entry, and deeper steps
      // can build on it.
      Value child = it == entries.end() ? Value::Null(*childType) : it->second;
      auto nv = descend(child);
      if (!nv) return nv;
      entries[s.name] = std::move(*nv);
      return Value::MapVal(cur.type().element(), std::move(entries));
    }
    case PathStep::Kind::Index: {
      if (cur.isNull()) {
        // On a null list only index 0 gets past this check, which starts a new list; a null tuple
        // is refused at any index.
        if (cur.type().isTuple() || s.index != 0) return base::fail(stepError(path, i, "index out of range"));
      }
      Value::Elements elems = cur.elements();
      // Index equal to the size means append, for lists only: with 2 elements, index 2 appends and
      // index 3 fails. A tuple's length is fixed by its type, so there the same index is out of
      // range.
      if (s.index < 0 || static_cast<std::size_t>(s.index) > elems.size() ||
          (cur.type().isTuple() && static_cast<std::size_t>(s.index) == elems.size())) {
        return base::fail(stepError(path, i, "index out of range"));
      }
      auto idx = static_cast<std::size_t>(s.index);
      Value child = idx < elems.size() ? elems[idx] : Value::Null(*childType);
      auto nv = descend(child);
      if (!nv) return nv;
      if (idx < elems.size()) {
        elems[idx] = std::move(*nv);
      } else {
        elems.push_back(std::move(*nv));
      }
      if (cur.type().isTuple()) return Value::TupleVal(std::move(elems));
      return Value::ListVal(cur.type().element(), std::move(elems));
    }
    case PathStep::Kind::SetElement: {
      Value::Elements elems = cur.elements();
      for (auto& e : elems) {
        // The step identifies the element by its old value. Once the element has changed, the same
        // path no longer finds it.
        if (e == s.element) {
          auto nv = descend(e);
          if (!nv) return nv;
          e = std::move(*nv);
          return Value::SetVal(cur.type().element(), std::move(elems));
        }
      }
      return base::fail(stepError(path, i, "no such set element"));
    }
  }
  return base::fail(stepError(path, i, "bad step"));
}

// Calls `visit` before going into a container; returning false skips what is below it but not its
// siblings. `path` is one shared object that is extended and restored around each child, so a
// visitor that wants to keep it must copy it.
void walkRec(const Value& v, Path& path, const std::function<bool(const Path&, const Value&)>& visit) {
  if (!visit(path, v)) return;
  // Nulls and unknowns are visited themselves, but have no children to go into.
  if (!v.isKnown()) return;
  switch (v.type().kind()) {
    case TypeKind::List:
    case TypeKind::Tuple: {
      std::int64_t i = 0;
      for (const auto& e : v.elements()) {
        path = path.at(i++);
        walkRec(e, path, visit);
        path = path.parent();
      }
      break;
    }
    case TypeKind::Set:
      for (const auto& e : v.elements()) {
        // Sets have no positions, so the element itself serves as the step.
        path = path.setElement(e);
        walkRec(e, path, visit);
        path = path.parent();
      }
      break;
    case TypeKind::Map:
      for (const auto& [k, e] : v.attributes()) {
        path = path.key(k);
        walkRec(e, path, visit);
        path = path.parent();
      }
      break;
    case TypeKind::Object:
      for (const auto& [k, e] : v.attributes()) {
        path = path.attribute(k);
        walkRec(e, path, visit);
        path = path.parent();
      }
      break;
    default:
      break;
  }
}

// Children first: `fn` receives a container that already holds the transformed children, together
// with its path. The first error is returned at once and ends the whole transformation.
base::Result<Value> transformRec(const Value& v, const Path& path,
                                 const std::function<base::Result<Value>(const Path&, const Value&)>& fn) {
  if (!v.isKnown()) return fn(path, v);
  switch (v.type().kind()) {
    case TypeKind::List:
    case TypeKind::Tuple:
    case TypeKind::Set: {
      Value::Elements out;
      out.reserve(v.elements().size());
      std::int64_t i = 0;
      for (const auto& e : v.elements()) {
        // A set element's path holds the element as it was before `fn` changed it, so paths refer
        // to the original tree.
        Path p = v.type().isSet() ? path.setElement(e) : path.at(i);
        ++i;
        auto ne = transformRec(e, p, fn);
        if (!ne) return ne;
        out.push_back(std::move(*ne));
      }
      // Lists and sets are rebuilt with the old element type, so `fn` should return elements that
      // still fit it. A tuple is built from its new elements alone.
      Value rebuilt = v.type().isList()  ? Value::ListVal(v.type().element(), std::move(out))
                      : v.type().isSet() ? Value::SetVal(v.type().element(), std::move(out))
                                         : Value::TupleVal(std::move(out));
      return fn(path, rebuilt);
    }
    case TypeKind::Map:
    case TypeKind::Object: {
      Value::Attributes out;
      for (const auto& [k, e] : v.attributes()) {
        auto ne = transformRec(e, v.type().isMap() ? path.key(k) : path.attribute(k), fn);
        if (!ne) return ne;
        out.emplace(k, std::move(*ne));
      }
      Value rebuilt = v.type().isMap() ? Value::MapVal(v.type().element(), std::move(out))
                                       : Value::ObjectVal(std::move(out));
      return fn(path, rebuilt);
    }
    default:
      return fn(path, v);
  }
}

}  // namespace

// The empty path gives `type` itself. Once a dynamic type is reached, the remaining steps all
// resolve to dynamic.
base::Result<Type> typeAt(const Type& type, const Path& path) {
  Type t = type;
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto next = stepType(t, path.steps()[i]);
    if (!next) return base::fail(stepError(path, i, next.error().message()));
    t = *next;
  }
  return t;
}

base::Result<Value> valueAt(const Value& root, const Path& path) {
  Value cur = root;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const PathStep& s = path.steps()[i];
    // Checked before null and unknown are handled, so a step the type does not allow fails even
    // where there is no content to look into.
    auto childType = stepType(cur.type(), s);
    if (!childType) return base::fail(stepError(path, i, childType.error().message()));
    // Below a null everything is null, and below an unknown everything is unknown, each with the
    // type of the step. With a null list at `.rule`, `.rule[0].port` gives a null number and no
    // error.
    if (cur.isNull()) {
      cur = Value::Null(*childType);
      continue;
    }
    if (cur.isUnknown()) {
      cur = Value::Unknown(*childType);
      continue;
    }
    switch (s.kind) {
      case PathStep::Kind::Attribute:
      case PathStep::Kind::Key: {
        const Value* c = cur.get(s.name);
        // An absent map key is an error when reading, whereas setRec creates the entry.
        if (!c) {
          return base::fail(stepError(path, i, s.kind == PathStep::Kind::Key ? "no map key " + base::quote(s.name)
                                                                             : "no attribute " + base::quote(s.name)));
        }
        cur = *c;
        break;
      }
      case PathStep::Kind::Index: {
        const auto& elems = cur.elements();
        // Index equal to the size is out of range here; only setRec treats it as an append.
        if (s.index < 0 || static_cast<std::size_t>(s.index) >= elems.size()) {
          return base::fail(stepError(path, i, "index " + std::to_string(s.index) + " out of range"));
        }
        cur = elems[static_cast<std::size_t>(s.index)];
        break;
      }
      case PathStep::Kind::SetElement: {
        bool found = false;
        for (const auto& e : cur.elements()) {
          if (e == s.element) {
            cur = e;
            found = true;
            break;
          }
        }
        if (!found) return base::fail(stepError(path, i, "no such set element"));
        break;
      }
    }
  }
  return cur;
}

base::Result<Value> setValueAt(const Value& root, const Path& path, Value v) {
  // With no steps there is no slot to fit into, so `v` replaces the root as it is, without a type
  // check.
  if (path.empty()) return v;
  return setRec(root, path, 0, v);
}

void walk(const Value& root, const std::function<bool(const Path&, const Value&)>& visit) {
  Path p;
  walkRec(root, p, visit);
}

base::Result<Value> transform(const Value& root,
                              const std::function<base::Result<Value>(const Path&, const Value&)>& fn) {
  // The last call of `fn` is for the root with the empty path, and its result is what the caller
  // gets.
  return transformRec(root, Path(), fn);
}

}  // namespace framework
