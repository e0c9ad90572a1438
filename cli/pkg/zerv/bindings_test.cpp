/*
 * Runs the binding calls against the fixture's HTTP server, which is given its replies beforehand
 * and records the requests it gets. A test registers replies with `on`, which goes on answering,
 * or `once`, which serves a single request, then makes the call through the fixture's client and
 * context. It checks the decoded result or the error, and often the last request's query or body
 * too, since what is sent matters as much as what is read. Picking from a list and decoding values
 * need no server and are tested directly.
 */
#include "cli/pkg/zerv/bindings.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/lookup_test_rows.hpp"

namespace zerv {
namespace {

using zervtest::Reply;
using BindingsTest = APITest;

// Feeds the shared lookup rows to PickBinding. The rows know nothing of bindings, so the lambda
// builds a Binding from the ID and name of each record and reports the outcome through the ID
// member.
TEST(PickBinding, Rows) {
  lookuptest::checkRows(lookuptest::sharedRows(), [](const auto& records, const std::string& ref) {
    std::vector<Binding> list;
    for (const auto& r : records) list.push_back(Binding{.ID = r.id, .Name = r.name, .Attachments = {}});
    return lookuptest::outcomeOf(PickBinding(list, ref), &Binding::ID);
  });
}

// The replies cross names with IDs on purpose: "b1" is the ID of the first binding and the name of
// the fourth, and the expected "b1" shows that an ID wins over a name. "  cache\t" is trimmed and
// then equals the name of b2 exactly, so "Cache" of b1 does not make it ambiguous. "CACHE-ID"
// equals nothing as written and is found by its ID once case is ignored.
TEST_F(BindingsTest, FindTriesExactMatchesBeforeCaseFolding) {
  server.on("GET", "/api/bindings",
            Reply::json(200, R"({"data":[{"id":"b1","name":"Cache"},{"id":"b2","name":"cache"},{"id":"cache-id","name":"other"},{"id":"b4","name":"b1"}]})"));
  struct Case {
    const char* ref;
    const char* want;
  };
  for (const Case& tc : {Case{"  cache\t", "b2"}, Case{"Cache", "b1"}, Case{"b1", "b1"}, Case{"CACHE-ID", "cache-id"}}) {
    auto b = FindBinding(client, ctx, tc.ref);
    ASSERT_TRUE(b) << tc.ref << ": " << b.error().message();
    EXPECT_EQ(b->ID, tc.want) << tc.ref;
  }
  // The reference is not part of the request: the plain list is fetched and the matching happens
  // on the client's side.
  EXPECT_EQ(last().target, "/api/bindings");
  // Names equal without regard to case (and none exactly): no binding is guessed.
  auto several = FindBinding(client, ctx, "CACHE");
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error().message(), R"(binding "CACHE" is ambiguous: it matches several bindings without regard )"
                                       R"(to case (Cache (b1), cache (b2)); use the exact name or the ID)");
  // The error quotes the trimmed reference, so " nope " is reported as "nope".
  auto none = FindBinding(client, ctx, " nope ");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), R"(binding "nope" not found)");
}

// A null list reads as an empty one, and an option left unset must not appear in the query, not
// even as an empty parameter.
TEST_F(BindingsTest, QueriesOnlyWhatIsSet) {
  server.on("GET", "/api/bindings", Reply::json(200, R"({"data":null})"));
  auto list = ListBindings(client, ctx, {});
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(last().query, "");
  ASSERT_TRUE(ListBindings(client, ctx, {.Type = "kv"}));
  EXPECT_EQ(last().query, "type=kv");

  // The slash in the ID "b/1" has to travel as %2F; left as it is, it would split the ID into two
  // path segments and miss this route.
  server.on("GET", "/api/bindings/b%2F1/usage", Reply::json(200, R"({"data":[{"record_date":"2026-01-01","peak_bytes":5}]})"));
  // Zero and negative day counts both leave the parameter out; 7 below is sent as days=7.
  for (int days : {0, -1}) {
    ASSERT_TRUE(BindingUsage(client, ctx, "b/1", days));
    EXPECT_EQ(last().query, "") << days;
  }
  auto usage = BindingUsage(client, ctx, "b/1", 7);
  ASSERT_TRUE(usage);
  EXPECT_EQ(last().query, "days=7");
  EXPECT_EQ((*usage)[0].PeakBytes, 5);
}

