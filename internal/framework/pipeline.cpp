/*
 * Walks a schema's attribute list side by side with protocol value trees and returns rebuilt
 * trees, or adds diagnostics when validating. The tree steps hand the root object to a recursive
 * helper, which goes through the attributes by schema rule and descends into nested ones through
 * mapNested or its own switch. A second tree (configuration, state or reference) is followed in
 * step through child, elementOf and entryOf, which keep null and unknown apart at depth. Unknown
 * marking relies on defaults being in place already, and keepPriorWhenUnchanged undoes the marking
 * only to compare.
 */
#include "internal/framework/pipeline.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "internal/framework/planmodifier.hpp"
#include "internal/framework/types.hpp"
#include "internal/framework/validator.hpp"

namespace framework::pipeline {
namespace {

using schema::Attribute;
using schema::Kind;
using Attrs = std::vector<Attribute>;

// The attribute `name` of an object value; null / unknown of `type` when the object is not known.
Value child(const Value& obj, const std::string& name, const Type& type) {
  // An attribute that a known object does not carry reads as null, so callers need no separate
  // test for a partial object.
  if (obj.isKnown()) {
    if (const Value* v = obj.get(name)) return *v;
    return Value::Null(type);
  }
  // Unknown must not turn into null here: defaultsObj and markObj act on a null configuration
  // value, and an attribute under an unknown object may still turn out to be set.
  if (obj.isUnknown()) return Value::Unknown(type);
  return Value::Null(type);
}

// Pairs the elements of two collections by index. With three planned elements and two configured
// ones, index 2 is past the end and gives null, so the third element's attributes count as not
// configured.
Value elementOf(const Value& coll, std::size_t i, const Type& type) {
  if (coll.isKnown()) {
    const auto& e = coll.elements();
    if (i < e.size()) return e[i];
    return Value::Null(type);
  }
  if (coll.isUnknown()) return Value::Unknown(type);
  return Value::Null(type);
}

// Pairs map entries by key, so the two maps need not hold the same keys; a key that `coll` lacks
// gives null.
Value entryOf(const Value& coll, const std::string& key, const Type& type) {
  if (coll.isKnown()) {
    if (const Value* v = coll.get(key)) return *v;
    return Value::Null(type);
  }
  if (coll.isUnknown()) return Value::Unknown(type);
  return Value::Null(type);
}

// Rebuilds a known nested attribute value by mapping each element object through
// fn(elementPath, element, otherElement), where `other` is the matching element of a second tree.
template <class F>
Value mapNested(const Attribute& a, const Path& path, const Value& v, const Value& other, F&& fn) {
  // `v` must be known, since its elements or entries are read without a check; the callers test
  // that first. `other` may be null, unknown or shorter.
  const Type& ot = a.nestedObjectType();
  switch (a.kind()) {
    case Kind::SingleNested: return fn(path, v, other);
    case Kind::ListNested:
    case Kind::SetNested: {
      Value::Elements out;
      const auto& elems = v.elements();
      out.reserve(elems.size());
      for (std::size_t i = 0; i < elems.size(); ++i) {
        // A set element has no index, so its path carries the element's value as it was before
        // `fn` changed it.
        Path p = a.kind() == Kind::ListNested ? path.at(static_cast<std::int64_t>(i)) : path.setElement(elems[i]);
        out.push_back(fn(p, elems[i], elementOf(other, i, ot)));
      }
      // The element type comes from the schema and not from the elements, so an empty list or set
      // keeps its type.
      return a.kind() == Kind::ListNested ? Value::ListVal(ot, std::move(out)) : Value::SetVal(ot, std::move(out));
    }
    case Kind::MapNested: {
      Value::Attributes out;
      for (const auto& [k, e] : v.attributes()) out.emplace(k, fn(path.key(k), e, entryOf(other, k, ot)));
      return Value::MapVal(ot, std::move(out));
    }
    default: return v;
  }
}

// Fills in defaults from the top down, following the configuration beside the plan. A null or
// unknown planned object is returned as it is, so defaults never bring a missing object into
// being.
Value defaultsObj(const Attrs& attrs, const Path& path, const Value& plan, const Value& cfg) {
  if (!plan.isKnown()) return plan;
  Value::Attributes out = plan.attributes();
  for (const auto& a : attrs) {
    auto it = out.find(a.name());
    // Attributes missing from the planned object are passed over, not added, so the result has the
    // same attribute names as the plan.
    if (it == out.end()) continue;
    Value cv = child(cfg, a.name(), a.type());
    Value pv = it->second;
    // The configuration decides, not the plan: a prior value carried in the plan is replaced as
    // well when the configuration is null. An unknown configuration value is not null and gets no
    // default.
    if (a.getDefault() && cv.isNull()) pv = a.getDefault()->value();
    // This comes after the default was put in, so a default that is itself an object is descended
    // into. Its configuration is null, which makes child give null below it, and nested defaults
    // apply there too.
    if (a.isNested() && pv.isKnown()) {
      pv = mapNested(a, path.attribute(a.name()), pv, cv, [&](const Path& p, const Value& e, const Value& ce) {
        return defaultsObj(a.nestedAttributes(), p, e, ce);
      });
    }
    it->second = std::move(pv);
  }
  return Value::ObjectVal(plan.type(), std::move(out));
}

Value nullWriteOnlyObj(const Attrs& attrs, const Value& v) {
  if (!v.isKnown()) return v;
  bool any = false;
  // Without a write-only or nested attribute there is nothing to change here or below, so the
  // value can be returned without a rebuild.
  for (const auto& a : attrs) any = any || a.isWriteOnly() || a.isNested();
  if (!any) return v;
  Value::Attributes out = v.attributes();
  for (const auto& a : attrs) {
    auto it = out.find(a.name());
    if (it == out.end()) continue;
    // Write-only is tested first, so a write-only nested attribute becomes null as a whole and is
    // not descended into.
    if (a.isWriteOnly()) {
      it->second = Value::Null(a.type());
    } else if (a.isNested() && it->second.isKnown()) {
      // The callback ignores the path and the second tree, so empty ones are enough.
      it->second = mapNested(a, Path(), it->second, Value(), [&](const Path&, const Value& e, const Value&) {
        return nullWriteOnlyObj(a.nestedAttributes(), e);
      });
    }
  }
  return Value::ObjectVal(v.type(), std::move(out));
}

Value markObj(const Attrs& attrs, const Value& plan, const Value& cfg) {
  if (!plan.isKnown()) return plan;
  Value::Attributes out = plan.attributes();
  for (const auto& a : attrs) {
    auto it = out.find(a.name());
    if (it == out.end()) continue;
    Value cv = child(cfg, a.name(), a.type());
    // An attribute with a default is left out because applyDefaults has already given it its
    // value. A rule configured with only a port gets an unknown computed id but keeps its default
    // protocol.
    if (cv.isNull() && a.isComputed() && !a.getDefault()) {
      // An unknown that is already there stays, since a fresh one would drop the refinements it
      // may carry.
      if (!it->second.isUnknown()) it->second = Value::Unknown(a.type());
    } else if (a.isNested() && it->second.isKnown() && cv.isKnown()) {
      it->second = mapNested(a, Path(), it->second, cv, [&](const Path&, const Value& e, const Value& ce) {
        return markObj(a.nestedAttributes(), e, ce);
      });
    }
  }
  return Value::ObjectVal(plan.type(), std::move(out));
}

// `plan` with the unknowns that markObj put at computed attributes the configuration leaves null taken
// back to the prior state's value, down through single nested objects that are known in all three.
Value unmarkObj(const Attrs& attrs, const Value& plan, const Value& prior, const Value& cfg) {
  if (!plan.isKnown() || !prior.isKnown()) return plan;
  Value::Attributes out = plan.attributes();
  for (const auto& a : attrs) {
    auto it = out.find(a.name());
    if (it == out.end()) continue;
    Value pv = child(prior, a.name(), a.type());
    Value cv = child(cfg, a.name(), a.type());
    // The null configuration tells a marked unknown from one the configuration itself holds. The
    // latter has to stay, because its value may differ from the prior state.
    if (it->second.isUnknown() && cv.isNull() && a.isComputed() && !pv.isUnknown()) {
      it->second = pv;
    } else if (a.kind() == Kind::SingleNested && it->second.isKnown() && cv.isKnown()) {
      // Lists, sets and maps are not descended into, so an unknown inside one of them still
      // differs from a known prior value when keepPriorWhenUnchanged compares.
      it->second = unmarkObj(a.nestedAttributes(), it->second, pv, cv);
    }
  }
  return Value::ObjectVal(plan.type(), std::move(out));
}

// Carries what stays the same through the recursion of modifyObj. It holds only references, so it
// must not outlive the runPlanModifiers call that builds it; replacement paths and diagnostics go
// straight into the caller's objects.
struct ModifyContext {
  const Config& config;
  const Plan& plan;
  const State& state;
  const PrivateData& privateState;
  std::vector<Path>& requiresReplace;
  Diagnostics& diags;
};

// Runs the modifiers of one object's attributes and returns the new object. It descends by its own
// switch because mapNested pairs one second tree, while here configuration and state are both
// matched to the planned element. Modifiers below a null or unknown object do not run.
Value modifyObj(const Attrs& attrs, const Path& parent, const Value& planObj, const Value& cfgObj,
                const Value& stateObj, ModifyContext& c) {
  if (!planObj.isKnown()) return planObj;
  Value::Attributes out = planObj.attributes();
  for (const auto& a : attrs) {
    auto it = out.find(a.name());
    if (it == out.end()) continue;
    Path p = parent.attribute(a.name());
    Value cv = child(cfgObj, a.name(), a.type());
    Value sv = child(stateObj, a.name(), a.type());
    // The last accepted value. It moves on only after a modifier reported no error and left a
    // value of the right type.
    Value pv = it->second;
    bool failed = false;
    for (const auto& m : a.getPlanModifiers()) {
      planmodifier::Request req{p, cv, pv, sv, c.config, c.plan, c.state, c.privateState};
      planmodifier::Response resp;
      // The response starts from the current value, so a modifier that does nothing keeps it,
      // refinements of an unknown included.
      resp.planValue = pv;
      m->modifyPlanValue(req, resp);
      c.diags.append(resp.diagnostics);
      // Recorded before the error check, so a failing modifier's request for replacement counts
      // too. Several modifiers may add the same path; normalizePaths removes such repeats.
      if (resp.requiresReplace) c.requiresReplace.push_back(p);
      if (resp.diagnostics.hasError()) {
        failed = true;
        break;
      }
      // Checked before the value is taken over, because the next modifier and the descent below
      // rely on the attribute's type.
      if (base::Error err = resp.planValue.conformsTo(a.type())) {
        c.diags.addAttributeError(p, "Invalid Plan Modification",
                                  fmt::format("A plan modifier of {} planned a value of the wrong type: {}. This is "
                                              "always an issue with the provider and should be reported to the "
                                              "provider developers.",
                                              pathString(p), err.message()));
        failed = true;
        break;
      }
      pv = resp.planValue;
    }
    // Tests the value the modifiers left: an unknown object replaced by the state's object is
    // known by now, so its children are visited. After a failure the children are skipped, but
    // sibling attributes still get their turn.
    if (!failed && a.isNested() && pv.isKnown()) {
      const Type& ot = a.nestedObjectType();
      switch (a.kind()) {
        case Kind::SingleNested: pv = modifyObj(a.nestedAttributes(), p, pv, cv, sv, c); break;
        case Kind::ListNested:
        case Kind::SetNested: {
          // A copy, since the elements are overwritten in turn. The path is built before the
          // overwrite, so it names a set element by its value before the nested modifiers ran.
          Value::Elements elems = pv.elements();
          for (std::size_t i = 0; i < elems.size(); ++i) {
            Path ep = a.kind() == Kind::ListNested ? p.at(static_cast<std::int64_t>(i)) : p.setElement(elems[i]);
            elems[i] = modifyObj(a.nestedAttributes(), ep, elems[i], elementOf(cv, i, ot), elementOf(sv, i, ot), c);
          }
          pv = a.kind() == Kind::ListNested ? Value::ListVal(ot, std::move(elems)) : Value::SetVal(ot, std::move(elems));
          break;
        }
        case Kind::MapNested: {
          Value::Attributes entries;
          for (const auto& [k, e] : pv.attributes())
            entries.emplace(k, modifyObj(a.nestedAttributes(), p.key(k), e, entryOf(cv, k, ot), entryOf(sv, k, ot), c));
          pv = Value::MapVal(ot, std::move(entries));
          break;
        }
        default: break;
      }
    }
    it->second = std::move(pv);
  }
  return Value::ObjectVal(planObj.type(), std::move(out));
}

// Goes through the schema's attributes rather than the configured ones, which is how a missing
// required attribute is noticed. A null or unknown object ends the descent, so required attributes
// inside an omitted optional object are not reported.
void validateObj(const Attrs& attrs, const Path& parent, const Value& cfgObj, const Config& config,
                 bool writeOnlyAllowed, bool sensitiveParent, Diagnostics& diags) {
  if (!cfgObj.isKnown()) return;
  for (const auto& a : attrs) {
    Path p = parent.attribute(a.name());
    Value cv = child(cfgObj, a.name(), a.type());
    // Only null counts as missing; an unknown value passes, as it may be set later.
    if (a.isRequired() && cv.isNull()) {
      diags.addAttributeError(
          p, "Missing Configuration for Required Attribute",
          fmt::format("Must set a configuration value for the {} attribute as the provider has marked it as "
                      "required.\n\nRefer to the provider documentation or contact the provider developers for "
                      "additional information about configurable attributes that are required.",
                      pathString(p)));
    }
    if (a.isComputed() && !a.isOptional() && !a.isRequired() && !cv.isNull()) {
      diags.addAttributeError(
          p, "Invalid Configuration for Read-Only Attribute",
          "Cannot set value for this attribute as the provider has marked it as read-only. Remove the configuration "
          "line setting the value.\n\nRefer to the provider documentation or contact the provider developers for "
          "additional information about configurable and read-only attributes that are supported.");
    }
    if (a.isWriteOnly() && !cv.isNull() && !writeOnlyAllowed) {
      diags.addAttributeError(p, "WriteOnly Attribute Not Allowed",
                              fmt::format("The resource contains a non-null value for WriteOnly attribute {}. "
                                          "Write-only attributes are only supported in Terraform 1.11 and later.",
                                          pathString(p)));
    }
    if (a.isDeprecated() && !cv.isNull()) diags.addAttributeWarning(p, "Attribute Deprecated", a.getDeprecationMessage());
    // Sensitivity passes down: validators of attributes nested in a sensitive one are told so as
    // well.
    const bool sensitive = sensitiveParent || a.isSensitive();
    // Runs even when a rule above has reported an error, and is handed null and unknown values
    // too.
    validator::run(a.getValidators(), p, cv, config, diags, sensitive);
    if (a.isNested() && cv.isKnown()) {
      switch (a.kind()) {
        case Kind::SingleNested: validateObj(a.nestedAttributes(), p, cv, config, writeOnlyAllowed, sensitive, diags); break;
        case Kind::ListNested:
        case Kind::SetNested: {
          const auto& elems = cv.elements();
          for (std::size_t i = 0; i < elems.size(); ++i) {
            Path ep = a.kind() == Kind::ListNested ? p.at(static_cast<std::int64_t>(i)) : p.setElement(elems[i]);
            validateObj(a.nestedAttributes(), ep, elems[i], config, writeOnlyAllowed, sensitive, diags);
          }
          break;
        }
        case Kind::MapNested:
          for (const auto& [k, e] : cv.attributes())
            validateObj(a.nestedAttributes(), p.key(k), e, config, writeOnlyAllowed, sensitive, diags);
          break;
        default: break;
      }
    }
  }
}

Value floatsObj(const Attrs& attrs, const Value& next, const Value& ref) {
  if (!next.isKnown() || !ref.isKnown()) return next;
  Value::Attributes out = next.attributes();
  for (const auto& a : attrs) {
    auto it = out.find(a.name());
    if (it == out.end()) continue;
    Value rv = child(ref, a.name(), a.type());
    Value& nv = it->second;
    if (a.kind() == Kind::Float64) {
      if (nv.isKnown() && rv.isKnown() && nv.type().kind() == TypeKind::Number &&
          rv.type().kind() == TypeKind::Number && nv.asNumber().toDouble() == rv.asNumber().toDouble())
        nv = rv;
    } else if (a.isNested() && nv.isKnown() && rv.isKnown()) {
      // An element past the end of the reference is paired with null and comes back unchanged.
      nv = mapNested(a, Path(), nv, rv, [&](const Path&, const Value& e, const Value& re) {
        return floatsObj(a.nestedAttributes(), e, re);
      });
    }
  }
  return Value::ObjectVal(next.type(), std::move(out));
}

}  // namespace

Value applyDefaults(const schema::Schema& s, const Value& planned, const Value& config) {
  return defaultsObj(s.attributes, Path(), planned, config);
}

Value nullWriteOnly(const schema::Schema& s, const Value& v) { return nullWriteOnlyObj(s.attributes, v); }

Value markComputedUnknown(const schema::Schema& s, const Value& planned, const Value& config) {
  return markObj(s.attributes, planned, config);
}

Value keepPriorWhenUnchanged(const schema::Schema& s, const Value& planned, const Value& prior, const Value& config) {
  if (!prior.isKnown() || !planned.isKnown() || planned == prior) return planned;
  // The unmarked tree serves only the comparison and is never returned. With a prior path "/mcp"
  // and a known url, a plan of "/mcp" and unknown url unmarks to the prior state, which is
  // returned; a plan of "/other" still differs, so its url stays unknown.
  Value unmarked = unmarkObj(s.attributes, planned, prior, config);
  return unmarked == prior ? prior : planned;
}

void runPlanModifiers(const schema::Schema& s, Value& planned, const Config& config, const Plan& plan,
                      const State& state, const PrivateData& privateState, std::vector<Path>& requiresReplace,
                      Diagnostics& diags) {
  ModifyContext c{config, plan, state, privateState, requiresReplace, diags};
  // `planned` is replaced only once the whole walk is done. The walk does not write to `plan`, so
  // a modifier gets the result of the one before it through the request's planValue.
  planned = modifyObj(s.attributes, Path(), planned, config.raw, state.raw, c);
}

void validateAttributes(const schema::Schema& s, const Config& config, bool writeOnlyAllowed, Diagnostics& diags) {
  validateObj(s.attributes, Path(), config.raw, config, writeOnlyAllowed, false, diags);
}

Value keepFloat64Representation(const schema::Schema& s, const Value& next, const Value& reference) {
  return floatsObj(s.attributes, next, reference);
}

void normalizePaths(std::vector<Path>& paths) {
  // std::unique removes only neighbouring repeats, so the sort has to come first: b, a, b becomes
  // a, b, b and then a, b.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

}  // namespace framework::pipeline
