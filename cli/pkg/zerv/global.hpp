// Global placement of a project (its regions, mode and failover policy) and the platform's global DNS,
// organisation-wide and per region, with the GeoIP database a region's DNS server uses.
//
// The calls that read a placement or a DNS record are named Get...: the records ProjectGlobal,
// GlobalDNS and RegionGlobalDNS keep their names as types.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/time.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/domains.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// The body of a placement change; unset members are left out, and so is an empty region list.
struct GlobalUpdateInput {
  std::optional<std::string> Mode;
  std::optional<std::string> Failover;
  std::optional<std::string> PrimaryRegionID;
  std::vector<std::string> RegionIDs;  // in order
  static constexpr std::string_view jsonName = "GlobalUpdateInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GlobalUpdateInput;
    return std::tuple{field("mode", &C::Mode, kOmitEmpty), field("failover", &C::Failover, kOmitEmpty),
                      field("primary_region_id", &C::PrimaryRegionID, kOmitEmpty),
                      field("region_ids", &C::RegionIDs, kOmitEmpty)};
  }
};

struct GlobalDNSDelegation {
  std::vector<DNSRecord> Records;
  std::string Status;
  std::string Message;
  static constexpr std::string_view jsonName = "GlobalDNSDelegation";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = GlobalDNSDelegation;
    return std::tuple{field("records", &C::Records), field("status", &C::Status),
                      field("message", &C::Message, base::json::kOmitEmpty)};
  }
};

// The GeoIP database of a region's DNS server.
struct GlobalDNSGeoIP {
  std::string Source;
  std::string URL;
  std::string EffectiveURL;
  std::string Status;
  std::string Message;
  std::optional<base::Time> CheckedAt;
  static constexpr std::string_view jsonName = "GlobalDNSGeoIP";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GlobalDNSGeoIP;
    return std::tuple{field("source", &C::Source),       field("url", &C::URL, kOmitEmpty),
                      field("effective_url", &C::EffectiveURL, kOmitEmpty),
                      field("status", &C::Status),       field("message", &C::Message, kOmitEmpty),
                      field("checked_at", &C::CheckedAt, kOmitEmpty)};
  }
};

// One region's DNS server.
struct GlobalDNSServer {
  std::string RegionID;
  std::string RegionName;
  std::string Status;
  std::string StatusMessage;
  std::string Address;
  std::string NSName;
  std::optional<bool> Reachable;
  std::string SyncStatus;
  std::string SyncMessage;
  std::optional<base::Time> SyncedAt;
  std::string TLSStatus;
  std::string TLSMessage;
  std::optional<base::Time> TLSExpiresAt;
  std::optional<GlobalDNSGeoIP> GeoIP;

  static constexpr std::string_view jsonName = "GlobalDNSServer";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GlobalDNSServer;
    return std::tuple{field("region_id", &C::RegionID),
                      field("region_name", &C::RegionName),
                      field("status", &C::Status),
                      field("status_message", &C::StatusMessage, kOmitEmpty),
                      field("address", &C::Address),
                      field("ns_name", &C::NSName, kOmitEmpty),
                      field("reachable", &C::Reachable),
                      field("sync_status", &C::SyncStatus),
                      field("sync_message", &C::SyncMessage, kOmitEmpty),
                      field("synced_at", &C::SyncedAt, kOmitEmpty),
                      field("tls_status", &C::TLSStatus),
                      field("tls_message", &C::TLSMessage, kOmitEmpty),
                      field("tls_expires_at", &C::TLSExpiresAt, kOmitEmpty),
                      field("geoip", &C::GeoIP, kOmitEmpty)};
  }
};

// The organisation's global DNS.
struct GlobalDNS {
  std::string Zone;
  std::string BaseDomain;
  std::string TLS;
  std::string UpdateRegionID;
  GlobalDNSDelegation Delegation;
  std::vector<GlobalDNSServer> Servers;
  std::optional<base::Time> LastSyncAt;
  static constexpr std::string_view jsonName = "GlobalDNS";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GlobalDNS;
    return std::tuple{field("zone", &C::Zone, kOmitEmpty),
                      field("base_domain", &C::BaseDomain, kOmitEmpty),
                      field("tls", &C::TLS, kOmitEmpty),
                      field("update_region_id", &C::UpdateRegionID, kOmitEmpty),
                      field("delegation", &C::Delegation),
                      field("servers", &C::Servers),
                      field("last_sync_at", &C::LastSyncAt, kOmitEmpty)};
  }
};

