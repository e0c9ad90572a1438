/*
 * Tests the tolerant decoding of Residency and the three policy calls. The decoding test needs no
 * server; the others register replies on the fixture's fake server, call through its client and
 * then look at the decoded result, the body last sent or the list of requests.
 */
#include "cli/pkg/zerv/residency_policy.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "testing/fake_server.hpp"

namespace zerv {
namespace {

using zervtest::Reply;

using ResidencyTest = APITest;

// Each row gives a body and the lists expected from it; null, a string or an object in place of a
// list must read as an empty list.
TEST(ResidencyDecoding, ToleratesMalformedLists) {
  struct Case {
    std::string body;
    std::vector<std::string> regionIDs, locations;
    std::size_t regions;
  } cases[] = {
      {R"({"allowed_region_ids":null,"allowed_locations":["eu"]})", {}, {"eu"}, 0},
      {R"({"allowed_region_ids":"r1","allowed_locations":{"a":1}})", {}, {}, 0},
      {R"({"allowed_region_ids":["r1",2,null,"r2"],"regions":[{"id":"r1","allowed":true}]})", {"r1", "r2"}, {}, 1},
      {R"({"regions":null,"tenant_id":null})", {}, {}, 0},
  };
  for (const auto& tc : cases) {
    auto r = base::json::unmarshal<Residency>(tc.body);
    EXPECT_TRUE(r) << tc.body << ": " << r.error().message();
    if (!r) continue;
    EXPECT_EQ(r->AllowedRegionIDs, tc.regionIDs) << tc.body;
    EXPECT_EQ(r->AllowedLocations, tc.locations) << tc.body;
    EXPECT_EQ(r->Regions.size(), tc.regions) << tc.body;
    // One row sends a null tenant_id and the others none at all; both must read as empty text.
    EXPECT_EQ(r->TenantID, "");
  }
  // The tolerance ends at the regions member, where a string instead of a list must fail.
  EXPECT_FALSE(base::json::unmarshal<Residency>(R"({"regions":"x"})"));
}

TEST_F(ResidencyTest, GetResidencyReadsData) {
  server.on("GET", "/api/residency",
            Reply::json(200, R"({"data":{"tenant_id":"t1","restricted":true,"allowed_region_ids":["r1"],"default_region_id":"r1","regions":[{"id":"r1","name":"eu","data_location":"EU","allowed":true}]}})"));
  auto r = GetResidency(client, ctx);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->TenantID, "t1");
  EXPECT_TRUE(r->Restricted);
  EXPECT_EQ(r->DefaultRegionID, "r1");
  EXPECT_EQ(r->AllowedRegionIDs, std::vector<std::string>{"r1"});
  ASSERT_EQ(r->Regions.size(), 1u);
  EXPECT_EQ(r->Regions[0].DataLocation, "EU");
}

TEST_F(ResidencyTest, TenantPolicyReadAndChange) {
  // A limit of 0 and a null limit must stay apart: 0 is a value that is set, null leaves the
  // optional empty.
  const char* answer = R"({"data":{"tenant_id":"t 1","gate_mode":"block","gate_max_high":null,"gate_max_critical":0,"abilities":{"gate":true}}})";
  // The replies are registered under the escaped path, so they match only if the space in "t 1" is
  // sent as %20.
  server.on("GET", "/api/tenants/t%201/security-policy", Reply::json(200, answer));
  server.on("PUT", "/api/tenants/t%201/security-policy", Reply::json(200, answer));
  auto p = GetTenantSecurityPolicy(client, ctx, "t 1");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->GateMaxCritical, 0);
  EXPECT_FALSE(p->GateMaxHigh);
  EXPECT_TRUE(p->Abilities.Gate);

  // The null must reach the server as a member of the body, not be dropped as empty.
  TenantSecurityPolicyChange change{{"gate_max_high", nullptr}};
  ASSERT_TRUE(UpdateTenantSecurityPolicy(client, ctx, "t 1", change));
  EXPECT_EQ(last().body, R"({"gate_max_high":null})");
  ASSERT_TRUE(UpdateTenantSecurityPolicy(client, ctx, "t 1", std::nullopt));
  EXPECT_EQ(last().body, "null");

  // Clearing removes the earlier requests, so the empty list checked afterwards shows that nothing
  // was sent for "..".
  server.clear();
  EXPECT_FALSE(GetTenantSecurityPolicy(client, ctx, ".."));
  EXPECT_TRUE(server.requests().empty());

  // The area's own check names the tenant (the client's general path check would stop "..", but
  // not an empty tenant).
  for (const char* tenant : {"", ".."}) {
    // The error is read without testing the result first, since both tenants must fail. It has to
    // carry the kind of ID and the value exactly as passed.
    auto err = UpdateTenantSecurityPolicy(client, ctx, tenant, std::nullopt).error();
    const auto* bad = base::as<InvalidIDError>(err);
    EXPECT_NE(bad, nullptr) << tenant << ": " << err.message();
    if (bad == nullptr) continue;
    EXPECT_EQ(bad->What, "tenant");
    EXPECT_EQ(bad->Value, tenant);
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace zerv
