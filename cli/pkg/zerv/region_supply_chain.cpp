/*
 * Reads and changes a region's supply-chain settings and waits for one part of them to settle. The
 * calls that answer with the whole state go through supplyChainCall, which builds the path, sends
 * the request and unwraps the data. The preview, image report, public key and SBOM calls build
 * their own requests, because they decode another type or stream the answer. WaitRegionSupplyChain
 * polls GetRegionSupplyChain and lets Status and supplyChainBusy decide whether to go on.
 */
#include "cli/pkg/zerv/region_supply_chain.hpp"

#include <set>

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

// A status outside this set ends the wait, so a new in-progress status has to be added here or the
// wait returns too early. The transparent std::less<> lets contains take a string_view without
// building a string.
const std::set<std::string, std::less<>>& busyStatuses() {
  static const std::set<std::string, std::less<>> busy{"generating", "refreshing", "installing", "removing"};
  return busy;
}

// The suffix is either empty or starts with a slash, as it is appended directly to
// "/supply-chain". A region that gives no valid path fails before a request is sent.
base::Result<RegionSupplyChain> supplyChainCall(const Client& c, const base::Context& ctx, std::string method,
                                                std::string_view region, std::string_view suffix,
                                                std::optional<Json> body = std::nullopt) {
  auto path = regionPath(region, "/supply-chain" + std::string(suffix));
  if (!path) return base::fail(path.error());
  request req{.Method = std::move(method), .Path = *path};
  req.Body = std::move(body);
  detail::dataOf<RegionSupplyChain> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  // A member of a local is not moved implicitly on return, so without std::move the whole state
  // would be copied.
  return std::move(answer.data);
}

}  // namespace

// Returns copies, so the pair stays valid after the state has been moved from;
// WaitRegionSupplyChain relies on this.
std::pair<std::string, std::string> RegionSupplyChain::Status(std::string_view part) const {
  if (part == "signing") return {SigningStatus, SigningMessage};
  if (part == "scanner_db") return {ScannerDBStatus, ScannerDBMessage};
  return {AdmissionStatus, AdmissionMessage};
}

// Policies without a usable name are skipped, so the result can be shorter than Policies and its
// indexes need not match. For example, {"metadata":{"name":"a"}} followed by {"kind":"x"} gives
// just "a".
std::vector<std::string> AdmissionPreview::PolicyNames() const {
  std::vector<std::string> names;
  for (const auto& p : Policies) {
    auto j = base::json::parse(p.text);
    if (!j || !j->is_object()) continue;
    auto md = j->find("metadata");
    if (md == j->end() || !md->is_object()) continue;
    auto name = md->find("name");
    if (name == md->end() || !name->is_string()) continue;
    auto text = name->get<std::string>();
    if (!text.empty()) names.push_back(std::move(text));
  }
  return names;
}

bool supplyChainBusy(std::string_view status) { return busyStatuses().contains(status); }

base::Result<RegionSupplyChain> GetRegionSupplyChain(const Client& c, const base::Context& ctx,
                                                     std::string_view region) {
  return supplyChainCall(c, ctx, "GET", region, "");
}

base::Result<RegionSupplyChain> UpdateRegionSupplyChain(const Client& c, const base::Context& ctx,
                                                        std::string_view region,
                                                        const RegionSupplyChainChange& change) {
  // Json() is a null value, not an absent body, so this PUT carries a body even when there is no
  // change.
  return supplyChainCall(c, ctx, "PUT", region, "", change ? jsonBody(*change) : Json());
}

base::Result<RegionSupplyChain> RotateRegionSigningKey(const Client& c, const base::Context& ctx,
                                                       std::string_view region) {
  return supplyChainCall(c, ctx, "POST", region, "/signing-key");
}

base::Result<RegionSupplyChain> ForgetRetiredSigningKeys(const Client& c, const base::Context& ctx,
                                                         std::string_view region) {
  return supplyChainCall(c, ctx, "DELETE", region, "/signing-key/retired");
}

base::Result<RegionSupplyChain> RefreshScannerDB(const Client& c, const base::Context& ctx, std::string_view region) {
  return supplyChainCall(c, ctx, "POST", region, "/scanner-db/refresh");
}

base::Result<RegionSupplyChain> InstallAdmission(const Client& c, const base::Context& ctx, std::string_view region,
                                                 std::string_view mode) {
  // Starts from an object because a default Json is null; with an empty mode the body is then {}.
  Json body = Json::object();
  if (!mode.empty()) body["mode"] = std::string(mode);
  return supplyChainCall(c, ctx, "POST", region, "/admission", std::move(body));
}

