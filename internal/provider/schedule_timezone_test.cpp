/*
 * Tests the zone name check, the validator's messages, both plan modifiers and the value stored
 * after a read. The modifier tests run on a small schema with just a trigger object: runModifier
 * builds configuration, plan and state from short records and returns the value the modifier
 * leaves. The one-letter helpers S, N and U make a known text, a null and an unknown.
 */
#include "internal/provider/schedule_timezone.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace provider {
namespace {

using framework::Path;
using framework::Type;
using framework::Value;

TEST(ScheduleTimezone, CarriedNamesAreSortedAndNeedNoZoneFiles) {
  const auto& names = ianaZoneNames();
  // The lower bound catches a list that was generated empty or cut short.
  ASSERT_GT(names.size(), 300u);
  // isIANATimezone looks names up by binary search, which would miss entries in an unsorted list.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // The check consults only the carried list: these hold whatever the host has in /usr/share/zoneinfo.
  for (const char* ok : {"Europe/Berlin", "UTC", "Asia/Tokyo", "America/Argentina/Buenos_Aires", "Etc/GMT+5"})
    EXPECT_TRUE(isIANATimezone(ok)) << ok;
  // The bad names cover wrong case, an invented zone, the refused "Local", path tricks, the empty
  // name and files that lie beside the zones in a zoneinfo directory.
  for (const char* bad : {"europe/berlin", "Mars/Olympus", "Local", "../etc/passwd", "Europe/../UTC", "/UTC",
                          "\\UTC", "", "posixrules", "zone.tab", "tzdata.zi"})
    EXPECT_FALSE(isIANATimezone(bad)) << bad;
}

TEST(ScheduleTimezone, ValidatorMessages) {
  Type root = Type::Object({{"tz", Type::String()}});
  // The validator looks only at the value in the request, so a null configuration of the right
  // type is enough.
  framework::Config config(nullptr, root, Value::Null(root));
  auto v = timezoneValidator();
  // Runs the validator on one value with a fresh response, so diagnostics do not pile up between
  // cases.
  auto run = [&](Value val) {
    framework::validator::Response resp;
    v->validateValue({Path::Root("tz"), val, config}, resp);
    return resp.diagnostics;
  };
  EXPECT_TRUE(run(Value::StringVal("Europe/Berlin")).empty());
  EXPECT_TRUE(run(Value::StringVal("")).empty());
  // Null and unknown values pass without a message.
  EXPECT_TRUE(run(Value::Null(Type::String())).empty());
  EXPECT_TRUE(run(Value::Unknown(Type::String())).empty());
  auto d = run(Value::StringVal("Local"));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].summary, "unknown time zone");
  EXPECT_EQ(d[0].detail,
            "\"Local\" is not an IANA time zone (e.g. \"Europe/Berlin\", \"UTC\"); \"\" uses the organization's time "
            "zone.");
  EXPECT_EQ(d[0].path, Path::Root("tz"));
  // The quote inside the name is escaped. The seven characters compared are the opening quote, a,
  // backslash, quote, b, the closing quote and the blank after it.
  EXPECT_EQ(run(Value::StringVal("a\"b")).items().at(0).detail.substr(0, 7), "\"a\\\"b\" ");
  // A pasted zero-width space or a control character shows in the quoted name.
  EXPECT_EQ(run(Value::StringVal("Europe/Berlin\xE2\x80\x8B")).items().at(0).detail.substr(0, 22),
            R"("Europe/Berlin\u200b" )");
  // Ten characters: the opening quote, UTC, the four of the escape, the closing quote and a blank.
  EXPECT_EQ(run(Value::StringVal("UTC\x7F")).items().at(0).detail.substr(0, 10), R"("UTC\x7f" )");
}

// A resource with only a `trigger` object, enough for the two modifiers.
struct Trig {
  // Values rather than strings, so that each member can be known, null or unknown.
  Value type, schedule, timezone, effective;
};
Type trigType() {
  return Type::Object({{"type", Type::String()},
                       {"schedule", Type::String()},
                       {"timezone", Type::String()},
                       {"effective_timezone", Type::String()}});
}
Type rootType() { return Type::Object({{"trigger", trigType()}}); }
// Wraps the four members in the trigger object and that in the root, matching rootType.
Value root(const Trig& t) {
  return Value::ObjectVal(rootType(), {{"trigger", Value::ObjectVal(trigType(), {{"type", t.type},
                                                                                  {"schedule", t.schedule},
                                                                                  {"timezone", t.timezone},
                                                                                  {"effective_timezone", t.effective}})}});
}
Value S(const char* s) { return Value::StringVal(s); }
Value N() { return Value::Null(Type::String()); }
Value U() { return Value::Unknown(Type::String()); }

// The configuration is the plan with its unknowns left out (null), unless given.
Value runModifier(const framework::planmodifier::Ptr& m, const char* member, const Trig& plan,
                  std::optional<Trig> state, std::optional<Trig> configured = std::nullopt) {
  // Computed members left out of a configuration are null there and unknown in the plan; this
  // derives the first from the second.
  auto leftOut = [](Value v) { return v.isUnknown() ? Value::Null(Type::String()) : v; };
  Trig c = configured ? *configured
                      : Trig{leftOut(plan.type), leftOut(plan.schedule), leftOut(plan.timezone), leftOut(plan.effective)};
  Value planRaw = root(plan);
  // No state means a create, which is expressed as a null root object of the same type.
  Value stateRaw = state ? root(*state) : Value::Null(rootType());
  Value configRaw = root(c);
  framework::Config config(nullptr, rootType(), configRaw);
  framework::Plan p(nullptr, rootType(), planRaw);
  framework::State s(nullptr, rootType(), stateRaw);
  framework::PrivateData priv;
  Path path = Path::Root("trigger").attribute(member);
  // The modifier gets its own value separately from the whole plan. Both come from the same raw
  // object, so they cannot disagree.
  Value pv = *framework::valueAt(planRaw, path);
  // On a create the path leads through a null root, and the lookup must still yield a value,
  // because the result is dereferenced.
  Value sv = *framework::valueAt(stateRaw, path);
  // The response starts out with the planned value, so a modifier that returns early leaves the
  // plan as it was.
  framework::planmodifier::Response resp{pv, false, {}};
  Value cv = *framework::valueAt(configRaw, path);
  m->modifyPlanValue({path, cv, pv, sv, config, p, s, priv}, resp);
  EXPECT_FALSE(resp.diagnostics.hasError()) << resp.diagnostics.toString();
  return resp.planValue;
}

