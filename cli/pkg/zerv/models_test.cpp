/*
 * Checks the model service calls against a fake server: lookup, list, create, update, the actions
 * on a running service, and the polling wait. Tests script replies, call through the fixture's
 * client, and compare the decoded record, the error type or the exact bytes of the last request.
 * Two tests need no server and work on records directly, one for the text form of an invoke result
 * and one for the derived name and running state. Where a call must be refused locally or stop
 * early, the recorded requests are the proof.
 */
#include "cli/pkg/zerv/models.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/lookup_test_rows.hpp"

namespace zerv {
namespace {

using zervtest::Reply;
using ModelServicesTest = APITest;


TEST_F(ModelServicesTest, FindRows) {
  // Case counts: the rows that match only without regard to case name nothing.
  lookuptest::checkRows(
      lookuptest::sharedRows(),
      [&](const auto& records, const std::string& ref) {
        Json data = Json::array();
        // The service name is a third thing a reference can match. Building it from the ID gives
        // different records different service names.
        for (const auto& r : records) data.push_back({{"id", r.id}, {"name", r.name}, {"service_name", "svc-" + r.id}});
        server.once("GET", "/api/model-services", Reply::json(200, Json{{"data", data}}.dump()));
        return lookuptest::outcomeOf(FindModelService(client, ctx, ref), &ModelService::ID);
      },
      {.folds = false});
}

// The direct read is tried first for a reference shaped like an ID. A 404 there leads on to the
// list, while other failures are final.
TEST_F(ModelServicesTest, FindReadsIDShapedDirectlyThenFallsBackToTheListOnlyOn404) {
  std::string ulid = "01HZX3K9Q4W8E2R7T6Y5V1A0BC";
  server.once("GET", "/api/model-services/" + ulid, Reply::json(404, R"({"message":"gone"})"));
  // The ID-shaped text is the name of record b here, not its ID, so finding b shows that the
  // fallback searches names as well.
  server.on("GET", "/api/model-services",
            Reply::json(200, R"({"data":[{"id":"a","name":"x","service_name":"svc-1"},)"
                             R"({"id":"b","name":")" + ulid + R"("}]})"));
  auto s = FindModelService(client, ctx, ulid);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->ID, "b");

  // svc-1 is not shaped like an ID and matches neither an ID nor a name in the list, so it
  // resolves by service name.
  auto byService = FindModelService(client, ctx, "svc-1");
  ASSERT_TRUE(byService);
  EXPECT_EQ(byService->ID, "a");

  auto none = FindModelService(client, ctx, "SVC-1");  // case matters
  ASSERT_FALSE(none);
  // The error type matters as much as its text: callers can tell a missing service from a failed
  // request by it.
  EXPECT_NE(base::as<NotFoundError>(none.error()), nullptr);
  EXPECT_EQ(none.error().message(), R"(model service "SVC-1" not found)");

  // The list is still scripted and would give b. Getting the 403 back, with the direct path as the
  // last one requested, proves that the list was not asked.
  server.once("GET", "/api/model-services/" + ulid, Reply::json(403, R"({"message":"no"})"));
  auto denied = FindModelService(client, ctx, ulid);
  ASSERT_FALSE(denied);
  EXPECT_TRUE(statusIs(denied.error(), 403));
  EXPECT_EQ(last().path, "/api/model-services/" + ulid);
}

TEST_F(ModelServicesTest, ListFiltersByRegionAndWrapsDecodingFailures) {
  // The region goes out as a query parameter, and the bare array is accepted just like a list
  // under data.
  server.once("GET", "/api/model-services", Reply::json(200, R"([{"id":"a","status":"ready"}])"));
  auto list = ListModelServices(client, ctx, "r1");
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE((*list)[0].Running());
  EXPECT_EQ(last().query, "knative_region_id=r1");

  // A text where min_scale needs a number breaks the decoding, and the prefix tells that apart
  // from a failed request. The empty region leaves the query empty instead of sending a blank
  // parameter.
  server.once("GET", "/api/model-services", Reply::json(200, R"({"data":[{"min_scale":"x"}]})"));
  list = ListModelServices(client, ctx, "");
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().message().starts_with("decode model services: ")) << list.error().message();
  EXPECT_EQ(last().query, "");
}

