/*
 * Runs the model library calls against a fake HTTP server and checks both directions: the exact
 * request that goes out, and the record or error text that comes back. A test scripts replies on
 * the server, makes a call with the fixture's client and context, then reads the result or the
 * last recorded request. Replies given with once are used up in order, while those given with on
 * keep answering. The server is shared by all steps of a test, so a step that needs a fresh script
 * or request log calls clear first.
 */
#include "cli/pkg/zerv/models_admin.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/lookup_test_rows.hpp"

namespace zerv {
namespace {

using zervtest::Reply;
using ModelLibraryTest = APITest;

// The lambda turns the records of a row into a list answer, looks the reference up and reduces the
// outcome to an ID that checkRows can compare. With folds false, a reference that differs from a
// name only in case must find nothing.
TEST_F(ModelLibraryTest, FindRows) {
  lookuptest::checkRows(
      lookuptest::sharedRows(),
      [&](const auto& records, const std::string& ref) {
        Json data = Json::array();
        for (const auto& r : records) data.push_back({{"id", r.id}, {"name", r.name}});
        // Scripted with once inside the lambda, so a lookup reads the list built from its own
        // records and not one left by an earlier row.
        server.once("GET", "/api/models", Reply::json(200, Json{{"data", data}}.dump()));
        return lookuptest::outcomeOf(FindModel(client, ctx, ref), &AIModel::ID);
      },
      {.folds = false});
}

// Covers the order in which a reference is matched. A name or an ID settles it at once; a hub ID
// counts only when no name matches, and then only if a single model carries it.
TEST_F(ModelLibraryTest, FindPrefersNameOrIDAndRefusesAnAmbiguousHubID) {
  // org/x is the hub ID of m1 and m2 and also the name of m3, so looking at hub IDs first would
  // make it ambiguous instead of giving m3. org/y belongs to m4 alone and resolves through the hub
  // ID.
  server.on("GET", "/api/models",
            Reply::json(200, R"({"data":[{"id":"m1","name":"a","hub_id":"org/x"},{"id":"m2","name":"b","hub_id":"org/x"},)"
                             R"({"id":"m3","name":"org/x"},{"id":"m4","name":"c","hub_id":"org/y"}]})"));
  struct Case {
    std::string ref, id, err;
  };
  for (const auto& tc : std::vector<Case>{
           {"org/x", "m3", ""},  // a name wins over earlier hub IDs
           {"org/y", "m4", ""},
           {"m2", "m2", ""},
           {"nope", "", R"(model "nope" not found)"},
       }) {
    auto m = FindModel(client, ctx, tc.ref);
    if (tc.err.empty()) {
      ASSERT_TRUE(m) << tc.ref << ": " << m.error().message();
      EXPECT_EQ(m->ID, tc.id);
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().message(), tc.err);
    }
  }

  // Without m3 no name equals org/x, so both hub ID matches remain and the lookup must refuse to
  // pick one. The error lists the names a and b, since those still tell the two apart. This list
  // is a bare array, which is read like one under data.
  server.clear();
  server.on("GET", "/api/models", Reply::json(200, R"([{"id":"m1","name":"a","hub_id":"org/x"},{"id":"m2","name":"b","hub_id":"org/x"}])"));
  auto twice = FindModel(client, ctx, "org/x");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "org/x is in the library more than once (a, b): use the model's name");

  // A reference of 26 characters has the shape of an ID. The direct read answers 404 here, which
  // must not end the lookup: the list still holds the record, and the name z shows that it was
  // found there.
  std::string ulid = "01HZX3K9Q4W8E2R7T6Y5V1A0BC";
  server.once("GET", "/api/models/" + ulid, Reply::json(404, R"({"message":"no"})"));
  server.on("GET", "/api/models", Reply::json(200, R"([{"id":")" + ulid + R"(","name":"z"}])"));
  auto listed = FindModel(client, ctx, ulid);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->Name, "z");
}

