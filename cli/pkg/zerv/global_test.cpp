/*
 * Drives the placement and global DNS calls against a fake HTTP server and checks both directions:
 * the path and body each request carries, and how the answer or the failure comes back. Most tests
 * register a route, make the call, then compare the decoded record or the last recorded request.
 * Routes left unregistered stand for an API without the feature, which is how the not-found cases
 * are produced. The final test needs no server, since it covers the plain functions that judge a
 * placement already in memory.
 */
#include "cli/pkg/zerv/global.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "testing/fake_server.hpp"

namespace zerv {
namespace {

using zervtest::Reply;

using GlobalTest = APITest;

// The primary region stands second on purpose: a lookup that simply took the first region would
// give r1 instead of r2. The text is served both inside a "data" wrapper and bare, so both answer
// forms are covered.
constexpr const char* kPlacement =
    R"({"mode":"ha","failover":"automatic","primary_region_id":"r2","regions":[{"region_id":"r1","role":"replica"},{"region_id":"r2","role":"primary"}]})";

// The slash in "a/b" has to travel as %2F, or the ID would split into two path segments and miss
// the route. The ID ".." must be refused before anything is sent, which is why the request count
// stays at 1 after two calls.
TEST_F(GlobalTest, PlacementPathEscapesTheProjectID) {
  server.on("GET", "/api/projects/a%2Fb/global", Reply::json(200, std::string(R"({"data":)") + kPlacement + "}"));
  auto g = GetProjectGlobal(client, ctx, "a/b");
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->Mode, "ha");
  ASSERT_NE(Primary(&*g), nullptr);
  EXPECT_EQ(Primary(&*g)->RegionID, "r2");
  EXPECT_FALSE(GetProjectGlobal(client, ctx, ".."));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(GlobalTest, ChangeBodies) {
  server.on("PUT", "/api/projects/p1/global", Reply::json(200, kPlacement));
  server.on("POST", "/api/projects/p1/global/failover", Reply::json(200, kPlacement));
  server.on("POST", "/api/projects/p1/global/sync", Reply::json(202, ""));

  GlobalUpdateInput mode;
  mode.Mode = "proximity";
  ASSERT_TRUE(UpdateProjectGlobal(client, ctx, "p1", mode));
  EXPECT_EQ(last().body, R"({"mode":"proximity"})");
  // An unset optional and an empty one differ: Mode is nullopt and vanishes from the body, while
  // Failover holds "" and is sent as such. The region list keeps its order, r1 before r3.
  ASSERT_TRUE(UpdateProjectGlobal(
      client, ctx, "p1",
      GlobalUpdateInput{.Mode = std::nullopt, .Failover = "", .PrimaryRegionID = "r1", .RegionIDs = {"r1", "r3"}}));
  EXPECT_EQ(last().body, R"({"failover":"","primary_region_id":"r1","region_ids":["r1","r3"]})");

  // An empty region ID leaves the choice to the API, so the body must be {} and not a region_id
  // with an empty value.
  auto g = FailoverProjectGlobal(client, ctx, "p1", "");
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->PrimaryRegionID, "r2");
  EXPECT_EQ(last().body, "{}");
  ASSERT_TRUE(FailoverProjectGlobal(client, ctx, "p1", "r1"));
  EXPECT_EQ(last().body, R"({"region_id":"r1"})");

