// Access control of the organisation: custom and built-in roles, the members and their matching by
// what a user types, the default role, users, the current organisation and invitations.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// How many members, groups and project grants use a role.
struct RoleUsage {
  int Members = 0;
  int Groups = 0;
  int Projects = 0;
  static constexpr std::string_view jsonName = "RoleUsage";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("members", &RoleUsage::Members), field("groups", &RoleUsage::Groups),
                      field("projects", &RoleUsage::Projects)};
  }
};

// A role. Its permissions are read leniently (a list, or an object whose values are the keys; anything
// else reads empty) and kept sorted.
struct Role {
  std::string Key;  // also its path segment
  std::string Name;
  std::string Description;
  std::vector<std::string> Permissions;
  bool Builtin = false;  // one of the platform's own roles; cannot be changed
  std::optional<bool> Grantable;
  std::optional<RoleUsage> Usage;
  static constexpr std::string_view jsonName = "Role";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = Role;
    return std::tuple{field("key", &C::Key),
                      field("name", &C::Name),
                      field("description", &C::Description),
                      field("permissions", &C::Permissions),
                      field("builtin", &C::Builtin),
                      field("grantable", &C::Grantable, kOmitEmpty),
                      field("usage", &C::Usage, kOmitEmpty)};
  }
};

struct RoleList {
  std::vector<Role> Roles;
  std::string DefaultRole;  // the key of the organisation's default role
  static constexpr std::string_view jsonName = "RoleList";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("roles", &RoleList::Roles), field("default_role", &RoleList::DefaultRole)};
  }
};

// The body that creates or changes a role: an absent description or permission list is left out, an
// empty one is sent.
struct RoleInput {
  std::string Name;
  std::string Key;
  std::optional<std::string> Description;
  std::optional<std::vector<std::string>> Permissions;
  static constexpr std::string_view jsonName = "RoleInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RoleInput;
    return std::tuple{field("name", &C::Name, kOmitEmpty), field("key", &C::Key, kOmitEmpty),
                      field("description", &C::Description, kOmitEmpty),
                      field("permissions", &C::Permissions, kOmitEmpty)};
  }
};

struct MemberGroup {
  std::string ID;
  std::string Name;
  std::string Source;  // "sso" for a membership that single sign-on maintains
  static constexpr std::string_view jsonName = "MemberGroup";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("id", &MemberGroup::ID), field("name", &MemberGroup::Name),
                      field("source", &MemberGroup::Source)};
  }
};

// A member of the organisation.
struct Member {
  FlexID ID;
  std::string Name;
  std::string Email;
  std::string Username;
  std::string Role;  // organisation-wide role key
  std::vector<MemberGroup> Groups;
  static constexpr std::string_view jsonName = "Member";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = Member;
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("email", &C::Email),
                      field("username", &C::Username, kOmitEmpty),
                      field("role", &C::Role, kOmitEmpty),
                      field("groups", &C::Groups)};
  }
};

// The body that creates a user; the password travels in this body only.
struct NewUserInput {
  std::string Name;
  std::string Username;
  std::string Email;
  std::string Password;
  std::string Role;
  static constexpr std::string_view jsonName = "NewUserInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = NewUserInput;
    return std::tuple{field("name", &C::Name), field("username", &C::Username), field("email", &C::Email),
                      field("password", &C::Password), field("role", &C::Role, base::json::kOmitEmpty)};
  }
};

struct TenantRef {
  std::string ID;
  std::string Name;
  std::string Slug;
  static constexpr std::string_view jsonName = "TenantRef";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("id", &TenantRef::ID), field("name", &TenantRef::Name), field("slug", &TenantRef::Slug)};
  }
};

struct InviteResult {
  std::string Message;
  std::string Action;  // the action the API reports having taken
  static constexpr std::string_view jsonName = "InviteResult";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("message", &InviteResult::Message), field("action", &InviteResult::Action)};
  }
};

// A role's permission value as a list of texts: an array's texts, an object's values, else empty.
// Never fails; a value that does not decode reads as empty.
std::vector<std::string> stringsOf(const Json& raw);

// Whether the reference (white space trimmed; empty matches nothing) is the member's ID exactly, or
// its e-mail address or user name ignoring case.
bool MatchMember(const Member& m, std::string_view ref);
// The member the trimmed reference names: by ID, else e-mail address, else user name (each exactly),
// else the one e-mail address or user name equal to it ignoring case, else the one display name equal
// to it exactly, else ignoring case. Several members at one of these steps give an error naming them;
// none gives NotFoundError "member" with the reference as passed.
base::Result<Member> PickMember(const std::vector<Member>& members, std::string_view ref);

// GET /roles. Failures of the calls below are returned as the client reports them unless noted.
base::Result<RoleList> ListRoles(const Client& c, const base::Context& ctx);
// GET /roles/{key}.
base::Result<zerv::Role> GetRole(const Client& c, const base::Context& ctx, std::string_view key);
// The role the trimmed reference names: by key, else by name (each exactly), else the one role whose key
// or name equals it ignoring case; several roles at one step give an error naming them, none
// NotFoundError "role" with the trimmed reference.
base::Result<zerv::Role> FindRole(const Client& c, const base::Context& ctx, std::string_view ref);
// POST /roles; `permissions` is always sent ([] when absent).
base::Result<zerv::Role> CreateRole(const Client& c, const base::Context& ctx, RoleInput in);
// PUT /roles/{key}; never sends `key`.
base::Result<zerv::Role> UpdateRole(const Client& c, const base::Context& ctx, std::string_view key, RoleInput in);
// DELETE /roles/{key}.
base::Error DeleteRole(const Client& c, const base::Context& ctx, std::string_view key);
// PUT /roles/default; returns the default role the API reports.
base::Result<std::string> SetDefaultRole(const Client& c, const base::Context& ctx, std::string_view roleKey);
// GET /members.
base::Result<std::vector<Member>> ListMembers(const Client& c, const base::Context& ctx);
// ListMembers, then PickMember.
base::Result<Member> FindMember(const Client& c, const base::Context& ctx, std::string_view ref);
// PUT /members/{member}/role; returns the role the API reports.
base::Result<std::string> SetMemberRole(const Client& c, const base::Context& ctx, std::string_view memberID,
                                        std::string_view roleKey);
// POST /users.
base::Result<Member> CreateUser(const Client& c, const base::Context& ctx, const NewUserInput& in);
// DELETE /users/{user}.
base::Error DeleteUser(const Client& c, const base::Context& ctx, std::string_view userID);
// GET /tenant/current; no organisation when the answer names none. A 404 is ErrNotSupported.
base::Result<std::optional<TenantRef>> CurrentTenant(const Client& c, const base::Context& ctx);
// POST /tenants/{organisation}/users; the role is sent only when not empty.
base::Result<InviteResult> InviteMember(const Client& c, const base::Context& ctx, std::string_view orgID,
                                        std::string_view email, std::string_view roleKey);
// DELETE /tenants/{organisation}/users/{user}.
base::Error RemoveTenantMember(const Client& c, const base::Context& ctx, std::string_view orgID,
                               std::string_view userID);

}  // namespace zerv

namespace base::json {
template <>
struct Codec<zerv::Role> : RecordCodec<zerv::Role> {
  static Error decode(const Json& j, zerv::Role& out);
};
}  // namespace base::json
