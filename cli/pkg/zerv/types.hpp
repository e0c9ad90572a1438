// Wire types of the API client: the tolerant value types that absorb the API's shape differences, the
// two envelope decoders (decodeData, decodeList) and the project, version and deployment records.
//
// Every record declares its members once in a field table (base::json); the tolerant types plug into
// the same codec as base::json::Codec specialisations, so a record simply names them as member types.
#pragma once

#include <concepts>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/json.hpp"
#include "cli/pkg/base/time.hpp"

namespace zerv {

using base::json::Json;

// ---------------------------------------------------------------------------------------------------
// Tolerant value types

// An identifier sent as a string or a number (the number's text exactly as written); null reads "".
struct FlexID {
  std::string value;
  FlexID() = default;
  FlexID(std::string v) : value(std::move(v)) {}  // NOLINT: implicit on purpose
  FlexID(const char* v) : value(v) {}             // NOLINT
  const std::string& String() const { return value; }
  friend bool operator==(const FlexID&, const FlexID&) = default;
};

// A list of integers sent as numbers (integer part taken) or numeric strings; other elements skipped.
struct FlexInts {
  std::vector<int> values;
  friend bool operator==(const FlexInts&, const FlexInts&) = default;
};

// A number sent as a number or a numeric string; null and "" read 0.
struct FlexFloat {
  double value = 0;
  friend bool operator==(const FlexFloat&, const FlexFloat&) = default;
};

// An integer sent as a number, a quoted number or null (integer part of a decimal, 1e3 allowed).
struct FlexInt64 {
  std::int64_t value = 0;
  friend bool operator==(const FlexInt64&, const FlexInt64&) = default;
};

// A flag sent as true, 1, "1" or "true"; anything else reads false. Never fails.
struct FlexBool {
  bool value = false;
  explicit operator bool() const { return value; }
  friend bool operator==(const FlexBool&, const FlexBool&) = default;
};

// Environment variables by name, read leniently: null and any array read empty; numbers, flags, null
// and nested values become their text.
struct EnvMap : std::map<std::string, std::string> {
  using std::map<std::string, std::string>::map;
  // The names in byte order.
  std::vector<std::string> Keys() const;
};

// The members of a JSON object by key, each kept as received for later decoding.
struct RawObject : std::map<std::string, Json> {
  using std::map<std::string, Json>::map;
  bool Has(std::string_view key) const { return find(std::string(key)) != end(); }
};

// A map that reads null and [] as empty.
template <class T>
struct ObjectMap : std::map<std::string, T> {
  using std::map<std::string, T>::map;
};

// A value that an update sends as null to clear a setting. Held as std::optional<Nullable<T>> with
// kOmitEmpty: absent leaves the server's setting alone, NullOf<T>() clears it, NullableOf(v) sets it.
template <class T>
struct Nullable {
  T Value{};
  bool Null = false;
  friend bool operator==(const Nullable&, const Nullable&) = default;
};
template <class T>
Nullable<T> NullableOf(T v) {
  return Nullable<T>{std::move(v), false};
}
template <class T>
Nullable<T> NullOf() {
  return Nullable<T>{T{}, true};
}

// ---------------------------------------------------------------------------------------------------
// Envelopes

// The paging members of a list answer.
struct Page {
  int CurrentPage = 0;
  int LastPage = 0;
  int PerPage = 0;
  int Total = 0;
  static constexpr std::string_view jsonName = "Page";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("current_page", &Page::CurrentPage), field("last_page", &Page::LastPage),
                      field("per_page", &Page::PerPage), field("total", &Page::Total)};
  }
};

