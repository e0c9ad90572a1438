// A region's software supply chain: its settings (SBOMs, scanning and the scanner database, the deploy
// gate, signing, the admission controller, the container workload policy), the signing key, the scanner
// database refresh, the admission controller, the public signing key, SBOMs of runtime images, and the
// wait until one part has settled.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/models.hpp"
#include "cli/pkg/zerv/region_lifecycle.hpp"
#include "cli/pkg/zerv/security.hpp"
#include "cli/pkg/zerv/types.hpp"
#include "cli/pkg/zerv/wait.hpp"

namespace zerv {

// One entry of SigningRetiredKeys in RegionSupplyChain.
struct RetiredSigningKey {
  // RetiredAt stays the text the server sent; nothing here parses it as a time.
  std::string Fingerprint, PublicKey, RetiredAt;
  static constexpr std::string_view jsonName = "RetiredSigningKey";
  // Ties each JSON key to a member at compile time. A member added to the struct is not part of
  // the JSON until it is listed here, and the same holds for the other types below.
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RetiredSigningKey;
    return std::tuple{field("fingerprint", &C::Fingerprint), field("public_key", &C::PublicKey, kOmitEmpty),
                      field("retired_at", &C::RetiredAt, kOmitEmpty)};
  }
};

// The scan report of one built runtime image of a region.
struct RuntimeImageReport {
  // Status is held apart from Report, so an image can have a status while it has no report.
  std::string BuildID, Runtime, Version, Status, Image;
  // Test it before use: it is unset when the answer carries no report, and the key is then left
  // out on output.
  std::optional<SecurityReport> Report;
  static constexpr std::string_view jsonName = "RuntimeImageReport";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RuntimeImageReport;
    // Only image and report are dropped when empty; the other keys are written even with an empty
    // text.
    return std::tuple{field("build_id", &C::BuildID),       field("runtime", &C::Runtime),
                      field("version", &C::Version),         field("status", &C::Status),
                      field("image", &C::Image, kOmitEmpty), field("report", &C::Report, kOmitEmpty)};
  }
};

// The region a supply-chain state belongs to.
struct SupplyChainRegion {
  // These come from the nested "region" object, whereas RegionSupplyChain::RegionID is read from
  // the outer state.
  std::string ID, Name;
  bool HasRegistry = false;
  std::string RegistryMode, ProjectNamespace;
  static constexpr std::string_view jsonName = "SupplyChainRegion";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SupplyChainRegion;
    // has_registry is written even when false, so the output states plainly that there is no
    // registry. The two texts after it disappear when empty.
    return std::tuple{field("id", &C::ID), field("name", &C::Name), field("has_registry", &C::HasRegistry),
                      field("registry_mode", &C::RegistryMode, kOmitEmpty),
                      field("project_namespace", &C::ProjectNamespace, kOmitEmpty)};
  }
};

// The supply-chain state of one region.
struct RegionSupplyChain {
  // Read from "knative_region_id" and separate from Region.ID; nothing here makes the two agree.
  std::string RegionID;
  // The initializers matter: without them the bools and the int of a state built in code would
  // hold indeterminate values.
  bool SBOMEnabled = false, ScanEnabled = false, ScanExternalImages = false;
  int RescanIntervalHours = 0;
  // ScannerDBStatus and ScannerDBMessage form the pair that Status("scanner_db") returns. The
  // update and refresh times are two separate values with their own keys.
  std::string ScannerDBMode, ScannerDBSource, ScannerDBStatus, ScannerDBUpdatedAt, ScannerDBRefreshedAt,
      ScannerDBMessage;
  std::string GateMode;
  // Unset is different from 0. Neither key is marked kOmitEmpty, so both appear in the output even
  // without a value, and code that reads a limit has to test it first.
  std::optional<int> GateMaxCritical, GateMaxHigh;
  bool GateOnlyFixable = false, GateRequireScan = false;
  bool SigningEnabled = false, VerifyOnDeploy = false, AttestEnabled = false;
  // SigningStatus is what a wait on "signing" watches, with SigningMessage as the text of its
  // failure.
  std::string SigningStatus, SigningPublicKey, SigningKeyFingerprint, SigningKeyCreatedAt;
  // An empty list is still written, as [], because its key is not omitted when empty.
  std::vector<RetiredSigningKey> SigningRetiredKeys;
  std::string SigningMessage;
  // AdmissionMode is a setting and AdmissionStatus the progress of the work. The wait looks at the
  // status alone, and Status returns it with AdmissionMessage for a part other than "signing" and
  // "scanner_db".
  std::string AdmissionMode, AdmissionStatus, AdmissionMessage;
  bool AdmissionRequireSBOM = false;
  std::vector<std::string> AdmissionExemptImages;
  std::string CaaSPolicy;
  // Both lists are written even when empty, so a reader of the output sees [] and not a missing
  // key.
  std::vector<std::string> CaaSAllowedRegistries, CaaSTrustedKeys;
  std::string DataLocation, UpdatedBy;
  // Held by value and not as an optional, so the "region" object is written even when its members
  // are empty.
  SupplyChainRegion Region;
  std::string ScannerDBRepository, ScannerDBDefaultSource, SupplyChainNamespace;
  // Comes from the state's own "can_manage" key and starts as false, so a state built in code
  // grants nothing by default.
  bool CanManage = false;

