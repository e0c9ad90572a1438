/*
 * Checks the runtime patch records on their own, then the calls against a scripted HTTP server.
 * The record tests cover labels, lookup and the written JSON without sending a request. The
 * fixture tests register answers, make a call and check what was decoded, in places also the
 * request that was sent. Answers and recorded requests pile up within a test, so the order of its
 * steps matters.
 */
#include "cli/pkg/zerv/runtime_patches.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"

namespace zerv {
namespace {

using zervtest::Reply;

TEST(RuntimePatchRecords, Labels) {
  // The empty optionals are typed because a bare nullopt would fit both overloads and not compile.
  EXPECT_EQ(Label(std::optional<PatchPin>{}), "");
  EXPECT_EQ(Label(std::optional<PatchRef>{}), "");
  struct Case {
    // The last two are the labels expected from a pin and from a reference that are filled with
    // the same id, tag and digest.
    std::string id, tag, digest, pin, ref;
  };
  // The third row is where the two differ: without a tag the pin gives its id, p1, while the
  // reference passes over the id and gives the digest.
  for (const auto& tc : std::vector<Case>{{"", "", "sha256:1", "sha256:1", "sha256:1"},
                                          {"p1", "v2", "sha256:1", "v2", "v2"},
                                          {"p1", "", "sha256:1", "p1", "sha256:1"}}) {
    PatchPin pin;
    pin.ID = tc.id;
    pin.Tag = tc.tag;
    pin.Digest = tc.digest;
    PatchRef ref;
    ref.ID = tc.id;
    ref.Tag = tc.tag;
    ref.Digest = tc.digest;
    EXPECT_EQ(Label(pin), tc.pin) << tc.id << "/" << tc.tag;
    EXPECT_EQ(Label(ref), tc.ref) << tc.id << "/" << tc.tag;
  }
}

TEST(RuntimePatchRecords, FindTakesTheIDThenTheTag) {
  ProjectRuntimePatches p;
  p.Patches.resize(3);
  p.Patches[0].ID = "a";
  p.Patches[0].Tag = "x";
  p.Patches[1].ID = "x";
  p.Patches[1].Tag = "b";
  p.Patches[2].ID = "c";
  p.Patches[2].Tag = "c";
  EXPECT_EQ(p.Find("x")->ID, "x");  // an ID wins over an earlier patch's tag
  // No patch has the id b, so the tag of the second patch decides, and that patch has the id x.
  EXPECT_EQ(p.Find("b")->ID, "x");
  // Matching is exact, so a capital X finds neither the id nor the tag x, and an empty ref finds
  // nothing.
  EXPECT_FALSE(p.Find("X"));
  EXPECT_FALSE(p.Find(""));
}

TEST(RuntimePatchRecords, StateWritesOnlyItsSetMembers) {
  RuntimePatchState s;
  s.State = "current";
  s.Current = PatchRef{.ID = "", .Tag = "v1", .Level = "", .Digest = "", .PublishedAt = ""};
  s.Pin = PatchPin{.ID = "", .Tag = "", .Digest = "", .Available = false, .By = ""};
  // The exact text is compared, so member order counts. Empty texts and unset records are left
  // out, while the flags deployed and available are written even when false.
  EXPECT_EQ(base::json::marshal(s), R"({"state":"current","deployed":false,"current":{"tag":"v1"},"pin":{"available":false}})");
}

using RuntimePatchesTest = APITest;

TEST_F(RuntimePatchesTest, ProjectPatchesWithAndWithoutState) {
  // An answer set with once serves a single call, so each later step can give the same path a
  // different one.
  server.once("GET", "/api/projects/p1/runtime-patches",
              Reply::json(200, R"({"data":{"state":{"state":"behind","level":"security","latest":{"tag":"v3"},)"
                               R"("pin":{"id":"p2","available":true}},"patches":[{"id":"p3","tag":"v3","cves":["CVE-1"]}],)"
                               R"("keep":3,"auto_migrate":true,"migrations":[{"id":"m1","status":"done"}]}})"));
  auto r = GetProjectRuntimePatches(client, ctx, "p1");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->State);
  // The latest patch has a tag, which is its label. The pin has none, so its id is used.
  EXPECT_EQ(Label(r->State->Latest), "v3");
  EXPECT_EQ(Label(r->State->Pin), "p2");
  EXPECT_EQ(r->Find("v3")->CVEs, std::vector<std::string>{"CVE-1"});
  EXPECT_TRUE(r->AutoMigrate);
  EXPECT_EQ(r->Migrations.at(0).Status, "done");