// A region's DNS server as the per-region calls return it: the server's members at the top level of
// the object, then whether the region may run one.
struct RegionGlobalDNS : GlobalDNSServer {
  bool Eligible = false;
  std::string Reason;
  static constexpr std::string_view jsonName = "RegionGlobalDNS";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionGlobalDNS;
    return std::tuple_cat(GlobalDNSServer::jsonFields(),
                          std::tuple{field("eligible", &C::Eligible),
                                     field("reason", &C::Reason, base::json::kOmitEmpty)});
  }
};

// The primary region of a placement: the first region, in list order, whose ID is the placement's
// primary_region_id or whose role is "primary"; nullptr when none is (or there is no placement).
const GlobalRegion* Primary(const ProjectGlobal* g);
inline const GlobalRegion* Primary(const std::optional<ProjectGlobal>& g) { return Primary(g ? &*g : nullptr); }
// Whether a project runs globally: placement exactly "global", or a global record present.
bool IsGlobal(const Project* p);
inline bool IsGlobal(const Project& p) { return IsGlobal(&p); }

// GET /projects/{project}/global. Errors unchanged (a 404 stays an APIError).
base::Result<ProjectGlobal> GetProjectGlobal(const Client& c, const base::Context& ctx, std::string_view projectID);
// PUT /projects/{project}/global.
base::Result<ProjectGlobal> UpdateProjectGlobal(const Client& c, const base::Context& ctx,
                                                std::string_view projectID, const GlobalUpdateInput& in);
// POST /projects/{project}/global/failover with {"region_id"} (or {} for the API's choice).
base::Result<ProjectGlobal> FailoverProjectGlobal(const Client& c, const base::Context& ctx,
                                                  std::string_view projectID, std::string_view regionID);
// POST /projects/{project}/global/sync.
base::Error SyncProjectGlobal(const Client& c, const base::Context& ctx, std::string_view projectID);

// GET /global-dns. A 404 is ErrNotSupported.
base::Result<GlobalDNS> GetGlobalDNS(const Client& c, const base::Context& ctx);
// POST /global-dns/sync. A 404 is ErrNotSupported.
base::Error SyncGlobalDNS(const Client& c, const base::Context& ctx);

// `method` on /knative-regions/{region}/global-dns without a body. A 404 is ErrNotSupported.
base::Result<RegionGlobalDNS> regionGlobalDNS(const Client& c, const base::Context& ctx, std::string_view method,
                                              std::string_view regionID);
base::Result<RegionGlobalDNS> GetRegionGlobalDNS(const Client& c, const base::Context& ctx, std::string_view regionID);
base::Result<RegionGlobalDNS> EnableRegionGlobalDNS(const Client& c, const base::Context& ctx,
                                                    std::string_view regionID);
base::Result<RegionGlobalDNS> DisableRegionGlobalDNS(const Client& c, const base::Context& ctx,
                                                     std::string_view regionID);
// `method` on /knative-regions/{region}/global-dns/geoip followed by `suffix`. A 404 is
// ErrNotSupported.
base::Result<RegionGlobalDNS> regionGeoIP(const Client& c, const base::Context& ctx, std::string_view method,
                                          std::string_view regionID, std::string_view suffix,
                                          std::optional<Json> body);
// PUT .../global-dns/geoip with {"source", "url" when set}.
base::Result<RegionGlobalDNS> SetRegionGeoIP(const Client& c, const base::Context& ctx, std::string_view regionID,
                                             std::string_view source, std::string_view url);
// POST .../global-dns/geoip/reload.
base::Result<RegionGlobalDNS> ReloadRegionGeoIP(const Client& c, const base::Context& ctx,
                                                std::string_view regionID);

}  // namespace zerv