// Null, an array (even one with elements) and an empty object decode to no values, while a bare
// number is an error. In the printed text the entries are sorted by key, "c" is missing because
// its value is null, and 1.50 becomes 1.5.
TEST(BindingValues, DecodesLenientlyAndPrintsSorted) {
  for (const char* in : {"null", "[]", "[1]", "{}"}) {
    auto v = base::json::unmarshal<BindingValues>(in);
    ASSERT_TRUE(v) << in;
    EXPECT_TRUE(v->empty()) << in;
  }
  EXPECT_FALSE(base::json::unmarshal<BindingValues>("5"));
  auto v = base::json::unmarshal<BindingValues>(
      R"({"b":2,"a":"x","c":null,"d":0.25,"e":true,"f":[1],"g":123456789012345678901,"h":1.50})");
  ASSERT_TRUE(v);
  // An integer beyond 64 bits prints as written; other numbers in their shortest form.
  EXPECT_EQ(v->String(), "a=x, b=2, d=0.25, e=true, f=[1], g=123456789012345678901, h=1.5");
  EXPECT_EQ(BindingValues{}.String(), "");
  // A floating-point value that is whole prints without a fraction.
  EXPECT_EQ(BindingValueString(Json(5.0)), "5");
}

// Goes through the ways a wait can end. The result holds the error and the last known binding side
// by side, so a caller can still show the status after a failure.
TEST_F(BindingsTest, WaitEndsOnReadyFailureOrTimeout) {
  std::vector<std::string> progress;
  // A binding that is already ready ends the wait before any request, which the empty request list
  // proves.
  auto ready = WaitBinding(client, ctx, Binding{.ID = "b1", .Name = "cache", .Status = "ready", .Attachments = {}}, areatest::fastWait(&progress));
  EXPECT_FALSE(ready.err);
  EXPECT_TRUE(server.requests().empty());

  // Progress once per change; ends with the failure of a deleted binding.
  for (const char* status : {"provisioning", "rotating", "deleting"}) {
    // The three replies are served in this order, one per poll. The first repeats the status the
    // wait started with and is still reported, once; "deleting" ends the wait and so never reaches
    // the progress list.
    server.once("GET", "/api/bindings/b1", Reply::json(200, std::string(R"({"data":{"id":"b1","name":"cache","status":")") + status + "\"}}"));
  }
  auto deleted = WaitBinding(client, ctx, Binding{.ID = "b1", .Name = "cache", .Status = "provisioning", .Attachments = {}},
                             areatest::fastWait(&progress));
  EXPECT_EQ(progress, (std::vector<std::string>{"provisioning", "rotating"}));
  const auto* f = base::as<FailedError>(deleted.err);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Message, "the binding is being deleted");
  EXPECT_EQ(f->Status, "deleting");
  EXPECT_EQ(deleted.binding.Status, "deleting");

  // An empty starting status is not final, so the wait polls and finds "error". That failure has
  // no message of its own, and the error text is made from the binding's name and status instead.
  server.once("GET", "/api/bindings/b1", Reply::json(200, R"({"data":{"id":"b1","name":"cache","status":"error"}})"));
  auto failedWait = WaitBinding(client, ctx, Binding{.ID = "b1", .Name = "cache", .Status = "", .Attachments = {}}, areatest::fastWait());
  f = base::as<FailedError>(failedWait.err);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Message, "");
  EXPECT_EQ(failedWait.err.message(), "binding cache failed: error");

  // A read error passes unchanged with the last binding seen; the limit gives a TimeoutError.
  server.on("GET", "/api/bindings/b1", Reply::json(500, R"({"message":"down"})"));
  auto readErr = WaitBinding(client, ctx, Binding{.ID = "b1", .Name = "cache", .Status = "provisioning", .Attachments = {}}, areatest::fastWait());
  EXPECT_TRUE(statusIs(readErr.err, 500));
  EXPECT_EQ(readErr.binding.Status, "provisioning");
  // The GET still answers 500 here, yet the result is a TimeoutError: a limit of one nanosecond
  // has run out before a read can count. Last is therefore the status that was passed in.
  auto timeout = WaitBinding(client, ctx, Binding{.ID = "b1", .Name = "cache", .Status = "provisioning", .Attachments = {}},
                             areatest::fastWait(nullptr, std::chrono::nanoseconds(1)));
  const auto* t = base::as<TimeoutError>(timeout.err);
  ASSERT_NE(t, nullptr) << timeout.err.message();
  EXPECT_EQ(t->What, "binding cache");
  EXPECT_EQ(t->Last, "provisioning");

  // Options left unset are filled in with a limit of ten minutes and a poll every two seconds.
  WaitOptions defaults = WaitOptions{}.withDefaults();
  EXPECT_EQ(defaults.Timeout, std::chrono::seconds(600));
  EXPECT_EQ(defaults.Interval, std::chrono::seconds(2));
}