namespace detail {
// The fast paths of the envelope decoders (types.cpp) read the answer's text once and decode the payload
// straight into its target through `decode`. They give up (and the caller decodes through the tree)
// whenever the result might differ from the tree's; the payload's target is then not to be used.
using StreamInto = bool (*)(base::json::detail::Stream&, void*);
template <class T>
bool streamInto(base::json::detail::Stream& s, void* out) {
  return base::json::detail::streamDecodeInto(s, *static_cast<T*>(out));
}
// The items of a list answer (the stream at its '['). They collect in a deque and then move into a
// vector of their exact size: growing the vector instead would move every item again and again and
// churn through ever larger blocks of memory.
template <class T>
bool streamItems(base::json::detail::Stream& s, void* out) {
  std::deque<T> items;
  if (s.peek() != '[' || !s.enter()) return false;
  bool more = false;
  for (bool first = true;; first = false) {
    if (!s.nextElement(first, more)) return false;
    if (!more) break;
    if (!base::json::detail::streamDecodeInto(s, items.emplace_back())) return false;
  }
  auto& list = *static_cast<std::vector<T>*>(out);
  list.reserve(items.size());
  for (auto& item : items) list.push_back(std::move(item));
  return true;
}
enum class DataScan {
  kDecoded,  // the `data` object was decoded into the target
  kWhole,    // the whole answer is the payload; the target was not touched
  kUnsure,   // decode through the tree
};
DataScan streamData(std::string_view body, void* target, StreamInto decode);
// The whole answer decoded into the target, with nothing but blanks after it.
bool streamWhole(std::string_view body, void* target, StreamInto decode);
// A list answer (not blank): the items into `items` (hasData: the answer has them, else the target
// stays as it is) and the paging into `page` when given. False: decode through the tree.
bool streamList(std::string_view trimmed, void* items, StreamInto decode, Page* page, bool& hasData);
}  // namespace detail

// Decodes the `data` member of an answer that is an object with an object `data` and no `id` member;
// otherwise the whole answer. An empty body fails with the JSON reader's error.
template <class J, class T>
  requires std::same_as<J, Json>
base::Error decodeData(const J& body, T& target) {
  if (body.is_object()) {
    auto data = body.find("data");
    if (data != body.end() && data->is_object() && !body.contains("id")) {
      return base::json::decodeInto(*data, target);
    }
  }
  return base::json::decodeInto(body, target);
}
namespace detail {
// decodeData through the tree of the whole answer.
template <class T>
base::Error decodeDataTree(std::string_view body, T& target) {
  auto j = base::json::parse(body);
  if (!j) return j.error();
  return decodeData<Json>(*j, target);
}
}  // namespace detail

template <class T>
base::Error decodeData(std::string_view body, T& target) {
  if constexpr (base::json::detail::streams<T>() && std::is_copy_constructible_v<T>) {
    // Into a copy: members absent from the answer keep their values, and a fast path given up halfway
    // leaves the target as it was.
    T v = target;
    const detail::DataScan scan = detail::streamData(body, &v, &detail::streamInto<T>);
    if (scan == detail::DataScan::kDecoded ||
        (scan == detail::DataScan::kWhole && detail::streamWhole(body, &v, &detail::streamInto<T>))) {
      target = std::move(v);
      return {};
    }
  }
  return detail::decodeDataTree(body, target);
}

namespace detail {
// A member of a parsed answer, referred to in place (the tree outlives it) instead of copied.
struct JsonRef {
  const Json* node = nullptr;
};
struct listEnvelope {
  JsonRef data;
  std::optional<Page> meta;
  static constexpr std::string_view jsonName = "list";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &listEnvelope::data), field("meta", &listEnvelope::meta)};
  }
};
std::string_view trimSpace(std::string_view s);
}  // namespace detail

}  // namespace zerv

template <>
struct base::json::Codec<zerv::detail::JsonRef> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, zerv::detail::JsonRef& out) {
    out.node = &j;
    return {};
  }
  static void encode(Json& out, const zerv::detail::JsonRef& v) {
    if (v.node != nullptr) out = *v.node;
  }
};

namespace zerv {

namespace detail {
// decodeList through the tree of the whole answer (trimmed: not blank, no blanks around it).
template <class T>
base::Error decodeListTree(std::string_view trimmed, std::vector<T>& target, Page* page) {
  auto j = base::json::parse(trimmed);
  if (!j) return j.error();
  if (trimmed.front() == '[') return base::json::decodeInto(*j, target);
  detail::listEnvelope env;
  if (auto err = base::json::decodeInto(*j, env)) return err;
  if (!j->is_object()) return base::json::detail::typeError(*j, "object");
  if (page != nullptr) {
    if (env.meta) {
      *page = *env.meta;
    } else {
      (void)base::json::decodeInto(*j, *page);  // paging at the top level, when there is any
    }
  }
  if (env.data.node != nullptr && env.data.node->is_array()) return base::json::decodeInto(*env.data.node, target);
  return {};
}
}  // namespace detail

// Decodes a list answer: a bare array, or an object whose `data` is an array, with its paging from
// `meta` or else from the answer's top level (when page is given). A blank answer, or a `data` that is
// no array, leaves the target untouched. An answer that is no object, or whose `meta` is no object,
// fails.
template <class T>
base::Error decodeList(std::string_view body, std::vector<T>& target, Page* page = nullptr) {
  std::string_view trimmed = detail::trimSpace(body);
  if (trimmed.empty()) return {};
  if constexpr (base::json::detail::streams<T>()) {
    std::vector<T> items;
    Page paging = page != nullptr ? *page : Page{};
    bool hasData = false;
    if (detail::streamList(trimmed, &items, &detail::streamItems<T>, page != nullptr ? &paging : nullptr,
                           hasData)) {
      if (page != nullptr) *page = paging;
      if (hasData) target = std::move(items);
      return {};
    }
  }
  return detail::decodeListTree(trimmed, target, page);
}

// ---------------------------------------------------------------------------------------------------
// Records

// A reference to another object.
struct Ref {
  std::string ID;
  std::string Name;
  friend bool operator==(const Ref&, const Ref&) = default;
  static constexpr std::string_view jsonName = "Ref";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("id", &Ref::ID), field("name", &Ref::Name)};
  }
};

