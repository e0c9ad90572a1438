/*
 * Pins down how a source is picked by reference, how an input becomes a JSON body, and how each
 * API call turns answers and failures into results. The pick and body tests run on plain values;
 * the others use a fixture whose server replies from registered routes and records what was sent.
 * Such a test registers a reply, makes the call, then reads the last recorded request, so a body
 * or path check must come before the next call. A reply given with "once" is served ahead of an
 * "on" reply for the same route.
 */
#include "cli/pkg/zerv/runtime_sources.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"

namespace zerv {
namespace {

using zervtest::Reply;

// The other fields keep their defaults, because the pick rules compare only the ID and the name.
RuntimeSource source(std::string id, std::string name) {
  RuntimeSource s;
  s.ID = std::move(id);
  s.Name = std::move(name);
  return s;
}

TEST(RuntimeSourcePick, IdThenExactNameThenTheOnlyNameIgnoringCase) {
  // The entries collide on purpose: "s1" is both an id and the name of another source, and "Team"
  // and "team" differ only in case.
  const std::vector<RuntimeSource> sources = {source("s1", "plugins"), source("s2", "s1"), source("s9", "Team"),
                                              source("s3", "team"), source("s4", "Straße")};
  auto s = PickRuntimeSource(sources, "  s1\n");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->ID, "s1");  // the id match wins over the name of s2
  // No id and no exact name equals "PLUGINS", so the single match ignoring case is taken.
  s = PickRuntimeSource(sources, "PLUGINS");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ID, "s1");

  // Both "Team" and "team" match here and neither exactly. The message quotes the trimmed
  // reference and gives the ids in sorted order, although s9 stands before s3 in the list.
  s = PickRuntimeSource(sources, " tEAM ");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), R"(2 runtime sources are named "tEAM": use the id (s3, s9))");

  // An exact name wins over one that differs only in case, wherever it stands in the list.
  for (const auto& [ref, want] : std::vector<std::pair<std::string, std::string>>{{"team", "s3"}, {" Team ", "s9"}}) {
    s = PickRuntimeSource(sources, ref);
    // Not an ASSERT, so a failed pick still lets the other pair run; the check below then guards
    // the access to the ID.
    EXPECT_TRUE(s) << ref << ": " << (s ? "" : s.error().message());
    if (s) {
      EXPECT_EQ(s->ID, want) << ref;
    }
  }

  // The trimmed reference goes into the message, and the error keeps its type so that callers can
  // test for it.
  s = PickRuntimeSource(sources, " none ");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), R"(runtime source "none" not found)");
  EXPECT_NE(base::as<NotFoundError>(s.error()), nullptr);
}

TEST(RuntimeSourceInputBody, OnlySetFieldsAndEmptyTextsClear) {
  struct Case {
    const char* name;
    RuntimeSourceInput in;
    std::string want;
  };
  // The slots are created first because the Clear methods have to be called on an input already in
  // place.
  std::vector<Case> cases(5);
  cases[0] = {"nothing", {}, "{}"};
  cases[1].name = "empty name";
  cases[1].in.Name = "";
  // The name is one of the three texts sent as they are, so an empty one stays "" where the empty
  // ref below becomes null.
  cases[1].want = R"({"name":""})";
  cases[2].name = "empty ref";
  cases[2].in.Ref = "";
  cases[2].want = R"({"ref":null})";
  cases[3].name = "git credentials cleared";
  cases[3].in.ClearGitCredentials();
  cases[3].want = R"({"git_token":null,"git_username":null,"ssh_private_key":null,"ssh_known_hosts":null})";
  cases[4].name = "mixed";
  cases[4].in.Kind = "git";
  cases[4].in.URL = "";
  cases[4].in.Path = "rt";
  // Zero and false count as set values: a member is sent because the optional holds something, not
  // because the value is truthy.
  cases[4].in.IntervalMinutes = 0;
  cases[4].in.IsEnabled = false;
  cases[4].in.GitToken = "tok";
  cases[4].in.ClearRegistryCredentials();
  cases[4].want = R"({"kind":"git","url":"","path":"rt","interval_minutes":0,"is_enabled":false,"git_token":"tok",)"
                  R"("registry_username":null,"registry_password":null})";
  for (const auto& tc : cases) {
    // The dumped text is compared, so the order of the members is checked along with their values.
    EXPECT_EQ(base::json::dump(tc.in.body()), tc.want) << tc.name;
    // Empty() has to agree with body() in each case, including inputs that only clear something.
    EXPECT_EQ(tc.in.Empty(), tc.want == "{}") << tc.name;
  }
}

using RuntimeSourcesTest = APITest;

