// Organisation transfers: exporting a whole organisation as a package and importing such a package
// into another installation. The records of a transfer, the REST calls on them, the resumable download
// of an export, the upload of one import chunk, and the flows that drive a transfer over several
// requests (the transfer wait, the resumable package upload, imports the server fetches itself).
// The package is opaque: the client only moves its bytes and names its size and SHA-256 digest.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/duration.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

struct OrgPackageSource {
  std::string Organization;
  std::string Slug;
  std::string ExportedAt;
  static constexpr std::string_view jsonName = "OrgPackageSource";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = OrgPackageSource;
    return std::tuple{field("organization", &C::Organization), field("slug", &C::Slug),
                      field("exported_at", &C::ExportedAt)};
  }
};

// The metadata of a package.
struct OrgPackage {
  std::string Filename;
  std::int64_t SizeBytes = 0;
  std::string SHA256;
  int SchemaVersion = 0;
  std::string ZervVersion;  // the platform version that wrote it
  OrgPackageSource Source;
  bool Downloadable = false;
  static constexpr std::string_view jsonName = "OrgPackage";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = OrgPackage;
    return std::tuple{field("filename", &C::Filename),         field("size_bytes", &C::SizeBytes),
                      field("sha256", &C::SHA256),             field("schema_version", &C::SchemaVersion),
                      field("zerv_version", &C::ZervVersion),  field("source", &C::Source),
                      field("downloadable", &C::Downloadable)};
  }
};

// The upload state of an import: what the server holds and the chunk size it wants.
struct OrgUpload {
  std::int64_t SizeBytes = 0;
  std::int64_t UploadedBytes = 0;
  std::int64_t ChunkSize = 0;  // zero or less: the server names none
  std::string SHA256;          // the digest announced at the start
  static constexpr std::string_view jsonName = "OrgUpload";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = OrgUpload;
    return std::tuple{field("size_bytes", &C::SizeBytes), field("uploaded_bytes", &C::UploadedBytes),
                      field("chunk_size", &C::ChunkSize), field("sha256", &C::SHA256, base::json::kOmitEmpty)};
  }
};

struct OrgEstimateBinding {
  std::string ID;
  std::string Name;
  std::string Type;
  std::string Plan;
  std::string Region;
  std::int64_t UsageBytes = 0;
  bool DataSupported = false;  // the binding's data can be exported
  static constexpr std::string_view jsonName = "OrgEstimateBinding";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = OrgEstimateBinding;
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("type", &C::Type),
                      field("plan", &C::Plan, kOmitEmpty),
                      field("region", &C::Region, kOmitEmpty),
                      field("usage_bytes", &C::UsageBytes),
                      field("data_supported", &C::DataSupported)};
  }
};

struct OrgEstimateImages {
  int Count = 0;
  std::optional<std::int64_t> Bytes;  // absent when the server gives no size
  static constexpr std::string_view jsonName = "OrgEstimateImages";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("count", &OrgEstimateImages::Count), field("bytes", &OrgEstimateImages::Bytes)};
  }
};

struct OrgEstimateHistory {
  int Deployments = 0;
  int WorkflowRuns = 0;
  int TriggerEvents = 0;
  static constexpr std::string_view jsonName = "OrgEstimateHistory";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = OrgEstimateHistory;
    return std::tuple{field("deployments", &C::Deployments), field("workflow_runs", &C::WorkflowRuns),
                      field("trigger_events", &C::TriggerEvents)};
  }
};

// What an export would hold.
struct OrgExportEstimate {
  int Projects = 0;
  int Versions = 0;
  std::int64_t CodeBytes = 0;
  std::vector<OrgEstimateBinding> Bindings;
  std::int64_t BindingDataBytes = 0;
  OrgEstimateImages Images;
  std::int64_t TotalBytes = 0;
  std::optional<OrgEstimateHistory> History;
  std::vector<std::string> Warnings;
  static constexpr std::string_view jsonName = "OrgExportEstimate";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = OrgExportEstimate;
    return std::tuple{field("projects", &C::Projects),
                      field("versions", &C::Versions),
                      field("code_bytes", &C::CodeBytes),
                      field("bindings", &C::Bindings),
                      field("binding_data_bytes", &C::BindingDataBytes),
                      field("images", &C::Images),
                      field("total_bytes", &C::TotalBytes),
                      field("history", &C::History),
                      field("warnings", &C::Warnings, base::json::kOmitEmpty)};
  }
};

