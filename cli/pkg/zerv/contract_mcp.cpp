// Endpoint catalogue: the MCP and hosted MCP server routes.
#include "cli/pkg/zerv/contract.hpp"

#include <iterator>

namespace zerv::contract {
namespace {

// Despite the name, this covers more than the templates route: the list, show, update, rotate-key,
// calls and inspector records use it too. The calls record adds HostedServerCall to it through
// concat, which takes the array directly. Changing an entry therefore affects seven records.
constexpr std::string_view templateSources[] = {"app/Mcp/Http/Controllers/HostedServerController",
    "app/Mcp/Http/Resources/HostedServerResource"};
// The 14 keys of one hosted server. The list places them under "data[]."; show, update and
// rotate-key place them under "data.". Keys that belong to a single answer stay out of here and
// are added beside the data object, such as "created" for the update and "message" for rotate-key,
// so "handle" becomes "data.handle" but "created" keeps its bare name.
constexpr std::string_view mcpServerFields[] = {"id", "project_id", "project_name", "handle", "url",
    "access_mode", "path", "audit_calls", "function_url", "resource_metadata", "key_rotated_at",
    "needs_redeploy", "created_at", "updated_at"};

}  // namespace

// Appends two groups of records to out: the "/mcp" routes for the endpoint itself, its tools and
// its connected clients, and the hosted server routes, listed globally and managed per project.
// The order in the array is the order in out, after whatever was there before. Calling it again
// would append the same 12 records a second time. auditTargetFields comes from the shared header,
// so its contents can change the calls record without an edit here.
void addMcpEndpoints(std::vector<Endpoint>& out) {
    // Leaving a member out is meaningful here, as it then takes its default. Only "/mcp" and
    // "/mcp/tools" set Optional; those two and the templates route name no Permission; "/mcp" and
    // both DELETE records name no Sources. Prefixes nest from the inside out: in the clients
    // record "tokens[]." is applied first and "data[]." around it, giving "data[].tokens[].id". In
    // the calls record the actor keys need their own prefix call, giving "data[].actor." paths
    // between two groups of plain "data[]." keys. The inspector names "message" in both Request
    // and FreeForm, so renaming it means changing both.
    Endpoint records[] = {
        {.Method = "GET", .Path = "/mcp",
         .Response = concat(keys({"endpoint"}),
                            prefix("server.", keys({"name", "title", "version"})),
                            keys({"protocol_versions"}),
                            prefix("oauth.", keys({"enabled", "issuer", "resource_metadata",
                                                 "authorization_endpoint", "token_endpoint",
                                                 "registration_endpoint"})),
                            keys({"token_lifetimes", "default_token_lifetime"})),
         .Status = 200,
         .Optional = true},
        {.Method = "GET", .Path = "/mcp/tools",
         .Response = concat(prefix("data[].", keys({"name", "title", "description", "group", "permissions",
                                                  "allowed", "annotations", "streams", "input_schema"})),
                            keys({"groups"})),
         .Status = 200,
         .Sources = keys({"app/Mcp/Http/Controllers/McpSettingsController"}),
         .Optional = true},
        {.Method = "GET", .Path = "/mcp/clients",
         .Response = prefix("data[].", concat(keys({"client_id", "name", "client_uri", "redirect_hosts"}),
                                              prefix("tokens[].", keys({"id", "name", "abilities", "resource",
                                                                      "created_at", "last_used_at",
                                                                      "expires_at"})),
                                              keys({"connected_at", "last_used_at"}))),
         .Status = 200,
         .Sources = keys({"app/Mcp/Http/Controllers/McpSettingsController"}),
         .Permission = "tokens.manage"},
        {.Method = "DELETE", .Path = "/mcp/clients/{client}",
         .Response = keys({"revoked", "client.id", "client.name"}),
         .Status = 200,
         .Permission = "tokens.manage"},
        {.Method = "GET", .Path = "/mcp-servers/templates",
         .Response = prefix("data[].", keys({"id", "name", "description", "service_type", "runtime",
                                           "runtime_registered", "runtime_available", "can_register_runtime",
                                           "runtime_manifest", "files", "path"})),
         .Status = 200,
         .Sources = keys(templateSources),
         .Capabilities = keys({"data[].port"})},
        {.Method = "GET", .Path = "/mcp-servers",
         .Response = prefix("data[].", mcpServerFields),
         .Status = 200,
         .Sources = keys(templateSources),
         .Permission = "projects.view"},
        {.Method = "GET", .Path = "/projects/{project}/mcp-server",
         .Response = prefix("data.", mcpServerFields),
         .Status = 200,
         .Sources = keys(templateSources),
         .Permission = "projects.view"},
        {.Method = "PUT", .Path = "/projects/{project}/mcp-server",
         .Request = keys({"access_mode", "path", "audit_calls"}),
         .Response = concat(prefix("data.", mcpServerFields), keys({"created"})),
         .Status = 200,
         .Sources = keys(templateSources),
         .Permission = "mcp.servers.manage"},
        {.Method = "DELETE", .Path = "/projects/{project}/mcp-server",
         .Status = 204,
         .Permission = "mcp.servers.manage"},
        {.Method = "POST", .Path = "/projects/{project}/mcp-server/rotate-key",
         .Response = concat(prefix("data.", mcpServerFields), keys({"message"})),
         .Status = 200,
         .Sources = keys(templateSources),
         .Permission = "mcp.servers.manage"},
        {.Method = "GET", .Path = "/projects/{project}/mcp-server/calls",
         .Query = keys({"per_page", "outcome", "method"}),
         .Response = concat(prefix("data[].", keys({"id", "occurred_at", "method", "name", "jsonrpc_id",
                                                  "status_code", "outcome", "error", "duration_ms"})),
                            prefix("data[].actor.", auditTargetFields),
                            prefix("data[].", keys({"auth", "session_id", "request_bytes", "response_bytes"})),
                            prefix("meta.", keys({"current_page", "last_page", "total", "per_page"}))),
         .Status = 200,
         .Sources = concat(templateSources, keys({"app/Mcp/Models/HostedServerCall"})),
         .Permission = "logs.view"},
        {.Method = "POST", .Path = "/projects/{project}/mcp-server/inspector",
         .Request = keys({"message", "session_id", "protocol_version"}),
         .Response = keys({"status", "session_id", "content_type", "messages", "raw", "duration_ms", "method",
                         "name"}),
         .Status = 200,
         .Sources = keys(templateSources),
         .Permission = "mcp.servers.call",
         .FreeForm = keys({"message"})},
    };
    // One range insert adds all records at once, so the vector can grow a single time for the
    // whole batch. The local records are moved from here, so anything that needs to read them has
    // to come before this line.
    out.insert(out.end(), std::make_move_iterator(std::begin(records)),
               std::make_move_iterator(std::end(records)));
}

}  // namespace zerv::contract