TEST(ScheduleTimezone, TimezonePlan) {
  auto m = timezonePlan();
  Trig prior{S("schedule"), S("0 * * * *"), S("Asia/Tokyo"), S("Asia/Tokyo")};
  // Left out on an update of a schedule: the prior zone (also a prior "" or null).
  EXPECT_EQ(runModifier(m, "timezone", {S("schedule"), S("5 * * * *"), U(), U()}, prior), S("Asia/Tokyo"));
  // A prior "" asked for the organization's zone explicitly and must come back as "", not as null.
  Trig priorEmpty = prior;
  priorEmpty.timezone = S("");
  EXPECT_EQ(runModifier(m, "timezone", {S("schedule"), S("5 * * * *"), U(), U()}, priorEmpty), S(""));
  // Create: stays unknown.
  EXPECT_EQ(runModifier(m, "timezone", {S("schedule"), S("5 * * * *"), U(), U()}, std::nullopt), U());
  // Not a schedule, or no type: null.
  EXPECT_EQ(runModifier(m, "timezone", {S("http"), N(), U(), U()}, prior), N());
  // The type decides before the prior state is looked at, so a missing type gives null on a create
  // too.
  EXPECT_EQ(runModifier(m, "timezone", {N(), N(), U(), U()}, std::nullopt), N());
  // Type unknown: left unknown; a configured value: left alone.
  EXPECT_EQ(runModifier(m, "timezone", {U(), N(), U(), U()}, prior), U());
  // The planned zone is already known, so the first check returns and the prior Asia/Tokyo is not
  // used.
  EXPECT_EQ(runModifier(m, "timezone", {S("schedule"), N(), S("UTC"), U()}, prior), S("UTC"));
  // Set from a value not known yet: stays unknown (planning the state's zone would skip the update).
  EXPECT_EQ(runModifier(m, "timezone", {S("schedule"), S("5 * * * *"), U(), U()}, prior,
                        Trig{S("schedule"), S("5 * * * *"), U(), N()}),
            U());
}

// The effective zone is kept only if type, schedule and time zone all equal the state's. Every
// other case must stay unknown.
TEST(ScheduleTimezone, EffectiveTimezonePlan) {
  auto m = effectiveTimezonePlan();
  Trig prior{S("schedule"), S("0 * * * *"), S("Asia/Tokyo"), S("Asia/Tokyo")};
  EXPECT_EQ(runModifier(m, "effective_timezone", {S("schedule"), S("0 * * * *"), S("Asia/Tokyo"), U()}, prior),
            S("Asia/Tokyo"));
  // Only the minute of the schedule differs, 5 against 0, and that already blocks the old value.
  EXPECT_EQ(runModifier(m, "effective_timezone", {S("schedule"), S("5 * * * *"), S("Asia/Tokyo"), U()}, prior), U());
  // The comparison stops at the first member, "http" against "schedule".
  EXPECT_EQ(runModifier(m, "effective_timezone", {S("http"), N(), N(), U()}, prior), U());
  // A time zone (or type, or schedule) left out keeps the state's, so nothing changed.
  EXPECT_EQ(runModifier(m, "effective_timezone", {S("schedule"), S("0 * * * *"), U(), U()}, prior), S("Asia/Tokyo"));
  // Every member is unknown in the plan and null in the configuration, so each takes its state
  // value and compares equal.
  EXPECT_EQ(runModifier(m, "effective_timezone", {U(), U(), U(), U()}, prior), S("Asia/Tokyo"));
  // One set from a value not known yet may change it.
  EXPECT_EQ(runModifier(m, "effective_timezone", {S("schedule"), S("0 * * * *"), U(), U()}, prior,
                        Trig{S("schedule"), S("0 * * * *"), U(), N()}),
            U());
  // Without a prior state there is nothing to keep.
  EXPECT_EQ(runModifier(m, "effective_timezone", {S("schedule"), S("0 * * * *"), S("Asia/Tokyo"), U()},
                        std::nullopt),
            U());
}

// A zone from the API wins over any prior value. With none, only a prior "" survives as "".
TEST(ScheduleTimezone, TriggerTimezone) {
  using framework::types::StringNull;
  using framework::types::StringUnknown;
  using framework::types::StringValue;
  EXPECT_EQ(triggerTimezone("Asia/Tokyo", StringValue("")), StringValue("Asia/Tokyo"));
  EXPECT_EQ(triggerTimezone("", StringValue("")), StringValue(""));
  EXPECT_EQ(triggerTimezone("", StringNull()), StringNull());
  // An unknown prior is not an explicit "", so it gives null.
  EXPECT_EQ(triggerTimezone("", StringUnknown()), StringNull());
  // The API no longer holds the prior zone, so it must not be carried on.
  EXPECT_EQ(triggerTimezone("", StringValue("UTC")), StringNull());
}

}  // namespace
}  // namespace provider