// Where an export was written.
struct OrgTransferDestination {
  std::string Type;
  std::string BindingID;
  std::string BindingName;
  std::string Endpoint;
  std::string Bucket;
  std::string Key;
  static constexpr std::string_view jsonName = "OrgTransferDestination";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = OrgTransferDestination;
    return std::tuple{field("type", &C::Type),
                      field("binding_id", &C::BindingID, kOmitEmpty),
                      field("binding_name", &C::BindingName, kOmitEmpty),
                      field("endpoint", &C::Endpoint, kOmitEmpty),
                      field("bucket", &C::Bucket, kOmitEmpty),
                      field("key", &C::Key, kOmitEmpty)};
  }
};

// Where the server fetches an import from.
struct OrgImportSource {
  std::string Type;
  std::string BindingID;
  std::string BindingName;
  std::string Endpoint;
  std::string Bucket;
  std::string Region;
  std::optional<bool> PathStyle;
  std::string Key;
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::int64_t Size = 0;
  std::string ETag;
  std::string SHA256;
  static constexpr std::string_view jsonName = "OrgImportSource";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = OrgImportSource;
    return std::tuple{field("type", &C::Type),
                      field("binding_id", &C::BindingID, kOmitEmpty),
                      field("binding_name", &C::BindingName, kOmitEmpty),
                      field("endpoint", &C::Endpoint, kOmitEmpty),
                      field("bucket", &C::Bucket, kOmitEmpty),
                      field("region", &C::Region, kOmitEmpty),
                      field("path_style", &C::PathStyle, kOmitEmpty),
                      field("key", &C::Key, kOmitEmpty),
                      field("access_key_id", &C::AccessKeyID, kOmitEmpty),
                      field("secret_access_key", &C::SecretAccessKey, kOmitEmpty),
                      field("size", &C::Size, kOmitEmpty),
                      field("etag", &C::ETag, kOmitEmpty),
                      field("sha256", &C::SHA256, kOmitEmpty)};
  }
};

struct OrgPlanIssue {
  std::string Level;
  std::string Code;
  std::string Message;
  static constexpr std::string_view jsonName = "OrgPlanIssue";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("level", &OrgPlanIssue::Level), field("code", &OrgPlanIssue::Code),
                      field("message", &OrgPlanIssue::Message)};
  }
};

struct OrgPlanSource {
  std::string Organization;
  std::string Slug;
  std::string ZervVersion;
  int SchemaVersion = 0;
  std::string ExportedAt;
  static constexpr std::string_view jsonName = "OrgPlanSource";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = OrgPlanSource;
    return std::tuple{field("organization", &C::Organization), field("slug", &C::Slug),
                      field("zerv_version", &C::ZervVersion), field("schema_version", &C::SchemaVersion),
                      field("exported_at", &C::ExportedAt)};
  }
};

// How a region of the package maps to a region of the target.
struct OrgPlanRegion {
  std::string SourceID;
  std::string SourceName;
  std::string TargetID;
  std::string TargetName;
  std::vector<Ref> Options;  // the target regions to choose from
  static constexpr std::string_view jsonName = "OrgPlanRegion";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = OrgPlanRegion;
    return std::tuple{field("source_id", &C::SourceID), field("source_name", &C::SourceName),
                      field("target_id", &C::TargetID), field("target_name", &C::TargetName),
                      field("options", &C::Options)};
  }
};

