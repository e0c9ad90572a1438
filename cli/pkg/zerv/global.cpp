/*
 * Reads and changes a project's global setup across regions, and manages global DNS as a whole and
 * for single regions, with its GeoIP source. Path builders refuse a bad ID before anything is
 * sent, one template sends the request and decodes the answer, and the public functions choose
 * method, path and body. Errors from the DNS requests also pass through unsupported before they
 * reach the caller; those of the project calls and of the ID checks are returned as they are.
 */
#include "cli/pkg/zerv/global.hpp"

#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

// An empty region_id is left out, so a failover without a region sends a body that names none.
struct failoverBody {
  std::string region_id;
  static constexpr auto jsonFields() {
    return std::tuple{base::json::field("region_id", &failoverBody::region_id, base::json::kOmitEmpty)};
  }
};

// The source is written even when empty, the url only when it has text.
struct geoIPBody {
  std::string source;
  std::string url;
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("source", &geoIPBody::source), field("url", &geoIPBody::url, base::json::kOmitEmpty)};
  }
};

// "p1" gives "/projects/p1/global". Callers append "/failover" or "/sync" after the escaped ID, so
// the suffix itself is never escaped.
base::Result<std::string> globalPath(std::string_view projectID) {
  if (auto err = checkSegmentID("project ID", projectID)) return base::fail(err);
  return "/projects/" + seg(projectID) + "/global";
}

base::Result<std::string> regionDNSPath(std::string_view regionID) {
  if (auto err = checkSegmentID("region ID", regionID)) return base::fail(err);
  return "/knative-regions/" + seg(regionID) + "/global-dns";
}

// Sends req and decodes the answer, bare or wrapped in data, into T.
template <class T>
base::Result<T> send(const Client& c, const base::Context& ctx, request req, std::string_view what) {
  std::string body;
  // Request errors are returned unwrapped; only a decoding error below gets the text of what was
  // being decoded, so the two can be told apart.
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  T out{};
  if (auto err = decodeData(body, out)) return base::fail(base::wrap(err, "decode " + std::string(what)));
  return out;
}

base::Result<ProjectGlobal> sendGlobal(const Client& c, const base::Context& ctx, request req) {
  return send<ProjectGlobal>(c, ctx, std::move(req), "global project");
}

}  // namespace

// The result points into the Regions of g: it is valid only as long as g lives and its list isn't
// changed. Null means that there is no project or that no region matches.
const GlobalRegion* Primary(const ProjectGlobal* g) {
  if (g == nullptr) return nullptr;
  for (const auto& r : g->Regions) {
    // Either sign is enough and list order decides: a region with the role "primary" that stands
    // first is returned even if a later one has the primary ID.
    if (r.RegionID == g->PrimaryRegionID || r.Role == "primary") return &r;
  }
  return nullptr;
}

bool IsGlobal(const Project* p) {
  if (p == nullptr) return false;
  // A project counts as global by its placement or by the mere presence of global data, so one of
  // the two may be absent from the answer.
  return p->Placement == "global" || p->Global.has_value();
}

base::Result<ProjectGlobal> GetProjectGlobal(const Client& c, const base::Context& ctx, std::string_view projectID) {
  auto path = globalPath(projectID);
  if (!path) return base::fail(path.error());
  return sendGlobal(c, ctx, request{.Method = "GET", .Path = std::move(*path)});
}

base::Result<ProjectGlobal> UpdateProjectGlobal(const Client& c, const base::Context& ctx,
                                                std::string_view projectID, const GlobalUpdateInput& in) {
  auto path = globalPath(projectID);
  if (!path) return base::fail(path.error());
  request req{.Method = "PUT", .Path = std::move(*path)};
  req.Body = jsonBody(in);
  return sendGlobal(c, ctx, std::move(req));
}

base::Result<ProjectGlobal> FailoverProjectGlobal(const Client& c, const base::Context& ctx,
                                                  std::string_view projectID, std::string_view regionID) {
  auto path = globalPath(projectID);
  if (!path) return base::fail(path.error());
  request req{.Method = "POST", .Path = *path + "/failover"};
  // The target region travels in the body, not in the path, so it isn't checked as a path segment
  // here.
  req.Body = jsonBody(failoverBody{std::string(regionID)});
  return sendGlobal(c, ctx, std::move(req));
}