// The request body repeats the binding's name, not its ID, as the confirmation, so the binding
// passed in must have its name filled.
TEST_F(BindingsTest, DeleteConfirmsByNameAndTakesAnAnswerWithoutTheBinding) {
  server.once("DELETE", "/api/bindings/b1",
              Reply::json(200, R"({"message":"scheduled","data":{"id":"b1","name":"cache","status":"deleting"}})"));
  auto del = DeleteBinding(client, ctx, Binding{.ID = "b1", .Name = "cache", .Attachments = {}});
  ASSERT_TRUE(del) << del.error().message();
  EXPECT_EQ(last().body, R"({"confirm":"cache"})");
  EXPECT_EQ(del->Message, "scheduled");
  EXPECT_TRUE(del->Binding.Deleted());
  // A 2xx answer that carries no binding: the deletion was taken all the same.
  for (Reply answer : {Reply::json(204, ""), Reply::json(200, " \n"), Reply::json(202, R"({"message":"queued"})")}) {
    SCOPED_TRACE(answer.body);
    server.once("DELETE", "/api/bindings/b1", answer);
    auto empty = DeleteBinding(client, ctx, Binding{.ID = "b1", .Name = "cache", .Attachments = {}});
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(empty->Binding.ID, "");
  }
  // A body that is there but is not JSON stays an error, even with status 200.
  server.once("DELETE", "/api/bindings/b1", Reply::json(200, "not json"));
  EXPECT_FALSE(DeleteBinding(client, ctx, Binding{.ID = "b1", .Name = "cache", .Attachments = {}}));
}

// Restore and rotate take the binding from their answer, or read it when the answer carries none.
TEST_F(BindingsTest, RestoreAndRotateReadTheBindingWhenTheAnswerCarriesNone) {
  // `reads` says whether a GET must follow the POST because the answer had no binding in it.
  struct Case {
    const char* answer;
    int status;
    bool reads;
  } cases[] = {{"", 204, true},
               {R"({"message":"rotating"})", 200, true},
               {R"({"data":{"id":"b1","name":"cache","status":"rotating"}})", 200, false}};
  using Call = base::Result<Binding> (*)(const Client&, const base::Context&, std::string_view);
  // Both calls share one signature, so a function pointer lets the same three cases run for each,
  // six runs in all.
  for (auto [suffix, call] : {std::pair<const char*, Call>{"/restore", RestoreBinding}, {"/rotate", RotateBinding}}) {
    for (const Case& tc : cases) {
      SCOPED_TRACE(std::string(suffix) + " answered " + tc.answer);
      // Starts the request count from zero for each case, which the size check at the end relies
      // on.
      server.clear();
      server.once("POST", std::string("/api/bindings/b1") + suffix, Reply::json(tc.status, tc.answer));
      // The GET is answered in every case, so a needless read would succeed unnoticed; the count
      // of requests is what tells one request from two.
      server.on("GET", "/api/bindings/b1", Reply::json(200, R"({"data":{"id":"b1","name":"cache","status":"rotating"}})"));
      auto b = call(client, ctx, "b1");
      ASSERT_TRUE(b) << b.error().message();
      EXPECT_EQ(b->ID, "b1");
      EXPECT_EQ(b->Status, "rotating");
      EXPECT_EQ(server.requests().size(), tc.reads ? 2u : 1u);
    }
  }
  server.clear();
  // An unreadable answer is not treated as one without a binding: the call fails.
  server.once("POST", "/api/bindings/b1/rotate", Reply::json(200, "not json"));
  EXPECT_FALSE(RotateBinding(client, ctx, "b1"));
}

