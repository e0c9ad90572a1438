/*
 * Turns each region administration call into one HTTP request and its answer into a typed result.
 * Calls that name a region build their path with regionPath first, so a refused identifier returns
 * before the client is used. Reading, creating and updating a region go through detailCall, which
 * unwraps the data envelope; other calls let the client fill an answer struct, hand back the raw
 * text or return just the error. The codecs at the end run during those decodes: they leave the
 * ordinary members to the generic reader, then read the loosely shaped ones themselves and drop
 * those of the wrong shape instead of failing the answer.
 */
#include "cli/pkg/zerv/region_lifecycle.hpp"

#include <array>
#include <charconv>

#include "cli/pkg/base/text.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

// A member of an object by its exact key, or null.
const Json& member(const Json& j, std::string_view key) {
  // Static because the function returns a reference: a local null would dangle. Since it is null,
  // a missing key and an explicit null take the same path in the codecs, failing their is_array
  // and is_object tests.
  static const Json none;
  auto it = j.find(std::string(key));
  return it == j.end() ? none : *it;
}

// A label value as text; false for a value of any other kind.
bool labelText(const Json& v, std::string& out) {
  if (v.is_string()) {
    out = v.get<std::string>();
    return true;
  }
  if (v.is_boolean()) {
    out = v.get<bool>() ? "true" : "false";
    return true;
  }
  // Numbers are written the way Go prints a float, so 2 gives "2" and 0.5 gives "0.5", but 1000000
  // gives "1e+06".
  if (base::json::isNumber(v)) {
    auto d = base::json::numberValue(v);
    if (!d) return false;
    out = base::goFloatText(*d);
    return true;
  }
  // Null, arrays and objects end here; the node decoder answers false by leaving out all labels of
  // that node.
  return false;
}

// Shared by the kubeconfig check and the node and storage class previews, which all post this one
// member.
struct kubeconfigBody {
  std::string kubeconfig;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("kubeconfig", &kubeconfigBody::kubeconfig)}; }
};
// Neither member is omitted when empty, so an empty kubeconfig still goes out as "".
struct namespacePreviewBody {
  std::string kubeconfig, name;
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("kubeconfig", &namespacePreviewBody::kubeconfig), field("name", &namespacePreviewBody::name)};
  }
};
struct nodesAnswer {
  std::vector<RegionNode> nodes;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("nodes", &nodesAnswer::nodes)}; }
};
struct storageClassesAnswer {
  std::vector<StorageClass> storageClasses;
  static constexpr auto jsonFields() {
    return std::tuple{base::json::field("storageClasses", &storageClassesAnswer::storageClasses)};
  }
};
struct existsAnswer {
  bool exists = false;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("exists", &existsAnswer::exists)}; }
};

// The request, then the raw answer through the data envelope into a region detail.
base::Result<RegionDetail> detailCall(const Client& c, const base::Context& ctx, request req) {
  // Asking the client for text keeps the envelope intact for decodeData, which accepts both
  // {"data":{...}} and the bare region object.
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  RegionDetail d;
  // Only this step adds the "decode region" prefix; an error from the request itself passes
  // unchanged, so callers can tell a failed call from an unreadable answer. A blank body fails
  // here.
  if (auto err = decodeData(body, d)) return base::fail(base::wrap(err, "decode region"));
  return d;
}

}  // namespace

base::Result<std::string> regionPath(std::string_view region, std::string_view suffix) {
  // The check must come before the path is built: an empty region would address the collection,
  // and ".." could be resolved to the parent path.
  if (auto err = checkSegmentID("region", region)) return base::fail(err);
  // Only the region is escaped, so "eu/1 a" becomes "eu%2F1%20a". The suffix is appended as it
  // stands and has to bring its own leading slash.
  return "/knative-regions/" + seg(region) + std::string(suffix);
}

base::Result<RegionOperation> regionOperation(const Client& c, const base::Context& ctx, std::string method,
                                              std::string path, std::optional<Json> body) {
  // The path is used as given, without a check of the region in it; callers get that check by
  // building it with regionPath.
  request req{.Method = std::move(method), .Path = std::move(path)};
  req.Body = std::move(body);
  RegionOperation answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return answer;
}

base::Result<RegionDetail> GetRegionDetail(const Client& c, const base::Context& ctx, std::string_view region) {
  auto path = regionPath(region);
  if (!path) return base::fail(path.error());
  return detailCall(c, ctx, request{.Method = "GET", .Path = *path});
}

