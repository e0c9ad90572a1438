/*
 * Checks group decoding, the group calls, lookup by reference, project access and creates whose
 * answer lacks an ID. Apart from the decoding test, each test registers canned replies on the
 * fixture's server, runs the real client functions against it, then compares both the decoded
 * result and the recorded request. Route order and leftover requests matter when a test counts
 * calls, so several steps begin with server.clear().
 */
#include "cli/pkg/zerv/groups.hpp"

#include <gtest/gtest.h>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup_test_rows.hpp"
#include "cli/pkg/zerv/rbac.hpp"

namespace zerv {
namespace {

using zervtest::Reply;
using GroupsTest = APITest;

// Used both as an ID the server does not know and as a group's name; its shape makes FindGroup try
// a direct read before the list.
constexpr const char* kULID = "01HZX3K4M5N6P7Q8R9S0T1V2W3";

// An explicit member_count wins over the members array, so 5 stands although two are listed. When
// it is null or absent the length of the array counts, and with neither the count is 0.
TEST(GroupDecoding, NullTextsAndMemberCount) {
  struct Case {
    const char* body;
    int wantCount;
  };
  for (const Case& tc : std::vector<Case>{
           {R"({"id":"g","description":null,"role":null,"members":[{"id":1},{"id":"2"},{"id":3}]})", 3},
           {R"({"id":"g","member_count":null,"members":[{"id":1}]})", 1},
           {R"({"id":"g","member_count":5,"members":[{"id":1},{"id":2}]})", 5},
           {R"({"id":"g"})", 0}}) {
    auto g = base::json::unmarshal<Group>(tc.body);
    ASSERT_TRUE(g) << tc.body << ": " << g.error().message();
    EXPECT_EQ(g->MemberCount, tc.wantCount) << tc.body;
    EXPECT_EQ(g->Description, "");
    EXPECT_EQ(g->Role, "");
  }
  // Only null is taken as an empty text; a number in its place fails the whole decode.
  auto bad = base::json::unmarshal<Group>(R"({"id":"g","description":3})");
  EXPECT_FALSE(bad);
}

TEST_F(GroupsTest, WritesSendTheRightBodies) {
  // The slash in the ID must arrive as %2F within one path segment, or the request would miss this
  // route and get a 404.
  server.on("PUT", "/api/groups/g%2F1", Reply::json(200, R"({"group":{"id":"g/1","name":"G","role":"dev"}})"));
  struct Case {
    GroupInput in;
    const char* want;
  };
  // An empty Name is left out of the body. For the two optional fields nullopt is left out, while
  // an empty string is sent, so a caller can tell "leave alone" from "set to empty".
  for (const Case& tc : std::vector<Case>{{{"G", std::nullopt, ""}, R"({"name":"G","role":""})"},
                                          {{"", "", std::nullopt}, R"({"description":""})"},
                                          {{"", std::nullopt, "dev"}, R"({"role":"dev"})"}}) {
    auto g = UpdateGroup(client, ctx, "g/1", tc.in);
    ASSERT_TRUE(g) << g.error().message();
    // Comes from the reply, not the input: the first case sends an empty role and still reads
    // "dev".
    EXPECT_EQ(g->Role, "dev");
    EXPECT_EQ(last().body, tc.want);
  }
  server.on("POST", "/api/groups/g1/members", Reply::json(200, R"({"group":{"id":"g1","members":[{"id":"u1"},{"id":"u2"}]}})"));
  auto added = AddGroupMembers(client, ctx, "g1", {"u1", "u2"});
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(last().body, R"({"user_ids":["u1","u2"]})");
  EXPECT_EQ(added->MemberCount, 2);
  // An empty list still makes a request and is sent as [], not dropped or written as null.
  ASSERT_TRUE(AddGroupMembers(client, ctx, "g1", {}));
  EXPECT_EQ(last().body, R"({"user_ids":[]})");

  // A 204 without a body counts as success and leaves the returned group at its defaults, hence
  // the empty ID below.
  server.on("DELETE", "/api/groups/g1/members/u1", Reply::json(204, ""));
  auto removed = RemoveGroupMember(client, ctx, "g1", "u1");
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(removed->ID, "");

  auto gone = DeleteGroup(client, ctx, "g9");  // unmatched routes answer 404, passed through
  EXPECT_TRUE(IsNotFound(gone));
  EXPECT_FALSE(base::is(gone, ErrNotSupported));
}

TEST_F(GroupsTest, FindGroupByULIDThenList) {
  // The listed groups carry no members, so the count of 1 below can only come from the second read
  // by ID. The reference also matches through outer spaces and a non-ASCII capital.
  const std::string list = R"({"groups":[{"id":"g1","name":"Ops"},{"id":"g2","name":"Dévs"}]})";
  server.on("GET", "/api/groups", Reply::json(200, list));
  server.on("GET", "/api/groups/g2", Reply::json(200, R"({"group":{"id":"g2","name":"Dévs","members":[{"id":"u"}]}})"));

  // A ULID the API does not know is still looked up by name.
  auto g = FindGroup(client, ctx, std::string(" DÉVS "));
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->MemberCount, 1);  // read again by ID, with its members
  EXPECT_EQ(last().path, "/api/groups/g2");

  // Also empties the recorded requests; otherwise the earlier lookup would add to the count of
  // three below.
  server.clear();
  server.on("GET", "/api/groups", Reply::json(200, R"({"groups":[{"id":"g2","name":")" + std::string(kULID) + R"("}]})"));
  server.on("GET", "/api/groups/g2", Reply::json(200, R"({"group":{"id":"g2"}})"));
  g = FindGroup(client, ctx, kULID);
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->ID, "g2");
  auto reqs = server.requests();
  // The three are the direct read that got a 404, the list, and the read of g2 by its ID.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/api/groups/" + std::string(kULID));

