// zerv_role, zerv_group and zerv_project_access end to end: the built provider, driven as Terraform
// drives it, against the shared fake platform's access-control area.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/driver/plugin_driver.hpp"
#include "testing/fake_platform_projects.hpp"
#include "tests/e2e/provider_fixture.hpp"

namespace zervtest {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The texts of a set (or list) value, sorted.
std::vector<std::string> texts(const Value& v) {
  std::vector<std::string> out;
  for (const auto& e : v.elements()) out.push_back(e.asString());
  // Sorting makes comparisons independent of the order the platform or the state uses, so expected
  // lists must be written in sorted order too: members "u1" and "carol" compare as "carol", "u1".
  std::sort(out.begin(), out.end());
  return out;
}
using Texts = std::vector<std::string>;

// The first error of the diagnostics, "summary: detail".
std::string firstError(const Diagnostics& d) {
  // Warnings are passed over. Without an error the result is empty, so a test that expects a
  // message fails instead of reading past the end.
  for (const auto& x : d)
    if (x.isError()) return x.summary + ": " + x.detail;
  return "";
}

// ---------------------------------------------------------------------------------------------- role

class ProviderRole : public ProviderE2E {
 protected:
  // Names the one resource under test. The helpers of the base fixture, such as attr, action and
  // config, take no address and work on this resource.
  ProviderRole() : ProviderE2E("zerv_role", "r") {}
};

TEST_F(ProviderRole, PermissionsKeyAndReplacement) {
  // The steps run in order against one Terraform and one platform, each starting from the state
  // the step before it left. Moving or removing a step changes the action the next one should
  // plan.
  struct Step {
    const char* what;
    // The JSON library turns a braced list into an object when all its items are pairs that start
    // with a string, and into an array otherwise. So {"permissions", {"env.edit"}} becomes a
    // member whose value is an array of one text.
    json body;
    Action action;               // what the plan does
    // The first list is what the configuration wrote, the second what the platform grants:
    // env.edit brings env.view with it, and projects.deploy brings projects.view.
    Texts permissions, effective;  // the state after the apply
    std::string key;
  } steps[] = {
      // The platform adds env.view for env.edit; the configured set stays as written.
      {"created without a key", {{"name", "Deploy Team"}, {"permissions", {"env.edit"}}}, Action::Create,
       {"env.edit"}, {"env.edit", "env.view"}, "deploy-team"},
      {"the key the platform chose, now written", {{"name", "Deploy Team"}, {"key", "deploy-team"}, {"permissions", {"env.edit"}}},
       Action::NoOp, {"env.edit"}, {"env.edit", "env.view"}, "deploy-team"},
      {"a description and a permission", {{"name", "Deploy Team"}, {"key", "deploy-team"}, {"description", "ships"},
        {"permissions", {"env.edit", "projects.deploy"}}}, Action::Update,
       {"env.edit", "projects.deploy"}, {"env.edit", "env.view", "projects.deploy", "projects.view"}, "deploy-team"},
      {"a changed key", {{"name", "Deploy Team"}, {"key", "deployers"}, {"description", "ships"},
        {"permissions", {"env.edit", "projects.deploy"}}}, Action::DeleteThenCreate,
       {"env.edit", "projects.deploy"}, {"env.edit", "env.view", "projects.deploy", "projects.view"}, "deployers"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    Configuration cfg = config(step.body.dump());
    EXPECT_EQ(action(cfg), step.action);
    // Marked after the plan and right before the apply, so the requests examined below are those
    // of this step's apply.
    const std::size_t from = platform.mark();
    ok(tf->apply(cfg));
    EXPECT_EQ(texts(attr("permissions")), step.permissions);
    EXPECT_EQ(texts(attr("effective_permissions")), step.effective);
    EXPECT_EQ(attr("key"), Value::StringVal(step.key));
    // The id is the key, which is why changing the key from "deploy-team" to "deployers" needs a
    // new role.
    EXPECT_EQ(attr("id"), Value::StringVal(step.key));
    EXPECT_TRUE(noChange(*tf, cfg));
    if (step.action == Action::Create) {
      // No key configured: none is sent, and the unset description is sent empty.
      auto sent = platform.bodies("POST", "/api/roles", from);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_FALSE(sent[0].contains("key"));
      EXPECT_EQ(sent[0]["description"], "");
      EXPECT_EQ(attr("description"), Value::StringVal(""));
    }
    if (step.action == Action::DeleteThenCreate) {
      // The matcher fixes both order and number: the old role goes first, and no other write may
      // reach the platform.
      EXPECT_THAT(platform.writes(from), ElementsAre("DELETE /api/roles/deploy-team", "POST /api/roles"));
      EXPECT_TRUE(platform.record("roles", "deploy-team").is_null());
    }
  }
}

TEST_F(ProviderRole, WithoutTheCatalogueOnlyAnExactMatchKeepsThePermissions) {
  Configuration cfg = config(R"({"name":"Deploy","permissions":["env.edit"]})");
  ok(tf->apply(cfg));
  // Switched off only after the apply, so the state already holds the single env.edit that the
  // configuration wrote.
  platform.setFeature("permission_catalog", false);
  // The refresh cannot tell env.edit from the platform's env.edit and env.view any more.
  Plan plan = tf->plan(cfg);
  ASSERT_FALSE(plan.diagnostics.hasError()) << plan.diagnostics.toString();
  const Change* c = plan.find(address());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->action, Action::Update);
  // The state before the change is the refreshed one. It now shows the platform's two permissions,
  // and since the configuration lists one, the plan is an update.
  EXPECT_EQ(texts(*c->before.get("permissions")), (Texts{"env.edit", "env.view"}));

  // Written as the platform holds it, the list matches exactly.
  Configuration exact = config(R"({"name":"Deploy","permissions":["env.edit","env.view"]})");
  ok(tf->apply(exact));
  EXPECT_TRUE(noChange(*tf, exact));
  EXPECT_EQ(texts(attr("permissions")), (Texts{"env.edit", "env.view"}));
}

TEST_F(ProviderRole, ImportAndDrift) {
  // The role is made directly on the platform, outside Terraform. No key is given, and the import
  // below finds it under "auditors", the key the platform made from the name.
  platform.callData("POST", "/api/roles", {{"name", "Auditors"}, {"permissions", {"env.edit"}}});
  Configuration cfg = config(R"({"name":"Auditors","permissions":["env.edit"]})");
  ok(tf->importResource(cfg, address(), "auditors"));
  // No permissions in state yet: the import takes the platform's full list.
  EXPECT_EQ(texts(attr("permissions")), (Texts{"env.edit", "env.view"}));
  EXPECT_EQ(attr("name"), Value::StringVal("Auditors"));

  // The platform drops a permission: state shows it, the next plan puts it back.
  ok(tf->apply(cfg));
  // After the import the state held two permissions against one in the configuration, which is a
  // difference already. The apply above settled that, so the update expected next can only come
  // from the permission removed here.
  platform.with([](json& r) { r["roles"]["auditors"]["permissions"] = json::array({"env.view"}); });
  EXPECT_EQ(action(cfg), Action::Update);
  ok(tf->apply(cfg));
  // Sending env.edit is enough to get both back, since the platform adds env.view for it.
  EXPECT_EQ(platform.record("roles", "auditors")["permissions"], json::array({"env.edit", "env.view"}));

  // tf already holds this address, so a Terraform with an empty state makes sure that the refusal
  // concerns the built-in role.
  Terraform other(Terraform::Options{.binary = binary});
  Diagnostics builtin = other.importResource(cfg, address(), "owner");
  EXPECT_EQ(firstError(builtin),
            "Built-in role: The built-in role owner is part of Zerv and cannot be managed with Terraform.");

  // Gone outside Terraform: the refresh drops it and the plan creates it again.
  platform.erase("roles", "auditors");
  EXPECT_EQ(action(cfg), Action::Create);
  // The plan above was not applied and the role is gone from the platform, so the destroy has to
  // succeed with nothing left to delete.
  ok(tf->destroy(cfg));
}

// --------------------------------------------------------------------------------------------- group

class ProviderGroup : public ProviderE2E {
 protected:
  ProviderGroup() : ProviderE2E("zerv_group", "g") {}
  // Looks the group up by the id now in the state, so after a replacement it gives the new group.
  json group() {
    std::string id = attr("id").asString();
    return platform.record("groups", id);
  }
  Texts memberIDs(const json& g) {
    Texts out;
    // Members kept by single sign-on get a suffix, as in "u9 sso", so one sorted list shows both
    // who is in the group and where the membership comes from.
    for (const auto& m : g["members"]) out.push_back(m["id"].get<std::string>() + (m["source"] == "sso" ? " sso" : ""));
    std::sort(out.begin(), out.end());
    return out;
  }
  // The membership writes since `from`, as "METHOD /members...".
  Texts memberWrites(std::size_t from) {
    // The group id is chosen by the platform, so it is cut out: "DELETE /api/groups/7/members/u1"
    // becomes "DELETE /members/u1". Writes to the group itself have no "/members" and are left
    // out; the order of the rest is kept.
    Texts out;
    for (const auto& w : platform.writes(from))
      if (auto at = w.find("/members"); at != std::string::npos) out.push_back(w.substr(0, w.find(' ')) + " " + w.substr(at));
    return out;
  }
};

TEST_F(ProviderGroup, MembersAsWrittenUnsetAndEmpty) {
  // By ID, by e-mail in other letter case, by user name and by display name.
  const json every = {"u1", "BOB@example.com", "carol", "Dan Ito"};
  // Null and empty mean different things. Unset members leave the membership alone, so the second
  // step sends no membership write and the four users stay. An empty set says that there should be
  // none, so the third step removes them one by one.
  struct Step {
    const char* what;
    json body;
    Action action;
    Value members;          // the state's members
    Texts onPlatform;       // the group's members afterwards
    Texts memberWrites;
  } steps[] = {
      {"four members, four spellings", {{"name", "ops"}, {"role", "developer"}, {"members", every}}, Action::Create,
       Value::SetVal(Type::String(), {Value::StringVal("u1"), Value::StringVal("BOB@example.com"),
                                      Value::StringVal("carol"), Value::StringVal("Dan Ito")}),
       {"u1", "u2", "u3", "u4", "u9 sso"}, {"POST /members"}},
      {"members unset", {{"name", "ops"}, {"role", "developer"}}, Action::Update, Value::Null(Type::Set(Type::String())),
       {"u1", "u2", "u3", "u4", "u9 sso"}, {}},
      {"an empty set", {{"name", "ops"}, {"role", "developer"}, {"members", json::array()}}, Action::Update,
       // One removal each, in ID order; the single sign-on member stays.
       Value::EmptySet(Type::String()), {"u9 sso"},
       {"DELETE /members/u1", "DELETE /members/u2", "DELETE /members/u3", "DELETE /members/u4"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    Configuration cfg = config(step.body.dump());
    EXPECT_EQ(action(cfg), step.action);
    const std::size_t from = platform.mark();
    ok(tf->apply(cfg));
    // The state holds the members as they were spelled and not the ids they resolve to; with ids,
    // the next plan would show a difference.
    EXPECT_EQ(attr("members"), step.members);
    EXPECT_TRUE(noChange(*tf, cfg));
    if (step.action == Action::Create) {
      // A member that single sign-on keeps joins outside Terraform; it is never shown.
      platform.with([&](json& r) {
        // Written straight into the platform's data, not through a request, so it does not count
        // among the membership writes of this step. The later steps find u9 in the group.
        r["groups"][attr("id").asString()]["members"].push_back(
            {{"id", "u9"}, {"name", "Sso User"}, {"email", "sso@example.com"}, {"source", "sso"}});
      });
      // Asked a second time because u9 is in the group now, and the refresh must not report it as
      // a difference.
      EXPECT_TRUE(noChange(*tf, cfg));
    }
    EXPECT_EQ(memberIDs(group()), step.onPlatform);
    EXPECT_EQ(memberWrites(from), step.memberWrites);
  }
  EXPECT_EQ(group()["role"], "developer");
}

TEST_F(ProviderGroup, RoleClearedAndRenamedWithOneCall) {
  ok(tf->apply(config(R"({"name":"ops","role":"developer"})")));
  // Marked after the first apply, so only the requests of the second configuration are looked at.
  const std::size_t from = platform.mark();
  Configuration cfg = config(R"({"name":"ops2"})");
  ok(tf->apply(cfg));
  // Leaving the role out would not clear it, so the unset role is sent as an empty string,
  // together with the new name in a single request.
  EXPECT_THAT(platform.bodies("PUT", "/api/groups/*", from), ElementsAre(json{{"name", "ops2"}, {"role", ""}}));
  EXPECT_TRUE(attr("role").isNull());
  // The platform holds an empty string where the state holds null. The two must count as equal, or
  // the check below would find a change.
  EXPECT_EQ(group()["role"], "");
  EXPECT_TRUE(noChange(*tf, cfg));
}

TEST_F(ProviderGroup, UnknownMemberBlocksTheCreate) {
  Diagnostics d = tf->apply(config(R"({"name":"ops","members":["u1","nobody","ghost@example.com"]})"));
  ASSERT_TRUE(d.hasError());
  std::vector<std::string> unknown;
  for (const auto& x : d)
    if (x.isError()) unknown.push_back(x.summary + ": " + x.detail);
  EXPECT_THAT(unknown, ElementsAre("Unknown member: member \"ghost@example.com\" not found",
                                   "Unknown member: member \"nobody\" not found"));
  // The members are resolved before the group is created, so a misspelled one leaves no half-made
  // group behind.
  EXPECT_EQ(count("POST", "/api/groups"), 0u);
  EXPECT_TRUE(tf->state().empty());
}

TEST_F(ProviderGroup, ImportByNameLeavesTheMembershipUnmanaged) {
  json g = platform.callData("POST", "/api/groups", {{"name", "Platform Team"}});
  const std::string id = g["group"]["id"];
  // Puts u2 into the group, so the null members after the import show an unmanaged membership and
  // not just an empty group.
  platform.callData("POST", "/api/groups/" + id + "/members", {{"user_ids", {"u2"}}});
  Configuration cfg = config(R"({"name":"Platform Team"})");
  // The name is given in other letter case than "Platform Team" and must still find the group.
  ok(tf->importResource(cfg, address(), "platform team"));
  EXPECT_EQ(attr("id"), Value::StringVal(id));
  EXPECT_TRUE(attr("members").isNull());
  EXPECT_TRUE(noChange(*tf, cfg));
}

TEST_F(ProviderGroup, AFailedAddDuringCreateKeepsTheGroupAsPlanned) {
  // The prepared answer is used once. The first attempt to add members fails, and the second apply
  // below reaches the platform's usual handling.
  platform.server().once("POST", "/api/groups/*/members", Reply::json(422, R"({"message":"No seats left."})"));
  Configuration cfg = config(R"({"name":"ops","role":"developer","members":["u1","carol"]})");
  Diagnostics d = tf->apply(cfg);
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].summary, "Add group members failed");
  // The group was created before the add failed. Without its id in the state Terraform would lose
  // track of a group that exists.
  ASSERT_FALSE(attr("id").isNull());
  EXPECT_TRUE(group().is_object());
  EXPECT_EQ(attr("name"), Value::StringVal("ops"));
  EXPECT_EQ(attr("role"), Value::StringVal("developer"));
  // The state holds the planned members although the add was refused; the taint makes sure that
  // the next apply starts over.
  EXPECT_EQ(texts(attr("members")), (Texts{"carol", "u1"}));
  // Terraform holds the group as tainted: the next apply replaces it, with its members.
  EXPECT_EQ(action(cfg), Action::DeleteThenCreate);
  ok(tf->apply(cfg));
  // Carol is u3 on the platform. The id in the state is now that of the new group, so this reads
  // the replacement.
  EXPECT_EQ(memberIDs(group()), (Texts{"u1", "u3"}));
}

TEST_F(ProviderGroup, ARemovalOfAMemberAlreadyGoneGoesOn) {
  ok(tf->apply(config(R"({"name":"ops","members":["u1","u2","u3"]})")));
  // u1 leaves the group between the read and its removal: the removal answers 404.
  platform.server().on("DELETE", "/api/groups/*/members/u1", [&](const RecordedRequest&) {
    // The handler takes u1 out of the data as well as answering 404, so the answer agrees with
    // what a later read finds. It goes through all groups because it does not look at the id in
    // the request.
    platform.with([](json& r) {
      for (auto& [id, g] : r["groups"].items()) {
        json& members = g["members"];
        // Erasing gives the iterator to the next element, so the loop must not advance again in
        // that case or it would skip a member.
        for (auto it = members.begin(); it != members.end();) it = (*it)["id"] == "u1" ? members.erase(it) : it + 1;
      }
    });
    return Reply::json(404, R"({"message":"Not a member."})");
  });
  const std::size_t from = platform.mark();
  Configuration none = config(R"({"name":"ops","members":[]})");
  ok(tf->apply(none));
  // The 404 for u1 counts as done, and the removals of u2 and u3 still follow.
  EXPECT_EQ(memberWrites(from), (Texts{"DELETE /members/u1", "DELETE /members/u2", "DELETE /members/u3"}));
  EXPECT_EQ(memberIDs(group()), Texts{});
  EXPECT_TRUE(noChange(*tf, none));
}

// ------------------------------------------------------------------------------------ project access

class ProviderProjectAccess : public ProviderE2E {
 protected:
  ProviderProjectAccess() : ProviderE2E("zerv_project_access", "a") {}
  void SetUp() override {
    // The base fixture has to be set up first, before the project p1 and the group are placed on
    // the platform.
    ProviderE2E::SetUp();
    seedWebProject(platform, "p1");
    // The platform picks this id, so the table of steps below carries the placeholder "${group}"
    // in its place.
    groupID = platform.callData("POST", "/api/groups", {{"name", "ops"}})["group"]["id"];
  }
  std::string groupID;
};

TEST_F(ProviderProjectAccess, UserAndGroupGrants) {
  struct Step {
    const char* what;
    json body;
    Action action;
    std::string subjectType, subjectID, role;
    // Creating a grant and changing its role go out as the same POST. A different user or group
    // takes a DELETE of the old grant first.
    std::vector<std::string> writes;  // what reached the platform
  } steps[] = {
      {"a user by e-mail in other letter case", {{"project_id", "p1"}, {"user", "ALICE@example.com"}, {"role", "developer"}},
       Action::Create, "user", "u1", "developer", {"POST /api/projects/p1/access"}},
      {"the role changes in place", {{"project_id", "p1"}, {"user", "ALICE@example.com"}, {"role", "viewer"}},
       Action::Update, "user", "u1", "viewer", {"POST /api/projects/p1/access"}},
      {"another user replaces the grant", {{"project_id", "p1"}, {"user", "bob"}, {"role", "viewer"}},
       Action::DeleteThenCreate, "user", "u2", "viewer", {"DELETE /api/projects/p1/access/*", "POST /api/projects/p1/access"}},
      {"a group grant", {{"project_id", "p1"}, {"group_id", "${group}"}, {"role", "developer"}},
       Action::DeleteThenCreate, "group", "${group}", "developer", {"DELETE /api/projects/p1/access/*", "POST /api/projects/p1/access"}},
  };
  // Copied and not referenced, because the placeholders are filled in on the copy.
  for (auto step : steps) {
    SCOPED_TRACE(step.what);
    if (step.body.contains("group_id")) step.body["group_id"] = groupID;
    if (step.subjectID == "${group}") step.subjectID = groupID;
    Configuration cfg = config(step.body.dump());
    EXPECT_EQ(action(cfg), step.action);
    const std::size_t from = platform.mark();
    // Counted after the plan, so that the comparison further down covers the apply alone.
    const std::size_t lookups = count("GET", "/api/members");
    ok(tf->apply(cfg));
    auto writes = platform.writes(from);
    // The sizes must agree before the loop uses one index for both lists.
    ASSERT_EQ(writes.size(), step.writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
      // A trailing "*" stands for the grant ID.
      const std::string& want = step.writes[i];
      if (want.ends_with("*")) EXPECT_THAT(writes[i], ::testing::StartsWith(want.substr(0, want.size() - 1)));
      else EXPECT_EQ(writes[i], want);
    }
    EXPECT_EQ(attr("subject_type"), Value::StringVal(step.subjectType));
    EXPECT_EQ(attr("subject_id"), Value::StringVal(step.subjectID));
    EXPECT_EQ(attr("role"), Value::StringVal(step.role));
    // The user stays as written; the grant on the platform is the one in the state.
    if (step.body.contains("user")) {
      EXPECT_EQ(attr("user"), Value::StringVal(step.body["user"]));
    }
    json grant = platform.record("project_access", attr("id").asString());
    EXPECT_EQ(grant["subject_id"], step.subjectID);
    EXPECT_EQ(grant["role"], step.role);
    // A role change grants the stored subject again without a member lookup.
    if (step.action == Action::Update) {
      EXPECT_EQ(count("GET", "/api/members"), lookups);
    }
    EXPECT_TRUE(noChange(*tf, cfg));
  }
  // The group_id "x" belongs to no group. A destroy works from the state, so the configuration
  // does not need to match the grant.
  ok(tf->destroy(config(R"({"project_id":"p1","group_id":"x","role":"developer"})")));
  EXPECT_TRUE(platform.with([](json& r) { return r["project_access"].empty(); }));
}

TEST_F(ProviderProjectAccess, ValidationAndUnknownUser) {
  // An empty error means that the body must pass. That is the case with an unknown user next to a
  // group_id: the user may still turn out to be null, which would leave exactly one of the two
  // set.
  struct Case {
    const char* body;
    std::string error;
  } cases[] = {
      {R"({"project_id":"p1","role":"viewer"})", "Invalid project access (at .user): Set exactly one of user and group_id."},
      {R"({"project_id":"p1","user":"u1","group_id":"g","role":"viewer"})",
       "Invalid project access (at .user): Set exactly one of user and group_id."},
      {R"({"project_id":"p1","user":"${unknown}","group_id":"g","role":"viewer"})", ""},
      {R"({"project_id":"p1","user":"u1","role":"owner"})", "value must be none of: [\"owner\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Diagnostics d = tf->validate(config(c.body));
    if (c.error.empty()) {
      EXPECT_FALSE(d.hasError()) << d.toString();
    } else {
      EXPECT_THAT(d.toString(), HasSubstr(c.error));
    }
  }
  Diagnostics d = tf->apply(config(R"({"project_id":"p1","user":"nobody@example.com","role":"viewer"})"));
  EXPECT_EQ(firstError(d), "Unknown user: member \"nobody@example.com\" not found");
  // The user is looked up before the grant is sent, so nothing reaches the platform for an unknown
  // one.
  EXPECT_EQ(count("POST", "/api/projects/p1/access"), 0u);
}

TEST_F(ProviderProjectAccess, ImportSplitsAtTheLastSlash) {
  // The project name contains a slash itself, so splitting the import id at the first slash would
  // look for a project named "team".
  const std::string project = seedProject(platform, {{"name", "team/web"}, {"service_type", "faas"}, {"runtime", "python"},
                                                     {"knative_region_id", "r1"}})["id"];
  json grant = platform.callData("POST", "/api/projects/" + project + "/access",
                                 {{"subject_type", "user"}, {"subject_id", "u3"}, {"role", "viewer"}})["grant"];
  const std::string grantID = grant["id"];
  Configuration cfg = config(json{{"project_id", project}, {"user", "carol@example.com"}, {"role", "viewer"}}.dump());
  ok(tf->importResource(cfg, address(), "team/web/" + grantID));
  // The import id names the project, and the state gets the project's id in its place, as the
  // configuration writes it.
  EXPECT_EQ(attr("project_id"), Value::StringVal(project));
  // An import has no earlier spelling of the user to keep, so the state takes the e-mail address,
  // although the grant was made with the id u3.
  EXPECT_EQ(attr("user"), Value::StringVal("carol@example.com"));
  EXPECT_TRUE(attr("group_id").isNull());
  EXPECT_TRUE(noChange(*tf, cfg));

  // The first three ids fail on their form: no slash, nothing before the last slash, nothing after
  // it. The fourth splits into "team/web" and "nope" and fails only when the grant is looked up.
  struct Bad {
    std::string id, error;
  } bad[] = {{"no-slash", "Invalid import id"},
             {"/" + grantID, "Invalid import id"},
             {"team/web/", "Invalid import id"},
             {"team/web/nope", "Import project access failed: Project team/web has no access grant nope."}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.id);
    // tf already holds the address, so each bad id is tried with a Terraform whose state is empty.
    Terraform other(Terraform::Options{.binary = binary});
    EXPECT_THAT(firstError(other.importResource(cfg, address(), b.id)), HasSubstr(b.error));
  }

  // The project deleted outside Terraform: the grant leaves the state on refresh.
  platform.erase("projects", project);
  // The test erases the project and not the grant. A missing project must count as a missing grant
  // and not end the refresh with an error.
  EXPECT_EQ(action(cfg), Action::Create);
}

}  // namespace
}  // namespace zervtest
