// The `deploy_strategy` block shared by zerv_project and zerv_environment: its schema, the canary step
// check, the change body that sends only what differs from the settings in force, the value read back,
// and the rule that a rollout needs an http or workflow primary trigger.
#pragma once

#include <string>
#include <string_view>

#include "cli/pkg/zerv/deploy_strategy.hpp"
#include "internal/framework/diagnostics.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/types.hpp"
#include "internal/framework/validator.hpp"
#include "internal/provider/client.hpp"

namespace provider {

struct deployStrategyModel {
  types::String Strategy;
  types::Object BlueGreen;
  types::Object Canary;
  static const framework::Fields<deployStrategyModel>& fields();
};

struct blueGreenModel {
  types::Bool AutoPromote;
  types::String HealthPath;
  types::Int64 HealthChecks;
  types::Int64 KeepPreviousMinutes;
  static const framework::Fields<blueGreenModel>& fields();
};

struct canaryModel {
  types::List Steps;
  types::Int64 IntervalMinutes;
  types::Float64 ErrorRateThreshold;
  types::Int64 P95ThresholdMs;
  static const framework::Fields<canaryModel>& fields();
};

const types::AttrTypes& blueGreenAttrTypes();
const types::AttrTypes& canaryAttrTypes();
const types::AttrTypes& deployStrategyAttrTypes();

// The `deploy_strategy` attribute with the caller's Markdown description.
framework::schema::Attribute deployStrategySchema(std::string description);

// List validator: canary steps must increase strictly.
framework::validator::Ptr increasingSteps();

// The change that turns the settings in force (`current`, none when unknown) into the planned
// `deploy_strategy`; Environment and Reset are left for the caller.
zerv::DeployStrategyInput deployStrategyInput(const types::Object& planned, const zerv::DeployStrategySettings* current,
                                              framework::Diagnostics& diags);
// The path of `member` of the `option` object ("blue_green", "canary") of a `deploy_strategy` attribute.
framework::Path deployStrategyPath(const char* option, const char* member);

// The `deploy_strategy` value of the settings in force; null for none.
types::Object deployStrategyValue(const zerv::DeployStrategySettings* settings, framework::Diagnostics& diags);

// A rollout strategy needs an http or workflow primary trigger: adds the error on `path`.strategy.
// `triggerType` empty: not known, nothing is checked.
void validateDeployStrategy(const types::Object& configured, std::string_view triggerType, const framework::Path& path,
                            framework::Diagnostics& diags);

}  // namespace provider
