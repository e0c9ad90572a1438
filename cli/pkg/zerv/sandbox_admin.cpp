/*
 * Carries out each administrative call as a single HTTP request on the given client and turns the
 * answer into typed records. Calls that return records go through getList or getData, which send,
 * decode and label decoding errors; deletions hand back the client's error as it is, and the
 * Prometheus text is passed on in chunks. Pool, region and tenant references that end up in a path
 * are checked before the request is built. FindSandboxRegion has no endpoint of its own and
 * searches the result of ListSandboxRegions. Nothing is kept between calls, so they can be made in
 * any order.
 */
#include "cli/pkg/zerv/sandbox_admin.hpp"

#include "cli/pkg/base/text.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"

namespace zerv {
namespace {

// Shared by both RegionName methods so that they follow one rule: a Ref with ID "r1" and an empty
// Name gives "r1".
std::string regionName(const std::optional<Ref>& r) {
  if (!r) return "";
  return r->Name.empty() ? r->ID : r->Name;
}

// T stands only in the return type, so callers must name it. An error from do_ is returned
// unwrapped, which leaves an APIError as the client made it; only a decoding error gets the
// "decode ..." text built from what.
template <class T>
base::Result<std::vector<T>> getList(const Client& c, const base::Context& ctx, request req, const char* what) {
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  std::vector<T> items;
  if (auto err = decodeList(body, items)) return base::fail(base::wrap(err, std::string("decode ") + what));
  return items;
}

// The counterpart of getList for an answer that holds one record; T must be default-constructible
// because decodeData fills an existing value.
template <class T>
base::Result<T> getData(const Client& c, const base::Context& ctx, request req, const char* what) {
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  T v;
  if (auto err = decodeData(body, v)) return base::fail(base::wrap(err, std::string("decode ") + what));
  return v;
}

}  // namespace

std::string SandboxRegionSettings::RegionName() const { return regionName(Region); }
std::string SandboxPool::RegionName() const { return regionName(Region); }

// Count is widened to 64 bits for the division; SumMS 1000 with Count 3 gives 333.
std::int64_t SandboxStartTimes::AverageMS() const { return Count == 0 ? 0 : SumMS / Count; }

base::Result<std::vector<SandboxRegionSettings>> ListSandboxRegions(const Client& c, const base::Context& ctx) {
  return getList<SandboxRegionSettings>(c, ctx, request{.Method = "GET", .Path = "/sandbox-regions"},
                                        "the sandbox regions");
}

base::Result<SandboxRegionSettings> FindSandboxRegion(const Client& c, const base::Context& ctx, std::string_view ref) {
  auto regions = ListSandboxRegions(c, ctx);
  if (!regions) return base::fail(regions.error());
  using S = SandboxRegionSettings;
  // Both accessors return views into the listed records, so they are valid only while regions
  // lives. A record without a Region yields an empty text instead of dereferencing the absent
  // optional.
  const auto id = [](const S& r) -> std::string_view { return r.Region ? std::string_view(r.Region->ID) : ""; };
  const auto name = [](const S& r) -> std::string_view { return r.Region ? std::string_view(r.Region->Name) : ""; };
  // The keys go from strict to loose: the ID, the name as written, then the name with case folded.
  // The exact forms come first so that they can still pick one region where names differ only in
  // case.
  const auto named = Lookup<S>().exact({id}).exact({name}).folded({name}).in(*regions, ref);
  // Returns a copy, because the list that found points into is destroyed when this function
  // returns.
  if (named.found != nullptr) return *named.found;
  if (named.ambiguous()) {
    return base::fail(base::newError(ambiguousReference("sandbox region", "regions", ref, named,
                                                        candidatesOf(named.several, name, id),
                                                        "use the exact name or the ID")));
  }
  // The list request itself succeeded, so the 404 is made here; callers can then handle an unknown
  // region like a not-found answer from the API.
  auto err = std::make_shared<APIError>();
  err->StatusCode = 404;
  err->Method = "GET";
  err->Path = "/sandbox-regions";
  err->Message = "no region " + base::quote(ref) + " offers sandboxes";
  err->Envelope = true;  // the platform's list says so
  return base::fail(base::Error(std::move(err)));
}

base::Result<SandboxRegionSettings> UpdateSandboxRegion(const Client& c, const base::Context& ctx,
                                                        std::string_view region, const SandboxSettingsMap& settings) {
  // Runs before the path is put together, so a rejected reference costs no request.
  if (auto err = checkSegmentID("region", region)) return base::fail(err);
  request req{.Method = "PUT", .Path = "/sandbox-regions/" + seg(region)};
  req.Body = jsonBody(settings);
  return getData<SandboxRegionSettings>(c, ctx, std::move(req), "the sandbox region");
}

base::Result<std::vector<SandboxPool>> ListSandboxPools(const Client& c, const base::Context& ctx) {
  return getList<SandboxPool>(c, ctx, request{.Method = "GET", .Path = "/sandbox-pools"}, "the pools");
}

base::Result<SandboxPool> CreateSandboxPool(const Client& c, const base::Context& ctx, const CreateSandboxPoolInput& in) {
  request req{.Method = "POST", .Path = "/sandbox-pools"};
  req.Body = jsonBody(in);
  return getData<SandboxPool>(c, ctx, std::move(req), "the pool");
}

base::Result<SandboxPool> UpdateSandboxPool(const Client& c, const base::Context& ctx, std::string_view pool,
                                            const UpdateSandboxPoolInput& in) {
  if (auto err = checkSegmentID("pool ID", pool)) return base::fail(err);
  request req{.Method = "PUT", .Path = "/sandbox-pools/" + seg(pool)};
  req.Body = jsonBody(in);
  return getData<SandboxPool>(c, ctx, std::move(req), "the pool");
}

// Passes do_ no destination for a body: the caller learns only whether the deletion succeeded.
base::Error DeleteSandboxPool(const Client& c, const base::Context& ctx, std::string_view pool) {
  if (auto err = checkSegmentID("pool ID", pool)) return err;
  return c.do_(ctx, request{.Method = "DELETE", .Path = "/sandbox-pools/" + seg(pool)});
}

base::Result<SandboxQuota> GetSandboxQuota(const Client& c, const base::Context& ctx) {
  return getData<SandboxQuota>(c, ctx, request{.Method = "GET", .Path = "/sandbox-quotas"}, "the quota");
}

base::Result<std::vector<SandboxTenantQuota>> ListSandboxQuotas(const Client& c, const base::Context& ctx) {
  return getList<SandboxTenantQuota>(c, ctx, request{.Method = "GET", .Path = "/sandbox-quotas/tenants"}, "the quotas");
}

base::Result<SandboxQuota> SetSandboxQuota(const Client& c, const base::Context& ctx, std::string_view tenant,
                                           const SandboxSettingsMap& limits) {
  if (auto err = checkSegmentID("tenant", tenant)) return base::fail(err);
  request req{.Method = "PUT", .Path = "/sandbox-quotas/" + seg(tenant)};
  req.Body = jsonBody(limits);
  return getData<SandboxQuota>(c, ctx, std::move(req), "the quota");
}

// Deletes the same resource that SetSandboxQuota writes with PUT.
base::Error ResetSandboxQuota(const Client& c, const base::Context& ctx, std::string_view tenant) {
  if (auto err = checkSegmentID("tenant", tenant)) return err;
  return c.do_(ctx, request{.Method = "DELETE", .Path = "/sandbox-quotas/" + seg(tenant)});
}

base::Result<std::vector<SandboxUsageRecord>> SandboxUsage(const Client& c, const base::Context& ctx,
                                                           std::string_view from, std::string_view to) {
  request req{.Method = "GET", .Path = "/sandbox-usage"};
  // The two bounds are independent: giving only from sends ?from=... without a to. The texts go
  // out unparsed.
  if (!from.empty()) req.Query.set("from", std::string(from));
  if (!to.empty()) req.Query.set("to", std::string(to));
  return getList<SandboxUsageRecord>(c, ctx, std::move(req), "the usage");
}

base::Result<SandboxMetrics> GetSandboxMetrics(const Client& c, const base::Context& ctx,
                                               const SandboxMetricsOptions& opts) {
  request req{.Method = "GET", .Path = "/sandbox-metrics"};
  if (!opts.Window.empty()) req.Query.set("window", opts.Window);
  if (!opts.Region.empty()) req.Query.set("region", opts.Region);
  // False sends no parameter at all, not all_tenants=0.
  if (opts.AllTenants) req.Query.set("all_tenants", "1");
  return getData<SandboxMetrics>(c, ctx, std::move(req), "the metrics");
}

base::Error WriteSandboxPrometheus(const Client& c, const base::Context& ctx,
                                   std::function<base::Error(std::string_view chunk)> w) {
  request req{.Method = "GET", .Path = "/sandbox-metrics/prometheus", .Accept = "text/plain"};
  // The Download takes the place of the string body used elsewhere here, so the text need not be
  // gathered before w sees it. It is passed by reference and must stay alive until do_ returns.
  Download d;
  d.W = std::move(w);
  return c.do_(ctx, std::move(req), d);
}

}  // namespace zerv
