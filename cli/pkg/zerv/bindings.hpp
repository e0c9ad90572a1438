// Bindings: backing services the organisation owns (key-value store, object storage, Postgres,
// external credentials) that projects consume through environment variables, with their lifecycle,
// status, credentials, usage and quotas. A binding's attachments to projects are in
// binding_attachments.hpp; both records live here because each can nest the other.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"
#include "cli/pkg/zerv/wait.hpp"

namespace zerv {

// Settings and facts of a binding by key, each value as the API sent it. null and any array read as
// empty; anything else must be an object.
struct BindingValues : std::map<std::string, Json> {
  using std::map<std::string, Json>::map;
  // "a=x, b=2": the keys with a non-null value in byte order, each with BindingValueString.
  std::string String() const;
};

// The text of one setting value: null "", numbers in plain decimal (5, 0.25; an integer beyond 64 bits
// as written), flags true/false, texts as they are, anything else its JSON encoding.
std::string BindingValueString(const Json& v);

struct BindingAttachment;

// One binding as the API returns it.
struct Binding {
  std::string ID{};
  std::string Name{};
  std::string ResourceName{};
  std::string Type{};  // kv, object, postgres, external
  std::string Plan{};  // postgres: shared or dedicated
  std::string RegionID{};
  std::optional<Ref> Region{};
  std::string Status{};  // provisioning, ready, rotating, error; deleting, purging after deletion
  std::string StatusMessage{};
  BindingValues Settings{};
  std::vector<std::string> EnvKeys{};
  BindingValues Details{};
  std::int64_t UsageBytes = 0;
  std::string UsageMeasuredAt{};
  std::string RotatedAt{};
  std::string DeleteRequestedAt{};
  std::string PurgeAt{};
  FlexID CreatedBy{};
  std::string CreatedAt{};
  std::string UpdatedAt{};
  // No member initializer: clang builds a constexpr vector's constructor where it is named, and the
  // element type is only completed below.
  std::vector<BindingAttachment> Attachments;

  // The region's name when the API nests one, else the region ID.
  std::string RegionName() const;
  // Deletion was requested (status deleting or purging).
  bool Deleted() const { return Status == "deleting" || Status == "purging"; }

  static constexpr std::string_view jsonName = "Binding";
  static constexpr auto jsonFields();
};

// One attachment of a binding to a project's own workload or to one of its environments.
struct BindingAttachmentProject {
  std::string ID{};
  std::string Name{};
  std::string Slug{};
  static constexpr std::string_view jsonName = "BindingAttachmentProject";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = BindingAttachmentProject;
    return std::tuple{field("id", &C::ID), field("name", &C::Name), field("slug", &C::Slug, base::json::kOmitEmpty)};
  }
};

struct BindingAttachment {
  std::string ID{};
  std::string BindingID{};
  std::string ProjectID{};
  std::optional<BindingAttachmentProject> Project{};
  std::string EnvPrefix{};
  std::vector<std::string> EnvNames{};  // prefix included
  std::string CredentialMode{};         // dynamic: credentials made for this attachment
  std::string EnvironmentID{};          // empty: the project's own workload
  std::string Environment{};
  std::string CreatedAt{};
  std::optional<zerv::Binding> Binding{};

  // "production" without an environment ID, else the environment's name, else its ID.
  std::string EnvironmentName() const;
  bool Dynamic() const { return CredentialMode == "dynamic"; }
  // The nested project's name when known, else the project ID.
  std::string ProjectName() const;

  static constexpr std::string_view jsonName = "BindingAttachment";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = BindingAttachment;
    return std::tuple{field("id", &C::ID),
                      field("binding_id", &C::BindingID),
                      field("project_id", &C::ProjectID),
                      field("project", &C::Project, kOmitEmpty),
                      field("env_prefix", &C::EnvPrefix),
                      field("env_names", &C::EnvNames, kOmitEmpty),
                      field("credential_mode", &C::CredentialMode, kOmitEmpty),
                      field("environment_id", &C::EnvironmentID, kOmitEmpty),
                      field("environment", &C::Environment, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty),
                      field("binding", &C::Binding, kOmitEmpty)};
  }
};

