/*
 * Exercises the region's tracing and data-service calls against a scripted HTTP server. Each test
 * registers answers by method and path, makes a call, then compares the decoded result and, where
 * the request matters, the query or body the server last received. Answers registered with once
 * are used up before the standing answer registered with on, which lets the wait test play a
 * sequence of polls. Scenarios inside a test share the server, so server.clear() drops the earlier
 * routes before a new set is registered.
 */
#include "cli/pkg/zerv/region_services.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"

namespace zerv {
namespace {

using zervtest::Reply;
using RegionServicesTest = APITest;

TEST_F(RegionServicesTest, DataServicesListOrderAndNames) {
  // The slash in region "r/1" has to arrive as %2F. Unescaped, it would split the region into two
  // path segments and miss this route.
  server.on("GET", "/api/knative-regions/r%2F1/data-services",
            Reply::json(200, R"({"data":{"region_id":"r1","namespace":"ns","services":{)"
                             R"("postgres":{"service":"postgres","status":"ready"},"kv":{"status":"ready"},)"
                             R"("zeta":{"service":"zeta","config":[]},"alpha":{"service":"alpha","config":{"size":1}}},)"
                             R"("region_redis":{"mode":"managed","has_password":true}},"abilities":{"manage":true}})"));
  auto l = GetRegionDataServices(client, ctx, "r/1", true);
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_EQ(last().query, "live=1");
  std::vector<std::string> names;
  for (const auto& s : l->Services) names.push_back(s.Service);
  // The answer lists postgres first and zeta before alpha, so this order comes from the client's
  // sorting. The kv entry carries no "service" member, so its name has to come from its key.
  EXPECT_EQ(names, (std::vector<std::string>{"kv", "postgres", "alpha", "zeta"}));
  EXPECT_TRUE(l->Connected);
  EXPECT_TRUE(l->CanManage);
  EXPECT_EQ(l->Namespace, "ns");
  ASSERT_TRUE(l->RegionRedis);
  EXPECT_TRUE(l->RegionRedis->HasPassword);
  ASSERT_NE(l->Service("alpha"), nullptr);
  EXPECT_EQ(l->Service("alpha")->Config.size(), 1u);
  // zeta's config is an array. It is read as an empty map and does not make the whole list fail.
  EXPECT_TRUE(l->Service("zeta")->Config.empty());
  EXPECT_EQ(l->Service("object"), nullptr);

  server.clear();
  // Null data is a successful answer: Connected stays false and the region ID is filled from the
  // argument. The ability "1", a text, still counts as true.
  server.on("GET", "/api/knative-regions/r2/data-services", Reply::json(200, R"({"data":null,"abilities":{"manage":"1"}})"));
  auto empty = GetRegionDataServices(client, ctx, "r2", false);
  ASSERT_TRUE(empty) << empty.error().message();
  // Without live the query is left out altogether; live=0 is not sent.
  EXPECT_EQ(last().query, "");
  EXPECT_FALSE(empty->Connected);
  EXPECT_TRUE(empty->CanManage);
  EXPECT_EQ(empty->RegionID, "r2");
  EXPECT_TRUE(empty->Services.empty());
  EXPECT_NE(base::json::marshal(*empty).find(R"("services":[])"), std::string::npos);

  // Data of the wrong type is an error, unlike null data above.
  server.clear();
  server.on("GET", "/api/knative-regions/r2/data-services", Reply::json(200, R"({"data":"x"})"));
  EXPECT_FALSE(GetRegionDataServices(client, ctx, "r2", false));
}

TEST_F(RegionServicesTest, TracingBodiesAndMessages) {
  server.on("PUT", "/api/observability/regions/r1/tracing",
            Reply::json(200, R"({"data":{"region_id":"r1","status":"installing","export_header_names":["X-Key"]},"message":"saved"})"));
  RegionTracingInput in;
  in.Mode = "tempo";
  // An optional that holds an empty text is still set, so "tempo_url":"" goes into the body while
  // the unset members stay out.
  in.TempoURL = "";
  auto t = SetRegionTracing(client, ctx, "r1", in);
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(last().body, R"({"mode":"tempo","tempo_url":""})");
  EXPECT_EQ(t->Message, "saved");
  EXPECT_EQ(t->Tracing.ExportHeaderNames, std::vector<std::string>{"X-Key"});

  in.TempoURL.reset();
  in.ExportHeaders = std::map<std::string, std::string>{{"X-Key", "v"}};
  // Zero is sent because the optional holds a value. Install is a plain bool, so its false was
  // dropped from the first body.
  in.RetentionHours = 0;
  in.Install = true;
  ASSERT_TRUE(SetRegionTracing(client, ctx, "r1", in));
  EXPECT_EQ(last().body, R"({"mode":"tempo","export_headers":{"X-Key":"v"},"retention_hours":0,"install":true})");

  // This answer has no "data" at all; the removal needs only the message.
  server.on("DELETE", "/api/observability/regions/r1/tracing", Reply::json(200, R"({"message":"removed"})"));
  auto m = RemoveRegionTracing(client, ctx, "r1");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, "removed");
}

TEST_F(RegionServicesTest, InstallTakesTheTopLevelMessage) {
  struct Case {
    const char* answer;
    const char* message;
  };
  // The second case has a message only inside "data", and the result stays empty: the inner text
  // is not a fallback.
  for (const Case& tc : {Case{R"({"message":"queued","data":{"service":"kv","status":"installing","message":"inner"}})", "queued"},
                         Case{R"({"data":{"service":"kv","status":"installing","message":"inner"}})", ""}}) {
    server.clear();
    server.on("POST", "/api/knative-regions/r1/data-services/kv", Reply::json(200, tc.answer));
    server.on("DELETE", "/api/knative-regions/r1/data-services/kv", Reply::json(200, tc.answer));
    auto in = InstallDataService(client, ctx, "r1", "kv", std::nullopt);
    ASSERT_TRUE(in) << in.error().message();
    EXPECT_EQ(last().body, "{}");
    EXPECT_EQ(in->Message, tc.message);
    auto out = UninstallDataService(client, ctx, "r1", "kv");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Message, tc.message);
  }
  // The routes of the last loop pass are still registered, so this call needs none of its own.
  ASSERT_TRUE(InstallDataService(client, ctx, "r1", "kv", std::map<std::string, Json>{{"size", 2}}));
  EXPECT_EQ(last().body, R"({"size":2})");
  EXPECT_FALSE(InstallDataService(client, ctx, "r1", "", std::nullopt));
}