// An update sends the settings that are set, followed by a null for each name to clear. The s/1 in
// the ID must reach the path as s%2F1.
TEST_F(ModelServicesTest, UpdateSendsSetSettingsAndClearsOnlyClearableOnes) {
  server.on("PATCH", "/api/model-services/s%2F1", Reply::json(200, R"({"id":"s/1","status":"ready"})"));
  struct Case {
    ModelServiceSettings settings;
    std::vector<std::string> clear;
    std::string body;
  };
  // These values are zero but set. The fields are optional, so an empty text, 0 and false all have
  // to be sent, and the record does not count as empty.
  ModelServiceSettings zeroes;
  zeroes.CPU = "";
  zeroes.MinScale = 0;
  zeroes.ScaleToZero = false;
  // Sets the port that the third row also clears. Clearing wins: the body has "port":null and no
  // 8080, and the image stays.
  ModelServiceSettings withPort;
  withPort.Port = 8080;
  withPort.Image = "img";
  // The expected bodies fix the order too: settings first, then the cleared names as listed, so
  // the third row ends with port and args.
  for (const auto& tc : std::vector<Case>{
           {{}, {"port"}, R"({"port":null})"},
           {zeroes, {}, R"({"cpu":"","min_scale":0,"scale_to_zero":false})"},
           {withPort, {"port", "args"}, R"({"image":"img","port":null,"args":null})"},
       }) {
    server.clear();
    server.on("PATCH", "/api/model-services/s%2F1", Reply::json(200, R"({"id":"s/1","status":"ready"})"));
    auto s = UpdateModelService(client, ctx, "s/1", tc.settings, tc.clear);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(last().body, tc.body);
  }

  // port may be cleared but engine may not, and one bad name refuses the whole update. The request
  // log was just emptied, so finding it empty shows that nothing was sent, not even the valid
  // part.
  server.clear();
  auto refused = UpdateModelService(client, ctx, "s1", withPort, {"port", "engine"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the setting engine cannot be cleared");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(ModelServiceSettings{}.Empty());
  EXPECT_FALSE(zeroes.Empty());
}

// The settings are a nested struct in the input but must appear beside hub_id in the body, with no
// settings member around them.
TEST_F(ModelServicesTest, CreatePutsSettingsAtTheTopLevel) {
  server.on("POST", "/api/model-services", Reply::json(201, R"({"id":"s1","name":"m","status":"stopped"})"));
  CreateModelServiceInput in;
  in.HubID = "org/m";
  // The empty region and the false deploy flag are both sent. In the GPU request the opposite
  // holds: the empty type and the memory of 0 drop out and leave only the count.
  in.RegionID = "";
  in.Deploy = false;
  in.Settings.Engine = "vllm";
  in.Settings.GPU = GPURequest{.Count = 1, .Type = "", .MemoryMin = 0};
  auto s = CreateModelService(client, ctx, in);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->ID, "s1");
  EXPECT_EQ(last().body, R"({"hub_id":"org/m","knative_region_id":"","deploy":false,"engine":"vllm","gpu":{"count":1}})");
}

TEST_F(ModelServicesTest, LogsDeployStopInvokeAndDelete) {
  server.on("GET", "/api/model-services/s1/logs", Reply::json(200, R"({"pods":[{"name":"p","ready":true,"logs":"hi"}]})"));
  // Only a positive tail is sent. 0 and -1 both leave the query empty, which leaves the number of
  // lines to the server.
  for (int tail : {0, -1, 50}) {
    auto pods = ModelServiceLogs(client, ctx, "s1", tail);
    ASSERT_TRUE(pods) << pods.error().message();
    ASSERT_EQ(pods->size(), 1u);
    EXPECT_EQ((*pods)[0].Logs, "hi");
    EXPECT_EQ(last().query, tail > 0 ? "tail=50" : "");
  }
  // Both actions are POST requests without a body; the path alone says what to do.
  for (std::string action : {"deploy", "stop"}) {
    server.on("POST", "/api/model-services/s1/" + action, Reply::json(200, R"({"id":"s1","status":"deploying"})"));
    auto s = action == "deploy" ? DeployModelService(client, ctx, "s1") : StopModelService(client, ctx, "s1");
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(last().body, "");
  }
  server.on("POST", "/api/model-services/s1/invoke",
            Reply::json(200, R"({"status":200,"duration_ms":12,"content_type":"application/json","body":{"a":[1,{}]}})"));
  // The body is given as JSON text. The blank after the colon goes, yet 1.50 keeps its last zero,
  // so the number cannot have passed through a floating-point value. The empty method is left out.
  auto r = InvokeModelService(client, ctx, "s1", InvokeInput{.Path = "/v1/models", .Method = "", .Body = {R"({"x": 1.50})"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(last().body, R"({"path":"/v1/models","body":{"x":1.50}})");
  EXPECT_EQ(r->BodyText(), "{\n  \"a\": [\n    1,\n    {}\n  ]\n}");
  // The scripted answer is still in place and would succeed, so this failure comes from the body
  // not being valid JSON.
  EXPECT_FALSE(InvokeModelService(client, ctx, "s1", InvokeInput{.Path = "/", .Method = "", .Body = {"{nope"}}));

  // The server's error must come back with its status intact.
  server.on("DELETE", "/api/model-services/s1", Reply::json(500, R"({"message":"boom"})"));
  auto err = DeleteModelService(client, ctx, "s1");
  EXPECT_TRUE(statusIs(err, 500));
  EXPECT_TRUE(DeleteModelService(client, ctx, ".."));  // refused before sending
}

// BodyText has three outcomes. A JSON string loses its quotes and escapes, other valid JSON is
// indented, and whatever does not parse in full comes back untouched. A trailing comma or text
// after the value, as in [1] x, is enough for the last case. Numbers such as 1e400, too large for
// a double, show that they are copied and not converted.
TEST(InvokeResultText, StringsUnquotedJSONIndentedElseAsItCame) {
  struct Case {
    std::string body, text;
  };
  // Indented as Go's json.Indent with no prefix and two blanks: strings and numbers keep their bytes,
  // members their order; blanks between tokens go, blanks after the value stay.
  for (const auto& tc : std::vector<Case>{
           {R"("line\n\"q\"")", "line\n\"q\""},
           {R"({"k":"a,b:{c}"})", "{\n  \"k\": \"a,b:{c}\"\n}"},
           {R"({"b":"<x>&y","c":"\u00e9"})", "{\n  \"b\": \"<x>&y\",\n  \"c\": \"\\u00e9\"\n}"},
           {"[1.50,1e400,-0,12345678901234567890,1E+2]",
            "[\n  1.50,\n  1e400,\n  -0,\n  12345678901234567890,\n  1E+2\n]"},
           {R"( { "z" : [ ] , "a" : { } , "n" : [ null , {"t":true} ] })",
            "{\n  \"z\": [],\n  \"a\": {},\n  \"n\": [\n    null,\n    {\n      \"t\": true\n    }\n  ]\n}"},
           {"{\"s\":\"\xff\"}\n", "{\n  \"s\": \"\xff\"\n}\n"},
           {"not json", "not json"},
           {R"({"a":1,})", R"({"a":1,})"},
           {"[1] x", "[1] x"},
           {"[]", "[]"}}) {
    // Only the text is filled in, so the outcome depends on nothing else in the record.
    InvokeResult r;
    r.Body.text = tc.body;
    EXPECT_EQ(r.BodyText(), tc.text) << tc.body;
  }
}

// The hub ID is preferred as the model's name, an empty one gives way to the plain name, and a
// service without a model has an empty name. Waiting for a snapshot already counts as running; an
// empty status does not.
TEST(ModelServiceRecord, ModelNameAndRunning) {
  auto s = base::json::unmarshal<ModelService>(R"({"status":"waiting_snapshot","model":{"name":"m","hub_id":""}})");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Running());
  EXPECT_EQ(s->ModelName(), "m");
  s->Model->HubID = "org/m";
  EXPECT_EQ(s->ModelName(), "org/m");
  s->Model.reset();
  EXPECT_EQ(s->ModelName(), "");
  for (const char* st : {"", "stopped", "failed"}) {
    s->Status = st;
    EXPECT_FALSE(s->Running()) << st;
  }
}

TEST_F(ModelServicesTest, WaitReportsStatusChangesAndEndsOnReadyFailureOrTime) {
  // Four reads give three reports. The second repeats the first in status and message and is
  // skipped, the third differs only in its message and is reported, and ready appears without its
  // message.
  server.once("GET", "/api/model-services/s1", Reply::json(200, R"({"id":"s1","name":"web","status":"deploying","status_message":"pulling"})"));
  server.once("GET", "/api/model-services/s1", Reply::json(200, R"({"id":"s1","name":"web","status":"deploying","status_message":"pulling"})"));
  server.once("GET", "/api/model-services/s1", Reply::json(200, R"({"id":"s1","name":"web","status":"deploying","status_message":"starting"})"));
  server.once("GET", "/api/model-services/s1", Reply::json(200, R"({"id":"s1","name":"web","status":"ready","status_message":"up"})"));
  std::vector<std::string> seen;
  auto w = WaitModelService(client, ctx, "s1", areatest::fastWait(&seen));
  ASSERT_FALSE(w.err) << w.err.message();
  ASSERT_TRUE(w.service);
  EXPECT_EQ(seen, (std::vector<std::string>{"deploying: pulling", "deploying: starting", "ready"}));

  // Stopped is a failure here as well, since a stopped service is not on its way to ready. One
  // recorded request shows that the wait ends on the first such answer.
  for (const char* st : {"stopped", "failed"}) {
    server.clear();
    server.on("GET", "/api/model-services/s1",
              Reply::json(200, std::string(R"({"id":"s1","name":"web","status":")") + st + R"("})"));
    w = WaitModelService(client, ctx, "s1", areatest::fastWait());
    ASSERT_TRUE(w.service);
    auto* f = base::as<FailedError>(w.err);
    ASSERT_NE(f, nullptr) << st;
    EXPECT_EQ(w.err.message(), std::string("model service web failed: ") + st);
    EXPECT_EQ(server.requests().size(), 1u);
  }

  server.clear();
  // This answer has no name, so the error falls back to the ID s1 where the ones above say web.
  server.on("GET", "/api/model-services/s1", Reply::json(200, R"({"id":"s1","status":"deploying"})"));
  w = WaitModelService(client, ctx, "s1", areatest::timeoutWait());
  ASSERT_NE(base::as<TimeoutError>(w.err), nullptr) << w.err.message();
  EXPECT_EQ(w.err.message(), "timed out after 250ms waiting for model service s1 (last status: deploying)");
  ASSERT_TRUE(w.service);

  // A failed read ends the wait with its own error. No record was ever read, so the service stays
  // unset, unlike after a timeout.
  server.clear();
  server.on("GET", "/api/model-services/s1", Reply::json(500, R"({"message":"x"})"));
  w = WaitModelService(client, ctx, "s1", areatest::fastWait());
  EXPECT_TRUE(statusIs(w.err, 500));
  EXPECT_FALSE(w.service);
}

}  // namespace
}  // namespace zerv
