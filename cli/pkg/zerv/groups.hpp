// Groups (teams of members carrying an organisation-wide role and project grants) and the grants of
// a role on one project to one user or group.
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

struct GroupMember {
  FlexID ID;
  std::string Name;
  std::string Email;
  std::string Source;  // "sso" for a member that single sign-on keeps in the group
  static constexpr std::string_view jsonName = "GroupMember";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = GroupMember;
    return std::tuple{field("id", &C::ID), field("name", &C::Name), field("email", &C::Email),
                      field("source", &C::Source)};
  }
};

struct GroupProject {
  std::string ID;  // the grant's ID
  std::string ProjectID;
  std::string ProjectName;
  std::string Role;
  static constexpr std::string_view jsonName = "GroupProject";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = GroupProject;
    return std::tuple{field("id", &C::ID), field("project_id", &C::ProjectID),
                      field("project_name", &C::ProjectName, base::json::kOmitEmpty), field("role", &C::Role)};
  }
};

// A group. A null description or role reads as empty; without a member count the listed members are
// counted.
struct Group {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string Role;  // empty when the group grants project access only
  int MemberCount = 0;
  int ProjectGrants = 0;
  std::vector<GroupMember> Members;
  std::vector<GroupProject> Projects;
  static constexpr std::string_view jsonName = "Group";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = Group;
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("description", &C::Description, kOmitEmpty),
                      field("role", &C::Role, kOmitEmpty),
                      field("member_count", &C::MemberCount, kOmitEmpty),
                      field("project_grants", &C::ProjectGrants, kOmitEmpty),
                      field("members", &C::Members, kOmitEmpty),
                      field("projects", &C::Projects, kOmitEmpty)};
  }
};

// The body that creates or changes a group: an absent description or role is left out, an empty one
// is sent (an empty role clears it).
struct GroupInput {
  std::string Name;
  std::optional<std::string> Description;
  std::optional<std::string> Role;
  static constexpr std::string_view jsonName = "GroupInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GroupInput;
    return std::tuple{field("name", &C::Name, kOmitEmpty), field("description", &C::Description, kOmitEmpty),
                      field("role", &C::Role, kOmitEmpty)};
  }
};

// A role on one project for one user or group.
struct AccessGrant {
  std::string ID;
  std::string SubjectType;  // "user" or "group"
  FlexID SubjectID;
  std::string SubjectName;
  std::string SubjectEmail;
  std::string Role;
  std::optional<bool> Grantable;
  static constexpr std::string_view jsonName = "AccessGrant";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = AccessGrant;
    return std::tuple{field("id", &C::ID),
                      field("subject_type", &C::SubjectType),
                      field("subject_id", &C::SubjectID),
                      field("subject_name", &C::SubjectName, kOmitEmpty),
                      field("subject_email", &C::SubjectEmail, kOmitEmpty),
                      field("role", &C::Role),
                      field("grantable", &C::Grantable, kOmitEmpty)};
  }
};

// A project's grants and whether the caller may change them.
struct AccessList {
  std::vector<AccessGrant> Grants;
  bool CanManage = false;
};

// Failures of these calls, a 404 included, are returned as the client reports them.
// GET /groups.
base::Result<std::vector<zerv::Group>> ListGroups(const Client& c, const base::Context& ctx);
// GET /groups/{group}, with its members.
base::Result<zerv::Group> GetGroup(const Client& c, const base::Context& ctx, std::string_view groupID);
// A ULID-like reference is read directly (a 404 falls back to the list); otherwise the listed group the
// trimmed reference names (matchIDOrName), read again by ID. Several groups whose names equal it
// ignoring case (and none exactly) give an error naming them; NotFoundError "group" with the trimmed
// reference when nothing matches.
base::Result<zerv::Group> FindGroup(const Client& c, const base::Context& ctx, std::string_view ref);
// POST /groups.
base::Result<zerv::Group> CreateGroup(const Client& c, const base::Context& ctx, const GroupInput& in);
// PUT /groups/{group}.
base::Result<zerv::Group> UpdateGroup(const Client& c, const base::Context& ctx, std::string_view groupID,
                                      const GroupInput& in);
// DELETE /groups/{group}.
base::Error DeleteGroup(const Client& c, const base::Context& ctx, std::string_view groupID);
// POST /groups/{group}/members with {"user_ids": [...]}; the group after the change.
base::Result<zerv::Group> AddGroupMembers(const Client& c, const base::Context& ctx, std::string_view groupID,
                                          const std::vector<std::string>& userIDs);
// DELETE /groups/{group}/members/{user}; the group after the change.
base::Result<zerv::Group> RemoveGroupMember(const Client& c, const base::Context& ctx, std::string_view groupID,
                                            std::string_view userID);
// GET /projects/{project}/access.
base::Result<AccessList> ListAccess(const Client& c, const base::Context& ctx, std::string_view projectID);
// POST /projects/{project}/access: gives the subject the role on the project, or changes it (the API
// keeps one grant per subject and project).
base::Result<AccessGrant> GrantAccess(const Client& c, const base::Context& ctx, std::string_view projectID,
                                      std::string_view subjectType, std::string_view subjectID,
                                      std::string_view roleKey);
// DELETE /projects/{project}/access/{grant}.
base::Error RevokeAccess(const Client& c, const base::Context& ctx, std::string_view projectID,
                         std::string_view grantID);

}  // namespace zerv

namespace base::json {
template <>
struct Codec<zerv::Group> : RecordCodec<zerv::Group> {
  static Error decode(const Json& j, zerv::Group& out);
};
}  // namespace base::json