TEST_F(RegionServicesTest, Waits) {
  // Tracing: installing goes on, error fails with the whole message, anything else ends.
  server.once("GET", "/api/observability/regions/r1/tracing", Reply::json(200, R"({"data":{"status":"installing"}})"));
  // Two polls see "installing" but seen ends up with one entry: a repeated status is reported
  // once.
  server.once("GET", "/api/observability/regions/r1/tracing", Reply::json(200, R"({"data":{"status":"installing"}})"));
  server.on("GET", "/api/observability/regions/r1/tracing",
            Reply::json(200, R"({"data":{"status":"error","status_message":"line 1\nline 2"}})"));
  std::vector<std::string> seen;
  auto t = WaitRegionTracing(client, ctx, "r1", "eu", areatest::fastWait(&seen));
  // The last state comes back together with the error, so a caller can still show it.
  ASSERT_TRUE(t.tracing);
  EXPECT_EQ(t.err.message(), "tracing install of region eu failed: line 1\nline 2");
  EXPECT_EQ(seen, std::vector<std::string>{"installing"});

  server.clear();
  // Every poll answers "installing", so the timeout is the one thing that can end this wait.
  server.on("GET", "/api/observability/regions/r1/tracing", Reply::json(200, R"({"data":{"status":"installing"}})"));
  auto slow = WaitRegionTracing(client, ctx, "r1", "eu", areatest::timeoutWait());
  ASSERT_NE(base::as<TimeoutError>(slow.err), nullptr);
  EXPECT_NE(slow.err.message().find("waiting for the tracing backend of eu (last status: installing)"), std::string::npos);

  server.clear();
  // "uninstalling" is not "installing", so the tracing wait ends at once and without an error.
  server.on("GET", "/api/observability/regions/r1/tracing", Reply::json(200, R"({"data":{"status":"uninstalling"}})"));
  EXPECT_FALSE(WaitRegionTracing(client, ctx, "r1", "eu", areatest::fastWait()).err);

  // Data service.
  struct Case {
    const char* services;
    const char* err;
  };
  // Each case polls twice: first kv is "installing", then the case's services are served.
  for (const Case& tc : {Case{R"({"object":{"status":"ready"}})", R"(data service "kv" not found)"},
                         Case{R"({"kv":{"status":"not_installed"}})", ""},
                         Case{R"({"kv":{"status":"error","status_message":"disk full"}})",
                              "data service kv of eu failed: disk full"}}) {
    server.clear();
    server.once("GET", "/api/knative-regions/r1/data-services",
                Reply::json(200, R"({"data":{"services":{"kv":{"status":"installing"}}}})"));
    server.on("GET", "/api/knative-regions/r1/data-services",
              Reply::json(200, std::string(R"({"data":{"services":)") + tc.services + "}}"));
    std::vector<std::string> progress;
    auto w = WaitDataService(client, ctx, "r1", "eu", "kv", areatest::fastWait(&progress));
    EXPECT_EQ(w.err.message(), tc.err) << tc.services;
    EXPECT_EQ(progress, std::vector<std::string>{"installing"});
    // In the not-found case the first poll did see kv, yet the result is empty: the earlier state
    // is dropped.
    EXPECT_EQ(w.service.has_value(), std::string(tc.err).find("not found") == std::string::npos);
  }
}

}  // namespace
}  // namespace zerv