// One row of a scale schedule.
struct ScaleScheduleRow {
  std::string Cron;
  int MinScale = 0;
  friend bool operator==(const ScaleScheduleRow&, const ScaleScheduleRow&) = default;
  // "0 9 * * 1-5=2"
  std::string String() const;
  static constexpr std::string_view jsonName = "ScaleScheduleRow";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("cron", &ScaleScheduleRow::Cron), field("min_scale", &ScaleScheduleRow::MinScale)};
  }
};

// The cron text split at runs of white space and joined with single blanks.
std::string NormalizeCron(std::string_view cron);
// Same length and, row by row in order, equal normalised crons and minimum scales.
bool EqualScaleSchedules(const std::vector<ScaleScheduleRow>& a, const std::vector<ScaleScheduleRow>& b);

// The typed members of a project configuration (see ProjectConfig).
struct ProjectConfigFields {
  std::string Filename;
  std::string Handler;
  std::string Image;
  std::vector<std::string> Command;
  std::vector<std::string> Args;
  FlexInts Ports;
  EnvMap EnvVars;
  std::optional<int> MemoryMB;
  std::string CPU;
  std::optional<int> TimeoutSeconds;
  std::string ImagePullPolicy;
  std::string TriggerType;
  std::string Schedule;
  std::string ScheduleTimezone;
  std::string ScheduleEffectiveTimezone;
  std::string QueueStream;
  std::optional<bool> ScaleToZero;
  std::optional<int> MinScale;
  std::optional<int> MaxScale;
  std::vector<ScaleScheduleRow> ScaleSchedule;
  std::vector<std::string> SecretEnvKeys;
  bool EnvVarsHidden = false;

  static constexpr std::string_view jsonName = "ProjectConfig";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = ProjectConfigFields;
    return std::tuple{
        field("filename", &C::Filename, kOmitEmpty),
        field("handler", &C::Handler, kOmitEmpty),
        field("image", &C::Image, kOmitEmpty),
        field("command", &C::Command, kOmitEmpty),
        field("args", &C::Args, kOmitEmpty),
        field("ports", &C::Ports, kOmitEmpty),
        field("env_vars", &C::EnvVars, kOmitEmpty),
        field("memory_mb", &C::MemoryMB, kOmitEmpty),
        field("cpu", &C::CPU, kOmitEmpty),
        field("timeout_seconds", &C::TimeoutSeconds, kOmitEmpty),
        field("image_pull_policy", &C::ImagePullPolicy, kOmitEmpty),
        field("trigger_type", &C::TriggerType, kOmitEmpty),
        field("schedule", &C::Schedule, kOmitEmpty),
        field("schedule_timezone", &C::ScheduleTimezone, kOmitEmpty),
        field("schedule_effective_timezone", &C::ScheduleEffectiveTimezone, kOmitEmpty),
        field("queue_stream", &C::QueueStream, kOmitEmpty),
        field("scale_to_zero", &C::ScaleToZero, kOmitEmpty),
        field("min_scale", &C::MinScale, kOmitEmpty),
        field("max_scale", &C::MaxScale, kOmitEmpty),
        field("scale_schedule", &C::ScaleSchedule, kOmitEmpty),
        field("secret_env_keys", &C::SecretEnvKeys, kOmitEmpty),
        field("env_vars_hidden", &C::EnvVarsHidden, kOmitEmpty),
    };
  }
};