  // The status and the message of a part: "signing", "scanner_db", else the admission controller.
  std::pair<std::string, std::string> Status(std::string_view part) const;

  static constexpr std::string_view jsonName = "RegionSupplyChain";
  // These keys are also the ones callers use in RegionSupplyChainChange, so renaming one here
  // makes the printed state and the accepted settings differ. Keys marked kOmitEmpty vanish when
  // empty; the others form the fixed part of the output.
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RegionSupplyChain;
    return std::tuple{field("knative_region_id", &C::RegionID, kOmitEmpty),
                      field("sbom_enabled", &C::SBOMEnabled),
                      field("scan_enabled", &C::ScanEnabled),
                      field("scan_external_images", &C::ScanExternalImages),
                      field("rescan_interval_hours", &C::RescanIntervalHours),
                      field("scanner_db_mode", &C::ScannerDBMode),
                      field("scanner_db_source", &C::ScannerDBSource, kOmitEmpty),
                      field("scanner_db_status", &C::ScannerDBStatus),
                      field("scanner_db_updated_at", &C::ScannerDBUpdatedAt, kOmitEmpty),
                      field("scanner_db_refreshed_at", &C::ScannerDBRefreshedAt, kOmitEmpty),
                      field("scanner_db_message", &C::ScannerDBMessage, kOmitEmpty),
                      field("gate_mode", &C::GateMode),
                      field("gate_max_critical", &C::GateMaxCritical),
                      field("gate_max_high", &C::GateMaxHigh),
                      field("gate_only_fixable", &C::GateOnlyFixable),
                      field("gate_require_scan", &C::GateRequireScan),
                      field("signing_enabled", &C::SigningEnabled),
                      field("verify_on_deploy", &C::VerifyOnDeploy),
                      field("attest_enabled", &C::AttestEnabled),
                      field("signing_status", &C::SigningStatus),
                      field("signing_public_key", &C::SigningPublicKey, kOmitEmpty),
                      field("signing_key_fingerprint", &C::SigningKeyFingerprint, kOmitEmpty),
                      field("signing_key_created_at", &C::SigningKeyCreatedAt, kOmitEmpty),
                      field("signing_retired_keys", &C::SigningRetiredKeys),
                      field("signing_message", &C::SigningMessage, kOmitEmpty),
                      field("admission_mode", &C::AdmissionMode),
                      field("admission_status", &C::AdmissionStatus),
                      field("admission_message", &C::AdmissionMessage, kOmitEmpty),
                      field("admission_require_sbom", &C::AdmissionRequireSBOM),
                      field("admission_exempt_images", &C::AdmissionExemptImages),
                      field("caas_policy", &C::CaaSPolicy),
                      field("caas_allowed_registries", &C::CaaSAllowedRegistries),
                      field("caas_trusted_keys", &C::CaaSTrustedKeys),
                      field("data_location", &C::DataLocation, kOmitEmpty),
                      field("updated_by", &C::UpdatedBy, kOmitEmpty),
                      field("region", &C::Region),
                      field("scanner_db_repository", &C::ScannerDBRepository, kOmitEmpty),
                      field("scanner_db_default_source", &C::ScannerDBDefaultSource, kOmitEmpty),
                      field("supply_chain_namespace", &C::SupplyChainNamespace, kOmitEmpty),
                      field("can_manage", &C::CanManage)};
  }
};

// The settings to change, keys as in RegionSupplyChain; sent unchanged (absent: JSON null).
using RegionSupplyChainChange = std::optional<std::map<std::string, Json>>;

