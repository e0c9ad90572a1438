/*
 * Checks how workflow triggers, declarations, runs and events turn into JSON, paths, queries and
 * typed errors. The plain TEST cases work on values in memory, while the TEST_F cases share a
 * fixture whose `client` talks to a scripted `server`. Those cases register replies by method and
 * escaped path, make a call, then check both the decoded result and the request the server
 * recorded. `last()` follows the latest request, so it has to be read before the next call goes
 * out. The environment scope travels inside `ctx`, and many cases check whether it lands in the
 * query, in the body or nowhere.
 */
#include "cli/pkg/zerv/workflows.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/pkg/zerv/areas_test_support.hpp"

namespace zerv {
namespace {

using areatest::bg;
using areatest::fastWait;
using areatest::jsonBody;
using nlohmann::json;
using zervtest::Reply;

using WorkflowsTest = APITest;

// Dumps with the project's encoder and parses again with nlohmann, so comparisons depend on
// content and not on key order or spacing. The order of array elements still counts.
json asJson(const WorkflowDefinition& def) { return json::parse(base::json::dump(base::json::encode(def))); }
json asJson(const Json& j) { return json::parse(base::json::dump(j)); }

// ---------------------------------------------------------------------------------------------------
// Trigger rules and declaration maps

TEST(WorkflowTriggerRules, KindStreamTextAndDeclaration) {
  struct Case {
    WorkflowTrigger t;
    std::string kind, stream, text;
    const char* definition;
  };
  // Rows fix the precedence: a cron expression wins, then a queue, then a plain event. In the
  // first row `Stream()` still gives "order.paid", yet the definition drops both the event and the
  // condition because the kind is cron. A queue can be named by `Queue` or by an event starting
  // with "queue/". The slash is part of that prefix, so "queued/x" stays an event, and a bare
  // "queue/" is a queue with an empty stream.
  const Case cases[] = {
      {{.Event = "order.paid", .If = "x", .Cron = "0 * * * *", .Timezone = "", .Queue = ""},
       "cron", "order.paid", "cron 0 * * * *", R"({"cron":"0 * * * *"})"},
      {{.Event = "", .If = "", .Cron = "5 4 * * *", .Timezone = "Europe/Oslo", .Queue = ""},
       "cron", "", "cron 5 4 * * * (Europe/Oslo)", R"({"cron":"5 4 * * *","timezone":"Europe/Oslo"})"},
      {{.Event = "queue/orders", .If = "c", .Cron = "", .Timezone = "", .Queue = ""},
       "queue", "orders", "queue orders", R"({"queue":"orders","if":"c"})"},
      {{.Event = "queue/", .If = "", .Cron = "", .Timezone = "", .Queue = ""}, "queue", "", "queue ", R"({"queue":""})"},
      {{.Event = "ignored", .If = "", .Cron = "", .Timezone = "", .Queue = "jobs"}, "queue", "jobs", "queue jobs",
       R"({"queue":"jobs"})"},
      {{.Event = "user.signup", .If = "age > 1", .Cron = "", .Timezone = "", .Queue = ""},
       "event", "user.signup", "event user.signup if age > 1", R"({"event":"user.signup","if":"age > 1"})"},
      {{.Event = "queued/x", .If = "", .Cron = "", .Timezone = "", .Queue = ""},
       "event", "queued/x", "event queued/x", R"({"event":"queued/x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The four views of one trigger must agree on its kind. The queue text leaves out the
    // condition that its definition carries, while the event text shows it, so text and definition
    // are not interchangeable.
    EXPECT_EQ(c.t.Kind(), c.kind);
    EXPECT_EQ(c.t.Stream(), c.stream);
    EXPECT_EQ(c.t.String(), c.text);
    EXPECT_EQ(asJson(c.t.definition()), json::parse(c.definition));
  }
}

TEST(WorkflowTriggerRules, Sameness) {
  auto ev = [](std::string e, std::string cond) { return WorkflowTrigger{.Event = e, .If = cond, .Cron = "", .Timezone = "", .Queue = ""}; };
  auto q = [](std::string s, std::string cond) { return WorkflowTrigger{.Event = "", .If = cond, .Cron = "", .Timezone = "", .Queue = s}; };
  auto cron = [](std::string c, std::string tz, std::string cond = "") {
    return WorkflowTrigger{.Event = "", .If = cond, .Cron = c, .Timezone = tz, .Queue = ""};
  };
  struct Case {
    const char* name;
    WorkflowTrigger a, b;
    bool same;
  };
  // Sameness is judged on what a trigger resolves to, not on its raw fields: queue "orders" equals
  // event "queue/orders" when the conditions match. Cron triggers compare expression and zone and
  // ignore the condition, and the zone is compared as written, so "UTC" differs from an empty one.
  // Conditions on events are not trimmed, so "x " and "x" differ.
  const Case cases[] = {
      {"queue and queue/ event, same condition", q("orders", "x"), ev("queue/orders", "x"), true},
      {"queue and queue/ event, other condition", q("orders", "x"), ev("queue/orders", "y"), false},
      {"cron zone UTC against none", cron("0 0 * * *", "UTC"), cron("0 0 * * *", ""), false},
      {"cron ignores condition", cron("0 0 * * *", "UTC", "a"), cron("0 0 * * *", "UTC", "b"), true},
      {"event against queue of that name", ev("orders", ""), q("orders", ""), false},
      {"events compare bytes", ev("a", "x "), ev("a", "x"), false},
      {"cron wins over event", cron("* * * * *", ""),
       WorkflowTrigger{.Event = "e", .If = "", .Cron = "* * * * *", .Timezone = "", .Queue = ""}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.Same(c.b), c.same) << c.name;
    // The swapped call proves the relation is symmetric, which matters for the rows where the two
    // sides spell a trigger differently.
    EXPECT_EQ(c.b.Same(c.a), c.same) << c.name;
  }
}

TEST(WorkflowDefinition, SendsOnlyDeclaredKeys) {
  // Fills fields that belong in a declaration together with ones that do not. ID, project,
  // environment, active and archived flags and source must be missing from the expected JSON
  // below.
  Workflow w;
  w.ID = "01HX";
  w.ProjectID = "p1";
  w.Environment = "staging";
  w.Name = "checkout";
  w.Description = "charges";
  // The first trigger keeps its parentheses as "(a)", since trigger conditions are sent as
  // written, unlike the cancel conditions further down. The second sets an event and a condition
  // too, but its cron expression wins and both are dropped.
  w.Triggers = {{.Event = "queue/orders", .If = "(a)", .Cron = "", .Timezone = "", .Queue = ""},
                {.Event = "e", .If = "c", .Cron = "1 * * * *", .Timezone = "UTC", .Queue = ""}};
  w.Retries = 3;
  w.Timeout = "10m";
  w.Concurrency = {{.Limit = 2, .Key = ""}, {.Limit = 1, .Key = "event.user"}};
  w.Idempotency = "event.id";
  // Cancel conditions are unwrapped before sending. " (a == ')') " becomes "a == ')'" because the
  // quoted parenthesis does not close the outer one, a blank expression drops the "if" key, and
  // "(a) && (b)" stays whole because its first parenthesis closes before the end.
  w.CancelOn = {{.Event = "order.cancelled", .Expression = " (a == ')') "},
                {.Event = "order.void", .Expression = "   "},
                {.Event = "x", .Expression = "(a) && (b)"}};
  w.IsActive = true;
  w.Archived = true;
  w.Source = "sdk";
  // The `j` delimiter is needed because the JSON contains `)"`, which would end a plain raw string
  // early.
  EXPECT_EQ(asJson(w.Definition()), json::parse(R"j({
    "name":"checkout","description":"charges",
    "triggers":[{"queue":"orders","if":"(a)"},{"cron":"1 * * * *","timezone":"UTC"}],
    "retries":3,"timeout":"10m",
    "concurrency":[{"limit":2},{"limit":1,"key":"event.user"}],
    "idempotency":"event.id",
    "cancel_on":[{"event":"order.cancelled","if":"a == ')'"},{"event":"order.void"},{"event":"x","if":"(a) && (b)"}]})j"));

  // Name, triggers and retries are sent even when empty or zero, while the other optional keys
  // disappear. Zero retries therefore reaches the API as an explicit value.
  Workflow bare;
  bare.Name = "n";
  EXPECT_EQ(asJson(bare.Definition()), json::parse(R"({"name":"n","triggers":[],"retries":0})"));
}

TEST(WorkflowDefinition, UnwrapParens) {
  // One outer pair is removed when it encloses the whole expression, and the blanks around and
  // inside it go too. Just one layer is taken, so "((a))" gives "(a)". Parentheses inside quotes
  // do not count, and the backslash in 'it\'s)' keeps the string open past the inner quote.
  // Unbalanced input such as "((a)" or "(" comes back unchanged, while "()" gives an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"(a > 1)", "a > 1"},
      {"  ( a > 1 )  ", "a > 1"},
      {"(a) && (b)", "(a) && (b)"},
      {"(x == ')')", "x == ')'"},
      {R"((x == "(" ))", R"(x == "(")"},
      {R"((s == 'it\'s)'))", R"(s == 'it\'s)')"},
      {"((a))", "(a)"},
      {"((a)", "((a)"},
      {"(", "("},
      {"()", ""},
      {"a", "a"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(unwrapParens(in), want) << in;
  EXPECT_EQ((WorkflowCancelOn{.Event = "e", .Expression = "(b)"}).Condition(), "b");
}

TEST(WorkflowDecoding, StateAndRunCounts) {
  // Run counts that are not an object decode to an empty map instead of failing the whole
  // workflow. The tolerance stops at the container: an object holding a non-numeric count is
  // rejected further down.
  for (const char* counts : {"null", "[]", "3", "\"x\""}) {
    auto w = base::json::unmarshal<Workflow>(std::string(R"({"name":"n","run_counts":)") + counts + "}");
    ASSERT_TRUE(w) << counts << ": " << w.error().message();
    EXPECT_TRUE(w->RunCounts.empty()) << counts;
  }
  auto w = base::json::unmarshal<Workflow>(
      R"({"name":"n","is_active":true,"archived":true,"run_counts":{"completed":4,"failed":1},)"
      R"j("cancel_on":[{"event":"e","expression":"(x)"}],"concurrency":[{"limit":2,"key":"k"}],"triggers":null})j");
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->RunCounts.at("completed"), 4);
  // Both flags are true here, so this shows that archived outranks active. Clearing the flags one
  // after the other below walks through the remaining two states.
  EXPECT_EQ(w->State(), "archived");
  EXPECT_EQ(w->CancelOn.at(0).Condition(), "x");
  EXPECT_FALSE(base::json::unmarshal<Workflow>(R"({"run_counts":{"completed":"many"}})"));

  w->Archived = false;
  EXPECT_EQ(w->State(), "active");
  w->IsActive = false;
  EXPECT_EQ(w->State(), "paused");
}

// ---------------------------------------------------------------------------------------------------
// Workflow calls and the environment scope

TEST_F(WorkflowsTest, ScopeGoesIntoQueryOrBody) {
  server.on("GET", "/api/projects/p1/workflows", Reply::json(200, R"({"data":[]})"));
  server.on("POST", "/api/projects/p1/workflows/sync", Reply::json(200, R"({"message":"ok","data":[{"name":"a"}]})"));

  // The scope is trimmed before use, so "  staging \t" is sent as "staging". A scope of blanks
  // counts as no scope and leaves the query empty, not "environment=".
  ASSERT_TRUE(ListWorkflows(client, WithWorkflowEnvironment(ctx, "  staging \t"), "p1"));
  EXPECT_EQ(last().query, "environment=staging");
  ASSERT_TRUE(ListWorkflows(client, WithWorkflowEnvironment(ctx, "   "), "p1"));
  EXPECT_EQ(last().query, "");

  auto synced = SyncWorkflows(client, ctx, "p1");
  ASSERT_TRUE(synced) << synced.error().message();
  // Without a scope the sync request has no body at all, not an empty object. The environment is
  // what brings the JSON body into being.
  EXPECT_EQ(last().body, "");
  EXPECT_EQ(synced->Message, "ok");
  ASSERT_EQ(synced->Data.size(), 1u);
  ASSERT_TRUE(SyncWorkflows(client, WithWorkflowEnvironment(ctx, "qa"), "p1"));
  EXPECT_EQ(jsonBody(last()), json::parse(R"({"environment":"qa"})"));
}

TEST_F(WorkflowsTest, DeclareCopiesTheMapAndAddsTheScope) {
  // The route is registered in escaped form, so the call succeeds only if the slash and the space
  // in "a/b c" are encoded. An unescaped slash would split the name into two path segments.
  server.on("PUT", "/api/projects/p1/workflows/a%2Fb%20c", Reply::json(200, R"({"data":{"id":"w1","name":"a/b c"}})"));
  server.on("PUT", "/api/projects/p1/workflows", Reply::json(200, R"({"data":[],"app":{"project_id":"p1"}})"));
  Workflow w;
  w.Name = "a/b c";
  const WorkflowDefinition def = w.Definition();
  auto declared = DeclareWorkflow(client, WithWorkflowEnvironment(ctx, "dev"), "p1", "a/b c", def);
  ASSERT_TRUE(declared) << declared.error().message();
  EXPECT_EQ(declared->ID, "w1");
  EXPECT_EQ(jsonBody(last()), json::parse(R"({"name":"a/b c","triggers":[],"retries":0,"environment":"dev"})"));
  // The environment goes into a copy of the map. The caller's definition must stay unscoped,
  // because it is reused below for a set declaration.
  EXPECT_FALSE(def.contains("environment"));

  auto set = DeclareWorkflows(client, ctx, "p1", {});
  ASSERT_TRUE(set) << set.error().message();
  // An empty set is sent as an explicit empty array, so the body still says which workflows are
  // declared: none.
  EXPECT_EQ(last().body, R"({"workflows":[]})");
  EXPECT_EQ(set->App.ProjectID, "p1");
  ASSERT_TRUE(DeclareWorkflows(client, WithWorkflowEnvironment(ctx, "dev"), "p1", {def}));
  // For a set, the environment sits once beside "workflows" and is not repeated inside the
  // definitions, unlike the single declaration above, where it is merged into the map.
  EXPECT_EQ(jsonBody(last()),
            json::parse(R"({"workflows":[{"name":"a/b c","triggers":[],"retries":0}],"environment":"dev"})"));
}

TEST_F(WorkflowsTest, PathsEscapeTheNameAndCheckTheProject) {
  server.on("PATCH", "/api/projects/p1/workflows/a%2Fb%20c", Reply::json(200, R"({"data":{"name":"a/b c","is_active":false}})"));
  auto paused = SetWorkflowActive(client, WithWorkflowEnvironment(ctx, "dev"), "p1", "a/b c", false);
  ASSERT_TRUE(paused) << paused.error().message();
  EXPECT_EQ(jsonBody(last()), json::parse(R"({"is_active":false,"environment":"dev"})"));
  EXPECT_EQ(paused->State(), "paused");

  // These project IDs are refused with a typed error before a request is made: empty, containing a
  // slash, a space or a question mark, or being "..".
  for (const char* bad : {"", "a/b", "..", "p 1", "p?x"}) {
    auto r = GetWorkflow(client, ctx, bad, "w");
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(base::as<InvalidIDError>(r.error()), nullptr) << bad;
  }
  // A workflow name may contain a slash, since that can be escaped, but ".." is refused.
  // Percent-encoding leaves dots alone, so it would remain a parent-directory segment in the path.
  EXPECT_FALSE(ArchiveWorkflow(client, ctx, "p1", ".."));
  // The single recorded request is the PATCH from the start of the test, which proves that the
  // rejected calls stayed local.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(WorkflowsTest, ErrorMappings) {
  server.on("GET", "/api/projects/p1/workflows/gone", Reply::json(404, R"({"message":"nope"})"));
  server.on("PUT", "/api/projects/p1/workflows/w", Reply::json(405, R"({"message":"method not allowed"})"));
  server.on("PUT", "/api/projects/p1/workflows/x", Reply::json(409, R"({"message":"conflict"})"));
  // A 404 on archive has two meanings. With the code "workflow_not_found" the workflow is missing;
  // without it the route itself is taken to be missing, which maps to "not supported", as does a
  // 405.
  server.on("DELETE", "/api/projects/p1/workflows/w", Reply::json(404, R"({"message":"x","code":"workflow_not_found"})"));
  server.on("DELETE", "/api/projects/p1/workflows/old", Reply::json(404, R"({"message":"no route"})"));
  server.on("DELETE", "/api/projects/p1/workflows/m", Reply::json(405, R"({"message":"no"})"));
  server.on("GET", "/api/projects/p1/workflows", Reply::json(404, R"({"message":"no route"})"));

  auto gone = GetWorkflow(client, ctx, "p1", "gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), R"(workflow "gone" not found)");
  EXPECT_NE(base::as<NotFoundError>(gone.error()), nullptr);

  auto declared = DeclareWorkflow(client, ctx, "p1", "w", {});
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error().message(), "not supported by this Zerv API");
  // The mapped error matches the sentinel and still carries the API error, so callers can test for
  // lack of support and read the 405 as well.
  EXPECT_TRUE(base::is(declared.error(), ErrNotSupported));
  ASSERT_NE(base::as<APIError>(declared.error()), nullptr);
  EXPECT_EQ(base::as<APIError>(declared.error())->StatusCode, 405);

  auto conflict = DeclareWorkflow(client, ctx, "p1", "x", {});
  ASSERT_FALSE(conflict);
  // A 409 must not be folded into "not supported"; the mapping depends on the status and does not
  // cover every failed declaration.
  EXPECT_FALSE(base::is(conflict.error(), ErrNotSupported));

  auto archived = ArchiveWorkflow(client, ctx, "p1", "w");
  ASSERT_FALSE(archived);
  const auto* nf = base::as<NotFoundError>(archived.error());
  ASSERT_NE(nf, nullptr);
  EXPECT_EQ(nf->Kind, "workflow");
  for (const char* name : {"old", "m"}) {
    auto r = ArchiveWorkflow(client, ctx, "p1", name);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(base::is(r.error(), ErrNotSupported)) << name;
    EXPECT_NE(base::as<APIError>(r.error()), nullptr) << name;
  }

  auto list = ListWorkflows(client, ctx, "p1");  // no mapping: the API error itself
  ASSERT_FALSE(list);
  EXPECT_FALSE(base::is(list.error(), ErrNotSupported));
  EXPECT_EQ(base::as<APIError>(list.error())->StatusCode, 404);
}

TEST_F(WorkflowsTest, ArchiveReturnsTheArchivedWorkflowAndScopesByQuery) {
  server.on("DELETE", "/api/projects/p1/workflows/w",
            Reply::json(200, R"({"data":{"name":"w","archived":true,"archived_at":"2026-01-01T00:00:00Z"}})"));
  // The DELETE carries its scope in the query and sends no body, whereas PUT and PATCH put the
  // environment into the JSON.
  auto w = ArchiveWorkflow(client, WithWorkflowEnvironment(ctx, "dev"), "p1", "w");
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->State(), "archived");
  EXPECT_EQ(last().query, "environment=dev");
  EXPECT_EQ(last().body, "");
}

TEST_F(WorkflowsTest, FindWorkflowByIDThenByName) {
  // Differs from the listed ID in its last character alone (C against D), so the ID match misses
  // and the lookup has to fall back to the name.
  const std::string ulid = "01HZX3Y4Q5R6S7T8V9W0XYZABC";
  server.on("GET", "/api/projects/p1/workflows",
            Reply::json(200, R"({"data":[{"id":"01HZX3Y4Q5R6S7T8V9W0XYZABD","name":"other"}],"app":{"project_id":"p1","endpoint_url":"https://e"}})"));
  server.on("GET", "/api/projects/p1/workflows/" + ulid, Reply::json(200, R"({"data":{"id":"w9","name":")" + ulid + R"("}})"));

  auto byName = FindWorkflow(client, ctx, "p1", "  " + ulid + " ");
  ASSERT_TRUE(byName) << byName.error().message();
  EXPECT_EQ(byName->ID, "w9");
  auto reqs = server.requests();
  // Two requests: the list, searched by ID, and then a GET by name. The blanks around the
  // reference were trimmed, or the second path would not have matched.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/api/projects/p1/workflows");

  auto byID = FindWorkflow(client, ctx, "p1", "01HZX3Y4Q5R6S7T8V9W0XYZABD");
  ASSERT_TRUE(byID) << byID.error().message();
  EXPECT_EQ(byID->Name, "other");
  // The total grows from two to three, so an ID found in the list is answered from that list with
  // no second request.
  EXPECT_EQ(server.requests().size(), 3u);

  // A blank reference is an error of its own and does not fall through to a lookup with an empty
  // name.
  auto blank = FindWorkflow(client, ctx, "p1", " \t");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "no workflow given");
}

// A reply with no "data" key is an empty list, not a decode failure, and the app details beside it
// must survive. `SDK` is held as free-form JSON and compared as such.
TEST_F(WorkflowsTest, ListWithoutDataKeepsTheApp) {
  server.on("GET", "/api/projects/p1/workflows",
            Reply::json(200, R"({"app":{"project_id":"p1","is_workflow_project":true,"sdk":{"lang":"ts"},"queue_bridge":{"enabled":true,"stream":"s"}}})"));
  auto list = ListWorkflows(client, ctx, "p1");
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_TRUE(list->Workflows.empty());
  EXPECT_TRUE(list->App.IsWorkflowProject);
  EXPECT_EQ(asJson(list->App.SDK), json::parse(R"({"lang":"ts"})"));
  ASSERT_TRUE(list->App.QueueBridge.has_value());
  EXPECT_EQ(list->App.QueueBridge->Stream, "s");
}

// ---------------------------------------------------------------------------------------------------
// Runs and events

TEST(WorkflowRunErrors, ReadableText) {
  // An error object with string parts reads as "name: message", or as whichever part is present. A
  // wrongly typed name makes the text fall back to the raw JSON, as do strings, numbers and
  // non-empty arrays, which is why "boom" keeps its quotes. An object with neither key, a null and
  // an empty array give no text.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"name":"TypeError","message":"x is undefined"})", "TypeError: x is undefined"},
      {R"({"message":"boom"})", "boom"},
      {R"({"name":"Timeout"})", "Timeout"},
      {R"({"code":7})", ""},
      {R"({"name":1,"message":"m"})", R"({"name":1,"message":"m"})"},
      {R"("boom")", R"("boom")"},
      {"42", "42"},
      {"null", ""},
      {"[]", ""},
      {"[1]", "[1]"},
  };
  for (const auto& [raw, want] : cases) {
    auto run = base::json::unmarshal<WorkflowRun>(std::string(R"({"id":"r","error":)") + raw + "}");
    EXPECT_TRUE(run) << raw;
    // EXPECT_TRUE does not stop the test, so this skips reading a result that failed to decode.
    if (!run) continue;
    EXPECT_EQ(run->ErrorMessage(), want) << raw;
  }
  EXPECT_EQ(WorkflowRun{}.ErrorMessage(), "");
}

TEST_F(WorkflowsTest, ListRunsPathAndQuery) {
  server.on("GET", "/api/projects/p1/workflows/a%2Fb/runs",
            Reply::json(200, R"({"data":[{"id":"r1","status":"completed","workflow":{"id":"w1"}}],"meta":{"total":7,"last_page":4}})"));
  server.on("GET", "/api/projects/p1/workflow-runs", Reply::json(200, R"({"data":null})"));
  // The workflow name selects the path and stays out of the query. The statuses are joined with a
  // comma into one parameter, encoded as "failed%2Ctimed_out", and the space in "order 1" becomes
  // a plus sign.
  RunFilter f;
  f.Workflow = "a/b";
  f.Status = {"failed", "timed_out"};
  f.Query = "order 1";
  f.PerPage = 25;
  auto runs = ListWorkflowRuns(client, WithWorkflowEnvironment(ctx, "dev"), "p1", f);
  ASSERT_TRUE(runs) << runs.error().message();
  EXPECT_EQ(last().query, "environment=dev&per_page=25&q=order+1&status=failed%2Ctimed_out");
  ASSERT_EQ(runs->Runs.size(), 1u);
  EXPECT_EQ(runs->Page.Total, 7);

  // With no workflow in the filter the call moves to the project-wide "workflow-runs" path. Its
  // null "data" decodes to an empty list.
  auto all = ListWorkflowRuns(client, ctx, "p1", RunFilter{});
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(last().query, "");
  EXPECT_TRUE(all->Runs.empty());

  // A JSON string is valid JSON but not a run list, so it must surface as a decode error with a
  // prefix that says what was being read.
  server.on("GET", "/api/projects/p2/workflow-runs", Reply::json(200, R"("nope")"));
  auto bad = ListWorkflowRuns(client, ctx, "p2", RunFilter{});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("decode workflow runs: ")) << bad.error().message();
}

TEST_F(WorkflowsTest, RunActionsBodiesAndNotFound) {
  server.on("POST", "/api/projects/p1/workflow-runs/r1/replay", Reply::json(200, R"({"data":{"id":"r2","replay_of_run_id":"r1"}})"));
  server.on("POST", "/api/projects/p1/workflow-runs/r1/cancel", Reply::json(200, R"({"data":{"id":"r1","status":"cancelled"}})"));
  server.on("POST", "/api/projects/p1/workflow-runs/gone/retry", Reply::json(404, R"({"message":"x"})"));
  server.on("GET", "/api/projects/p1/workflow-runs/gone", Reply::json(404, R"({"message":"x"})"));

  auto replay = ReplayWorkflowRun(client, WithWorkflowEnvironment(ctx, "dev"), "p1", "r1", "");
  ASSERT_TRUE(replay) << replay.error().message();
  EXPECT_EQ(replay->ID, "r2");
  EXPECT_EQ(last().body, "");
  // Replay leaves out the scope even though the context has one: it shows up neither in the body
  // nor in the query. An empty step name likewise produces no body, while a named step is sent as
  // "from_step".
  EXPECT_EQ(last().query, "");
  ASSERT_TRUE(ReplayWorkflowRun(client, ctx, "p1", "r1", "charge"));
  EXPECT_EQ(jsonBody(last()), json::parse(R"({"from_step":"charge"})"));

  auto cancelled = CancelWorkflowRun(client, ctx, "p1", "r1");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->Status, "cancelled");
  EXPECT_EQ(last().body, "");

  // Both calls run while the list is built, before the first check. A missing run gives the same
  // text whether it was found by an action or by a plain read.
  for (auto r : {RetryWorkflowRun(client, ctx, "p1", "gone"), GetWorkflowRun(client, ctx, "p1", "gone")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), R"(workflow run "gone" not found)");
  }
}

TEST_F(WorkflowsTest, StartRunFillsTheScopedEnvironment) {
  server.on("POST", "/api/projects/p1/workflows/w/runs", Reply::json(200, R"({"data":{"id":"r1","status":"queued"},"created":true})"));
  server.on("POST", "/api/projects/p1/workflows/none/runs", Reply::json(404, R"({"message":"x"})"));
  StartRunInput in;
  in.Data = Json::object();
  in.Data["n"] = 1;
  // The input has no environment of its own, so the one from the context is filled in. The "test"
  // flag is false and therefore left out of the body.
  auto started = StartWorkflowRun(client, WithWorkflowEnvironment(ctx, "dev"), "p1", "w", in);
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_TRUE(started->Created);
  EXPECT_EQ(started->Run.ID, "r1");
  EXPECT_EQ(jsonBody(last()), json::parse(R"({"data":{"n":1},"environment":"dev"})"));

  // An environment set on the input beats the one in the context: "prod" is sent although the
  // scope says "dev".
  in.Environment = "prod";
  in.Test = true;
  ASSERT_TRUE(StartWorkflowRun(client, WithWorkflowEnvironment(ctx, "dev"), "p1", "w", in));
  EXPECT_EQ(jsonBody(last()), json::parse(R"({"data":{"n":1},"test":true,"environment":"prod"})"));

  auto gone = StartWorkflowRun(client, ctx, "p1", "none", StartRunInput{});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), R"(workflow "none" not found)");
  // A start with no input and no scope still sends an empty JSON object, unlike sync and replay,
  // which send no body in that case.
  EXPECT_EQ(last().body, "{}");
}

