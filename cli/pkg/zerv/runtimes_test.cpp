/*
 * Checks how the runtime catalog picks versions, kinds and lifecycle states, how runtimes and
 * manifests are read from and written to JSON, and how the registry calls behave against a
 * scripted HTTP server. The rule tests build values in memory or from JSON text and need no
 * server. The tests on the fixture register answers on the server first, then make one client call
 * and compare the result, the error type and the recorded request. The build wait tests also
 * script a sequence of answers, so that each poll sees the next state. Where a test has several
 * phases, it clears the server between them so routes and request counts don't carry over.
 */
#include "cli/pkg/zerv/runtimes.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "cli/pkg/zerv/areas_test_support.hpp"

namespace zerv {
namespace {

using zervtest::Reply;

// Keeps the versions in the order given, which matters because the default can depend on position.
CatalogRuntime withVersions(std::vector<RuntimeVersion> versions) {
  CatalogRuntime r;
  r.Versions = std::move(versions);
  return r;
}

// An empty lifecycle stands for a version that carries no state of its own.
RuntimeVersion version(std::string v, bool isDefault = false, std::string lifecycle = "") {
  RuntimeVersion out;
  out.Version = std::move(v);
  out.IsDefault = isDefault;
  out.Lifecycle = std::move(lifecycle);
  return out;
}

// A non-empty Wasm decides before Source is looked at, so a custom source with a wasm file is
// still "wasm". The source is compared by exact case: "platform" gives "plugin", while "Platform"
// falls through to "built-in".
TEST(RuntimeCatalogRules, Kind) {
  struct Case {
    std::string wasm, source, want;
  };
  for (const auto& tc : std::vector<Case>{{"w.wasm", "custom", "wasm"},
                                          {"", "platform", "plugin"},
                                          {"", "custom", "plugin"},
                                          {"", "Platform", "built-in"},
                                          {"", "", "built-in"}}) {
    // A fresh runtime for each case, so no member set by an earlier row can influence the result.
    CatalogRuntime r;
    r.Wasm = tc.wasm;
    r.Source = tc.source;
    EXPECT_EQ(r.Kind(), tc.want) << tc.wasm << "/" << tc.source;
  }
}

// An empty name asks for the default version: the first one marked as default, or the last in the
// list when none is marked. A name that isn't found gives no value.
TEST(RuntimeCatalogRules, VersionChoice) {
  auto plain = withVersions({version("A"), version("B")});
  // Neither version is marked, so the last entry, "B", is the default.
  EXPECT_EQ(plain.FindVersion("")->Version, "B");
  EXPECT_EQ(plain.DefaultVersion()->Version, "B");
  EXPECT_EQ(plain.FindVersion("A")->Version, "A");
  EXPECT_FALSE(plain.FindVersion("a"));  // exact, no fallback to the default
  EXPECT_FALSE(plain.FindVersion("C"));

  // With two versions marked, the first marked one wins; the last-entry rule no longer applies.
  auto marked = withVersions({version("A", true), version("B", true)});
  EXPECT_EQ(marked.FindVersion("")->Version, "A");

  // An empty list has no last entry to fall back on, so even the default lookup must give an empty
  // result and callers have to check before using it.
  auto none = withVersions({});
  EXPECT_FALSE(none.DefaultVersion());
  EXPECT_FALSE(none.FindVersion(""));
  EXPECT_FALSE(none.FindVersion("A"));
}

// The runtime and the version can each have a state, and the more advanced one wins whichever side
// it comes from. The rows fix the ranking orphaned, eol, sunset, deprecated, beta, then no state.
// For example, runtime "sunset" with version "eol" gives "eol", but with version "beta" it stays
// "sunset".
TEST(RuntimeCatalogRules, LifecycleState) {
  struct Case {
    std::string runtime;                // "" = no lifecycle record
    std::optional<std::string> version;  // none = no version given
    std::string want;
  };
  const std::vector<Case> cases = {
      {"orphaned", "eol", "orphaned"},     {"sunset", "eol", "eol"},
      {"sunset", "deprecated", "sunset"},  {"deprecated", "beta", "deprecated"},
      {"", "beta", "beta"},                {"beta", std::nullopt, "beta"},
      {"beta", "", "beta"},                {"", std::nullopt, ""},
      {"", "deprecated", "deprecated"},    {"beta", "sunset", "sunset"},
      {"deprecated", "eol", "eol"},        {"sunset", "beta", "sunset"},
  };
  for (const auto& tc : cases) {
    CatalogRuntime r;
    // The record is created just for a non-empty state, so the "" rows test a runtime with no
    // lifecycle record rather than a record with an empty state.
    if (!tc.runtime.empty()) r.Lifecycle = RuntimeLifecycle{.State = tc.runtime, .DeprecatedAt = {}, .SunsetAt = {}, .OrphanedAt = {}, .Replacement = {}, .Notice = {}};
    std::optional<RuntimeVersion> v;
    // A version with an empty lifecycle and no version at all are separate inputs; both must leave
    // the runtime's state as the result.
    if (tc.version) v = version("1", false, *tc.version);
    EXPECT_EQ(r.State(v), tc.want) << tc.runtime << "/" << tc.version.value_or("(none)");
  }
}

// Covers the members whose JSON form varies. A manifest that is a string, null or absent reads as
// no manifest, and an empty files object reads as no files, while the source text is kept in each
// case.
TEST(RuntimeDetailJSON, ManifestOnlyAsObjectAndFilesOnlyWhenAny) {
  // The empty entry makes the text builder below leave the manifest member out altogether.
  for (const char* manifest : {R"("id: x")", "null", ""}) {
    std::string text = std::string(R"({"id":"r1","files":{})") + (*manifest ? std::string(",\"manifest\":") + manifest : "") +
                       R"(,"manifest_source":"id: x"})";
    auto d = base::json::unmarshal<RuntimeDetail>(text);
    ASSERT_TRUE(d) << text << ": " << d.error().message();
    EXPECT_FALSE(d->Manifest) << text;
    EXPECT_FALSE(d->Files) << text;
    EXPECT_EQ(d->ManifestSource, "id: x");
    EXPECT_EQ(d->ID, "r1");
    // Writing back is not a plain echo: the absent files come out as an empty object, the absent
    // manifest is dropped, and counts, flags and versions appear with their zero values. The outer
    // members are in alphabetical order.
    EXPECT_EQ(base::json::marshal(*d),
              R"({"compiled":false,"files":{},"id":"r1","is_enabled":false,"manifest_source":"id: x","name":"",)"
              R"("projects_count":0,"versions":[]})");
  }

  // The opposite case, with a manifest object and one file, so both optionals must be filled.
  auto d = base::json::unmarshal<RuntimeDetail>(
      R"({"id":"r2","name":"R","source":"custom","lifecycle":{"state":"sunset"},"files":{"a.py":"x"},)"
      R"("manifest":  {"id":"r2","extensions":["py"],"run":{"mode":"exec"},"resources":{"cpu":"1"}}})");
  ASSERT_TRUE(d) << d.error().message();
  ASSERT_TRUE(d->Manifest);
  EXPECT_EQ(d->Manifest->ID, "r2");
  // Resources stays free-form JSON, so its content is compared as text.
  EXPECT_EQ(d->Manifest->Resources.dump(), R"({"cpu":"1"})");
  ASSERT_TRUE(d->Files);
  EXPECT_EQ(d->Files->at("a.py"), "x");
  // The detail answers the same kind and state questions as a catalog entry: source "custom" gives
  // "plugin", and the record's state is used when no version is passed.
  EXPECT_EQ(d->Kind(), "plugin");
  EXPECT_EQ(d->State(std::nullopt), "sunset");
  std::string out = base::json::marshal(*d);
  // Searches for a fragment because the rest of the output doesn't matter here. Inside the
  // manifest the members are not sorted as the outer ones are: apiVersion and kind come before id.
  EXPECT_NE(out.find(R"("files":{"a.py":"x"},"id":"r2","is_enabled":false,"lifecycle":{"state":"sunset"},)"
                     R"("manifest":{"apiVersion":"","kind":"","id":"r2","name":"","extensions":["py"],)"),
            std::string::npos)
      << out;

  // A manifest that is an object but has a wrongly typed member fails the whole decode, unlike the
  // string and null forms above, which are passed over.
  EXPECT_FALSE(base::json::unmarshal<RuntimeDetail>(R"({"id":"r","manifest":{"id":5}})"));

  // The build files keep their own form inside a registered runtime's manifest.
  d = base::json::unmarshal<RuntimeDetail>(
      R"({"id":"r3","manifest":{"id":"r3","build":{"command":"c","source":false,"files":{"w":{"schedule":"s"},"t":"x"}}}})");
  ASSERT_TRUE(d) << d.error().message();
  ASSERT_TRUE(d->Manifest && d->Manifest->Build);
  EXPECT_FALSE(d->Manifest->Build->CopiesSource());
  // The two build files use different forms: "w" is an object with a text per mode, "t" a single
  // text that serves whichever mode is asked for.
  EXPECT_EQ(d->Manifest->Build->Files.at("w").For("schedule"), "s");
  EXPECT_EQ(d->Manifest->Build->Files.at("t").For("schedule"), "x");
  out = base::json::marshal(*d);
  // Each file is written in the form it was read in. The object form gains an empty "http" member,
  // and the file names are sorted, so "t" comes before "w".
  EXPECT_NE(out.find(R"("build":{"command":"c","source":false,"files":{"t":"x","w":{"http":"","schedule":"s"}}})"),
            std::string::npos)
      << out;
}

// A build file is either one text for every mode or an object with separate texts, and PerMode
// records which form was read so that it can be written back the same way.
TEST(RuntimeManifestJSON, BuildFilesAndSource) {
  auto b = base::json::unmarshal<ManifestBuild>(
      R"({"command":"make","files":{"run.sh":"echo","w.py":{"http":"h"}}})");
  ASSERT_TRUE(b) << b.error().message();
  // Copying the source is the default when the manifest doesn't mention it.
  EXPECT_TRUE(b->CopiesSource());
  const auto& text = b->Files.at("run.sh");
  EXPECT_FALSE(text.PerMode);
  EXPECT_EQ(text.For("schedule"), "echo");
  EXPECT_EQ(text.For("http"), "echo");
  const auto& perMode = b->Files.at("w.py");
  EXPECT_TRUE(perMode.PerMode);
  // A missing schedule text stays empty and doesn't fall back to the http one. The queue mode, in
  // contrast, is served by the http text, hence "h" on the next line.
  EXPECT_EQ(perMode.For("schedule"), "");
  EXPECT_EQ(perMode.For("queue"), "h");
  // The source member is left out because the input had none; writing true here would alter the
  // manifest.
  EXPECT_EQ(base::json::marshal(*b),
            R"({"command":"make","files":{"run.sh":"echo","w.py":{"http":"h","schedule":""}}})");

  // A files member that is not an object reads as no files without an error, and is then left out
  // on output. An explicit false for source is kept.
  b = base::json::unmarshal<ManifestBuild>(R"({"command":"c","source":false,"files":["x"]})");
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->CopiesSource());
  EXPECT_TRUE(b->Files.empty());
  EXPECT_EQ(base::json::marshal(*b), R"({"command":"c","source":false})");

