/*
 * Answers whether a caller holds a permission, closes lists of keys under a catalogue's
 * implications, and fetches both kinds of data with GET requests. The codec at the end reads a
 * permission answer into a private mirror struct first and moves it to the public type only once
 * that has succeeded. The grant checks and the expansion work purely on what is already in memory,
 * so no request is made there.
 */
#include "cli/pkg/zerv/permissions.hpp"

#include <algorithm>
#include <functional>
#include <set>

#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

// The members of a permission answer, `projects` kept raw for the tolerant second step.
struct permissionFields {
  std::string edition;
  bool platformAdmin = false;
  bool organization = false;
  std::string role;
  std::vector<std::string> roles;
  std::vector<std::string> permissions;
  Json projects;
  bool tokenScoped = false;
  static constexpr std::string_view jsonName = "Permissions";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = permissionFields;
    return std::tuple{field("edition", &C::edition),         field("platform_admin", &C::platformAdmin),
                      field("organization", &C::organization), field("role", &C::role),
                      field("roles", &C::roles),             field("permissions", &C::permissions),
                      field("projects", &C::projects),       field("token_scoped", &C::tokenScoped)};
  }
};

// Exact, case-sensitive comparison with no wildcard, so a project list holding "*" does not grant
// "env.edit".
bool contains(const std::vector<std::string>& list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

}  // namespace

bool Permissions::Has(std::string_view key, std::string_view projectID) const {
  // A token-scoped administrator falls through to the lists: with only "env.view" listed,
  // "env.edit" is refused.
  if (PlatformAdmin && !TokenScoped) return true;
  for (const auto& p : Permissions) {
    if (p == key || p == "*") return true;
  }
  // An empty ID asks about the organisation-wide list alone, so project grants must not be
  // consulted.
  if (projectID.empty()) return false;
  auto it = Projects.find(std::string(projectID));
  return it != Projects.end() && contains(it->second, key);
}

bool PermissionCatalog::Has(std::string_view key) const {
  return std::any_of(Permissions.begin(), Permissions.end(), [&](const PermissionInfo& p) { return p.Key == key; });
}

std::vector<std::string> PermissionCatalog::Expand(const std::vector<std::string>& keys) const {
  // The pointers borrow the catalogue's own lists, which stay put for the length of this const
  // call.
  std::map<std::string, const std::vector<std::string>*, std::less<>> implies;
  for (const auto& p : Permissions) implies[p.Key] = &p.Implies;  // a later entry replaces an earlier one
  std::set<std::string, std::less<>> reached;
  // Iterative so that a long chain of implications cannot exhaust the stack; a key enters the set
  // before its implied keys are followed, so cycles end.
  auto reach = [&](const std::string& start) {
    std::vector<std::string> pending{start};
    while (!pending.empty()) {
      std::string key = std::move(pending.back());
      pending.pop_back();
      // With a implying b and b implying a, the second a fails to insert here and the loop runs
      // dry.
      if (!reached.insert(key).second) continue;
      auto it = implies.find(key);
      if (it == implies.end()) continue;
      for (auto i = it->second->rbegin(); i != it->second->rend(); ++i) pending.push_back(*i);
    }
  };
  for (const auto& k : keys) {
    // Only a "*" passed in by the caller is expanded, and it is not itself added to the result.
    if (k == "*") {
      for (const auto& p : Permissions) reach(p.Key);
    } else {
      reach(k);
    }
  }
  return {reached.begin(), reached.end()};
}

base::Result<zerv::Permissions> GetPermissions(const Client& c, const base::Context& ctx) {
  zerv::Permissions out;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/auth/permissions"}, out)) {
    // The 404 is replaced, not wrapped, so callers must test for ErrNotSupported instead of a
    // not-found status.
    if (statusIs(err, 404)) return base::fail(ErrNotSupported);  // in any form: an API without the endpoint
    return base::fail(err);
  }
  // Project lists and roles keep the order received.
  std::sort(out.Permissions.begin(), out.Permissions.end());
  return out;
}

base::Result<PermissionCatalog> ListPermissions(const Client& c, const base::Context& ctx) {
  PermissionCatalog out;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/permissions"}, out)) return base::fail(err);
  return out;
}

}  // namespace zerv

namespace base::json {

Error Codec<zerv::Permissions>::decode(const Json& j, zerv::Permissions& out) {
  zerv::permissionFields f;
  // An error here returns before `out` is touched.
  if (auto err = decodeInto(j, f)) return err;
  out.Edition = std::move(f.edition);
  out.PlatformAdmin = f.platformAdmin;
  out.Organization = f.organization;
  out.Role = std::move(f.role);
  out.Roles = std::move(f.roles);
  out.Permissions = std::move(f.permissions);
  out.TokenScoped = f.tokenScoped;
  // Clearing first keeps projects from an earlier decode out of the new result.
  out.Projects.clear();
  if (f.projects.is_object()) {
    // A malformed object is dropped whole rather than kept half-read.
    if (decodeInto(f.projects, out.Projects)) out.Projects.clear();
  }
  return {};
}

}  // namespace base::json