// The ID is fixed at "r1" so that the waits below poll the one route their tests register.
WorkflowRun runWith(std::string status) {
  WorkflowRun r;
  r.ID = "r1";
  r.Status = std::move(status);
  return r;
}

TEST_F(WorkflowsTest, WaitRunEnds) {
  std::vector<std::string> seen;
  // A run that has already finished is reported once and returned without a request.
  auto done = WaitWorkflowRun(client, ctx, "p1", runWith("completed"), fastWait(&seen));
  EXPECT_FALSE(done.err);
  EXPECT_EQ(seen, std::vector<std::string>{"completed"});
  EXPECT_TRUE(server.requests().empty());

  // One-shot replies are used up in order, so the wait sees running, running, failed over three
  // polls.
  server.once("GET", "/api/projects/p1/workflow-runs/r1", Reply::json(200, R"({"data":{"id":"r1","status":"running"}})"));
  server.once("GET", "/api/projects/p1/workflow-runs/r1", Reply::json(200, R"({"data":{"id":"r1","status":"running"}})"));
  server.once("GET", "/api/projects/p1/workflow-runs/r1",
              Reply::json(200, R"({"data":{"id":"r1","status":"failed","error":{"name":"Error","message":"card declined"}}})"));
  seen.clear();
  auto failedRun = WaitWorkflowRun(client, ctx, "p1", runWith("running"), fastWait(&seen));
  ASSERT_TRUE(failedRun.err);
  EXPECT_EQ(failedRun.err.message(), "workflow run r1 failed: Error: card declined");
  const auto* fe = base::as<FailedError>(failedRun.err);
  ASSERT_NE(fe, nullptr);
  EXPECT_EQ(fe->Status, "failed");
  EXPECT_EQ(failedRun.run.Status, "failed");
  // Progress is reported on a change of status, not per poll. The starting "running" and two equal
  // polls make one entry, and "failed" makes the second.
  EXPECT_EQ(seen, (std::vector<std::string>{"running", "failed"}));
  EXPECT_EQ(server.requests().size(), 3u);

  for (const char* status : {"cancelled", "timed_out"}) {
    auto r = WaitWorkflowRun(client, ctx, "p1", runWith(status), fastWait());
    ASSERT_NE(base::as<FailedError>(r.err), nullptr) << status;
    // These runs have no error details, so the message ends with the status where the failed run
    // above had "Error: card declined".
    EXPECT_EQ(r.err.message(), std::string("workflow run r1 failed: ") + status);
  }
}

