// zerv_project's model against the API's project record: the configuration a create or update sends,
// and the values a read stores.
#include <cstdint>
#include <string>
#include <vector>

#include "internal/provider/configured_form.hpp"
#include "internal/provider/project_resource.hpp"
#include "internal/provider/schedule_timezone.hpp"

namespace provider {

namespace fw = framework;

namespace {
constexpr types::ObjectAsOptions kAsEmpty{.unhandledNullAsEmpty = true, .unhandledUnknownAsEmpty = true};

// The platform's text, or null when empty; a configured empty text stays as configured.
types::String textOf(const std::string& api, const types::String& held) {
  // With nothing from the platform, a held "" stays "", but a held "x" becomes null, so the plan
  // shows that the text is gone.
  if (api.empty() && known(held) && held.valueString().empty()) return held;
  return types::StringEmptyAsNull(api);
}
// A zero from the platform stays 0; only a missing number becomes null, unlike texts, where empty
// and missing are one.
types::Int64 intOf(const std::optional<int>& v) { return v ? types::Int64Value(*v) : types::Int64Null(); }
types::Bool boolOf(const std::optional<bool>& v) { return v ? types::BoolValue(*v) : types::BoolNull(); }

template <class T>
bool differs(const std::vector<T>& a, const std::vector<T>& b) {
  // Order counts: ports {80, 443} differ from {443, 80}.
  return a != b;
}

// The port a container project serves on when it is given none.
constexpr int kDefaultPort = 80;

// The platform's ports of a project with no ports of its own: a caas project serves on the default.
bool portsAreDefault(std::string_view serviceType, const std::vector<int>& ports) {
  // Exactly one port 80 matches. {} and {80, 443} do not, nor does {80} on another service type.
  return serviceType == "caas" && ports == std::vector<int>{kDefaultPort};
}
}  // namespace

// Built once on first use and kept until the program ends, so callers may hold the reference. The
// names must agree with resourcesModel::fields(), because fromAPI builds the object from both; the
// other pairs below follow the same rule.
const types::AttrTypes& resourcesAttrTypes() {
  static const types::AttrTypes t{
      {"cpu", types::StringType()}, {"memory_mb", types::Int64Type()}, {"timeout_seconds", types::Int64Type()}};
  return t;
}
const types::AttrTypes& scaleAttrTypes() {
  static const types::AttrTypes t{
      {"min", types::Int64Type()}, {"max", types::Int64Type()}, {"to_zero", types::BoolType()}};
  return t;
}
const types::AttrTypes& triggerAttrTypes() {
  static const types::AttrTypes t{{"type", types::StringType()},
                                  {"schedule", types::StringType()},
                                  {"timezone", types::StringType()},
                                  {"effective_timezone", types::StringType()},
                                  {"queue", types::StringType()}};
  return t;
}
const types::AttrTypes& scheduleRowAttrTypes() {
  static const types::AttrTypes t{{"cron", types::StringType()}, {"min_scale", types::Int64Type()}};
  return t;
}

// Ties attribute names to members for reading the object into the model and back. A new attribute
// needs an entry here, one in the attribute types and a member.
const fw::Fields<resourcesModel>& resourcesModel::fields() {
  static const fw::Fields<resourcesModel> f{{"cpu", &resourcesModel::CPU},
                                            {"memory_mb", &resourcesModel::MemoryMB},
                                            {"timeout_seconds", &resourcesModel::TimeoutSeconds}};
  return f;
}
const fw::Fields<scaleModel>& scaleModel::fields() {
  static const fw::Fields<scaleModel> f{
      {"min", &scaleModel::Min}, {"max", &scaleModel::Max}, {"to_zero", &scaleModel::ToZero}};
  return f;
}
const fw::Fields<scheduleRowModel>& scheduleRowModel::fields() {
  static const fw::Fields<scheduleRowModel> f{{"cron", &scheduleRowModel::Cron},
                                              {"min_scale", &scheduleRowModel::MinScale}};
  return f;
}
const fw::Fields<triggerModel>& triggerModel::fields() {
  static const fw::Fields<triggerModel> f{{"type", &triggerModel::Type},
                                          {"schedule", &triggerModel::Schedule},
                                          {"timezone", &triggerModel::Timezone},
                                          {"effective_timezone", &triggerModel::EffectiveTimezone},
                                          {"queue", &triggerModel::Queue}};
  return f;
}

const fw::Fields<projectModel>& projectModel::fields() {
  using M = projectModel;
  static const fw::Fields<projectModel> f{
      {"id", &M::ID},
      {"name", &M::Name},
      {"type", &M::Type},
      {"runtime", &M::Runtime},
      {"runtime_version", &M::RuntimeVersion},
      {"region_id", &M::RegionID},
      {"description", &M::Description},
      {"handler", &M::Handler},
      {"filename", &M::Filename},
      {"image", &M::Image},
      {"command", &M::Command},
      {"args", &M::Args},
      {"ports", &M::Ports},
      {"resources", &M::Resources},
      {"scale", &M::Scale},
      {"scale_schedule", &M::ScaleSchedule},
      {"trigger", &M::Trigger},
      {"triggers", &M::Triggers},
      {"network", &M::Network},
      {"deploy_strategy", &M::DeployStrategy},
      {"global", &M::Global},
      {"slug", &M::Slug},
      {"endpoint_url", &M::EndpointURL},
      {"latest_version_id", &M::LatestVersionID},
  };
  return f;
}

// Keeps the rows whose cron and min_scale are both known, each with its index in the configured
// list. With three rows and an unknown cron in the second, the result holds indexes 0 and 2, so a
// later error still points at the right row.
std::vector<placedScheduleRow> placedScheduleRows(const types::List& list, fw::Diagnostics& diags) {
  std::vector<placedScheduleRow> rows;
  if (!known(list)) return rows;
  const auto& elements = list.elements();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const auto& e = elements[i];
    if (e.isNull() || !e.isKnown() || !e.type().isObject()) continue;
    scheduleRowModel r;
    diags.append(types::Object(e).as(r, kAsEmpty));
    if (!known(r.Cron) || !known(r.MinScale)) continue;
    rows.push_back({i, r.Cron.valueString(), r.MinScale.valueInt64()});
  }
  return rows;
}

