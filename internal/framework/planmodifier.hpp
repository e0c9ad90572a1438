// Attribute plan modifiers, with the standard ones (RequiresReplace, RequiresReplaceIfConfigured,
// RequiresReplaceIf, UseStateForUnknown, UseNonNullStateForUnknown) under the per-type names provider
// authors know: stringplanmodifier::UseStateForUnknown(), boolplanmodifier::RequiresReplace(), ...
//
// During PlanResourceChange the framework runs every attribute's modifiers in declared order (each
// sees the plan value the previous one left), a parent's before its nested attributes'. A modifier
// error stops the remaining modifiers of that attribute and of its nested attributes.
//
// A custom modifier derives from a typed base:
//
//   class secretDefault final : public planmodifier::Bool {
//    public:
//     std::string description() const override { return "..."; }
//     void planModify(const planmodifier::BoolRequest& req, planmodifier::BoolResponse& resp) const override {
//       types::Object reference;
//       resp.diagnostics.append(req.config.getAttribute(Path::Root("reference"), reference));
//       ...
//       resp.planValue = types::BoolValue(true);
//     }
//   };
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/framework/diagnostics.hpp"
#include "internal/framework/path.hpp"
#include "internal/framework/state.hpp"
#include "internal/framework/types.hpp"
#include "internal/framework/value.hpp"