constexpr auto Binding::jsonFields() {
  using base::json::field;
  using base::json::kOmitEmpty;
  using C = Binding;
  return std::tuple{field("id", &C::ID),
                    field("name", &C::Name),
                    field("resource_name", &C::ResourceName, kOmitEmpty),
                    field("type", &C::Type),
                    field("plan", &C::Plan, kOmitEmpty),
                    field("knative_region_id", &C::RegionID, kOmitEmpty),
                    field("region", &C::Region),
                    field("status", &C::Status),
                    field("status_message", &C::StatusMessage, kOmitEmpty),
                    field("settings", &C::Settings, kOmitEmpty),
                    field("env_keys", &C::EnvKeys, kOmitEmpty),
                    field("details", &C::Details, kOmitEmpty),
                    field("usage_bytes", &C::UsageBytes),
                    field("usage_measured_at", &C::UsageMeasuredAt, kOmitEmpty),
                    field("rotated_at", &C::RotatedAt, kOmitEmpty),
                    field("delete_requested_at", &C::DeleteRequestedAt, kOmitEmpty),
                    field("purge_at", &C::PurgeAt, kOmitEmpty),
                    field("created_by", &C::CreatedBy, kOmitEmpty),
                    field("created_at", &C::CreatedAt, kOmitEmpty),
                    field("updated_at", &C::UpdatedAt, kOmitEmpty),
                    field("attachments", &C::Attachments, kOmitEmpty)};
}

// The body of a create.
struct CreateBindingInput {
  std::string Name{};
  std::string Type{};
  std::string Plan{};
  std::string RegionID{};
  std::map<std::string, Json> Settings{};
  std::map<std::string, std::string> Values{};  // the variables of an external binding
  static constexpr std::string_view jsonName = "CreateBindingInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = CreateBindingInput;
    return std::tuple{field("name", &C::Name),
                      field("type", &C::Type),
                      field("plan", &C::Plan, kOmitEmpty),
                      field("knative_region_id", &C::RegionID, kOmitEmpty),
                      field("settings", &C::Settings, kOmitEmpty),
                      field("values", &C::Values, kOmitEmpty)};
  }
};

// The body of a change: only what changes travels. Values absent leaves the variables as they are;
// present and empty sends "values": {} and removes them all.
struct UpdateBindingInput {
  std::map<std::string, Json> Settings{};
  std::optional<std::map<std::string, std::string>> Values{};
  static constexpr std::string_view jsonName = "UpdateBindingInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    return std::tuple{field("settings", &UpdateBindingInput::Settings, kOmitEmpty),
                      field("values", &UpdateBindingInput::Values, kOmitEmpty)};
  }
};

// The query of a list; empty members are no filter.
struct BindingFilter {
  std::string Type{};
  std::string RegionID{};
};

// What one binding type offers.
struct BindingTypeInfo {
  std::vector<std::string> EnvKeys{};
  std::vector<std::string> Plans{};
  BindingValues Defaults{};
  BindingValues Max{};
  static constexpr std::string_view jsonName = "BindingTypeInfo";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = BindingTypeInfo;
    return std::tuple{field("env_keys", &C::EnvKeys), field("plans", &C::Plans), field("defaults", &C::Defaults),
                      field("max", &C::Max)};
  }
};

struct BindingTypesInfo {
  std::map<std::string, BindingTypeInfo> Types{};
  int RetentionDays = 0;  // how long deleted bindings can be restored
  static constexpr std::string_view jsonName = "BindingTypesInfo";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("types", &BindingTypesInfo::Types), field("retention_days", &BindingTypesInfo::RetentionDays)};
  }
};

// The organisation's binding quota.
struct BindingQuota {
  BindingValues Limits{};
  BindingValues Used{};
  BindingValues MeasuredBytes{};
  static constexpr std::string_view jsonName = "BindingQuota";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("limits", &BindingQuota::Limits), field("used", &BindingQuota::Used),
                      field("measured_bytes", &BindingQuota::MeasuredBytes)};
  }
};

struct BindingHealth {
  std::string State{};
  std::string Message{};
  Json Details{};  // raw; null when absent
  static constexpr std::string_view jsonName = "BindingHealth";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    return std::tuple{field("state", &BindingHealth::State), field("message", &BindingHealth::Message, kOmitEmpty),
                      field("details", &BindingHealth::Details, kOmitEmpty)};
  }
};

// One day of a binding's usage.
struct BindingUsageRecord {
  std::string RecordDate{};
  double StorageGBHours = 0;
  double InstanceHours = 0;
  std::int64_t PeakBytes = 0;
  static constexpr std::string_view jsonName = "BindingUsageRecord";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = BindingUsageRecord;
    return std::tuple{field("record_date", &C::RecordDate), field("storage_gb_hours", &C::StorageGBHours),
                      field("instance_hours", &C::InstanceHours), field("peak_bytes", &C::PeakBytes)};
  }
};