// What installing the admission controller would deploy.
struct AdmissionPreview {
  // ProjectNamespace and Namespace are separate values, each read from its own key.
  std::string Release, Chart, ChartVersion, Namespace, ProjectNamespace, NamespaceLabel;
  // Kept as raw JSON, so the chart's values pass through without a type for them here. This is the
  // one key of the preview that is left out when empty.
  RawJSON Values;
  std::string NoMatchPolicy;
  // Each policy stays raw text and is parsed only when PolicyNames is called. A policy of an
  // unexpected shape therefore costs its name, not the whole preview.
  std::vector<RawJSON> Policies;
  // The metadata.name of each policy that has one, in order.
  std::vector<std::string> PolicyNames() const;
  static constexpr std::string_view jsonName = "AdmissionPreview";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = AdmissionPreview;
    return std::tuple{field("release", &C::Release),
                      field("chart", &C::Chart),
                      field("chart_version", &C::ChartVersion),
                      field("namespace", &C::Namespace),
                      field("project_namespace", &C::ProjectNamespace),
                      field("namespace_label", &C::NamespaceLabel),
                      field("values", &C::Values, base::json::kOmitEmpty),
                      field("no_match_policy", &C::NoMatchPolicy),
                      field("policies", &C::Policies)};
  }
};

// Part statuses that mean work on the part is under way.
bool supplyChainBusy(std::string_view status);

// Sends a GET without a body. WaitRegionSupplyChain calls this for each poll, so a change to its
// errors also changes how the wait ends.
base::Result<RegionSupplyChain> GetRegionSupplyChain(const Client& c, const base::Context& ctx,
                                                     std::string_view region);
// Sends a PUT with just the keys in the map: {"scan_enabled": true} carries that one setting. Keys
// and values are not checked here, so a misspelt key reaches the server as it is. The result is
// the state from the server's answer.
base::Result<RegionSupplyChain> UpdateRegionSupplyChain(const Client& c, const base::Context& ctx,
                                                        std::string_view region,
                                                        const RegionSupplyChainChange& change);
// Sends a POST without a body and returns the state as answered, without waiting. While the
// signing status is "generating", WaitRegionSupplyChain with the part "signing" follows the work
// to its end.
base::Result<RegionSupplyChain> RotateRegionSigningKey(const Client& c, const base::Context& ctx,
                                                       std::string_view region);
// Sends a DELETE for the retired keys as a whole; there is no parameter to pick a single key by
// its fingerprint.
base::Result<RegionSupplyChain> ForgetRetiredSigningKeys(const Client& c, const base::Context& ctx,
                                                         std::string_view region);
// Returns with the server's answer, not when the refresh is done. To follow it, wait on the part
// "scanner_db", which counts as busy while its status is "refreshing".
base::Result<RegionSupplyChain> RefreshScannerDB(const Client& c, const base::Context& ctx, std::string_view region);
// mode "" sends an empty object.
base::Result<RegionSupplyChain> InstallAdmission(const Client& c, const base::Context& ctx, std::string_view region,
                                                 std::string_view mode);
// Sends a DELETE without a body and does not wait. "removing" is a busy status, so the wait for
// the admission part covers an uninstall as well as an install.
base::Result<RegionSupplyChain> UninstallAdmission(const Client& c, const base::Context& ctx,
                                                   std::string_view region);
// Sends a GET and takes no mode, unlike InstallAdmission, so the preview cannot be asked for a
// particular one.
base::Result<AdmissionPreview> GetAdmissionPreview(const Client& c, const base::Context& ctx,
                                                   std::string_view region);
// Streams the region's public signing key into w.
base::Result<Download> WriteRegionPublicKey(const Client& c, const base::Context& ctx, std::string_view region,
                                            std::function<base::Error(std::string_view)> w);
// The reports of the region's built runtime images; empty when the answer has none.
base::Result<std::vector<RuntimeImageReport>> RegionRuntimeImages(const Client& c, const base::Context& ctx,
                                                                  std::string_view region);
// Streams the SBOM of a runtime image report into target; format "" sends no query.
base::Error DownloadRuntimeImageSBOM(const Client& c, const base::Context& ctx, std::string_view region,
                                     std::string_view reportID, std::string_view format, Download& target);
// Polls until the part ("signing", "scanner_db", else admission) is no longer busy; "failed" fails.
RegionWait<RegionSupplyChain> WaitRegionSupplyChain(const Client& c, const base::Context& ctx,
                                                    std::string_view region, std::string_view name,
                                                    std::string_view part, const WaitOptions& opts);

}  // namespace zerv