// The meaning of a 404 depends on the call: without a source id the server lacks the feature, with
// one the source is missing.
TEST_F(RuntimeSourcesTest, NotFoundPerCall) {
  // Unmatched routes answer 404.
  EXPECT_TRUE(base::is(ListRuntimeSources(client, ctx).error(), ErrNotSupported));
  // The list call's error comes through unchanged, so "x" is not reported as a missing source when
  // the list itself could not be read.
  EXPECT_TRUE(base::is(FindRuntimeSource(client, ctx, "x").error(), ErrNotSupported));
  EXPECT_TRUE(base::is(CreateRuntimeSource(client, ctx, {}).error(), ErrNotSupported));
  EXPECT_TRUE(base::is(GetBuiltinCatalog(client, ctx).error(), ErrNotSupported));
  EXPECT_TRUE(base::is(SetBuiltinRuntimes(client, ctx, std::nullopt).error(), ErrNotSupported));
  EXPECT_TRUE(base::is(TestRuntimeSource(client, ctx, "", {}).error(), ErrNotSupported));

  // The message shows the id as given, while the request path carries it escaped.
  EXPECT_EQ(GetRuntimeSource(client, ctx, "a b").error().message(), R"(runtime source "a b" not found)");
  EXPECT_EQ(server.requests().back().path, "/api/runtime-sources/a%20b");
  EXPECT_NE(base::as<NotFoundError>(UpdateRuntimeSource(client, ctx, "s1", {}).error()), nullptr);
  EXPECT_NE(base::as<NotFoundError>(DeleteRuntimeSource(client, ctx, "s1")), nullptr);
  auto sync = SyncRuntimeSource(client, ctx, "s1");
  EXPECT_NE(base::as<NotFoundError>(sync.err), nullptr);
  EXPECT_FALSE(sync.source);
  // The same call with an empty source id gave ErrNotSupported above; the id alone changes how the
  // 404 is read.
  auto test = TestRuntimeSource(client, ctx, "s1", {});
  ASSERT_FALSE(test);
  EXPECT_EQ(test.error().message(), R"(runtime source "s1" not found)");
  // An empty id is refused as invalid instead of being reported as a source that was not found.
  EXPECT_NE(base::as<InvalidIDError>(GetRuntimeSource(client, ctx, "").error()), nullptr);
}

TEST_F(RuntimeSourcesTest, ListFindAndDetail) {
  server.on("GET", "/api/runtime-sources",
            Reply::json(200, R"({"data":[{"id":"s1","name":"Plugins","credentials":{"git":"token","git_token_hint":"****abcd"}}],)"
                             R"("catalog":{"mode":"bundle","runtimes":4},"abilities":{"manage":true},"custom_enabled":true})"));
  auto list = ListRuntimeSources(client, ctx);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->Sources.size(), 1u);
  EXPECT_EQ(list->Sources[0].Credentials.GitTokenHint, "****abcd");
  EXPECT_EQ(list->Catalog.Runtimes, 4);
  EXPECT_TRUE(list->Abilities.Manage);
  // The lower-case reference finds "Plugins" through a second list request, which the "on" reply
  // also answers.
  auto found = FindRuntimeSource(client, ctx, "plugins");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->ID, "s1");

  server.on("GET", "/api/runtime-sources/s1",
            Reply::json(200, R"({"data":{"source":{"id":"s1","status":"partial","problems":[{"runtime":"go","path":"/run","message":"bad"}]},)"
                             R"("runtimes":[{"id":"go","source":"platform"}]}})"));
  auto d = GetRuntimeSource(client, ctx, "s1");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->Source.Problems.at(0).Message, "bad");
  // The runtime has no Wasm value and its source is "platform", which CatalogRuntime::Kind() maps
  // to "plugin".
  EXPECT_EQ(d->Runtimes.at(0).Kind(), "plugin");
  // Members absent from the answer leave an empty list and an unset optional; neither is a
  // decoding error.
  EXPECT_TRUE(d->Patches.empty());
  EXPECT_FALSE(d->PatchFeed);

  // An answer without "data" is read as a list with no sources, not as a failure.
  server.once("GET", "/api/runtime-sources", Reply::json(200, R"({"custom_enabled":false})"));
  list = ListRuntimeSources(client, ctx);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->Sources.empty());
}

