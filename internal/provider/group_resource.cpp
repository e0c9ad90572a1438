// Resource zerv_group: a group (team) of the organisation with its organisation-wide role and, when
// configured, its hand-added members; members kept by single sign-on are left to it.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/groups.hpp"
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

std::unique_ptr<framework::Resource> NewGroupResource();

namespace {

namespace schema = framework::schema;
namespace resource = framework::resource;
using framework::Path;

struct groupModel {
  types::String ID;
  types::String Name;
  types::String Description;
  types::String Role;
  types::Set Members;
  static const framework::Fields<groupModel>& fields() {
    static const framework::Fields<groupModel> f{
        {"id", &groupModel::ID},
        {"name", &groupModel::Name},
        {"description", &groupModel::Description},
        {"role", &groupModel::Role},
        {"members", &groupModel::Members},
    };
    return f;
  }
};

// Members that single sign-on keeps in the group; the resource never shows nor removes them.
bool fromSSO(const zerv::GroupMember& m) { return m.Source == "sso"; }

// A null role compares as no role.
std::string roleText(const types::String& role) { return known(role) ? role.valueString() : ""; }

class groupResource final : public framework::Resource, public framework::ResourceWithImportState {
 public:
  void Metadata(const base::Context&, const resource::MetadataRequest& req, resource::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_group";
  }

  void Schema(const base::Context&, const resource::SchemaRequest&, resource::SchemaResponse& resp) override {
    resp.schema = schema::Schema{
        .markdownDescription =
            "A group (team) of members. Members get the group's organization-wide `role` and the project access "
            "granted to the group (`zerv_project_access` with `group_id`). Needs `groups.manage` (and "
            "`roles.manage` to set the role). Members synced from single sign-on (source `sso`) are kept by the "
            "SSO group mapping: Terraform never removes them, and `members` shows only those it names.",
        .attributes = {
            schema::String("id").computed().markdownDescription("Group id.").planModifiers(
                framework::stringplanmodifier::UseStateForUnknown()),
            schema::String("name").required().markdownDescription("Group name (unique).").validators(
                framework::stringvalidator::LengthBetween(1, 100)),
            schema::String("description")
                .optional()
                .computed()
                .markdownDescription("Description.")
                .defaultValue(framework::stringdefault::StaticString(""))
                .validators(framework::stringvalidator::LengthAtMost(500)),
            schema::String("role")
                .optional()
                .markdownDescription("Organization-wide role of the members (a built-in role key or "
                                     "`zerv_role.<name>.key`). Unset: the group grants project access only.")
                .validators(framework::stringvalidator::NoneOf({"owner"})),
            schema::Set("members", types::StringType())
                .optional()
                .markdownDescription("Members, each given by user id, e-mail address or username. Unset: "
                                     "Terraform leaves the membership alone; an empty set removes every manually "
                                     "added member."),
        }};
  }

