/*
 * Checks the three cost-limit calls against a fake server: how the nested record is decoded, which
 * body a write sends, and how failures come back. Replies are registered per method on one path,
 * and requests are read back from the server.
 */
#include "cli/pkg/zerv/billing_cost_limit.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using zervtest::Reply;
using CostLimitTest = APITest;

TEST_F(CostLimitTest, ReadSetAndDelete) {
  server.on("GET", "/api/projects/p1/billing/cost-limit",
            Reply::json(200, R"({"data":{"available":true,"currency":"EUR","limit":{"amount":50.5,"action":"stop","updated_by":{"id":"u","name":"U"}},"month_to_date":12.25,"forecast":null,"state":"ok","warning_percent":80}})"));
  auto cl = GetCostLimit(client, ctx, "p1");
  ASSERT_TRUE(cl) << cl.error().message();
  ASSERT_TRUE(cl->Limit.has_value());
  EXPECT_EQ(cl->Limit->Amount, 50.5);
  ASSERT_TRUE(cl->Limit->UpdatedBy.has_value());
  EXPECT_EQ(cl->Limit->UpdatedBy->Name, "U");
  ASSERT_TRUE(cl->MonthToDate.has_value());
  EXPECT_EQ(*cl->MonthToDate, 12.25);
  // A null leaves the optional empty, which keeps an absent forecast apart from a forecast of 0.
  EXPECT_FALSE(cl->Forecast.has_value());
  EXPECT_EQ(cl->WarningPercent, 80);

  server.on("PUT", "/api/projects/p1/billing/cost-limit", Reply::json(200, R"({"data":{"state":"ok"}})"));
  ASSERT_TRUE(SetCostLimit(client, ctx, "p1", 100, "notify", ""));
  // A whole amount is written as 100, not 100.0, and the empty currency is left out.
  EXPECT_EQ(last().body, R"({"amount":100,"action":"notify"})");
  auto set = SetCostLimit(client, ctx, "p1", 9.5, "stop", "USD");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(last().body, R"({"amount":9.5,"action":"stop","currency":"USD"})");
  EXPECT_EQ(set->State, "ok");

  // A 204 without a body must give a record of defaults, not a decoding error.
  server.on("DELETE", "/api/projects/p1/billing/cost-limit", Reply::json(204, ""));
  auto del = DeleteCostLimit(client, ctx, "p1");
  ASSERT_TRUE(del) << del.error().message();
  EXPECT_FALSE(del->Limit.has_value());
  EXPECT_EQ(del->State, "");
}

TEST_F(CostLimitTest, NotFoundIsNotSupportedAndOthersPassThrough) {
  auto missing = GetCostLimit(client, ctx, "p 2");  // unmatched routes answer 404
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::is(missing.error(), ErrNotSupported));
  EXPECT_EQ(last().path, "/api/projects/p%202/billing/cost-limit");

  server.on("PUT", "/api/projects/p1/billing/cost-limit", Reply::json(503, R"({"message":"busy"})"));
  auto failed = SetCostLimit(client, ctx, "p1", 1, "stop", "");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(statusIs(failed.error(), 503));
  // The read answered with 404 and the write answered with 503 make two; a retry of either would
  // raise the count.
  EXPECT_EQ(server.requests().size(), 2u);  // the write is sent once

  // Dots are ordinary characters in a URL, so escaping would not change "..", and the ID check has
  // to refuse it.
  EXPECT_NE(base::as<InvalidIDError>(GetCostLimit(client, ctx, "..").error()), nullptr);
}

}  // namespace
}  // namespace zerv
