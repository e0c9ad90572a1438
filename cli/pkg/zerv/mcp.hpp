// Model Context Protocol features of the platform: its own MCP endpoint (description and tool
// catalogue), the OAuth clients connected to it, and hosted MCP servers (a project served as an MCP
// server behind the platform's gateway).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/json.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// The MCP server identity the endpoint announces.
struct MCPServerIdentity {
  std::string Name;
  std::string Title;
  std::string Version;
  static constexpr std::string_view jsonName = "MCPServerIdentity";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = MCPServerIdentity;
    return std::tuple{field("name", &C::Name), field("title", &C::Title, kOmitEmpty),
                      field("version", &C::Version, kOmitEmpty)};
  }
};

// OAuth sign-in of MCP clients.
struct MCPOAuth {
  bool Enabled = false;
  std::string Issuer;
  std::string ResourceMetadata;
  std::string AuthorizationEndpoint;
  std::string TokenEndpoint;
  std::string RegistrationEndpoint;
  static constexpr std::string_view jsonName = "MCPOAuth";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = MCPOAuth;
    return std::tuple{field("enabled", &C::Enabled, kOmitEmpty),
                      field("issuer", &C::Issuer, kOmitEmpty),
                      field("resource_metadata", &C::ResourceMetadata, kOmitEmpty),
                      field("authorization_endpoint", &C::AuthorizationEndpoint, kOmitEmpty),
                      field("token_endpoint", &C::TokenEndpoint, kOmitEmpty),
                      field("registration_endpoint", &C::RegistrationEndpoint, kOmitEmpty)};
  }
};

// The description of the platform's MCP endpoint.
struct MCPInfo {
  std::string Endpoint;
  MCPServerIdentity Server;
  std::vector<std::string> ProtocolVersions;
  MCPOAuth OAuth;
  Json TokenLifetimes;   // kept undecoded; read through Lifetimes
  Json DefaultLifetime;  // kept undecoded; read through DefaultDays
  RawObject Raw;         // every member of the answer, also those not named here

  // The token lifetimes a user may choose, in days, in the API's order (0 for a member that is no
  // number of days); empty when absent or not an array.
  std::vector<int> Lifetimes() const;
  // The default lifetime in days: 30 when the API sends none.
  int DefaultDays() const;

  static constexpr std::string_view jsonName = "MCPInfo";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = MCPInfo;
    return std::tuple{field("endpoint", &C::Endpoint),
                      field("server", &C::Server),
                      field("protocol_versions", &C::ProtocolVersions),
                      field("oauth", &C::OAuth),
                      field("token_lifetimes", &C::TokenLifetimes, kOmitEmpty),
                      field("default_token_lifetime", &C::DefaultLifetime, kOmitEmpty)};
  }
};

// A number of days sent as a whole number or as a text holding one (blanks around it allowed); 0 for
// anything else.
int flexDays(const Json& raw);

// One tool of the platform's MCP endpoint.
struct MCPTool {
  std::string Name;
  std::string Title;
  std::string Description;
  std::string Group;
  std::vector<std::string> Permissions;
  bool Allowed = false;  // whether the caller may use it
  std::map<std::string, Json> Annotations;
  bool Streams = false;
  Json InputSchema;

  // True only when the annotation "readOnlyHint" is the JSON boolean true.
  bool ReadOnly() const;

  static constexpr std::string_view jsonName = "MCPTool";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = MCPTool;
    return std::tuple{field("name", &C::Name),
                      field("title", &C::Title, kOmitEmpty),
                      field("description", &C::Description, kOmitEmpty),
                      field("group", &C::Group),
                      field("permissions", &C::Permissions),
                      field("allowed", &C::Allowed),
                      field("annotations", &C::Annotations, kOmitEmpty),
                      field("streams", &C::Streams),
                      field("input_schema", &C::InputSchema, kOmitEmpty)};
  }
};

struct MCPToolCatalog {
  std::vector<MCPTool> Tools;
  std::vector<std::string> Groups;

  // The tools whose group is one of the names (exact), in catalogue order; no names give no tools.
  std::vector<MCPTool> InGroups(const std::vector<std::string>& groups) const;
  // The read-only tools, in catalogue order.
  std::vector<MCPTool> ReadOnlyTools() const;

