/*
 * Manages roles, members, users and tenant membership over HTTP, and resolves a typed reference to
 * a single role or member. Most calls check the IDs that go into the path, send a request and take
 * the wanted value out of a small answer struct. FindRole and FindMember fetch the whole list
 * first and match locally. Role values are decoded by the Codec at the end, which goes through
 * roleFields and stringsOf to turn differently shaped permissions into one sorted list.
 */
#include "cli/pkg/zerv/rbac.hpp"

#include <algorithm>
#include <map>

#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"

namespace zerv {
namespace {

// A role as read, with the permissions kept raw for the lenient step.
struct roleFields {
  std::string key;
  std::string name;
  std::string description;
  // Typed as a vector, an object here would fail the whole role; raw JSON leaves the choice of
  // shape to stringsOf.
  Json permissions;
  bool builtin = false;
  // Optional, so that an answer which says nothing about it stays distinct from an explicit false.
  std::optional<bool> grantable;
  std::optional<RoleUsage> usage;
  static constexpr std::string_view jsonName = "Role";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = roleFields;
    return std::tuple{field("key", &C::key),         field("name", &C::name),
                      field("description", &C::description), field("permissions", &C::permissions),
                      field("builtin", &C::builtin), field("grantable", &C::grantable),
                      field("usage", &C::usage)};
  }
};

struct roleAnswer {
  zerv::Role role;
  static constexpr std::string_view jsonName = "role answer";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("role", &roleAnswer::role)}; }
};

struct membersAnswer {
  std::vector<Member> members;
  static constexpr std::string_view jsonName = "member list";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("members", &membersAnswer::members)}; }
};

struct userAnswer {
  Member user;
  static constexpr std::string_view jsonName = "user answer";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("user", &userAnswer::user)}; }
};

// The tenant is optional so that an answer without one is a valid result and not an empty
// TenantRef.
struct tenantAnswer {
  std::optional<TenantRef> tenant;
  static constexpr std::string_view jsonName = "tenant answer";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("tenant", &tenantAnswer::tenant)}; }
};

// Used for the default role and for a member's role. There is no kOmitEmpty, so an empty key is
// sent as {"role":""}.
struct roleBody {
  std::string role;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("role", &roleBody::role)}; }
};

struct defaultRoleAnswer {
  std::string defaultRole;
  static constexpr std::string_view jsonName = "default role answer";
  static constexpr auto jsonFields() {
    return std::tuple{base::json::field("default_role", &defaultRoleAnswer::defaultRole)};
  }
};

// The message is decoded, but SetMemberRole hands back only the role.
struct memberRoleAnswer {
  std::string message;
  std::string role;
  static constexpr std::string_view jsonName = "member role answer";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("message", &memberRoleAnswer::message), field("role", &memberRoleAnswer::role)};
  }
};

// Unlike in roleBody, an empty role is left out, so the invitation then names no role at all.
struct inviteBody {
  std::string email;
  std::string role;
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("email", &inviteBody::email), field("role", &inviteBody::role, base::json::kOmitEmpty)};
  }
};

// Escapes but does not check; callers run checkSegmentID on the key first.
std::string rolePath(std::string_view key) { return "/roles/" + seg(key); }

// Common end of get, create and update, which all answer with the role under a "role" key.
base::Result<zerv::Role> roleCall(const Client& c, const base::Context& ctx, request req) {
  roleAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.role);
}

}  // namespace

// Accepts a list of strings or an object whose values are strings, and drops the object's keys:
// {"0":"read","1":"write"} gives read, write. Null, any other type or a failed decode gives an
// empty list and no error, so callers can't tell unreadable input from an empty one.
std::vector<std::string> stringsOf(const Json& raw) {
  std::vector<std::string> out;
  if (raw.is_array()) {
    // A failed decode may have filled part of the list; clearing it keeps the result all or
    // nothing.
    if (base::json::decodeInto(raw, out)) out.clear();
  } else if (raw.is_object()) {
    // The map is ordered by key as text, so the value under "10" comes before the one under "2".
    std::map<std::string, std::string> byKey;
    if (!base::json::decodeInto(raw, byKey)) {
      for (auto& [k, v] : byKey) out.push_back(std::move(v));
    }
  }
  return out;
}

// Yes-or-no test for one member. The ID has to match in exact case, while e-mail and username
// ignore case. The display name does not count here, although PickMember accepts it.
bool MatchMember(const Member& m, std::string_view ref) {
  std::string r = trimSpace(ref);
  // Without this, a blank reference would match a member whose ID or e-mail is empty.
  if (r.empty()) return false;
  return m.ID.value == r || equalFold(m.Email, r) || (!m.Username.empty() && equalFold(m.Username, r));
}

