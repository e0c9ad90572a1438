// Supply-chain security of what a project runs: the project's security overview, the report of a
// version or a deployment, starting a scan and waiting for its report, and the software bills of
// materials (SBOMs) of versions and hosted model services.
#pragma once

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

// A JSON object whose members may hold any value.
using AnyObject = std::map<std::string, Json>;

// Findings counted by severity. The members start at 0, so a default-built report shows zero
// counts, not unset ones.
struct SeverityCounts {
  int Critical = 0;
  int High = 0;
  int Medium = 0;
  int Low = 0;
  int Unknown = 0;
  static constexpr std::string_view jsonName = "SeverityCounts";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = SeverityCounts;
    // None of the counts is marked kOmitEmpty, so a zero is written out and a reader of the JSON
    // need not guess whether a severity was counted.
    return std::tuple{field("critical", &C::Critical), field("high", &C::High), field("medium", &C::Medium),
                      field("low", &C::Low), field("unknown", &C::Unknown)};
  }
};

// The findings that have a fix.
struct FixableCounts {
  // Only critical and high are tracked here, so these two cannot be compared with the sum of all
  // five SeverityCounts members.
  int Critical = 0;
  int High = 0;
  static constexpr std::string_view jsonName = "FixableCounts";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("critical", &FixableCounts::Critical), field("high", &FixableCounts::High)};
  }
};

// One entry of SecurityReport::Findings. The ID, severity and package are written out in every
// case, while the remaining details are left out when empty.
struct SecurityFinding {
  std::string ID;
  // Kept as the API's text and not mapped to an enum, so an unfamiliar severity still decodes.
  std::string Severity;
  std::string Package;
  std::string Installed;
  // Empty when the API names none, so test for that before showing an upgrade hint.
  std::string Fixed;
  std::string Title;
  std::string URL;
  std::string Target;
  static constexpr std::string_view jsonName = "SecurityFinding";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SecurityFinding;
    return std::tuple{field("id", &C::ID),
                      field("severity", &C::Severity),
                      field("package", &C::Package),
                      field("installed", &C::Installed, kOmitEmpty),
                      field("fixed", &C::Fixed, kOmitEmpty),
                      field("title", &C::Title, kOmitEmpty),
                      field("url", &C::URL, kOmitEmpty),
                      field("target", &C::Target, kOmitEmpty)};
  }
};

// The supply-chain report of one image. Status is "pending" or "running" while its run is under way;
// the sub-statuses are passed through as the API sends them.
struct SecurityReport {
  std::string ID;
  std::string SubjectType;
  std::string VersionID;
  std::string ImageKind;
  std::string ImageRef;
  std::string ImageDigest;
  // WaitSecurityReport decides by this text alone: "pending" and "running" keep it polling,
  // "failed" becomes an error, and anything else counts as finished. The sub-statuses below play
  // no part in that.
  std::string Status;
  std::string SBOMStatus;
  std::string ScanStatus;
  std::string SignatureStatus;
  std::string AttestationStatus;
  SeverityCounts Counts;
  FixableCounts Fixable;
  // Sent separately from Findings and written even when 0, whereas an empty Findings list is left
  // out. Use this for the total and do not assume it equals the length of the list.
  int FindingsTotal = 0;
  // Optional, so that an unreported number of packages differs from a report of 0 packages.
  std::optional<int> Packages;
  // This and the other times are held as the API's text, with no parsing or validation here, so an
  // empty string means no time was given.
  std::string ScannedAt;
  std::string SignedAt;
  // The JSON member is "signature_key_fingerprint", longer than the field's name, so a search for
  // one will not find the other.
  std::string SignatureKey;  // fingerprint of the signing key
  std::string FinishedAt;
  // WaitSecurityReport passes this text into the error it builds for a failed run.
  std::string Error;  // why the run failed
  std::vector<SecurityFinding> Findings;
  std::vector<std::string> SBOMFormats;
  std::string StartedAt;