  // A base::Error converts to true on failure, so EXPECT_FALSE here means the sync succeeded, even
  // with a 202 and an empty answer. A request without a body must not announce a content type
  // either.
  EXPECT_FALSE(SyncProjectGlobal(client, ctx, "p1"));
  EXPECT_EQ(last().body, "");
  EXPECT_FALSE(last().header.has("Content-Type"));
}

// Nothing is registered at first, so each call meets a 404. The project call must hand it on as a
// plain not-found error, while the global DNS calls turn it into ErrNotSupported.
TEST_F(GlobalTest, NotFoundPerArea) {
  auto g = GetProjectGlobal(client, ctx, "p1");
  ASSERT_FALSE(g);
  EXPECT_TRUE(IsNotFound(g.error()));
  EXPECT_FALSE(base::is(g.error(), ErrNotSupported));

  EXPECT_TRUE(base::is(GetGlobalDNS(client, ctx).error(), ErrNotSupported));
  EXPECT_TRUE(base::is(SyncGlobalDNS(client, ctx), ErrNotSupported));
  EXPECT_TRUE(base::is(GetRegionGlobalDNS(client, ctx, "r1").error(), ErrNotSupported));
  EXPECT_TRUE(base::is(EnableRegionGlobalDNS(client, ctx, "r1").error(), ErrNotSupported));
  EXPECT_TRUE(base::is(DisableRegionGlobalDNS(client, ctx, "r1").error(), ErrNotSupported));
  EXPECT_TRUE(base::is(ReloadRegionGeoIP(client, ctx, "r1").error(), ErrNotSupported));

  // Only a 404 means unsupported; a 500 must keep its status so that a server failure isn't
  // mistaken for an absent feature.
  server.on("GET", "/api/global-dns", Reply::json(500, R"({"message":"boom"})"));
  auto dns = GetGlobalDNS(client, ctx);
  ASSERT_FALSE(dns);
  EXPECT_TRUE(statusIs(dns.error(), 500));
  EXPECT_FALSE(base::is(dns.error(), ErrNotSupported));
}

TEST_F(GlobalTest, RegionDNSBareOrWrappedReadsTheServerAtTheTop) {
  // The server's members and "eligible" share one level, because RegionGlobalDNS joins its own
  // fields to those of its base. A null "reachable" must read as unknown, not as false.
  const std::string server1 =
      R"({"region_id":"r1","region_name":"eu","status":"installing","address":"1.2.3.4","reachable":null,)"
      R"("synced_at":"2026-01-02T03:04:05Z","geoip":{"source":"maxmind","status":"ok"},"eligible":true})";
  server.once("GET", "/api/knative-regions/r%201/global-dns", Reply::json(200, server1));
  server.once("POST", "/api/knative-regions/r%201/global-dns", Reply::json(200, R"({"data":)" + server1 + "}"));
  // Both functions have the same signature, so one loop checks the bare GET answer and the wrapped
  // POST answer with the same expectations. The space in "r 1" becomes %20 in the path.
  for (auto* call : {&GetRegionGlobalDNS, &EnableRegionGlobalDNS}) {
    auto r = (*call)(client, ctx, "r 1");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->RegionID, "r1");
    EXPECT_EQ(r->Status, "installing");
    EXPECT_FALSE(r->Reachable.has_value());
    ASSERT_TRUE(r->SyncedAt.has_value());
    EXPECT_EQ(base::FormatRFC3339(*r->SyncedAt), "2026-01-02T03:04:05Z");
    ASSERT_TRUE(r->GeoIP.has_value());
    EXPECT_EQ(r->GeoIP->Source, "maxmind");
    EXPECT_TRUE(r->Eligible);
  }

  // A malformed time must fail the whole decode, with a prefix saying what was being read, rather
  // than pass as an absent time.
  server.once("GET", "/api/knative-regions/r1/global-dns", Reply::json(200, R"({"synced_at":"yesterday"})"));
  auto bad = GetRegionGlobalDNS(client, ctx, "r1");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("decode global DNS of the region: ")) << bad.error().message();
}

