// Resource zerv_role: a custom role of the organisation, its key, display name, description and
// permissions, with the full set Zerv derives from them in effective_permissions.
#include <memory>
#include <string>
#include <vector>

#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/permissions.hpp"
#include "cli/pkg/zerv/rbac.hpp"
#include "internal/framework/planmodifier.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/types.hpp"
#include "internal/framework/validator.hpp"
#include "internal/provider/client.hpp"
#include "internal/provider/provider.hpp"
#include "internal/provider/string_sets.hpp"

namespace provider {

// Declared ahead because the registration inside the unnamed namespace names it, while its
// definition needs the finished class and comes last. It has to stay outside that namespace: a
// declaration inside would be a second function of the same name.
std::unique_ptr<framework::Resource> NewRoleResource();

namespace {

namespace schema = framework::schema;
namespace resource = framework::resource;
using framework::Path;

// Used for plan and state alike. ID and Key hold the same value once apply has run. Permissions
// keeps what the configuration says where that is equivalent to the role, and EffectivePermissions
// holds the list the platform returned.
struct roleModel {
  types::String ID;
  types::String Key;
  types::String Name;
  types::String Description;
  types::Set Permissions;
  types::Set EffectivePermissions;
  static const framework::Fields<roleModel>& fields() {
    // The names must match the attributes in Schema, since plans and states are read and written
    // through this table.
    static const framework::Fields<roleModel> f{
        {"id", &roleModel::ID},
        {"key", &roleModel::Key},
        {"name", &roleModel::Name},
        {"description", &roleModel::Description},
        {"permissions", &roleModel::Permissions},
        {"effective_permissions", &roleModel::EffectivePermissions},
    };
    return f;
  }
};

// A key written in the configuration replaces the role when it changes; one left out never does (its
// state value is kept before this runs).
void keyConfigured(const framework::planmodifier::StringRequest& req,
                   framework::planmodifier::RequiresReplaceIfFuncResponse& resp) {
  // Looks at the configuration rather than the plan, because the plan also holds a key when none
  // is written. Changing `key` from "ops" to "dev" gives true and a replacement; deleting the line
  // gives a null configuration value and false. A value not yet known counts as configured.
  resp.requiresReplace = !req.configValue.isNull();
}

// Create, Read and Update all end in apply, which turns the platform's role into the model, so the
// rule for `permissions` lives in one place. ModifyPlan uses the same comparison before a change,
// and ImportState stores only the id and leaves the rest to Read. The role key serves as the id in
// every request.
class roleResource final : public framework::Resource,
                           public framework::ResourceWithImportState,
                           public framework::ResourceWithModifyPlan {
 public:
  void Metadata(const base::Context&, const resource::MetadataRequest& req, resource::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_role";
  }

  void Schema(const base::Context&, const resource::SchemaRequest&, resource::SchemaResponse& resp) override {
    // The order of the modifiers on `key` matters: the state's value is filled in first, so an
    // omitted key no longer looks changed when the replacement check runs. The minimum length of 1
    // keeps the empty string out of configurations, which lets Create send it for "no key given".
    // The default "" for `description` gives the plan a definite value when the attribute is left
    // out.
    resp.schema = schema::Schema{
        .markdownDescription =
            "A custom role of the organization (role-based access control). Give it to members (`zerv members "
            "set-role`), groups (`zerv_group.role`) or on single projects (`zerv_project_access`). Built-in "
            "roles (owner, admin, developer, viewer) are part of Zerv and cannot be managed. Needs "
            "`roles.manage`; nobody can create a role with permissions they do not hold themselves.",
        .attributes = {
            schema::String("id").computed().markdownDescription("The role key.").planModifiers(
                framework::stringplanmodifier::UseStateForUnknown()),
            schema::String("key")
                .optional()
                .computed()
                .markdownDescription("Role key (letters, digits, `-`, `_`). Default: the slug of `name`. Changing "
                                     "it replaces the role.")
                .validators(framework::stringvalidator::LengthBetween(1, 64),
                            framework::stringvalidator::RegexMatches("^[A-Za-z0-9_-]+$",
                                                                     "must contain letters, digits, - and _ only"))
                .planModifiers(framework::stringplanmodifier::UseStateForUnknown(),
                               framework::stringplanmodifier::RequiresReplaceIf(
                                   keyConfigured, "Changing a configured key replaces the role.",
                                   "Changing a configured `key` replaces the role.")),
            schema::String("name").required().description("Display name.").validators(
                framework::stringvalidator::LengthBetween(1, 100)),
            schema::String("description")
                .optional()
                .computed()
                .markdownDescription("Description.")
                .defaultValue(framework::stringdefault::StaticString(""))
                .validators(framework::stringvalidator::LengthAtMost(500)),
            schema::Set("permissions", types::StringType())
                .required()
                .markdownDescription("Permissions of the role (`zerv roles permissions` lists the catalog). The "
                                     "permissions they imply are added by Zerv and listed in "
                                     "`effective_permissions`."),
            schema::Set("effective_permissions", types::StringType())
                .computed()
                .markdownDescription("`permissions` with every permission they imply (`env.edit` brings "
                                     "`env.view`)."),
        }};
  }

  void Configure(const base::Context&, const resource::ConfigureRequest& req, resource::ConfigureResponse& resp) override {
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  // The state may hold the role's full list where the configuration names only what implies it (after an
  // import, the platform's list): that is the same role, and the plan keeps the state's lists.
  void ModifyPlan(const base::Context& ctx, const resource::ModifyPlanRequest& req,
                  resource::ModifyPlanResponse& resp) override {
    // A null state means the role is being created and a null plan that it is being destroyed;
    // neither has two lists to compare. A missing client is passed over without an error here,
    // unlike in the other methods, so the plan simply stays as it is.
    if (req.state.isNull() || req.plan.isNull() || !client_ || !client_->API) return;
    roleModel prior, plan;
    resp.diagnostics.append(req.state.get(prior));
    resp.diagnostics.append(req.plan.get(plan));
    // Equal sets need no catalogue, so the common case of an unchanged role costs no request.
    if (resp.diagnostics.hasError() || !known(prior.Permissions) || plan.Permissions == prior.Permissions) return;
    auto wanted = stringsOfSet(plan.Permissions, resp.diagnostics);
    auto held = stringsOfSet(prior.Permissions, resp.diagnostics);
    if (!wanted || !held) return;
    auto catalog = zerv::ListPermissions(*client_->API, ctx);
    // Say the plan has `env.edit` and the state `env.edit` and `env.view`. Expanding the plan adds
    // `env.view`, the lists match and the state's sets are kept. With only `env.view` planned, the
    // expansion lacks `env.edit` and the change stands. A catalogue that cannot be fetched is no
    // error; the plan then shows the difference as written.
    if (!catalog || !sameStrings(catalog->Expand(*wanted), *held)) return;
    // Both sets go back together, since `effective_permissions` left as planned could still show a
    // change for a role that stays the same.
    resp.diagnostics.append(resp.plan.setAttribute(Path::Root("permissions"), prior.Permissions));
    resp.diagnostics.append(resp.plan.setAttribute(Path::Root("effective_permissions"), prior.EffectivePermissions));
  }

  void Create(const base::Context& ctx, const resource::CreateRequest& req, resource::CreateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    roleModel m;
    resp.diagnostics.append(req.plan.get(m));
    if (resp.diagnostics.hasError()) return;
    // A key left out of the configuration is unknown in the plan and goes out as an empty string.
    // The empty list after value_or only completes the input; the error check that follows stops
    // the request when the conversion reported a problem.
    zerv::RoleInput in{.Name = m.Name.valueString(),
                       .Key = known(m.Key) ? m.Key.valueString() : "",
                       .Description = m.Description.valueString(),
                       .Permissions = stringsOfSet(m.Permissions, resp.diagnostics).value_or(std::vector<std::string>{})};
    if (resp.diagnostics.hasError()) return;
    auto role = zerv::CreateRole(*client_->API, ctx, std::move(in));
    if (!role) return apiError(resp.diagnostics, "Create role failed", role.error(), Operation::Create);
    // Fills in what only the platform knows, the id, a key it chose and the effective permissions.
    // The state is written even if apply adds an error, because the role exists by now and must
    // stay tracked.
    apply(ctx, m, *role, resp.diagnostics);
    resp.diagnostics.append(resp.state.set(m));
  }

  void Read(const base::Context& ctx, const resource::ReadRequest& req, resource::ReadResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    roleModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    auto role = zerv::GetRole(*client_->API, ctx, m.ID.valueString());
    if (!role) {
      // A role deleted elsewhere is dropped from the state, so the next plan offers to create it
      // again. Other errors leave the state alone.
      if (zerv::IsNotFound(role.error())) return resp.state.removeResource();
      return apiError(resp.diagnostics, "Read role failed", role.error());
    }
    // The model still holds the permissions from the state at this point, and apply needs them to
    // decide whether the written list can stay.
    apply(ctx, m, *role, resp.diagnostics);
    resp.diagnostics.append(resp.state.set(m));
  }

  void Update(const base::Context& ctx, const resource::UpdateRequest& req, resource::UpdateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    roleModel m, prior;
    resp.diagnostics.append(req.plan.get(m));
    resp.diagnostics.append(req.state.get(prior));
    if (resp.diagnostics.hasError()) return;
    // The key is left empty because an update does not rename a role: a changed configured key
    // leads to a replacement, and an omitted one keeps its state value.
    zerv::RoleInput in{.Name = m.Name.valueString(),
                       .Key = "",
                       .Description = m.Description.valueString(),
                       .Permissions = stringsOfSet(m.Permissions, resp.diagnostics).value_or(std::vector<std::string>{})};
    if (resp.diagnostics.hasError()) return;
    // Addresses the role by the id in the state, the one it exists under now, and not by anything
    // from the plan.
    auto role = zerv::UpdateRole(*client_->API, ctx, prior.ID.valueString(), std::move(in));
    if (!role) return apiError(resp.diagnostics, "Update role failed", role.error());
    apply(ctx, m, *role, resp.diagnostics);
    resp.diagnostics.append(resp.state.set(m));
  }

  void Delete(const base::Context& ctx, const resource::DeleteRequest& req, resource::DeleteResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    roleModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    auto err = zerv::DeleteRole(*client_->API, ctx, m.ID.valueString());
    // A role that is already gone counts as deleted, so a repeated destroy succeeds.
    if (err && !zerv::IsNotFound(err)) apiError(resp.diagnostics, "Delete role failed", err);
  }

  void ImportState(const base::Context& ctx, const resource::ImportStateRequest& req,
                   resource::ImportStateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    // Looked up before anything is stored, so a wrong id fails during the import itself, and the
    // Builtin flag can be checked. The state then gets the key from the answer rather than the
    // text that was typed.
    auto role = zerv::GetRole(*client_->API, ctx, req.id);
    if (!role) return apiError(resp.diagnostics, "Import role failed", role.error());
    if (role->Builtin) {
      resp.diagnostics.addError("Built-in role", "The built-in role " + role->Key +
                                                     " is part of Zerv and cannot be managed with Terraform.");
      return;
    }
    // With no permissions in state yet, the read that follows takes the role's full list.
    resp.diagnostics.append(resp.state.setAttribute(Path::Root("id"), types::StringValue(role->Key)));
  }

 private:
  // Writes the role into the model. The model's permissions stay as written while the role holds
  // exactly them or what they imply; otherwise they become the role's own list.
  void apply(const base::Context& ctx, roleModel& m, const zerv::Role& role, framework::Diagnostics& diags) {
    // Id and key are both the platform's key, which settles a key that was unknown in the plan.
    m.ID = types::StringValue(role.Key);
    m.Key = types::StringValue(role.Key);
    m.Name = types::StringValue(role.Name);
    m.Description = types::StringValue(role.Description);
    m.EffectivePermissions = setOfStrings(role.Permissions, diags);
    // Has to be read before the last line can overwrite it. It is the plan's list after Create and
    // Update, and the state's list in Read.
    auto wanted = stringsOfSet(m.Permissions, diags);
    // An exact match is settled without asking for the catalogue.
    if (wanted && sameStrings(*wanted, role.Permissions)) return;
    if (wanted) {
      // An API without the catalogue keeps only an exact match.
      auto catalog = zerv::ListPermissions(*client_->API, ctx);
      // With `env.edit` written and `env.edit` and `env.view` on the role, the expansion matches
      // and the short list stays. If `env.view` and `env.edit` are written but the role has lost
      // `env.edit`, nothing matches and the role's list is taken, so the next plan shows the
      // drift.
      if (catalog && sameStrings(catalog->Expand(*wanted), role.Permissions)) return;
    }
    m.Permissions = setOfStrings(role.Permissions, diags);
  }

  // Set by Configure. apply dereferences it without a check, so its callers must have passed
  // notConfigured first.
  ClientPtr client_;
};

// Runs during static initialization and only hands over the factory's address; no resource is
// created here.
const bool registeredRoleResource = registerResource("role_resource", NewRoleResource);

}  // namespace

std::unique_ptr<framework::Resource> NewRoleResource() { return std::make_unique<roleResource>(); }

}  // namespace provider