  static constexpr std::string_view jsonName = "MCPToolCatalog";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &MCPToolCatalog::Tools), field("groups", &MCPToolCatalog::Groups)};
  }
};

// A token issued to a connected OAuth client.
struct MCPClientToken {
  FlexID ID;
  std::string Name;
  std::vector<std::string> Abilities;
  std::string Resource;
  std::string CreatedAt;
  std::string LastUsedAt;
  std::string ExpiresAt;
  static constexpr std::string_view jsonName = "MCPClientToken";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = MCPClientToken;
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("abilities", &C::Abilities),
                      field("resource", &C::Resource, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty),
                      field("last_used_at", &C::LastUsedAt, kOmitEmpty),
                      field("expires_at", &C::ExpiresAt, kOmitEmpty)};
  }
};

// An OAuth client connected to the platform's MCP endpoint.
struct MCPClient {
  std::string ClientID;
  std::string Name;
  std::string ClientURI;
  std::vector<std::string> RedirectHosts;
  std::vector<MCPClientToken> Tokens;
  std::string ConnectedAt;
  std::string LastUsedAt;
  static constexpr std::string_view jsonName = "MCPClient";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = MCPClient;
    return std::tuple{field("client_id", &C::ClientID),
                      field("name", &C::Name),
                      field("client_uri", &C::ClientURI, kOmitEmpty),
                      field("redirect_hosts", &C::RedirectHosts),
                      field("tokens", &C::Tokens),
                      field("connected_at", &C::ConnectedAt, kOmitEmpty),
                      field("last_used_at", &C::LastUsedAt, kOmitEmpty)};
  }
};

// One project served as an MCP server.
struct HostedMCPServer {
  std::string ID;
  std::string ProjectID;
  std::string ProjectName;
  std::string Handle;      // the handle in the server's URL (the project's slug)
  std::string URL;         // what MCP clients connect to
  std::string AccessMode;  // "public", "token" or "oauth"
  std::string Path;        // of the MCP endpoint inside the workload
  bool AuditCalls = false;
  std::string FunctionURL;
  std::string ResourceMetadata;
  std::string KeyRotatedAt;
  bool NeedsRedeploy = false;  // the workload must be deployed again to get the current gateway key
  std::string CreatedAt;
  std::string UpdatedAt;
  static constexpr std::string_view jsonName = "HostedMCPServer";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = HostedMCPServer;
    return std::tuple{field("id", &C::ID),
                      field("project_id", &C::ProjectID),
                      field("project_name", &C::ProjectName, kOmitEmpty),
                      field("handle", &C::Handle),
                      field("url", &C::URL),
                      field("access_mode", &C::AccessMode),
                      field("path", &C::Path),
                      field("audit_calls", &C::AuditCalls),
                      field("function_url", &C::FunctionURL, kOmitEmpty),
                      field("resource_metadata", &C::ResourceMetadata, kOmitEmpty),
                      field("key_rotated_at", &C::KeyRotatedAt, kOmitEmpty),
                      field("needs_redeploy", &C::NeedsRedeploy),
                      field("created_at", &C::CreatedAt, kOmitEmpty),
                      field("updated_at", &C::UpdatedAt, kOmitEmpty)};
  }
};

// The body of SetHostedMCPServer: only the members given are sent; an absent one leaves the setting.
struct MCPServerInput {
  std::optional<std::string> AccessMode;
  std::optional<std::string> Path;
  std::optional<bool> AuditCalls;
  static constexpr std::string_view jsonName = "MCPServerInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = MCPServerInput;
    return std::tuple{field("access_mode", &C::AccessMode, kOmitEmpty), field("path", &C::Path, kOmitEmpty),
                      field("audit_calls", &C::AuditCalls, kOmitEmpty)};
  }
};

// The files of a template: a value that is no object gives none; an object must map names to texts
// ("decode files: ...").
struct MCPTemplateFiles : std::map<std::string, std::string> {
  using std::map<std::string, std::string>::map;
};

