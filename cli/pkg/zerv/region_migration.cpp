/*
 * Turns region administration calls into requests below a region's path and decodes the answers
 * into typed records. Private helpers share the work: regionCall decodes a whole answer,
 * regionData builds on it to unwrap "data", and regionAction leaves sending to regionOperation for
 * calls that yield a RegionOperation. The path is built before sending, so a region name that
 * regionPath refuses costs no request. Two waits follow work that goes on after the answer: the
 * migration has its own polling loop here, while the demo wait configures waitRegion.
 */
#include "cli/pkg/zerv/region_migration.hpp"

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/regions_admin.hpp"

namespace zerv {

namespace {

// T describes the whole answer. A body of nullopt sends none at all, which differs from an empty
// object.
template <class T>
base::Result<T> regionCall(const Client& c, const base::Context& ctx, std::string method, std::string_view region,
                           std::string_view suffix, std::optional<Json> body = std::nullopt) {
  auto path = regionPath(region, suffix);
  if (!path) return base::fail(path.error());
  request req{.Method = std::move(method), .Path = *path};
  req.Body = std::move(body);
  // Fields the answer leaves out keep their defaults: {} as a migration status decodes to an empty
  // Status and still counts as success.
  T out{};
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);
  return out;
}

template <class T>
base::Result<T> regionData(const Client& c, const base::Context& ctx, std::string method, std::string_view region,
                           std::string_view suffix) {
  auto out = regionCall<detail::dataOf<T>>(c, ctx, std::move(method), region, suffix);
  if (!out) return base::fail(out.error());
  // A member of a local is not moved implicitly, so without std::move the record would be copied.
  return std::move(out->data);
}

// regionOperation takes a finished path, so the region is joined and checked here first.
base::Result<RegionOperation> regionAction(const Client& c, const base::Context& ctx, std::string method,
                                           std::string_view region, std::string_view suffix,
                                           std::optional<Json> body = std::nullopt) {
  auto path = regionPath(region, suffix);
  if (!path) return base::fail(path.error());
  return regionOperation(c, ctx, std::move(method), *path, std::move(body));
}

struct DemoAnswer {
  std::string Status;
  static constexpr std::string_view jsonName = "answer";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("region_demo_status", &DemoAnswer::Status)}; }
};

// Keeps the message that stands beside "data", which regionData would drop. The inner record has a
// message field too, so both are decoded and SetRegionCapacity picks one.
struct CapacityAnswer {
  std::string Message;
  RegionCapacityState Data;
  static constexpr std::string_view jsonName = "answer";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("message", &CapacityAnswer::Message), field("data", &CapacityAnswer::Data)};
  }
};

// Seeding and removal share one path and differ in the method. The string is the status at the
// time of the answer, such as "seeding", not the final outcome.
base::Result<std::string> demoCall(const Client& c, const base::Context& ctx, std::string method,
                                   std::string_view region) {
  auto out = regionCall<DemoAnswer>(c, ctx, std::move(method), region, "/demo-projects");
  if (!out) return base::fail(out.error());
  return std::move(out->Status);
}

}  // namespace

base::Result<RegionMigration> RegionMigrationState(const Client& c, const base::Context& ctx, std::string_view region) {
  return regionCall<RegionMigration>(c, ctx, "GET", region, "/migration-status");
}

base::Result<MigrationAnswer> StartRegionMigration(const Client& c, const base::Context& ctx, std::string_view region,
                                                   std::string_view kubeconfig, std::string_view dataLocation) {
  Json body = Json::object();
  body["kubeconfig"] = std::string(kubeconfig);
  // An empty location leaves the key out, so the server sees no choice rather than a blank one.
  if (!dataLocation.empty()) body["data_location"] = std::string(dataLocation);
  return regionCall<MigrationAnswer>(c, ctx, "POST", region, "/migrate", std::move(body));
}

base::Result<MigrationAnswer> CompleteRegionMigration(const Client& c, const base::Context& ctx,
                                                      std::string_view region) {
  return regionCall<MigrationAnswer>(c, ctx, "POST", region, "/complete-migration");
}

base::Result<MigrationAnswer> RollbackRegionMigration(const Client& c, const base::Context& ctx,
                                                      std::string_view region) {
  return regionCall<MigrationAnswer>(c, ctx, "POST", region, "/rollback-migration");
}

