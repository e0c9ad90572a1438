/*
 * Client calls for two add-ons of a region, its tracing backend and its data services: reading,
 * changing, and waiting for a change to end. Path helpers check the IDs first, so a rejected ID
 * comes back as an error with no request sent. Changes are answered with a data object beside a
 * message, decoded by one template for both add-ons. Each wait calls the matching read in a loop,
 * reports the status between polls, and ends when the status settles, a read fails or the wait
 * scope stops.
 */
#include "cli/pkg/zerv/region_services.hpp"

#include <algorithm>

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {

namespace {

// The suffix is appended as it is, so it has to bring its own slash: region r with "/install"
// gives /observability/regions/r/tracing/install.
base::Result<std::string> tracingPath(std::string_view region, std::string_view suffix = {}) {
  if (auto err = checkSegmentID("region ID", region)) return base::fail(err);
  return "/observability/regions/" + seg(region) + "/tracing" + std::string(suffix);
}

base::Result<std::string> dataServicesPath(std::string_view region) {
  if (auto err = checkSegmentID("region ID", region)) return base::fail(err);
  return "/knative-regions/" + seg(region) + "/data-services";
}

// The region is checked before the service, so with two bad IDs the caller sees the region's
// error. Region r and service kv give /knative-regions/r/data-services/kv.
base::Result<std::string> dataServicePath(std::string_view region, std::string_view service) {
  auto path = dataServicesPath(region);
  if (!path) return path;
  if (auto err = checkSegmentID("data service", service)) return base::fail(err);
  return *path + "/" + seg(service);
}

// The message sits beside data, not inside it. T has to be default constructible, as the object
// exists before the answer is decoded into it.
template <class T>
struct dataAndMessage {
  T data{};
  std::string message;
  static constexpr std::string_view jsonName = "answer";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &dataAndMessage::data), field("message", &dataAndMessage::message)};
  }
};

base::Result<RegionTracingChange> tracingChange(const Client& c, const base::Context& ctx, request req) {
  dataAndMessage<RegionTracing> out;
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);
  return RegionTracingChange{.Tracing = std::move(out.data), .Message = std::move(out.message)};
}

base::Result<DataServiceInstall> installCall(const Client& c, const base::Context& ctx, request req) {
  dataAndMessage<DataServiceInstall> out;
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);
  out.data.Message = std::move(out.message);  // the answer's own message wins, also when empty
  // The move is spelled out because a member of a local variable, unlike the variable itself,
  // would be copied on return.
  return std::move(out.data);
}

struct DataServicesData {
  std::string RegionID;
  std::string Namespace;
  // Keyed by service name. The map's sorted order decides the order of the services that
  // GetRegionDataServices has no fixed place for.
  std::map<std::string, DataService> Services;
  std::optional<RegionRedis> Redis;
  static constexpr std::string_view jsonName = "data";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = DataServicesData;
    return std::tuple{field("region_id", &C::RegionID), field("namespace", &C::Namespace),
                      field("services", &C::Services), field("region_redis", &C::Redis)};
  }
};

struct Abilities {
  FlexBool Manage;
  static constexpr std::string_view jsonName = "abilities";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("manage", &Abilities::Manage)}; }
};

struct DataServicesAnswer {
  // Empty when the answer holds no data, which GetRegionDataServices turns into a result that is
  // not connected rather than into an error.
  std::optional<DataServicesData> Data;
  Abilities Abilities_;
  static constexpr std::string_view jsonName = "answer";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &DataServicesAnswer::Data), field("abilities", &DataServicesAnswer::Abilities_)};
  }
};

}  // namespace

// Scans the list and returns the first match, or null when there is none. The pointer leads into
// Services, so it is valid only while this object lives and its list is unchanged.
const DataService* RegionDataServices::Service(std::string_view name) const {
  for (const auto& s : Services) {
    if (s.Service == name) return &s;
  }
  return nullptr;
}

base::Result<RegionTracing> GetRegionTracing(const Client& c, const base::Context& ctx, std::string_view region) {
  auto path = tracingPath(region);
  if (!path) return base::fail(path.error());
  detail::dataOf<RegionTracing> out;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = *path}, out)) return base::fail(err);
  return std::move(out.data);
}

base::Result<RegionTracingChange> SetRegionTracing(const Client& c, const base::Context& ctx, std::string_view region,
                                                   const RegionTracingInput& in) {
  auto path = tracingPath(region);
  if (!path) return base::fail(path.error());
  return tracingChange(c, ctx, request{.Method = "PUT", .Path = *path, .Body = jsonBody(in)});
}

base::Result<RegionTracingChange> InstallRegionTracing(const Client& c, const base::Context& ctx,
                                                       std::string_view region) {
  auto path = tracingPath(region, "/install");
  if (!path) return base::fail(path.error());
  return tracingChange(c, ctx, request{.Method = "POST", .Path = *path});
}

base::Result<std::string> RemoveRegionTracing(const Client& c, const base::Context& ctx, std::string_view region) {
  auto path = tracingPath(region);
  if (!path) return base::fail(path.error());
  // Raw Json takes data of whatever shape, since just the message is returned.
  dataAndMessage<Json> out;
  if (auto err = c.do_(ctx, request{.Method = "DELETE", .Path = *path}, out)) return base::fail(err);
  return std::move(out.message);
}

