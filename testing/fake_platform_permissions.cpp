// The permissions area of the fake platform: the caller's permission set.
//
// Records:
//   permissions["me"]   the answer of GET /api/auth/permissions; absent: a platform administrator of a
//                       single-tenant installation with every permission
// Feature "permissions" off: the path answers 404, as an API without the permissions endpoint does.
#include "testing/fake_platform.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;
using P = FakePlatform;

void installPermissions(P& p) {
  p.route("GET", "/api/auth/permissions", [](P& p, const RecordedRequest&) {
    if (!p.feature("permissions")) return P::error(404, "Not Found");
    json me = p.record("permissions", "me");
    if (!me.is_object())
      me = {{"edition", "single"}, {"platform_admin", true},
            {"role", "owner"}, {"permissions", {"*"}}};
    return Reply::json(200, me.dump());
  });
}

const bool registered = registerFakeArea("permissions", installPermissions);

}  // namespace
}  // namespace zervtest