TEST_F(WorkflowsTest, WaitRunTimesOutOrStopsOnReadErrors) {
  server.on("GET", "/api/projects/p1/workflow-runs/r1", Reply::json(200, R"({"data":{"id":"r1","status":"running"}})"));
  // The run never leaves "running", so the 250 ms limit must end the wait. It starts as "queued",
  // and both the error and the returned run must show the newer status that was read from the
  // server.
  auto slow = WaitWorkflowRun(client, ctx, "p1", runWith("queued"), fastWait(nullptr, std::chrono::milliseconds(250)));
  const auto* te = base::as<TimeoutError>(slow.err);
  ASSERT_NE(te, nullptr) << slow.err.message();
  EXPECT_EQ(te->What, "workflow run r1");
  EXPECT_EQ(te->Last, "running");
  EXPECT_EQ(slow.run.Status, "running");

  auto [cancelled, cancel] = base::withCancel(ctx);
  // Cancelling before the wait starts must give a cancellation error and not a timeout, so callers
  // can tell the two apart. The last status is still "queued", the value passed in.
  cancel();
  auto ended = WaitWorkflowRun(client, cancelled, "p1", runWith("queued"), fastWait());
  EXPECT_EQ(base::as<TimeoutError>(ended.err), nullptr) << ended.err.message();
  ASSERT_NE(base::as<WaitCanceledError>(ended.err), nullptr) << ended.err.message();
  EXPECT_EQ(base::as<WaitCanceledError>(ended.err)->Last, "queued");

  server.clear();
  server.on("GET", "/api/projects/p1/workflow-runs/r1", Reply::json(500, R"({"message":"db down"})"));
  auto broken = WaitWorkflowRun(client, ctx, "p1", runWith("running"), fastWait());
  ASSERT_NE(base::as<APIError>(broken.err), nullptr) << broken.err.message();
  // A failed read ends the wait with the API error, and the last known run is handed back with it
  // so the caller does not lose its status.
  EXPECT_EQ(broken.run.Status, "running");
}