  // Inside a files object the check is strict: an entry that is neither text nor object is an
  // error.
  EXPECT_FALSE(base::json::unmarshal<ManifestBuild>(R"({"files":{"a":5}})"));
}

// One manifest is changed step by step, so each check depends on the assignments before it; moving
// a line changes what the later ones test.
TEST(RuntimeManifestRules, FileNameFunctionAndVersions) {
  RuntimeManifest m;
  m.Handler.File = "app";
  m.Extensions = {"ts", "js"};
  // The first extension listed is the one used for the file name.
  EXPECT_EQ(m.DefaultFilename(), "app.ts");
  EXPECT_EQ(m.Extension(), "ts");
  m.Handler.File.clear();
  EXPECT_EQ(m.DefaultFilename(), "main.ts");
  m.Extensions.clear();
  // Without extensions the name keeps its trailing dot, and Extension gives an empty string
  // instead of reading past the empty list.
  EXPECT_EQ(m.DefaultFilename(), "main.");
  EXPECT_EQ(m.Extension(), "");
  EXPECT_EQ(m.HandlerFunction(), "handler");
  m.Handler.Function = "run";
  EXPECT_EQ(m.HandlerFunction(), "run");

  // With no versions the default lookup has no value. The later checks repeat the catalog's rule
  // for manifests: last entry when none is marked, otherwise the marked one.
  EXPECT_FALSE(m.Version(""));
  m.Versions.resize(2);
  m.Versions[0].Version = "1";
  m.Versions[1].Version = "2";
  EXPECT_EQ(m.Version("")->Version, "2");
  m.Versions[0].Default = true;
  EXPECT_EQ(m.Version("")->Version, "1");
  EXPECT_EQ(m.Version("2")->Version, "2");
  EXPECT_FALSE(m.Version("3"));
}

// The modes "exec" and "persistent" use the wrapper whatever the triggers. Mode "http" uses it
// when schedule is "invoke" and the triggers allow something besides http; an empty trigger list
// counts as allowing it. So http with invoke and just the http trigger gives false, and http
// without invoke gives false too.
TEST(RuntimeManifestRules, Wrapper) {
  struct Case {
    std::string mode, schedule;
    std::vector<std::string> triggers;
    bool uses;
  };
  for (const auto& tc : std::vector<Case>{{"http", "invoke", {}, true},
                                          {"http", "invoke", {"http"}, false},
                                          {"http", "invoke", {"queue", "schedule"}, true},
                                          {"http", "", {}, false},
                                          {"exec", "", {"http"}, true},
                                          {"persistent", "", {}, true}}) {
    RuntimeManifest m;
    m.Run.Mode = tc.mode;
    m.Run.Schedule = tc.schedule;
    m.Triggers = tc.triggers;
    EXPECT_EQ(m.UsesWrapper(), tc.uses) << tc.mode << "/" << tc.schedule << "/" << tc.triggers.size();
  }
  RuntimeManifest m;
  m.Run.Mode = "http";
  m.Run.Schedule = "invoke";
  // The same choice asked for a single trigger: in http mode with invoke, a scheduled run goes
  // through the wrapper and an http request does not.
  EXPECT_TRUE(m.NeedsWrapper("schedule"));
  EXPECT_FALSE(m.NeedsWrapper("http"));
}

// ---------------------------------------------------------------------------------------------------
// Registry calls

using RuntimesTest = APITest;

// The request body must tell a member that was not set from one set to an empty value. Unset
// members are left out, while an empty string, an empty map and false are sent as they are.
TEST_F(RuntimesTest, RegisterSendsOnlyTheInputsMembers) {
  server.on("POST", "/api/runtimes", Reply::json(201, R"({"data":{"id":"rt","name":"RT","files":{}}})"));
  struct Case {
    RuntimeInput in;
    std::string body;
  };
  std::vector<Case> cases(5);
  cases[0].in.Manifest = "id: rt";
  cases[0].body = R"({"manifest":"id: rt"})";
  // AllRegions takes precedence over a list and is sent as null, so "eu" must not appear in the
  // body.
  cases[1].in.Regions = std::vector<std::string>{"eu"};
  cases[1].in.AllRegions = true;
  cases[1].body = R"({"regions":null})";
  // An empty list is sent as an empty array, which has to stay distinct from the null that asks
  // for all regions.
  cases[2].in.Regions = std::vector<std::string>{};
  cases[2].body = R"({"regions":[]})";
  cases[3].in.Manifest = "";
  cases[3].in.Files = std::map<std::string, std::string>{};
  cases[3].in.IsEnabled = false;
  cases[3].body = R"({"manifest":"","files":{},"is_enabled":false})";
  // Nothing is set in this input, so the body is an empty object.
  cases[4].body = "{}";
  for (const auto& tc : cases) {
    // Starts each case with a clean server, then registers the route again because clearing
    // removes it.
    server.clear();
    server.on("POST", "/api/runtimes", Reply::json(201, R"({"data":{"id":"rt","name":"RT","files":{}}})"));
    auto d = RegisterRuntime(client, ctx, tc.in);
    EXPECT_TRUE(d) << d.error().message();
    // Goes on with the next case, since reading a failed result would be invalid.
    if (!d) continue;
    EXPECT_EQ(d->ID, "rt");
    EXPECT_FALSE(d->Files);
    EXPECT_EQ(last().body, tc.body);
  }
}

// The same 404 becomes a different error depending on the call: the catalog calls report an
// unsupported feature, calls on one runtime report that it was not found, and the last group
// passes the plain API error on.
TEST_F(RuntimesTest, NotFoundPerCall) {
  // Unmatched routes answer 404.
  EXPECT_TRUE(base::is(ListRuntimes(client, ctx).error(), ErrNotSupported));
  EXPECT_TRUE(base::is(RuntimeCatalogFiltered(client, ctx, true, "eu").error(), ErrNotSupported));
  // The message shows the id as the caller wrote it, while the path checked further down carries
  // the slash escaped.
  EXPECT_EQ(GetRuntime(client, ctx, "a/b").error().message(), R"(runtime "a/b" not found)");
  EXPECT_NE(base::as<NotFoundError>(UpdateRuntime(client, ctx, "r", {}).error()), nullptr);
  EXPECT_NE(base::as<NotFoundError>(DeleteRuntime(client, ctx, "r")), nullptr);
  EXPECT_NE(base::as<NotFoundError>(RuntimeBuilds(client, ctx, "r").error()), nullptr);
  EXPECT_NE(base::as<NotFoundError>(BuildRuntime(client, ctx, "r", "eu", "").error()), nullptr);
  EXPECT_NE(base::as<NotFoundError>(TestDeployRuntime(client, ctx, "r", "eu", "").error()), nullptr);
  // For these calls a 404 must not be turned into either of the other two errors. The braced list
  // is evaluated from left to right, so the template call is the last request recorded.
  for (const base::Error& err : {RegisterRuntime(client, ctx, {}).error(),
                                 ValidateRuntime(client, ctx, "m", std::nullopt).error(),
                                 RuntimeTemplate(client, ctx, "r", "", "").error()}) {
    EXPECT_TRUE(statusIs(err, 404)) << err.message();
    EXPECT_FALSE(base::is(err, ErrNotSupported));
    EXPECT_EQ(base::as<NotFoundError>(err), nullptr);
  }
  EXPECT_EQ(server.requests().back().path, "/api/runtimes/r/template");
  // Index 2 is the first GetRuntime call, after the two catalog requests. Adding a call above it
  // would shift this number.
  EXPECT_EQ(server.requests()[2].path, "/api/runtimes/a%2Fb");
  EXPECT_NE(base::as<InvalidIDError>(GetRuntime(client, ctx, "..").error()), nullptr);
}

// Members with the wrong type outside the runtime entries are treated as unset rather than failing
// the whole catalog.
TEST_F(RuntimesTest, CatalogToleratesOddMembers) {
  server.once("GET", "/api/runtimes",
              Reply::json(200, R"({"data":[{"id":"node","versions":[{"version":"20","is_default":true}]}],)"
                               R"("abilities":{"manage":"yes"},"custom_enabled":true})"));
  auto cat = RuntimeCatalogFiltered(client, ctx, true, "eu-1");
  ASSERT_TRUE(cat) << cat.error().message();
  ASSERT_EQ(cat->Data.size(), 1u);
  EXPECT_EQ(cat->Data[0].DefaultVersion()->Version, "20");
  // The text "yes" is not a boolean, so the ability stays off instead of being taken as granted.
  EXPECT_FALSE(cat->Abilities.Manage);
  EXPECT_TRUE(cat->CustomEnabled);
  EXPECT_EQ(last().query, "all=1&region=eu-1");

  // Here data is an object instead of a list: the catalog is empty, yet the abilities beside it
  // are still read.
  server.once("GET", "/api/runtimes", Reply::json(200, R"({"data":{"id":"x"},"abilities":{"manage":true,"use_custom":true}})"));
  cat = RuntimeCatalogFiltered(client, ctx, false, "");
  ASSERT_TRUE(cat) << cat.error().message();
  EXPECT_TRUE(cat->Data.empty());
  EXPECT_TRUE(cat->Abilities.UseCustom);
  // A false flag and an empty region add no query parameters.
  EXPECT_EQ(last().query, "");

  // A wrongly typed id within an entry is not tolerated and makes the call fail.
  server.once("GET", "/api/runtimes", Reply::json(200, R"({"data":[{"id":7}]})"));
  EXPECT_FALSE(ListRuntimes(client, ctx));
}

TEST_F(RuntimesTest, TemplateValidateAndTrialDeploy) {
  // This answer has its files at the top level, unlike the trial deploy below, whose project is
  // wrapped in data.
  server.on("GET", "/api/runtimes/py/template", Reply::json(200, R"({"files":{"main.py":"def handler(): pass"}})"));
  auto files = RuntimeVersionTemplate(client, ctx, "py", "3.12", "function", "main.handler");
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(files->at("main.py"), "def handler(): pass");
  // The parameters are sorted by name, not sent in the order of the arguments.
  EXPECT_EQ(last().query, "handler=main.handler&service_type=function&version=3.12");

  server.on("POST", "/api/runtimes/validate", Reply::json(200, R"({"valid":true,"manifest":{"id":5}})"));
  auto v = ValidateRuntime(client, ctx, "id: x", std::map<std::string, std::string>{{"a", "b"}});
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_TRUE(v->Valid);
  EXPECT_FALSE(v->Manifest);  // unreadable manifest: left out without an error
  EXPECT_EQ(last().body, R"({"manifest":"id: x","files":{"a":"b"}})");

  server.on("POST", "/api/runtimes/py/test-deploy", Reply::json(200, R"({"data":{"id":"p1","name":"trial"}})"));
  auto p = TestDeployRuntime(client, ctx, "py", "", "");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->ID, "p1");
  // An empty region is still sent, while an empty version is left out of the body.
  EXPECT_EQ(last().body, R"({"knative_region_id":""})");
  EXPECT_FALSE(BuildRuntime(client, ctx, "py", "eu", "3.12"));  // no route: only the body matters here
  EXPECT_EQ(last().body, R"({"knative_region_id":"eu","version":"3.12"})");
}