  static constexpr std::string_view jsonName = "SecurityReport";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SecurityReport;
    // Each field needs an entry here to be read or written; one added only to the struct would
    // silently keep its default. The id, status, counts, fixable and findings_total members appear
    // even when empty or zero, the others only when they hold something.
    return std::tuple{field("id", &C::ID),
                      field("subject_type", &C::SubjectType, kOmitEmpty),
                      field("version_id", &C::VersionID, kOmitEmpty),
                      field("image_kind", &C::ImageKind, kOmitEmpty),
                      field("image_ref", &C::ImageRef, kOmitEmpty),
                      field("image_digest", &C::ImageDigest, kOmitEmpty),
                      field("status", &C::Status),
                      field("sbom_status", &C::SBOMStatus, kOmitEmpty),
                      field("scan_status", &C::ScanStatus, kOmitEmpty),
                      field("signature_status", &C::SignatureStatus, kOmitEmpty),
                      field("attestation_status", &C::AttestationStatus, kOmitEmpty),
                      field("counts", &C::Counts),
                      field("fixable", &C::Fixable),
                      field("findings_total", &C::FindingsTotal),
                      field("packages", &C::Packages, kOmitEmpty),
                      field("scanned_at", &C::ScannedAt, kOmitEmpty),
                      field("signed_at", &C::SignedAt, kOmitEmpty),
                      field("signature_key_fingerprint", &C::SignatureKey, kOmitEmpty),
                      field("finished_at", &C::FinishedAt, kOmitEmpty),
                      field("error", &C::Error, kOmitEmpty),
                      field("findings", &C::Findings, kOmitEmpty),
                      field("sbom_formats", &C::SBOMFormats, kOmitEmpty),
                      field("started_at", &C::StartedAt, kOmitEmpty)};
  }
};

// A version as the security views show it.
struct SecurityVersion {
  // This is the identifier for request paths, as in VersionSecurityReport; Number and Label do not
  // take its place.
  std::string ID;
  int Number = 0;
  std::string Label;
  std::string BuildStatus;
  std::string CreatedAt;
  std::string ImageKind;
  std::string Image;
  // Written even when false, so a version marked as not applicable stays visible in the output.
  bool Applicable = false;
  // An optional needs a complete type, so SecurityReport must stay defined above this struct. When
  // absent, the version has no report to show, which differs from a report that is still pending.
  std::optional<SecurityReport> Report;

  static constexpr std::string_view jsonName = "SecurityVersion";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SecurityVersion;
    return std::tuple{field("id", &C::ID),
                      field("number", &C::Number),
                      field("label", &C::Label),
                      field("build_status", &C::BuildStatus, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty),
                      field("image_kind", &C::ImageKind, kOmitEmpty),
                      field("image", &C::Image, kOmitEmpty),
                      field("applicable", &C::Applicable),
                      field("report", &C::Report, kOmitEmpty)};
  }
};

// Whether the deploy gate lets a version through.
struct SecurityDecision {
  // The three flags are decoded independently and nothing here ties them together. Blocked and
  // Overridden may therefore both be set, and a caller has to look at both before drawing a
  // conclusion.
  bool Applicable = false;
  bool Blocked = false;
  bool Overridden = false;
  // Violations and the policy stay free-form objects, so members this client does not know survive
  // decoding and can be shown as they came.
  std::vector<AnyObject> Violations;
  AnyObject Policy;

  static constexpr std::string_view jsonName = "SecurityDecision";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SecurityDecision;
    // The flags are written even when false, so a decision with nothing to report still shows
    // three explicit answers. Violations and policy vanish when empty.
    return std::tuple{field("applicable", &C::Applicable), field("blocked", &C::Blocked),
                      field("overridden", &C::Overridden), field("violations", &C::Violations, kOmitEmpty),
                      field("policy", &C::Policy, kOmitEmpty)};
  }
};

// The security view of one version, filled in two ways: VersionSecurityReport decodes it directly,
// and DeploymentSecurityReport assembles it from a deployment's answer.
struct VersionSecurity {
  // Not optional, so a deployment answer without a version leaves a default-built one here. An
  // empty ID is the sign of that.
  SecurityVersion Version;
  // This is the report WaitSecurityReport watches. Version has a Report member of its own, and
  // nothing here copies one into the other, so read this one for the state of the run.
  std::optional<SecurityReport> Report;
  // Unset in results of DeploymentSecurityReport, so absence must not be read as a version that
  // the gate lets through.
  std::optional<SecurityDecision> Decision;

  static constexpr std::string_view jsonName = "VersionSecurity";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = VersionSecurity;
    return std::tuple{field("version", &C::Version), field("report", &C::Report, kOmitEmpty),
                      field("decision", &C::Decision, kOmitEmpty)};
  }
};

// The region shown in a project's overview. SecurityOverview holds it as an optional, so these
// strings matter only once the region itself is present.
struct SecurityRegion {
  std::string ID;
  std::string Name;
  std::string DataLocation;
  static constexpr std::string_view jsonName = "SecurityRegion";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("id", &SecurityRegion::ID), field("name", &SecurityRegion::Name),
                      field("data_location", &SecurityRegion::DataLocation, base::json::kOmitEmpty)};
  }
};