  // Data without a state is a success with State absent.
  server.once("GET", "/api/projects/p1/runtime-patches", Reply::json(200, R"({"data":{"patches":[]}})"));
  r = GetProjectRuntimePatches(client, ctx, "p1");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->State);

  // An answer without data is no error either and leaves the record empty.
  server.once("GET", "/api/projects/p1/runtime-patches", Reply::json(200, R"({"message":"nothing"})"));
  r = GetProjectRuntimePatches(client, ctx, "p1");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->State);
  EXPECT_TRUE(r->Patches.empty());

  // The slash is refused by checkPathID before a request is made. Since the id goes into the path
  // unescaped, p/1 would reach another path.
  EXPECT_NE(base::as<InvalidIDError>(GetProjectRuntimePatches(client, ctx, "p/1").error()), nullptr);
}

TEST_F(RuntimePatchesTest, EveryCallMapsNotFoundToNotSupported) {
  // Unmatched routes answer 404, as for a project that does not exist.
  EXPECT_TRUE(base::is(GetProjectRuntimePatches(client, ctx, "p1").error(), ErrNotSupported));
  EXPECT_TRUE(base::is(ApplyRuntimePatch(client, ctx, "p1").error(), ErrNotSupported));
  EXPECT_TRUE(base::is(PinRuntimePatch(client, ctx, "p1", "x", true).error(), ErrNotSupported));
  EXPECT_TRUE(base::is(UnpinRuntimePatch(client, ctx, "p1").error(), ErrNotSupported));
  EXPECT_TRUE(base::is(ListRuntimePatches(client, ctx, "", "").error(), ErrNotSupported));

  // From here the route exists, and a 409 keeps its status and is not taken for a missing feature.
  server.on("POST", "/api/projects/p1/runtime-patches/apply", Reply::json(409, R"({"message":"busy"})"));
  auto a = ApplyRuntimePatch(client, ctx, "p1");
  ASSERT_FALSE(a);
  EXPECT_TRUE(statusIs(a.error(), 409));
  EXPECT_FALSE(base::is(a.error(), ErrNotSupported));
}

TEST_F(RuntimePatchesTest, ApplyPinUnpinAndList) {
  server.on("POST", "/api/projects/p1/runtime-patches/apply",
            Reply::json(202, R"({"data":{"id":"m1","queued_deploy_id":"q1"},"message":"queued"})"));
  auto a = ApplyRuntimePatch(client, ctx, "p1");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->Migration.QueuedDeployID, "q1");
  EXPECT_EQ(a->Message, "queued");
  // Apply has nothing to send, so the body is empty and not an empty object.
  EXPECT_EQ(last().body, "");

  server.on("PUT", "/api/projects/p1/runtime-patches/pin", Reply::json(200, R"({"data":{"state":"pinned"}})"));
  auto p = PinRuntimePatch(client, ctx, "p1", "p7", false);
  ASSERT_TRUE(p) << p.error().message();
  // The patch id goes into the body and not into the path, and deploy is written although it is
  // false.
  EXPECT_EQ(last().body, R"({"patch_id":"p7","deploy":false})");
  ASSERT_TRUE(p->State);
  EXPECT_EQ(p->State->State, "pinned");
  EXPECT_FALSE(p->Migration);

  server.on("DELETE", "/api/projects/p1/runtime-patches/pin", Reply::json(200, R"({"data":null})"));
  auto u = UnpinRuntimePatch(client, ctx, "p1");
  ASSERT_TRUE(u) << u.error().message();
  // The result holds a value because the call succeeded, and that value is an empty optional
  // because data is null.
  EXPECT_FALSE(*u);

  server.on("GET", "/api/runtime-patches",
            Reply::json(200, R"({"data":[{"id":"p1","runtime":"node","version":"20","tag":"20.1","level":"security"}],)"
                             R"("feed":{"enabled":true,"status":"ok"},"keep":5})"));
  auto l = ListRuntimePatches(client, ctx, "node", "20");
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_EQ(last().query, "runtime=node&version=20");
  EXPECT_EQ(l->Patches.at(0).Tag, "20.1");
  EXPECT_TRUE(l->Feed.Enabled);
  EXPECT_EQ(l->Keep, 5);
  // The answer registered with on serves this second call too. The empty runtime must leave no
  // parameter behind.
  ASSERT_TRUE(ListRuntimePatches(client, ctx, "", "20"));
  EXPECT_EQ(last().query, "version=20");
}

