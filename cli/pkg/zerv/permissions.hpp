// Access control from the caller's side: the caller's own permission set and the edition's catalogue
// of permission keys with the keys each one implies.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// The permissions the API reports for the token in use. Reading it tolerates any form of `projects`:
// only an object of lists fills Projects; anything else (an array, null, a text) leaves it empty.
struct Permissions {
  std::string Edition;
  bool PlatformAdmin = false;
  bool Organization = false;
  std::string Role;
  std::vector<std::string> Roles;
  std::vector<std::string> Permissions;  // organisation-wide keys; "*" stands for every permission
  std::map<std::string, std::vector<std::string>> Projects;  // project ID to the keys granted there
  bool TokenScoped = false;

  // Whether the set grants `key` organisation-wide or on `projectID` (which may be empty). A platform
  // administrator with an unscoped token holds every permission; a "*" grants only in the global list.
  bool Has(std::string_view key, std::string_view projectID) const;

  static constexpr std::string_view jsonName = "Permissions";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = zerv::Permissions;
    return std::tuple{field("edition", &C::Edition, kOmitEmpty),
                      field("platform_admin", &C::PlatformAdmin),
                      field("organization", &C::Organization),
                      field("role", &C::Role, kOmitEmpty),
                      field("roles", &C::Roles, kOmitEmpty),
                      field("permissions", &C::Permissions),
                      field("projects", &C::Projects, kOmitEmpty),
                      field("token_scoped", &C::TokenScoped)};
  }
};

struct PermissionInfo {
  std::string Key;
  std::string Group;
  std::string Scope;
  std::vector<std::string> Implies;
  static constexpr std::string_view jsonName = "PermissionInfo";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = PermissionInfo;
    return std::tuple{field("key", &C::Key), field("group", &C::Group), field("scope", &C::Scope),
                      field("implies", &C::Implies)};
  }
};

// The edition's catalogue of permission keys, in the API's order.
struct PermissionCatalog {
  std::string Edition;
  std::vector<PermissionInfo> Permissions;
  std::vector<std::string> Groups;

  // Whether some entry has exactly this key.
  bool Has(std::string_view key) const;
  // The keys closed under the catalogue's implications, sorted and without repeats. A "*" among the
  // keys stands for every catalogue key; keys the catalogue does not list stay as they are.
  std::vector<std::string> Expand(const std::vector<std::string>& keys) const;

  static constexpr std::string_view jsonName = "PermissionCatalog";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = PermissionCatalog;
    return std::tuple{field("edition", &C::Edition), field("permissions", &C::Permissions),
                      field("groups", &C::Groups)};
  }
};

// GET /auth/permissions: the caller's permissions, the global list sorted. A 404 is ErrNotSupported.
base::Result<zerv::Permissions> GetPermissions(const Client& c, const base::Context& ctx);
// GET /permissions: the edition's catalogue. Every failure, a 404 included, is returned unchanged.
base::Result<PermissionCatalog> ListPermissions(const Client& c, const base::Context& ctx);

}  // namespace zerv

namespace base::json {
template <>
struct Codec<zerv::Permissions> : RecordCodec<zerv::Permissions> {
  static Error decode(const Json& j, zerv::Permissions& out);
};
}  // namespace base::json