  server.clear();
  // Only a 404 on the direct read leads on to the list; a 403 must reach the caller as it is.
  server.on("GET", "/api/groups/" + std::string(kULID), Reply::json(403, R"({"message":"no"})"));
  g = FindGroup(client, ctx, kULID);
  ASSERT_FALSE(g);
  EXPECT_TRUE(statusIs(g.error(), 403));
  EXPECT_EQ(server.requests().size(), 1u);  // no list after another failure

  // A null list reads as no groups, and the error quotes the reference without its outer spaces.
  server.on("GET", "/api/groups", Reply::json(200, R"({"groups":null})"));
  g = FindGroup(client, ctx, "  none ");
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().message(), R"(group "none" not found)");
}

TEST_F(GroupsTest, FindGroupRows) {
  // The shared rows; the group found is read again by its ID.
  server.on("GET", "/api/groups/*", [](const zervtest::RecordedRequest& r) {
    // Echoes the ID from the path, so the outcome shows which group the lookup chose.
    const std::string id = r.path.substr(std::string("/api/groups/").size());
    return Reply::json(200, Json{{"group", {{"id", id}}}}.dump());
  });
  lookuptest::checkRows(lookuptest::sharedRows(), [&](const auto& records, const std::string& ref) {
    Json groups = Json::array();
    for (const auto& r : records) groups.push_back({{"id", r.id}, {"name", r.name}});
    server.once("GET", "/api/groups", Reply::json(200, Json{{"groups", groups}}.dump()));
    return lookuptest::outcomeOf(FindGroup(client, ctx, ref), &Group::ID);
  });
  // Neither name equals "ops" exactly and both match without regard to case, so the lookup must
  // refuse to choose and name both candidates.
  server.once("GET", "/api/groups", Reply::json(200, R"({"groups":[{"id":"g1","name":"Ops"},{"id":"g2","name":"OPS"}]})"));
  auto several = FindGroup(client, ctx, " ops ");
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error().message(), R"(group "ops" is ambiguous: it matches several groups without regard to case )"
                                       R"((Ops (g1), OPS (g2)); use the exact name or the ID)");
}

TEST_F(GroupsTest, ProjectAccess) {
  server.on("GET", "/api/projects/p1/access",
            Reply::json(200, R"({"grants":[{"id":"a1","subject_type":"user","subject_id":42,"role":"dev"}],"can_manage":true})"));
  auto list = ListAccess(client, ctx, "p1");
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->Grants.size(), 1u);
  // The answer holds the number 42; IDs sent as numbers are kept as text.
  EXPECT_EQ(list->Grants[0].SubjectID.value, "42");
  EXPECT_TRUE(list->CanManage);

  server.on("POST", "/api/projects/p1/access", Reply::json(201, R"({"grant":{"id":"a2","subject_type":"group","subject_id":"g1","role":""}})"));
  auto grant = GrantAccess(client, ctx, "p1", "group", "g1", "");
  ASSERT_TRUE(grant) << grant.error().message();
  EXPECT_EQ(grant->ID, "a2");
  // An empty role is sent rather than left out.
  EXPECT_EQ(last().body, R"({"subject_type":"group","subject_id":"g1","role":""})");

  server.on("DELETE", "/api/projects/p1/access/a%2F2", Reply::json(204, ""));
  EXPECT_FALSE(RevokeAccess(client, ctx, "p1", "a/2"));

  // A slash in a project ID is refused with InvalidIDError, whereas the grant ID above is escaped
  // and sent.
  auto bad = ListAccess(client, ctx, "p/1");
  ASSERT_FALSE(bad);
  EXPECT_NE(base::as<InvalidIDError>(bad.error()), nullptr);
  EXPECT_TRUE(IsNotFound(ListAccess(client, ctx, "p2").error()));
}

// A create whose 2xx answer carries no ID (blank, no member, or an empty one) fails: the object it made
// could not be read or removed again.
TEST_F(GroupsTest, CreatesWithoutAnIDFail) {
  struct Case {
    const char* body;
  };
  // The last body serves all three creates, since each reads its own member: every object is
  // present there but lacks its identifier, which for a role is the key.
  for (const Case& tc : std::vector<Case>{{""}, {"{}"}, {R"({"group":{"name":"G"},"role":{"name":"R"},"grant":{"role":"dev"}})"}}) {
    server.clear();
    server.on("POST", "/api/groups", Reply::json(201, tc.body));
    server.on("POST", "/api/roles", Reply::json(201, tc.body));
    server.on("POST", "/api/projects/p1/access", Reply::json(201, tc.body));
    auto g = CreateGroup(client, ctx, GroupInput{"G", "", std::nullopt});
    ASSERT_FALSE(g) << tc.body;
    EXPECT_EQ(g.error().message(), "create group: the answer holds no group ID");
    auto r = CreateRole(client, ctx, RoleInput{.Name = "R", .Key = "", .Description = "", .Permissions = std::nullopt});
    ASSERT_FALSE(r) << tc.body;
    EXPECT_EQ(r.error().message(), "create role: the answer holds no role key");
    auto a = GrantAccess(client, ctx, "p1", "user", "u1", "dev");
    ASSERT_FALSE(a) << tc.body;
    EXPECT_EQ(a.error().message(), "grant project access: the answer holds no grant ID");
  }
}

}  // namespace
}  // namespace zerv