// A starter template for a new MCP server project.
struct MCPServerTemplate {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string ServiceType;
  std::string Runtime;
  bool RuntimeRegistered = false;
  bool RuntimeAvailable = false;
  bool CanRegisterRuntime = false;
  std::string RuntimeManifest;
  MCPTemplateFiles Files;  // empty when the template brings none
  std::string Path;        // the MCP endpoint's path
  std::optional<int> Port;
  static constexpr std::string_view jsonName = "MCPServerTemplate";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = MCPServerTemplate;
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("description", &C::Description, kOmitEmpty),
                      field("service_type", &C::ServiceType),
                      field("runtime", &C::Runtime, kOmitEmpty),
                      field("runtime_registered", &C::RuntimeRegistered),
                      field("runtime_available", &C::RuntimeAvailable),
                      field("can_register_runtime", &C::CanRegisterRuntime),
                      field("runtime_manifest", &C::RuntimeManifest, kOmitEmpty),
                      field("files", &C::Files, kOmitEmpty),
                      field("path", &C::Path),
                      field("port", &C::Port, kOmitEmpty)};
  }
};

struct MCPCallActor {
  std::string Type;
  Json ID;
  std::string Name;
  static constexpr std::string_view jsonName = "MCPCallActor";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = MCPCallActor;
    return std::tuple{field("type", &C::Type, kOmitEmpty), field("id", &C::ID, kOmitEmpty),
                      field("name", &C::Name, kOmitEmpty)};
  }
};

// One entry of a hosted server's call log.
struct MCPServerCall {
  std::string ID;
  std::string OccurredAt;
  std::string Method;  // the JSON-RPC method
  std::string Name;    // the tool, prompt or resource named
  Json JSONRPCID;
  int StatusCode = 0;
  std::string Outcome;
  std::string Error;
  std::int64_t DurationMs = 0;
  MCPCallActor Actor;
  std::string Auth;  // how the caller was authenticated
  std::string SessionID;
  std::optional<std::int64_t> RequestBytes;
  std::optional<std::int64_t> ResponseBytes;
  static constexpr std::string_view jsonName = "MCPServerCall";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = MCPServerCall;
    return std::tuple{field("id", &C::ID),
                      field("occurred_at", &C::OccurredAt),
                      field("method", &C::Method),
                      field("name", &C::Name, kOmitEmpty),
                      field("jsonrpc_id", &C::JSONRPCID, kOmitEmpty),
                      field("status_code", &C::StatusCode),
                      field("outcome", &C::Outcome),
                      field("error", &C::Error, kOmitEmpty),
                      field("duration_ms", &C::DurationMs),
                      field("actor", &C::Actor),
                      field("auth", &C::Auth),
                      field("session_id", &C::SessionID, kOmitEmpty),
                      field("request_bytes", &C::RequestBytes, kOmitEmpty),
                      field("response_bytes", &C::ResponseBytes, kOmitEmpty)};
  }
};

// Which calls of the log to read; empty members (PerPage <= 0) are not sent.
struct MCPCallsFilter {
  std::string Outcome;
  std::string Method;
  int PerPage = 0;
};

// One JSON-RPC message for the inspector to send to the hosted server.
struct MCPInspectorInput {
  std::map<std::string, Json> Message;
  std::string SessionID;
  std::string ProtocolVersion;
  static constexpr std::string_view jsonName = "MCPInspectorInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = MCPInspectorInput;
    return std::tuple{field("message", &C::Message), field("session_id", &C::SessionID, kOmitEmpty),
                      field("protocol_version", &C::ProtocolVersion, kOmitEmpty)};
  }
};

// What the inspector reports of one exchange with the hosted server.
struct MCPInspectorResult {
  int Status = 0;
  std::string SessionID;
  std::string ContentType;
  std::vector<Json> Messages;  // the JSON-RPC messages the server sent back
  std::string Raw;
  std::int64_t DurationMs = 0;
  std::string Method;
  std::string Name;

  // The "result" object of the answer to the request with the given ID (any answer when none is
  // given); a FailedError "MCP request" when that answer carries an "error" object; no value and no
  // error when no message qualifies.
  base::Result<std::optional<Json>> Result(const std::optional<Json>& id) const;