// Pins the method, the escaped target and the body of each request. Bodies are compared as text,
// so a change in member order or in which members are left out fails the row.
TEST_F(ModelLibraryTest, RequestShapes) {
  server.fallback([](const zervtest::RecordedRequest&) { return Reply::json(200, "{}"); });
  struct Case {
    // Returns true when the call succeeded. A result converts to true on success but an error
    // converts to true on failure, which is why the delete and unbind rows negate theirs.
    std::function<bool()> call;
    std::string method, target, body;
  };
  // The rows tell unset from empty. The hub search drops empty strings and a limit of 0, and its
  // parameters go out sorted by name: cursor, limit, task. The quota read keeps an empty region.
  // In updates an unset optional is left out while a set one is sent even if empty, so Name ""
  // gives "name":"" and two unset binding fields give {}. The tenant quota differs: unset is sent
  // as null, and 4 as 4.
  for (const auto& tc : std::vector<Case>{
           {[&] { return bool(SearchHub(client, ctx, HubSearch{.Search = "llama", .Task = "", .Library = "", .Sort = "likes", .Cursor = "", .Limit = 0})); },
            "GET", "/api/models/hub/search?search=llama&sort=likes", ""},
           {[&] { return bool(SearchHub(client, ctx, HubSearch{.Search = "", .Task = "t", .Library = "", .Sort = "", .Cursor = "c", .Limit = 5})); },
            "GET", "/api/models/hub/search?cursor=c&limit=5&task=t", ""},
           {[&] { return bool(HubInfo(client, ctx, "org/m", "", "r1")); }, "GET",
            "/api/models/hub/info?id=org%2Fm&knative_region_id=r1", ""},
           {[&] { return bool(SetHubToken(client, ctx, "hf_x", false)); }, "PUT", "/api/models/hub-token", R"({"token":"hf_x"})"},
           {[&] { return bool(SetHubToken(client, ctx, "hf_x", true)); }, "PUT", "/api/models/hub-token",
            R"({"token":"hf_x","validate":true})"},
           {[&] { return bool(AddModel(client, ctx, [] { AddModelInput in; in.HubID = "org/m"; return in; }())); }, "POST", "/api/models",
            R"({"source":"hub","hub_id":"org/m"})"},
           {[&] { return bool(UpdateModel(client, ctx, "a b", UpdateModelInput{.Name = "", .Task = std::nullopt, .Library = "x"})); },
            "PATCH", "/api/models/a%20b", R"({"name":"","library":"x"})"},
           {[&] { return bool(CreateSnapshot(client, ctx, "m1", "r1")); }, "POST", "/api/models/m1/snapshots",
            R"({"knative_region_id":"r1"})"},
           {[&] { return !DeleteSnapshot(client, ctx, "m1", "s/1"); }, "DELETE", "/api/models/m1/snapshots/s%2F1", ""},
           {[&] { return bool(GetGPUQuota(client, ctx, "")); }, "GET", "/api/models/gpu-quota?knative_region_id=", ""},
           {[&] { return bool(SetTenantGPUQuota(client, ctx, "t1", "r1", std::nullopt)); }, "PUT",
            "/api/tenants/t1/regions/r1/gpu-quota", R"({"gpu_quota":null})"},
           {[&] { return bool(SetTenantGPUQuota(client, ctx, "t1", "r1", 4)); }, "PUT",
            "/api/tenants/t1/regions/r1/gpu-quota", R"({"gpu_quota":4})"},
           {[&] { return bool(BindModel(client, ctx, "p 1", [] { BindModelInput in; in.AIModelServiceID = "s1"; return in; }())); }, "POST",
            "/api/projects/p%201/models", R"({"ai_model_service_id":"s1"})"},
           {[&] { return bool(UpdateModelBinding(client, ctx, "p1", "b1", std::nullopt, std::nullopt)); }, "PATCH",
            "/api/projects/p1/models/b1", "{}"},
           {[&] { return bool(UpdateModelBinding(client, ctx, "p1", "b1", "", false)); }, "PATCH",
            "/api/projects/p1/models/b1", R"({"alias":"","mount_weights":false})"},
           {[&] { return !UnbindModel(client, ctx, "p1", "b1"); }, "DELETE", "/api/projects/p1/models/b1", ""},
       }) {
    // Clearing makes last() speak of this row's request only. The fallback is then installed
    // again, so the row has an answer whatever clear has removed; {} is enough because no row
    // looks at the decoded record.
    server.clear();
    server.fallback([](const zervtest::RecordedRequest&) { return Reply::json(200, "{}"); });
    // Stops the test on a failed call, which may have sent no request for last() to read.
    ASSERT_TRUE(tc.call()) << tc.target;
    auto r = last();
    EXPECT_EQ(r.method, tc.method) << tc.target;
    EXPECT_EQ(r.target, tc.target);
    EXPECT_EQ(r.body, tc.body) << tc.target;
  }
  // The fallback would answer 200 to this too, so the failure has to come from the client and not
  // from a server status.
  EXPECT_FALSE(GetModel(client, ctx, ".."));
}