// A project's runtime configuration. Decoding keeps every member as received in Raw; encoding writes
// exactly Raw when it holds any member (a caller that changes a typed member of a decoded configuration
// must change or clear Raw too), otherwise the typed members, empty ones left out. null and [] read as
// an empty configuration.
struct ProjectConfig : ProjectConfigFields {
  RawObject Raw;
  // trigger_type, or "http" when empty.
  std::string Trigger() const { return TriggerType.empty() ? "http" : TriggerType; }
};

// A built version of a project. Decoding is tolerant: a missing label of a numbered version reads
// "v<number>"; config_snapshot and created_by are taken only when they are objects.
struct Version {
  std::string ID;
  int Number = 0;
  std::string Label;
  std::string CommitID;
  std::string CommitMessage;
  std::vector<std::string> ChangedFiles;
  std::map<std::string, Json> ConfigSnapshot;
  std::string BuildStatus;
  std::string BuildError;
  std::optional<Ref> CreatedBy;
  std::optional<base::Time> CreatedAt;
};

struct PatchRef {
  std::string ID, Tag, Level, Digest, PublishedAt;
  static constexpr std::string_view jsonName = "PatchRef";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    return std::tuple{field("id", &PatchRef::ID, kOmitEmpty), field("tag", &PatchRef::Tag, kOmitEmpty),
                      field("level", &PatchRef::Level, kOmitEmpty), field("digest", &PatchRef::Digest, kOmitEmpty),
                      field("published_at", &PatchRef::PublishedAt, kOmitEmpty)};
  }
};

struct PatchPin {
  std::string ID, Tag, Digest;
  bool Available = false;
  std::string By;
  static constexpr std::string_view jsonName = "PatchPin";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    return std::tuple{field("id", &PatchPin::ID, kOmitEmpty), field("tag", &PatchPin::Tag, kOmitEmpty),
                      field("digest", &PatchPin::Digest, kOmitEmpty), field("available", &PatchPin::Available),
                      field("by", &PatchPin::By, kOmitEmpty)};
  }
};

struct RuntimePatchState {
  std::string State, Level, DeadlineAt;
  bool Deployed = false;
  std::optional<PatchRef> Current, Latest;
  std::vector<std::string> Pending;
  std::optional<PatchPin> Pin;
  static constexpr std::string_view jsonName = "RuntimePatchState";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RuntimePatchState;
    return std::tuple{field("state", &C::State),
                      field("level", &C::Level, kOmitEmpty),
                      field("deadline_at", &C::DeadlineAt, kOmitEmpty),
                      field("deployed", &C::Deployed),
                      field("current", &C::Current, kOmitEmpty),
                      field("latest", &C::Latest, kOmitEmpty),
                      field("pending", &C::Pending, kOmitEmpty),
                      field("pin", &C::Pin, kOmitEmpty)};
  }
};

// Present while a project is stopped.
struct ProjectStop {
  std::optional<base::Time> At;
  std::optional<Ref> By;
  std::string Reason;
  std::string Level;
  // The platform (not a user) stopped the project.
  bool ByPlatform() const { return Level == "platform"; }
  static constexpr std::string_view jsonName = "ProjectStop";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("at", &ProjectStop::At), field("by", &ProjectStop::By),
                      field("reason", &ProjectStop::Reason), field("level", &ProjectStop::Level)};
  }
};
// False when there is no stop record.
inline bool ByPlatform(const std::optional<ProjectStop>& s) { return s && s->ByPlatform(); }

struct WarmScale {
  std::optional<int> Applied;
  std::optional<base::Time> AppliedAt;
  static constexpr std::string_view jsonName = "WarmScale";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("applied", &WarmScale::Applied), field("applied_at", &WarmScale::AppliedAt)};
  }
};

// The newest deployment's state.
struct DeploymentStatus {
  std::string Status;
  std::optional<zerv::Version> Version;
  static constexpr std::string_view jsonName = "DeploymentStatus";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("status", &DeploymentStatus::Status), field("version", &DeploymentStatus::Version)};
  }
};

