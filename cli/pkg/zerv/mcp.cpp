/*
 * Turns each MCP operation into one request through Client::do_ and its answer into typed values.
 * Calls about a project first build their path with serverPath, which refuses a bad ID before
 * anything is sent; listings share listOf. Failures come back as error values, and a 404 has its
 * own meaning in some calls: not supported for the platform's endpoint, no server for a project.
 * Other functions here read loosely typed members of answers already received, such as day counts
 * and JSON-RPC messages, and need no client.
 */
#include "cli/pkg/zerv/mcp.hpp"

#include <charconv>

#include <fmt/format.h>

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/code.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"

namespace zerv {
namespace {

// The answer to the PUT in SetHostedMCPServer, which hands its two members on as a
// HostedMCPServerSet.
struct setAnswer {
  HostedMCPServer data;
  bool created = false;
  static constexpr std::string_view jsonName = "MCP server answer";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &setAnswer::data), field("created", &setAnswer::created)};
  }
};

// The answer to the key rotation; RotateMCPServerKey moves both members into its own result type.
struct rotateAnswer {
  HostedMCPServer data;
  std::string message;
  static constexpr std::string_view jsonName = "MCP key rotation answer";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &rotateAnswer::data), field("message", &rotateAnswer::message)};
  }
};

struct revokeAnswer {
  int revoked = 0;
  static constexpr std::string_view jsonName = "MCP client revocation answer";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("revoked", &revokeAnswer::revoked)}; }
};

// The common start of all paths below one project's server. The ID is checked before it is put
// into the path, as it is inserted without escaping; callers must return the error instead of
// sending the request.
base::Result<std::string> serverPath(std::string_view projectID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  return "/projects/" + std::string(projectID) + "/mcp-server";
}

// Fetches the body as text first, since decodeList reads both the records and, when the caller
// passes one, the page data from it. The page stays the caller's and must outlive the call.
template <class T>
base::Result<std::vector<T>> listOf(const Client& c, const base::Context& ctx, request req, Page* page = nullptr) {
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  std::vector<T> out;
  if (auto err = decodeList(body, out, page)) return base::fail(err);
  return out;
}

// Go's strconv.Atoi: an optional sign and decimal digits, in the range of int.
bool parseWhole(std::string_view s, int& out) {
  // std::from_chars takes a minus sign but no plus, so "+7" must lose its sign first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 10);
  // All characters must be used: "30d" yields 30 but stops at the "d", so it is refused. By then
  // `out` may already be written, so callers must look at the returned flag before using it.
  return ec == std::errc() && ptr == s.data() + s.size();
}

// A JSON value as a generic decode would print it: texts bare, numbers in their shortest form, null
// as "<nil>".
std::string printDefault(const Json& v) {
  // Dumping a text would put quotes around it, which neither the error messages nor the ID
  // comparison want.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "<nil>";
  if (base::json::isNumber(v)) {
    auto d = base::json::numberValue(v);
    if (d) return base::json::dump(Json(*d));
  }
  return base::json::dump(v);
}

// Gives a reference into `obj`, or to one shared null value when the key is absent, so the result
// must not outlive `obj`. An absent member therefore prints like a null one, as "<nil>".
const Json& member(const Json& obj, const char* key) {
  static const Json none;
  auto it = obj.find(key);
  return it == obj.end() ? none : *it;
}

}  // namespace

int flexDays(const Json& raw) {
  int days = 0;
  // Works on the number's text, so a fraction such as 1.5 stops at the point and gives 0 instead
  // of being rounded.
  if (base::json::isNumber(raw)) return parseWhole(base::json::numberText(raw), days) ? days : 0;
  if (!raw.is_string()) return 0;
  // The trimmed copy lives until the end of the statement, long enough for the view that
  // parseWhole takes of it.
  return parseWhole(trimSpace(raw.get_ref<const std::string&>()), days) ? days : 0;
}

std::vector<int> MCPInfo::Lifetimes() const {
  std::vector<int> out;
  if (!TokenLifetimes.is_array()) return out;
  // A bad member keeps its place as 0 rather than being dropped: 7, "30" and "x" give 7, 30 and 0.
  for (const auto& v : TokenLifetimes) out.push_back(flexDays(v));
  return out;
}

int MCPInfo::DefaultDays() const {
  // The field alone cannot tell an absent member from one sent as null, so Raw is asked too. This
  // relies on GetMCPInfo having filled Raw. When Raw has the member, flexDays decides, and null
  // gives 0.
  if (DefaultLifetime.is_null() && !Raw.Has("default_token_lifetime")) return 30;
  return flexDays(DefaultLifetime);
}