  void Configure(const base::Context&, const resource::ConfigureRequest& req, resource::ConfigureResponse& resp) override {
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  void Create(const base::Context& ctx, const resource::CreateRequest& req, resource::CreateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    groupModel m;
    resp.diagnostics.append(req.plan.get(m));
    if (resp.diagnostics.hasError()) return;
    // Every member must resolve before the group exists.
    std::vector<std::string> ids;
    if (auto refs = stringsOfSet(m.Members, resp.diagnostics)) ids = memberIDs(ctx, *refs, resp.diagnostics);
    if (resp.diagnostics.hasError()) return;

    zerv::GroupInput in{.Name = m.Name.valueString(), .Description = m.Description.valueString(), .Role = {}};
    if (known(m.Role)) in.Role = m.Role.valueString();
    auto group = zerv::CreateGroup(*client_->API, ctx, in);
    if (!group) return apiError(resp.diagnostics, "Create group failed", group.error(), Operation::Create);
    // Saved at once: a failing membership step leaves the group tracked.
    m.ID = types::StringValue(group->ID);
    resp.diagnostics.append(resp.state.set(m));
    if (!ids.empty()) syncMembers(ctx, *group, ids, resp.diagnostics);
    if (resp.diagnostics.hasError()) return;
    // A failed read of the group just made is a warning: as an error, Terraform would taint the group
    // and the next apply would delete it and make it anew. The state keeps what the create wrote; the
    // next refresh reads the rest.
    framework::Diagnostics readDiags;
    read(ctx, m, readDiags);
    for (const auto& d : readDiags.items()) {
      if (!d.isError()) {
        resp.diagnostics.addWarning(d.summary, d.detail);
        continue;
      }
      resp.diagnostics.addWarning(d.summary, d.detail + "\n\nThe group " + m.Name.valueString() +
                                                 " was created and stays in the state (not tainted); the next "
                                                 "refresh reads it.");
    }
    if (m.Description.isUnknown()) m.Description = types::StringValue(group->Description);
    resp.diagnostics.append(resp.state.set(m));
  }

  void Read(const base::Context& ctx, const resource::ReadRequest& req, resource::ReadResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    groupModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    if (!read(ctx, m, resp.diagnostics)) return resp.state.removeResource();
    resp.diagnostics.append(resp.state.set(m));
  }

  void Update(const base::Context& ctx, const resource::UpdateRequest& req, resource::UpdateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    groupModel m, prior;
    resp.diagnostics.append(req.plan.get(m));
    resp.diagnostics.append(req.state.get(prior));
    if (resp.diagnostics.hasError()) return;
    const std::string groupID = prior.ID.valueString();

    zerv::GroupInput in;
    bool changed = false;
    if (m.Name.valueString() != prior.Name.valueString()) {
      in.Name = m.Name.valueString();
      changed = true;
    }
    if (m.Description.valueString() != prior.Description.valueString()) {
      in.Description = m.Description.valueString();
      changed = true;
    }
    if (roleText(m.Role) != roleText(prior.Role)) {
      in.Role = roleText(m.Role);  // empty clears the role
      changed = true;
    }
    if (changed) {
      auto g = zerv::UpdateGroup(*client_->API, ctx, groupID, in);
      if (!g) return apiError(resp.diagnostics, "Update group failed", g.error());
    }
    m.ID = prior.ID;

    if (auto refs = stringsOfSet(m.Members, resp.diagnostics)) {
      auto ids = memberIDs(ctx, *refs, resp.diagnostics);
      if (resp.diagnostics.hasError()) return;
      auto group = zerv::GetGroup(*client_->API, ctx, groupID);
      if (!group) return apiError(resp.diagnostics, "Read group failed", group.error());
      // Also with no IDs: an empty set removes every hand-added member.
      syncMembers(ctx, *group, ids, resp.diagnostics);
    }
    if (resp.diagnostics.hasError()) return;
    read(ctx, m, resp.diagnostics);
    resp.diagnostics.append(resp.state.set(m));
  }

  void Delete(const base::Context& ctx, const resource::DeleteRequest& req, resource::DeleteResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    groupModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    auto err = zerv::DeleteGroup(*client_->API, ctx, m.ID.valueString());
    if (err && !zerv::IsNotFound(err)) apiError(resp.diagnostics, "Delete group failed", err);
  }

  void ImportState(const base::Context& ctx, const resource::ImportStateRequest& req,
                   resource::ImportStateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    auto group = zerv::FindGroup(*client_->API, ctx, req.id);
    if (!group) return apiError(resp.diagnostics, "Import group failed", group.error());
    // The membership stays unmanaged until the configuration sets members.
    resp.diagnostics.append(resp.state.setAttribute(Path::Root("id"), types::StringValue(group->ID)));
    resp.diagnostics.append(resp.state.setAttribute(Path::Root("members"), types::SetNull(types::StringType())));
  }

 private:
  // The user IDs of the references, in their order; every reference that names nobody is reported.
  std::vector<std::string> memberIDs(const base::Context& ctx, const std::vector<std::string>& refs,
                                     framework::Diagnostics& diags) {
    if (refs.empty()) return {};
    auto members = zerv::ListMembers(*client_->API, ctx);
    if (!members) {
      apiError(diags, "List members failed", members.error());
      return {};
    }
    std::vector<std::string> ids;
    for (const auto& ref : refs) {
      auto m = zerv::PickMember(*members, ref);
      if (!m) {
        diags.addAttributeError(Path::Root("members"), "Unknown member", m.error().message());
        continue;
      }
      ids.push_back(m->ID.value);
    }
    return ids;
  }

  // Adds the wanted members the group lacks in one call, then removes the hand-added members that are
  // not wanted, one by one in ID order.
  void syncMembers(const base::Context& ctx, const zerv::Group& group, const std::vector<std::string>& wanted,
                   framework::Diagnostics& diags) {
    std::set<std::string> current, held;
    for (const auto& m : group.Members) {
      held.insert(m.ID.value);
      if (!fromSSO(m)) current.insert(m.ID.value);
    }
    std::vector<std::string> add;
    for (const auto& id : wanted)
      // A wanted member that single sign-on keeps in the group is in it already: adding them again would
      // change nothing the platform keeps. Two references to one person give one ID to add.
      if (!held.contains(id) && std::find(add.begin(), add.end(), id) == add.end()) add.push_back(id);
    if (!add.empty()) {
      auto r = zerv::AddGroupMembers(*client_->API, ctx, group.ID, add);
      if (!r) return apiError(diags, "Add group members failed", r.error());
    }
    for (const auto& id : current) {  // a std::set walks in byte order
      if (std::find(wanted.begin(), wanted.end(), id) != wanted.end()) continue;
      auto r = zerv::RemoveGroupMember(*client_->API, ctx, group.ID, id);
      if (!r && !zerv::IsNotFound(r.error())) return apiError(diags, "Remove group member failed", r.error());
    }
  }

  // Reads the group into the model; false when it is gone. A failure is reported and leaves the model
  // as it was.
  bool read(const base::Context& ctx, groupModel& m, framework::Diagnostics& diags) {
    auto group = zerv::GetGroup(*client_->API, ctx, m.ID.valueString());
    if (!group) {
      if (zerv::IsNotFound(group.error())) return false;
      apiError(diags, "Read group failed", group.error());
      return true;
    }
    m.ID = types::StringValue(group->ID);
    m.Name = types::StringValue(group->Name);
    m.Description = types::StringValue(group->Description);
    // A role written as "" and no role are the same.
    if (!group->Role.empty()) m.Role = types::StringValue(group->Role);
    else if (!(known(m.Role) && m.Role.valueString().empty())) m.Role = types::StringNull();

    if (m.Members.isUnknown()) m.Members = types::SetNull(types::StringType());
    auto refs = stringsOfSet(m.Members, diags);
    if (!refs) return true;  // the membership is not managed
    auto members = zerv::ListMembers(*client_->API, ctx);
    if (!members) {
      apiError(diags, "List members failed", members.error());
      return true;
    }
    // Each member is written as the references that name it, as the configuration wrote them: a
    // configured member is in the group whether it was added by hand or single sign-on keeps it there. A
    // hand-added member that no reference names (added outside Terraform) is written by its e-mail
    // address; a single sign-on member that none names is not the resource's and stays unshown.
    std::multimap<std::string, std::string> refsByID;
    for (const auto& ref : *refs)
      if (auto picked = zerv::PickMember(*members, ref)) refsByID.emplace(picked->ID.value, ref);
    std::vector<std::string> written;
    for (const auto& gm : group->Members) {
      auto [from, to] = refsByID.equal_range(gm.ID.value);
      if (from == to && !fromSSO(gm)) written.push_back(gm.Email);
      for (auto it = from; it != to; ++it) written.push_back(it->second);
    }
    std::sort(written.begin(), written.end());
    written.erase(std::unique(written.begin(), written.end()), written.end());
    m.Members = setOfStrings(written, diags);
    return true;
  }

  ClientPtr client_;
};

const bool registeredGroupResource = registerResource("group_resource", NewGroupResource);

}  // namespace

std::unique_ptr<framework::Resource> NewGroupResource() { return std::make_unique<groupResource>(); }

}  // namespace provider
