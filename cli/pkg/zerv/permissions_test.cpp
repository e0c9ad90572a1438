/*
 * Checks decoding, grant lookup, implication closure and the two API calls. The first three groups
 * of tests run on values built in memory, mostly as tables of cases whose failure message names
 * the input. The last one uses the fixture's server and client, where each canned reply is queued
 * just before the call that consumes it, so the order of its steps matters.
 */
#include "cli/pkg/zerv/permissions.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using zervtest::Reply;
using PermissionsTest = APITest;
using Keys = std::vector<std::string>;

// Whatever form `projects` takes, decoding must succeed and the other members must survive. In the
// last case the value 3 is not a list, so the object is dropped and the map is empty.
TEST(PermissionsDecoding, ProjectsInAnyForm) {
  struct Case {
    const char* projects;
    std::map<std::string, Keys> want;
  };
  for (const Case& tc : std::vector<Case>{{"[]", {}},
                                          {"null", {}},
                                          {"\"x\"", {}},
                                          {R"({"p1":["a","b"],"p2":[]})", {{"p1", {"a", "b"}}, {"p2", {}}}},
                                          {R"({"p1":3})", {}}}) {
    auto p = base::json::unmarshal<Permissions>(std::string(R"({"edition":"multi","role":"owner","permissions":["x"],"projects":)") +
                                                tc.projects + "}");
    ASSERT_TRUE(p) << tc.projects << ": " << p.error().message();
    EXPECT_EQ(p->Projects, tc.want) << tc.projects;
    EXPECT_EQ(p->Edition, "multi");
    EXPECT_EQ(p->Role, "owner");
    EXPECT_EQ(p->Permissions, Keys{"x"});
  }
  // Decoding into an object already in use must not leave its old projects behind when the answer
  // has no `projects` member.
  Permissions prior;
  prior.Projects["old"] = {"k"};
  // The call returns an error value, so false means success.
  ASSERT_FALSE(base::json::decodeInto(*base::json::parse(R"({"edition":"e"})"), prior));
  EXPECT_TRUE(prior.Projects.empty());

  // Empty edition, role, roles and projects are omitted, while `permissions` is written even when
  // empty.
  EXPECT_EQ(base::json::marshal(Permissions{}),
            R"({"platform_admin":false,"organization":false,"permissions":[],"token_scoped":false})");
}

TEST(PermissionsHas, GlobalProjectAndAdminGrants) {
  Permissions perProject;
  // The "*" under p2 is there to show that a wildcard in a project list grants nothing beyond the
  // literal key.
  perProject.Projects = {{"p1", {"env.edit"}}, {"p2", {"*"}}};
  Permissions star;
  star.Permissions = {"*"};
  // Administrator flag and token scope together: the flag must give way to the listed keys.
  Permissions scopedAdmin;
  scopedAdmin.PlatformAdmin = true;
  scopedAdmin.TokenScoped = true;
  scopedAdmin.Permissions = {"env.view"};
  Permissions admin;
  admin.PlatformAdmin = true;
  struct Case {
    const Permissions* p;
    const char* key;
    const char* project;
    bool want;
  };
  for (const Case& tc : std::vector<Case>{{&perProject, "env.edit", "", false},
                                          {&perProject, "env.edit", "p1", true},
                                          {&perProject, "Env.Edit", "p1", false},
                                          {&perProject, "env.edit", "p2", false},
                                          {&star, "anything", "", true},
                                          {&scopedAdmin, "env.edit", "", false},
                                          {&scopedAdmin, "env.view", "", true},
                                          {&admin, "env.edit", "", true}}) {
    EXPECT_EQ(tc.p->Has(tc.key, tc.project), tc.want) << tc.key << " on " << tc.project;
  }
}