// The rules go from strict to loose: ID, e-mail and username exactly, then both of the latter
// without regard to case, and the display name last, because several people can share one. Their
// order is part of the behaviour, so keep it when adding a field.
base::Result<Member> PickMember(const std::vector<Member>& members, std::string_view ref) {
  const std::string r = trimSpace(ref);
  const auto id = [](const Member& m) -> std::string_view { return m.ID.value; };
  const auto named = Lookup<Member>()
                         .exact({id})
                         .exact({&Member::Email})
                         .exact({&Member::Username})
                         .folded({&Member::Email, &Member::Username})
                         .exact({&Member::Name})
                         .folded({&Member::Name})
                         .in(members, r);
  // Returns a copy, so the result stays valid after FindMember's local list is gone.
  if (named.found != nullptr) return *named.found;
  if (named.ambiguous()) {
    // Several matches are an error and not a silent first pick, since the result may go on to a
    // role change or a deletion. Candidates are shown by e-mail and ID, the two things the hint
    // asks for.
    return base::fail(base::newError(ambiguousReference(
        "member", "members", r, named, candidatesOf(named.several, [](const Member& m) { return m.Email; }, id),
        "use the e-mail address or the ID")));
  }
  // Quotes the reference as typed, not the trimmed r.
  return base::fail(notFound("member", std::string(ref)));
}

base::Result<RoleList> ListRoles(const Client& c, const base::Context& ctx) {
  RoleList out;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/roles"}, out)) return base::fail(err);
  return out;
}

base::Result<zerv::Role> GetRole(const Client& c, const base::Context& ctx, std::string_view key) {
  if (auto err = checkSegmentID("role key", key)) return base::fail(err);
  return roleCall(c, ctx, request{.Method = "GET", .Path = rolePath(key)});
}

// Costs one list request however the match ends. Key and name are tried exactly before case is
// ignored, so of two roles named "Admin" and "admin" the exact spelling can still pick one.
base::Result<zerv::Role> FindRole(const Client& c, const base::Context& ctx, std::string_view ref) {
  auto list = ListRoles(c, ctx);
  if (!list) return base::fail(list.error());
  const std::string r = trimSpace(ref);
  const auto named = Lookup<zerv::Role>()
                         .exact({&zerv::Role::Key})
                         .exact({&zerv::Role::Name})
                         .folded({&zerv::Role::Key, &zerv::Role::Name})
                         .in(list->Roles, r);
  if (named.found != nullptr) return *named.found;
  if (named.ambiguous()) {
    return base::fail(base::newError(ambiguousReference(
        "role", "roles", r, named,
        candidatesOf(
            named.several, [](const zerv::Role& x) { return x.Name; }, [](const zerv::Role& x) { return x.Key; }),
        "use the exact name or the key")));
  }
  return base::fail(notFound("role", r));
}

base::Result<zerv::Role> CreateRole(const Client& c, const base::Context& ctx, RoleInput in) {
  // An unset permission list becomes an empty one, so a new role states that it has none.
  // UpdateRole skips this step and passes an unset list on as unset.
  if (!in.Permissions) in.Permissions.emplace();
  request req{.Method = "POST", .Path = "/roles"};
  req.Body = jsonBody(in);
  auto role = roleCall(c, ctx, std::move(req));
  // The key is the new role's ID: without it the role could be neither read nor deleted again.
  if (role && role->Key.empty()) return base::fail(base::newError("create role: the answer holds no role key"));
  return role;
}

// The role is chosen by the key in the path. The input is taken by value, so clearing its Key
// leaves the caller's copy untouched.
base::Result<zerv::Role> UpdateRole(const Client& c, const base::Context& ctx, std::string_view key, RoleInput in) {
  if (auto err = checkSegmentID("role key", key)) return base::fail(err);
  in.Key.clear();  // a role's key never changes
  request req{.Method = "PUT", .Path = rolePath(key)};
  req.Body = jsonBody(in);
  return roleCall(c, ctx, std::move(req));
}

// No answer is decoded; an empty error means success.
base::Error DeleteRole(const Client& c, const base::Context& ctx, std::string_view key) {
  if (auto err = checkSegmentID("role key", key)) return err;
  return c.do_(ctx, request{.Method = "DELETE", .Path = rolePath(key)});
}