// One region of a global project.
struct GlobalRegion {
  std::string RegionID, RegionName, Role;
  int Position = 0;
  std::string Status, StatusMessage;
  std::optional<int> Version, TargetVersion;
  std::optional<bool> Healthy;
  std::optional<base::Time> HealthCheckedAt;
  std::string Address;
  bool InDNS = false;
  bool TriggersActive = false;
  std::string DataStatus, DataMessage;
  std::optional<base::Time> UnhealthySince, FencedAt;
  static constexpr std::string_view jsonName = "GlobalRegion";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GlobalRegion;
    return std::tuple{field("region_id", &C::RegionID),
                      field("region_name", &C::RegionName),
                      field("role", &C::Role),
                      field("position", &C::Position),
                      field("status", &C::Status),
                      field("status_message", &C::StatusMessage, kOmitEmpty),
                      field("version", &C::Version),
                      field("target_version", &C::TargetVersion),
                      field("healthy", &C::Healthy),
                      field("health_checked_at", &C::HealthCheckedAt, kOmitEmpty),
                      field("address", &C::Address, kOmitEmpty),
                      field("in_dns", &C::InDNS),
                      field("triggers_active", &C::TriggersActive),
                      field("data_status", &C::DataStatus, kOmitEmpty),
                      field("data_message", &C::DataMessage, kOmitEmpty),
                      field("unhealthy_since", &C::UnhealthySince, kOmitEmpty),
                      field("fenced_at", &C::FencedAt, kOmitEmpty)};
  }
};

struct GlobalBindingRegion {
  std::string RegionID, RegionName, Kind, Status, StatusMessage;
  std::optional<int> LagSeconds;
  std::optional<base::Time> CheckedAt;
  static constexpr std::string_view jsonName = "GlobalBindingRegion";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GlobalBindingRegion;
    return std::tuple{field("region_id", &C::RegionID),     field("region_name", &C::RegionName),
                      field("kind", &C::Kind),              field("status", &C::Status),
                      field("status_message", &C::StatusMessage, kOmitEmpty),
                      field("lag_seconds", &C::LagSeconds), field("checked_at", &C::CheckedAt, kOmitEmpty)};
  }
};

struct GlobalBindingData {
  std::string BindingID, Name, Type, Plan, HomeRegionID, HomeRegionName, Access;
  std::vector<GlobalBindingRegion> Regions;
  static constexpr std::string_view jsonName = "GlobalBindingData";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GlobalBindingData;
    return std::tuple{field("binding_id", &C::BindingID),
                      field("name", &C::Name),
                      field("type", &C::Type),
                      field("plan", &C::Plan, kOmitEmpty),
                      field("home_region_id", &C::HomeRegionID, kOmitEmpty),
                      field("home_region_name", &C::HomeRegionName, kOmitEmpty),
                      field("access", &C::Access),
                      field("regions", &C::Regions)};
  }
};

// A project's global placement.
struct ProjectGlobal {
  std::string Mode;       // "ha" or "proximity"
  std::string Failover;   // "automatic" or "manual"
  int FailoverAfterSeconds = 0;
  std::string MovingTo;
  std::string Hostname;
  std::string PrimaryRegionID;
  std::vector<GlobalRegion> Regions;
  std::vector<GlobalBindingData> Bindings;
  std::vector<std::string> Warnings;
  static constexpr std::string_view jsonName = "ProjectGlobal";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = ProjectGlobal;
    return std::tuple{field("mode", &C::Mode),
                      field("failover", &C::Failover, kOmitEmpty),
                      field("failover_after_seconds", &C::FailoverAfterSeconds, kOmitEmpty),
                      field("moving_to", &C::MovingTo, kOmitEmpty),
                      field("hostname", &C::Hostname, kOmitEmpty),
                      field("primary_region_id", &C::PrimaryRegionID),
                      field("regions", &C::Regions),
                      field("bindings", &C::Bindings, kOmitEmpty),
                      field("warnings", &C::Warnings, kOmitEmpty)};
  }
};

// A project as the API returns it.
struct Project {
  std::string ID;
  std::string Name;
  std::string Slug;
  std::string ServiceType;
  std::string Runtime;
  std::string RuntimeVersion;
  std::string Description;
  std::string RegionID;
  std::optional<Ref> Region;
  ProjectConfig Config;
  std::string EndpointType;
  std::string EndpointURL;
  std::optional<Version> LatestVersion;
  std::optional<DeploymentStatus> LatestDeployment;
  std::string RuntimeEOL;
  std::optional<RuntimePatchState> RuntimePatch;
  std::optional<ProjectStop> Stopped;
  std::optional<zerv::WarmScale> WarmScale;
  std::string DeployStrategy;
  std::string Placement;
  std::optional<ProjectGlobal> Global;
  std::optional<base::Time> CreatedAt;

  // The home region's name when known, else knative_region_id.
  std::string RegionName() const { return Region && !Region->Name.empty() ? Region->Name : RegionID; }

