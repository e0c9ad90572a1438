#include "cli/pkg/zerv/region_registry.hpp"

#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/region_addons.hpp"
#include "cli/pkg/zerv/regions_admin.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

namespace {

template <class T>
base::Result<T> call(const Client& c, const base::Context& ctx, request req) {
  T out{};
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);
  return out;
}

template <class T>
base::Result<T> regionGet(const Client& c, const base::Context& ctx, std::string_view region,
                          std::string_view suffix) {
  auto path = regionPath(region, suffix);
  if (!path) return base::fail(path.error());
  return call<T>(c, ctx, request{.Method = "GET", .Path = *path});
}

base::Result<RegionOperation> regionAction(const Client& c, const base::Context& ctx, std::string method,
                                           std::string_view region, std::string_view suffix,
                                           std::optional<Json> body = std::nullopt) {
  auto path = regionPath(region, suffix);
  if (!path) return base::fail(path.error());
  return regionOperation(c, ctx, std::move(method), *path, std::move(body));
}

// The setup token is escaped as one segment like any other identifier.
base::Result<std::string> setupPath(std::string_view token, std::string_view suffix) {
  if (auto err = checkSegmentID("registry setup token", token)) return base::fail(err);
  return "/registry-setup/" + seg(token) + std::string(suffix);
}

// The members of the region and of the registry settings side by side in one object.
Json setupBody(const RegistrySetupInput& in) {
  Json body = jsonBody(in.Region);
  const Json registry = jsonBody(in.Registry);
  for (const auto& [key, value] : registry.items()) body[key] = value;
  return body;
}

Json testBody(std::string_view kubeconfig) {
  Json body = Json::object();
  body["kubeconfig"] = std::string(kubeconfig);
  return body;
}

void addNamespace(Json& body, std::string_view ns) {
  if (!ns.empty()) body["namespace"] = std::string(ns);
}

}  // namespace

base::Result<RegionRedisStatus> GetRegionRedis(const Client& c, const base::Context& ctx, std::string_view region) {
  return regionGet<RegionRedisStatus>(c, ctx, region, "/redis-status");
}

base::Result<RedisTest> TestRegionRedis(const Client& c, const base::Context& ctx, std::string_view region,
                                        std::string_view address, std::string_view password) {
  auto path = regionPath(region, "/test-redis");
  if (!path) return base::fail(path.error());
  Json body = Json::object();
  body["address"] = std::string(address);
  if (!password.empty()) body["password"] = std::string(password);
  return call<RedisTest>(c, ctx, request{.Method = "POST", .Path = *path, .Body = std::move(body)});
}

base::Result<RegionOperation> ConfigureRegionRedis(const Client& c, const base::Context& ctx, std::string_view region,
                                                   const RedisConfig& config) {
  return regionAction(c, ctx, "POST", region, "/redis", jsonBody(config));
}

base::Result<RegionOperation> RemoveRegionRedis(const Client& c, const base::Context& ctx, std::string_view region) {
  return regionAction(c, ctx, "DELETE", region, "/redis");
}

RegionWait<RegionRedisStatus> WaitRegionRedis(const Client& c, const base::Context& ctx, std::string_view region,
                                              std::string_view display, const WaitOptions& opts) {
  std::string id(region);
  return detail::addonWait<RegionRedisStatus>(
      c, ctx, display, opts,
      {.label = "the Redis of " + std::string(display),
       .failWhat = "Redis of region",
       .read = [&](const base::Context& w) { return GetRegionRedis(c, w, id); },
       .pick = [](const RegionRedisStatus& r) { return std::pair{r.Status, r.StatusMessage}; },
       .pausedLast = nullptr});
}

base::Result<RegionRegistryStatus> GetRegionRegistry(const Client& c, const base::Context& ctx, std::string_view region) {
  return regionGet<RegionRegistryStatus>(c, ctx, region, "/registry-status");
}

base::Result<RegionOperation> ConfigureRegionRegistry(const Client& c, const base::Context& ctx,
                                                      std::string_view region, const RegistryConfig& config) {
  return regionAction(c, ctx, "POST", region, "/registry", jsonBody(config));
}

base::Result<RegionDetail> RemoveRegionRegistry(const Client& c, const base::Context& ctx, std::string_view region) {
  auto path = regionPath(region, "/registry");
  if (!path) return base::fail(path.error());
  std::string body;
  if (auto err = c.do_(ctx, request{.Method = "DELETE", .Path = *path}, body)) return base::fail(err);
  RegionDetail d;
  if (body.empty()) return d;  // do_ leaves a blank answer (204) empty: the removal was taken
  auto j = base::json::parse(body);
  if (!j) return base::fail(j.error());
  if (auto err = decodeData(*j, d)) return base::fail(err);
  return d;
}

RegionWait<RegionDetail> WaitRegionRegistry(const Client& c, const base::Context& ctx, std::string_view region,
                                            std::string_view display, const WaitOptions& opts) {
  return waitRegion(
      c, ctx, region, display, "Registry", opts,
      [](const RegionDetail& d) { return std::pair{d.RegistryStatus, d.RegistryStatusMessage}; }, {"installing"});
}