struct OrgPlanProject {
  std::string SourceID;
  std::string Name;
  std::string TargetName;
  std::string Slug;
  std::string ServiceType;
  std::string Runtime;
  std::string RuntimeVersion;
  std::string SourceRegion;
  std::string TargetRegionID;
  std::string TargetRegion;
  int Versions = 0;
  std::vector<std::string> Domains;
  std::vector<std::string> Bindings;
  bool Collision = false;  // the name is taken in the target
  std::string SuggestedName;
  std::string Status;
  std::vector<OrgPlanIssue> Issues;
  static constexpr std::string_view jsonName = "OrgPlanProject";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = OrgPlanProject;
    return std::tuple{field("source_id", &C::SourceID),
                      field("name", &C::Name),
                      field("target_name", &C::TargetName),
                      field("slug", &C::Slug),
                      field("service_type", &C::ServiceType),
                      field("runtime", &C::Runtime, kOmitEmpty),
                      field("runtime_version", &C::RuntimeVersion, kOmitEmpty),
                      field("source_region", &C::SourceRegion, kOmitEmpty),
                      field("target_region_id", &C::TargetRegionID, kOmitEmpty),
                      field("target_region", &C::TargetRegion, kOmitEmpty),
                      field("versions", &C::Versions),
                      field("domains", &C::Domains, kOmitEmpty),
                      field("bindings", &C::Bindings, kOmitEmpty),
                      field("collision", &C::Collision),
                      field("suggested_name", &C::SuggestedName, kOmitEmpty),
                      field("status", &C::Status),
                      field("issues", &C::Issues)};
  }
};

struct OrgPlanBinding {
  std::string SourceID;
  std::string Name;
  std::string Type;
  std::string Plan;
  std::string TargetName;
  std::string TargetRegionID;
  bool Data = false;  // the package holds the binding's data
  std::int64_t DataBytes = 0;
  std::optional<bool> DataRestore;
  std::string DataRedisVersion;
  std::string TargetRedisVersion;
  std::string Status;
  std::vector<OrgPlanIssue> Issues;
  static constexpr std::string_view jsonName = "OrgPlanBinding";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = OrgPlanBinding;
    return std::tuple{field("source_id", &C::SourceID),
                      field("name", &C::Name),
                      field("type", &C::Type),
                      field("plan", &C::Plan, kOmitEmpty),
                      field("target_name", &C::TargetName),
                      field("target_region_id", &C::TargetRegionID, kOmitEmpty),
                      field("data", &C::Data),
                      field("data_bytes", &C::DataBytes),
                      field("data_restore", &C::DataRestore, kOmitEmpty),
                      field("data_redis_version", &C::DataRedisVersion, kOmitEmpty),
                      field("target_redis_version", &C::TargetRedisVersion, kOmitEmpty),
                      field("status", &C::Status),
                      field("issues", &C::Issues)};
  }
};

struct OrgManualStep {
  std::string Code;
  std::string Message;
  std::vector<std::string> Items;
  static constexpr std::string_view jsonName = "OrgManualStep";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("code", &OrgManualStep::Code), field("message", &OrgManualStep::Message),
                      field("items", &OrgManualStep::Items, base::json::kOmitEmpty)};
  }
};

struct OrgPlanHistoryProject {
  std::string SourceID;
  std::string Name;
  int Deployments = 0;
  int WorkflowRuns = 0;
  int TriggerEvents = 0;
  std::map<std::string, int> DroppedByRetention;
  static constexpr std::string_view jsonName = "OrgPlanHistoryProject";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = OrgPlanHistoryProject;
    return std::tuple{field("source_id", &C::SourceID),         field("name", &C::Name),
                      field("deployments", &C::Deployments),    field("workflow_runs", &C::WorkflowRuns),
                      field("trigger_events", &C::TriggerEvents),
                      field("dropped_by_retention", &C::DroppedByRetention, base::json::kOmitEmpty)};
  }
};

struct OrgPlanHistory {
  bool Import = false;
  std::string ExportedAt;
  std::vector<OrgPlanHistoryProject> Projects;
  int UsageRecords = 0;
  int Bills = 0;
  bool BillsImported = false;
  static constexpr std::string_view jsonName = "OrgPlanHistory";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = OrgPlanHistory;
    return std::tuple{field("import", &C::Import),           field("exported_at", &C::ExportedAt, kOmitEmpty),
                      field("projects", &C::Projects, kOmitEmpty), field("usage_records", &C::UsageRecords),
                      field("bills", &C::Bills),             field("bills_imported", &C::BillsImported)};
  }
};