  static constexpr std::string_view jsonName = "Project";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = Project;
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("slug", &C::Slug),
                      field("service_type", &C::ServiceType),
                      field("runtime", &C::Runtime),
                      field("runtime_version", &C::RuntimeVersion),
                      field("description", &C::Description),
                      field("knative_region_id", &C::RegionID),
                      field("region", &C::Region),
                      field("config", &C::Config),
                      field("endpoint_type", &C::EndpointType),
                      field("endpoint_url", &C::EndpointURL),
                      field("latest_version", &C::LatestVersion),
                      field("latest_deployment", &C::LatestDeployment),
                      field("runtime_eol", &C::RuntimeEOL),
                      field("runtime_patch", &C::RuntimePatch),
                      field("stopped", &C::Stopped),
                      field("warm_scale", &C::WarmScale),
                      field("deploy_strategy", &C::DeployStrategy),
                      field("placement", &C::Placement),
                      field("global", &C::Global),
                      field("created_at", &C::CreatedAt)};
  }
};

struct RolloutTraffic {
  int Candidate = 0;
  int Stable = 0;
  static constexpr std::string_view jsonName = "RolloutTraffic";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("candidate", &RolloutTraffic::Candidate), field("stable", &RolloutTraffic::Stable)};
  }
};

struct RolloutStep {
  int Index = 0, Count = 0, Percent = 0;
  std::optional<int> NextPercent;
  std::string StartedAt, EndsAt;
  static constexpr std::string_view jsonName = "RolloutStep";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RolloutStep;
    return std::tuple{field("index", &C::Index),
                      field("count", &C::Count),
                      field("percent", &C::Percent),
                      field("next_percent", &C::NextPercent, kOmitEmpty),
                      field("started_at", &C::StartedAt, kOmitEmpty),
                      field("ends_at", &C::EndsAt, kOmitEmpty)};
  }
};

struct RolloutHealth {
  std::string Path;
  int Passes = 0, Required = 0;
  std::optional<int> LastStatus;
  std::string LastError, CheckedAt, DeadlineAt;
  static constexpr std::string_view jsonName = "RolloutHealth";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RolloutHealth;
    return std::tuple{field("path", &C::Path),
                      field("passes", &C::Passes),
                      field("required", &C::Required),
                      field("last_status", &C::LastStatus, kOmitEmpty),
                      field("last_error", &C::LastError, kOmitEmpty),
                      field("checked_at", &C::CheckedAt, kOmitEmpty),
                      field("deadline_at", &C::DeadlineAt, kOmitEmpty)};
  }
};

struct RolloutMetrics {
  bool Tracing = false;
  std::string Source;
  std::string Revision;
  std::optional<FlexFloat> ErrorRate, P95Ms;
  int Volume = 0;
  FlexFloat WindowMinutes;
  std::string MeasuredAt;
  std::optional<FlexFloat> ErrorRateThreshold, P95ThresholdMs;
  static constexpr std::string_view jsonName = "RolloutMetrics";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RolloutMetrics;
    return std::tuple{field("tracing", &C::Tracing),
                      field("source", &C::Source),
                      field("revision", &C::Revision, kOmitEmpty),
                      field("error_rate", &C::ErrorRate, kOmitEmpty),
                      field("p95_ms", &C::P95Ms, kOmitEmpty),
                      field("volume", &C::Volume),
                      field("window_minutes", &C::WindowMinutes),
                      field("measured_at", &C::MeasuredAt, kOmitEmpty),
                      field("error_rate_threshold", &C::ErrorRateThreshold, kOmitEmpty),
                      field("p95_threshold_ms", &C::P95ThresholdMs, kOmitEmpty)};
  }
};

struct RolloutEvent {
  std::string At, Type, Message;
  int Traffic = 0;
  std::string Actor;
  static constexpr std::string_view jsonName = "RolloutEvent";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RolloutEvent;
    return std::tuple{field("at", &C::At), field("type", &C::Type), field("message", &C::Message),
                      field("traffic", &C::Traffic), field("actor", &C::Actor, kOmitEmpty)};
  }
};

// Which actions the API allows on a rollout now.
struct RolloutActions {
  bool Promote = false, Abort = false, Rollback = false;
  static constexpr std::string_view jsonName = "RolloutActions";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("promote", &RolloutActions::Promote), field("abort", &RolloutActions::Abort),
                      field("rollback", &RolloutActions::Rollback)};
  }
};