base::Result<RegionSupplyChain> UninstallAdmission(const Client& c, const base::Context& ctx,
                                                   std::string_view region) {
  return supplyChainCall(c, ctx, "DELETE", region, "/admission");
}

base::Result<AdmissionPreview> GetAdmissionPreview(const Client& c, const base::Context& ctx,
                                                   std::string_view region) {
  auto path = regionPath(region, "/supply-chain/admission/preview");
  if (!path) return base::fail(path.error());
  detail::dataOf<AdmissionPreview> answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = *path}, answer)) return base::fail(err);
  return std::move(answer.data);
}

base::Result<Download> WriteRegionPublicKey(const Client& c, const base::Context& ctx, std::string_view region,
                                            std::function<base::Error(std::string_view)> w) {
  auto path = regionPath(region, "/supply-chain/public-key");
  if (!path) return base::fail(path.error());
  request req{.Method = "GET", .Path = *path};
  req.Accept = "application/x-pem-file, text/plain";
  // The Download serves as the sink for the answer and is then handed back as the result.
  Download d{.W = std::move(w)};
  if (auto err = c.do_(ctx, std::move(req), d)) return base::fail(err);
  return d;
}

base::Result<std::vector<RuntimeImageReport>> RegionRuntimeImages(const Client& c, const base::Context& ctx,
                                                                  std::string_view region) {
  auto path = regionPath(region, "/supply-chain/runtime-images");
  if (!path) return base::fail(path.error());
  detail::dataOf<std::vector<RuntimeImageReport>> answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = *path}, answer)) return base::fail(err);
  return std::move(answer.data);
}

base::Error DownloadRuntimeImageSBOM(const Client& c, const base::Context& ctx, std::string_view region,
                                     std::string_view reportID, std::string_view format, Download& target) {
  // The ID becomes a path segment between "runtime-images/" and "/sbom", so it is checked before
  // the path is built.
  if (auto err = checkSegmentID("runtime image report ID", reportID)) return err;
  auto path = regionPath(region, "/supply-chain/runtime-images/" + seg(reportID) + "/sbom");
  if (!path) return path.error();
  request req{.Method = "GET", .Path = *path};
  if (!format.empty()) req.Query.set("format", std::string(format));
  // The accepted types are the same for every format; the choice travels in the query alone.
  req.Accept = "application/spdx+json, application/vnd.cyclonedx+json, application/json";
  return c.do_(ctx, std::move(req), target);
}

// The first poll happens without a pause, so a part that has already settled costs one request.
// With "installing", "installing", "ready" it pauses twice and returns after the third poll.
RegionWait<RegionSupplyChain> WaitRegionSupplyChain(const Client& c, const base::Context& ctx,
                                                    std::string_view region, std::string_view name,
                                                    std::string_view part, const WaitOptions& options) {
  WaitOptions opts = options.withDefaults();
  const std::string what = std::string(part) + " of region " + std::string(name);
  detail::waitScope scope(c, ctx, opts.Timeout);
  detail::progressReporter progress(opts);
  RegionWait<RegionSupplyChain> out;
  for (;;) {
    auto sc = GetRegionSupplyChain(c, scope.ctx(), region);
    // Polls use the scope's context and not the caller's, so they come under the timeout of the
    // wait as well.
    if (!sc) {
      // A failed poll ends the wait without a retry and drops the state of earlier polls. If the
      // scope has ended, the error tells that the wait stopped and at which status, instead of
      // passing on the request error.
      out.value.reset();
      out.err = scope.ended() ? scope.stopped(what, progress.last()) : sc.error();
      return out;
    }
    auto [status, message] = sc->Status(part);
    // The status and message were copied out above, so the state can be moved here.
    out.value = std::move(*sc);
    // Has to come before the busy test: "failed" is not a busy status and would otherwise end the
    // wait as a success.
    if (status == "failed") {
      out.err = failed(std::string(part) + " of region", std::string(name), "failed", message);
      return out;
    }
    if (!supplyChainBusy(status)) return out;
    // Reported before the pause, so that progress.last() names this status if the wait stops
    // during it.
    progress.report(status);
    if (!scope.pause(opts.Interval)) {
      // out.value keeps the state of the last poll here, unlike after a failed poll.
      out.err = scope.stopped(what, progress.last());
      return out;
    }
  }
}

}  // namespace zerv