// Turns the rows into what the API takes: crons normalized and min_scale narrowed to an int. A
// value that does not convert is reported at its own row through the kept index, and that row is
// left out.
std::vector<zerv::ScaleScheduleRow> scheduleRows(const types::List& list, fw::Diagnostics& diags) {
  std::vector<zerv::ScaleScheduleRow> rows;
  for (const auto& r : placedScheduleRows(list, diags)) {
    const fw::Path at =
        fw::Path::Root("scale_schedule").at(static_cast<std::int64_t>(r.index)).attribute("min_scale");
    if (auto minScale = apiInt(r.minScale, at, diags)) rows.push_back({zerv::NormalizeCron(r.cron), *minScale});
  }
  return rows;
}

// The way back from scheduleRows; crons are stored as the platform spells them, and fromAPI then
// decides whether the held spelling stays.
types::List scheduleList(const std::vector<zerv::ScaleScheduleRow>& rows, fw::Diagnostics& diags) {
  std::vector<scheduleRowModel> models;
  models.reserve(rows.size());
  for (const auto& r : rows) models.push_back({types::StringValue(r.Cron), types::Int64Value(r.MinScale)});
  return types::ListValueFrom(types::ObjectType(scheduleRowAttrTypes()), models, diags);
}

// Builds a sparse change: a field is set only when its configured value is known and differs from
// `prior`, and an unset field means "leave as is". A null `prior` stands for a create, where there
// is nothing to compare with and known values are sent. Lists differ from texts in that dropping
// one clears it.
zerv::ConfigInput projectModel::configInput(const zerv::ProjectConfig* prior, fw::Diagnostics& diags) const {
  zerv::ConfigInput in;
  // A known empty text counts as a value: "" against a prior "x" is sent and clears it, while a
  // null text sends nothing.
  auto text = [&](const types::String& v, const std::string* was, std::optional<std::string>& out) {
    if (!known(v)) return;
    if (!was || *was != v.valueString()) out = v.valueString();
  };
  text(Handler, prior ? &prior->Handler : nullptr, in.Handler);
  text(Filename, prior ? &prior->Filename : nullptr, in.Filename);
  text(Image, prior ? &prior->Image : nullptr, in.Image);

  // A list without a known value sends an explicit empty list when the prior one had elements,
  // since leaving the field unset would keep them. If there was nothing before, nothing is sent.
  auto strings = [&](const types::List& v, const std::vector<std::string>* was,
                     std::optional<std::vector<std::string>>& out) {
    if (known(v)) {
      auto list = stringList(v, diags);
      if (list && (!was || differs(*list, *was))) out = *list;
    } else if (was && !was->empty()) {
      out = std::vector<std::string>{};
    }
  };
  strings(Command, prior ? &prior->Command : nullptr, in.Command);
  strings(Args, prior ? &prior->Args : nullptr, in.Args);
  const std::vector<int>* priorPorts = prior ? &prior->Ports.values : nullptr;
  // No ports (null or empty) against a project that only has the platform's default port say the same:
  // sending them would save the same configuration again as a new version.
  const bool priorDefault = priorPorts && known(Type) && portsAreDefault(Type.valueString(), *priorPorts);
  // For a caas project whose prior ports are {80}, an empty list sends nothing. Against {8080} it
  // sends {}, and {443} against {80} sends {443}.
  if (known(Ports)) {
    auto list = intList(Ports, fw::Path::Root("ports"), diags);
    if (list && !(list->empty() && priorDefault) && (!priorPorts || differs(*list, *priorPorts))) in.Ports = *list;
  } else if (priorPorts && !priorPorts->empty() && !priorDefault) {
    in.Ports = std::vector<int>{};
  }

  // A prior configuration without the number counts as different, so a configured 0 is sent even
  // though nothing was stored before.
  auto number = [&](const types::Int64& v, const fw::Path& at, const std::optional<int>* was,
                    std::optional<int>& out) {
    auto n = apiInt(v, at, diags);
    if (n && (!was || !*was || **was != *n)) out = n;
  };
  // Without a known block nothing in it is compared, so removing `resources` or `scale` leaves the
  // platform's values in place.
  if (known(Resources)) {
    resourcesModel r;
    diags.append(Resources.as(r, kAsEmpty));
    text(r.CPU, prior ? &prior->CPU : nullptr, in.CPU);
    const fw::Path at = fw::Path::Root("resources");
    number(r.MemoryMB, at.attribute("memory_mb"), prior ? &prior->MemoryMB : nullptr, in.MemoryMB);
    number(r.TimeoutSeconds, at.attribute("timeout_seconds"), prior ? &prior->TimeoutSeconds : nullptr,
           in.TimeoutSeconds);
  }
  if (known(Scale)) {
    scaleModel s;
    diags.append(Scale.as(s, kAsEmpty));
    const fw::Path at = fw::Path::Root("scale");
    number(s.Min, at.attribute("min"), prior ? &prior->MinScale : nullptr, in.MinScale);
    number(s.Max, at.attribute("max"), prior ? &prior->MaxScale : nullptr, in.MaxScale);
    if (known(s.ToZero) && (!prior || !prior->ScaleToZero || *prior->ScaleToZero != s.ToZero.valueBool()))
      in.ScaleToZero = s.ToZero.valueBool();
  }
  // Compared as schedules, not as text, so a cron that differs only in blanks makes no new
  // version. A known empty list clears a prior schedule, but is not sent on create.
  if (known(ScaleSchedule)) {
    auto rows = scheduleRows(ScaleSchedule, diags);
    if (prior ? !zerv::EqualScaleSchedules(rows, prior->ScaleSchedule) : !rows.empty()) in.ScaleSchedule = rows;
  }
  if (known(Trigger)) {
    triggerModel t;
    diags.append(Trigger.as(t, kAsEmpty));
    if (known(t.Type) && (!prior || prior->Trigger() != t.Type.valueString())) in.TriggerType = t.Type.valueString();
    text(t.Schedule, prior ? &prior->Schedule : nullptr, in.Schedule);
    text(t.Queue, prior ? &prior->QueueStream : nullptr, in.QueueStream);
    // The timezone belongs to schedule triggers, so it is skipped when the type is known to be
    // another one. An empty zone is sent only to clear a prior one.
    if (known(t.Timezone) && (!known(t.Type) || t.Type.valueString() == "schedule")) {
      const std::string& zone = t.Timezone.valueString();
      if (prior ? prior->ScheduleTimezone != zone : !zone.empty()) in.ScheduleTimezone = zone;
    }
    // A change of trigger type carries its schedule or queue along even when that text equals the
    // prior one, which `text` above left out. Going from "queue" to "schedule" with the same
    // stored cron therefore sends both the type and the cron.
    if (in.TriggerType) {
      if (*in.TriggerType == "schedule" && !in.Schedule && known(t.Schedule)) in.Schedule = t.Schedule.valueString();
      if (*in.TriggerType == "queue" && !in.QueueStream && known(t.Queue)) in.QueueStream = t.Queue.valueString();
    }
  }
  return in;
}

