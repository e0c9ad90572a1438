/*
 * Sends the requests that read, install, change and remove a region's add-ons, and waits for them
 * to settle. Most calls go through one of two helpers: regionCall decodes the whole answer into a
 * type, and regionAction returns the operation that the request started. Both build the path first
 * and send nothing when that fails. Each wait function hands detail::addonWait a callback that
 * repeats the matching getter and one that takes the status and its text from the result. The
 * codecs at the end treat one member each of the GPU and WebAssembly records apart from the usual
 * field table.
 */
#include "cli/pkg/zerv/region_addons.hpp"

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/lookup.hpp"

namespace zerv {
namespace {

// GET, POST, ... of a region path, the whole answer decoded into T.
template <class T>
base::Result<T> regionCall(const Client& c, const base::Context& ctx, std::string method, std::string_view region,
                           std::string_view suffix, std::optional<Json> body = std::nullopt,
                           base::Query query = {}) {
  // A region that gives no valid path ends the call here, before any request is made.
  auto path = regionPath(region, suffix);
  if (!path) return base::fail(path.error());
  request req{.Method = std::move(method), .Path = *path, .Query = std::move(query)};
  // Without a body the optional stays empty, which differs from sending an empty object.
  req.Body = std::move(body);
  // Value-initialised, so a plain member that the decoder does not set still has a defined value.
  T answer{};
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return answer;
}

// The counterpart of regionCall for requests answered with a RegionOperation. It takes no query,
// and regionOperation sends the request and reads the answer.
base::Result<RegionOperation> regionAction(const Client& c, const base::Context& ctx, std::string method,
                                           std::string_view region, std::string_view suffix,
                                           std::optional<Json> body = std::nullopt) {
  auto path = regionPath(region, suffix);
  if (!path) return base::fail(path.error());
  return regionOperation(c, ctx, std::move(method), *path, std::move(body));
}

// A certificate authority in whatever form the API sends it.
base::Result<std::string> caCall(const Client& c, const base::Context& ctx, std::string path, base::Query query) {
  request req{.Method = "GET", .Path = std::move(path), .Query = std::move(query)};
  // PEM and JSON are named without weights, so either may come back. Nothing here converts one
  // into the other; the caller has to tell them apart.
  req.Accept = "application/x-pem-file, application/json";
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  return body;
}

// Builds a query with one parameter, for the flags that the getters below send in one of their two
// states only.
base::Query single(const char* key, const char* value) {
  base::Query q;
  q.set(key, value);
  return q;
}

// The body for switching the OpenBao default. The field is not marked kOmitEmpty, so false is sent
// as well; if it were dropped, the default could not be turned off.
struct defaultForValuesBody {
  bool default_for_values = false;
  static constexpr auto jsonFields() {
    return std::tuple{base::json::field("default_for_values", &defaultForValuesBody::default_for_values)};
  }
};


}  // namespace

// Returns the last line that holds text, or an empty string for a blank message. Trimming the
// whole message first keeps a trailing newline from yielding an empty line: "a\n  b \n" becomes
// "a\n  b", the part after the last newline is "  b", and the second trim leaves "b".
std::string lastLine(std::string_view message) {
  std::string all = trimSpace(message);
  auto nl = all.rfind('\n');
  if (nl == std::string::npos) return all;
  return trimSpace(std::string_view(all).substr(nl + 1));
}

base::Result<RegionCertManager> GetRegionCertManager(const Client& c, const base::Context& ctx,
                                                     std::string_view region, bool cluster) {
  // The parameter is sent only to switch something off: cluster=0 when the flag is false, no query
  // at all when it is true.
  return regionCall<RegionCertManager>(c, ctx, "GET", region, "/cert-manager", std::nullopt,
                                       cluster ? base::Query{} : single("cluster", "0"));
}

base::Result<RegionOperation> InstallRegionCertManager(const Client& c, const base::Context& ctx,
                                                       std::string_view region) {
  // Installing and removing share the path that GetRegionCertManager reads and differ only in the
  // method; neither sends a body.
  return regionAction(c, ctx, "POST", region, "/cert-manager");
}

base::Result<RegionOperation> RemoveRegionCertManager(const Client& c, const base::Context& ctx,
                                                      std::string_view region) {
  return regionAction(c, ctx, "DELETE", region, "/cert-manager");
}

// Goes through caCall rather than regionCall, because the answer need not be JSON and the request
// needs its own Accept header.
base::Result<std::string> RegionCertManagerCA(const Client& c, const base::Context& ctx, std::string_view region) {
  auto path = regionPath(region, "/cert-manager/ca-certificate");
  if (!path) return base::fail(path.error());
  return caCall(c, ctx, *path, {});
}

base::Result<std::string> DomainsCACertificate(const Client& c, const base::Context& ctx, std::string_view projectID) {
  // The empty environment leaves the parameter out, so the request names the project alone.
  return EnvironmentDomainsCACertificate(c, ctx, projectID, {});
}

base::Result<std::string> EnvironmentDomainsCACertificate(const Client& c, const base::Context& ctx,
                                                          std::string_view projectID, std::string_view environment) {
  // The project ID becomes part of the path and is checked before the path is built. The
  // environment travels in the query instead, and is left out when empty.
  if (auto err = checkSegmentID("project ID", projectID)) return base::fail(err);
  base::Query q;
  if (!environment.empty()) q.set("environment", std::string(environment));
  return caCall(c, ctx, "/projects/" + seg(projectID) + "/domains/ca-certificate", std::move(q));
}

RegionWait<RegionCertManager> WaitRegionCertManager(const Client& c, const base::Context& ctx,
                                                    std::string_view region, std::string_view display,
                                                    const WaitOptions& opts) {
  // The read callback captures this copy and the client by reference, so it may run only until
  // this function returns.
  std::string id(region);
  // Each read uses the context w that the wait passes in, not ctx, so limits the wait puts on a
  // single read take effect. It asks with cluster=0. The pair holds copies of the status and
  // message, so it stays valid after the record it came from is gone.
  return detail::addonWait<RegionCertManager>(
      c, ctx, display, opts,
      {.label = "cert-manager of " + std::string(display),
       .failWhat = "cert-manager of region",
       .read = [&](const base::Context& w) { return GetRegionCertManager(c, w, id, false); },
       .pick = [](const RegionCertManager& r) { return std::pair{r.Status, r.Message}; },
       .pausedLast = nullptr});
}

base::Result<RegionGPU> GetRegionGPU(const Client& c, const base::Context& ctx, std::string_view region,
                                     bool refresh) {
  // Here the parameter is sent when the flag is true, the reverse of the cluster flag: refresh=1,
  // or no query.
  return regionCall<RegionGPU>(c, ctx, "GET", region, "/gpu", std::nullopt,
                               refresh ? single("refresh", "1") : base::Query{});
}

base::Result<GPUChange> InstallGPUSupport(const Client& c, const base::Context& ctx, std::string_view region,
                                          const std::map<std::string, Json>& settings) {
  // The map is passed on whole without a look at its keys, so a new setting needs no change here.
  return regionCall<GPUChange>(c, ctx, "POST", region, "/gpu/install", jsonBody(settings));
}

// GPU support is removed by a POST to a path of its own, whereas the certificate manager, OpenBao
// and WebAssembly are removed by DELETE on the path that installs them.
base::Result<GPUChange> UninstallGPUSupport(const Client& c, const base::Context& ctx, std::string_view region) {
  return regionCall<GPUChange>(c, ctx, "POST", region, "/gpu/uninstall");
}

base::Result<GPUChange> UpdateGPUSettings(const Client& c, const base::Context& ctx, std::string_view region,
                                          const std::map<std::string, Json>& settings) {
  return regionCall<GPUChange>(c, ctx, "PUT", region, "/gpu/settings", jsonBody(settings));
}

RegionWait<RegionGPU> WaitRegionGPU(const Client& c, const base::Context& ctx, std::string_view region,
                                    std::string_view display, const WaitOptions& opts) {
  std::string id(region);
  // Repeated reads leave refresh off, so waiting does not ask for a fresh look each time. The
  // status text of this record is in StatusMessage, not in Message.
  return detail::addonWait<RegionGPU>(
      c, ctx, display, opts,
      {.label = "GPU support of " + std::string(display),
       .failWhat = "GPU support of region",
       .read = [&](const base::Context& w) { return GetRegionGPU(c, w, id, false); },
       .pick = [](const RegionGPU& r) { return std::pair{r.Status, r.StatusMessage}; },
       .pausedLast = nullptr});
}

base::Result<ModelStorage> RegionModelStorage(const Client& c, const base::Context& ctx, std::string_view region) {
  return regionCall<ModelStorage>(c, ctx, "GET", region, "/model-storage");
}

base::Result<ModelStorage> UpdateModelStorage(const Client& c, const base::Context& ctx, std::string_view region,
                                              const std::map<std::string, Json>& settings) {
  // The answer to the PUT is itself a ModelStorage, so no second read is needed to return one.
  return regionCall<ModelStorage>(c, ctx, "PUT", region, "/model-storage", jsonBody(settings));
}

base::Result<RegionOpenBao> GetRegionOpenBao(const Client& c, const base::Context& ctx, std::string_view region) {
  // This answer wraps the record in an outer object, so it is decoded as dataOf and unwrapped. The
  // error check has to come first, since a failed call has no data to move out.
  auto answer = regionCall<detail::dataOf<RegionOpenBao>>(c, ctx, "GET", region, "/openbao");
  if (!answer) return base::fail(answer.error());
  return std::move(answer->data);
}

base::Result<RegionOpenBaoResult> InstallRegionOpenBao(const Client& c, const base::Context& ctx,
                                                       std::string_view region) {
  // Installing and uninstalling decode the answer directly into RegionOpenBaoResult, without the
  // wrapper that the read and the PATCH unwrap.
  return regionCall<RegionOpenBaoResult>(c, ctx, "POST", region, "/openbao");
}

base::Result<RegionOpenBaoResult> UninstallRegionOpenBao(const Client& c, const base::Context& ctx,
                                                         std::string_view region) {
  return regionCall<RegionOpenBaoResult>(c, ctx, "DELETE", region, "/openbao");
}

base::Result<RegionOpenBao> SetRegionOpenBaoDefault(const Client& c, const base::Context& ctx,
                                                    std::string_view region, bool defaultForValues) {
  // Takes the changed record from the PATCH answer, wrapped in the same way as in
  // GetRegionOpenBao.
  auto answer = regionCall<detail::dataOf<RegionOpenBao>>(c, ctx, "PATCH", region, "/openbao",
                                                          jsonBody(defaultForValuesBody{defaultForValues}));
  if (!answer) return base::fail(answer.error());
  return std::move(answer->data);
}

RegionWait<RegionOpenBao> WaitRegionOpenBao(const Client& c, const base::Context& ctx, std::string_view region,
                                            std::string_view display, const WaitOptions& opts) {
  std::string id(region);
  // GetRegionOpenBao has no flag to set, so the wait repeats exactly the request that a single
  // read makes.
  return detail::addonWait<RegionOpenBao>(
      c, ctx, display, opts,
      {.label = "OpenBao of " + std::string(display),
       .failWhat = "OpenBao of region",
       .read = [&](const base::Context& w) { return GetRegionOpenBao(c, w, id); },
       .pick = [](const RegionOpenBao& r) { return std::pair{r.Status, r.Message}; },
       .pausedLast = nullptr});
}

base::Result<RegionWasm> GetRegionWasm(const Client& c, const base::Context& ctx, std::string_view region,
                                       bool cluster) {
  // The flag works as for the certificate manager: false sends cluster=0, true sends nothing.
  return regionCall<RegionWasm>(c, ctx, "GET", region, "/wasm", std::nullopt,
                                cluster ? base::Query{} : single("cluster", "0"));
}

base::Result<RegionOperation> InstallRegionWasm(const Client& c, const base::Context& ctx, std::string_view region,
                                                const WasmInstallInput& in) {
  // The only install among the operation-returning calls here that carries a body, built from the
  // caller's input.
  return regionAction(c, ctx, "POST", region, "/wasm", jsonBody(in));
}

base::Result<RegionOperation> UninstallRegionWasm(const Client& c, const base::Context& ctx,
                                                  std::string_view region) {
  return regionAction(c, ctx, "DELETE", region, "/wasm");
}

RegionWait<RegionWasm> WaitRegionWasm(const Client& c, const base::Context& ctx, std::string_view region,
                                      std::string_view display, const WaitOptions& opts) {
  std::string id(region);
  // Waits on the reading with cluster=0, so a caller that needs the answer without that parameter
  // must read again afterwards.
  return detail::addonWait<RegionWasm>(
      c, ctx, display, opts,
      {.label = "WebAssembly support of " + std::string(display),
       .failWhat = "WebAssembly support of region",
       .read = [&](const base::Context& w) { return GetRegionWasm(c, w, id, false); },
       .pick = [](const RegionWasm& r) { return std::pair{r.Status, r.Message}; },
       .pausedLast = nullptr});
}

RegionWait<RegionGlobalDNS> WaitRegionGlobalDNS(const Client& c, const base::Context& ctx, std::string_view region,
                                                std::string_view display, const WaitOptions& opts) {
  std::string id(region);
  // As with GPU support, the text shown beside the status comes from StatusMessage.
  return detail::addonWait<RegionGlobalDNS>(
      c, ctx, display, opts,
      {.label = "global DNS of " + std::string(display),
       .failWhat = "global DNS of region",
       .read = [&](const base::Context& w) { return GetRegionGlobalDNS(c, w, id); },
       .pick = [](const RegionGlobalDNS& r) { return std::pair{r.Status, r.StatusMessage}; },
       .pausedLast = nullptr});
}

}  // namespace zerv

