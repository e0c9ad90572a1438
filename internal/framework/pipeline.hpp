// The steps of the plan pipeline and the checks of validation, on a schema and protocol values. The
// provider server runs them in this order for PlanResourceChange:
//
//   planned := proposed new state
//   planned := applyDefaults(planned, config)             unless destroying
//   planned := nullWriteOnly(planned)
//   planned := markComputedUnknown(planned, config)       only when planned != prior state
//   runPlanModifiers(planned, ...)                        unless destroying
//   planned := keepPriorWhenUnchanged(planned, prior)     unless destroying
//   resource ModifyPlan (also on create and destroy)
//
// They are exposed for the framework's own tests, and keepPriorWhenUnchanged for a resource's ModifyPlan that
// plans a value back to the state's form.
#pragma once

#include <vector>

#include "internal/framework/diagnostics.hpp"
#include "internal/framework/path.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/state.hpp"
#include "internal/framework/value.hpp"

namespace framework::pipeline {

// Sets every attribute with a static default whose configuration value is null to the default,
// parents before their nested attributes (inside present nested objects only).
Value applyDefaults(const schema::Schema& s, const Value& planned, const Value& config);

// Every write-only attribute (at any depth) set to null.
Value nullWriteOnly(const schema::Schema& s, const Value& v);

// Every computed attribute without a default whose configuration value is null becomes unknown, at
// any depth inside configured nested objects (a nested attribute left out of the configuration becomes
// unknown as a whole).
Value markComputedUnknown(const schema::Schema& s, const Value& planned, const Value& config);

// The prior state when the attribute plan modifiers planned every value as the prior state holds it
// (a configuration that writes a value in another form the platform takes as the same, planned as the
// state's form) and only the computed values markComputedUnknown made unknown still differ: nothing
// changes, so nothing the platform derives changes either. Otherwise `planned` as it is.
Value keepPriorWhenUnchanged(const schema::Schema& s, const Value& planned, const Value& prior, const Value& config);

// Runs the attribute plan modifiers over `planned` (changed in place), a parent's before its nested
// attributes', each attribute's in declared order. Paths whose modifiers asked for replacement are
// appended to `requiresReplace`.
void runPlanModifiers(const schema::Schema& s, Value& planned, const Config& config, const Plan& plan,
                      const State& state, const PrivateData& privateState, std::vector<Path>& requiresReplace,
                      Diagnostics& diags);

// Schema rules on a configuration (required attributes set, computed-only attributes not set,
// write-only values only when Terraform allows them, deprecation warnings) and every attribute
// validator, nested ones included.
void validateAttributes(const schema::Schema& s, const Config& config, bool writeOnlyAllowed, Diagnostics& diags);

// `next` with every float64 attribute that equals (as a float64) the same attribute in `reference`
// replaced by the reference's exact representation (a configured 12.345 stays the decimal 12.345).
Value keepFloat64Representation(const schema::Schema& s, const Value& next, const Value& reference);

// Sorted, without duplicates.
void normalizePaths(std::vector<Path>& paths);

}  // namespace framework::pipeline
