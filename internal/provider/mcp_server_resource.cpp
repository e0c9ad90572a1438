// Resource zerv_mcp_server: a project served as a hosted MCP server behind the platform's gateway,
// which authenticates callers by the access mode and records every call.
#include "internal/provider/mcp_server_resource.hpp"

#include <memory>
#include <string>

#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/projects.hpp"
#include "internal/framework/planmodifier.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/validator.hpp"
#include "internal/provider/configured_form.hpp"
#include "internal/provider/provider.hpp"

namespace provider {

using framework::Path;
namespace schema = framework::schema;
namespace res = framework::resource;

const framework::Fields<mcpServerModel>& mcpServerModel::fields() {
  using M = mcpServerModel;
  static const framework::Fields<M> f{
      {"id", &M::ID},
      {"project_id", &M::ProjectID},
      {"access_mode", &M::AccessMode},
      {"path", &M::Path_},
      {"audit_calls", &M::AuditCalls},
      {"handle", &M::Handle},
      {"url", &M::URL},
      {"resource_metadata", &M::ResourceMetadata},
  };
  return f;
}

void mcpServerModel::fromAPI(const zerv::HostedMCPServer& s) {
  ID = types::StringValue(s.ID);
  ProjectID = types::StringValue(s.ProjectID);
  AccessMode = types::StringValue(s.AccessMode);
  Path_ = types::StringValue(s.Path);
  AuditCalls = types::BoolValue(s.AuditCalls);
  Handle = types::StringValue(s.Handle);
  URL = types::StringValue(s.URL);
  ResourceMetadata = types::StringValue(s.ResourceMetadata);
}

void mcpServerModel::keepForm(const mcpServerModel& held) {
  auto keepIf = [](types::String& value, const types::String& planned, bool same) {
    if (known(planned) && known(value) && same) value = planned;
  };
  // The platform answered for the project of the request path.
  keepIf(ProjectID, held.ProjectID, ProjectID.valueString() == held.ProjectID.valueString() ||
                                        ProjectID.valueString().empty());
  keepIf(Path_, held.Path_, sameURLPath(Path_.valueString(), held.Path_.valueString()));
}

namespace {

const char* kMCPPathPattern = "^/[A-Za-z0-9._~!$&'()*+,;=:@%/-]*$";

class mcpServerResource final : public framework::Resource, public framework::ResourceWithImportState {
 public:
  void Metadata(const base::Context&, const res::MetadataRequest& req, res::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_mcp_server";
  }

  void Schema(const base::Context&, const res::SchemaRequest&, res::SchemaResponse& resp) override {
    using namespace framework;
    auto keep = [] { return stringplanmodifier::UseStateForUnknown(); };
    resp.schema = schema::Schema{
        .description = "A Zerv project served as a hosted MCP server.",
        .markdownDescription =
            "Serves a Zerv project as a hosted MCP server: the platform's gateway publishes the project's MCP "
            "endpoint at a URL of its own, authenticates callers by `access_mode`, forwards their identity to the "
            "workload and records every call. A project has at most one server; it needs the http trigger and "
            "the permission `mcp.servers.manage`. The gateway key reaches the workload with its next deploy: put "
            "this resource's `id` into the `triggers` of the project's `zerv_deployment`. Import with the "
            "project's ID, name or slug.",
        .attributes = {
            schema::String("id").computed().markdownDescription("The server's ID.").planModifiers(keep()),
            schema::String("project_id")
                .required()
                .markdownDescription("The ID of the served project (not its name).")
                .planModifiers(stringplanmodifier::RequiresReplace()),
            schema::String("access_mode")
                .optional()
                .computed()
                .defaultValue(stringdefault::StaticString("token"))
                .markdownDescription("`public` lets anyone in; `token` admits callers with a Zerv API token of a "
                                     "user who holds `mcp.servers.call` on the project; `oauth` also offers OAuth "
                                     "sign-in to MCP clients that only have the URL.")
                .validators(stringvalidator::OneOf({"public", "token", "oauth"})),
            schema::String("path")
                .optional()
                .computed()
                .defaultValue(stringdefault::StaticString("/mcp"))
                .markdownDescription("Path of the MCP endpoint inside the project's workload.")
                .validators(stringvalidator::LengthAtMost(200),
                            stringvalidator::RegexMatches(kMCPPathPattern, "must be a URL path starting with /")),
            schema::Bool("audit_calls")
                .optional()
                .computed()
                .defaultValue(booldefault::StaticBool(false))
                .markdownDescription("Also write every call to the audit log (event `mcp.server.call`)."),
            schema::String("handle")
                .computed()
                .markdownDescription("The handle in the server's URL (the project's slug).")
                .planModifiers(keep()),
            schema::String("url").computed().markdownDescription("The URL MCP clients connect to.").planModifiers(keep()),
            schema::String("resource_metadata")
                .computed()
                .markdownDescription("URL of the OAuth protected-resource metadata; empty for `public`."),
        }};
  }