namespace framework {
namespace planmodifier {

struct Request {
  // The attribute's own path.
  Path path;
  Value configValue;
  Value planValue;
  // The prior state's value at the path (null on create).
  Value stateValue;
  // The whole configuration, plan (as it stood before the attribute modifiers ran) and prior state.
  const Config& config;
  const Plan& plan;
  const State& state;
  // Private state of the resource (read-only here).
  const PrivateData& privateState;
  // True when the resource exists already (prior state not null).
  bool hasPriorState() const { return !state.raw.isNull(); }
};

struct Response {
  Value planValue;
  bool requiresReplace = false;
  Diagnostics diagnostics;
};

class Modifier {
 public:
  virtual ~Modifier() = default;
  virtual std::string description() const = 0;
  virtual std::string markdownDescription() const { return description(); }
  // Works on protocol values; the typed bases below convert.
  virtual void modifyPlanValue(const Request& req, Response& resp) const = 0;
};

template <class T>
struct TypedRequest {
  Path path;
  T configValue;
  T planValue;
  T stateValue;
  const Config& config;
  const Plan& plan;
  const State& state;
  const PrivateData& privateState;
  bool hasPriorState() const { return !state.raw.isNull(); }
};

template <class T>
struct TypedResponse {
  T planValue;
  bool requiresReplace = false;
  Diagnostics diagnostics;
};

template <class T>
class Typed : public Modifier {
 public:
  virtual void planModify(const TypedRequest<T>& req, TypedResponse<T>& resp) const = 0;
  void modifyPlanValue(const Request& req, Response& resp) const final {
    T config, plan, state;
    if (!Convert<T>::read(req.configValue, req.path, config, resp.diagnostics) ||
        !Convert<T>::read(req.planValue, req.path, plan, resp.diagnostics) ||
        !Convert<T>::read(req.stateValue, req.path, state, resp.diagnostics))
      return;
    TypedRequest<T> treq{req.path, std::move(config), plan, std::move(state),
                         req.config, req.plan, req.state, req.privateState};
    TypedResponse<T> tresp{std::move(plan), resp.requiresReplace, {}};
    planModify(treq, tresp);
    resp.diagnostics.append(tresp.diagnostics);
    resp.requiresReplace = tresp.requiresReplace;
    resp.planValue = Convert<T>::write(tresp.planValue, req.planValue.type(), req.path, resp.diagnostics);
  }
};

using String = Typed<types::String>;
using Bool = Typed<types::Bool>;
using Int64 = Typed<types::Int64>;
using Float64 = Typed<types::Float64>;
using Number = Typed<types::Number>;
using List = Typed<types::List>;
using Set = Typed<types::Set>;
using Map = Typed<types::Map>;
using Object = Typed<types::Object>;
using StringRequest = TypedRequest<types::String>;
using StringResponse = TypedResponse<types::String>;
using BoolRequest = TypedRequest<types::Bool>;
using BoolResponse = TypedResponse<types::Bool>;
using Int64Request = TypedRequest<types::Int64>;
using Int64Response = TypedResponse<types::Int64>;
using Float64Request = TypedRequest<types::Float64>;
using Float64Response = TypedResponse<types::Float64>;
using ListRequest = TypedRequest<types::List>;
using ListResponse = TypedResponse<types::List>;
using SetRequest = TypedRequest<types::Set>;
using SetResponse = TypedResponse<types::Set>;
using MapRequest = TypedRequest<types::Map>;
using MapResponse = TypedResponse<types::Map>;
using ObjectRequest = TypedRequest<types::Object>;
using ObjectResponse = TypedResponse<types::Object>;

using Ptr = std::shared_ptr<const Modifier>;

// What a RequiresReplaceIf function answers.
struct RequiresReplaceIfFuncResponse {
  bool requiresReplace = false;
  Diagnostics diagnostics;
};
template <class T>
using RequiresReplaceIfFunc = std::function<void(const TypedRequest<T>&, RequiresReplaceIfFuncResponse&)>;

// The standard modifiers, for any attribute type.
Ptr RequiresReplace();
Ptr RequiresReplaceIfConfigured();
Ptr UseStateForUnknown();
Ptr UseNonNullStateForUnknown();

// Replace when `f` says so; consulted only on an update (prior state and plan present) whose planned
// value differs from the state value. A "no" never clears a replace an earlier modifier asked for.
template <class T>
Ptr RequiresReplaceIf(RequiresReplaceIfFunc<T> f, std::string description, std::string markdownDescription) {
  class Impl final : public Typed<T> {
   public:
    Impl(RequiresReplaceIfFunc<T> f, std::string d, std::string md)
        : f_(std::move(f)), d_(std::move(d)), md_(std::move(md)) {}
    std::string description() const override { return d_; }
    std::string markdownDescription() const override { return md_.empty() ? d_ : md_; }
    void planModify(const TypedRequest<T>& req, TypedResponse<T>& resp) const override {
      if (req.state.raw.isNull() || req.plan.raw.isNull()) return;
      if (req.planValue.raw() == req.stateValue.raw()) return;
      RequiresReplaceIfFuncResponse r;
      f_(req, r);
      resp.diagnostics.append(r.diagnostics);
      if (r.requiresReplace) resp.requiresReplace = true;
    }

   private:
    RequiresReplaceIfFunc<T> f_;
    std::string d_, md_;
  };
  return std::make_shared<Impl>(std::move(f), std::move(description), std::move(markdownDescription));
}

}  // namespace planmodifier

#define ZERV_FRAMEWORK_PLANMODIFIERS(ns, T)                                                                      \
  namespace ns {                                                                                                 \
  inline planmodifier::Ptr RequiresReplace() { return planmodifier::RequiresReplace(); }                         \
  inline planmodifier::Ptr RequiresReplaceIfConfigured() { return planmodifier::RequiresReplaceIfConfigured(); } \
  inline planmodifier::Ptr UseStateForUnknown() { return planmodifier::UseStateForUnknown(); }                   \
  inline planmodifier::Ptr UseNonNullStateForUnknown() { return planmodifier::UseNonNullStateForUnknown(); }     \
  using RequiresReplaceIfFunc = planmodifier::RequiresReplaceIfFunc<T>;                                          \
  inline planmodifier::Ptr RequiresReplaceIf(RequiresReplaceIfFunc f, std::string description,                 \
                                             std::string markdownDescription) {                                \
    return planmodifier::RequiresReplaceIf<T>(std::move(f), std::move(description),                            \
                                              std::move(markdownDescription));                                   \
  }                                                                                                              \
  }

ZERV_FRAMEWORK_PLANMODIFIERS(stringplanmodifier, types::String)
ZERV_FRAMEWORK_PLANMODIFIERS(boolplanmodifier, types::Bool)
ZERV_FRAMEWORK_PLANMODIFIERS(int64planmodifier, types::Int64)
ZERV_FRAMEWORK_PLANMODIFIERS(float64planmodifier, types::Float64)
ZERV_FRAMEWORK_PLANMODIFIERS(numberplanmodifier, types::Number)
ZERV_FRAMEWORK_PLANMODIFIERS(listplanmodifier, types::List)
ZERV_FRAMEWORK_PLANMODIFIERS(setplanmodifier, types::Set)
ZERV_FRAMEWORK_PLANMODIFIERS(mapplanmodifier, types::Map)
ZERV_FRAMEWORK_PLANMODIFIERS(objectplanmodifier, types::Object)
#undef ZERV_FRAMEWORK_PLANMODIFIERS

}  // namespace framework