TEST_F(RuntimePatchesTest, MigrationWait) {
  // The queued deploy is already deployed and names d2, and both deployments are already active,
  // so the waits below find finished records.
  server.on("GET", "/api/projects/p1/queued-deploys/q1",
            Reply::json(200, R"({"data":{"id":"q1","status":"deployed","deployment_id":"d2"}})"));
  server.on("GET", "/api/projects/p1/deployments/d1", Reply::json(200, R"({"data":{"id":"d1","status":"active"}})"));
  server.on("GET", "/api/projects/p1/deployments/d2", Reply::json(200, R"({"data":{"id":"d2","status":"active"}})"));

  RuntimePatchMigration none;
  auto w = WaitRuntimePatchMigration(client, ctx, "p1", none, areatest::fastWait());
  EXPECT_FALSE(w.err);
  EXPECT_FALSE(w.deployment);
  // A migration that names nothing must not cause a request. This has to be checked before the
  // other waits, which do send some.
  EXPECT_TRUE(server.requests().empty());

  RuntimePatchMigration both;
  both.DeploymentID = "d1";
  both.QueuedDeployID = "q1";
  w = WaitRuntimePatchMigration(client, ctx, "p1", both, areatest::fastWait());
  ASSERT_FALSE(w.err) << w.err.message();
  EXPECT_EQ(w.deployment->ID, "d1");
  // The loop looks at all requests so far, so it has to run before the next wait, which does read
  // the queued deploy.
  for (const auto& r : server.requests()) EXPECT_EQ(r.path.find("queued"), std::string::npos) << r.path;

  RuntimePatchMigration queued;
  queued.QueuedDeployID = "q1";
  w = WaitRuntimePatchMigration(client, ctx, "p1", queued, areatest::fastWait());
  ASSERT_FALSE(w.err) << w.err.message();
  // The deployment comes from the queued deploy's record, as the migration itself names none.
  EXPECT_EQ(w.deployment->ID, "d2");

  server.on("GET", "/api/projects/p1/queued-deploys/q9",
            Reply::json(200, R"({"data":{"id":"q9","status":"cancelled","message":"superseded"}})"));
  queued.QueuedDeployID = "q9";
  w = WaitRuntimePatchMigration(client, ctx, "p1", queued, areatest::fastWait());
  // A cancelled queued deploy ends the whole wait with its own failure, and no deployment is
  // returned.
  ASSERT_NE(base::as<FailedError>(w.err), nullptr) << w.err.message();
  EXPECT_FALSE(w.deployment);

  queued.QueuedDeployID = "q404";
  w = WaitRuntimePatchMigration(client, ctx, "p1", queued, areatest::fastWait());
  // No route exists for this id. The 404 keeps its status, because the wait returns the error of
  // that read without passing it through unsupported.
  EXPECT_TRUE(statusIs(w.err, 404)) << w.err.message();
}

}  // namespace
}  // namespace zerv