base::Result<RegionDetail> CreateRegion(const Client& c, const base::Context& ctx, const RegionCreateInput& in) {
  // There is no region segment to check here, since the name travels in the body.
  return detailCall(c, ctx, request{.Method = "POST", .Path = "/knative-regions", .Body = jsonBody(in)});
}

base::Result<RegionDetail> UpdateRegion(const Client& c, const base::Context& ctx, std::string_view region,
                                        const RegionUpdateInput& in) {
  auto path = regionPath(region);
  if (!path) return base::fail(path.error());
  return detailCall(c, ctx, request{.Method = "PUT", .Path = *path, .Body = jsonBody(in)});
}

base::Result<RegionSettingsAnswer> UpdateRegionSettings(const Client& c, const base::Context& ctx,
                                                        std::string_view region,
                                                        const std::map<std::string, Json>& settings) {
  auto path = regionPath(region, "/settings");
  if (!path) return base::fail(path.error());
  RegionSettingsAnswer answer;
  // Null values in the map are kept and sent, so {"a":1,"b":null} reaches the API with both keys.
  if (auto err = c.do_(ctx, request{.Method = "PUT", .Path = *path, .Body = jsonBody(settings)}, answer)) {
    return base::fail(err);
  }
  return answer;
}

base::Error DeleteRegion(const Client& c, const base::Context& ctx, std::string_view region) {
  auto path = regionPath(region);
  // A refused region and a failed request come back through the same return value; an empty error
  // means success.
  if (!path) return path.error();
  return c.do_(ctx, request{.Method = "DELETE", .Path = *path});
}

base::Result<std::string> RegionKubeconfig(const Client& c, const base::Context& ctx, std::string_view region) {
  auto path = regionPath(region, "/kubeconfig");
  if (!path) return base::fail(path.error());
  std::string body;
  request req{.Method = "GET", .Path = *path};
  // The document may be YAML, so the header names that type as well as JSON. The string target
  // below then takes the body without parsing it.
  req.Accept = "application/x-yaml, application/json";
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  return body;
}

base::Result<KubeconfigCheck> ValidateKubeconfig(const Client& c, const base::Context& ctx,
                                                 std::string_view kubeconfig) {
  KubeconfigCheck answer;
  request req{.Method = "POST", .Path = "/knative-regions/validate-kubeconfig",
              .Body = jsonBody(kubeconfigBody{std::string(kubeconfig)})};
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return answer;
}

base::Result<std::vector<RegionNode>> PreviewNodes(const Client& c, const base::Context& ctx,
                                                   std::string_view kubeconfig) {
  nodesAnswer answer;
  request req{.Method = "POST", .Path = "/knative-regions/preview-nodes",
              .Body = jsonBody(kubeconfigBody{std::string(kubeconfig)})};
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  // The explicit move is needed because a member of a local is not moved implicitly on return;
  // without it the whole list would be copied.
  return std::move(answer.nodes);
}

base::Result<std::vector<StorageClass>> PreviewStorageClasses(const Client& c, const base::Context& ctx,
                                                              std::string_view kubeconfig) {
  storageClassesAnswer answer;
  request req{.Method = "POST", .Path = "/knative-regions/preview-storage-classes",
              .Body = jsonBody(kubeconfigBody{std::string(kubeconfig)})};
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.storageClasses);
}

base::Result<bool> CheckNamespacePreview(const Client& c, const base::Context& ctx, std::string_view kubeconfig,
                                         std::string_view name) {
  existsAnswer answer;
  request req{.Method = "POST", .Path = "/knative-regions/check-namespace-preview",
              .Body = jsonBody(namespacePreviewBody{std::string(kubeconfig), std::string(name)})};
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return answer.exists;
}

base::Result<RegionClusterStatus> RegionKnativeStatus(const Client& c, const base::Context& ctx,
                                                      std::string_view region, bool force) {
  auto path = regionPath(region, "/knative-status");
  if (!path) return base::fail(path.error());
  request req{.Method = "GET", .Path = *path};
  if (force) req.Query.set("force", "1");
  RegionClusterStatus answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return answer;
}

base::Result<RegionComponents> GetRegionComponents(const Client& c, const base::Context& ctx,
                                                   std::string_view region) {
  auto path = regionPath(region, "/component-status");
  if (!path) return base::fail(path.error());
  RegionComponents answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = *path}, answer)) return base::fail(err);
  return answer;
}

}  // namespace zerv

