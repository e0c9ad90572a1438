/*
 * Checks MCP calls in two ways: decoding and filtering of JSON literals, and whole calls against a
 * fake server owned by the API object that a test creates. Replies are registered before the call
 * they answer. A reply added with once is used up by one request and one added with on stays, so
 * the order of calls decides which answer a call sees. Paths are registered with an /api prefix,
 * while decode errors name the path without it. After a call the tests look at the value or error
 * and, where the request matters, at what the server recorded.
 */
#include "cli/pkg/zerv/mcp.hpp"

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/lookup_test_rows.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using namespace areatest;

// Uses EXPECT because ASSERT macros need a function returning void. Bad text is therefore recorded
// as a failure and the caller goes on with a default Json.
Json parsed(const char* text) {
  auto j = base::json::parse(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : Json();
}

TEST(MCP, DaysAndReadOnlyRules) {
  struct Case {
    const char* raw;
    int days;
  };
  // A whole number counts whether bare or quoted, with spaces around it allowed. Fractions, words
  // and booleans give 0, and so does 1e1 although its value is ten. A negative number passes
  // through, so callers can't take the result to be zero or more.
  for (const auto& k : {Case{"30", 30}, Case{R"("30")", 30}, Case{R"(" 30 ")", 30}, Case{"30.5", 0},
                        Case{R"("x")", 0}, Case{"true", 0}, Case{"1e1", 0}, Case{"-2", -2}}) {
    EXPECT_EQ(flexDays(parsed(k.raw)), k.days) << k.raw;
  }

  // An unreadable entry keeps its place as 0 instead of being dropped, so "x" still yields a third
  // element. The default key is absent here and gives 30, whereas the unreadable "a week" below
  // gives 0.
  auto info = base::json::unmarshal<MCPInfo>(R"({"token_lifetimes":[7,"30","x"]})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Lifetimes(), (std::vector<int>{7, 30, 0}));
  EXPECT_EQ(info->DefaultDays(), 30);
  // An object where a list is expected reads as no lifetimes and does not fail the whole decode.
  info = base::json::unmarshal<MCPInfo>(R"({"token_lifetimes":{"a":1},"default_token_lifetime":"7"})");
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->Lifetimes().empty());
  EXPECT_EQ(info->DefaultDays(), 7);
  info = base::json::unmarshal<MCPInfo>(R"({"default_token_lifetime":"a week"})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->DefaultDays(), 0);

  // Only the JSON boolean true marks a tool as read-only: the string "true" on b, false on c and
  // the missing annotations on d all leave the tool out.
  auto catalog = base::json::unmarshal<MCPToolCatalog>(R"({"data":[
      {"name":"a","group":"projects","annotations":{"readOnlyHint":true}},
      {"name":"b","group":"deploy","annotations":{"readOnlyHint":"true"}},
      {"name":"c","group":"projects","annotations":{"readOnlyHint":false}},
      {"name":"d","group":"Deploy"}],"groups":["projects","deploy"]})");
  ASSERT_TRUE(catalog) << catalog.error().message();
  auto names = [](const std::vector<MCPTool>& tools) {
    std::vector<std::string> out;
    for (const auto& t : tools) out.push_back(t.Name);
    return out;
  };
  EXPECT_EQ(names(catalog->ReadOnlyTools()), std::vector<std::string>{"a"});
  // The result follows catalogue order, not the order of the groups asked for. Group names are
  // matched by exact case, so d in "Deploy" is left out.
  EXPECT_EQ(names(catalog->InGroups({"deploy", "projects"})), (std::vector<std::string>{"a", "b", "c"}));
  // An empty group list selects nothing; it does not mean all groups.
  EXPECT_TRUE(catalog->InGroups({}).empty());
}

