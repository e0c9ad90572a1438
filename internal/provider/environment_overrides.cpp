// zerv_environment's overrides: the resource's env_vars / remove_env_vars and scalar members to the
// API's single variable map and back, the timed warmer rows that travel inside them, and the rule that
// settles the state written after create and update between configuration, plan and platform.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/pkg/zerv/types.hpp"
#include "internal/provider/environment_resource.hpp"

namespace provider {

using framework::Value;

const types::AttrTypes& environmentOverridesAttrTypes() {
  static const types::AttrTypes t{
      {"env_vars", types::MapType(types::StringType())},
      {"remove_env_vars", types::SetType(types::StringType())},
      {"cpu", types::StringType()},
      {"memory_mb", types::Int64Type()},
      {"timeout_seconds", types::Int64Type()},
      {"min_scale", types::Int64Type()},
      {"max_scale", types::Int64Type()},
      {"scale_to_zero", types::BoolType()},
      {"schedule", types::StringType()},
      {"queue_stream", types::StringType()},
  };
  return t;
}

const framework::Fields<environmentOverridesModel>& environmentOverridesModel::fields() {
  using M = environmentOverridesModel;
  static const framework::Fields<M> f{
      {"env_vars", &M::EnvVars},
      {"remove_env_vars", &M::RemoveEnvVars},
      {"cpu", &M::CPU},
      {"memory_mb", &M::MemoryMB},
      {"timeout_seconds", &M::TimeoutSeconds},
      {"min_scale", &M::MinScale},
      {"max_scale", &M::MaxScale},
      {"scale_to_zero", &M::ScaleToZero},
      {"schedule", &M::Schedule},
      {"queue_stream", &M::QueueStream},
  };
  return f;
}

namespace {

std::optional<int> intOf(const types::Int64& v, const char* member, framework::Diagnostics& diags) {
  return apiInt(v, framework::Path::Root("overrides").attribute(member), diags);
}
std::optional<std::string> textOf(const types::String& v) {
  if (!known(v)) return std::nullopt;
  return v.valueString();
}

types::Int64 int64Or(const std::optional<int>& v) { return v ? types::Int64Value(*v) : types::Int64Null(); }
types::String stringOr(const std::optional<std::string>& v) {
  return v ? types::StringValue(*v) : types::StringNull();
}

bool knownAndEmpty(const framework::types::detail::Base& v) { return v.isKnown() && v.raw().length() == 0; }

}  // namespace

std::pair<zerv::EnvironmentOverrides, bool> environmentModel::overridesInput(const environmentModel* prior,
                                                                             framework::Diagnostics& diags) const {
  zerv::EnvironmentOverrides o;
  bool membersSet = false;
  if (known(Overrides)) {
    environmentOverridesModel m;
    diags.append(Overrides.as(m));
    if (known(m.EnvVars) || known(m.RemoveEnvVars)) {
      auto& vars = o.EnvVars.emplace();
      if (known(m.EnvVars))
        for (const auto& [name, v] : m.EnvVars.elements())
          if (v.isKnown() && v.type().kind() == framework::TypeKind::String) vars[name] = v.asString();
      if (known(m.RemoveEnvVars))
        for (const Value& v : m.RemoveEnvVars.elements())
          if (v.isKnown() && v.type().kind() == framework::TypeKind::String) vars[v.asString()] = std::nullopt;
    }
    o.CPU = textOf(m.CPU);
    o.MemoryMB = intOf(m.MemoryMB, "memory_mb", diags);
    o.TimeoutSeconds = intOf(m.TimeoutSeconds, "timeout_seconds", diags);
    o.MinScale = intOf(m.MinScale, "min_scale", diags);
    o.MaxScale = intOf(m.MaxScale, "max_scale", diags);
    if (known(m.ScaleToZero)) o.ScaleToZero = m.ScaleToZero.valueBool();
    o.Schedule = textOf(m.Schedule);
    o.QueueStream = textOf(m.QueueStream);
    membersSet = !o.Empty();
  }
  bool rows = false;
  if (prior)
    rows = known(ScaleSchedule) && known(ScaleScheduleInherited) && !ScaleScheduleInherited.valueBool();
  else
    rows = known(ScaleSchedule) && !ScaleScheduleInherited.isUnknown() && !ScaleScheduleInherited.valueBool();
  if (rows) o.ScaleSchedule = scheduleRows(ScaleSchedule, diags);
  return {std::move(o), rows || membersSet || prior != nullptr};
}

bool environmentModel::envVarsUnchanged(const environmentModel& prior) const {
  if (!known(Overrides) || !known(prior.Overrides)) return true;
  environmentOverridesModel planned, was;
  framework::Diagnostics ignored;
  ignored.append(Overrides.as(planned));
  ignored.append(prior.Overrides.as(was));
  return planned.EnvVars == was.EnvVars && planned.RemoveEnvVars == was.RemoveEnvVars;
}

types::Object environmentOverridesValue(const zerv::EnvironmentOverrides& api, const types::Object& prior,
                                        framework::Diagnostics& diags) {
  std::optional<environmentOverridesModel> was;
  if (known(prior)) {
    was.emplace();
    diags.append(prior.as(*was));
  }
  environmentOverridesModel m;
  m.EnvVars = was && !was->EnvVars.isUnknown() ? was->EnvVars : types::MapNull(types::StringType());
  m.RemoveEnvVars = was && !was->RemoveEnvVars.isUnknown() ? was->RemoveEnvVars : types::SetNull(types::StringType());
  if (!api.EnvVarsHidden) {
    Value::Attributes texts;
    Value::Elements removed;
    if (api.EnvVars)
      for (const auto& [name, v] : *api.EnvVars) {
        if (v) texts.emplace(name, Value::StringVal(*v));
        else removed.push_back(Value::StringVal(name));
      }
    if (!texts.empty()) m.EnvVars = types::MapValueMust(types::StringType(), std::move(texts));
    else if (!(was && knownAndEmpty(was->EnvVars))) m.EnvVars = types::MapNull(types::StringType());
    if (!removed.empty()) m.RemoveEnvVars = types::SetValueMust(types::StringType(), std::move(removed));
    else if (!(was && knownAndEmpty(was->RemoveEnvVars))) m.RemoveEnvVars = types::SetNull(types::StringType());
  }
  m.CPU = stringOr(api.CPU);
  m.MemoryMB = int64Or(api.MemoryMB);
  m.TimeoutSeconds = int64Or(api.TimeoutSeconds);
  m.MinScale = int64Or(api.MinScale);
  m.MaxScale = int64Or(api.MaxScale);
  m.ScaleToZero = api.ScaleToZero ? types::BoolValue(*api.ScaleToZero) : types::BoolNull();
  m.Schedule = stringOr(api.Schedule);
  m.QueueStream = stringOr(api.QueueStream);
  return types::ObjectValueFrom(environmentOverridesAttrTypes(), m, diags);
}

Value keepPlannedValue(const Value* configured, const Value* planned, const Value& api) {
  if (!planned || planned->isUnknown()) return api;
  if (!configured || configured->isNull()) return *planned;
  if (configured->type().isObject() && planned->type().isObject() && api.type().isObject() &&
      !configured->isUnknown() && !planned->isNull() && api.isKnown()) {
    Value::Attributes out;
    for (const auto& [name, a] : api.attributes())
      out.emplace(name, keepPlannedValue(configured->get(name), planned->get(name), a));
    return Value::ObjectVal(api.type(), std::move(out));
  }
  return api;
}

namespace {
// keepPlannedValue typed: its result when it has the attribute's kind, else the API's value.
template <class T>
void keepPlannedAs(T& api, const T& configured, const T& planned) {
  Value v = keepPlannedValue(&configured.raw(), &planned.raw(), api.raw());
  if (v.type().kind() == api.raw().type().kind()) api = T(std::move(v));
}
}  // namespace

void environmentModel::keepPlanned(const environmentModel& c, const environmentModel& p) {
  keepPlannedAs(ID, c.ID, p.ID);
  keepPlannedAs(RegionID, c.RegionID, p.RegionID);
  keepPlannedAs(GitBranch, c.GitBranch, p.GitBranch);
  keepPlannedAs(AutoDeploy, c.AutoDeploy, p.AutoDeploy);
  keepPlannedAs(RequiresApproval, c.RequiresApproval, p.RequiresApproval);
  keepPlannedAs(InheritSecrets, c.InheritSecrets, p.InheritSecrets);
  keepPlannedAs(Position, c.Position, p.Position);
  keepPlannedAs(Overrides, c.Overrides, p.Overrides);
  keepPlannedAs(ScaleSchedule, c.ScaleSchedule, p.ScaleSchedule);
  keepPlannedAs(ScaleScheduleInherited, c.ScaleScheduleInherited, p.ScaleScheduleInherited);
  keepPlannedAs(DeployStrategy, c.DeployStrategy, p.DeployStrategy);
  keepPlannedAs(DeployStrategyInherited, c.DeployStrategyInherited, p.DeployStrategyInherited);
  keepPlannedAs(WorkloadName, c.WorkloadName, p.WorkloadName);
  keepPlannedAs(URL, c.URL, p.URL);
  keepPlannedAs(DefaultURL, c.DefaultURL, p.DefaultURL);
  keepPlannedAs(OwnRegion, c.OwnRegion, p.OwnRegion);
}

}  // namespace provider