TEST_F(GlobalTest, GeoIPBodies) {
  server.on("PUT", "/api/knative-regions/r1/global-dns/geoip", Reply::json(200, R"({"region_id":"r1"})"));
  server.on("POST", "/api/knative-regions/r1/global-dns/geoip/reload", Reply::json(200, R"({"region_id":"r1"})"));
  // With an empty URL the "url" key is left out altogether; it appears in the body once a URL is
  // given.
  ASSERT_TRUE(SetRegionGeoIP(client, ctx, "r1", "db-ip", ""));
  EXPECT_EQ(last().body, R"({"source":"db-ip"})");
  ASSERT_TRUE(SetRegionGeoIP(client, ctx, "r1", "url", "https://x/db.mmdb"));
  EXPECT_EQ(last().body, R"({"source":"url","url":"https://x/db.mmdb"})");
  ASSERT_TRUE(ReloadRegionGeoIP(client, ctx, "r1"));
  EXPECT_EQ(last().body, "");
}

TEST_F(GlobalTest, OrganisationDNS) {
  server.on("GET", "/api/global-dns",
            Reply::json(200, R"({"data":{"zone":"g.example","delegation":{"records":[{"type":"NS","value":"ns1"}],"status":"ok"},)"
                             R"("servers":[{"region_id":"r1","reachable":true}],"last_sync_at":null}})"));
  auto dns = GetGlobalDNS(client, ctx);
  ASSERT_TRUE(dns) << dns.error().message();
  EXPECT_EQ(dns->Zone, "g.example");
  ASSERT_EQ(dns->Delegation.Records.size(), 1u);
  EXPECT_EQ(dns->Delegation.Records[0].Value, "ns1");
  ASSERT_EQ(dns->Servers.size(), 1u);
  // Comparing the optional with true also fails when it is unset, so this covers presence and
  // value together.
  EXPECT_EQ(dns->Servers[0].Reachable, true);
  EXPECT_FALSE(dns->LastSyncAt.has_value());
}

// A certificate without expiry (RFC 5280's 9999-12-31T23:59:59Z) and a GeoIP check that never ran (Go's
// zero time) read like any other time.
TEST_F(GlobalTest, OrganisationDNSTimesOfEveryYear) {
  // The last_sync_at value lies just beyond what a signed 64-bit count of nanoseconds since 1970
  // can hold (that ends on 2262-04-11), so a time kept that way would overflow here.
  server.on("GET", "/api/global-dns",
            Reply::json(200, R"({"data":{"zone":"g.example","servers":[{"region_id":"r1","tls_status":"ok",)"
                             R"("tls_expires_at":"9999-12-31T23:59:59Z","synced_at":"2026-01-02T03:04:05Z",)"
                             R"("geoip":{"source":"maxmind","status":"ok","checked_at":"0001-01-01T00:00:00Z"}}],)"
                             R"("last_sync_at":"2262-04-12T00:00:00Z"}})"));
  auto dns = GetGlobalDNS(client, ctx);
  ASSERT_TRUE(dns) << dns.error().message();
  ASSERT_EQ(dns->Servers.size(), 1u);
  const GlobalDNSServer& s = dns->Servers[0];
  // Stops the test before the optionals below are dereferenced while empty.
  ASSERT_TRUE(s.TLSExpiresAt && s.SyncedAt && s.GeoIP && s.GeoIP->CheckedAt && dns->LastSyncAt);
  EXPECT_EQ(base::FormatRFC3339(*s.TLSExpiresAt), "9999-12-31T23:59:59Z");
  EXPECT_TRUE(s.SyncedAt->before(*s.TLSExpiresAt));
  EXPECT_EQ(base::FormatRFC3339(*s.GeoIP->CheckedAt), "0001-01-01T00:00:00Z");
  EXPECT_EQ(base::FormatRFC3339(*dns->LastSyncAt), "2262-04-12T00:00:00Z");
}

TEST(GlobalPlacement, PrimaryAndIsGlobal) {
  ProjectGlobal g;
  // No region has the ID "gone", so the role alone decides: r2 and r3 are both marked primary and
  // the earlier one, r2, wins.
  g.PrimaryRegionID = "gone";
  g.Regions = {GlobalRegion{}, GlobalRegion{}, GlobalRegion{}};
  g.Regions[0].RegionID = "r1";
  g.Regions[1].RegionID = "r2";
  g.Regions[1].Role = "primary";
  g.Regions[2].RegionID = "r3";
  g.Regions[2].Role = "primary";
  EXPECT_EQ(Primary(&g)->RegionID, "r2");
  g.PrimaryRegionID = "r3";
  EXPECT_EQ(Primary(&g)->RegionID, "r2");  // the role of an earlier region counts first
  g.Regions[1].Role = "replica";
  EXPECT_EQ(Primary(&g)->RegionID, "r3");
  // With no matching ID and no primary role left, the result is nullptr, as it is for a missing
  // placement.
  g.PrimaryRegionID = "none";
  g.Regions[2].Role = "";
  EXPECT_EQ(Primary(&g), nullptr);
  EXPECT_EQ(Primary(nullptr), nullptr);
  EXPECT_EQ(Primary(std::optional<ProjectGlobal>{}), nullptr);

  Project p;
  EXPECT_FALSE(IsGlobal(nullptr));
  EXPECT_FALSE(IsGlobal(p));
  // The comparison is case-sensitive, so "Global" doesn't count.
  p.Placement = "Global";
  EXPECT_FALSE(IsGlobal(p));
  p.Placement = "global";
  EXPECT_TRUE(IsGlobal(p));
  p.Placement = "regional";
  // An empty global record is enough by itself, even though the placement says "regional".
  p.Global = ProjectGlobal{};
  EXPECT_TRUE(IsGlobal(p));
}

}  // namespace
}  // namespace zerv