// One progressive rollout of a deployment.
struct Rollout {
  std::string ID, ProjectID, DeploymentID, StableDeploymentID, Environment, EnvironmentID;
  std::string Strategy, Status;
  bool Open = false;
  RolloutTraffic Traffic;
  std::string Revision, StableRevision, Tag, TestURL, PreviousURL;
  Json Options;  // the member as received, unparsed; null when absent
  std::optional<RolloutStep> Step;
  std::optional<RolloutHealth> Health;
  std::optional<RolloutMetrics> Metrics;
  std::string KeepUntil, PromotedAt, FinishedAt, ReleasedAt, NextCheckAt, Reason;
  std::vector<RolloutEvent> Events;  // oldest first
  RolloutActions Can;
  std::string CreatedBy, CreatedAt, UpdatedAt;

  // The rollout ended badly: failed, aborted or rolled_back.
  bool Ended() const { return Status == "failed" || Status == "aborted" || Status == "rolled_back"; }

  static constexpr std::string_view jsonName = "Rollout";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = Rollout;
    return std::tuple{field("id", &C::ID),
                      field("project_id", &C::ProjectID, kOmitEmpty),
                      field("deployment_id", &C::DeploymentID),
                      field("stable_deployment_id", &C::StableDeploymentID, kOmitEmpty),
                      field("environment", &C::Environment, kOmitEmpty),
                      field("environment_id", &C::EnvironmentID, kOmitEmpty),
                      field("strategy", &C::Strategy),
                      field("status", &C::Status),
                      field("open", &C::Open),
                      field("traffic", &C::Traffic),
                      field("revision", &C::Revision, kOmitEmpty),
                      field("stable_revision", &C::StableRevision, kOmitEmpty),
                      field("tag", &C::Tag, kOmitEmpty),
                      field("test_url", &C::TestURL, kOmitEmpty),
                      field("previous_url", &C::PreviousURL, kOmitEmpty),
                      field("options", &C::Options, kOmitEmpty),
                      field("step", &C::Step, kOmitEmpty),
                      field("health", &C::Health, kOmitEmpty),
                      field("metrics", &C::Metrics, kOmitEmpty),
                      field("keep_until", &C::KeepUntil, kOmitEmpty),
                      field("promoted_at", &C::PromotedAt, kOmitEmpty),
                      field("finished_at", &C::FinishedAt, kOmitEmpty),
                      field("released_at", &C::ReleasedAt, kOmitEmpty),
                      field("next_check_at", &C::NextCheckAt, kOmitEmpty),
                      field("reason", &C::Reason, kOmitEmpty),
                      field("events", &C::Events, kOmitEmpty),
                      field("can", &C::Can),
                      field("created_by", &C::CreatedBy, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty),
                      field("updated_at", &C::UpdatedAt, kOmitEmpty)};
  }
};

// A deployment of a project version. Its version reads from {"id", "label"}; VersionLabel (not a JSON
// member) holds the label. Encoding writes the shape the API sent: id and status always, the rest only
// when not empty.
struct Deployment {
  std::string ID;
  std::string Status;
  std::string K8sJobName;
  std::string DeployedBy;
  std::map<std::string, Json> DeployConfig;
  std::optional<bool> KnativeReady;
  std::string KnativeMessage;
  std::optional<base::Time> ReadyAt;
  std::optional<Ref> Version;  // Name holds the version's label
  std::string VersionLabel;
  std::optional<base::Time> CreatedAt;
  std::optional<zerv::Rollout> Rollout;
  std::string RolloutRole;
  std::string Environment;
  std::string EnvironmentID;
  std::string ConfigSource;

  // active, pending or running.
  bool Live() const { return Status == "active" || Status == "pending" || Status == "running"; }
};

// A region of the platform.
struct Region {
  std::string ID, Name;
  bool IsActive = false, IsDemo = false;
  std::string RegionStatus, RegionMode, KnativeStatus;
  bool HasRedis = false;
  int ProjectCount = 0;
  int TotalCPUM = 0, TotalMemoryMB = 0, UsedCPUM = 0, UsedMemoryMB = 0;
  std::string ProjectNamespace;

  // region_status, else "active" or "inactive" by is_active.
  std::string Status() const {
    if (!RegionStatus.empty()) return RegionStatus;
    return IsActive ? "active" : "inactive";
  }

  static constexpr std::string_view jsonName = "Region";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = Region;
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("is_active", &C::IsActive),
                      field("is_demo", &C::IsDemo),
                      field("region_status", &C::RegionStatus),
                      field("region_mode", &C::RegionMode),
                      field("knative_status", &C::KnativeStatus),
                      field("has_redis", &C::HasRedis),
                      field("project_count", &C::ProjectCount),
                      field("total_cpu_m", &C::TotalCPUM),
                      field("total_memory_mb", &C::TotalMemoryMB),
                      field("used_cpu_m", &C::UsedCPUM),
                      field("used_memory_mb", &C::UsedMemoryMB),
                      field("project_namespace", &C::ProjectNamespace)};
  }
};

}  // namespace zerv