TEST_F(ModelLibraryTest, TheHubTokenNeverReachesTheTrace) {
  // The hint holds only the end of the token, so the search for the whole token below cannot match
  // on the answer.
  server.on("PUT", "/api/models/hub-token", Reply::json(200, R"({"configured":true,"hint":"hf_…cret"})"));
  std::string trace;
  // Needs a client of its own, because the trace sink is an option given when the client is made.
  // The sink captures trace by reference, so trace is declared first and outlives the client.
  Options o;
  o.APIURL = server.url();
  o.Retries = -1;
  o.Debug = [&](std::string_view s) { trace.append(s); };
  auto traced = Client::New(o);
  ASSERT_TRUE(traced);
  auto st = SetHubToken(*traced, ctx, "hf_topsecret", true);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(st->Configured);
  // Shows that the request was traced at all. Without this check an empty trace would satisfy the
  // next one.
  EXPECT_NE(trace.find("/models/hub-token"), std::string::npos);
  EXPECT_EQ(trace.find("hf_topsecret"), std::string::npos) << trace;
}

TEST_F(ModelLibraryTest, AnswersDecode) {
  // A null cursor must read as the empty string, just as a last page would.
  server.on("GET", "/api/models/hub/search", Reply::json(200, R"({"data":[{"id":"org/m","downloads":7}],"next_cursor":null})"));
  auto hits = SearchHub(client, ctx, {});
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_EQ(hits->Models.size(), 1u);
  EXPECT_EQ(hits->Models[0].Downloads, 7);
  EXPECT_EQ(hits->NextCursor, "");

  // The answer names another region on purpose: the result must carry the region that was asked
  // for, r1. A null quota stays unset, which keeps it distinct from a quota of 0.
  server.on("GET", "/api/models/gpu-quota", Reply::json(200, R"({"region_id":"other","quota":null,"used":2})"));
  auto q = GetGPUQuota(client, ctx, "r1");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->RegionID, "r1");
  EXPECT_FALSE(q->Quota);
  EXPECT_EQ(q->Used, 2);

  // Default engines are kept only where one is named: cpu is null and drops out of the map,
  // leaving gpu alone. The second task has no default member at all and gets an empty map.
  server.on("GET", "/api/models/engines",
            Reply::json(200, R"({"engines":{"vllm":{"label":"vLLM","devices":["gpu"],"api":"openai","tasks":["text-generation"]}},)"
                             R"("tasks":[{"task":"text-generation","engines":["vllm"],"default":{"cpu":null,"gpu":"vllm"}},{"task":"x"}]})"));
  auto cat = ModelEngines(client, ctx);
  ASSERT_TRUE(cat) << cat.error().message();
  EXPECT_EQ(cat->Engines.at("vllm").API, "openai");
  ASSERT_EQ(cat->Tasks.size(), 2u);
  EXPECT_EQ(cat->Tasks[0].Default, (std::map<std::string, std::string>{{"gpu", "vllm"}}));
  EXPECT_TRUE(cat->Tasks[1].Default.empty());

  // One answer feeds two lists: the bindings come from data and the unbound services from
  // available beside it.
  server.on("GET", "/api/projects/p1/models",
            Reply::json(200, R"({"data":[{"id":"b1","alias":"llm","env":{"LLM_URL":"http://x"},"service":{"id":"s1","status":"ready"}}],)"
                             R"("available":[{"id":"s2","name":"n","engine":"tei","status":"stopped"}]})"));
  auto pm = ProjectModels(client, ctx, "p1");
  ASSERT_TRUE(pm) << pm.error().message();
  ASSERT_EQ(pm->Bindings.size(), 1u);
  EXPECT_EQ(pm->Bindings[0].Env.at("LLM_URL"), "http://x");
  ASSERT_TRUE(pm->Bindings[0].Service);
  ASSERT_EQ(pm->Available.size(), 1u);
  EXPECT_EQ(pm->Available[0].Engine, "tei");

  // Here data is fine but available is an object where a list belongs. The call must fail as a
  // whole, and the prefix says which of the two lists was at fault.
  server.on("GET", "/api/projects/p2/models", Reply::json(200, R"({"data":[],"available":{"id":1}})"));
  auto bad = ProjectModels(client, ctx, "p2");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("decode available model services: ")) << bad.error().message();

  server.on("GET", "/api/models/m1/snapshots/s1/logs", Reply::json(200, R"({"logs":"copying"})"));
  auto logs = SnapshotLogs(client, ctx, "m1", "s1");
  ASSERT_TRUE(logs);
  EXPECT_EQ(*logs, "copying");

  // An object in place of this list reads as no bindings and raises no error, unlike available
  // above.
  server.on("GET", "/api/model-services/s1/bindings", Reply::json(200, R"({"data":{"oops":1}})"));
  auto none = ModelServiceBindings(client, ctx, "s1");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // SnapshotIn picks by region and returns a pointer into the model, null when no snapshot is
  // there, so the pointer is checked before it is used.
  auto m = base::json::unmarshal<AIModel>(R"({"snapshots":[{"id":"a","knative_region_id":"r1"},{"id":"b","knative_region_id":"r2"}]})");
  ASSERT_TRUE(m);
  ASSERT_NE(m->SnapshotIn("r2"), nullptr);
  EXPECT_EQ(m->SnapshotIn("r2")->ID, "b");
  EXPECT_EQ(m->SnapshotIn("r3"), nullptr);
}