TEST(MCP, InspectorResult) {
  MCPInspectorResult r;
  // The notification has no id, and the ids mix numbers and strings, so that matching is tested
  // across both types.
  r.Messages = {parsed(R"({"jsonrpc":"2.0","method":"notifications/progress"})"),
                parsed(R"({"id":1,"result":{"tools":[]}})"),
                parsed(R"({"id":"2","result":{"n":2}})"),
                parsed(R"({"id":3,"result":{"ok":true},"error":{"code":-32601,"message":"Method not found"}})")};
  // The number 2 finds the answer whose id is the string "2"; the string "3" below finds the
  // number 3 in the same way.
  auto second = r.Result(Json(2));
  ASSERT_TRUE(second) << second.error().message();
  ASSERT_TRUE(*second);
  EXPECT_EQ((**second)["n"], 2);
  // With no id given, the notification is passed over and the answer with id 1 is returned.
  auto any = r.Result(std::nullopt);
  ASSERT_TRUE(any && *any);
  EXPECT_TRUE((**any).contains("tools"));
  // This message carries both a result and an error, and the error wins. Its numeric code becomes
  // the Status text.
  auto failedCall = r.Result(Json("3"));
  ASSERT_FALSE(failedCall);
  auto* f = base::as<FailedError>(failedCall.error());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Status, "-32601");
  EXPECT_EQ(failedCall.error().message(), "MCP request 3 failed: Method not found");
  // No matching message is a success that holds an empty optional, so callers must test both
  // levels before reading a value.
  auto none = r.Result(Json(9));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(MCP, EndpointDescriptionAndCatalogue) {
  API api;
  // The three replies for this path are served in the order they were added: a full description,
  // an array, then an empty body.
  api.server.once("GET", "/api/mcp",
                  json(R"({"endpoint":"https://z/mcp","server":{"name":"zerv"},"oauth":{"enabled":true},"extra":[1]})"));
  api.server.once("GET", "/api/mcp", json("[1]"));
  api.server.once("GET", "/api/mcp", json(""));
  api.server.once("GET", "/api/mcp/tools", json(R"({"data":[{"name":"a"}],"groups":["g"]})"));
  auto c = api.client();
  auto info = GetMCPInfo(c, bg());
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->Server.Name, "zerv");
  EXPECT_TRUE(info->OAuth.Enabled);
  // Raw keeps the whole answer, both keys that have a field of their own and keys that have none.
  EXPECT_TRUE(info->Raw.Has("extra"));
  EXPECT_TRUE(info->Raw.Has("endpoint"));
  for (int i = 0; i < 2; ++i) {  // an array, then an empty answer
    auto bad = GetMCPInfo(c, bg());
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("decode GET /mcp: ")) << bad.error().message();
  }
  auto tools = MCPTools(c, bg());
  ASSERT_TRUE(tools) << tools.error().message();
  EXPECT_EQ(tools->Groups, std::vector<std::string>{"g"});
  // All one-time replies are used up by now, so the server answers 404, which both calls report as
  // ErrNotSupported.
  EXPECT_TRUE(base::is(GetMCPInfo(c, bg()).error(), ErrNotSupported));
  EXPECT_TRUE(base::is(MCPTools(c, bg()).error(), ErrNotSupported));
}

TEST(MCP, FindClientRows) {
  API api;
  auto c = api.client();
  lookuptest::checkRows(
      lookuptest::sharedRows(),
      [&](const auto& records, const std::string& ref) {
        nlohmann::json data = nlohmann::json::array();
        for (const auto& r : records) data.push_back({{"client_id", r.id}, {"name", r.name}});
        // Each row adds one reply for its one lookup. A lookup that sent no request would leave
        // its reply behind for the next row.
        api.server.once("GET", "/api/mcp/clients", json(nlohmann::json{{"data", data}}.dump()));
        return lookuptest::outcomeOf(FindMCPClient(c, bg(), ref), &MCPClient::ClientID);
      },
      {.namesCandidates = false});
}

TEST(MCP, FindingClients) {
  API api;
  // The name of c3 equals the id of c4, which shows that an id match goes before a name match.
  // Names are compared without regard to case, but "ß" is not expanded to "ss", so "straße" finds
  // c1 and not c2.
  api.server.on("GET", "/api/mcp/clients", json(R"({"data":[
      {"client_id":"c1","name":"Straße"},{"client_id":"c2","name":"STRASSE"},{"client_id":"c3","name":"c4"},
      {"client_id":"c4","name":"Desk","tokens":[{"id":7,"name":"t"}]},{"client_id":"c5","name":"desk"}]})"));
  // The slash in the client id is escaped, so the id stays a single path segment.
  api.server.on("DELETE", "/api/mcp/clients/c%2F1", json(R"({"revoked":3})"));
  auto c = api.client();
  auto byID = FindMCPClient(c, bg(), "c4");
  ASSERT_TRUE(byID) << byID.error().message();
  EXPECT_EQ(byID->Name, "Desk");
  EXPECT_EQ(byID->Tokens[0].ID.String(), "7");
  auto byName = FindMCPClient(c, bg(), "straße");
  ASSERT_TRUE(byName) << byName.error().message();
  EXPECT_EQ(byName->ClientID, "c1");
  // "Desk" and "desk" both match when case is ignored, and the lookup fails with a count instead
  // of picking the first.
  auto twice = FindMCPClient(c, bg(), "dESK");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), R"(2 connected clients are named "dESK"; use the client id)");
  EXPECT_EQ(FindMCPClient(c, bg(), "nope").error().message(), R"(MCP client "nope" not found)");
  auto revoked = RevokeMCPClient(c, bg(), "c/1");
  ASSERT_TRUE(revoked) << revoked.error().message();
  EXPECT_EQ(*revoked, 3);
}

