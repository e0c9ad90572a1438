/*
 * Implements the group and project access calls on top of Client::do_. A call checks the IDs that
 * go into its path, sends one request and unwraps the answer from a small envelope record; the
 * group calls that return a single group share one helper for this. FindGroup is the exception,
 * combining a direct read, the list and a second read. Groups are decoded by the codec at the end,
 * which evens out nulls and a missing member count, so callers see the same form whichever call
 * produced the group.
 */
#include "cli/pkg/zerv/groups.hpp"

#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"
#include "cli/pkg/zerv/projects.hpp"

namespace zerv {
namespace {

// Intermediate form for decoding a group. Description and role are optional here because the API
// may send null for them, which the plain strings of zerv::Group can't express; the codec below
// turns that into empty text.
struct groupFields {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> role;
  int memberCount = 0;
  int projectGrants = 0;
  std::vector<GroupMember> members;
  std::vector<GroupProject> projects;
  static constexpr std::string_view jsonName = "Group";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = groupFields;
    return std::tuple{field("id", &C::id),
                      field("name", &C::name),
                      field("description", &C::description),
                      field("role", &C::role),
                      field("member_count", &C::memberCount),
                      field("project_grants", &C::projectGrants),
                      field("members", &C::members),
                      field("projects", &C::projects)};
  }
};

// Envelope of the calls that answer with one group, {"group": {...}}.
struct groupAnswer {
  zerv::Group group;
  static constexpr std::string_view jsonName = "group answer";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("group", &groupAnswer::group)}; }
};

struct groupsAnswer {
  std::vector<zerv::Group> groups;
  static constexpr std::string_view jsonName = "group list";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("groups", &groupsAnswer::groups)}; }
};

struct membersBody {
  std::vector<std::string> user_ids;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("user_ids", &membersBody::user_ids)}; }
};

// canManage starts as false, so the right to change grants is reported only when the answer states
// it.
struct accessAnswer {
  std::vector<AccessGrant> grants;
  bool canManage = false;
  static constexpr std::string_view jsonName = "access list";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("grants", &accessAnswer::grants), field("can_manage", &accessAnswer::canManage)};
  }
};

// GrantAccess fills this by position, and all three members are strings: reordering them would
// still compile but send the values under the wrong keys.
struct grantBody {
  std::string subjectType;
  std::string subjectID;
  std::string role;
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("subject_type", &grantBody::subjectType), field("subject_id", &grantBody::subjectID),
                      field("role", &grantBody::role)};
  }
};

struct grantAnswer {
  AccessGrant grant;
  static constexpr std::string_view jsonName = "grant answer";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("grant", &grantAnswer::grant)}; }
};

std::string groupPath(std::string_view id) { return "/groups/" + seg(id); }
std::string accessPath(std::string_view projectID) { return "/projects/" + std::string(projectID) + "/access"; }

// One request whose answer holds the group in `group`; a blank answer gives an empty group.
base::Result<zerv::Group> groupCall(const Client& c, const base::Context& ctx, std::string method, std::string path,
                                    std::optional<Json> body = std::nullopt) {
  // Without a body argument req.Body stays nullopt, so a GET or DELETE carries none.
  request req{.Method = std::move(method), .Path = std::move(path)};
  req.Body = std::move(body);
  groupAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  // The explicit move matters: a member of a local isn't moved implicitly on return, so the group
  // and its lists would be copied.
  return std::move(answer.group);
}

}  // namespace

base::Result<std::vector<zerv::Group>> ListGroups(const Client& c, const base::Context& ctx) {
  groupsAnswer answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/groups"}, answer)) return base::fail(err);
  return std::move(answer.groups);
}

base::Result<zerv::Group> GetGroup(const Client& c, const base::Context& ctx, std::string_view groupID) {
  // A rejected ID is returned as an error before any request goes out.
  if (auto err = checkSegmentID("group ID", groupID)) return base::fail(err);
  return groupCall(c, ctx, "GET", groupPath(groupID));
}

// Tries the cheapest route first: a reference shaped like an ID is read directly, and the full
// list is fetched only if that isn't possible or finds nothing.
base::Result<zerv::Group> FindGroup(const Client& c, const base::Context& ctx, std::string_view ref) {
  std::string r = trimSpace(ref);
  if (LooksLikeULID(r)) {
    auto g = GetGroup(c, ctx, r);
    if (g) return g;
    // A group's name may itself look like a ULID, so a 404 moves on to the list. Another failure
    // says nothing about whether the group exists and is returned at once.
    if (!IsNotFound(g.error())) return base::fail(g.error());
  }
  auto list = ListGroups(c, ctx);
  if (!list) return base::fail(list.error());
  const auto named = matchIDOrName(*list, r);
  // The list entry serves only to learn the ID; the group is read again so that the result carries
  // its members, as on the direct path.
  if (named.found != nullptr) return GetGroup(c, ctx, named.found->ID);
  // With groups "Ops" and "OPS", the reference "ops" matches both ignoring case and ends here,
  // whereas "Ops" matches one exactly and was returned above.
  if (named.ambiguous()) {
    return base::fail(base::newError(ambiguousReference("group", "groups", r, named, nameAndIDs(named.several),
                                                        "use the exact name or the ID")));
  }
  return base::fail(notFound("group", r));
}

