/*
 * Runs the workflow app, signing key and usage calls against a scripted HTTP server and checks
 * both the decoded answers and the requests that were sent. Replies are registered before the
 * calls they answer. Request checks read last() straight after a call, because the next request
 * would take its place. The environment scope is added by wrapping ctx for a single call, so the
 * shared ctx stays unscoped and both forms can be tested side by side.
 */
#include "cli/pkg/zerv/workflow_app.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/pkg/zerv/areas_test_support.hpp"

namespace zerv {
namespace {

using areatest::jsonBody;
using nlohmann::json;
using zervtest::Reply;

using WorkflowAppTest = APITest;

TEST_F(WorkflowAppTest, ReadAndSetTheEndpoint) {
  server.on("GET", "/api/projects/p1/workflows/app",
            Reply::json(200, R"({"data":{"project_id":"p1","endpoint_url":"https://fn","key_fingerprint":"ab:cd"}})"));
  server.on("PATCH", "/api/projects/p1/workflows/app",
            Reply::json(200, R"({"data":{"project_id":"p1","endpoint_url":"https://x","endpoint_override":"https://x"}})"));

  auto app = GetWorkflowApp(client, WithWorkflowEnvironment(ctx, "dev"), "p1");
  ASSERT_TRUE(app) << app.error().message();
  EXPECT_EQ(app->KeyFingerprint, "ab:cd");
  // The reply has no queue_bridge, so the optional stays unset, which differs from a bridge that
  // is present but disabled.
  EXPECT_FALSE(app->QueueBridge.has_value());
  EXPECT_EQ(last().query, "environment=dev");

  auto set = SetWorkflowEndpoint(client, ctx, "p1", "https://x");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->EndpointOverride, "https://x");
  EXPECT_EQ(jsonBody(last()), json::parse(R"({"endpoint_url":"https://x"})"));
  // An empty endpoint must go out as an explicit JSON null, neither "" nor a missing key, and the
  // scope joins it in the same body.
  ASSERT_TRUE(SetWorkflowEndpoint(client, WithWorkflowEnvironment(ctx, "dev"), "p1", ""));
  EXPECT_EQ(jsonBody(last()), json::parse(R"({"endpoint_url":null,"environment":"dev"})"));

  // A project ID goes into the path unescaped, so one with a slash has to be refused. The count of
  // 3 (one GET, two PATCHes) shows that no request went out for it.
  EXPECT_FALSE(GetWorkflowApp(client, ctx, "p/1"));
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(WorkflowAppTest, RotateAndSigningKey) {
  server.on("POST", "/api/projects/p1/workflows/app/rotate-key",
            Reply::json(200, R"({"message":"rotated","data":{"project_id":"p1","key_fingerprint":"new"}})"));
  // The two one-time replies for this path are used up in order: the first call below gets "sk_1",
  // the second the empty key.
  server.once("GET", "/api/projects/p1/workflows/app/signing-key",
              Reply::json(200, R"({"signing_key":"sk_1","env":"ZERV_WORKFLOW_KEY","fingerprint":"new"})"));
  server.once("GET", "/api/projects/p1/workflows/app/signing-key", Reply::json(200, R"({"signing_key":"","fingerprint":"f"})"));

  auto rotated = RotateWorkflowKey(client, ctx, "p1");
  ASSERT_TRUE(rotated) << rotated.error().message();
  EXPECT_EQ(rotated->Message, "rotated");
  EXPECT_EQ(rotated->App.KeyFingerprint, "new");
  // Unscoped, the rotation posts no body at all; the scoped call below posts an object holding
  // nothing but the environment.
  EXPECT_EQ(last().body, "");
  ASSERT_TRUE(RotateWorkflowKey(client, WithWorkflowEnvironment(ctx, "qa"), "p1"));
  EXPECT_EQ(jsonBody(last()), json::parse(R"({"environment":"qa"})"));

  auto key = GetWorkflowSigningKey(client, ctx, "p1");
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(key->SigningKey, "sk_1");
  EXPECT_EQ(key->Env, "ZERV_WORKFLOW_KEY");
  auto empty = GetWorkflowSigningKey(client, ctx, "p1");
  // A 200 answer with an empty key still counts as a failure, so a caller never goes on with "" as
  // its key.
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "the API answered no signing key");
}

TEST_F(WorkflowAppTest, SigningKeyStaysOutOfTheTrace) {
  server.on("GET", "/api/projects/p1/workflows/app/signing-key",
            Reply::json(200, R"({"signing_key":"sk_very_secret","fingerprint":"f"})"));
  std::string trace;
  // The callback captures trace by reference, so trace is declared before the client and outlives
  // it.
  auto traced = Client::New(Options{.APIURL = server.url(), .Token = "t", .Debug = [&trace](std::string_view s) {
                                      trace += s;
                                    }, .Retries = -1});
  ASSERT_TRUE(traced);
  auto key = GetWorkflowSigningKey(*traced, ctx, "p1");
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(key->SigningKey, "sk_very_secret");
  // This shows that the trace did record the request; without it, the next check would also pass
  // on an empty trace.
  EXPECT_NE(trace.find("signing-key"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("sk_very_secret"), std::string::npos) << trace;
}

TEST_F(WorkflowAppTest, UsageOfOneProjectOrAll) {
  server.on("GET", "/api/workflow-usage",
            Reply::json(200, R"({"from":"2026-01-01","totals":{"step_executions":9,"runs_started":2},)"
                             R"("by_workflow":[{"workflow_id":"w1","project_id":"p7","step_executions":9}]})"));
  server.on("GET", "/api/projects/a%20b/workflow-usage", Reply::json(200, R"({"daily":null,"by_workflow":null})"));

  auto all = GetWorkflowUsage(client, WithWorkflowEnvironment(ctx, "dev"), "", "2026-01-01", "");
  ASSERT_TRUE(all) << all.error().message();
  // Without a project the "dev" scope is dropped from the query, and the empty end date is left
  // out too.
  EXPECT_EQ(last().query, "from=2026-01-01");
  EXPECT_EQ(all->Totals.StepExecutions, 9);
  EXPECT_TRUE(all->Daily.empty());
  ASSERT_EQ(all->ByWorkflow.size(), 1u);
  EXPECT_EQ(all->ByWorkflow[0].ProjectID, "p7");
  // A list missing from the reply is written back as [], not as null.
  EXPECT_NE(base::json::marshal(*all).find(R"("daily":[])"), std::string::npos);

  auto one = GetWorkflowUsage(client, WithWorkflowEnvironment(ctx, "dev"), "a b", "", "2026-02-01");
  ASSERT_TRUE(one) << one.error().message();
  // The whole query string is compared, so the order of the parameters counts as well.
  EXPECT_EQ(last().query, "environment=dev&to=2026-02-01");
  EXPECT_TRUE(one->Daily.empty());
  EXPECT_TRUE(one->ByWorkflow.empty());
}

}  // namespace
}  // namespace zerv
