// zerv_environment's deploy strategy step: back to the project's strategy, or the configured settings
// that differ from what the environment deploys with plus every configured one that is not yet the
// environment's own, so that configured values stay when the project's settings change.
#include <string>
#include <utility>

#include "cli/pkg/zerv/errors.hpp"
#include "internal/framework/path.hpp"
#include "internal/provider/deploy_strategy.hpp"
#include "internal/provider/environment_resource.hpp"

namespace provider {

namespace {

// The object under `key` of the `own` map, or none.
const zerv::Json* ownEntry(const zerv::Json& own, const char* key) {
  if (!own.is_object()) return nullptr;
  auto it = own.find(key);
  if (it == own.end() || !it->is_object()) return nullptr;
  return &*it;
}

bool has(const zerv::Json* entry, const char* key) { return entry && entry->contains(key); }

bool blueGreenSetsSomething(const zerv::BlueGreenInput& b) {
  return b.AutoPromote || b.HealthPath || b.HealthChecks || b.KeepPreviousMinutes;
}
bool canarySetsSomething(const zerv::CanaryInput& c) {
  return c.Steps || c.IntervalMinutes || c.ErrorRateThreshold || c.P95ThresholdMs;
}

}  // namespace

zerv::DeployStrategyInput environmentStrategyInput(const types::Object& configured, const zerv::DeployStrategy* s,
                                                   framework::Diagnostics& diags) {
  zerv::DeployStrategyInput body = deployStrategyInput(configured, s, diags);
  if (!known(configured) || !s || diags.hasError()) return body;
  deployStrategyModel m;
  diags.append(configured.as(m));
  const zerv::Json& own = s->Own;
  const bool ownStrategy = own.is_object() && own.contains("strategy");
  if (known(m.Strategy) && body.Strategy.empty() && !ownStrategy) body.Strategy = m.Strategy.valueString();

  if (known(m.BlueGreen)) {
    blueGreenModel bg;
    diags.append(m.BlueGreen.as(bg));
    const zerv::Json* entry = ownEntry(own, "blue_green");
    zerv::BlueGreenInput part = body.BlueGreen.value_or(zerv::BlueGreenInput{});
    if (known(bg.AutoPromote) && !part.AutoPromote && !has(entry, "auto_promote"))
      part.AutoPromote = bg.AutoPromote.valueBool();
    if (known(bg.HealthChecks) && !part.HealthChecks && !has(entry, "health_checks"))
      part.HealthChecks = apiInt(bg.HealthChecks, deployStrategyPath("blue_green", "health_checks"), diags);
    if (known(bg.KeepPreviousMinutes) && !part.KeepPreviousMinutes && !has(entry, "keep_previous_minutes"))
      part.KeepPreviousMinutes =
          apiInt(bg.KeepPreviousMinutes, deployStrategyPath("blue_green", "keep_previous_minutes"), diags);
    if (!bg.HealthPath.isUnknown() && !part.HealthPath && !has(entry, "health_path"))
      part.HealthPath = bg.HealthPath.isNull() ? zerv::NullOf<std::string>()
                                               : zerv::NullableOf(bg.HealthPath.valueString());
    if (blueGreenSetsSomething(part)) body.BlueGreen = std::move(part);
  }

  if (known(m.Canary)) {
    canaryModel c;
    diags.append(m.Canary.as(c));
    const zerv::Json* entry = ownEntry(own, "canary");
    zerv::CanaryInput part = body.Canary.value_or(zerv::CanaryInput{});
    if (known(c.Steps) && !part.Steps && !has(entry, "steps"))
      part.Steps = intList(c.Steps, deployStrategyPath("canary", "steps"), diags);
    if (known(c.IntervalMinutes) && !part.IntervalMinutes && !has(entry, "interval_minutes"))
      part.IntervalMinutes = apiInt(c.IntervalMinutes, deployStrategyPath("canary", "interval_minutes"), diags);
    if (!c.ErrorRateThreshold.isUnknown() && !part.ErrorRateThreshold && !has(entry, "error_rate_threshold"))
      part.ErrorRateThreshold = c.ErrorRateThreshold.isNull() ? zerv::NullOf<double>()
                                                              : zerv::NullableOf(c.ErrorRateThreshold.valueFloat64());
    if (!c.P95ThresholdMs.isUnknown() && !part.P95ThresholdMs && !has(entry, "p95_threshold_ms")) {
      auto ms = apiInt(c.P95ThresholdMs, deployStrategyPath("canary", "p95_threshold_ms"), diags);
      part.P95ThresholdMs = ms ? zerv::NullableOf(*ms) : zerv::NullOf<int>();
    }
    if (canarySetsSomething(part)) body.Canary = std::move(part);
  }
  body.Environment.clear();
  body.Reset = false;
  return body;
}

void applyStrategy(const base::Context& ctx, const Client& client, const std::string& project,
                   const std::string& environmentID, const environmentModel& configured,
                   framework::Diagnostics& diags) {
  const bool follow = known(configured.DeployStrategyInherited) && configured.DeployStrategyInherited.valueBool();
  if (!follow && !known(configured.DeployStrategy)) return;
  const zerv::Client& api = *client.API;
  auto s = zerv::GetDeployStrategyIn(api, ctx, project, environmentID);
  if (!s) {
    if (base::is(s.error(), zerv::ErrNotSupported)) {
      diags.addAttributeError(framework::Path::Root("deploy_strategy"), "Deploy strategies not supported",
                              "This Zerv API has no deploy strategies; remove deploy_strategy.");
      return;
    }
    return apiError(diags, "Read deploy strategy failed", s.error());
  }
  if (follow) {
    if (s->Inherited) return;
    zerv::DeployStrategyInput reset;
    reset.Environment = environmentID;
    reset.Reset = true;
    auto r = zerv::UpdateDeployStrategy(api, ctx, project, reset);
    if (!r) apiError(diags, "Reset deploy strategy failed", r.error());
    return;
  }
  zerv::DeployStrategyInput in = environmentStrategyInput(configured.DeployStrategy, &*s, diags);
  if (diags.hasError()) return;
  const bool nothing = in.Strategy.empty() && (!in.BlueGreen || !blueGreenSetsSomething(*in.BlueGreen)) &&
                       (!in.Canary || !canarySetsSomething(*in.Canary));
  if (nothing) return;
  in.Environment = environmentID;
  auto r = zerv::UpdateDeployStrategy(api, ctx, project, in);
  if (!r) apiError(diags, "Set deploy strategy failed", r.error());
}

}  // namespace provider