// A failed poll gives an error without a record; "failed" and a stopped pause give an error with
// the latest record; other endings give the record alone. An empty status belongs to the last
// group, so a region without a migration ends the wait at its first poll.
RegionWait<RegionMigration> WaitRegionMigration(const Client& c, const base::Context& ctx, std::string_view region,
                                                std::string_view display, const WaitOptions& options) {
  // The loop must read opts and not options, whose unset values have no defaults yet.
  WaitOptions opts = options.withDefaults();
  const std::string label = "the migration of " + std::string(display);
  // One scope spans all polls, so the limit counts for the whole wait and not per request.
  detail::waitScope scope(c, ctx, opts.Timeout);
  detail::progressReporter progress(opts);
  RegionWait<RegionMigration> out;
  for (;;) {
    auto m = RegionMigrationState(c, scope.ctx(), region);
    if (!m) {
      out.value.reset();  // a failed poll hands back no record, not the previous one
      // If the scope has ended, the error names the wait and the last reported status; otherwise
      // the poll's own error is kept, such as an APIError.
      out.err = scope.ended() ? scope.stopped(label, progress.last()) : m.error();
      return out;
    }
    out.value = std::move(*m);
    const std::string status = out.value->Status;
    if (status == "failed") {
      out.err = failed("migration of region", std::string(display), status, "");
      return out;
    }
    // A status unknown here ends the wait as a success, so a further waiting value has to be added
    // to this test or the wait returns too early.
    if (status != "pending" && status != "in_progress") return out;
    // Reporting precedes the pause so that progress.last() already holds this status if the pause
    // is stopped. Repeats are reported once: pending, pending, in_progress gives two reports.
    progress.report(status);
    if (!scope.pause(opts.Interval)) {
      out.err = scope.stopped(label, progress.last());
      return out;
    }
  }
}

// Empty certificate and key and a false ReplaceExisting are left out of the body, while the mode
// is sent even when empty.
base::Result<RegionOperation> SetRegionFunctionTLS(const Client& c, const base::Context& ctx, std::string_view region,
                                                   const FunctionTLSInput& in) {
  return regionAction(c, ctx, "PUT", region, "/function-tls", jsonBody(in));
}

base::Result<RegionOperation> RemoveRegionFunctionTLS(const Client& c, const base::Context& ctx,
                                                      std::string_view region) {
  return regionAction(c, ctx, "DELETE", region, "/function-tls");
}

base::Result<RegionOperation> UpdateRegionMonitoring(const Client& c, const base::Context& ctx,
                                                     std::string_view region, const RegionMonitoringInput& in) {
  return regionAction(c, ctx, "PUT", region, "/monitoring", jsonBody(in));
}

base::Result<RegionOperation> CompleteRegionDomainMigration(const Client& c, const base::Context& ctx,
                                                            std::string_view region) {
  return regionAction(c, ctx, "POST", region, "/complete-domain-migration");
}

base::Result<RegionSkupper> GetRegionSkupper(const Client& c, const base::Context& ctx, std::string_view region) {
  return regionData<RegionSkupper>(c, ctx, "GET", region, "/skupper");
}

base::Result<SkupperSite> EnsureRegionSkupperSite(const Client& c, const base::Context& ctx, std::string_view region) {
  return regionData<SkupperSite>(c, ctx, "POST", region, "/skupper/site");
}

base::Result<RegionCapacityState> RegionCapacity(const Client& c, const base::Context& ctx, std::string_view region) {
  return regionData<RegionCapacityState>(c, ctx, "GET", region, "/capacity");
}

base::Result<RegionCapacityState> SetRegionCapacity(const Client& c, const base::Context& ctx, std::string_view region,
                                                    std::optional<double> cpuOvercommit,
                                                    std::optional<double> memoryOvercommit) {
  Json body = Json::object();
  // Tests for presence, not for zero: a factor of 0 is sent as 0, and with neither factor the body
  // is {}.
  if (cpuOvercommit) body["faas_cpu_overcommit"] = *cpuOvercommit;
  if (memoryOvercommit) body["faas_memory_overcommit"] = *memoryOvercommit;
  auto out = regionCall<CapacityAnswer>(c, ctx, "PUT", region, "/capacity", std::move(body));
  if (!out) return base::fail(out.error());
  out->Data.Message = std::move(out->Message);  // the answer's own message wins, also when empty
  return std::move(out->Data);
}

base::Result<std::string> SeedRegionDemo(const Client& c, const base::Context& ctx, std::string_view region) {
  return demoCall(c, ctx, "POST", region);
}

base::Result<std::string> RemoveRegionDemo(const Client& c, const base::Context& ctx, std::string_view region) {
  return demoCall(c, ctx, "DELETE", region);
}

// Polls the region detail rather than the demo path. The pair's second part is empty, so a failure
// prints the status itself: "demo projects of region eu-1 failed: error".
RegionWait<RegionDetail> WaitRegionDemo(const Client& c, const base::Context& ctx, std::string_view region,
                                        std::string_view display, const WaitOptions& opts) {
  return waitRegion(
      c, ctx, region, display, "demo projects", opts,
      [](const RegionDetail& d) { return std::pair{d.DemoStatus, std::string()}; }, {"seeding", "removing"});
}

}  // namespace zerv