// ---------------------------------------------------------------------------------------------------
// Codec hooks

namespace base::json {

template <>
struct Codec<zerv::FlexID> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, zerv::FlexID& out);
  static void encode(Json& out, const zerv::FlexID& v) { out = v.value; }
  static bool empty(const zerv::FlexID& v) { return v.value.empty(); }
};

template <>
struct Codec<zerv::FlexInts> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, zerv::FlexInts& out);
  static void encode(Json& out, const zerv::FlexInts& v);
  static bool empty(const zerv::FlexInts& v) { return v.values.empty(); }
};

template <>
struct Codec<zerv::FlexFloat> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, zerv::FlexFloat& out);
  static void encode(Json& out, const zerv::FlexFloat& v) { Codec<double>::encode(out, v.value); }
  static bool empty(const zerv::FlexFloat& v) { return v.value == 0; }
};

template <>
struct Codec<zerv::FlexInt64> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, zerv::FlexInt64& out);
  static void encode(Json& out, const zerv::FlexInt64& v) { out = v.value; }
  static bool empty(const zerv::FlexInt64& v) { return v.value == 0; }
};

template <>
struct Codec<zerv::FlexBool> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, zerv::FlexBool& out);
  static void encode(Json& out, const zerv::FlexBool& v) { out = v.value; }
  static bool empty(const zerv::FlexBool& v) { return !v.value; }
};

template <>
struct Codec<zerv::EnvMap> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, zerv::EnvMap& out);
  static void encode(Json& out, const zerv::EnvMap& v) {
    Codec<std::map<std::string, std::string>>::encode(out, v);
  }
  static bool empty(const zerv::EnvMap& v) { return v.empty(); }
};

template <>
struct Codec<zerv::RawObject> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, zerv::RawObject& out);
  static void encode(Json& out, const zerv::RawObject& v) { Codec<std::map<std::string, Json>>::encode(out, v); }
  static bool empty(const zerv::RawObject& v) { return v.empty(); }
};

template <class T>
struct Codec<zerv::ObjectMap<T>> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, zerv::ObjectMap<T>& out) {
    out.clear();
    if (j.is_null() || (j.is_array() && j.empty())) return {};
    return Codec<std::map<std::string, T>>::decode(j, out);
  }
  static void encode(Json& out, const zerv::ObjectMap<T>& v) { Codec<std::map<std::string, T>>::encode(out, v); }
  static bool empty(const zerv::ObjectMap<T>& v) { return v.empty(); }
};

template <class T>
struct Codec<zerv::Nullable<T>> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, zerv::Nullable<T>& out) {
    if (j.is_null()) {
      out.Null = true;
      out.Value = T{};
      return {};
    }
    out.Null = false;
    return decodeInto(j, out.Value);
  }
  static void encode(Json& out, const zerv::Nullable<T>& v) {
    if (v.Null) {
      out = nullptr;
    } else {
      Codec<T>::encode(out, v.Value);
    }
  }
};

template <>
struct Codec<zerv::ProjectConfig> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, zerv::ProjectConfig& out);
  static void encode(Json& out, const zerv::ProjectConfig& v);
};

template <>
struct Codec<zerv::Version> {
  static Error decode(const Json& j, zerv::Version& out);
  static void encode(Json& out, const zerv::Version& v);
};

template <>
struct Codec<zerv::Deployment> {
  static Error decode(const Json& j, zerv::Deployment& out);
  static void encode(Json& out, const zerv::Deployment& v);
};

// Straight from the text (see detail::Stream): the same results as decode, without a tree of the whole
// value. A configuration still reads its value as a tree (it keeps every member as received) but moves
// the members into Raw instead of copying them.
namespace detail {

template <>
struct StreamCodec<zerv::ProjectConfig> {
  static constexpr bool direct = true;
  static bool decode(Stream& s, zerv::ProjectConfig& out);
};

template <>
struct StreamCodec<zerv::Version> {
  static constexpr bool direct = true;
  static bool decode(Stream& s, zerv::Version& out);
};

template <>
struct StreamCodec<zerv::Deployment> {
  static constexpr bool direct = true;
  static bool decode(Stream& s, zerv::Deployment& out);
};

}  // namespace detail

}  // namespace base::json
