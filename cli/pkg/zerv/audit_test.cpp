/*
 * Checks the audit-log calls end to end: how a filter becomes a query, how answers of different
 * shapes are read, and how an export is streamed to its sink. The server tests script an answer,
 * make one call and compare both the result and the request given by last(). Where a test uses
 * server.once, the answers are scripted one at a time, so each listing gets its own shape. The
 * filter encoding is also tested alone, without a server.
 */
#include "cli/pkg/zerv/audit.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "testing/fake_server.hpp"

namespace zerv {
namespace {

using zervtest::Reply;

using AuditTest = APITest;

AuditFilter deployFilter(int perPage) {
  AuditFilter f;
  f.Query = "deploy";
  f.PerPage = perPage;
  return f;
}

TEST(AuditFilterValues, OnlyTheGivenMembers) {
  AuditFilter f;
  f.Query = "deploy";
  f.PerPage = 50;
  // The encoded query is sorted by name, so per_page precedes q although values() sets it last.
  EXPECT_EQ(f.values().encode(), "per_page=50&q=deploy");

  // The values are positional and follow the member order of AuditFilter, so a member added or
  // moved there shifts them. The page size of -1 is not above 0 and leaves no per_page behind.
  AuditFilter all{"a", "b", "c", "d", "e", "f", "2024-01-01", "now", "r", "x y", "t", -1};
  EXPECT_EQ(all.values().encode(),
            "action=b&actor=a&from=2024-01-01&q=x+y&request_id=r&result=f&target=e&target_id=d&target_type=c&"
            "tenant_id=t&to=now");
}

TEST_F(AuditTest, ListReadsEventsPagingAndMeta) {
  // A bare array is accepted as a listing: paging and export flags stay at their defaults, and the
  // numeric actor ID 7 reads as the text "7".
  server.once("GET", "/api/audit-events", Reply::json(200, R"([{"id":"e1","actor":{"type":"user","id":7}}])"));
  auto bare = ListAuditEvents(client, ctx, deployFilter(50));
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(last().query, "per_page=50&q=deploy");
  ASSERT_EQ(bare->Events.size(), 1u);
  EXPECT_EQ(bare->Events[0].Actor.ID.String(), "7");
  EXPECT_EQ(bare->Page.CurrentPage, 0);
  EXPECT_FALSE(bare->CanExport);

  server.once("GET", "/api/audit-events",
              Reply::json(200, R"({"data":[{"id":"e1"},{"id":"e2","target":{"type":"project","id":"p1"}}],"meta":{"current_page":2,"total":9,"can_export":true,"scope":"tenant"}})"));
  // An empty filter must give an empty query, not a list of blank parameters.
  auto page = ListAuditEvents(client, ctx, AuditFilter{});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(last().query, "");
  ASSERT_EQ(page->Events.size(), 2u);
  ASSERT_TRUE(page->Events[1].Target);
  EXPECT_EQ(page->Events[1].Target->ID.String(), "p1");
  EXPECT_EQ(page->Page.CurrentPage, 2);
  EXPECT_EQ(page->Page.Total, 9);
  EXPECT_TRUE(page->CanExport);
  EXPECT_EQ(page->Scope, "tenant");

  // Export flags of the wrong type are left unset; the listing still succeeds.
  server.once("GET", "/api/audit-events", Reply::json(200, R"({"data":null,"meta":{"current_page":3,"can_export":"yes","scope":"org"}})"));
  auto odd = ListAuditEvents(client, ctx, AuditFilter{});
  ASSERT_TRUE(odd) << odd.error().message();
  EXPECT_TRUE(odd->Events.empty());
  EXPECT_FALSE(odd->CanExport);
  EXPECT_EQ(odd->Scope, "");
  EXPECT_EQ(odd->Page.CurrentPage, 3);
  // A null "data" has to leave an empty vector that is written as [], never as null.
  EXPECT_EQ(base::json::marshal(odd->Events), "[]");

  // A 200 status does not save a body that is not JSON; the error names the request whose answer
  // could not be decoded.
  server.once("GET", "/api/audit-events", Reply{.status = 200, .headers = {}, .body = "<html>"});
  auto notJSON = ListAuditEvents(client, ctx, AuditFilter{});
  ASSERT_FALSE(notJSON);
  EXPECT_TRUE(notJSON.error().message().starts_with("decode GET /audit-events")) << notJSON.error().message();
}

TEST_F(AuditTest, OneEventAndUnknownEvent) {
  // The space in the ID is escaped as %20 in the path, unlike the plus sign used in queries.
  server.on("GET", "/api/audit-events/e%201", Reply::json(200, R"({"data":{"id":"e 1","metadata":{"k":[1]}}})"));
  auto e = GetAuditEvent(client, ctx, "e 1");
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(base::json::dump(e->Metadata), R"({"k":[1]})");

  // No answer is scripted for e2, so the server's 404 comes back and must read as not found.
  auto missing = GetAuditEvent(client, ctx, "e2");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotFound(missing.error()));
}

TEST_F(AuditTest, ExportStreamsAndKeepsTheFilter) {
  server.on("GET", "/api/audit-events/export",
            Reply{.status = 200,
                  .headers = {{"Content-Type", "text/csv"}, {"Content-Disposition", "attachment; filename=\"x/audit.csv\""}},
                  .body = "id,action\n1,deploy\n"});
  std::string got;
  Download d{.W = [&got](std::string_view chunk) {
    got.append(chunk);
    return base::Error{};
  }};
  ASSERT_FALSE(ExportAuditEvents(client, ctx, deployFilter(50), "", d));
  // The filter carried a page size of 50, and the export must not send it.
  EXPECT_EQ(last().query, "q=deploy");
  EXPECT_EQ(last().header.get("Accept"), "text/csv, application/json");
  EXPECT_EQ(got, "id,action\n1,deploy\n");
  // Only the last part of the name in Content-Disposition is kept: "x/audit.csv" becomes
  // "audit.csv", so a server cannot choose a directory.
  EXPECT_EQ(d.Filename, "audit.csv");
  // The header line is 10 bytes and the row 9, newlines included, which makes 19.
  EXPECT_EQ(d.Bytes, 19);

  ASSERT_FALSE(ExportAuditEvents(client, ctx, deployFilter(0), "json", d));
  EXPECT_EQ(last().query, "format=json&q=deploy");

  // The sink appends, so the earlier exports' text must go before the check that a refused one
  // writes nothing.
  got.clear();
  Download refused{.W = [&got](std::string_view chunk) {
                     got.append(chunk);
                     // An error from Begin ends the export before W receives a chunk, and it
                     // reaches the caller with its message unchanged.
                     return base::Error{};
                   },
                   .Begin = [](int, const base::http::Header&) { return base::newError("no room"); }};
  auto err = ExportAuditEvents(client, ctx, AuditFilter{}, "csv", refused);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "no room");
  EXPECT_TRUE(got.empty());
}

TEST_F(AuditTest, Settings) {
  server.on("GET", "/api/audit-settings", Reply::json(200, R"({"retention_days":90,"max_days":365,"can_update":true})"));
  server.on("PUT", "/api/audit-settings", Reply::json(200, R"({"retention_days":0,"max_days":365})"));
  auto s = GetAuditSettings(client, ctx);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->RetentionDays, 90);
  EXPECT_TRUE(s->CanUpdate);
  // A retention of 0 is a real setting and must appear in the body instead of being dropped as
  // empty. The answer to the PUT is decoded too, hence the check on MaxDays.
  auto set = SetAuditRetention(client, ctx, 0);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(last().body, R"({"retention_days":0})");
  EXPECT_EQ(set->MaxDays, 365);
}

}  // namespace
}  // namespace zerv