namespace base::json {

Error Codec<zerv::RegionDetail>::decode(const Json& j, zerv::RegionDetail& out) {
  // The same object is read twice, once for each base, so each pass has to ignore the keys that
  // belong to the other. An error in either ends the decode with out possibly half filled.
  if (auto err = decodeInto(j, static_cast<zerv::Region&>(out))) return err;
  if (auto err = decodeInto(j, static_cast<zerv::RegionDetailInfo&>(out))) return err;
  // Cleared first so that a reused out does not keep the workers of an earlier answer.
  out.SelectedWorkers.clear();
  const Json& workers = zerv::member(j, "selected_workers");
  if (workers.is_array()) {
    std::vector<std::string> list;
    // decodeInto returns an error, so "not" means success. Reading into a local list keeps the
    // result whole: [1] fails and leaves SelectedWorkers empty.
    if (!decodeInto(workers, list)) out.SelectedWorkers = std::move(list);
  }
  out.KnativeSettings.reset();
  const Json& settings = zerv::member(j, "knative_settings");
  // An array, a string or null leaves the settings absent, which differs from a present but empty
  // map.
  if (settings.is_object()) {
    std::map<std::string, Json> m;
    if (!decodeInto(settings, m)) out.KnativeSettings = std::move(m);
  }
  return {};
}

void Codec<zerv::RegionDetail>::encode(Json& out, const zerv::RegionDetail& v) {
  // This assigns the whole of out, so it must run before the other members are added. The casts
  // select the codecs of the bases; encoding v itself would call this function again.
  out = base::json::encode(static_cast<const zerv::Region&>(v));
  Json info = base::json::encode(static_cast<const zerv::RegionDetailInfo&>(v));
  // Merges the second base into the same flat object; for a key present in both, this later value
  // would win.
  for (auto& [key, value] : info.items()) out[key] = value;
  out["selected_workers"] = base::json::encode(v.SelectedWorkers);
  out["knative_settings"] = v.KnativeSettings ? base::json::encode(*v.KnativeSettings) : Json();
}

Error Codec<zerv::RegionNode>::decode(const Json& j, zerv::RegionNode& out) {
  // Calls the record codec by name, because decodeInto on a node would pick this specialization
  // again and recurse.
  if (auto err = RecordCodec<zerv::RegionNode>::decode(j, out)) return err;
  out.Labels.reset();
  const Json& labels = zerv::member(j, "labels");
  if (!labels.is_object()) return {};
  std::map<std::string, std::string> m;
  for (const auto& [key, value] : labels.items()) {
    std::string text;
    // One value without a text form discards the whole map, not just its key: {"a":{"nested":1}}
    // leaves Labels absent while the node itself still decodes.
    if (!zerv::labelText(value, text)) return {};
    m[key] = std::move(text);
  }
  // Assigned only after every value has converted, so a partial map is never visible.
  out.Labels = std::move(m);
  return {};
}

void Codec<zerv::RegionNode>::encode(Json& out, const zerv::RegionNode& v) {
  RecordCodec<zerv::RegionNode>::encode(out, v);
  // Labels are written as strings, so a label read as the number 2 goes out as "2"; absent labels
  // become null, which reads back as absent.
  out["labels"] = v.Labels ? base::json::encode(*v.Labels) : Json();
}

Error Codec<zerv::RegionClusterStatus>::decode(const Json& j, zerv::RegionClusterStatus& out) {
  if (auto err = RecordCodec<zerv::RegionClusterStatus>::decode(j, out)) return err;
  // Details follow the rule of the region settings: reset first, then set only from an object that
  // decodes, with other shapes ignored without an error.
  out.Details.reset();
  const Json& details = zerv::member(j, "details");
  if (details.is_object()) {
    std::map<std::string, Json> m;
    if (!decodeInto(details, m)) out.Details = std::move(m);
  }
  return {};
}

void Codec<zerv::RegionClusterStatus>::encode(Json& out, const zerv::RegionClusterStatus& v) {
  RecordCodec<zerv::RegionClusterStatus>::encode(out, v);
  // Written as null when absent, so the key is present in the output either way.
  out["details"] = v.Details ? base::json::encode(*v.Details) : Json();
}

}  // namespace base::json
