/*
 * Fetches regions and settles which one a reference means. FindRegion feeds the fetched list to
 * PickRegion, which sends nothing itself and can therefore be used on a list the caller already
 * holds. Failures come back as the error side of the Result.
 */
#include "cli/pkg/zerv/regions.hpp"

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"

namespace zerv {

base::Result<std::vector<Region>> ListRegions(const Client& c, const base::Context& ctx) {
  detail::dataOf<std::vector<Region>> answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/knative-regions"}, answer)) return base::fail(err);
  return std::move(answer.data);
}

base::Result<Region> GetRegion(const Client& c, const base::Context& ctx, std::string_view id) {
  // The ID is joined to the path as it stands, so it has to pass this check first.
  if (auto err = checkPathID("region ID", id)) return base::fail(err);
  // Taking the raw body keeps the two failures apart: only a decoding error gets the "decode
  // region" prefix.
  std::string body;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/knative-regions/" + std::string(id)}, body)) {
    return base::fail(err);
  }
  Region r;
  if (auto err = decodeData(body, r)) return base::fail(base::wrap(err, "decode region"));
  return r;
}

base::Result<Region> FindRegion(const Client& c, const base::Context& ctx, std::string_view ref) {
  auto list = ListRegions(c, ctx);
  if (!list) return base::fail(list.error());
  return PickRegion(*list, ref);
}

base::Result<Region> PickRegion(const std::vector<Region>& regions, std::string_view reference) {
  std::string ref = trimSpace(reference);
  if (!ref.empty()) {
    // This branch does not look at IsActive; only an empty reference is limited to active regions.
    const auto named = matchIDOrName(regions, ref);
    if (named.found != nullptr) return *named.found;
    if (named.ambiguous()) {
      return base::fail(base::newError(ambiguousReference("region", "regions", ref, named, nameAndIDs(named.several),
                                                          "use the exact name or the ID")));
    }
    return base::fail(notFound("region", ref));
  }
  // The pointers refer into the caller's vector, and the chosen region is copied on return.
  std::vector<const Region*> active;
  for (const auto& r : regions) {
    if (r.IsActive) active.push_back(&r);
  }
  if (active.size() == 1) return *active.front();
  if (active.empty()) return base::fail(base::newError("no active region is available"));
  std::vector<std::string> names;
  for (const auto* r : active) names.push_back(r->Name);
  return base::fail(base::newError("several regions are available (" + joinStrings(names, ", ") +
                                   "): choose one with region in zerv.yaml or --region"));
}

}  // namespace zerv
