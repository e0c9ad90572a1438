// Terraform's view of schemas and its value logic: the proposed new state and the checks it applies
// to planned and applied values.
#include <algorithm>
#include <regex>
#include <set>

#include "testing/driver/plugin_driver.hpp"

namespace zervtest {

// ---------------------------------------------------------------------------------------------
// Schemas

Type SchemaObject::objectType() const {
  // This is the type of a single element. decodeAttribute wraps it in a list, set or map as the
  // nesting asks, so callers that need the attribute's full type read SchemaAttribute::type
  // instead.
  Type::Attributes attrs;
  for (const auto& a : attributes) attrs.emplace(a.name, a.type);
  return Type::Object(std::move(attrs));
}

// Attributes and nested blocks end up side by side in one object type, which is why decodeBlock
// refuses a name used by both. The type is rebuilt recursively on each call, so loops below take
// it once where they can.
Type SchemaBlock::impliedType() const {
  Type::Attributes attrs;
  for (const auto& a : attributes) attrs.emplace(a.name, a.type);
  for (const auto& b : blocks) {
    Type et = b.block->impliedType();
    switch (b.nesting) {
      // At most one block can exist in these two modes, so its object type is used without a
      // collection around it.
      case Nesting::Single:
      case Nesting::Group:
        attrs.emplace(b.name, et);
        break;
      case Nesting::List:
        attrs.emplace(b.name, Type::List(et));
        break;
      case Nesting::Set:
        attrs.emplace(b.name, Type::Set(et));
        break;
      case Nesting::Map:
        attrs.emplace(b.name, Type::Map(et));
        break;
    }
  }
  return Type::Object(std::move(attrs));
}

// The result points into the attributes vector and is valid only while that vector is left
// unchanged; nullptr means no such name.
const SchemaAttribute* SchemaBlock::attribute(std::string_view name) const {
  for (const auto& a : attributes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// As with attribute(), the pointer refers into the schema's own vector and nullptr means the name
// is not a block.
const SchemaNestedBlock* SchemaBlock::block(std::string_view name) const {
  for (const auto& b : blocks) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

namespace {

// The pattern is compiled once, on first use. An empty name fails because of the "+", while a
// leading digit, as in "9a", passes.
bool validName(const std::string& n) {
  static const std::regex re("^[a-z0-9_]+$");
  return std::regex_match(n, re);
}

// Declared ahead because attributes and nested objects decode each other recursively.
base::Result<SchemaAttribute> decodeAttribute(const tfplugin6::Schema::Attribute& a, bool inSet);

// Decodes the nested type of an attribute. Unlike blocks, nested attributes have no group mode, so
// anything but the four modes listed is an error, the unset mode included.
base::Result<std::shared_ptr<SchemaObject>> decodeObject(const tfplugin6::Schema::Object& o, bool inSet) {
  auto obj = std::make_shared<SchemaObject>();
  switch (o.nesting()) {
    case tfplugin6::Schema::Object::SINGLE: obj->nesting = Nesting::Single; break;
    case tfplugin6::Schema::Object::LIST: obj->nesting = Nesting::List; break;
    case tfplugin6::Schema::Object::SET: obj->nesting = Nesting::Set; break;
    case tfplugin6::Schema::Object::MAP: obj->nesting = Nesting::Map; break;
    default: return base::fail(base::newError("invalid nesting mode for nested attribute type"));
  }
  for (const auto& a : o.attributes()) {
    // Once inside a set, everything deeper counts as inside it too: a list within a set still
    // passes true down, so the set restrictions reach the innermost attributes.
    auto attr = decodeAttribute(a, inSet || obj->nesting == Nesting::Set);
    if (!attr) return base::fail(attr.error());
    obj->attributes.push_back(std::move(*attr));
  }
  return obj;
}

// Checks one attribute and stops at the first rule it breaks. Errors from nested attributes get
// the outer name put in front, so a fault in b inside a reads "a: b: ...".
base::Result<SchemaAttribute> decodeAttribute(const tfplugin6::Schema::Attribute& a, bool inSet) {
  SchemaAttribute out;
  out.name = a.name();
  out.required = a.required();
  out.optional = a.optional();
  out.computed = a.computed();
  out.sensitive = a.sensitive();
  out.writeOnly = a.write_only();
  out.deprecated = a.deprecated();
  const std::string& n = out.name;
  if (!validName(n)) return base::fail(base::newError(n + ": name may contain only lowercase letters, digits and underscores"));
  // With none of the three flags set, neither the configuration nor the provider could give the
  // attribute a value.
  if (!out.required && !out.optional && !out.computed) {
    return base::fail(base::newError(n + ": must set Optional, Required or Computed"));
  }
  if (out.required && (out.optional || out.computed)) {
    return base::fail(base::newError(n + ": cannot set both Required and " + (out.optional ? "Optional" : "Computed")));
  }
  if (out.writeOnly && out.computed) return base::fail(base::newError(n + ": WriteOnly cannot be set with Computed"));
  if (out.writeOnly && inSet) return base::fail(base::newError(n + ": WriteOnly is not allowed inside a set"));
  if (!a.deprecation_message().empty() && !a.deprecated()) {
    return base::fail(base::newError(n + ": a deprecation message is only allowed on deprecated attributes"));
  }
  bool hasType = !a.type().empty();
  // The two flags are equal when both forms of type are given and also when neither is, so one
  // comparison rejects both cases.
  if (hasType == a.has_nested_type()) {
    return base::fail(base::newError(n + ": exactly one of Type and NestedType must be set"));
  }
  if (hasType) {
    auto t = Type::fromJSON(a.type());
    if (!t) return base::fail(base::newError(n + ": invalid type: " + t.error().message()));
    if (inSet && t->hasDynamic()) return base::fail(base::newError(n + ": dynamic types are not allowed inside a set"));
    out.type = *t;
  } else {
    auto obj = decodeObject(a.nested_type(), inSet);
    if (!obj) return base::fail(base::newError(n + ": " + obj.error().message()));
    if (out.writeOnly) {
      // Looking at the direct children is enough: a write-only child with a nested type has
      // already passed this same test while it was decoded.
      for (const auto& c : (*obj)->attributes) {
        if (!c.writeOnly) return base::fail(base::newError(n + ": the attributes of a write-only nested attribute must be write-only"));
      }
    }
    out.nested = *obj;
    // The nested form is turned into a plain type as well, so that later code can make typed nulls
    // and unknowns from out.type without asking which form the attribute has.
    Type et = out.nested->objectType();
    switch (out.nested->nesting) {
      case Nesting::Single:
      case Nesting::Group: out.type = et; break;
      case Nesting::List: out.type = Type::List(et); break;
      case Nesting::Set: out.type = Type::Set(et); break;
      case Nesting::Map: out.type = Type::Map(et); break;
    }
  }
  return out;
}

// Decodes a block and the blocks in it, depth first. The first error ends the whole decoding, and
// no partial schema is returned.
base::Result<std::shared_ptr<SchemaBlock>> decodeBlock(const tfplugin6::Schema::Block& b, bool inSet) {
  auto out = std::make_shared<SchemaBlock>();
  // One set of names serves attributes and blocks, since both become attributes of the same object
  // in impliedType. The scope is this block only; an inner block may reuse a name.
  std::set<std::string> names;
  for (const auto& a : b.attributes()) {
    auto attr = decodeAttribute(a, inSet);
    if (!attr) return base::fail(attr.error());
    if (!names.insert(attr->name).second) return base::fail(base::newError(attr->name + ": name defined more than once"));
    out->attributes.push_back(std::move(*attr));
  }
  for (const auto& nb : b.block_types()) {
    SchemaNestedBlock blk;
    blk.name = nb.type_name();
    if (!validName(blk.name)) return base::fail(base::newError(blk.name + ": name may contain only lowercase letters, digits and underscores"));
    if (!names.insert(blk.name).second) return base::fail(base::newError(blk.name + ": name defined more than once"));
    blk.minItems = nb.min_items();
    blk.maxItems = nb.max_items();
    switch (nb.nesting()) {
      case tfplugin6::Schema::NestedBlock::SINGLE: blk.nesting = Nesting::Single; break;
      case tfplugin6::Schema::NestedBlock::LIST: blk.nesting = Nesting::List; break;
      case tfplugin6::Schema::NestedBlock::SET: blk.nesting = Nesting::Set; break;
      case tfplugin6::Schema::NestedBlock::MAP: blk.nesting = Nesting::Map; break;
      case tfplugin6::Schema::NestedBlock::GROUP: blk.nesting = Nesting::Group; break;
      default: return base::fail(base::newError(blk.name + ": invalid nesting mode"));
    }
    if (blk.minItems < 0 || blk.maxItems < 0) return base::fail(base::newError(blk.name + ": MinItems and MaxItems must both be greater than zero"));
    // A maximum of 0 means no upper limit here: a minimum of 2 with a maximum of 0 passes, with a
    // maximum of 1 it fails. The comparison is made for lists and sets only.
    if ((blk.nesting == Nesting::List || blk.nesting == Nesting::Set) && blk.maxItems != 0 && blk.minItems > blk.maxItems) {
      return base::fail(base::newError(blk.name + ": MinItems must be less than or equal to MaxItems"));
    }
    auto inner = decodeBlock(nb.block(), inSet || blk.nesting == Nesting::Set);
    if (!inner) return base::fail(inner.error());
    blk.block = *inner;
    out->blocks.push_back(std::move(blk));
  }
  return out;
}

}  // namespace

// Entry point for a schema received from the provider. The root block starts outside any set, and
// decodeBlock turns the flag on below the first set it meets.
base::Result<Schema> decodeSchema(const tfplugin6::Schema& proto) {
  Schema s;
  s.version = proto.version();
  if (s.version < 0) return base::fail(base::newError("schema version must not be negative"));
  auto b = decodeBlock(proto.block(), false);
  if (!b) return base::fail(b.error());
  // The block can be moved out of its shared pointer because decodeBlock has just made it and
  // nothing else holds it.
  s.block = std::move(**b);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Proposed new state

namespace {

// Reads an attribute without the caller having to test the object first. A null object gives a
// typed null, an unknown one a typed unknown, and an attribute missing from a known object counts
// as null. The recursive walks below depend on this when a parent is absent.
Value attrOf(const Value& obj, const std::string& name, const Type& t) {
  if (!obj.isKnown()) return obj.isNull() ? Value::Null(t) : Value::Unknown(t);
  const Value* v = obj.get(name);
  return v ? *v : Value::Null(t);
}

// Declared ahead for the recursion between attributes and the nested objects they hold.
Value proposedNewAttributes(const std::vector<SchemaAttribute>& attrs, const Value& prior, const Value& config);

// Takes the place of a prior element that does not exist, so that computed attributes find a null
// to carry over. Nested attributes are plain nulls as well, not objects of nulls.
Value objectOfNulls(const SchemaObject& o) {
  Value::Attributes attrs;
  for (const auto& a : o.attributes) attrs.emplace(a.name, Value::Null(a.type));
  return Value::ObjectVal(std::move(attrs));
}

// True when any non-computed attribute of `v` (or inside it) holds a non-null value.
bool hasNonComputedData(const SchemaObject& o, const Value& v) {
  // Neither null nor unknown values hold data that could be inspected, so both count as having
  // none.
  if (!v.isKnown()) return false;
  auto objHas = [&](const Value& obj) {
    for (const auto& a : o.attributes) {
      Value av = attrOf(obj, a.name, a.type);
      if (a.nested) {
        // For a nested attribute the answer comes from its leaves; its own computed flag is not
        // looked at.
        if (hasNonComputedData(*a.nested, av)) return true;
      } else if (!a.computed && !av.isNull()) {
        return true;
      }
    }
    return false;
  };
  if (o.nesting == Nesting::Single || o.nesting == Nesting::Group) return objHas(v);
  if (o.nesting == Nesting::Map) {
    for (const auto& [_, e] : v.attributes()) {
      if (objHas(e)) return true;
    }
    return false;
  }
  for (const auto& e : v.elements()) {
    if (objHas(e)) return true;
  }
  return false;
}

// Set elements correspond when every attribute the configuration decides agrees.
bool setElementsCorrespond(const std::vector<SchemaAttribute>& attrs, const Value& prior, const Value& config) {
  // An unknown element cannot be compared attribute by attribute, so it never corresponds to a
  // prior one.
  if (!prior.isKnown() || !config.isKnown()) return false;
  for (const auto& a : attrs) {
    Value pv = attrOf(prior, a.name, a.type);
    Value cv = attrOf(config, a.name, a.type);
    // The configuration says nothing about this attribute, so it must not prevent a match. Prior
    // {id="x", name="a"} and config {id=null, name="a"} correspond, and the new element can then
    // take over id "x".
    if (a.computed && cv.isNull()) continue;
    if (!(pv == cv)) return false;
  }
  return true;
}

// Merges a nested attribute. The configuration decides which elements exist, and the prior value
// only supplies what the configuration leaves to the provider. A null or unknown configuration is
// the result as it stands.
Value proposedNewNested(const SchemaObject& o, const Value& prior, const Value& config) {
  if (config.isNull() || !config.isKnown()) return config;
  // An unknown prior has nothing to carry over, so it is treated like a missing one.
  Value p = prior.isKnown() ? prior : Value::Null(prior.type());
  switch (o.nesting) {
    case Nesting::Single:
    case Nesting::Group:
      return proposedNewAttributes(o.attributes, p.isNull() ? objectOfNulls(o) : p, config);
    case Nesting::List: {
      Value::Elements out;
      const auto& pe = p.elements();
      std::size_t i = 0;
      for (const auto& ce : config.elements()) {
        // List elements pair up by index alone. With prior [A, B] and config [N, A, B], N is
        // merged with A, A with B, and B with nulls, so computed values follow the position and
        // not the content.
        Value pv = i < pe.size() ? pe[i] : objectOfNulls(o);
        out.push_back(ce.isKnown() ? proposedNewAttributes(o.attributes, pv, ce) : ce);
        ++i;
      }
      return Value::ListVal(config.type().element(), std::move(out));
    }
    case Nesting::Map: {
      Value::Attributes out;
      for (const auto& [k, ce] : config.attributes()) {
        // Map elements pair up by key. A key found only in the prior value disappears, as the loop
        // runs over the configuration.
        const Value* pv = p.get(k);
        out.emplace(k, ce.isKnown() ? proposedNewAttributes(o.attributes, pv ? *pv : objectOfNulls(o), ce) : ce);
      }
      return Value::MapVal(config.type().element(), std::move(out));
    }
    case Nesting::Set: {
      Value::Elements out;
      // A prior element is used up by its first match. Without this, two config elements that
      // agree on their configured attributes would both inherit the same computed values, such as
      // one id.
      std::vector<bool> used(p.elements().size(), false);
      for (const auto& ce : config.elements()) {
        Value match = objectOfNulls(o);
        for (std::size_t i = 0; i < p.elements().size(); ++i) {
          if (!used[i] && setElementsCorrespond(o.attributes, p.elements()[i], ce)) {
            used[i] = true;
            match = p.elements()[i];
            break;
          }
        }
        out.push_back(ce.isKnown() ? proposedNewAttributes(o.attributes, match, ce) : ce);
      }
      return Value::SetVal(config.type().element(), std::move(out));
    }
  }
  return config;
}

// Merges attribute by attribute: a computed attribute the configuration leaves null keeps its
// prior value, a nested one is merged further down, and for the rest the configured value wins,
// null included.
Value proposedNewAttributes(const std::vector<SchemaAttribute>& attrs, const Value& prior, const Value& config) {
  Value::Attributes out;
  for (const auto& a : attrs) {
    Value pv = attrOf(prior, a.name, a.type);
    Value cv = attrOf(config, a.name, a.type);
    Value nv;
    if (a.computed && cv.isNull()) {
      nv = pv;
      // Prior data in attributes that are not computed came from a configuration that has since
      // dropped this nested attribute. Keeping it would undo the removal, so the null is proposed.
      // If only computed attributes held values, the prior object stays.
      if (a.optional && a.nested && hasNonComputedData(*a.nested, pv)) nv = cv;
    } else if (a.nested) {
      nv = proposedNewNested(*a.nested, pv, cv);
    } else {
      nv = cv;
    }
    out.emplace(a.name, std::move(nv));
  }
  return Value::ObjectVal(std::move(out));
}

// Declared ahead because blocks and the blocks nested in them merge each other.
Value proposedNewBlock(const SchemaBlock& schema, const Value& prior, const Value& config);

// The counterpart of proposedNewNested for blocks, with the same pairing: lists by index, maps by
// key, sets by correspondence. Missing prior blocks are replaced by allBlockAttributesNull, so
// that inner block collections start out empty and not null.
Value proposedNewNestedBlock(const SchemaNestedBlock& b, const Value& prior, const Value& config) {
  // The number of blocks is not known yet, so there is nothing to pair and the unknown passes
  // through.
  if (!config.isKnown()) return config;
  const SchemaBlock& inner = *b.block;
  switch (b.nesting) {
    case Nesting::Single:
    case Nesting::Group:
      if (config.isNull()) return config;
      return proposedNewBlock(inner, prior.isKnown() && !prior.isNull() ? prior : allBlockAttributesNull(inner), config);
    case Nesting::List: {
      Value::Elements out;
      const auto& pe = prior.elements();
      std::size_t i = 0;
      for (const auto& ce : config.elements()) {
        // An unknown element needs no test here, as proposedNewBlock returns it unchanged.
        out.push_back(proposedNewBlock(inner, i < pe.size() ? pe[i] : allBlockAttributesNull(inner), ce));
        ++i;
      }
      return Value::ListVal(config.type().element(), std::move(out));
    }
    case Nesting::Map: {
      Value::Attributes out;
      for (const auto& [k, ce] : config.attributes()) {
        const Value* pv = prior.get(k);
        out.emplace(k, proposedNewBlock(inner, pv ? *pv : allBlockAttributesNull(inner), ce));
      }
      return Value::MapVal(config.type().element(), std::move(out));
    }
    case Nesting::Set: {
      Value::Elements out;
      std::vector<bool> used(prior.elements().size(), false);
      for (const auto& ce : config.elements()) {
        Value match = allBlockAttributesNull(inner);
        for (std::size_t i = 0; i < prior.elements().size(); ++i) {
          // Only the block's attributes are compared; blocks nested in the element take no part in
          // the match. The used flags again stop a prior element from being taken twice.
          if (!used[i] && setElementsCorrespond(inner.attributes, prior.elements()[i], ce)) {
            used[i] = true;
            match = prior.elements()[i];
            break;
          }
        }
        out.push_back(proposedNewBlock(inner, match, ce));
      }
      return Value::SetVal(config.type().element(), std::move(out));
    }
  }
  return config;
}

Value proposedNewBlock(const SchemaBlock& schema, const Value& prior, const Value& config) {
  if (config.isNull() || !config.isKnown()) return config;
  // From here on p is a known object, so the lookups for attributes and nested blocks give nulls
  // or real values, never unknowns caused by the parent.
  Value p = prior.isKnown() && !prior.isNull() ? prior : allBlockAttributesNull(schema);
  Value attrs = proposedNewAttributes(schema.attributes, p, config);
  // The merged attributes are the base to which the blocks are added; a name cannot collide, as
  // decodeBlock keeps the two apart.
  Value::Attributes out = attrs.attributes();
  for (const auto& b : schema.blocks) {
    Type bt = schema.impliedType().attributes().at(b.name);
    out[b.name] = proposedNewNestedBlock(b, attrOf(p, b.name, bt), attrOf(config, b.name, bt));
  }
  return Value::ObjectVal(std::move(out));
}

}  // namespace

// Builds the object for a block with nothing set. How absence looks depends on the nesting: a
// single block is null, a group is an object filled the same way, and lists, sets and maps are
// empty. plannedBlockValid relies on the last rule when it rejects null collections.
Value allBlockAttributesNull(const SchemaBlock& schema) {
  Value::Attributes out;
  for (const auto& a : schema.attributes) out.emplace(a.name, Value::Null(a.type));
  for (const auto& b : schema.blocks) {
    Type et = b.block->impliedType();
    switch (b.nesting) {
      case Nesting::Single: out.emplace(b.name, Value::Null(et)); break;
      case Nesting::Group: out.emplace(b.name, allBlockAttributesNull(*b.block)); break;
      case Nesting::List: out.emplace(b.name, Value::EmptyList(et)); break;
      case Nesting::Set: out.emplace(b.name, Value::EmptySet(et)); break;
      case Nesting::Map: out.emplace(b.name, Value::EmptyMap(et)); break;
    }
  }
  return Value::ObjectVal(std::move(out));
}

// A null configuration means the object is to be destroyed, and the proposal is then null too. A
// null prior means creation and is replaced by an object of nulls, so that both creating and
// updating take the same merge.
Value proposedNewState(const SchemaBlock& schema, const Value& prior, const Value& config) {
  if (config.isNull()) return config;
  return proposedNewBlock(schema, prior.isNull() ? allBlockAttributesNull(schema) : prior, config);
}

// ---------------------------------------------------------------------------------------------
// Checks

std::string formatPathError(const Path& path, const std::string& message) {
  // The empty path is the root object, which has no name to put before the message.
  if (path.empty()) return message;
  return path.toString() + ": " + message;
}

namespace {

using Errs = std::vector<std::string>;

// Returns void so that the checks can write "return add(...)" and report and leave in one
// statement.
void add(Errs& errs, const Path& p, const std::string& m) { errs.push_back(formatPathError(p, m)); }

// Drops the refinements of an unknown value, so that an unknown with, say, a known prefix still
// equals a plain unknown. Only the value itself is treated, not unknowns inside it.
Value unrefined(const Value& v) { return v.isUnknown() ? Value::Unknown(v.type()) : v; }

void plannedAttrsValid(const std::vector<SchemaAttribute>& attrs, const Value& prior, const Value& config,
                       const Value& planned, const Path& path, Errs& errs);

// Reached only from plannedValueValid, once the plan is known to equal neither config nor an
// acceptable prior value. Presence is settled first, then elements are paired with those in the
// configuration and their attributes checked one by one.
void plannedNestedValid(const SchemaObject& o, const Value& prior, const Value& config, const Value& planned,
                        const Path& path, Errs& errs) {
  if (planned.isNull() && !config.isNull()) return add(errs, path, "planned for absence but config wants existence");
  if (config.isNull() && !planned.isNull()) return add(errs, path, "planned for existence but config wants absence");
  // An unknown configuration does not bring an unknown plan here, since the caller has already
  // accepted the two as equal. What is left is a known configured value that the plan has made
  // unknown.
  if (!config.isNull() && planned.isUnknown()) return add(errs, path, "planned unknown for configured value");
  if (planned.isNull()) return;
  Type ot = o.objectType();
  switch (o.nesting) {
    case Nesting::Single:
    case Nesting::Group:
      return plannedAttrsValid(o.attributes, prior, config, planned, path, errs);
    case Nesting::List: {
      if (!config.isKnown()) return;
      // The lengths must agree before the loop, which indexes config.elements() by the plan's
      // positions.
      if (planned.length() != config.length()) {
        return add(errs, path, "count in plan (cty.NumberIntVal(" + std::to_string(planned.length()) +
                                   ")) disagrees with count in config (cty.NumberIntVal(" + std::to_string(config.length()) + "))");
      }
      for (std::size_t i = 0; i < planned.elements().size(); ++i) {
        Path ep = path.at(static_cast<std::int64_t>(i));
        const Value& pe = planned.elements()[i];
        if (pe.isUnknown()) {
          add(errs, ep, "element representing nested block must not be unknown itself; set nested attribute values to unknown instead");
          continue;
        }
        // An element added since the prior state is checked against a null, from which attrOf
        // makes null attributes.
        Value prv = Value::Null(ot);
        if (prior.isKnown() && i < prior.elements().size()) prv = prior.elements()[i];
        plannedAttrsValid(o.attributes, prv, config.elements()[i], pe, ep, errs);
      }
      return;
    }
    case Nesting::Map: {
      if (!config.isKnown()) return;
      for (const auto& [k, pe] : planned.attributes()) {
        if (!config.get(k)) {
          add(errs, path, "key \"" + k + "\" from plan is not present in config");
          continue;
        }
        Value prv = Value::Null(ot);
        if (prior.isKnown() && prior.get(k)) prv = *prior.get(k);
        plannedAttrsValid(o.attributes, prv, *config.get(k), pe, path.key(k), errs);
      }
      // The first loop finds keys the plan added; this one finds keys it lost.
      for (const auto& [k, _] : config.attributes()) {
        if (!planned.get(k)) add(errs, path, "key \"" + k + "\" from config is not present in plan");
      }
      return;
    }
    case Nesting::Set:
      // Set elements have no key or index to pair them by, so only a loss is reported: a plan of 1
      // for a configuration of 2 is an error, a plan of 3 is not.
      if (config.isKnown() && planned.isKnown() && planned.length() < config.length()) {
        add(errs, path, "count in plan (cty.NumberIntVal(" + std::to_string(planned.length()) +
                            ")) disagrees with count in config (cty.NumberIntVal(" + std::to_string(config.length()) + "))");
      }
      return;
  }
}

// Decides whether the provider was allowed to plan this value. The early returns list the
// permitted cases in turn, and only what none of them covers becomes an error, or is looked at
// more closely if the attribute is nested.
void plannedValueValid(const SchemaAttribute& a, const Value& prior, const Value& config, const Value& planned,
                       const Path& path, Errs& errs) {
  // Write-only values are never planned (the provider nulls them; the null check is made apart), as
  // Terraform compares the plan with a configuration whose write-only values are removed.
  if (a.writeOnly) return;
  if (unrefined(planned) == unrefined(config)) return;
  // A provider may keep the prior value in place of a configured one, for example when both mean
  // the same. That needs both to be non-null, or the plan could revive a removed value this way.
  if (unrefined(planned) == unrefined(prior) && !prior.isNull() && !config.isNull()) return;
  if (a.computed && !a.optional) return;
  // An optional and computed attribute that is left out of the configuration is for the provider
  // to fill in.
  if (config.isNull() && a.computed) return;
  if (config.isNull() && !planned.isNull()) {
    // The message for a sensitive attribute leaves out the value itself; the branches below do the
    // same.
    if (a.sensitive) return add(errs, path, "planned value for a non-computed attribute");
    return add(errs, path, "planned value " + planned.goString() + " for a non-computed attribute");
  }
  // Going into the nested object puts the error on the attribute that differs, not on the whole
  // value.
  if (a.nested) return plannedNestedValid(*a.nested, prior, config, planned, path, errs);
  // Without a prior value only the configuration could have been matched, so the message mentions
  // it alone.
  if (prior.isNull()) {
    if (a.sensitive) return add(errs, path, "sensitive planned value does not match config value");
    return add(errs, path, "planned value " + planned.goString() + " does not match config value " + config.goString());
  }
  if (a.sensitive) return add(errs, path, "sensitive planned value does not match config value nor prior value");
  add(errs, path,
      "planned value " + planned.goString() + " does not match config value " + config.goString() + " nor prior value " +
          prior.goString());
}

void plannedAttrsValid(const std::vector<SchemaAttribute>& attrs, const Value& prior, const Value& config,
                       const Value& planned, const Path& path, Errs& errs) {
  for (const auto& a : attrs) {
    plannedValueValid(a, attrOf(prior, a.name, a.type), attrOf(config, a.name, a.type), attrOf(planned, a.name, a.type),
                      path.attribute(a.name), errs);
  }
}

// Checks a block and the blocks in it, starting with the root object. Errors are collected, so a
// provider's mistakes in separate attributes are reported together; a failed presence or count
// check ends only the part it concerns.
void plannedBlockValid(const SchemaBlock& schema, const Value& prior, const Value& config, const Value& planned,
                       const Path& path, Errs& errs) {
  // A block's existence must be settled in the plan; only values inside it may still be unknown.
  if (planned.isUnknown()) {
    return add(errs, path, "attribute representing nested block must not be unknown itself; set nested attribute values to unknown instead");
  }
  if (planned.isNull() && !config.isNull()) return add(errs, path, "planned for absence but config wants existence");
  if (config.isNull() && !planned.isNull()) return add(errs, path, "planned for existence but config wants absence");
  if (planned.isNull()) return;
  plannedAttrsValid(schema.attributes, prior, config, planned, path, errs);
  Type implied = schema.impliedType();
  for (const auto& b : schema.blocks) {
    Type bt = implied.attributes().at(b.name);
    Value pv = attrOf(prior, b.name, bt), cv = attrOf(config, b.name, bt), plv = attrOf(planned, b.name, bt);
    Path bp = path.attribute(b.name);
    switch (b.nesting) {
      case Nesting::Single:
      case Nesting::Group:
        // The block is absent on both sides. If just one of them is null, the recursive call
        // reports the mismatch.
        if (plv.isNull() && cv.isNull()) break;
        plannedBlockValid(*b.block, pv, cv, plv, bp, errs);
        break;
      case Nesting::List:
      case Nesting::Set:
      case Nesting::Map: {
        const char* kind = b.nesting == Nesting::List ? "list" : b.nesting == Nesting::Set ? "set" : "map";
        if (plv.isUnknown()) {
          add(errs, bp, "attribute representing nested block must not be unknown itself; set nested attribute values to unknown instead");
          break;
        }
        if (plv.isNull()) {
          add(errs, bp, std::string("attribute representing a ") + kind + " of nested blocks must be empty to indicate no blocks, not null");
          break;
        }
        // With the configured blocks still unknown there is no count or key to hold the plan to.
        if (!cv.isKnown()) break;
        if (b.nesting == Nesting::List) {
          // Breaking off here also keeps the loop from indexing past the end of the shorter list.
          if (plv.length() != cv.length()) {
            add(errs, bp, "block count in plan (" + std::to_string(plv.length()) + ") disagrees with count in config (" +
                              std::to_string(cv.length()) + ")");
            break;
          }
          for (std::size_t i = 0; i < plv.elements().size(); ++i) {
            Value prv = pv.isKnown() && i < pv.elements().size() ? pv.elements()[i] : Value::Null(bt.element());
            plannedBlockValid(*b.block, prv, cv.elements()[i], plv.elements()[i], bp.at(static_cast<std::int64_t>(i)), errs);
          }
        } else if (b.nesting == Nesting::Map) {
          for (const auto& [k, e] : plv.attributes()) {
            if (!cv.get(k)) {
              add(errs, bp, "block key \"" + k + "\" from plan is not present in config");
              continue;
            }
            Value prv = pv.isKnown() && pv.get(k) ? *pv.get(k) : Value::Null(bt.element());
            plannedBlockValid(*b.block, prv, *cv.get(k), e, bp.key(k), errs);
          }
          for (const auto& [k, _] : cv.attributes()) {
            if (!plv.get(k)) add(errs, bp, "block key \"" + k + "\" from config is not present in plan");
          }
        } else if (plv.length() < cv.length() && cv.isWhollyKnown()) {
          // The count is compared only when the configuration is wholly known: two elements with
          // unknown parts may turn out equal and collapse into one, which makes a shorter plan
          // legitimate.
          add(errs, bp, "block set length in plan (" + std::to_string(plv.length()) + ") disagrees with length in config (" +
                            std::to_string(cv.length()) + ")");
        }
        break;
      }
    }
  }
}

// Declared ahead for attrsCompatible, which calls it before its definition.
void valueCompatible(const Value& planned, const Value& actual, const Path& path, Errs& errs);

void objectCompatible(const SchemaBlock& schema, const Value& planned, const Value& actual, const Path& path, Errs& errs);

void attrsCompatible(const std::vector<SchemaAttribute>& attrs, const Value& planned, const Value& actual,
                     const Path& path, Errs& errs) {
  for (const auto& a : attrs) {
    // Errors go to a list of their own first, so that for a sensitive attribute they can be
    // replaced by one fixed message without values. Three mismatches inside it then give a single
    // error.
    Errs more;
    valueCompatible(attrOf(planned, a.name, a.type), attrOf(actual, a.name, a.type), path.attribute(a.name), more);
    if (a.sensitive && !more.empty()) {
      add(errs, path.attribute(a.name), "inconsistent values for sensitive attribute");
    } else {
      errs.insert(errs.end(), more.begin(), more.end());
    }
  }
}

// Tells whether the final value keeps the promises made with a planned unknown: not null, a string
// prefix, number bounds, collection length.
bool rangeIncludes(const Value& planned, const Value& actual) {
  const auto& r = planned.refinements();
  if (actual.isUnknown()) return true;
  if (r.notNull && actual.isNull()) return false;
  // The remaining limits describe a non-null value, so a null that is not ruled out satisfies
  // them.
  if (actual.isNull()) return true;
  if (r.stringPrefix && actual.type() == Type::String() && !actual.asString().starts_with(*r.stringPrefix)) return false;
  if (actual.type() == Type::Number()) {
    const auto& n = actual.asNumber();
    // Only "<" is used, so an exclusive bound is written as a negation. With a lower bound of 5,
    // the value 5 passes if the bound is inclusive and fails if it is exclusive, as 5 < 5 is
    // false.
    if (r.numberLower && (r.numberLower->inclusive ? n < r.numberLower->value : !(r.numberLower->value < n))) return false;
    if (r.numberUpper && (r.numberUpper->inclusive ? r.numberUpper->value < n : !(n < r.numberUpper->value))) return false;
  }
  if (actual.type().isCollection()) {
    auto len = static_cast<std::int64_t>(actual.length());
    if (r.lengthLower && len < *r.lengthLower) return false;
    if (r.lengthUpper && len > *r.lengthUpper) return false;
  }
  return true;
}

// Compares a planned value with the applied one. What was known must come back the same, and an
// unknown may become anything its refinements admit. Containers are compared element by element,
// so an error names the innermost path that differs, except in sets.
void valueCompatible(const Value& planned, const Value& actual, const Path& path, Errs& errs) {
  // With a dynamic planned type the plan has fixed no type, and the value is accepted unchecked.
  if (planned.type().isDynamic()) return;
  // A null or unknown of dynamic type does not yet have a concrete type, so it passes here and is
  // judged by the checks that follow.
  if (!planned.type().accepts(actual.type()) && !(actual.type().isDynamic() && !actual.isKnown())) {
    return add(errs, path, "wrong final value type: " + planned.type().friendlyName() + " required");
  }
  if (planned.isUnknown()) {
    if (!rangeIncludes(planned, actual)) {
      add(errs, path, "final value " + actual.goString() + " does not conform to planning placeholder " + planned.goString());
    }
    return;
  }
  if (actual.isUnknown()) return add(errs, path, "was known, but now unknown");
  if (planned.isNull() != actual.isNull()) {
    if (actual.isNull()) return add(errs, path, "was " + planned.goString() + ", but now null");
    return add(errs, path, "was null, but now " + actual.goString());
  }
  if (planned.isNull()) return;
  const Type& t = planned.type();
  if (t.isList() || t.isTuple()) {
    // The element loop indexes both lists with the same i, so unequal lengths must end the
    // comparison here.
    if (planned.length() != actual.length()) {
      return add(errs, path, "length changed from " + std::to_string(planned.length()) + " to " + std::to_string(actual.length()));
    }
    for (std::size_t i = 0; i < planned.elements().size(); ++i) {
      valueCompatible(planned.elements()[i], actual.elements()[i], path.at(static_cast<std::int64_t>(i)), errs);
    }
    return;
  }
  // Maps and objects share the comparison and differ only in the path step, a key or an attribute
  // name.
  if (t.isMap() || t.isObject()) {
    for (const auto& [k, pv] : planned.attributes()) {
      Path kp = t.isMap() ? path.key(k) : path.attribute(k);
      const Value* av = actual.get(k);
      if (!av) {
        add(errs, kp, "element has vanished");
        continue;
      }
      valueCompatible(pv, *av, kp, errs);
    }
    for (const auto& [k, _] : actual.attributes()) {
      if (!planned.get(k)) add(errs, t.isMap() ? path.key(k) : path.attribute(k), "new element has appeared");
    }
    return;
  }
  if (t.isSet()) {
    // Elements correlate when they are compatible; every planned element must find one, and the set
    // must not grow.
    auto compatible = [](const Value& p, const Value& a) {
      // The errors are only counted, so they go to a scratch list and the path does not matter.
      Errs e;
      valueCompatible(p, a, Path(), e);
      return e.empty();
    };
    // This is no one-to-one pairing: several planned elements may find the same actual one.
    // Planned unknowns need that, because two of them can become equal values and merge in the
    // set.
    for (const auto& pe : planned.elements()) {
      bool found = false;
      for (const auto& ae : actual.elements()) {
        if (compatible(pe, ae)) {
          found = true;
          break;
        }
      }
      if (!found) add(errs, path, "planned set element " + pe.goString() + " does not correlate with any element in actual");
    }
    // The search is repeated the other way round to catch actual elements that no planned one
    // explains.
    for (const auto& ae : actual.elements()) {
      bool found = false;
      for (const auto& pe : planned.elements()) {
        if (compatible(pe, ae)) {
          found = true;
          break;
        }
      }
      if (!found) add(errs, path, "actual set element " + ae.goString() + " does not correlate with any element in plan");
    }
    // Correlation alone misses growth: if one unknown element was planned and the result is {"a",
    // "b"}, both match it, and only the length, 1 against 2, shows the extra one. Shrinking is
    // allowed, as unknowns may merge.
    if (planned.length() < actual.length()) {
      add(errs, path, "length changed from " + std::to_string(planned.length()) + " to " + std::to_string(actual.length()));
    }
    return;
  }
  if (!(planned == actual)) add(errs, path, "was " + planned.goString() + ", but now " + actual.goString());
}

// The block counterpart of valueCompatible, which also passes sensitive attributes through
// attrsCompatible. It follows the schema and not the values, so both sides are read with attrOf
// under the schema's types.
void objectCompatible(const SchemaBlock& schema, const Value& planned, const Value& actual, const Path& path, Errs& errs) {
  // At the root the path adds nothing to the message, so the text itself has to say what is meant.
  std::string atRoot = path.empty() ? "Root object " : "";
  if (planned.isNull() && !actual.isNull()) return add(errs, path, atRoot + "was absent, but now present");
  if (actual.isNull() && !planned.isNull()) return add(errs, path, atRoot + "was present, but now absent");
  if (planned.isNull()) return;
  // An unknown planned object has been checked for absence only; its content was not promised, so
  // nothing inside is compared.
  if (planned.isUnknown()) return;
  attrsCompatible(schema.attributes, planned, actual, path, errs);
  Type implied = schema.impliedType();
  for (const auto& b : schema.blocks) {
    Type bt = implied.attributes().at(b.name);
    Value pv = attrOf(planned, b.name, bt), av = attrOf(actual, b.name, bt);
    Path bp = path.attribute(b.name);
    switch (b.nesting) {
      case Nesting::Single:
      case Nesting::Group:
        objectCompatible(*b.block, pv, av, bp, errs);
        break;
      case Nesting::List:
        // The number of blocks was left open in the plan, so whatever was applied is accepted.
        if (!pv.isKnown()) break;
        if (pv.length() != av.length()) {
          add(errs, bp, "block count changed from " + std::to_string(pv.length()) + " to " + std::to_string(av.length()));
          break;
        }
        for (std::size_t i = 0; i < pv.elements().size(); ++i) {
          objectCompatible(*b.block, pv.elements()[i], av.elements()[i], bp.at(static_cast<std::int64_t>(i)), errs);
        }
        break;
      case Nesting::Map:
        if (!pv.isKnown()) break;
        for (const auto& [k, e] : pv.attributes()) {
          if (!av.get(k)) {
            add(errs, bp, "block key \"" + k + "\" has vanished");
            continue;
          }
          objectCompatible(*b.block, e, *av.get(k), bp.key(k), errs);
        }
        for (const auto& [k, _] : av.attributes()) {
          if (!pv.get(k)) add(errs, bp, "new block key \"" + k + "\" has appeared");
        }
        break;
      case Nesting::Set:
        // Blocks in a set have no index or key to pair them by, so the set is compared as a value,
        // by correlation.
        valueCompatible(pv, av, bp, errs);
        break;
    }
  }
}

// Collects the write-only attributes that still hold something, going down through nested
// attributes. Null and unknown objects have no attributes to visit and add nothing.
void writeOnlyPaths(const std::vector<SchemaAttribute>& attrs, const Value& v, const Path& path, std::vector<Path>& out) {
  if (!v.isKnown()) return;
  for (const auto& a : attrs) {
    Value av = attrOf(v, a.name, a.type);
    Path ap = path.attribute(a.name);
    if (a.writeOnly) {
      // An unknown value is not null and is therefore listed too. The search stops at this
      // attribute, so a nested write-only value gives one path and not one for each of its
      // children.
      if (!av.isNull()) out.push_back(ap);
      continue;
    }
    if (!a.nested || !av.isKnown()) continue;
    switch (a.nested->nesting) {
      case Nesting::Single:
      case Nesting::Group:
        writeOnlyPaths(a.nested->attributes, av, ap, out);
        break;
      case Nesting::List:
      case Nesting::Set:
        // For a set the index is just the place in iteration order; it tells elements apart but is
        // no stable address.
        for (std::size_t i = 0; i < av.elements().size(); ++i) {
          writeOnlyPaths(a.nested->attributes, av.elements()[i], ap.at(static_cast<std::int64_t>(i)), out);
        }
        break;
      case Nesting::Map:
        for (const auto& [k, e] : av.attributes()) writeOnlyPaths(a.nested->attributes, e, ap.key(k), out);
        break;
    }
  }
}

// Adds the paths of a block's own attributes first and then those of its nested blocks, so the
// result follows the order of the schema.
void blockWriteOnlyPaths(const SchemaBlock& schema, const Value& v, const Path& path, std::vector<Path>& out) {
  if (!v.isKnown()) return;
  writeOnlyPaths(schema.attributes, v, path, out);
  for (const auto& b : schema.blocks) {
    const Value* bv = v.get(b.name);
    if (!bv || !bv->isKnown()) continue;
    Path bp = path.attribute(b.name);
    if (b.nesting == Nesting::Single || b.nesting == Nesting::Group) {
      blockWriteOnlyPaths(*b.block, *bv, bp, out);
    } else if (b.nesting == Nesting::Map) {
      for (const auto& [k, e] : bv->attributes()) blockWriteOnlyPaths(*b.block, e, bp.key(k), out);
    } else {
      // Lists and sets both end up here, with the element's position as the path step.
      for (std::size_t i = 0; i < bv->elements().size(); ++i) {
        blockWriteOnlyPaths(*b.block, bv->elements()[i], bp.at(static_cast<std::int64_t>(i)), out);
      }
    }
  }
}

}  // namespace

// An empty result means the plan is acceptable. The caller passes the values before and after
// planning together with the configuration, as a planned value may be justified by either of the
// two.
std::vector<std::string> assertPlanValid(const SchemaBlock& schema, const Value& prior, const Value& config,
                                         const Value& planned) {
  Errs errs;
  // The null is given the schema's type, whatever type the caller's null has.
  Value p = prior.isNull() ? Value::Null(schema.impliedType()) : prior;
  plannedBlockValid(schema, p, config, planned, Path(), errs);
  return errs;
}

// Run on the planned and the applied object, this returns the inconsistencies as text, or nothing
// if the provider kept to its plan.
std::vector<std::string> assertObjectCompatible(const SchemaBlock& schema, const Value& planned, const Value& actual) {
  Errs errs;
  objectCompatible(schema, planned, actual, Path(), errs);
  return errs;
}

// An empty result means the provider has nulled the write-only values, the check that
// plannedValueValid leaves out.
std::vector<Path> nonNullWriteOnlyPaths(const SchemaBlock& schema, const Value& v) {
  std::vector<Path> out;
  blockWriteOnlyPaths(schema, v, Path(), out);
  return out;
}

}  // namespace zervtest