TEST(MCP, HostedServers) {
  API api;
  api.server.once("GET", "/api/projects/p1/mcp-server",
                  json(R"({"data":{"id":"m1","project_id":"p1","access_mode":"token","needs_redeploy":true}})"));
  api.server.on("GET", "/api/projects/p3/mcp-server", json(R"({"message":"denied"})", 403));
  api.server.on("PUT", "/api/projects/p1/mcp-server", json(R"({"data":{"id":"m1","audit_calls":false},"created":true})"));
  api.server.on("POST", "/api/projects/p1/mcp-server/rotate-key", json(R"({"data":{"id":"m1"},"message":"redeploy"})"));
  api.server.on("GET", "/api/projects/p1/mcp-server/calls",
                json(R"({"data":[{"id":"k1","jsonrpc_id":"a","actor":{"id":5},"request_bytes":10}],"meta":{"total":1}})"));
  api.server.on("GET", "/api/mcp-servers/templates",
                json(R"({"data":[{"id":"t1","files":["a"]},{"id":"t2","files":"x"},{"id":"t3","files":{"main.py":"x = 1"}}]})"));
  auto c = api.client();

  auto served = GetHostedMCPServer(c, bg(), "p1");
  ASSERT_TRUE(served) << served.error().message();
  ASSERT_TRUE(*served);
  EXPECT_TRUE((*served)->NeedsRedeploy);
  auto notServed = GetHostedMCPServer(c, bg(), "p1");  // the once reply is used up: 404
  ASSERT_TRUE(notServed) << notServed.error().message();
  EXPECT_FALSE(*notServed);
  // Only 404 is turned into an empty optional; another failure status such as 403 stays an error.
  EXPECT_TRUE(statusIs(GetHostedMCPServer(c, bg(), "p3").error(), 403));
  api.server.once("GET", "/api/projects/p1/mcp-server", json(""));
  EXPECT_FALSE(GetHostedMCPServer(c, bg(), "p1"));  // an empty answer does not decode
  // A slash in this project ID is refused with InvalidIDError, unlike the client id above, which
  // is escaped.
  EXPECT_NE(base::as<InvalidIDError>(GetHostedMCPServer(c, bg(), "p/1").error()), nullptr);

  MCPServerInput in;
  // False is a value to send, distinct from a field left unset, so the body holds this one key and
  // nothing else.
  in.AuditCalls = false;
  auto set = SetHostedMCPServer(c, bg(), "p1", in);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_TRUE(set->Created);
  EXPECT_EQ(api.requests().back().body, R"({"audit_calls":false})");
  auto rotated = RotateMCPServerKey(c, bg(), "p1");
  ASSERT_TRUE(rotated) << rotated.error().message();
  EXPECT_EQ(rotated->Message, "redeploy");
  EXPECT_TRUE(api.requests().back().body.empty());

  // Empty strings and a negative page size are left out, which leaves no query at all.
  auto calls = MCPServerCalls(c, bg(), "p1", MCPCallsFilter{.Outcome = "", .Method = "", .PerPage = -1});
  ASSERT_TRUE(calls) << calls.error().message();
  EXPECT_EQ(api.requests().back().query, "");
  EXPECT_EQ(calls->Page.Total, 1);
  EXPECT_EQ(calls->Calls[0].RequestBytes, 10);
  EXPECT_EQ(calls->Calls[0].Actor.ID, 5);
  ASSERT_TRUE(MCPServerCalls(c, bg(), "p1", MCPCallsFilter{.Outcome = "error", .Method = "tools/call", .PerPage = 5}));
  // Query keys come out in alphabetical order and the slash in the method is escaped.
  EXPECT_EQ(api.requests().back().query, "method=tools%2Fcall&outcome=error&per_page=5");

  auto templates = MCPServerTemplates(c, bg());
  ASSERT_TRUE(templates) << templates.error().message();
  ASSERT_EQ(templates->size(), 3u);
  // Files given as an array or a string read as an empty map, so one odd template does not spoil
  // the list.
  EXPECT_TRUE((*templates)[0].Files.empty());
  EXPECT_TRUE((*templates)[1].Files.empty());
  EXPECT_EQ((*templates)[2].Files.at("main.py"), "x = 1");
  // Once files is an object, its values must be strings; a number fails the decode.
  auto bad = base::json::unmarshal<MCPServerTemplate>(R"({"files":{"a":1}})");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("decode files: ")) << bad.error().message();
}

TEST(MCP, InspectorCall) {
  API api;
  api.server.on("POST", "/api/projects/p1/mcp-server/inspector",
                json(R"({"status":200,"session_id":"s1","messages":[{"id":1,"result":{"ok":true}}],"duration_ms":12})"));
  auto c = api.client();
  MCPInspectorInput in;
  // The JSON-RPC message is sent nested under "message", with unset input fields left out. The
  // body is compared as parsed JSON, so key order does not matter.
  in.Message = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}};
  auto r = InspectMCPServer(c, bg(), "p1", in);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->SessionID, "s1");
  EXPECT_EQ(api.onlyBody(), nlohmann::json::parse(R"({"message":{"id":1,"jsonrpc":"2.0","method":"ping"}})"));
  // The decoded answer feeds straight into the id lookup tested in InspectorResult.
  auto res = r->Result(Json(1));
  ASSERT_TRUE(res && *res);
}

}  // namespace
}  // namespace zerv