// Overwrites the model with the platform's record, but reads the values the model holds first:
// where both say the same in different forms, the held form stays and the next plan shows no
// difference. Each held value must therefore be read or copied before its member is assigned.
void projectModel::fromAPI(const zerv::Project& p, fw::Diagnostics& diags) {
  const zerv::ProjectConfig& c = p.Config;
  ID = types::StringValue(p.ID);
  Name = types::StringValue(p.Name);
  Type = types::StringValue(p.ServiceType);
  RegionID = types::StringValue(p.RegionID);
  Slug = types::StringValue(p.Slug);
  Runtime = textOf(p.Runtime, Runtime);
  RuntimeVersion = textOf(p.RuntimeVersion, RuntimeVersion);
  EndpointURL = types::StringEmptyAsNull(p.EndpointURL);
  Handler = textOf(c.Handler, Handler);
  Filename = textOf(c.Filename, Filename);
  Image = textOf(c.Image, Image);
  // A null description stays null while the platform has none; one that was set, even to "",
  // becomes the platform's text.
  if (!p.Description.empty() || !Description.isNull()) Description = types::StringValue(p.Description);

  // A configured empty list reads back as the empty list it is, not as null.
  auto emptyKept = [](const types::List& held) { return known(held) && held.elements().empty(); };
  if (!(c.Command.empty() && emptyKept(Command))) Command = listOfStrings(c.Command, diags);
  if (!(c.Args.empty() && emptyKept(Args))) Args = listOfStrings(c.Args, diags);
  if (!(c.Ports.values.empty() && emptyKept(Ports))) {
    // A copy, because the next line overwrites Ports and both checks below need the earlier value.
    const types::List held = Ports;
    Ports = listOfInts(c.Ports.values, diags);
    // No ports (unset, or an empty list) stay so while the platform reports the port it takes for none.
    if (p.ServiceType == "caas") {
      const types::List platformDefault = listOfInts({kDefaultPort}, diags);
      keepUnsetDefault(Ports, held, platformDefault);
      // A held [] against the reported {80} goes back to []. configInput treats the two as equal
      // as well, so neither side reports a change.
      if (emptyKept(held) && Ports == platformDefault) Ports = held;
    }
  }

  // Null for a project without a version.
  LatestVersionID = p.LatestVersion ? types::StringValue(p.LatestVersion->ID) : types::StringNull();

  // Only the CPU is a text with two empty forms, so only it is computed again from the held block;
  // the numbers don't depend on what was held.
  resourcesModel r{textOf(c.CPU, types::StringNull()), intOf(c.MemoryMB), intOf(c.TimeoutSeconds)};
  if (known(Resources)) {
    resourcesModel held;
    diags.append(Resources.as(held, kAsEmpty));
    r.CPU = textOf(c.CPU, held.CPU);
  }
  Resources = types::ObjectValueFrom(resourcesAttrTypes(), r, diags);
  scaleModel s{intOf(c.MinScale), intOf(c.MaxScale), boolOf(c.ScaleToZero)};
  Scale = types::ObjectValueFrom(scaleAttrTypes(), s, diags);
  // Rows whose crons differ only in their blanks are the same schedule: the held spelling stays.
  const types::List heldSchedule = ScaleSchedule;
  ScaleSchedule = scheduleList(c.ScaleSchedule, diags);
  // The held list must be wholly known, because scheduleRows drops rows with unknown parts and a
  // shortened list could then pass as equal. For example, a held "0  8 * * *" with two blanks
  // stays when the platform returns "0 8 * * *".
  keepForm(ScaleSchedule, heldSchedule, [&](const types::List&, const types::List& held) {
    return held.raw().isWhollyKnown() && zerv::EqualScaleSchedules(scheduleRows(held, diags), c.ScaleSchedule);
  });

  // Taken out before Trigger is replaced at the end; without a held trigger the zone counts as
  // null.
  types::String priorZone = types::StringNull();
  triggerModel held;
  bool haveHeld = false;
  if (known(Trigger)) {
    diags.append(Trigger.as(held, kAsEmpty));
    priorZone = held.Timezone;
    haveHeld = true;
  }
  triggerModel t;
  t.Type = types::StringValue(c.Trigger());
  t.Schedule = haveHeld ? textOf(c.Schedule, held.Schedule) : types::StringEmptyAsNull(c.Schedule);
  t.Queue = haveHeld ? textOf(c.QueueStream, held.Queue) : types::StringEmptyAsNull(c.QueueStream);
  // Comes straight from the platform, with no held form to keep, so it can show a zone while
  // `timezone` itself is unset.
  t.EffectiveTimezone = types::StringEmptyAsNull(c.ScheduleEffectiveTimezone);
  // Other trigger types get a null zone, in line with configInput, which sends none for them.
  t.Timezone = c.Trigger() == "schedule" ? triggerTimezone(c.ScheduleTimezone, priorZone) : types::StringNull();
  Trigger = types::ObjectValueFrom(triggerAttrTypes(), t, diags);
}

}  // namespace provider