// The plan of an import against the target organisation.
struct OrgImportPlan {
  std::string GeneratedAt;
  OrgPlanSource Source;
  ObjectMap<Json> Contents;
  std::vector<OrgPlanRegion> Regions;
  std::vector<OrgPlanProject> Projects;
  std::vector<OrgPlanBinding> Bindings;
  Json Organization;  // taken unread
  std::vector<OrgManualStep> ManualSteps;
  std::optional<OrgPlanHistory> History;
  std::vector<OrgPlanIssue> Issues;
  int Blocking = 0;  // issues that block the apply
  int Warnings = 0;
  bool CanApply = false;
  static constexpr std::string_view jsonName = "OrgImportPlan";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = OrgImportPlan;
    return std::tuple{field("generated_at", &C::GeneratedAt, kOmitEmpty),
                      field("source", &C::Source),
                      field("contents", &C::Contents, kOmitEmpty),
                      field("regions", &C::Regions),
                      field("projects", &C::Projects),
                      field("bindings", &C::Bindings),
                      field("organization", &C::Organization, kOmitEmpty),
                      field("manual_steps", &C::ManualSteps),
                      field("history", &C::History),
                      field("issues", &C::Issues, kOmitEmpty),
                      field("blocking", &C::Blocking),
                      field("warnings", &C::Warnings),
                      field("can_apply", &C::CanApply)};
  }
};

struct OrgReportItem {
  std::string Section;
  std::string Source;
  std::string Name;
  std::string TargetID;
  std::string Status;
  std::string Message;
  static constexpr std::string_view jsonName = "OrgReportItem";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = OrgReportItem;
    return std::tuple{field("section", &C::Section), field("source", &C::Source), field("name", &C::Name),
                      field("target_id", &C::TargetID, kOmitEmpty), field("status", &C::Status),
                      field("message", &C::Message, kOmitEmpty)};
  }
};

struct OrgReportSkipped {
  std::string Section;
  std::string Name;
  std::string Message;
  static constexpr std::string_view jsonName = "OrgReportSkipped";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("section", &OrgReportSkipped::Section), field("name", &OrgReportSkipped::Name),
                      field("message", &OrgReportSkipped::Message)};
  }
};

// The outcome of a transfer.
struct OrgTransferReport {
  std::string StartedAt;
  std::string FinishedAt;
  std::map<std::string, int> Counts;
  std::vector<OrgReportItem> Items;
  std::vector<OrgManualStep> ManualSteps;
  std::vector<std::string> Warnings;
  int Entries = 0;
  std::int64_t Bytes = 0;
  std::vector<OrgReportSkipped> Skipped;
  static constexpr std::string_view jsonName = "OrgTransferReport";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = OrgTransferReport;
    return std::tuple{field("started_at", &C::StartedAt, kOmitEmpty),
                      field("finished_at", &C::FinishedAt, kOmitEmpty),
                      field("counts", &C::Counts, kOmitEmpty),
                      field("items", &C::Items, kOmitEmpty),
                      field("manual_steps", &C::ManualSteps, kOmitEmpty),
                      field("warnings", &C::Warnings, kOmitEmpty),
                      field("entries", &C::Entries, kOmitEmpty),
                      field("bytes", &C::Bytes, kOmitEmpty),
                      field("skipped", &C::Skipped, kOmitEmpty)};
  }
};

struct OrgTransferUser {
  FlexID ID;  // a string or a number
  std::string Name;
  static constexpr std::string_view jsonName = "OrgTransferUser";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("id", &OrgTransferUser::ID), field("name", &OrgTransferUser::Name)};
  }
};

// One transfer (an export or an import) as the server reports it.
struct OrgTransfer {
  std::string ID;
  std::string Kind;    // "import" for an import
  std::string Status;  // "uploading", "planned", ..., the end states of Finished
  std::string Phase;
  int Progress = 0;
  std::string Message;
  ObjectMap<Json> Options;  // an empty [] reads as no options
  std::optional<OrgExportEstimate> Estimate;
  std::optional<OrgTransferDestination> Destination;
  std::optional<OrgPackage> Package;
  std::optional<OrgUpload> Upload;
  std::optional<OrgImportSource> Source;
  std::optional<OrgImportPlan> Plan;
  std::optional<OrgTransferReport> Report;
  std::optional<OrgTransferUser> CreatedBy;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::string FinishedAt;
  std::string ExpiresAt;