// Field errors become a flat list of problems. A text that starts with a slash is split at ": "
// into a path and a message; other texts keep the field's name and their full wording, so "run: x"
// and ": empty" are not split.
TEST(ManifestProblemsOf, FieldErrorsAndMessage) {
  auto api = std::make_shared<APIError>();
  api->StatusCode = 422;
  api->Message = "The manifest is invalid.";
  api->Errors = {{"manifest", {"/run/mode: must be one of http, exec", "manifest is not YAML", ": empty", "run: x"}},
                 {"files", {"too large"}}};
  // Wrapped on purpose: the problems must be found through the added context.
  base::Error err = base::wrap(base::Error(api), "register runtime");
  // The result is ordered by field name, which puts "files" before "manifest", and keeps the order
  // of the texts within a field.
  EXPECT_EQ(ManifestProblems(err), (std::vector<ManifestProblem>{{"files", "too large"},
                                                                  {"/run/mode", "must be one of http, exec"},
                                                                  {"manifest", "manifest is not YAML"},
                                                                  {"manifest", ": empty"},
                                                                  {"manifest", "run: x"}}));

  // Without field errors, the general message becomes a single problem at the root path "/".
  auto bare = std::make_shared<APIError>();
  bare->StatusCode = 422;
  bare->Message = "M";
  EXPECT_EQ(ManifestProblems(base::Error(bare)), (std::vector<ManifestProblem>{{"/", "M"}}));

  // Same field errors but status 400: the status decides, so no problems are reported. The same
  // holds for an error that is not from the API and for an empty one.
  auto other = std::make_shared<APIError>(*api);
  other->StatusCode = 400;
  EXPECT_TRUE(ManifestProblems(base::Error(other)).empty());
  EXPECT_TRUE(ManifestProblems(base::newError("x")).empty());
  EXPECT_TRUE(ManifestProblems({}).empty());
}

