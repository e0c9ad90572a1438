/*
 * Checks the time zone of a schedule trigger, plans it and its effective zone, and picks the value
 * to store after a read. The validator accepts the empty text or a name found in the carried list.
 * The two plan modifiers replace an unknown plan value only when the outcome is certain, and
 * otherwise leave it unknown for the apply to settle.
 */
#include "internal/provider/schedule_timezone.hpp"

#include <algorithm>
#include <memory>

#include "cli/pkg/base/text.hpp"
#include "internal/provider/client.hpp"

namespace provider {

namespace fw = framework;

// The shape checks come before the lookup. The test for an empty name must stay first, because
// front() on an empty view is undefined.
bool isIANATimezone(std::string_view name) {
  if (name.empty() || name == "Local") return false;
  if (name.find("..") != std::string_view::npos) return false;
  if (name.front() == '/' || name.front() == '\\') return false;
  const auto& names = ianaZoneNames();
  // Binary search gives right answers only while the carried list stays sorted by byte value.
  return std::binary_search(names.begin(), names.end(), name);
}

namespace {

class timezoneCheck final : public fw::validator::String {
 public:
  std::string description() const override {
    return "an IANA time zone such as Europe/Berlin, or the empty text for the organization's time zone";
  }
  void validate(const fw::validator::StringRequest& req, fw::validator::Response& resp) const override {
    // A null or unknown value has no text to check.
    if (!known(req.configValue)) return;
    const std::string& zone = req.configValue.valueString();
    if (zone.empty() || isIANATimezone(zone)) return;
    resp.diagnostics.addAttributeError(
        req.path, "unknown time zone",
        base::quote(zone) +
            " is not an IANA time zone (e.g. \"Europe/Berlin\", \"UTC\"); \"\" uses the organization's time zone.");
  }
};

const fw::Path& triggerPath() {
  static const fw::Path p = fw::Path::Root("trigger");
  return p;
}

class timezonePlanModifier final : public fw::planmodifier::String {
 public:
  std::string description() const override {
    return "leaving the time zone out keeps the schedule's zone; a trigger that is no schedule has none";
  }
  void planModify(const fw::planmodifier::StringRequest& req, fw::planmodifier::StringResponse& resp) const override {
    // Only a time zone left out is planned here; one the configuration sets from a value not known
    // yet stays unknown until the apply.
    if (!req.planValue.isUnknown() || req.configValue.isUnknown()) return;
    types::String type;
    if (req.plan.getAttribute(triggerPath().attribute("type"), type).hasError()) return;
    // With the type still open, neither null nor the prior zone would be certain.
    if (type.isUnknown()) return;
    if (type.isNull() || type.valueString() != "schedule") {
      resp.planValue = types::StringNull();
      return;
    }
    // On a create there is no zone to keep, so the plan stays unknown.
    if (!req.hasPriorState()) return;
    resp.planValue = req.stateValue;
  }
};

class effectiveTimezonePlanModifier final : public fw::planmodifier::String {
 public:
  std::string description() const override {
    return "keeps the effective time zone while the trigger's type, schedule and time zone do not change";
  }
  void planModify(const fw::planmodifier::StringRequest& req, fw::planmodifier::StringResponse& resp) const override {
    if (!req.hasPriorState() || !req.planValue.isUnknown()) return;
    // All three members must be unchanged, since each can alter the effective zone. A schedule
    // going from "0 * * * *" to "5 * * * *" is enough to leave the plan unknown.
    for (const char* member : {"type", "schedule", "timezone"}) {
      types::String planned, prior, configured;
      fw::Path p = triggerPath().attribute(member);
      if (req.plan.getAttribute(p, planned).hasError() || req.state.getAttribute(p, prior).hasError() ||
          req.config.getAttribute(p, configured).hasError())
        return;
      // A member left out keeps its state value on an update (its own modifier plans it so, after this
      // plan was taken): unchanged.
      if (planned.isUnknown() && configured.isNull()) planned = prior;
      // Still unknown here means the configuration sets the member from a value not known yet, so
      // it may change.
      if (planned.isUnknown() || planned != prior) return;
    }
    resp.planValue = req.stateValue;
  }
};

}  // namespace

fw::validator::Ptr timezoneValidator() { return std::make_shared<timezoneCheck>(); }
fw::planmodifier::Ptr timezonePlan() { return std::make_shared<timezonePlanModifier>(); }
fw::planmodifier::Ptr effectiveTimezonePlan() { return std::make_shared<effectiveTimezonePlanModifier>(); }

// The API reports an empty zone both for "" and for a zone left out, so the prior value has to
// tell them apart. A prior "UTC" with an empty API zone gives null, which shows that the zone was
// removed.
types::String triggerTimezone(std::string_view apiZone, const types::String& prior) {
  if (!apiZone.empty()) return types::StringValue(std::string(apiZone));
  if (known(prior) && prior.valueString().empty()) return types::StringValue("");
  return types::StringNull();
}

}  // namespace provider