TEST_F(RuntimeSourcesTest, CreateUpdateAndTestSendTheBody) {
  server.on("POST", "/api/runtime-sources", Reply::json(201, R"({"data":{"id":"s2","name":"n","status":"never"}})"));
  server.on("PUT", "/api/runtime-sources/s2", Reply::json(200, R"({"data":{"id":"s2","name":"n","ref":""}})"));
  // Unlike the create and update answers, the result of a trial read is not wrapped in "data".
  server.on("POST", "/api/runtime-sources/test",
            Reply::json(200, R"({"ok":false,"status":"auth_failed","error":"denied"})"));
  RuntimeSourceInput in;
  in.Name = "n";
  in.URL = "https://git.example/r.git";
  auto s = CreateRuntimeSource(client, ctx, in);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Status, "never");
  EXPECT_EQ(server.requests().back().body, R"({"name":"n","url":"https://git.example/r.git"})");

  RuntimeSourceInput change;
  change.Ref = "";
  ASSERT_TRUE(UpdateRuntimeSource(client, ctx, "s2", change));
  // Only the changed field travels, and its empty text is sent as null to clear the setting.
  EXPECT_EQ(server.requests().back().body, R"({"ref":null})");

  auto t = TestRuntimeSource(client, ctx, "s2", change);
  // A trial read that the server could not complete is still a successful call; the failure is in
  // the result's fields.
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->Status, "auth_failed");
  EXPECT_TRUE(t->Runtimes.empty());
  // The source id joins the input's members as "source"; with an empty id, as in the next call,
  // that member is left out.
  EXPECT_EQ(server.requests().back().body, R"({"ref":null,"source":"s2"})");
  ASSERT_TRUE(TestRuntimeSource(client, ctx, "", in));
  EXPECT_EQ(server.requests().back().body, R"({"name":"n","url":"https://git.example/r.git"})");
}

TEST_F(RuntimeSourcesTest, SyncFailedOnTheServerReturnsTheSourceAndTheFailure) {
  // This 502 carries a source in "data", which marks a read the server tried and failed. The
  // caller gets both the source and a FailedError.
  server.once("POST", "/api/runtime-sources/s1/sync",
              Reply::json(502, R"({"message":"read failed","data":{"id":"s1","name":"plugins","status":"auth_failed","error":"bad token"}})"));
  auto r = SyncRuntimeSource(client, ctx, "s1");
  ASSERT_TRUE(r.source);
  EXPECT_EQ(r.source->Status, "auth_failed");
  ASSERT_NE(base::as<FailedError>(r.err), nullptr);
  EXPECT_EQ(r.err.message(), "the read of runtime source plugins failed: bad token");

  // Without an error text in the source, its status serves as the reason in the message.
  server.once("POST", "/api/runtime-sources/s1/sync",
              Reply::json(502, R"({"data":{"id":"s1","name":"plugins","status":"unreachable"}})"));
  r = SyncRuntimeSource(client, ctx, "s1");
  EXPECT_EQ(r.err.message(), "the read of runtime source plugins failed: unreachable");

  // None of these answers holds a usable source: "data" is missing, is not an object, or has no
  // id. The 502 then stays an ordinary API error and no source is returned.
  for (const char* answer : {R"({"message":"gateway"})", R"({"data":"x"})", R"({"data":{"name":"no id"}})"}) {
    server.once("POST", "/api/runtime-sources/s1/sync", Reply::json(502, answer));
    r = SyncRuntimeSource(client, ctx, "s1");
    EXPECT_FALSE(r.source) << answer;
    EXPECT_TRUE(statusIs(r.err, 502)) << answer << ": " << r.err.message();
    EXPECT_EQ(base::as<FailedError>(r.err), nullptr) << answer;
  }

  server.once("POST", "/api/runtime-sources/s1/sync", Reply::json(200, R"({"data":{"id":"s1","status":"ok"}})"));
  r = SyncRuntimeSource(client, ctx, "s1");
  EXPECT_FALSE(r.err) << r.err.message();
  ASSERT_TRUE(r.source);
  EXPECT_EQ(r.source->Status, "ok");
  // The sync request is sent without a body.
  EXPECT_EQ(server.requests().back().body, "");
}

TEST_F(RuntimeSourcesTest, BuiltinCatalog) {
  server.on("PUT", "/api/runtime-catalog",
            Reply::json(200, R"({"data":{"mode":"bundle","builtin_runtimes":["node"],"runtimes":[{"id":"node","offered":true}]}})"));
  // No value and an empty list are different requests: nullopt is sent as null, an empty vector as
  // [].
  auto cat = SetBuiltinRuntimes(client, ctx, std::nullopt);
  ASSERT_TRUE(cat) << cat.error().message();
  EXPECT_EQ(server.requests().back().body, R"({"builtin_runtimes":null})");
  EXPECT_TRUE(cat->Runtimes.at(0).Offered);
  ASSERT_TRUE(SetBuiltinRuntimes(client, ctx, std::vector<std::string>{}));
  EXPECT_EQ(server.requests().back().body, R"({"builtin_runtimes":[]})");
  ASSERT_TRUE(SetBuiltinRuntimes(client, ctx, std::vector<std::string>{"node", "go"}));
  EXPECT_EQ(server.requests().back().body, R"({"builtin_runtimes":["node","go"]})");

  server.on("GET", "/api/runtime-catalog", Reply::json(200, R"({"data":{"mode":"all","saved":true}})"));
  cat = GetBuiltinCatalog(client, ctx);
  ASSERT_TRUE(cat) << cat.error().message();
  EXPECT_TRUE(cat->Saved);
}

}  // namespace
}  // namespace zerv
