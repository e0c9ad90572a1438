/*
 * Runs the three metrics calls against the fixture's fake server and checks both the query sent
 * and the decoded figures. Replies are registered with on, so one reply serves several calls in a
 * test, and last() gives the most recent request. Two tests also marshal a value to fix how absent
 * figures are written.
 */
#include "cli/pkg/zerv/metrics.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "testing/fake_server.hpp"

namespace zerv {
namespace {

using zervtest::Reply;

using MetricsTest = APITest;

TEST_F(MetricsTest, SummaryPeriodAndWholeAnswer) {
  // The path is registered in escaped form because the project ID "p/1" must arrive as one
  // segment.
  server.on("GET", "/api/projects/p%2F1/metrics/summary",
            Reply::json(200, R"({"metrics":{"period_days":30,"avg_cpu":"0.25","max_cpu":null,"sample_count":4},"sessions":{"total_duration_ms":9000000000}})"));
  struct Case {
    int days;
    std::string query;
  } cases[] = {{30, "period=30d"}, {0, ""}, {-2, ""}};
  for (const auto& tc : cases) {
    auto s = ProjectMetricsSummary(client, ctx, "p/1", tc.days);
    EXPECT_TRUE(s) << s.error().message();
    // Skipping to the next case keeps a failed result from being read and still lets the remaining
    // cases run.
    if (!s) continue;
    EXPECT_EQ(last().query, tc.query) << tc.days;
    EXPECT_EQ(s->Metrics.PeriodDays, 30);
    EXPECT_TRUE(s->Metrics.AvgCPU);
    if (!s->Metrics.AvgCPU) continue;
    // The server may send a figure as a string: "0.25" reads as 0.25, while null leaves the
    // optional empty.
    EXPECT_DOUBLE_EQ(s->Metrics.AvgCPU->value, 0.25);
    EXPECT_FALSE(s->Metrics.MaxCPU);
    // Nine billion does not fit in 32 bits, so this guards the 64-bit field.
    EXPECT_EQ(s->Sessions.TotalDurationMS, 9000000000);
  }
}

TEST_F(MetricsTest, DeploymentQuickFlagAndCamelCaseKeys) {
  server.on("GET", "/api/projects/p1/deployments/d1/metrics",
            Reply::json(200, R"({"cpu":0.5,"memory":"128","cpuAvg1h":0.4})"));
  auto slow = GetDeploymentMetrics(client, ctx, "p1", "d1", false);
  ASSERT_TRUE(slow) << slow.error().message();
  EXPECT_EQ(last().query, "");
  auto quick = GetDeploymentMetrics(client, ctx, "p1", "d1", true);
  ASSERT_TRUE(quick);
  EXPECT_EQ(last().query, "quick=1");
  ASSERT_TRUE(quick->MemoryMB && quick->CPUAvg1h);
  EXPECT_DOUBLE_EQ(quick->MemoryMB->value, 128);
  EXPECT_DOUBLE_EQ(quick->CPUAvg1h->value, 0.4);
  // Memory was read from the string "128" but is written as a number. The absent rps is written as
  // null, while the absent memAvg1h is left out because its field has kOmitEmpty.
  EXPECT_EQ(base::json::marshal(*quick), R"({"cpu":0.5,"memory":128,"rps":null,"cpuAvg1h":0.4})");
}

TEST_F(MetricsTest, HistorySendsInstantsInUTC) {
  // A null data value must read as an empty series, not fail the decode.
  server.on("GET", "/api/projects/p1/metrics/history",
            Reply::json(200, R"({"data":null,"granularity":"hour","from":"a","to":"b"})"));
  auto from = base::ParseRFC3339("2024-05-01T17:00:00.75+05:00");
  auto to = base::ParseRFC3339("2024-05-02T05:30:00+05:00");
  ASSERT_TRUE(from && to);
  auto h = ProjectMetricsHistory(client, ctx, "p1", *from, *to, "");
  ASSERT_TRUE(h) << h.error().message();
  // Five hours come off each instant, so 05:30 becomes 00:30 on the same day. The .75 is cut, not
  // rounded up to the next second.
  EXPECT_EQ(last().query, "from=2024-05-01T12%3A00%3A00Z&to=2024-05-02T00%3A30%3A00Z");
  EXPECT_TRUE(h->Data.empty());
  EXPECT_EQ(h->Granularity, "hour");

  ASSERT_TRUE(ProjectMetricsHistory(client, ctx, "p1", base::Time{}, base::Time{}, "day"));
  EXPECT_EQ(last().query, "from=1970-01-01T00%3A00%3A00Z&granularity=day&to=1970-01-01T00%3A00%3A00Z");

  MetricPoint p;
  EXPECT_EQ(base::json::marshal(p),
            R"({"recorded_at":"","cpu_cores":null,"memory_mb":null,"rps":null,"concurrency":null,"pod_count":null,"cold_starts":null})");
}

}  // namespace
}  // namespace zerv