  static constexpr std::string_view jsonName = "MCPInspectorResult";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = MCPInspectorResult;
    return std::tuple{field("status", &C::Status),
                      field("session_id", &C::SessionID, kOmitEmpty),
                      field("content_type", &C::ContentType, kOmitEmpty),
                      field("messages", &C::Messages),
                      field("raw", &C::Raw, kOmitEmpty),
                      field("duration_ms", &C::DurationMs),
                      field("method", &C::Method, kOmitEmpty),
                      field("name", &C::Name, kOmitEmpty)};
  }
};

// A hosted server with the "created" flag of SetHostedMCPServer.
struct HostedMCPServerSet {
  HostedMCPServer Server;
  bool Created = false;  // the call made the server (false: it changed an existing one)
};
// A hosted server with the message of RotateMCPServerKey.
struct HostedMCPServerRotated {
  HostedMCPServer Server;
  std::string Message;
};
struct MCPServerCallList {
  std::vector<MCPServerCall> Calls;
  zerv::Page Page;
};

// GET /mcp: the whole answer, and every member again in Raw. A 404 is ErrNotSupported; an answer that
// does not decode fails with "decode GET /mcp: ...".
base::Result<MCPInfo> GetMCPInfo(const Client& c, const base::Context& ctx);
// GET /mcp/tools. A 404 is ErrNotSupported.
base::Result<MCPToolCatalog> MCPTools(const Client& c, const base::Context& ctx);
// GET /mcp/clients.
base::Result<std::vector<MCPClient>> MCPClients(const Client& c, const base::Context& ctx);
// The connected client whose ID equals ref, else the only one whose name equals it ignoring case.
// None: NotFoundError "MCP client"; several by name: "N connected clients are named "ref"; use the
// client id".
base::Result<MCPClient> FindMCPClient(const Client& c, const base::Context& ctx, std::string_view ref);
// DELETE /mcp/clients/{client} (escaped): the number of tokens revoked.
base::Result<int> RevokeMCPClient(const Client& c, const base::Context& ctx, std::string_view clientID);
// GET /mcp-servers.
base::Result<std::vector<HostedMCPServer>> HostedMCPServers(const Client& c, const base::Context& ctx);
// GET /mcp-servers/templates.
base::Result<std::vector<MCPServerTemplate>> MCPServerTemplates(const Client& c, const base::Context& ctx);
// GET /projects/{project}/mcp-server: the server, or none (a 404) when the project is not served.
base::Result<std::optional<HostedMCPServer>> GetHostedMCPServer(const Client& c, const base::Context& ctx,
                                                                std::string_view projectID);
// PUT /projects/{project}/mcp-server: creates the server or changes it.
base::Result<HostedMCPServerSet> SetHostedMCPServer(const Client& c, const base::Context& ctx,
                                                    std::string_view projectID, const MCPServerInput& in);
// DELETE /projects/{project}/mcp-server.
base::Error DeleteHostedMCPServer(const Client& c, const base::Context& ctx, std::string_view projectID);
// POST /projects/{project}/mcp-server/rotate-key, sent once.
base::Result<HostedMCPServerRotated> RotateMCPServerKey(const Client& c, const base::Context& ctx,
                                                        std::string_view projectID);
// GET /projects/{project}/mcp-server/calls[?method=...&outcome=...&per_page=N].
base::Result<MCPServerCallList> MCPServerCalls(const Client& c, const base::Context& ctx, std::string_view projectID,
                                               const MCPCallsFilter& filter);
// POST /projects/{project}/mcp-server/inspector, sent once.
base::Result<MCPInspectorResult> InspectMCPServer(const Client& c, const base::Context& ctx,
                                                  std::string_view projectID, const MCPInspectorInput& in);

}  // namespace zerv

namespace base::json {
template <>
struct Codec<zerv::MCPTemplateFiles> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, zerv::MCPTemplateFiles& out);
  static void encode(Json& out, const zerv::MCPTemplateFiles& v) {
    Codec<std::map<std::string, std::string>>::encode(out, v);
  }
  static bool empty(const zerv::MCPTemplateFiles& v) { return v.empty(); }
};
}  // namespace base::json