TEST_F(ModelLibraryTest, WaitSnapshotFollowsItsSnapshotToTheEnd) {
  // s2 has failed in the same list. Only s1 is being waited for, so this must not end the wait.
  const char* copying = R"([{"id":"s1","status":"copying","message":"3/9 files"},{"id":"s2","status":"failed"}])";
  // Two equal answers and then a final one: the repeat must not be reported again, and ready is
  // reported without its message, so three reads give two lines.
  server.once("GET", "/api/models/m1/snapshots", Reply::json(200, copying));
  server.once("GET", "/api/models/m1/snapshots", Reply::json(200, copying));
  server.once("GET", "/api/models/m1/snapshots", Reply::json(200, R"([{"id":"s1","status":"ready","message":"done"}])"));
  std::vector<std::string> seen;
  auto w = WaitSnapshot(client, ctx, "m1", "s1", areatest::fastWait(&seen));
  ASSERT_FALSE(w.err) << w.err.message();
  EXPECT_EQ(seen, (std::vector<std::string>{"copying: 3/9 files", "ready"}));

  struct Case {
    std::string list, err;
  };
  // A status of deleting ends the wait as a failure, with the status as the reason when there is
  // no message. If s1 is listed twice the later entry counts: ready followed by failed gives disk
  // full. A list without s1 is an error and not a reason to go on polling.
  for (const auto& tc : std::vector<Case>{
           {R"([{"id":"s1","status":"deleting"}])", "snapshot s1 failed: deleting"},
           {R"([{"id":"s1","status":"ready"},{"id":"s1","status":"failed","message":"disk full"}])",
            "snapshot s1 failed: disk full"},
           {R"([{"id":"s2","status":"ready"}])", R"(snapshot "s1" not found)"},
       }) {
    server.clear();
    server.on("GET", "/api/models/m1/snapshots", Reply::json(200, tc.list));
    w = WaitSnapshot(client, ctx, "m1", "s1", areatest::fastWait());
    EXPECT_EQ(w.err.message(), tc.err);
  }

  // The status never leaves pending, so only the time limit can end this wait. The error carries
  // the last status, and the last snapshot read is still returned beside it.
  server.clear();
  server.on("GET", "/api/models/m1/snapshots", Reply::json(200, R"([{"id":"s1","status":"pending"}])"));
  w = WaitSnapshot(client, ctx, "m1", "s1", areatest::timeoutWait());
  ASSERT_NE(base::as<TimeoutError>(w.err), nullptr) << w.err.message();
  EXPECT_EQ(w.err.message(), "timed out after 250ms waiting for snapshot s1 (last status: pending)");
  EXPECT_TRUE(w.snapshot);
}

}  // namespace
}  // namespace zerv
