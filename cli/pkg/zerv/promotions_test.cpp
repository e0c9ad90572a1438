/*
 * Runs the promotion calls against a fake HTTP server and checks both directions: the path, query
 * and body that were sent, and the value or error that came back. The fixture supplies the client,
 * context and server, and last() gives the most recent request, so each check on it has to follow
 * its call directly. Paths without a registered reply are used on purpose, as the source of plain
 * 404 answers.
 */
#include "cli/pkg/zerv/promotions.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "testing/fake_server.hpp"

namespace zerv {
namespace {

using zervtest::Reply;

using PromotionsTest = APITest;

// Registered with "on", the one reply serves both calls, so only the request bodies differ between
// them.
TEST_F(PromotionsTest, PromoteBodies) {
  server.on("POST", "/api/projects/p1/environments/staging/promote",
            Reply::json(201, R"({"data":{"id":"pr1","source":"staging","target":"production","status":"pending_approval","can_cancel":true}})"));
  auto p = Promote(client, ctx, "p1", "staging", "", "");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->Status, "pending_approval");
  EXPECT_TRUE(p->CanCancel);
  // Neither target nor message still has to give a JSON object with its content type, not an empty
  // body.
  EXPECT_EQ(last().body, "{}");
  EXPECT_EQ(last().header.get("Content-Type"), "application/json");
  ASSERT_TRUE(Promote(client, ctx, "p1", "staging", "production", "ship it"));
  EXPECT_EQ(last().body, R"({"to":"production","message":"ship it"})");
}

TEST_F(PromotionsTest, PreviewQueryAndEnvironmentErrors) {
  // The reply leaves out "version" and the code's "from", so this also proves that missing keys do
  // not fail the decoding.
  server.on("GET", "/api/projects/p1/environments/qa%2F1/promote",
            Reply::json(200, R"({"data":{"source":{"environment":"qa/1"},"target":{"environment":"production"},)"
                             R"("code":{"to":{"id":"v2","number":2,"label":"v2"},"changes":true},)"
                             R"("config":[{"field":"memory_mb","from":128,"to":256},{"field":"env_vars","added":["A"]}],"requires_approval":true}})"));
  auto pv = PreviewPromotion(client, ctx, "p1", "qa/1", "production");
  ASSERT_TRUE(pv) << pv.error().message();
  EXPECT_EQ(last().query, "to=production");
  EXPECT_TRUE(pv->RequiresApproval);
  ASSERT_TRUE(pv->Code.To.has_value());
  EXPECT_EQ(pv->Code.To->Number, 2);
  ASSERT_EQ(pv->Config.size(), 2u);
  // To is raw JSON, so it is compared in its dumped form; a string value would show quotes.
  EXPECT_EQ(base::json::dump(pv->Config[0].To), "256");
  EXPECT_EQ(pv->Config[1].Added, std::vector<std::string>{"A"});
  ASSERT_TRUE(PreviewPromotion(client, ctx, "p1", "qa/1", ""));
  EXPECT_EQ(last().query, "");

  server.on("GET", "/api/projects/p1/environments/gone/promote",
            Reply::json(404, R"({"message":"no","code":"environment_not_found"})"));
  EXPECT_EQ(PreviewPromotion(client, ctx, "p1", "gone", "").error().message(), R"(environment "gone" not found)");
  // Nothing is registered for "old", so its 404 lacks the environment_not_found code that "gone"
  // carries. That code alone decides between the two errors.
  EXPECT_TRUE(base::is(PreviewPromotion(client, ctx, "p1", "old", "").error(), ErrNotSupported));
  EXPECT_TRUE(base::is(Promote(client, ctx, "p1", "old", "", "").error(), ErrNotSupported));
}

// "once" replies are used up by the first read. The same paths therefore answer 404 at the end of
// the test, which "on" would prevent.
TEST_F(PromotionsTest, ListsReadNotFoundAsUnsupported) {
  // An answer without "data" has to read as an empty list, not as an error.
  server.once("GET", "/api/projects/p1/promotions", Reply::json(200, R"({})"));
  auto list = ListPromotions(client, ctx, "p1", "");
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(last().query, "");

  server.once("GET", "/api/environment-promotions",
              Reply::json(200, R"({"data":[{"id":"pr1","project":{"id":"p1","name":"shop"},"can_approve":true,"diff":{"config":[{"field":"cpu"}]}}]})"));
  auto inbox = ApprovalInbox(client, ctx, "pending");
  ASSERT_TRUE(inbox) << inbox.error().message();
  EXPECT_EQ(last().query, "status=pending");
  ASSERT_EQ(inbox->size(), 1u);
  EXPECT_EQ((*inbox)[0].Project->Name, "shop");
  ASSERT_TRUE((*inbox)[0].Diff.has_value());
  EXPECT_EQ((*inbox)[0].Diff->Config[0].Field, "cpu");

  EXPECT_TRUE(base::is(ListPromotions(client, ctx, "p1", "x").error(), ErrNotSupported));
  EXPECT_TRUE(base::is(ApprovalInbox(client, ctx, "").error(), ErrNotSupported));
}

TEST_F(PromotionsTest, DecisionsAndCancel) {
  // The ID "a/b" must arrive as one escaped segment; an unescaped slash would miss these replies.
  server.on("POST", "/api/projects/p1/promotions/a%2Fb/approve", Reply::json(200, R"({"data":{"id":"a/b","status":"approved"}})"));
  server.on("POST", "/api/projects/p1/promotions/a%2Fb/reject", Reply::json(200, R"({"data":{"id":"a/b","status":"rejected"}})"));
  server.on("POST", "/api/projects/p1/promotions/a%2Fb/cancel", Reply::json(200, R"({"data":{"id":"a/b","status":"cancelled"}})"));

  auto ok = ApprovePromotion(client, ctx, "p1", "a/b", "");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->Status, "approved");
  EXPECT_EQ(last().body, "{}");
  ASSERT_TRUE(RejectPromotion(client, ctx, "p1", "a/b", "not now"));
  EXPECT_EQ(last().body, R"({"comment":"not now"})");
  auto cancelled = CancelPromotion(client, ctx, "p1", "a/b");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->Status, "cancelled");
  EXPECT_EQ(last().body, "");
  EXPECT_FALSE(last().header.has("Content-Type"));

  // Unlike in the lists, a 404 here has to stay a not-found error.
  auto missing = ApprovePromotion(client, ctx, "p1", "nope", "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotFound(missing.error()));
  EXPECT_FALSE(base::is(missing.error(), ErrNotSupported));
  // The space in "p 1" fails the ID check, so no reply is needed for this path.
  EXPECT_NE(base::as<InvalidIDError>(CancelPromotion(client, ctx, "p 1", "x").error()), nullptr);
}

}  // namespace
}  // namespace zerv