base::Result<zerv::Group> CreateGroup(const Client& c, const base::Context& ctx, const GroupInput& in) {
  // A blank answer makes groupCall succeed with an empty group, hence the ID check that follows.
  // The request has already been accepted by then, so the group may exist although this returns an
  // error.
  auto g = groupCall(c, ctx, "POST", "/groups", jsonBody(in));
  // Without an ID the new group could be neither read nor deleted again.
  if (g && g->ID.empty()) return base::fail(base::newError("create group: the answer holds no group ID"));
  return g;
}

// Replaces nothing that the input leaves unset: an absent description or role isn't sent, while an
// empty role is sent and clears it.
base::Result<zerv::Group> UpdateGroup(const Client& c, const base::Context& ctx, std::string_view groupID,
                                      const GroupInput& in) {
  if (auto err = checkSegmentID("group ID", groupID)) return base::fail(err);
  return groupCall(c, ctx, "PUT", groupPath(groupID), jsonBody(in));
}

base::Error DeleteGroup(const Client& c, const base::Context& ctx, std::string_view groupID) {
  if (auto err = checkSegmentID("group ID", groupID)) return err;
  // No answer object is passed, so the result is just the error, empty on success.
  return c.do_(ctx, request{.Method = "DELETE", .Path = groupPath(groupID)});
}

base::Result<zerv::Group> AddGroupMembers(const Client& c, const base::Context& ctx, std::string_view groupID,
                                          const std::vector<std::string>& userIDs) {
  if (auto err = checkSegmentID("group ID", groupID)) return base::fail(err);
  return groupCall(c, ctx, "POST", groupPath(groupID) + "/members", jsonBody(membersBody{userIDs}));
}

base::Result<zerv::Group> RemoveGroupMember(const Client& c, const base::Context& ctx, std::string_view groupID,
                                            std::string_view userID) {
  if (auto err = checkSegmentID("group ID", groupID)) return base::fail(err);
  // Both IDs become path segments, so both are checked before the request is built.
  if (auto err = checkSegmentID("user ID", userID)) return base::fail(err);
  return groupCall(c, ctx, "DELETE", groupPath(groupID) + "/members/" + seg(userID));
}

base::Result<AccessList> ListAccess(const Client& c, const base::Context& ctx, std::string_view projectID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  accessAnswer answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = accessPath(projectID)}, answer)) return base::fail(err);
  // Drops the JSON envelope: AccessList has no field table of its own and is filled by position,
  // grants first.
  return AccessList{std::move(answer.grants), answer.canManage};
}

base::Result<AccessGrant> GrantAccess(const Client& c, const base::Context& ctx, std::string_view projectID,
                                      std::string_view subjectType, std::string_view subjectID,
                                      std::string_view roleKey) {
  // Only the project ID is checked here, since it goes into the path; the subject and role travel
  // in the body and are left for the API to judge.
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  request req{.Method = "POST", .Path = accessPath(projectID)};
  req.Body = jsonBody(grantBody{std::string(subjectType), std::string(subjectID), std::string(roleKey)});
  grantAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  // RevokeAccess needs the grant's ID, so an answer without one counts as a failure even though
  // the request itself succeeded.
  if (answer.grant.ID.empty()) return base::fail(base::newError("grant project access: the answer holds no grant ID"));
  return std::move(answer.grant);
}

// Takes the ID of the grant, not that of the user or group holding it; ListAccess and GrantAccess
// both supply it.
base::Error RevokeAccess(const Client& c, const base::Context& ctx, std::string_view projectID,
                         std::string_view grantID) {
  if (auto err = checkPathID("project ID", projectID)) return err;
  if (auto err = checkSegmentID("grant ID", grantID)) return err;
  return c.do_(ctx, request{.Method = "DELETE", .Path = accessPath(projectID) + "/" + seg(grantID)});
}

}  // namespace zerv

namespace base::json {

// Decodes into the intermediate record first, so a failed decode leaves the caller's group
// untouched.
Error Codec<zerv::Group>::decode(const Json& j, zerv::Group& out) {
  zerv::groupFields f;
  if (auto err = decodeInto(j, f)) return err;
  out.ID = std::move(f.id);
  out.Name = std::move(f.name);
  out.Description = f.description.value_or("");
  out.Role = f.role.value_or("");
  out.MemberCount = f.memberCount;
  out.ProjectGrants = f.projectGrants;
  out.Members = std::move(f.members);
  out.Projects = std::move(f.projects);
  // A count of 0 is treated like a missing one. Three listed members without member_count give 3,
  // while a list entry with a count of 5 and no members keeps 5.
  if (out.MemberCount == 0) out.MemberCount = static_cast<int>(out.Members.size());
  return {};
}

}  // namespace base::json