  void Configure(const base::Context&, const res::ConfigureRequest& req, res::ConfigureResponse& resp) override {
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  void Create(const base::Context& ctx, const res::CreateRequest& req, res::CreateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    mcpServerModel plan;
    resp.diagnostics.append(req.plan.get(plan));
    if (resp.diagnostics.hasError()) return;
    const std::string project = plan.ProjectID.valueString();
    auto existing = zerv::GetHostedMCPServer(*client_->API, ctx, project);
    if (!existing) return apiError(resp.diagnostics, "Read MCP server failed", existing.error());
    if (*existing) {
      resp.diagnostics.addError("Project already served as an MCP server",
                                "The project is an MCP server at " + (*existing)->URL +
                                    "; import it with `terraform import <address> " + project + "`.");
      return;
    }
    if (put(ctx, plan, resp.diagnostics)) resp.diagnostics.append(resp.state.set(plan));
  }

  void Read(const base::Context& ctx, const res::ReadRequest& req, res::ReadResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    mcpServerModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    auto s = zerv::GetHostedMCPServer(*client_->API, ctx, m.ProjectID.valueString());
    if (!s) return apiError(resp.diagnostics, "Read MCP server failed", s.error());
    if (!*s) return resp.state.removeResource();
    const mcpServerModel held = m;
    m.fromAPI(**s);
    m.keepForm(held);
    resp.diagnostics.append(resp.state.set(m));
  }

  void Update(const base::Context& ctx, const res::UpdateRequest& req, res::UpdateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    mcpServerModel plan;
    resp.diagnostics.append(req.plan.get(plan));
    if (resp.diagnostics.hasError()) return;
    if (put(ctx, plan, resp.diagnostics)) resp.diagnostics.append(resp.state.set(plan));
  }

  void Delete(const base::Context& ctx, const res::DeleteRequest& req, res::DeleteResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    mcpServerModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    base::Error err = zerv::DeleteHostedMCPServer(*client_->API, ctx, m.ProjectID.valueString());
    if (err && !zerv::IsNotFound(err)) apiError(resp.diagnostics, "Remove MCP server failed", err);
  }

  void ImportState(const base::Context& ctx, const res::ImportStateRequest& req,
                   res::ImportStateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    auto p = zerv::FindProject(*client_->API, ctx, req.id);
    if (!p) return apiError(resp.diagnostics, "Import MCP server failed", p.error());
    auto s = zerv::GetHostedMCPServer(*client_->API, ctx, p->ID);
    if (!s) return apiError(resp.diagnostics, "Import MCP server failed", s.error());
    if (!*s) {
      resp.diagnostics.addError("Import MCP server failed", "Project " + p->Name + " is not served as an MCP server.");
      return;
    }
    mcpServerModel m;
    m.fromAPI(**s);
    resp.diagnostics.append(resp.state.set(m));
  }

 private:
  // Creates or changes the server with all three settings of the plan, and takes the answer into the
  // plan's model. False (after its diagnostic) when the call failed.
  bool put(const base::Context& ctx, mcpServerModel& plan, framework::Diagnostics& diags) {
    zerv::MCPServerInput in;
    in.AccessMode = plan.AccessMode.valueString();
    in.Path = plan.Path_.valueString();
    in.AuditCalls = plan.AuditCalls.valueBool();
    auto set = zerv::SetHostedMCPServer(*client_->API, ctx, plan.ProjectID.valueString(), in);
    if (!set) {
      apiError(diags, "Set MCP server failed", set.error());
      return false;
    }
    const mcpServerModel planned = plan;
    plan.fromAPI(set->Server);
    plan.keepForm(planned);
    return true;
  }

  ClientPtr client_;
};

const bool registeredMcpServerResource = registerResource("mcp_server_resource", NewMCPServerResource);

}  // namespace

std::unique_ptr<framework::Resource> NewMCPServerResource() { return std::make_unique<mcpServerResource>(); }

}  // namespace provider
