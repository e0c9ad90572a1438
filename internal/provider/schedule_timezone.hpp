// Time zones of schedule triggers: the check of `trigger.timezone`, the plan modifiers that keep
// `trigger.timezone` and `trigger.effective_timezone` steady between plans, and the value a read
// stores for `trigger.timezone`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/framework/planmodifier.hpp"
#include "internal/framework/types.hpp"
#include "internal/framework/validator.hpp"

namespace provider {

// The IANA zone names (zones and links) the program carries, sorted by byte value. Generated from
// tzdata (schedule_timezone_names.sh), so the check needs no zone files on the host.
const std::vector<std::string_view>& ianaZoneNames();

// Whether `name` is an IANA zone name the check accepts: exact and case-sensitive, never "Local",
// never a name with ".." or a leading slash or backslash. Decided from the carried names alone, so
// the answer is the same on hosts with and without /usr/share/zoneinfo.
bool isIANATimezone(std::string_view name);

// Validator of `trigger.timezone`: an IANA zone, or "" for the organization's zone.
framework::validator::Ptr timezoneValidator();
// Plan modifier of `trigger.timezone`: an unknown plan keeps the prior zone while the trigger stays
// a schedule, and is null for any other trigger type.
framework::planmodifier::Ptr timezonePlan();
// Plan modifier of `trigger.effective_timezone`: keeps the prior value while the trigger's type,
// schedule and time zone do not change.
framework::planmodifier::Ptr effectiveTimezonePlan();

// The `trigger.timezone` to store for a schedule trigger: the API's zone, else "" when the prior
// value asked for the organization's zone explicitly, else null.
framework::types::String triggerTimezone(std::string_view apiZone, const framework::types::String& prior);

}  // namespace provider