base::Result<RegistrySetup> StartRegistrySetup(const Client& c, const base::Context& ctx,
                                               const RegistrySetupInput& in) {
  return call<RegistrySetup>(c, ctx, request{.Method = "POST", .Path = "/registry-setup/start", .Body = setupBody(in)});
}

base::Result<RegistrySetup> RetryRegistrySetup(const Client& c, const base::Context& ctx, std::string_view token,
                                               const RegistrySetupInput& in) {
  auto path = setupPath(token, "/retry");
  if (!path) return base::fail(path.error());
  return call<RegistrySetup>(c, ctx, request{.Method = "POST", .Path = *path, .Body = setupBody(in)});
}

base::Result<RegistrySetupStatus> RegistrySetupState(const Client& c, const base::Context& ctx,
                                                     std::string_view token) {
  auto path = setupPath(token, "/status");
  if (!path) return base::fail(path.error());
  return call<RegistrySetupStatus>(c, ctx, request{.Method = "GET", .Path = *path});
}

RegionWait<RegistrySetupStatus> WaitRegistrySetup(const Client& c, const base::Context& ctx, std::string_view token,
                                                  std::string_view display, const WaitOptions& options) {
  WaitOptions opts = options.withDefaults();
  const std::string label = "the registry setup " + std::string(display);
  detail::waitScope scope(c, ctx, opts.Timeout);
  detail::progressReporter progress(opts);
  RegionWait<RegistrySetupStatus> out;
  for (;;) {
    auto s = RegistrySetupState(c, scope.ctx(), token);
    if (!s) {
      out.value.reset();  // a failed poll hands back no record, not the previous one
      out.err = scope.ended() ? scope.stopped(label, progress.last()) : s.error();
      return out;
    }
    out.value = std::move(*s);
    const RegistrySetupStatus& cur = *out.value;
    if (cur.Status == "error") {
      out.err = failed("registry setup", std::string(display), cur.Status, cur.Message);
      return out;
    }
    if (cur.Status == "ready") return out;
    if (!cur.Phase.empty()) progress.report(cur.Phase);
    if (!scope.pause(opts.Interval)) {
      out.err = scope.stopped(label, progress.last());
      return out;
    }
  }
}

base::Result<RegistryTest> TestRegistryPVC(const Client& c, const base::Context& ctx, std::string_view kubeconfig,
                                           const RegistryPVC& pvc, std::string_view ns) {
  Json body = testBody(kubeconfig);
  body["storageClass"] = pvc.StorageClass;
  body["size"] = pvc.Size;
  addNamespace(body, ns);
  // Provisioning a test volume may outlast the request time-out.
  return call<RegistryTest>(c.long_(), ctx,
                            request{.Method = "POST", .Path = "/registry-setup/test-pvc", .Body = std::move(body)});
}

base::Result<RegistryTest> TestRegistryS3(const Client& c, const base::Context& ctx, std::string_view kubeconfig,
                                          const RegistryS3& s3, std::string_view ns) {
  Json body = testBody(kubeconfig);
  body["s3_config"] = jsonBody(s3);
  addNamespace(body, ns);
  return call<RegistryTest>(c, ctx, request{.Method = "POST", .Path = "/registry-setup/test-s3", .Body = std::move(body)});
}

base::Result<RegistryTest> TestRegistryExternal(const Client& c, const base::Context& ctx,
                                                std::string_view kubeconfig, std::string_view url,
                                                std::string_view username, std::string_view password,
                                                std::string_view ns) {
  Json body = testBody(kubeconfig);
  body["url"] = std::string(url);
  if (!username.empty()) body["username"] = std::string(username);
  if (!password.empty()) body["password"] = std::string(password);
  addNamespace(body, ns);
  return call<RegistryTest>(c, ctx,
                            request{.Method = "POST", .Path = "/registry-setup/test-external", .Body = std::move(body)});
}

}  // namespace zerv

namespace base::json {

Error Codec<zerv::RegistrySetupStatus>::decode(const Json& j, zerv::RegistrySetupStatus& out) {
  if (!j.is_object()) return RecordCodec<zerv::RegistrySetupStatus>::decode(j, out);
  Json rest = j;
  std::optional<Json> regionID;
  if (auto it = rest.find("region_id"); it != rest.end()) {
    regionID = *it;
    rest.erase(it);
  }
  if (auto err = RecordCodec<zerv::RegistrySetupStatus>::decode(rest, out)) return err;
  out.RegionID.clear();
  if (regionID) {
    zerv::FlexID id;
    if (auto err = decodeInto(*regionID, id)) return err;
    out.RegionID = id.String();
  }
  return {};
}

void Codec<zerv::RegistrySetupStatus>::encode(Json& out, const zerv::RegistrySetupStatus& v) {
  RecordCodec<zerv::RegistrySetupStatus>::encode(out, v);
}

}  // namespace base::json