base::Error SyncProjectGlobal(const Client& c, const base::Context& ctx, std::string_view projectID) {
  auto path = globalPath(projectID);
  if (!path) return path.error();
  // No answer is decoded: the caller learns only whether the request failed.
  return c.do_(ctx, request{.Method = "POST", .Path = *path + "/sync"});
}

base::Result<GlobalDNS> GetGlobalDNS(const Client& c, const base::Context& ctx) {
  auto dns = send<GlobalDNS>(c, ctx, request{.Method = "GET", .Path = "/global-dns"}, "global DNS");
  // This covers decoding errors as well as failed requests, since send returns both the same way.
  if (!dns) return base::fail(unsupported(dns.error()));
  return dns;
}

base::Error SyncGlobalDNS(const Client& c, const base::Context& ctx) {
  // A success passes through here too, as an empty error, so unsupported has to leave an empty
  // error empty.
  return unsupported(c.do_(ctx, request{.Method = "POST", .Path = "/global-dns/sync"}));
}

// Reading, enabling and disabling use the same path and the same kind of answer and differ only in
// the HTTP method, so a change here affects all three.
base::Result<RegionGlobalDNS> regionGlobalDNS(const Client& c, const base::Context& ctx, std::string_view method,
                                              std::string_view regionID) {
  auto path = regionDNSPath(regionID);
  if (!path) return base::fail(path.error());
  auto dns = send<RegionGlobalDNS>(c, ctx, request{.Method = std::string(method), .Path = std::move(*path)},
                                   "global DNS of the region");
  if (!dns) return base::fail(unsupported(dns.error()));
  return dns;
}

base::Result<RegionGlobalDNS> GetRegionGlobalDNS(const Client& c, const base::Context& ctx,
                                                 std::string_view regionID) {
  return regionGlobalDNS(c, ctx, "GET", regionID);
}

base::Result<RegionGlobalDNS> EnableRegionGlobalDNS(const Client& c, const base::Context& ctx,
                                                    std::string_view regionID) {
  return regionGlobalDNS(c, ctx, "POST", regionID);
}

base::Result<RegionGlobalDNS> DisableRegionGlobalDNS(const Client& c, const base::Context& ctx,
                                                     std::string_view regionID) {
  return regionGlobalDNS(c, ctx, "DELETE", regionID);
}

// The suffix is added unescaped behind "/geoip" and must be empty or start with a slash: "/reload"
// for region "r1" gives "/knative-regions/r1/global-dns/geoip/reload". A body of nullopt leaves
// the request without one.
base::Result<RegionGlobalDNS> regionGeoIP(const Client& c, const base::Context& ctx, std::string_view method,
                                          std::string_view regionID, std::string_view suffix,
                                          std::optional<Json> body) {
  auto path = regionDNSPath(regionID);
  if (!path) return base::fail(path.error());
  request req{.Method = std::string(method), .Path = *path + "/geoip" + std::string(suffix)};
  req.Body = std::move(body);
  auto dns = send<RegionGlobalDNS>(c, ctx, std::move(req), "global DNS of the region");
  if (!dns) return base::fail(unsupported(dns.error()));
  return dns;
}

base::Result<RegionGlobalDNS> SetRegionGeoIP(const Client& c, const base::Context& ctx, std::string_view regionID,
                                             std::string_view source, std::string_view url) {
  // An empty url is dropped by geoIPBody, so the request then holds the source alone.
  return regionGeoIP(c, ctx, "PUT", regionID, "", jsonBody(geoIPBody{std::string(source), std::string(url)}));
}

base::Result<RegionGlobalDNS> ReloadRegionGeoIP(const Client& c, const base::Context& ctx,
                                                std::string_view regionID) {
  return regionGeoIP(c, ctx, "POST", regionID, "/reload", std::nullopt);
}

}  // namespace zerv
