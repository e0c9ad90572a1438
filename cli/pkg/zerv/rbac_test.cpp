/*
 * Checks role and member handling: how role JSON is decoded, which paths and bodies the writes
 * send, and which record a typed reference picks. The server-backed cases register an answer for a
 * method and path, call the client function, then read the request back through last(), so a body
 * check must come before the next call. The PickMember rows need no server and work on a list in
 * memory. Both lookups first run the rows they share, then a table of their own whose records are
 * ordered so that taking the first loose match would fail.
 */
#include "cli/pkg/zerv/rbac.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup_test_rows.hpp"

namespace zerv {
namespace {

using zervtest::Reply;
using RbacTest = APITest;
using Keys = std::vector<std::string>;

TEST(RoleDecoding, PermissionsReadLeniently) {
  struct Case {
    const char* permissions;
    Keys want;
  };
  // An object gives its values, not its keys: {"0":"z.b","1":"a.c"} reads as z.b and a.c, which
  // sorting turns into a.c, z.b. Expected lists must therefore be written in sorted order. A value
  // that is no text, as in {"0":1}, empties the list without failing the role.
  for (const Case& tc : std::vector<Case>{{R"({"0":"z.b","1":"a.c"})", {"a.c", "z.b"}},
                                          {"null", {}},
                                          {"{}", {}},
                                          {R"({"0":1})", {}},
                                          {"  [ \"y\" , \"x\" ]  ", {"x", "y"}},
                                          {"\"x\"", {}},
                                          {"7", {}}}) {
    // The row's text is pasted in as raw JSON, which is why the string row carries its own quotes.
    auto r = base::json::unmarshal<Role>(std::string(R"({"key":"dev","builtin":true,"permissions":)") +
                                         tc.permissions + "}");
    // ASSERT leaves the test on failure, so the lines below never read a role that was not
    // decoded.
    ASSERT_TRUE(r) << tc.permissions << ": " << r.error().message();
    EXPECT_EQ(r->Permissions, tc.want) << tc.permissions;
    // An odd permission value must not cost the role its other members.
    EXPECT_EQ(r->Key, "dev");
    EXPECT_TRUE(r->Builtin);
  }
  // The leniency covers permissions alone; a key of the wrong type still fails the whole decode.
  EXPECT_FALSE(base::json::unmarshal<Role>(R"({"key":3})"));
}

TEST_F(RbacTest, RoleWritesSendTheRightMembers) {
  // The answer lists b before a, so the check on created->Permissions also proves that answers are
  // sorted.
  server.on("POST", "/api/roles", Reply::json(201, R"({"role":{"key":"dev","permissions":["b","a"]}})"));
  // The space has to arrive as %20 within a single path segment; any other path would miss this
  // route and get a 404.
  server.on("PUT", "/api/roles/a%20b", Reply::json(200, R"({"role":{"key":"a b","name":"N"}})"));
  // The absent description is left out, while absent permissions are still sent as an empty list.
  auto created = CreateRole(client, ctx, RoleInput{.Name = "Dev", .Key = "dev", .Description = std::nullopt, .Permissions = std::nullopt});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(last().body, R"({"name":"Dev","key":"dev","permissions":[]})");
  EXPECT_EQ(created->Permissions, (Keys{"a", "b"}));

  // Only the description survives: the empty name is omitted, the key is dropped although it is
  // set, and the empty description is sent because its optional holds a value. Absent permissions
  // stay out here, unlike on creation, so a change of description says nothing about them.
  auto updated = UpdateRole(client, ctx, "a b", RoleInput{.Name = "", .Key = "other", .Description = "", .Permissions = std::nullopt});
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_EQ(last().body, R"({"description":""})");
  EXPECT_EQ(updated->Name, "N");
  // A list that is present but empty is sent, which is how a caller takes every permission away.
  ASSERT_TRUE(UpdateRole(client, ctx, "a b", RoleInput{.Name = "", .Key = "", .Description = std::nullopt, .Permissions = Keys{}}));
  EXPECT_EQ(last().body, R"({"permissions":[]})");

  // As a path segment, ".." would mean the parent path, so the key is refused with InvalidIDError
  // rather than reported as a 404.
  auto bad = GetRole(client, ctx, "..");
  ASSERT_FALSE(bad);
  EXPECT_NE(base::as<InvalidIDError>(bad.error()), nullptr);
  auto gone = DeleteRole(client, ctx, "x");  // unmatched routes answer 404, passed through
  EXPECT_TRUE(IsNotFound(gone));
  EXPECT_FALSE(base::is(gone, ErrNotSupported));
}

TEST_F(RbacTest, FindRoleRows) {
  // The shared rows, by key and name.
  lookuptest::checkRows(lookuptest::sharedRows(), [&](const auto& records, const std::string& ref) {
    Json roles = Json::array();
    for (const auto& r : records) roles.push_back({{"key", r.id}, {"name", r.name}});
    // Each shared row brings its own role list, so the answer is registered for one request only.
    server.once("GET", "/api/roles", Reply::json(200, Json{{"roles", roles}}.dump()));
    return lookuptest::outcomeOf(FindRole(client, ctx, ref), &Role::Key);
  });
  // The role named dev stands before the role whose key is dev, and ADMIN before Admin, so list
  // order cannot produce the expected picks by accident.
  server.on("GET", "/api/roles", Reply::json(200,
      R"({"roles":[{"key":"Viewer","name":"dev"},{"key":"dev","name":"Developer"},{"key":"ops","name":"Opérateur"},)"
      R"({"key":"release-admin","name":"ADMIN"},{"key":"r2","name":"Admin"}],"default_role":"dev"})"));
  struct Case {
    const char* ref;
    const char* want;  // "" for an error
    const char* error;
  };
  // " dev " is trimmed and picks by key, although an earlier role has that name. "DEV" equals
  // nothing exactly; ignoring case it meets the name of Viewer and the key of Developer, two
  // roles, hence the error that lists both. "OPÉRATEUR" needs case folding beyond ASCII. The
  // not-found text quotes the trimmed reference.
  for (const Case& tc : std::vector<Case>{
           {" dev ", "dev", ""},
           {"Viewer", "Viewer", ""},
           {"viewer", "Viewer", ""},
           {"OPÉRATEUR", "ops", ""},
           {"Admin", "r2", ""},  // the exact name wins over an earlier one in other case
           {"DEV", "", "role \"DEV\" is ambiguous: it matches several roles without regard to case (dev (Viewer), "
                       "Developer (dev)); use the exact name or the key"},
           {" nobody ", "", "role \"nobody\" not found"}}) {
    auto r = FindRole(client, ctx, tc.ref);
    if (*tc.want == 0) {
      ASSERT_FALSE(r) << tc.ref;
      EXPECT_EQ(r.error().message(), tc.error);
    } else {
      ASSERT_TRUE(r) << tc.ref << ": " << r.error().message();
      EXPECT_EQ(r->Key, tc.want) << tc.ref;
    }
  }
  auto list = ListRoles(client, ctx);
  ASSERT_TRUE(list);
  // The default is given by key, so this means Developer and not the role named dev.
  EXPECT_EQ(list->DefaultRole, "dev");
}

TEST(PickMember, Rows) {
  // The shared rows, by ID and e-mail address.
  lookuptest::checkRows(lookuptest::sharedRows(), [](const auto& records, const std::string& ref) {
    std::vector<Member> members;
    // The row's name goes into the e-mail field and the other names stay empty, so a match can
    // come only from the ID or the address.
    for (const auto& r : records) members.push_back(Member{FlexID{r.id}, "", r.name, "", "", {}});
    return lookuptest::outcomeOf(PickMember(members, ref), [](const Member& m) { return m.ID.value; });
  });
  std::vector<Member> members{{"1", "alice", "a@x.io", "", "", {}},
                              {"2", "Bob", "b@x.io", "alice", "", {}},
                              {"3", "Twin", "t1@x.io", "", "", {}},
                              {"4", "Twin", "t2@x.io", "", "", {}},
                              {"01ABC", "Zoë", "z@x.io", "zo", "", {}},
                              {"7", "J. Smith", "J.Smith@corp.example", "", "", {}},
                              {"8", "John Smith", "j.smith@corp.example", "", "", {}},
                              {"15", "Build", "build@x.io", "1042", "", {}},
                              {"1042", "Ann", "ann@x.io", "", "", {}},
                              {"16", "Carl", "carl@x.io", "C@X.IO", "", {}},
                              {"17", "Carla", "c@x.io", "", "", {}},
                              {"18", "Dora", "dora@x.io", "", "", {}},
                              {"19", "dora", "dora2@x.io", "", "", {}}};
  struct Case {
    const char* ref;
    const char* wantID;  // "" for an error
    const char* error;
  };
  for (const Case& tc : std::vector<Case>{
           {"alice", "2", ""},  // user name of 2 wins over display name of 1
           {"  B@X.IO ", "2", ""},
           {"01ABC", "01ABC", ""},
           {"01abc", "", "member \"01abc\" not found"},  // IDs match exactly
           {" ZOË ", "01ABC", ""},
           {"j.smith@corp.example", "8", ""},  // the exact e-mail address wins over an earlier one in other case
           {"J.Smith@corp.example", "7", ""},
           {"1042", "1042", ""},  // an ID wins over an earlier user name
           {"c@x.io", "17", ""},  // an exact e-mail address wins over a user name in other case
           {"C@x.io", "", "member \"C@x.io\" is ambiguous: it matches several members without regard to case "
                          "(carl@x.io (16), c@x.io (17)); use the e-mail address or the ID"},
           {"Twin", "", "member \"Twin\" is ambiguous: it matches several members (t1@x.io (3), t2@x.io (4)); "
                        "use the e-mail address or the ID"},
           {"dora", "19", ""},  // an exact display name wins over one in other case
           {"DORA", "", "member \"DORA\" is ambiguous: it matches several members without regard to case "
                        "(dora@x.io (18), dora2@x.io (19)); use the e-mail address or the ID"},
           {"", "", "member \"\" not found"},
           {"  nobody ", "", "member \"  nobody \" not found"}}) {
    auto m = PickMember(members, tc.ref);
    if (*tc.wantID == 0) {
      ASSERT_FALSE(m) << tc.ref;
      EXPECT_EQ(m.error().message(), tc.error);
    } else {
      ASSERT_TRUE(m) << tc.ref << ": " << m.error().message();
      EXPECT_EQ(m->ID.value, tc.wantID) << tc.ref;
    }
  }
  EXPECT_FALSE(MatchMember(members[0], "alice"));  // display names are not identities
  // The reference is trimmed and matches the user name alice in another case.
  EXPECT_TRUE(MatchMember(members[1], " Alice "));
}

TEST_F(RbacTest, MembersUsersTenantsAndInvitations) {
  // The ID arrives as the JSON number 7 and is still found by the text "7".
  server.on("GET", "/api/members", Reply::json(200, R"({"members":[{"id":7,"name":"A","email":"a@x.io","groups":[{"id":"g","name":"G","source":"sso"}]}]})"));
  auto m = FindMember(client, ctx, "7");
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_EQ(m->Groups.size(), 1u);
  EXPECT_EQ(m->Groups[0].Source, "sso");

  server.on("PUT", "/api/members/7/role", Reply::json(200, R"({"message":"ok","role":"admin"})"));
  auto role = SetMemberRole(client, ctx, "7", "admin");
  ASSERT_TRUE(role) << role.error().message();
  EXPECT_EQ(*role, "admin");
  EXPECT_EQ(last().body, R"({"role":"admin"})");

  server.on("PUT", "/api/roles/default", Reply::json(200, R"({"default_role":"viewer"})"));
  auto def = SetDefaultRole(client, ctx, "viewer");
  ASSERT_TRUE(def);
  EXPECT_EQ(*def, "viewer");

  server.on("POST", "/api/users", Reply::json(201, R"({"user":{"id":"u1","email":"n@x.io"}})"));
  // The empty role is left out of the body. The answer holds only an ID and an address, which is
  // enough to decode a member.
  auto user = CreateUser(client, ctx, NewUserInput{"N", "n", "n@x.io", "pw", ""});
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_EQ(user->ID.value, "u1");
  EXPECT_EQ(last().body, R"({"name":"N","username":"n","email":"n@x.io","password":"pw"})");

  // The slash in the organisation ID must be escaped as %2F; otherwise t/1 would split into two
  // path segments.
  server.on("POST", "/api/tenants/t%2F1/users", Reply::json(200, R"({"message":"sent","action":"invited"})"));
  auto inv = InviteMember(client, ctx, "t/1", "n@x.io", "");
  ASSERT_TRUE(inv) << inv.error().message();
  EXPECT_EQ(inv->Action, "invited");
  EXPECT_EQ(last().body, R"({"email":"n@x.io"})");
  ASSERT_TRUE(InviteMember(client, ctx, "t/1", "n@x.io", "dev"));
  EXPECT_EQ(last().body, R"({"email":"n@x.io","role":"dev"})");

  server.on("DELETE", "/api/tenants/t1/users/u%201", Reply::json(204, ""));
  // An empty 204 answer counts as success; an Error tests true only when something failed.
  EXPECT_FALSE(RemoveTenantMember(client, ctx, "t1", "u 1"));

  server.once("GET", "/api/tenant/current", Reply::json(200, R"({"other":1})"));
  // An answer without a tenant is a success that holds no organisation, not an error.
  auto none = CurrentTenant(client, ctx);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(none->has_value());
  server.once("GET", "/api/tenant/current", Reply::json(200, R"({"tenant":{"id":"t","name":"T","slug":"t"}})"));
  auto t = CurrentTenant(client, ctx);
  ASSERT_TRUE(t && t->has_value());
  EXPECT_EQ((*t)->Slug, "t");
  // Both one-time answers are used up, so this request gets a 404, which CurrentTenant, unlike
  // DeleteRole above, turns into ErrNotSupported.
  auto missing = CurrentTenant(client, ctx);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::is(missing.error(), ErrNotSupported));
}

}  // namespace
}  // namespace zerv