  // Whether the transfer has ended: "failed", "expired", "cancelled" or "completed".
  bool Finished() const;

  static constexpr std::string_view jsonName = "OrgTransfer";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = OrgTransfer;
    return std::tuple{field("id", &C::ID),
                      field("kind", &C::Kind),
                      field("status", &C::Status),
                      field("phase", &C::Phase, kOmitEmpty),
                      field("progress", &C::Progress),
                      field("message", &C::Message, kOmitEmpty),
                      field("options", &C::Options, kOmitEmpty),
                      field("estimate", &C::Estimate, kOmitEmpty),
                      field("destination", &C::Destination, kOmitEmpty),
                      field("package", &C::Package, kOmitEmpty),
                      field("upload", &C::Upload, kOmitEmpty),
                      field("source", &C::Source, kOmitEmpty),
                      field("plan", &C::Plan, kOmitEmpty),
                      field("report", &C::Report, kOmitEmpty),
                      field("created_by", &C::CreatedBy, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty),
                      field("updated_at", &C::UpdatedAt, kOmitEmpty),
                      field("finished_at", &C::FinishedAt, kOmitEmpty),
                      field("expires_at", &C::ExpiresAt, kOmitEmpty)};
  }
};

// What an export holds.
struct OrgExportOptions {
  std::vector<std::string> Projects;  // the projects to export
  bool IncludeMembers = false;
  bool IncludeImages = false;
  Json BindingData;  // passed through as given
  bool IncludeSecrets = false;
  bool IncludeHistory = false;
  static constexpr std::string_view jsonName = "OrgExportOptions";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = OrgExportOptions;
    return std::tuple{field("projects", &C::Projects, kOmitEmpty),
                      field("include_members", &C::IncludeMembers, kOmitEmpty),
                      field("include_images", &C::IncludeImages, kOmitEmpty),
                      field("binding_data", &C::BindingData, kOmitEmpty),
                      field("include_secrets", &C::IncludeSecrets, kOmitEmpty),
                      field("include_history", &C::IncludeHistory, kOmitEmpty)};
  }
};

// Where the server writes an export instead of keeping it for download.
struct OrgExportDestination {
  std::string Type;
  std::string BindingID;
  std::string Prefix;
  std::string Endpoint;
  std::string Bucket;
  std::string Region;
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::optional<bool> PathStyle;
  static constexpr std::string_view jsonName = "OrgExportDestination";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = OrgExportDestination;
    return std::tuple{field("type", &C::Type),
                      field("binding_id", &C::BindingID, kOmitEmpty),
                      field("prefix", &C::Prefix, kOmitEmpty),
                      field("endpoint", &C::Endpoint, kOmitEmpty),
                      field("bucket", &C::Bucket, kOmitEmpty),
                      field("region", &C::Region, kOmitEmpty),
                      field("access_key_id", &C::AccessKeyID, kOmitEmpty),
                      field("secret_access_key", &C::SecretAccessKey, kOmitEmpty),
                      field("path_style", &C::PathStyle, kOmitEmpty)};
  }
};

// The body of an export start: the options at the top level, beside the passphrase and destination.
struct OrgExportRequest : OrgExportOptions {
  std::string Passphrase;
  std::optional<OrgExportDestination> Destination;
  static constexpr std::string_view jsonName = "OrgExportRequest";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = OrgExportRequest;
    return std::tuple_cat(OrgExportOptions::jsonFields(),
                          std::tuple{field("passphrase", &C::Passphrase, kOmitEmpty),
                                     field("destination", &C::Destination, kOmitEmpty)});
  }
};

// The user's choices for an import's plan.
struct OrgImportChoices {
  std::map<std::string, std::string> RegionMap;  // package region -> target region
  std::map<std::string, std::string> Renames;
  std::map<std::string, std::string> BindingRenames;
  std::vector<std::string> SkipProjects;
  std::vector<std::string> SkipBindingData;
  std::optional<bool> History;
  std::string Passphrase;
  static constexpr std::string_view jsonName = "OrgImportChoices";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = OrgImportChoices;
    return std::tuple{field("region_map", &C::RegionMap, kOmitEmpty),
                      field("renames", &C::Renames, kOmitEmpty),
                      field("binding_renames", &C::BindingRenames, kOmitEmpty),
                      field("skip_projects", &C::SkipProjects, kOmitEmpty),
                      field("skip_binding_data", &C::SkipBindingData, kOmitEmpty),
                      field("history", &C::History, kOmitEmpty),
                      field("passphrase", &C::Passphrase, kOmitEmpty)};
  }
};