// Follows a refusal through the real call, to show that the error RegisterRuntime returns still
// carries the field errors of the response.
TEST_F(RuntimesTest, RefusedRegistrationCarriesProblems) {
  server.on("POST", "/api/runtimes",
            Reply::json(422, R"({"message":"invalid","errors":{"manifest":["/id: is required"]}})"));
  RuntimeInput in;
  in.Manifest = "name: x";
  auto d = RegisterRuntime(client, ctx, in);
  ASSERT_FALSE(d);
  EXPECT_EQ(ManifestProblems(d.error()), (std::vector<ManifestProblem>{{"/id", "is required"}}));
}

// Answers the scripted build lists one after the other, the last one for good.
struct BuildScript {
  std::vector<std::string> answers;
  // Shared, so that copies of the handler continue from one position; a counter held by value
  // would start over in each copy.
  std::shared_ptr<std::atomic<std::size_t>> next = std::make_shared<std::atomic<std::size_t>>(0);
  zervtest::Handler handler() const {
    return [answers = answers, next = next](const zervtest::RecordedRequest&) {
      // With three answers, the polls see entries 0, 1, 2, 2 and so on. At least one answer is
      // needed, because the fallback index is the size minus one.
      std::size_t i = next->fetch_add(1);
      if (i >= answers.size()) i = answers.size() - 1;
      // An entry starting with "!" stands for a failing poll, not for a body to send.
      if (answers[i].starts_with("!")) return Reply::json(500, R"({"message":"boom"})");
      return Reply::json(200, answers[i]);
    };
  }
};