bool MCPTool::ReadOnly() const {
  auto it = Annotations.find("readOnlyHint");
  // The type is tested before the value is read, so the text "true" does not count as a yes.
  return it != Annotations.end() && it->second.is_boolean() && it->second.get<bool>();
}

std::vector<MCPTool> MCPToolCatalog::InGroups(const std::vector<std::string>& groups) const {
  std::vector<MCPTool> out;
  for (const auto& t : Tools) {
    for (const auto& g : groups) {
      if (t.Group == g) {
        out.push_back(t);
        // One match is enough; without the break, a group named twice would list its tools twice.
        break;
      }
    }
  }
  return out;
}

std::vector<MCPTool> MCPToolCatalog::ReadOnlyTools() const {
  std::vector<MCPTool> out;
  for (const auto& t : Tools) {
    if (t.ReadOnly()) out.push_back(t);
  }
  return out;
}

// Walks the messages in order, and the first that fits the ID and holds an "error" or "result"
// object decides. Messages with neither, such as notifications, are passed over.
base::Result<std::optional<Json>> MCPInspectorResult::Result(const std::optional<Json>& id) const {
  for (const auto& m : Messages) {
    if (!m.is_object()) continue;
    auto mid = m.find("id");
    // IDs are compared in printed form, not as JSON values. When an ID is asked for, a message
    // without one never matches.
    if (id && (mid == m.end() || printDefault(*mid) != printDefault(*id))) continue;
    // The error is looked at before the result, so a message that holds both objects counts as
    // failed.
    const Json& error = member(m, "error");
    if (error.is_object()) {
      return base::fail(failed("MCP request", printDefault(member(m, "id")), printDefault(member(error, "code")),
                               printDefault(member(error, "message"))));
    }
    const Json& result = member(m, "result");
    if (result.is_object()) return std::optional<Json>(result);
  }
  return std::optional<Json>();
}

base::Result<MCPInfo> GetMCPInfo(const Client& c, const base::Context& ctx) {
  // Kept as text because one parse serves two decodes: the typed fields, whose failure is
  // reported, and then Raw, whose failure is ignored.
  std::string body;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/mcp"}, body)) return base::fail(unsupported(err));
  auto j = base::json::parse(body);
  if (!j) return base::fail(base::wrap(j.error(), "decode GET /mcp"));
  MCPInfo info;
  if (auto err = base::json::decodeInto(*j, info)) return base::fail(base::wrap(err, "decode GET /mcp"));
  (void)base::json::decodeInto(*j, info.Raw);  // a partial Raw is of no harm
  return info;
}

base::Result<MCPToolCatalog> MCPTools(const Client& c, const base::Context& ctx) {
  MCPToolCatalog catalog;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/mcp/tools"}, catalog)) {
    return base::fail(unsupported(err));
  }
  return catalog;
}

base::Result<std::vector<MCPClient>> MCPClients(const Client& c, const base::Context& ctx) {
  return listOf<MCPClient>(c, ctx, request{.Method = "GET", .Path = "/mcp/clients"});
}

// Fetches the whole list and picks from it here. With clients named "Ops" and "ops", the reference
// "ops" finds the second by its exact name, while "OPS" fits both and is refused.
base::Result<MCPClient> FindMCPClient(const Client& c, const base::Context& ctx, std::string_view ref) {
  auto list = MCPClients(c, ctx);
  if (!list) return base::fail(list.error());
  const auto named = Lookup<MCPClient>()
                         .exact({&MCPClient::ClientID})
                         .exact({&MCPClient::Name})
                         .folded({&MCPClient::Name})
                         .in(*list, ref);
  // `found` points into the list, which ends with this function, so the record is returned as a
  // copy.
  if (named.found != nullptr) return *named.found;
  if (!named.ambiguous()) return base::fail(notFound("MCP client", std::string(ref)));
  return base::fail(base::newError(
      fmt::format("{} connected clients are named {}; use the client id", named.several.size(), base::quote(ref))));
}

base::Result<int> RevokeMCPClient(const Client& c, const base::Context& ctx, std::string_view clientID) {
  // The ID is both checked and escaped by seg, as it becomes one segment of the path.
  if (auto err = checkSegmentID("MCP client ID", clientID)) return base::fail(err);
  revokeAnswer answer;
  if (auto err = c.do_(ctx, request{.Method = "DELETE", .Path = "/mcp/clients/" + seg(clientID)}, answer)) {
    return base::fail(err);
  }
  return answer.revoked;
}

base::Result<std::vector<HostedMCPServer>> HostedMCPServers(const Client& c, const base::Context& ctx) {
  return listOf<HostedMCPServer>(c, ctx, request{.Method = "GET", .Path = "/mcp-servers"});
}

