/*
 * Tests how a region is chosen by reference and how the region calls behave against a fake server.
 * The first two tests build Region lists in memory and call PickRegion directly, checking both the
 * pick and the exact error text. The last one registers canned replies, then goes through
 * ListRegions, FindRegion and GetRegion with a real client, so the order of the calls matters
 * there.
 */
#include "cli/pkg/zerv/regions.hpp"

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup_test_rows.hpp"

namespace zerv {
namespace {

using namespace areatest;

Region region(std::string id, std::string name, bool active) {
  Region r;
  r.ID = std::move(id);
  r.Name = std::move(name);
  r.IsActive = active;
  return r;
}

TEST(Regions, PickByReference) {
  lookuptest::checkRows(lookuptest::sharedRows(), [](const auto& records, const std::string& ref) {
    std::vector<Region> list;
    for (const auto& r : records) list.push_back(region(r.id, r.name, true));
    return lookuptest::outcomeOf(PickRegion(list, ref), &Region::ID);
  });
  // The list is built for clashes: r2 is named "r3", which is also the ID of the next region, and
  // r1 and r3 have names that differ only in case.
  const std::vector<Region> list = {region("r1", "EU-West", false), region("r2", "r3", true),
                                    region("r3", "eu-west", false), region("r4", "Asia", true)};
  struct Case {
    std::string ref, want;
  };
  // An ID wins over an earlier region's name.
  const Case cases[] = {{" eu-west ", "r3"}, {"EU-West", "r1"}, {"r3", "r3"}, {"ASIA", "r4"}, {"r1", "r1"}};
  // " eu-west " is trimmed and then equals r3's name exactly, so r1's "EU-West" does not make it
  // ambiguous. r1 and r3 are inactive, so an explicit reference may pick an inactive region.
  for (const auto& tc : cases) {
    auto r = PickRegion(list, tc.ref);
    EXPECT_TRUE(r) << tc.ref << ": " << r.error().message();
    if (!r) continue;
    EXPECT_EQ(r->ID, tc.want) << tc.ref;
  }
  // This spelling equals neither name exactly, so both case-insensitive matches remain and are
  // reported in list order.
  auto several = PickRegion(list, "Eu-wEst");
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error().message(), R"(region "Eu-wEst" is ambiguous: it matches several regions without regard )"
                                       R"(to case (EU-West (r1), eu-west (r3)); use the exact name or the ID)");
  // The error quotes the trimmed reference, "mars" without its spaces.
  auto none = PickRegion(list, "  mars ");
  ASSERT_FALSE(none);
  ASSERT_NE(base::as<NotFoundError>(none.error()), nullptr);
  EXPECT_EQ(none.error().message(), "region \"mars\" not found");
}

TEST(Regions, PickTheOnlyActiveOne) {
  // A reference of blanks counts as no reference, and then only active regions compete: b wins
  // over two inactive ones.
  auto one = PickRegion({region("a", "a", false), region("b", "b", true), region("c", "c", false)}, "  ");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->ID, "b");
  for (const auto& list : {std::vector<Region>{}, std::vector<Region>{region("a", "a", false)}}) {
    auto r = PickRegion(list, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no active region is available");
  }
  // With two active regions there is no default. The message lists names, not the IDs 1 and 2, and
  // the error must not pass for a not-found one.
  auto several = PickRegion({region("1", "a", true), region("2", "b", true)}, "");
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error().message(),
            "several regions are available (a, b): choose one with region in zerv.yaml or --region");
  EXPECT_EQ(base::as<NotFoundError>(several.error()), nullptr);
}

TEST(Regions, Calls) {
  API api;
  // The one-time reply is used up by ListRegions, so FindRegion below gets the lasting reply with
  // r1. An answer without "data" must give an empty list, not an error.
  api.server.once("GET", "/api/knative-regions", json(R"({"meta":{}})"));
  api.server.on("GET", "/api/knative-regions", json(R"({"data":[{"id":"r1","name":"eu","is_active":true}]})"));
  api.server.on("GET", "/api/knative-regions/r1", json(R"({"data":{"id":"r1","region_status":"draining"}})"));
  auto c = api.client();
  auto empty = ListRegions(c, bg());
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->empty());
  auto found = FindRegion(c, bg(), "");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->ID, "r1");
  auto one = GetRegion(c, bg(), "r1");
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(one->Status(), "draining");
  // Only r1 has a reply registered, so asking for r2 must end as a not-found error.
  auto missing = GetRegion(c, bg(), "r2");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotFound(missing.error()));
}

}  // namespace
}  // namespace zerv