TEST_F(WorkflowsTest, SendEventsShapes) {
  server.on("POST", "/api/events", Reply::json(200, R"({"ids":["e1"],"events":[{"id":"e1","name":"a","runs":["r1"],"duplicate":true}]})"));
  auto none = SendEvents(client, ctx, {}, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no event to send");
  EXPECT_TRUE(server.requests().empty());

  std::vector<EventInput> events(1);
  events[0].Name = "a";
  auto one = SendEvents(client, WithWorkflowEnvironment(ctx, "dev"), events, true);
  ASSERT_TRUE(one) << one.error().message();
  // A single event is sent as a bare object, while two or more are wrapped in an "events" array,
  // as the second send below shows. The test flag goes into the query, not the body.
  EXPECT_EQ(jsonBody(last()), json::parse(R"({"name":"a","environment":"dev"})"));
  EXPECT_EQ(last().query, "test=1");
  // The scope is filled in on a copy; the caller's event keeps its empty environment, so it can be
  // sent again under another scope.
  EXPECT_TRUE(events[0].Environment.empty());
  ASSERT_EQ(one->Events.size(), 1u);
  EXPECT_TRUE(one->Events[0].Duplicate);
  EXPECT_EQ(one->Events[0].Runs, std::vector<std::string>{"r1"});

  // Sets the optional fields to show they are passed through. An explicit empty array is sent as
  // "data":[], whereas the first event, with no data, omits the key. Its own "prod" is kept, while
  // the first event takes "dev" from the scope.
  events.push_back(EventInput{.Name = "b", .Data = Json::array(), .ID = "x1", .TS = 17, .Environment = "prod"});
  ASSERT_TRUE(SendEvents(client, WithWorkflowEnvironment(ctx, "dev"), events, false));
  EXPECT_EQ(jsonBody(last()), json::parse(R"({"events":[{"name":"a","environment":"dev"},)"
                                        R"({"name":"b","data":[],"id":"x1","ts":17,"environment":"prod"}]})"));
  EXPECT_EQ(last().query, "");
}

TEST_F(WorkflowsTest, EventsListAndDetail) {
  // The list is accepted as a bare array as well as inside a "data" wrapper. `sent_by` arrives
  // here as a number and must still be readable as the text "42".
  server.on("GET", "/api/events", Reply::json(200, R"([{"id":"e1","name":"a","sent_by":42,"ts":5}])"));
  server.on("GET", "/api/events/e%2F1", Reply::json(200, R"({"data":{"id":"e/1","name":"a"}})"));
  server.on("GET", "/api/events/e2", Reply::json(200, R"({"data":{"id":"e2","name":"b"},"runs":[{"id":"r1"}]})"));
  server.on("GET", "/api/events/gone", Reply::json(404, R"({"message":"x"})"));

  EventFilter f;
  f.Name = "a";
  f.ProjectID = "p1";
  f.PerPage = 5;
  auto list = ListEvents(client, WithWorkflowEnvironment(ctx, "dev"), f);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(last().query, "environment=dev&name=a&per_page=5&project_id=p1");
  ASSERT_EQ(list->Events.size(), 1u);
  EXPECT_EQ(list->Events[0].SentBy.String(), "42");

  auto lonely = GetEvent(client, ctx, "e/1");
  ASSERT_TRUE(lonely) << lonely.error().message();
  // "runs" sits beside "data" in the detail reply, and leaving it out means that no runs are
  // listed, not an error.
  EXPECT_TRUE(lonely->Runs.empty());
  auto started = GetEvent(client, WithWorkflowEnvironment(ctx, "dev"), "e2");
  ASSERT_TRUE(started);
  // Reading one event by ID ignores the scope, in contrast to the list, which sends it as a query
  // parameter.
  EXPECT_EQ(last().query, "");
  ASSERT_EQ(started->Runs.size(), 1u);
  auto gone = GetEvent(client, ctx, "gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), R"(event "gone" not found)");

  // The one-shot reply takes precedence over the standing one for this route. Its "data" is an
  // object where a list is expected, which has to fail as a decode error and not pass as an empty
  // list.
  server.once("GET", "/api/events", Reply::json(200, R"({"data":{"x":1},"meta":[]})"));
  auto bad = ListEvents(client, ctx, EventFilter{});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("decode events: ")) << bad.error().message();
}

}  // namespace
}  // namespace zerv