// Only "installing" keeps this wait going. "error" returns the state together with an error, and
// any other status, an empty or unknown one included, ends it as a success. WaitDataService works
// the other way round and names the statuses that count as settled.
RegionTracingWait WaitRegionTracing(const Client& c, const base::Context& ctx, std::string_view region,
                                    std::string_view displayName, const WaitOptions& opts) {
  const WaitOptions o = opts.withDefaults();
  detail::waitScope scope(c, ctx, o.Timeout);
  detail::progressReporter progress(o);
  const std::string what = "the tracing backend of " + std::string(displayName);
  for (;;) {
    // Reads with the scope's context rather than ctx, so the wait's own end also reaches a request
    // under way.
    auto t = GetRegionTracing(c, scope.ctx(), region);
    if (!t) {
      // A read that fails after the scope ended is reported as a stopped wait with the last
      // status, not as a request error. Any other read error ends the wait at once; this loop
      // doesn't retry it.
      if (scope.ended()) return {std::nullopt, scope.stopped(what, progress.last())};
      return {std::nullopt, t.error()};
    }
    if (t->Status == "error") {
      // Built before the move below, because it reads the status and message out of the object
      // that is moved away.
      auto err = failed("tracing install of region", std::string(displayName), t->Status, t->StatusMessage);
      return {std::move(*t), err};
    }
    if (t->Status != "installing") return {std::move(*t), {}};
    progress.report(t->Status);
    // A false return means the wait is over. The state just read goes back with the error, so the
    // caller still sees how far the installation got.
    if (!scope.pause(o.Interval)) return {std::move(*t), scope.stopped(what, progress.last())};
  }
}

base::Result<RegionDataServices> GetRegionDataServices(const Client& c, const base::Context& ctx,
                                                       std::string_view region, bool live) {
  auto path = dataServicesPath(region);
  if (!path) return base::fail(path.error());
  request req{.Method = "GET", .Path = *path};
  if (live) req.Query.set("live", "1");
  DataServicesAnswer out;
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);

  RegionDataServices res;
  // The caller's ID stands in when the answer has no data; otherwise the ID from the answer
  // replaces it.
  res.RegionID = std::string(region);
  // Set before the early return, so the permission is known for a region that is not connected
  // too.
  res.CanManage = out.Abilities_.Manage.value;
  if (!out.Data) return res;
  res.Connected = true;
  res.RegionID = out.Data->RegionID;
  res.Namespace = out.Data->Namespace;
  res.RegionRedis = out.Data->Redis;
  auto& services = out.Data->Services;
  auto take = [&res](const std::string& name, DataService s) {
    // An entry that doesn't name itself gets its map key, or Service(name) would not find it.
    if (s.Service.empty()) s.Service = name;
    res.Services.push_back(std::move(s));
  };
  // These three lead the list in this order when present, and the rest follow sorted by name:
  // cache, postgres and kv come out as kv, postgres, cache.
  static const std::vector<std::string> first = {"kv", "object", "postgres"};
  for (const auto& name : first) {
    if (auto it = services.find(name); it != services.end()) take(name, std::move(it->second));
  }
  for (auto& [name, s] : services) {  // the map iterates in byte order
    // The entries taken above are still in the map but moved from, so skipping their names avoids
    // adding them a second time as hollow copies.
    if (std::find(first.begin(), first.end(), name) == first.end()) take(name, std::move(s));
  }
  return res;
}

base::Result<DataServiceInstall> InstallDataService(const Client& c, const base::Context& ctx, std::string_view region,
                                                    std::string_view service,
                                                    const std::optional<std::map<std::string, Json>>& settings) {
  auto path = dataServicePath(region, service);
  if (!path) return base::fail(path.error());
  // Without settings the body is still a JSON object, an empty one, rather than left out.
  Json body = settings ? base::json::encode(*settings) : Json::object();
  return installCall(c, ctx, request{.Method = "POST", .Path = *path, .Body = std::move(body)});
}

base::Result<DataServiceInstall> UninstallDataService(const Client& c, const base::Context& ctx,
                                                      std::string_view region, std::string_view service) {
  auto path = dataServicePath(region, service);
  if (!path) return base::fail(path.error());
  return installCall(c, ctx, request{.Method = "DELETE", .Path = *path});
}

// Both "ready" and "not_installed" end the wait without an error, so it serves an installation and
// a removal alike; the caller looks at the returned status to tell them apart. "error" fails, and
// any other status, unknown ones included, is polled again until the scope stops.
DataServiceWait WaitDataService(const Client& c, const base::Context& ctx, std::string_view region,
                                std::string_view displayName, std::string_view service, const WaitOptions& opts) {
  const WaitOptions o = opts.withDefaults();
  detail::waitScope scope(c, ctx, o.Timeout);
  detail::progressReporter progress(o);
  const std::string what = "the " + std::string(service) + " data service of " + std::string(displayName);
  for (;;) {
    // Fetches the whole list on each poll, without live=1, and looks up the one service in it.
    auto list = GetRegionDataServices(c, scope.ctx(), region, false);
    if (!list) {
      if (scope.ended()) return {std::nullopt, scope.stopped(what, progress.last())};
      return {std::nullopt, list.error()};
    }
    const DataService* s = list->Service(service);
    // A service missing from the list ends the wait at once instead of being polled for. That
    // includes a region that is not connected, whose list is empty.
    if (!s) return {std::nullopt, notFound("data service", std::string(service))};
    // Copied because s points into list, which is gone after this round; the copy can be moved
    // into the result.
    DataService entry = *s;
    if (entry.Status == "error") {
      // Built while entry still holds its status and message, before the move in the return. The
      // name reads like "kv of eu-1".
      auto err = failed("data service", std::string(service) + " of " + std::string(displayName), entry.Status,
                        entry.StatusMessage);
      return {std::move(entry), err};
    }
    if (entry.Status == "ready" || entry.Status == "not_installed") return {std::move(entry), {}};
    progress.report(entry.Status);
    if (!scope.pause(o.Interval)) return {std::move(entry), scope.stopped(what, progress.last())};
  }
}

}  // namespace zerv