// The binding quota of one organisation (platform administration). An override that is null is not
// set.
struct TenantBindingQuota {
  std::string TenantID{};
  ObjectMap<std::optional<std::int64_t>> Overrides{};
  ObjectMap<std::int64_t> Defaults{};
  ObjectMap<std::int64_t> Limits{};
  ObjectMap<std::int64_t> Used{};
  static constexpr std::string_view jsonName = "TenantBindingQuota";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = TenantBindingQuota;
    return std::tuple{field("tenant_id", &C::TenantID), field("overrides", &C::Overrides), field("defaults", &C::Defaults),
                      field("limits", &C::Limits), field("used", &C::Used)};
  }
};

// The outcome of DeleteBinding: the binding (now deleting or purging; empty when the answer carries none,
// as a blank 204 answer does) and the server's message.
struct BindingDeletion {
  zerv::Binding Binding{};
  std::string Message{};
};

// The outcome of BindingStatus; Health is empty when the answer has none.
struct BindingStatusResult {
  zerv::Binding Binding{};
  BindingHealth Health{};
};

// The outcome of WaitBinding: the last binding read (or the one passed in) and the error, if any.
struct BindingWait {
  zerv::Binding binding{};
  base::Error err;
};

// Decodes an answer holding one binding (in a data envelope or bare).
base::Result<Binding> decodeBinding(std::string_view body);
// The binding ref names: by ID, else by name (each exactly), else the one binding whose name or ID
// equals it under case folding. Several bindings at one step give an error naming them; none gives
// NotFoundError "binding" with ref.
base::Result<Binding> PickBinding(const std::vector<Binding>& list, std::string_view ref);

// GET /bindings with the filters that are set.
base::Result<std::vector<Binding>> ListBindings(const Client& c, const base::Context& ctx, const BindingFilter& filter);
base::Result<Binding> GetBinding(const Client& c, const base::Context& ctx, std::string_view bindingID);
// The listed binding ref (white space trimmed) names, by the rule of PickBinding.
base::Result<Binding> FindBinding(const Client& c, const base::Context& ctx, std::string_view ref);
base::Result<BindingTypesInfo> GetBindingTypes(const Client& c, const base::Context& ctx);
base::Result<zerv::BindingQuota> GetBindingQuota(const Client& c, const base::Context& ctx);
base::Result<Binding> CreateBinding(const Client& c, const base::Context& ctx, const CreateBindingInput& in);
base::Result<Binding> UpdateBinding(const Client& c, const base::Context& ctx, std::string_view bindingID,
                                    const UpdateBindingInput& in);
// DELETE /bindings/{id}, confirmed with the binding's name; any 2xx answer, a blank one included, means
// the deletion was taken. Deletion is soft: RestoreBinding brings the binding back within the retention
// period.
base::Result<BindingDeletion> DeleteBinding(const Client& c, const base::Context& ctx, const Binding& binding);
// POST /bindings/{id}/restore and /rotate; when the answer carries no binding (blank, or without an ID)
// the binding is read.
base::Result<Binding> RestoreBinding(const Client& c, const base::Context& ctx, std::string_view bindingID);
base::Result<Binding> RotateBinding(const Client& c, const base::Context& ctx, std::string_view bindingID);
base::Result<BindingStatusResult> BindingStatus(const Client& c, const base::Context& ctx, std::string_view bindingID);
// The variables the binding provides; empty when the answer has none.
base::Result<EnvMap> BindingCredentials(const Client& c, const base::Context& ctx, std::string_view bindingID);
// The daily usage of the last `days` days (the API's default for 0 or less).
base::Result<std::vector<BindingUsageRecord>> BindingUsage(const Client& c, const base::Context& ctx,
                                                           std::string_view bindingID, int days);
// Polls until the binding is ready: FailedError for error, deleting and purging, TimeoutError at the
// limit (600 s by default, polling every 2 s).
BindingWait WaitBinding(const Client& c, const base::Context& ctx, Binding binding, const WaitOptions& options);
base::Result<zerv::TenantBindingQuota> GetTenantBindingQuota(const Client& c, const base::Context& ctx,
                                                             std::string_view tenantID);
// Sets overrides: a value sets the quota, none removes the override; quotas not named stay.
base::Result<zerv::TenantBindingQuota> SetTenantBindingQuota(
    const Client& c, const base::Context& ctx, std::string_view tenantID,
    const std::map<std::string, std::optional<std::int64_t>>& overrides);

}  // namespace zerv

namespace base::json {
template <>
struct Codec<zerv::BindingValues> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, zerv::BindingValues& out);
  static void encode(Json& out, const zerv::BindingValues& v) { Codec<std::map<std::string, Json>>::encode(out, v); }
  static bool empty(const zerv::BindingValues& v) { return v.empty(); }
};
}  // namespace base::json