// The key travels in the body, so it needs no segment check or escaping. The returned key is the
// one the server reports, not the argument echoed back.
base::Result<std::string> SetDefaultRole(const Client& c, const base::Context& ctx, std::string_view roleKey) {
  request req{.Method = "PUT", .Path = "/roles/default"};
  req.Body = jsonBody(roleBody{std::string(roleKey)});
  defaultRoleAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.defaultRole);
}

base::Result<std::vector<Member>> ListMembers(const Client& c, const base::Context& ctx) {
  membersAnswer answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/members"}, answer)) return base::fail(err);
  return std::move(answer.members);
}

base::Result<Member> FindMember(const Client& c, const base::Context& ctx, std::string_view ref) {
  auto members = ListMembers(c, ctx);
  if (!members) return base::fail(members.error());
  return PickMember(*members, ref);
}

// Only memberID is checked, because only it becomes part of the path. It must be an ID; resolve an
// e-mail or a name with FindMember first.
base::Result<std::string> SetMemberRole(const Client& c, const base::Context& ctx, std::string_view memberID,
                                        std::string_view roleKey) {
  if (auto err = checkSegmentID("member ID", memberID)) return base::fail(err);
  request req{.Method = "PUT", .Path = "/members/" + seg(memberID) + "/role"};
  req.Body = jsonBody(roleBody{std::string(roleKey)});
  memberRoleAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.role);
}

base::Result<Member> CreateUser(const Client& c, const base::Context& ctx, const NewUserInput& in) {
  request req{.Method = "POST", .Path = "/users"};
  req.Body = jsonBody(in);
  userAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.user);
}

// Deletes under "/users", with no organization involved. RemoveTenantMember addresses the user
// within one organization instead.
base::Error DeleteUser(const Client& c, const base::Context& ctx, std::string_view userID) {
  if (auto err = checkSegmentID("user ID", userID)) return err;
  return c.do_(ctx, request{.Method = "DELETE", .Path = "/users/" + seg(userID)});
}

// Has three outcomes: a tenant, success with an empty optional, or an error. Callers have to test
// both the result and the optional inside it.
base::Result<std::optional<TenantRef>> CurrentTenant(const Client& c, const base::Context& ctx) {
  tenantAnswer answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/tenant/current"}, answer)) {
    // Must come before the general return, or callers could not tell a server without this
    // endpoint from other failures.
    if (statusIs(err, 404)) return base::fail(ErrNotSupported);
    return base::fail(err);
  }
  return std::move(answer.tenant);
}

base::Result<InviteResult> InviteMember(const Client& c, const base::Context& ctx, std::string_view orgID,
                                        std::string_view email, std::string_view roleKey) {
  if (auto err = checkSegmentID("organization ID", orgID)) return base::fail(err);
  request req{.Method = "POST", .Path = "/tenants/" + seg(orgID) + "/users"};
  req.Body = jsonBody(inviteBody{std::string(email), std::string(roleKey)});
  // Decoded straight from the answer, without a wrapper struct like those used for roles and
  // members.
  InviteResult out;
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);
  return out;
}

base::Error RemoveTenantMember(const Client& c, const base::Context& ctx, std::string_view orgID,
                               std::string_view userID) {
  if (auto err = checkSegmentID("organization ID", orgID)) return err;
  // Both IDs become path segments, so each is checked, and the first bad one ends the call before
  // a request is made.
  if (auto err = checkSegmentID("user ID", userID)) return err;
  return c.do_(ctx, request{.Method = "DELETE", .Path = "/tenants/" + seg(orgID) + "/users/" + seg(userID)});
}

}  // namespace zerv

namespace base::json {

// Decodes into a temporary first, so on failure out keeps its old contents instead of being half
// overwritten.
Error Codec<zerv::Role>::decode(const Json& j, zerv::Role& out) {
  zerv::roleFields f;
  if (auto err = decodeInto(j, f)) return err;
  out.Key = std::move(f.key);
  out.Name = std::move(f.name);
  out.Description = std::move(f.description);
  out.Permissions = zerv::stringsOf(f.permissions);
  // Sorting gives the same order whichever shape the permissions came in: ["write","read"] and
  // {"0":"write","1":"read"} both end as read, write.
  std::sort(out.Permissions.begin(), out.Permissions.end());
  out.Builtin = f.builtin;
  out.Grantable = f.grantable;
  out.Usage = f.usage;
  return {};
}

}  // namespace base::json