// The one build listed is for version 2 while the wait asks for version 1. With nothing left to
// wait for, it ends after a single request, without progress or an error.
TEST_F(RuntimesTest, BuildWaitIgnoresOtherBuildsAndEndsAtOnceWithoutMatches) {
  // The list is wrapped in data here and bare in other scripts; the wait reads both forms.
  BuildScript script{{R"({"data":[{"version":"2","knative_region_id":"eu","status":"building"}]})"}};
  server.on("GET", "/api/runtimes/r/builds", script.handler());
  std::vector<std::string> progress;
  auto w = WaitRuntimeBuilds(client, ctx, "r", "eu", "1", areatest::fastWait(&progress));
  EXPECT_FALSE(w.err) << w.err.message();
  EXPECT_TRUE(w.builds.empty());
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(RuntimesTest, BuildWaitReportsTheLastBusyBuildAndEndsWithTheFailure) {
  // In the first answer the failed build belongs to version W, so it must not end a wait for V.
  // Both V builds are busy in the first two answers, and the later one in the list, "building", is
  // the status reported. The third answer has no busy build left and one failure.
  BuildScript script{{
      R"([{"version":"V","knative_region_id":"a","status":"pending"},{"version":"V","knative_region_id":"b","status":"building"},{"version":"W","status":"failed"}])",
      R"([{"version":"V","knative_region_id":"a","status":"pending"},{"version":"V","knative_region_id":"b","status":"building"}])",
      R"([{"version":"V","knative_region_id":"a","status":"ready"},{"version":"V","knative_region_id":"b","region_name":"Berlin","status":"failed","error":"no space"}])",
  }};
  server.on("GET", "/api/runtimes/r/builds", script.handler());
  std::vector<std::string> progress;
  // An empty region matches builds of both regions.
  auto w = WaitRuntimeBuilds(client, ctx, "r", "", "V", areatest::fastWait(&progress));
  ASSERT_TRUE(w.err);
  EXPECT_EQ(w.err.message(), "runtime image build r V in Berlin failed: no space");
  EXPECT_NE(base::as<FailedError>(w.err), nullptr);
  // Holds the matching builds of the final poll, the ready one as well as the failed one.
  EXPECT_EQ(w.builds.size(), 2u);
  EXPECT_EQ(progress, (std::vector<std::string>{"V building", "V building"}));  // every busy poll, changed or not
}

// Three endings in turn: a poll that fails, a wait that runs out of time, and a set that finishes
// well.
TEST_F(RuntimesTest, BuildWaitEndsWithAFailingPollOrTheLimit) {
  BuildScript failing{{R"([{"version":"V","status":"building"}])", R"([{"version":"V","status":"building"}])", "!"}};
  server.on("GET", "/api/runtimes/r/builds", failing.handler());
  auto w = WaitRuntimeBuilds(client, ctx, "r", "", "", areatest::fastWait());
  ASSERT_TRUE(w.err);
  EXPECT_TRUE(statusIs(w.err, 500)) << w.err.message();
  // After a failed poll no builds are returned, even though the two earlier polls had found one.
  EXPECT_TRUE(w.builds.empty());

  server.clear();
  server.on("GET", "/api/runtimes/r/builds", Reply::json(200, R"([{"version":"V","status":"pending"}])"));
  // Discards the pauses recorded by the first wait, so the check below counts those of the second
  // alone.
  clock.takePauses();
  // The limit of 250ms is shorter than one pause of two seconds, so the first poll is followed by
  // a full pause and the second poll finds the time used up.
  w = WaitRuntimeBuilds(client, ctx, "r", "", "", areatest::timeoutWait());
  ASSERT_NE(base::as<TimeoutError>(w.err), nullptr) << w.err.message();
  EXPECT_EQ(w.err.message(), "timed out after 250ms waiting for the runtime image build of r (last status: V pending)");
  // A timeout, unlike a failed poll, still hands back the builds last seen.
  EXPECT_EQ(w.builds.size(), 1u);
  // Two polls with one pause between them: the passed deadline is seen before a second pause.
  EXPECT_EQ(clock.takePauses(), std::vector<base::Duration>{std::chrono::seconds(2)});
  EXPECT_EQ(server.requests().size(), 2u);

  // A finished set without failures ends the wait with the builds and no error.
  server.clear();
  server.on("GET", "/api/runtimes/r/builds", Reply::json(200, R"({"data":[{"version":"V","status":"ready"}]})"));
  w = WaitRuntimeBuilds(client, ctx, "r", "", "V", areatest::fastWait());
  EXPECT_FALSE(w.err);
  EXPECT_EQ(w.builds.size(), 1u);
}

TEST_F(RuntimesTest, BuildWaitStopsWithTheCallersContext) {
  server.on("GET", "/api/runtimes/r/builds", Reply::json(200, R"([{"version":"V","status":"pending"}])"));
  auto scoped = base::withCancel(ctx);
  WaitOptions opts = areatest::fastWait();
  // Cancels from inside the first progress call, when a poll has already succeeded. The callback
  // refers to the local scope object, which therefore has to outlive the wait.
  opts.Progress = [&scoped](const std::string&) { scoped.cancel(); };
  auto w = WaitRuntimeBuilds(client, scoped.ctx, "r", "", "", opts);
  EXPECT_TRUE(base::is(w.err, base::ErrCanceled)) << w.err.message();
  // The build seen before the cancellation comes back together with the error.
  EXPECT_EQ(w.builds.size(), 1u);
}

}  // namespace
}  // namespace zerv
