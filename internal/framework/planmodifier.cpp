/*
 * Implements the four standard modifiers as two classes, each with a flag that adds one more early
 * exit. Each check returns without touching the response, so whatever earlier modifiers left there
 * stands. The factories hand out one shared immutable instance per variant.
 */
#include "internal/framework/planmodifier.hpp"

namespace framework::planmodifier {
namespace {

class RequiresReplaceModifier final : public Modifier {
 public:
  explicit RequiresReplaceModifier(bool onlyConfigured) : onlyConfigured_(onlyConfigured) {}
  std::string description() const override {
    if (onlyConfigured_)
      return "If the value of this attribute is configured and changes, Terraform will destroy and recreate the "
             "resource.";
    return "If the value of this attribute changes, Terraform will destroy and recreate the resource.";
  }
  void modifyPlanValue(const Request& req, Response& resp) const override {
    if (req.state.raw.isNull()) return;  // create
    if (req.plan.raw.isNull()) return;   // destroy
    if (onlyConfigured_ && req.configValue.isNull()) return;
    // Compares the response's plan value, so order matters: after UseStateForUnknown has turned an
    // unknown into the state value nothing differs here, while in the reverse order the unknown
    // still differs and forces replacement.
    if (resp.planValue == req.stateValue) return;
    resp.requiresReplace = true;
  }

 private:
  bool onlyConfigured_;
};

class UseStateModifier final : public Modifier {
 public:
  explicit UseStateModifier(bool nonNull) : nonNull_(nonNull) {}
  std::string description() const override { return "Once set, the value of this attribute in state will not change."; }
  void modifyPlanValue(const Request& req, Response& resp) const override {
    if (req.state.raw.isNull()) return;        // create: nothing to keep
    if (!resp.planValue.isUnknown()) return;   // a known plan stays
    if (req.configValue.isUnknown()) return;   // the configuration decides later
    // The resource exists but this attribute is null in state: the plan stays unknown, whereas
    // with the flag off null would be planned.
    if (nonNull_ && req.stateValue.isNull()) return;
    resp.planValue = req.stateValue;
  }

 private:
  bool nonNull_;
};

}  // namespace

Ptr RequiresReplace() {
  // Initialised once, even under concurrent first calls; sharing works because the modifier holds
  // no per-call state.
  static const Ptr m = std::make_shared<RequiresReplaceModifier>(false);
  return m;
}
Ptr RequiresReplaceIfConfigured() {
  static const Ptr m = std::make_shared<RequiresReplaceModifier>(true);
  return m;
}
Ptr UseStateForUnknown() {
  static const Ptr m = std::make_shared<UseStateModifier>(false);
  return m;
}
Ptr UseNonNullStateForUnknown() {
  static const Ptr m = std::make_shared<UseStateModifier>(true);
  return m;
}

}  // namespace framework::planmodifier