// The body of an import's apply: the choices at the top level and four flags, always written.
struct OrgImportApply : OrgImportChoices {
  bool RestoreData = false;
  bool Images = false;
  bool InviteMembers = false;
  bool Deploy = false;
  static constexpr std::string_view jsonName = "OrgImportApply";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = OrgImportApply;
    return std::tuple_cat(OrgImportChoices::jsonFields(),
                          std::tuple{field("restore_data", &C::RestoreData), field("images", &C::Images),
                                     field("invite_members", &C::InviteMembers), field("deploy", &C::Deploy)});
  }
};

struct StartOrgImportInput {
  std::string Filename;
  std::int64_t Size = 0;
  std::string SHA256;
  static constexpr std::string_view jsonName = "StartOrgImportInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = StartOrgImportInput;
    return std::tuple{field("filename", &C::Filename), field("size", &C::Size),
                      field("sha256", &C::SHA256, base::json::kOmitEmpty)};
  }
};

// One record of an import's history.
struct OrgHistoryRecord {
  std::string ID;
  std::string Kind;
  std::string SourceTable;
  std::string ProjectID;
  std::string SourceProjectID;
  std::string Subject;
  std::string PeriodDate;
  ObjectMap<Json> Data;
  static constexpr std::string_view jsonName = "OrgHistoryRecord";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = OrgHistoryRecord;
    return std::tuple{field("id", &C::ID),
                      field("kind", &C::Kind),
                      field("source_table", &C::SourceTable, kOmitEmpty),
                      field("project_id", &C::ProjectID, kOmitEmpty),
                      field("source_project_id", &C::SourceProjectID, kOmitEmpty),
                      field("subject", &C::Subject, kOmitEmpty),
                      field("period_date", &C::PeriodDate, kOmitEmpty),
                      field("data", &C::Data)};
  }
};

// A page of an import's history and the total the server counts.
struct OrgHistoryPage {
  std::vector<OrgHistoryRecord> Records;
  int Total = 0;
};

// The apply was refused because the plan still has blocking issues.
class PlanBlockedError : public base::ErrorValue {
 public:
  explicit PlanBlockedError(int blocking = 0) : Blocking(blocking) {}
  int Blocking = 0;  // zero when the server gives no count

  // "the import plan has N blocking issue(s); fix them (region mapping, renames, runtimes) and plan
  // again", with "blocking issues" in place of the count when there is none.
  std::string message() const override;
};

// GET /org-transfers. An answer without data gives an empty list.
base::Result<std::vector<OrgTransfer>> ListOrgTransfers(const Client& c, const base::Context& ctx);
// GET /org-transfers/{id}. A 404 becomes NotFoundError("transfer", id).
base::Result<OrgTransfer> GetOrgTransfer(const Client& c, const base::Context& ctx, std::string_view id);
// POST /org-transfers/export/estimate.
base::Result<OrgExportEstimate> EstimateOrgExport(const Client& c, const base::Context& ctx,
                                                  const OrgExportOptions& options);
// POST /org-transfers/export.
base::Result<OrgTransfer> StartOrgExport(const Client& c, const base::Context& ctx, const OrgExportRequest& req);

// Called when a resumed download is answered with the whole package (status other than 206): it must
// make the writer start over. Its error ends the download before any byte is written.
using RestartFunc = std::function<base::Error()>;

// GET /org-transfers/{id}/download, streamed into w. With an offset above zero the request asks for
// the rest from that byte (Range) and a whole answer calls restart first.
base::Result<Download> DownloadOrgExport(const Client& c, const base::Context& ctx, std::string_view id,
                                         std::function<base::Error(std::string_view chunk)> w,
                                         std::int64_t offset, RestartFunc restart);