// A deployment in the project's overview, with its version given by ID and label instead of a
// nested SecurityVersion.
struct SecurityDeployment {
  std::string ID;
  std::string Status;
  // Can be matched against SecurityVersion::ID in the overview's Versions; the label is for
  // display and is left out when empty.
  std::string VersionID;
  std::string VersionLabel;
  std::string CreatedAt;
  // Held by value, so this is a separate copy from any report in the overview's Versions, and
  // changing one leaves the other as it was.
  std::optional<SecurityReport> Report;
  static constexpr std::string_view jsonName = "SecurityDeployment";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SecurityDeployment;
    return std::tuple{field("id", &C::ID),
                      field("status", &C::Status),
                      field("version_id", &C::VersionID),
                      field("version_label", &C::VersionLabel, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty),
                      field("report", &C::Report, kOmitEmpty)};
  }
};

// A project's security view.
struct SecurityOverview {
  std::optional<SecurityRegion> Region;
  // Policy and Pipeline are kept as free-form objects, so a new setting from the API passes
  // through without a change to this struct. Callers must check that a member exists and has the
  // type they expect.
  AnyObject Policy;
  AnyObject Pipeline;
  // Versions and Deployments are written even when empty, so consumers of the JSON find both lists
  // for a project with nothing in them. Overrides is left out in that case.
  std::vector<SecurityVersion> Versions;
  std::vector<SecurityDeployment> Deployments;
  std::vector<AnyObject> Overrides;

  static constexpr std::string_view jsonName = "SecurityOverview";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SecurityOverview;
    return std::tuple{field("region", &C::Region, kOmitEmpty),     field("policy", &C::Policy, kOmitEmpty),
                      field("pipeline", &C::Pipeline, kOmitEmpty), field("versions", &C::Versions),
                      field("deployments", &C::Deployments),       field("overrides", &C::Overrides, kOmitEmpty)};
  }
};

// The security state of a hosted model service. It has no version or gate decision, only the
// image, two flags and the report.
struct ModelServiceSecurity {
  std::string Image;
  // Scanned and Current are separate flags from the API and both are written even when false.
  // Nothing here derives them from Report, so check the optional itself before reading it.
  bool Scanned = false;
  bool Current = false;
  std::optional<SecurityReport> Report;
  static constexpr std::string_view jsonName = "ModelServiceSecurity";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = ModelServiceSecurity;
    return std::tuple{field("image", &C::Image, kOmitEmpty), field("scanned", &C::Scanned),
                      field("current", &C::Current), field("report", &C::Report, kOmitEmpty)};
  }
};

// The outcome of WaitSecurityReport: the last record read (absent when a poll failed) and the error.
struct SecurityReportWait {
  // After a failed poll this is empty. It stays filled when the run failed or the wait ended
  // during a pause, so it can be present together with an error.
  std::optional<VersionSecurity> security;
  // Unset when the wait finished normally, which includes a version that has no report. Success
  // therefore does not promise that security->Report holds a value.
  base::Error err;
};

// GET /projects/{project}/security.
base::Result<SecurityOverview> ProjectSecurity(const Client& c, const base::Context& ctx, std::string_view project);
// GET /projects/{project}/versions/{version}/security.
base::Result<VersionSecurity> VersionSecurityReport(const Client& c, const base::Context& ctx,
                                                    std::string_view project, std::string_view versionID);
// GET /projects/{project}/deployments/{deployment}/security: the deployment's version and report.
base::Result<VersionSecurity> DeploymentSecurityReport(const Client& c, const base::Context& ctx,
                                                       std::string_view project, std::string_view deploymentID);
// POST /projects/{project}/versions/{version}/security/scan: the report of the run it started.
base::Result<SecurityReport> ScanVersion(const Client& c, const base::Context& ctx, std::string_view project,
                                         std::string_view versionID);
// Polls the version's report until its run is neither pending nor running. A "failed" run gives a
// FailedError with the record; the limit gives a TimeoutError, the caller's end a WaitCanceledError.
SecurityReportWait WaitSecurityReport(const Client& c, const base::Context& ctx, std::string_view project,
                                      const Version& version, const WaitOptions& opts);
// GET /projects/{project}/versions/{version}/sbom (format when given), streamed into the target.
base::Error DownloadSBOM(const Client& c, const base::Context& ctx, std::string_view project,
                         std::string_view versionID, std::string_view format, Download& target);
// GET /model-services/{service}/security.
base::Result<ModelServiceSecurity> GetModelServiceSecurity(const Client& c, const base::Context& ctx,
                                                           std::string_view service);
// GET /model-services/{service}/sbom (format when given), streamed into the target.
base::Error DownloadModelServiceSBOM(const Client& c, const base::Context& ctx, std::string_view service,
                                     std::string_view format, Download& target);

}  // namespace zerv
