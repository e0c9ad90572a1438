// Resource zerv_project_access: a role on one project for one user or one group. Only the role changes
// in place; another project or subject replaces the grant.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/groups.hpp"
#include "cli/pkg/zerv/projects.hpp"
#include "cli/pkg/zerv/rbac.hpp"
#include "internal/framework/planmodifier.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/types.hpp"
#include "internal/framework/validator.hpp"
#include "internal/provider/client.hpp"
#include "internal/provider/configured_form.hpp"
#include "internal/provider/provider.hpp"

namespace provider {

std::unique_ptr<framework::Resource> NewProjectAccessResource();

namespace {

namespace schema = framework::schema;
namespace resource = framework::resource;
using framework::Path;

// The forms in which the platform reported a granted member: its ID, e-mail address and user name, as
// it wrote them. A plan that cannot ask the platform compares a configured user with them exactly (two
// members may differ in the letter case of their address or user name alone).
NameForms memberForms(const zerv::Member& m) { return exactForms({m.ID.value, m.Email, m.Username}); }

struct projectAccessModel {
  types::String ID;
  types::String ProjectID;
  types::String User;
  types::String GroupID;
  types::String Role;
  types::String SubjectType;
  types::String SubjectID;
  static const framework::Fields<projectAccessModel>& fields() {
    static const framework::Fields<projectAccessModel> f{
        {"id", &projectAccessModel::ID},
        {"project_id", &projectAccessModel::ProjectID},
        {"user", &projectAccessModel::User},
        {"group_id", &projectAccessModel::GroupID},
        {"role", &projectAccessModel::Role},
        {"subject_type", &projectAccessModel::SubjectType},
        {"subject_id", &projectAccessModel::SubjectID},
    };
    return f;
  }
};

class projectAccessResource final : public framework::Resource,
                                    public framework::ResourceWithImportState,
                                    public framework::ResourceWithValidateConfig,
                                    public framework::ResourceWithModifyPlan {
 public:
  void Metadata(const base::Context&, const resource::MetadataRequest& req, resource::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_project_access";
  }

  void Schema(const base::Context&, const resource::SchemaRequest&, resource::SchemaResponse& resp) override {
    resp.schema = schema::Schema{
        .markdownDescription =
            "A role for a user or a group on one project only (project access). The role's project-scoped "
            "permissions apply to that project; organization-wide roles cover every project already. Needs "
            "`projects.manage_access` on the project. A user or group holds one role per project: a second "
            "resource for the same subject changes the role of the same grant.",
        .attributes = {
            schema::String("id").computed().markdownDescription("Grant id.").planModifiers(
                framework::stringplanmodifier::UseStateForUnknown()),
            schema::String("project_id").required().markdownDescription("Project id.").planModifiers(
                framework::stringplanmodifier::RequiresReplace()),
            schema::String("user")
                .optional()
                .markdownDescription("The user, by id, e-mail address or username. Exactly one of `user` and "
                                     "`group_id`.")
                .planModifiers(framework::stringplanmodifier::RequiresReplace()),
            schema::String("group_id")
                .optional()
                .markdownDescription("The group (`zerv_group.<name>.id`).")
                .planModifiers(framework::stringplanmodifier::RequiresReplace()),
            schema::String("role")
                .required()
                .markdownDescription("Role key on the project (built-in such as `developer` or `viewer`, or "
                                     "`zerv_role.<name>.key`). The Owner role is given to members directly only.")
                .validators(framework::stringvalidator::NoneOf({"owner"}),
                            framework::stringvalidator::LengthBetween(1, 64)),
            schema::String("subject_type").computed().markdownDescription("`user` or `group`.").planModifiers(
                framework::stringplanmodifier::UseStateForUnknown()),
            schema::String("subject_id").computed().markdownDescription("User or group id.").planModifiers(
                framework::stringplanmodifier::UseStateForUnknown()),
        }};
  }

  void Configure(const base::Context&, const resource::ConfigureRequest& req, resource::ConfigureResponse& resp) override {
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  void ValidateConfig(const base::Context&, const resource::ValidateConfigRequest& req,
                      resource::ValidateConfigResponse& resp) override {
    projectAccessModel m;
    resp.diagnostics.append(req.config.get(m));
    if (resp.diagnostics.hasError()) return;
    if (m.User.isUnknown() || m.GroupID.isUnknown()) return;
    // A configured empty text counts as set.
    if (m.User.isNull() != m.GroupID.isNull()) return;
    resp.diagnostics.addAttributeError(Path::Root("user"), "Invalid project access",
                                       "Set exactly one of user and group_id.");
  }

  // A configured `user` is looked up as the create would: one that names nobody is refused now, before
  // a replacement revokes the grant. One that names the granted member in another form (its ID, e-mail,
  // user name or display name) keeps the grant and the state's form; another member replaces it. The
  // text alone never decides: members may differ in the letter case of their address alone. Where the
  // platform cannot be asked (the provider is not configured yet) or the member list cannot be read,
  // only the forms the platform reported for the member, compared exactly, keep the grant. A failed
  // read never plans the revoke: where the forms do not show the same member and the user alone would
  // replace the grant, the plan is refused until the member list can be read.
  void ModifyPlan(const base::Context& ctx, const resource::ModifyPlanRequest& req,
                  resource::ModifyPlanResponse& resp) override {
    if (req.plan.isNull()) return;
    projectAccessModel plan, prior;
    resp.diagnostics.append(req.plan.get(plan));
    const bool create = req.state.isNull();
    if (!create) resp.diagnostics.append(req.state.get(prior));
    if (resp.diagnostics.hasError() || !known(plan.User)) return;
    if (!create && known(prior.User) && prior.User.valueString() == plan.User.valueString()) return;
    const bool userGrant = !create && known(prior.User) && known(prior.SubjectID) &&
                           prior.SubjectType.valueString() != "group";
    const Path user = Path::Root("user");
    auto keepGrant = [&] {
      auto at = std::find(resp.requiresReplace.begin(), resp.requiresReplace.end(), user);
      if (at == resp.requiresReplace.end()) return;
      resp.requiresReplace.erase(at);
      // Another change replaces the grant anyway: its create takes the configured form.
      if (!resp.requiresReplace.empty()) return;
      resp.diagnostics.append(resp.plan.setAttribute(user, prior.User));
    };
    auto rememberedMember = [&] {
      const NameForms forms = rememberedForms(req.private_, "user");
      return userGrant && namedBy(forms, plan.User.valueString(), FormCase::Exact) &&
             namedBy(forms, prior.User.valueString(), FormCase::Exact);
    };
    if (!client_ || !client_->API) {
      if (rememberedMember()) keepGrant();
      return;
    }
    auto members = zerv::ListMembers(*client_->API, ctx);
    if (!members) {
      if (rememberedMember()) return keepGrant();
      // Only the user would replace the grant (another change replaces it anyway, and a new grant's
      // create reports the lookup itself).
      if (create || resp.requiresReplace != std::vector<Path>{user}) return;
      resp.diagnostics.addAttributeError(
          user, "Member list could not be read",
          "user = \"" + plan.User.valueString() + "\" may name the member the grant is for (" +
              prior.SubjectID.valueString() +
              ") or another one: without the member list the plan cannot tell, and it does not replace the "
              "grant on a guess. Plan again once the member list can be read: " +
              members.error().message());
      return;
    }
    auto member = zerv::PickMember(*members, plan.User.valueString());
    if (!member) {
      resp.diagnostics.addAttributeError(user, "Unknown user", member.error().message());
      return;
    }
    if (userGrant && member->ID.value == prior.SubjectID.valueString()) keepGrant();
  }

  void Create(const base::Context& ctx, const resource::CreateRequest& req, resource::CreateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    projectAccessModel m;
    resp.diagnostics.append(req.plan.get(m));
    if (resp.diagnostics.hasError()) return;
    std::string subjectType = "group", subjectID = m.GroupID.valueString();
    NameForms userForms;
    if (known(m.User)) {
      auto member = zerv::FindMember(*client_->API, ctx, m.User.valueString());
      if (!member) {
        resp.diagnostics.addAttributeError(Path::Root("user"), "Unknown user", member.error().message());
        return;
      }
      subjectType = "user";
      subjectID = member->ID.value;
      userForms = memberForms(*member);
    }
    auto grant = zerv::GrantAccess(*client_->API, ctx, m.ProjectID.valueString(), subjectType, subjectID,
                                   m.Role.valueString());
    if (!grant) return apiError(resp.diagnostics, "Grant project access failed", grant.error(), Operation::Create);
    m.ID = types::StringValue(grant->ID);
    m.SubjectType = types::StringValue(grant->SubjectType);
    m.SubjectID = types::StringValue(grant->SubjectID.value);
    m.Role = types::StringValue(grant->Role);
    resp.diagnostics.append(rememberForms(resp.private_, "user", userForms));
    resp.diagnostics.append(resp.state.set(m));
  }

  void Read(const base::Context& ctx, const resource::ReadRequest& req, resource::ReadResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    projectAccessModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    auto grant = find(ctx, m.ProjectID.valueString(), m.ID.valueString());
    if (!grant) return apiError(resp.diagnostics, "Read project access failed", grant.error());
    if (!*grant) return resp.state.removeResource();
    const zerv::AccessGrant& g = **grant;
    m.Role = types::StringValue(g.Role);
    m.SubjectType = types::StringValue(g.SubjectType);
    m.SubjectID = types::StringValue(g.SubjectID.value);
    if (g.SubjectType == "group") {
      m.GroupID = types::StringValue(g.SubjectID.value);
      m.User = types::StringNull();
    } else if (m.User.isNull()) {
      // A user already in state stays as the configuration wrote it.
      m.User = types::StringValue(g.SubjectEmail.empty() ? g.SubjectID.value : g.SubjectEmail);
      m.GroupID = types::StringNull();
    }
    if (g.SubjectType != "group" && rememberedForms(req.private_, "user").empty()) {
      zerv::Member subject;
      subject.ID = g.SubjectID;
      subject.Email = g.SubjectEmail;
      resp.diagnostics.append(rememberForms(resp.private_, "user", memberForms(subject)));
    }
    resp.diagnostics.append(resp.state.set(m));
  }

  void Update(const base::Context& ctx, const resource::UpdateRequest& req, resource::UpdateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    projectAccessModel m, prior;
    resp.diagnostics.append(req.plan.get(m));
    resp.diagnostics.append(req.state.get(prior));
    if (resp.diagnostics.hasError()) return;
    // Only the role changes here: the stored subject is granted again, without a new member lookup.
    auto grant = zerv::GrantAccess(*client_->API, ctx, prior.ProjectID.valueString(),
                                   prior.SubjectType.valueString(), prior.SubjectID.valueString(),
                                   m.Role.valueString());
    if (!grant) return apiError(resp.diagnostics, "Change project access failed", grant.error());
    m.ID = types::StringValue(grant->ID);
    m.Role = types::StringValue(grant->Role);
    m.SubjectType = prior.SubjectType;
    m.SubjectID = prior.SubjectID;
    resp.diagnostics.append(resp.state.set(m));
  }

  void Delete(const base::Context& ctx, const resource::DeleteRequest& req, resource::DeleteResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    projectAccessModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    auto err = zerv::RevokeAccess(*client_->API, ctx, m.ProjectID.valueString(), m.ID.valueString());
    if (err && !zerv::IsNotFound(err)) apiError(resp.diagnostics, "Revoke project access failed", err);
  }

  void ImportState(const base::Context& ctx, const resource::ImportStateRequest& req,
                   resource::ImportStateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    // The project reference may hold a "/" itself: the grant ID follows the last one.
    auto slash = req.id.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == req.id.size()) {
      resp.diagnostics.addError("Invalid import id",
                                "Use <project id or name>/<grant id> (zerv access ls -p <project> lists the grant "
                                "ids).");
      return;
    }
    const std::string projectRef = req.id.substr(0, slash), grantID = req.id.substr(slash + 1);
    auto project = zerv::FindProject(*client_->API, ctx, projectRef);
    if (!project) return apiError(resp.diagnostics, "Import project access failed", project.error());
    auto grant = find(ctx, project->ID, grantID);
    if (!grant) return apiError(resp.diagnostics, "Import project access failed", grant.error());
    if (!*grant) {
      resp.diagnostics.addError("Import project access failed",
                                "Project " + project->Name + " has no access grant " + grantID + ".");
      return;
    }
    // The read that follows fills the subject: user from the e-mail (or ID), or group_id. The member's
    // forms (ID, e-mail, user name) let the next plan accept a configuration that names the user another
    // way; without the member list the grant's ID and e-mail serve.
    if ((*grant)->SubjectType != "group") {
      auto members = zerv::ListMembers(*client_->API, ctx);
      if (members)
        for (const auto& mem : *members)
          if (mem.ID.value == (*grant)->SubjectID.value) {
            resp.diagnostics.append(rememberForms(resp.private_, "user", memberForms(mem)));
            break;
          }
    }
    resp.diagnostics.append(resp.state.setAttribute(Path::Root("id"), types::StringValue((*grant)->ID)));
    resp.diagnostics.append(resp.state.setAttribute(Path::Root("project_id"), types::StringValue(project->ID)));
  }

 private:
  // The project's grant with this ID; none when the project or the grant is gone.
  base::Result<std::optional<zerv::AccessGrant>> find(const base::Context& ctx, const std::string& projectID,
                                                      const std::string& grantID) {
    auto list = zerv::ListAccess(*client_->API, ctx, projectID);
    if (!list) {
      if (zerv::IsNotFound(list.error())) return std::optional<zerv::AccessGrant>{};
      return base::fail(list.error());
    }
    for (auto& g : list->Grants)
      if (g.ID == grantID) return std::optional<zerv::AccessGrant>{std::move(g)};
    return std::optional<zerv::AccessGrant>{};
  }

  ClientPtr client_;
};

const bool registeredProjectAccessResource = registerResource("project_access_resource", NewProjectAccessResource);

}  // namespace

std::unique_ptr<framework::Resource> NewProjectAccessResource() { return std::make_unique<projectAccessResource>(); }

}  // namespace provider