// The catalogue holds a plain implication, a cycle between a and b, and a repeated key whose first
// entry implies "gone". Since the later "dup" entry has an empty list, "gone" must not appear in
// any result.
TEST(PermissionCatalogExpand, ClosesUnderImplications) {
  PermissionCatalog cat;
  cat.Permissions = {{"env.edit", "env", "project", {"env.view"}},
                     {"env.view", "env", "project", {}},
                     {"a", "", "", {"b"}},
                     {"b", "", "", {"a"}},
                     {"dup", "", "", {"gone"}},
                     {"dup", "", "", {}}};
  struct Case {
    Keys in;
    Keys want;
  };
  for (const Case& tc : std::vector<Case>{
           {{"env.edit"}, {"env.edit", "env.view"}},
           {{"a"}, {"a", "b"}},
           {{"nope"}, {"nope"}},
           {{"dup"}, {"dup"}},  // the later entry's list wins
           {{"env.view", "env.view"}, {"env.view"}},
           {{"*", "zz"}, {"a", "b", "dup", "env.edit", "env.view", "zz"}},
           {{}, {}},
       }) {
    EXPECT_EQ(cat.Expand(tc.in), tc.want) << base::json::dump(base::json::encode(tc.in));
  }
  // With no entries to stand for, "*" expands to nothing.
  EXPECT_EQ(PermissionCatalog{}.Expand({"*"}), Keys{});
  // A "*" met inside an implication is a key like any other, not every key.
  PermissionCatalog starred;
  // Expanding x reaches "*" through its implication; y must stay out, which shows the wildcard was
  // not expanded.
  starred.Permissions = {{"x", "", "", {"*"}}, {"y", "", "", {}}};
  EXPECT_EQ(starred.Expand({"x"}), (Keys{"*", "x"}));
  EXPECT_TRUE(cat.Has("env.edit"));
  EXPECT_FALSE(cat.Has("ENV.EDIT"));
}

TEST_F(PermissionsTest, CallsAndTheirNotFound) {
  // The server sees the path with an /api prefix that the calling functions do not write
  // themselves. The nested "data" object carries a different edition, so reading it by mistake
  // would yield "x".
  server.once("GET", "/api/auth/permissions",
              Reply::json(200, R"({"data":{"edition":"x"},"edition":"multi","permissions":["b","a"],"projects":{"p":["z","y"]}})"));
  auto p = GetPermissions(client, ctx);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->Edition, "multi");  // the whole answer, no envelope
  // The global list arrives as b, a and is sorted by the call; the project list below keeps its z,
  // y order.
  EXPECT_EQ(p->Permissions, (Keys{"a", "b"}));
  EXPECT_EQ(p->Projects.at("p"), (Keys{"z", "y"}));

  server.once("GET", "/api/permissions",
              Reply::json(200, R"({"edition":"single","permissions":[{"key":"k","group":"g","scope":"org","implies":["j"]}],"groups":["g"]})"));
  auto cat = ListPermissions(client, ctx);
  ASSERT_TRUE(cat) << cat.error().message();
  ASSERT_EQ(cat->Permissions.size(), 1u);
  EXPECT_EQ(cat->Permissions[0].Implies, Keys{"j"});
  EXPECT_EQ(cat->Groups, Keys{"g"});

  // Unmatched routes answer 404.
  auto missing = GetPermissions(client, ctx);
  // The same 404 is reported differently by the two calls: this one turns it into ErrNotSupported,
  // which no longer counts as not found, while the catalogue call passes it on unchanged.
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::is(missing.error(), ErrNotSupported));
  EXPECT_FALSE(IsNotFound(missing.error()));
  auto missingCat = ListPermissions(client, ctx);
  ASSERT_FALSE(missingCat);
  EXPECT_TRUE(IsNotFound(missingCat.error()));
  EXPECT_FALSE(base::is(missingCat.error(), ErrNotSupported));

  // Statuses other than 404 must reach the caller with their code intact.
  server.once("GET", "/api/auth/permissions", Reply::json(403, R"({"message":"no"})"));
  EXPECT_TRUE(statusIs(GetPermissions(client, ctx).error(), 403));
}

}  // namespace
}  // namespace zerv