base::Result<std::vector<MCPServerTemplate>> MCPServerTemplates(const Client& c, const base::Context& ctx) {
  return listOf<MCPServerTemplate>(c, ctx, request{.Method = "GET", .Path = "/mcp-servers/templates"});
}

base::Result<std::optional<HostedMCPServer>> GetHostedMCPServer(const Client& c, const base::Context& ctx,
                                                                std::string_view projectID) {
  auto path = serverPath(projectID);
  if (!path) return base::fail(path.error());
  std::string body;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = *path}, body)) {
    // A 404 is an answer here, not a failure: callers get a successful result holding no server
    // and must test the optional too. Other errors are passed on.
    if (IsNotFound(err)) return std::optional<HostedMCPServer>();  // the project is not served
    return base::fail(err);
  }
  HostedMCPServer server;
  if (auto err = decodeData(std::string_view(body), server)) return base::fail(err);
  return std::optional<HostedMCPServer>(std::move(server));
}

base::Result<HostedMCPServerSet> SetHostedMCPServer(const Client& c, const base::Context& ctx,
                                                    std::string_view projectID, const MCPServerInput& in) {
  auto path = serverPath(projectID);
  if (!path) return base::fail(path.error());
  request req{.Method = "PUT", .Path = *path};
  req.Body = jsonBody(in);
  setAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return HostedMCPServerSet{std::move(answer.data), answer.created};
}

base::Error DeleteHostedMCPServer(const Client& c, const base::Context& ctx, std::string_view projectID) {
  auto path = serverPath(projectID);
  // The function returns a plain Error, so the path's error goes back without base::fail; an empty
  // Error means success.
  if (!path) return path.error();
  return c.do_(ctx, request{.Method = "DELETE", .Path = *path});
}

base::Result<HostedMCPServerRotated> RotateMCPServerKey(const Client& c, const base::Context& ctx,
                                                        std::string_view projectID) {
  auto path = serverPath(projectID);
  if (!path) return base::fail(path.error());
  rotateAnswer answer;
  if (auto err = c.do_(ctx, request{.Method = "POST", .Path = *path + "/rotate-key"}, answer)) return base::fail(err);
  return HostedMCPServerRotated{std::move(answer.data), std::move(answer.message)};
}

base::Result<MCPServerCallList> MCPServerCalls(const Client& c, const base::Context& ctx, std::string_view projectID,
                                               const MCPCallsFilter& filter) {
  auto path = serverPath(projectID);
  if (!path) return base::fail(path.error());
  request req{.Method = "GET", .Path = *path + "/calls"};
  // Empty filters are left out of the query: with only PerPage set to 20, the request carries just
  // per_page=20.
  if (!filter.Outcome.empty()) req.Query.set("outcome", filter.Outcome);
  if (!filter.Method.empty()) req.Query.set("method", filter.Method);
  if (filter.PerPage > 0) req.Query.set("per_page", std::to_string(filter.PerPage));
  MCPServerCallList out;
  // listOf fills out.Page while it decodes the records, so `out` has to exist before the call. If
  // that fails, the partly filled `out` is dropped.
  auto calls = listOf<MCPServerCall>(c, ctx, std::move(req), &out.Page);
  if (!calls) return base::fail(calls.error());
  out.Calls = std::move(*calls);
  return out;
}

// Success means only that the inspector's own request worked. A JSON-RPC error from the hosted
// server sits in the returned messages and shows up when the caller asks
// MCPInspectorResult::Result.
base::Result<MCPInspectorResult> InspectMCPServer(const Client& c, const base::Context& ctx,
                                                  std::string_view projectID, const MCPInspectorInput& in) {
  auto path = serverPath(projectID);
  if (!path) return base::fail(path.error());
  request req{.Method = "POST", .Path = *path + "/inspector"};
  req.Body = jsonBody(in);
  MCPInspectorResult result;
  if (auto err = c.do_(ctx, std::move(req), result)) return base::fail(err);
  return result;
}

}  // namespace zerv

namespace base::json {

Error Codec<zerv::MCPTemplateFiles>::decode(const Json& j, zerv::MCPTemplateFiles& out) {
  // Cleared first, so a reused map keeps no files from an earlier decode and is left empty when
  // decoding fails.
  out.clear();
  auto files = zerv::decodeFileMap(j);
  if (!files) return files.error();
  // The names are copied, but the contents, which may be large, are moved out of the temporary
  // map.
  for (auto& [name, content] : *files) out.emplace(name, std::move(content));
  return {};
}

}  // namespace base::json