// DELETE /org-transfers/{id}; the answer is not read.
base::Error CancelOrgTransfer(const Client& c, const base::Context& ctx, std::string_view id);
// POST /org-transfers/import with {"source": ..., "sha256": digest (when not empty)}.
base::Result<OrgTransfer> StartOrgImportFrom(const Client& c, const base::Context& ctx, const OrgImportSource& source,
                                             std::string_view digest);
// POST /org-transfers/{id}/fetch with both keys when either is given, else {}.
base::Result<OrgTransfer> ResumeOrgImportFetch(const Client& c, const base::Context& ctx, std::string_view id,
                                               std::string_view accessKeyID, std::string_view secretAccessKey);
// GET /org-transfers/{id}/history; kind, page and perPage are sent only when given (above zero).
base::Result<OrgHistoryPage> ListOrgImportHistory(const Client& c, const base::Context& ctx, std::string_view id,
                                                  std::string_view kind, int page, int perPage);
// POST /org-transfers/import: a new import that takes its package in chunks.
base::Result<OrgTransfer> StartOrgImport(const Client& c, const base::Context& ctx, const StartOrgImportInput& in);
// PUT /org-transfers/{id}/chunk?offset=N with the raw bytes (retried like a read). Returns the byte
// count the server then holds, zero when it names none.
base::Result<std::int64_t> UploadOrgImportChunk(const Client& c, const base::Context& ctx, std::string_view id,
                                                std::int64_t offset, std::string_view chunk);
// POST /org-transfers/{id}/complete with {}.
base::Result<OrgTransfer> CompleteOrgImport(const Client& c, const base::Context& ctx, std::string_view id);
// POST /org-transfers/{id}/plan with the choices.
base::Result<OrgTransfer> PlanOrgImport(const Client& c, const base::Context& ctx, std::string_view id,
                                        const OrgImportChoices& choices);
// POST /org-transfers/{id}/apply. A 422 with code "plan_blocked" becomes a PlanBlockedError.
base::Result<OrgTransfer> ApplyOrgImport(const Client& c, const base::Context& ctx, std::string_view id,
                                         const OrgImportApply& apply);

// ---------------------------------------------------------------------------------------------------
// Flows over several requests

struct OrgWaitOptions {
  base::Duration Timeout{};   // zero or less: no limit
  base::Duration Interval{};  // zero or less: 2 s
  std::function<void(const OrgTransfer&)> Progress{};  // sees every poll
};

struct ImportPackageOptions {
  base::Duration PollInterval{};  // of the wait for "planned"; zero or less: 2 s
  // Told how far the import is: a status ("resume", "uploading" or the server's), bytes and total.
  std::function<void(const std::string& status, std::int64_t bytes, std::int64_t total)> Progress{};
};

// The result of a transfer wait: the last transfer read (absent when a read failed or the caller's
// context ended) and the error that ended the wait.
struct OrgWaitResult {
  std::optional<OrgTransfer> Transfer;
  base::Error Err;
};

// Polls the transfer until its status is one of `statuses`. A finished transfer otherwise is a
// FailedError, a passed deadline (tested after each poll) a TimeoutError; both come with the transfer.
OrgWaitResult WaitOrgTransfer(const Client& c, const base::Context& ctx, std::string_view id,
                              const std::vector<std::string>& statuses, const OrgWaitOptions& opts);
// Uploads a package file (resuming an unfinished upload of the same file the server still holds) and
// waits until the server has planned the import.
base::Result<OrgTransfer> ImportPackage(const Client& c, const base::Context& ctx, const std::string& path,
                                        const ImportPackageOptions& opts);
// Starts an import the server fetches itself and waits until it is planned.
base::Result<OrgTransfer> ImportFromSource(const Client& c, const base::Context& ctx, const OrgImportSource& source,
                                           std::string_view digest, const ImportPackageOptions& opts);
// Resumes the fetch of an import with new keys and waits until it is planned.
base::Result<OrgTransfer> ResumeImportFromSource(const Client& c, const base::Context& ctx, std::string_view id,
                                                 std::string_view accessKeyID, std::string_view secretAccessKey,
                                                 const ImportPackageOptions& opts);

}  // namespace zerv