namespace base::json {

Error Codec<zerv::RegionGPU>::decode(const Json& j, zerv::RegionGPU& out) {
  if (auto err = RecordCodec<zerv::RegionGPU>::decode(j, out)) return err;
  auto it = j.find("summary");
  // A summary that is absent, null or no object is passed over here without an error, and this
  // step then leaves out.Summary as it was. An object that does not decode still fails the whole
  // record.
  if (it != j.end() && it->is_object()) return decodeInto(*it, out.Summary);
  return {};
}

void Codec<zerv::RegionGPU>::encode(Json& out, const zerv::RegionGPU& v) {
  RecordCodec<zerv::RegionGPU>::encode(out, v);
  // Written after the record's own fields and even when the decoded answer had no summary.
  // Assigning by key replaces an existing member, so the name cannot appear twice.
  out["summary"] = base::json::encode(v.Summary);
}

Error Codec<zerv::RegionWasm>::decode(const Json& j, zerv::RegionWasm& out) {
  if (auto err = RecordCodec<zerv::RegionWasm>::decode(j, out)) return err;
  // Clearing first keeps a reused record from showing the nodes of an earlier answer when this one
  // has no usable list.
  out.Nodes.clear();
  auto it = j.find("nodes");
  if (it != j.end() && it->is_array()) {
    std::vector<std::string> nodes;
    // The list is decoded into a local and taken over only on success, so a bad element cannot
    // leave half a list: ["a",1] gives no nodes and no error, and the rest of the record stays
    // usable.
    if (!decodeInto(*it, nodes)) out.Nodes = std::move(nodes);
  }
  return {};
}

void Codec<zerv::RegionWasm>::encode(Json& out, const zerv::RegionWasm& v) {
  RecordCodec<zerv::RegionWasm>::encode(out, v);
  // Nodes are written even when empty, so output made from an answer without a usable list still
  // has the member.
  out["nodes"] = base::json::encode(v.Nodes);
}

}  // namespace base::json