TEST_F(BindingsTest, StatusCredentialsAndCreate) {
  // Health that is missing, an empty array or a text reads as an empty state and does not fail the
  // call. The fragment is put in after the data member, before the closing brace.
  for (const char* health : {"", R"(,"health":[])", R"(,"health":"x")"}) {
    server.once("GET", "/api/bindings/b1/status", Reply::json(200, std::string(R"({"data":{"id":"b1","status":"ready"})") + health + "}"));
    auto st = BindingStatus(client, ctx, "b1");
    ASSERT_TRUE(st) << health << ": " << st.error().message();
    EXPECT_EQ(st->Binding.Status, "ready");
    EXPECT_EQ(st->Health.State, "");
  }
  server.once("GET", "/api/bindings/b1/status", Reply::json(200, R"({"data":{"id":"b1"},"health":{"state":"ok","details":{"n":1}}})"));
  auto st = BindingStatus(client, ctx, "b1");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Health.State, "ok");
  EXPECT_EQ(base::json::dump(st->Health.Details), R"({"n":1})");
  // Health alone is not enough: without the binding under data the status call fails.
  server.once("GET", "/api/bindings/b1/status", Reply::json(200, R"({"health":{"state":"ok"}})"));
  EXPECT_FALSE(BindingStatus(client, ctx, "b1"));

  // An empty credentials object is a valid answer, not an error.
  server.once("GET", "/api/bindings/b1/credentials", Reply::json(200, R"({"data":{}})"));
  auto creds = BindingCredentials(client, ctx, "b1");
  ASSERT_TRUE(creds);
  EXPECT_TRUE(creds->empty());

  // This answer has the binding at the top level, without a data member around it, and must decode
  // just the same. The body check also shows that input fields left unset are not sent.
  server.on("POST", "/api/bindings", Reply::json(201, R"({"id":"b9","name":"db","type":"postgres","region":{"id":"r1","name":"eu"}})"));
  auto created = CreateBinding(client, ctx, {.Name = "db", .Type = "postgres", .Values = {{"A", "1"}}});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(last().body, R"({"name":"db","type":"postgres","values":{"A":"1"}})");
  EXPECT_EQ(created->RegionName(), "eu");
}

// A change sends only what it names; an empty variable map is a change of its own (all removed).
TEST_F(BindingsTest, UpdateSendsOnlyWhatChanges) {
  server.on("PATCH", "/api/bindings/b1", Reply::json(200, R"({"data":{"id":"b1","name":"ext","type":"external"}})"));
  // Values is optional, which keeps "no change" apart from "remove all": unset it is left out and
  // the body is "{}", while an empty map is sent as "values":{}.
  struct Case {
    UpdateBindingInput in;
    const char* body;
  } cases[] = {
      {{.Settings = {{"memory_mb", 128}}}, R"({"settings":{"memory_mb":128}})"},
      {{.Values = std::map<std::string, std::string>{{"A", "1"}}}, R"({"values":{"A":"1"}})"},
      {{.Values = std::map<std::string, std::string>{}}, R"({"values":{}})"},
      {{}, "{}"},
  };
  for (const auto& tc : cases) {
    auto b = UpdateBinding(client, ctx, "b1", tc.in);
    EXPECT_TRUE(b) << b.error().message();
    // Moves on to the next case after a failure, because reading the body of a failed call would
    // only add noise.
    if (!b) continue;
    EXPECT_EQ(last().body, tc.body);
  }
}

// The space in the tenant ID is escaped as %20 in the path. An override without a value is sent as
// null and comes back as a key that is present but has no value; if decoding dropped the key, the
// `at("object")` below would throw.
TEST_F(BindingsTest, TenantQuotaOverrides) {
  server.on("PUT", "/api/tenants/t%201/binding-quotas",
            Reply::json(200, R"({"data":{"tenant_id":"t 1","overrides":{"kv":10,"object":null},"used":[]}})"));
  auto q = SetTenantBindingQuota(client, ctx, "t 1", {{"kv", 10}, {"object", std::nullopt}});
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(last().body, R"({"kv":10,"object":null})");
  EXPECT_EQ(q->Overrides.at("kv"), std::optional<std::int64_t>(10));
  EXPECT_FALSE(q->Overrides.at("object"));
  EXPECT_TRUE(q->Used.empty());
}

}  // namespace
}  // namespace zerv
