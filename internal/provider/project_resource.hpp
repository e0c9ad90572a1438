// zerv_project: the project record (name, type, runtime, region, runtime configuration) and the four
// blocks kept behind their own endpoints (trigger list, network, deploy strategy, global placement).
#pragma once

#include <optional>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/zerv/projects.hpp"
#include "cli/pkg/zerv/types.hpp"
#include "internal/framework/diagnostics.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"

namespace provider {

const types::AttrTypes& resourcesAttrTypes();
const types::AttrTypes& scaleAttrTypes();
const types::AttrTypes& triggerAttrTypes();
const types::AttrTypes& scheduleRowAttrTypes();

inline constexpr const char* projectNamePattern = "^[A-Za-z][-_ A-Za-z0-9]*$";
inline constexpr const char* scheduleCronPattern = R"(^[^@\s]\S*( \S+){4}$)";
inline constexpr const char* scheduleCronMessage =
    "must be five cron fields separated by single spaces, e.g. \"0 9 * * 1-5\"";

struct resourcesModel {
  types::String CPU;
  types::Int64 MemoryMB, TimeoutSeconds;
  static const framework::Fields<resourcesModel>& fields();
};
struct scaleModel {
  types::Int64 Min, Max;
  types::Bool ToZero;
  static const framework::Fields<scaleModel>& fields();
};
struct scheduleRowModel {
  types::String Cron;
  types::Int64 MinScale;
  static const framework::Fields<scheduleRowModel>& fields();
};
struct triggerModel {
  types::String Type, Schedule, Timezone, EffectiveTimezone, Queue;
  static const framework::Fields<triggerModel>& fields();
};

struct projectModel {
  types::String ID, Name, Type, Runtime, RuntimeVersion, RegionID, Description, Handler, Filename, Image;
  types::List Command, Args, Ports;
  types::Object Resources, Scale;
  types::List ScaleSchedule;
  types::Object Trigger;
  types::List Triggers;
  types::Object Network, DeployStrategy, Global;
  types::String Slug, EndpointURL, LatestVersionID;
  static const framework::Fields<projectModel>& fields();

  // The partial configuration the plan sets; with `prior`, only what differs from it.
  zerv::ConfigInput configInput(const zerv::ProjectConfig* prior, framework::Diagnostics& diags) const;
  // Everything but the four blocks, from the project as the API returns it.
  void fromAPI(const zerv::Project& p, framework::Diagnostics& diags);
};

// A known row of a `scale_schedule` list at its place in the configured list.
struct placedScheduleRow {
  std::size_t index;
  std::string cron;  // as configured
  std::int64_t minScale;
};
// The rows of a `scale_schedule` list whose cron and min_scale are both known, each with its index in
// the list (rows before it may be left out); none for a null or unknown list.
std::vector<placedScheduleRow> placedScheduleRows(const types::List& list, framework::Diagnostics& diags);
// The known rows of a `scale_schedule` list (always a present list).
std::vector<zerv::ScaleScheduleRow> scheduleRows(const types::List& list, framework::Diagnostics& diags);
// A known list of `scale_schedule` rows; empty for none.
types::List scheduleList(const std::vector<zerv::ScaleScheduleRow>& rows, framework::Diagnostics& diags);

// The primary trigger's type as far as the configuration tells it; "" when it cannot be told.
std::string configuredPrimaryType(const projectModel& m, framework::Diagnostics& diags);

}  // namespace provider
