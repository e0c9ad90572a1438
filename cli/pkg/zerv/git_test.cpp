/*
 * Checks how previews are picked by ID, number or branch, what the git calls send and decode, and
 * how the waits for a deploy or a preview end. Most tests script a test server and then look at
 * the last request it recorded, so each check on the query or body must directly follow the call
 * it belongs to. The wait tests also read the recorded pauses of the test clock, which shows how
 * often a wait slept before it gave up.
 */
#include "cli/pkg/zerv/git.hpp"

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using namespace areatest;

// Sets the four fields the picking cases rely on: ID, number, branch and status.
GitPreview pr(std::string id, int number, std::string branch, std::string status) {
  GitPreview p;
  p.ID = std::move(id);
  p.Number = number;
  p.Branch = std::move(branch);
  p.Status = std::move(status);
  return p;
}

TEST(Git, PickPreview) {
  // Number 12 has a deleted preview before a ready one, number 3 has only deleted ones, and "7" is
  // the ID and number of one preview but the branch of another.
  const std::vector<GitPreview> list = {
      pr("pv1", 12, "feature/x", "deleted"), pr("pv2", 12, "feature/x", "ready"), pr("7", 7, "Fix-7", "ready"),
      pr("pv4", 3, "main", "deleted"),       pr("pv5", 3, "main", "deleted"),     pr("pv6", 8, "7", "ready"),
  };
  struct Case {
    const char* ref;
    const char* want;  // "" for none
  };
  // "12" skips the deleted pv1 and gives pv2, while "3" falls back to pv4, the first of two
  // deleted ones. "7" gives the preview with that ID, not pv6, whose branch is "7". Prefixes such
  // as "#pr-" are dropped before a number in either case, but branch names are compared exactly,
  // so "fix-7" finds nothing.
  const Case cases[] = {
      {"12", "pv2"},       {"#12", "pv2"}, {"PR-12", "pv2"},     {"#pr-12", "pv2"}, {"feature/x", "pv2"},
      {"Feature/x", ""},   {"3", "pv4"},   {"7", "7"},           {"#7", "7"},       {"Fix-7", "7"},
      {"fix-7", ""},       {"pv6", "pv6"}, {"99", ""},
  };
  for (const auto& k : cases) {
    auto p = PickPreview(list, k.ref);
    if (*k.want == 0) {
      EXPECT_FALSE(p) << k.ref << " gave " << p->ID;
    } else {
      EXPECT_TRUE(p) << k.ref;
      if (!p) continue;
      EXPECT_EQ(p->ID, k.want) << k.ref;
    }
  }
  // A branch whose first preview is deleted names the later live one.
  EXPECT_EQ(PickPreview({pr("a", 1, "b", "deleted"), pr("c", 2, "b", "building")}, "b")->ID, "c");
}

// Two pull requests of one branch, both with an open preview: the branch names neither; the number or
// the ID names one, and a closed preview of the branch (deleted, or being deleted) never makes it
// ambiguous: of one that is being deleted and one that is ready, the ready one is meant.
TEST(Git, PickPreviewOfABranchWithSeveralOpenPreviews) {
  // Lists only the open previews, each by number and ID, so the user can take either from the
  // message for the next try. Closed previews in the list must not show up here, which is why
  // cases with and without them share this text.
  const std::string several = "preview \"feature\" is ambiguous: it matches several previews (#3 (pv1), #5 (pv2)); "
                              "use the pull request's number or the preview's ID";
  struct Case {
    std::vector<GitPreview> list;
    const char* ref;
    const char* want;  // nullptr: the error
    std::string error;
  };
  // A building preview counts as open just like a ready one, so these two compete for the branch.
  const std::vector<GitPreview> open = {pr("pv1", 3, "feature", "ready"), pr("pv2", 5, "feature", "building")};
  // The closed ones have a rank too: with pv0 deleting and pv1 deleted, the branch gives pv0. The
  // same preference for the open preview holds for a number, as "#3" skips the deleting pv0 and
  // gives pv3.
  const std::vector<Case> cases = {
      {open, "feature", nullptr, several},
      {{pr("pv0", 2, "feature", "deleted"), open[0], pr("pv9", 9, "main", "ready"), open[1]}, "feature", nullptr, several},
      {open, "#5", "pv2", ""},
      {open, "3", "pv1", ""},
      {open, "pv2", "pv2", ""},
      {{pr("pv0", 2, "feature", "deleted"), open[1]}, "feature", "pv2", ""},
      {{pr("pv0", 2, "feature", "deleted"), pr("pv1", 3, "feature", "deleted")}, "feature", "pv0", ""},
      {{pr("pv0", 2, "feature", "deleting"), open[0]}, "feature", "pv1", ""},
      {{open[0], pr("pv0", 2, "feature", "deleting")}, "feature", "pv1", ""},
      {{pr("pv0", 3, "feature", "deleting"), pr("pv3", 3, "feature", "ready")}, "#3", "pv3", ""},
      {{pr("pv0", 2, "feature", "deleting"), pr("pv1", 3, "feature", "deleted")}, "feature", "pv0", ""},
      {{pr("pv0", 2, "feature", "deleting"), open[0], open[1]}, "feature", nullptr, several},
      {open, "Feature", nullptr, R"(preview "Feature" not found)"},
  };
  for (const auto& tc : cases) {
    auto p = PickPreview(tc.list, tc.ref);
    if (tc.want == nullptr) {
      // Stops the test here if a preview was picked, because the lines below read the error, which
      // exists only on failure.
      ASSERT_FALSE(p) << tc.ref << " gave " << p->ID;
      EXPECT_EQ(p.error().message(), tc.error);
      // The type of the error must fit its text: an unknown reference is a NotFoundError, an
      // ambiguous one is not, so callers can tell the two apart.
      EXPECT_EQ(base::as<NotFoundError>(p.error()) != nullptr, tc.error.ends_with("not found")) << tc.ref;
    } else {
      ASSERT_TRUE(p) << tc.ref << ": " << p.error().message();
      EXPECT_EQ(p->ID, tc.want) << tc.ref;
    }
  }

  // FindPreview reports the same, so that a redeploy or delete by branch never acts on a guess.
  API api;
  api.server.on("GET", "/api/projects/p1/previews",
                json(R"({"data":[{"id":"pv1","number":3,"branch":"feature","status":"ready"},)"
                     R"({"id":"pv2","number":5,"branch":"feature","status":"ready"}]})"));
  auto c = api.client();
  auto found = FindPreview(c, bg(), "p1", "feature");
  ASSERT_FALSE(found) << found->ID;
  EXPECT_EQ(found.error().message(), several);
  auto byNumber = FindPreview(c, bg(), "p1", "#5");
  ASSERT_TRUE(byNumber) << byNumber.error().message();
  EXPECT_EQ(byNumber->ID, "pv2");
}

TEST(Git, Requests) {
  API api;
  // The value 1.50 is written with its trailing zero on purpose: dumping Applied below must give
  // back the same digits, not 1.5.
  api.server.on("GET", "/api/projects/p1/git/deploys",
                json(R"({"data":[{"id":"d1","sha":"abc","status":"active","applied":{"x":1.50}}],"meta":{"total":9}})"));
  api.server.on("POST", "/api/projects/p1/git/github/install", json(R"({"url":"https://gh/install"})"));
  api.server.on("POST", "/api/projects/p1/git/repos", json(R"([{"id":"1","full_name":"o/r","private":true}])"));
  api.server.on("POST", "/api/projects/p1/git/connect",
                json(R"({"data":{"remote_url":"https://git","connection":{"id":"c1","installation_id":42},
                                 "providers":[{"id":"gp1","connect_modes":["app","token"]}]}})"));
  api.server.on("PUT", "/api/projects/p1/git", json(R"({"data":{"settings":{"preview_env":{"A":1}}}})"));
  api.server.on("GET", "/api/projects/p1/previews", json(R"({"data":[{"id":"pv1","number":4}]})"));
  auto c = api.client();

  // An empty kind and a count of 0 mean "not given" and leave the query empty; "preview" and 5
  // below add both parameters.
  auto deploys = GitDeploys(c, bg(), "p1", "", 0);
  ASSERT_TRUE(deploys) << deploys.error().message();
  EXPECT_EQ(api.requests().back().query, "");
  EXPECT_EQ(deploys->Page.Total, 9);
  EXPECT_EQ(base::json::dump(deploys->Deploys[0].Applied), R"({"x":1.50})");
  ASSERT_TRUE(GitDeploys(c, bg(), "p1", "preview", 5));
  EXPECT_EQ(api.requests().back().query, "kind=preview&per_page=5");

  auto url = GitHubInstallURL(c, bg(), "p1", "");
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(*url, "https://gh/install");
  // The empty provider ID is sent here, unlike the empty members of the credentials below, which
  // are left out of the body.
  EXPECT_EQ(api.requests().back().body, R"({"provider_id":""})");

  // Two of the four members are empty, so the bodies below hold only provider_id and access_token,
  // followed by the search text or the repository when there is one.
  GitCredentials creds{.ProviderID = "gp1", .InstallationID = "", .AccessToken = "tok", .TokenRef = ""};
  auto repos = GitRepositories(c, bg(), "p1", creds, "");
  ASSERT_TRUE(repos) << repos.error().message();
  EXPECT_TRUE((*repos)[0].Private);
  EXPECT_EQ(api.requests().back().body, R"({"provider_id":"gp1","access_token":"tok"})");
  ASSERT_TRUE(GitRepositories(c, bg(), "p1", creds, "web"));
  EXPECT_EQ(api.requests().back().body, R"({"provider_id":"gp1","access_token":"tok","search":"web"})");

  auto info = ConnectGit(c, bg(), "p1", creds, "o/r");
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(api.requests().back().body, R"({"provider_id":"gp1","access_token":"tok","repository":"o/r"})");
  ASSERT_TRUE(info->Connection);
  // The server sends the number 42, and it is read as text.
  EXPECT_EQ(info->Connection->InstallationID.String(), "42");
  EXPECT_TRUE(info->Providers[0].HasMode("token"));
  // Modes are compared with regard to case.
  EXPECT_FALSE(info->Providers[0].HasMode("Token"));

  GitSettingsInput in;
  EXPECT_TRUE(in.Empty());
  // False and 0 are real settings here. Once assigned they make the input non-empty and are sent,
  // so automatic deploys can be switched off and the limit set to zero.
  in.AutoDeploy = false;
  in.PreviewLimit = 0;
  EXPECT_FALSE(in.Empty());
  auto updated = UpdateGit(c, bg(), "p1", in);
  ASSERT_TRUE(updated) << updated.error().message();
  // The variable arrives as the number 1 and is kept as the text "1".
  EXPECT_EQ(updated->Settings.PreviewEnv.at("A"), "1");
  EXPECT_EQ(api.requests().back().body, R"({"auto_deploy":false,"preview_limit":0})");

  auto found = FindPreview(c, bg(), "p1", "#4");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(api.requests().back().query, "all=1");
  EXPECT_EQ(FindPreview(c, bg(), "p1", "5").error().message(), R"(preview "5" not found)");
  // A slash or a question mark in an ID gives InvalidIDError, whether it is in the preview's ID or
  // in the project's.
  EXPECT_NE(base::as<InvalidIDError>(DeletePreview(c, bg(), "p1", "a/b").error()), nullptr);
  EXPECT_NE(base::as<InvalidIDError>(GetGit(c, bg(), "p?1").error()), nullptr);
}

TEST(Git, WaitGitDeploy) {
  API api;
  auto c = api.client();
  std::vector<std::string> progress;
  GitDeploy unchanged;
  unchanged.ID = "d1";
  unchanged.Status = "unchanged";
  // A deploy that is already settled is judged from the object passed in: "unchanged" is a success
  // and "skipped" a failure with its status message as the reason. Neither asks the server nor
  // reports progress, as the two empty checks below show.
  auto w = WaitGitDeploy(c, bg(), "p1", unchanged, fastWait(&progress));
  EXPECT_FALSE(w.err);
  GitDeploy skipped = unchanged;
  skipped.Status = "skipped";
  skipped.StatusMessage = "no changes to build";
  w = WaitGitDeploy(c, bg(), "p1", skipped, fastWait(&progress));
  EXPECT_EQ(w.err.message(), "git deploy d1 failed: no changes to build");
  EXPECT_TRUE(api.requests().empty());
  EXPECT_TRUE(progress.empty());

  // Two answers for two polls: the first keeps the wait going, the second ends it and holds
  // another deploy first, so the right one must be found by its ID.
  api.server.once("GET", "/api/projects/p1/git/deploys", json(R"({"data":[{"id":"d1","status":"building"}]})"));
  api.server.once("GET", "/api/projects/p1/git/deploys",
                  json(R"({"data":[{"id":"d0"},{"id":"d1","status":"failed","sha":"0123456789"}]})"));
  GitDeploy queued;
  queued.ID = "d1";
  queued.Status = "queued";
  w = WaitGitDeploy(c, bg(), "p1", queued, fastWait(&progress));
  // Without a status message the status itself is the reason. The name is the first seven
  // characters of the SHA, so "0123456789" becomes "0123456".
  EXPECT_EQ(w.err.message(), "git deploy 0123456 failed: failed");
  // "queued" comes from the deploy passed in and "building" from the first poll; the final status
  // is not reported as progress.
  EXPECT_EQ(progress, (std::vector<std::string>{"queued", "building"}));
  EXPECT_EQ(api.requests().back().query, "per_page=100");

  api.server.once("GET", "/api/projects/p1/git/deploys", json(R"({"data":[{"id":"other","status":"active"}]})"));
  // A deploy that is absent from the polled list ends the wait with an error instead of polling on
  // until the timeout.
  w = WaitGitDeploy(c, bg(), "p1", queued, fastWait());
  EXPECT_EQ(w.err.message(), R"(git deploy "d1" not found)");
}

TEST(Git, WaitTimeoutsNameTheObject) {
  struct Case {
    const char* shortSHA;
    const char* sha;
    const char* what;
  };
  // The three cases fix the order of names: the short SHA if there is one, else the SHA cut to
  // seven characters, else the ID.
  for (const auto& k : {Case{"abc1234", "ffffffffff", "git deploy abc1234"}, Case{"", "0123456789", "git deploy 0123456"},
                        Case{"", "", "git deploy d1"}}) {
    API api;
    api.server.on("GET", "/api/projects/p1/git/deploys",
                  json(std::string(R"({"data":[{"id":"d1","status":"building","short_sha":")") + k.shortSHA +
                       R"(","sha":")" + k.sha + R"("}]})"));
    auto c = api.client();
    GitDeploy d;
    d.ID = "d1";
    d.ShortSHA = k.shortSHA;
    d.SHA = k.sha;
    d.Status = "building";
    auto w = WaitGitDeploy(c, bg(), "p1", d, timeoutWait());
    auto* t = base::as<TimeoutError>(w.err);
    ASSERT_NE(t, nullptr) << w.err.message();
    EXPECT_EQ(t->What, k.what);
    EXPECT_EQ(t->Last, "building");
    // One pause before the poll; the passed deadline is seen after it, before another pause.
    EXPECT_EQ(api.clock.takePauses(), std::vector<base::Duration>{std::chrono::seconds(2)});
    EXPECT_EQ(api.requests().size(), 1u);
  }

  API api;
  // The answers of the two polls are bare arrays, which are accepted like those wrapped in "data".
  api.server.once("GET", "/api/projects/p1/previews", json(R"([{"id":"pv1","number":4,"status":"building"}])"));
  api.server.once("GET", "/api/projects/p1/previews",
                  json(R"([{"id":"pv1","number":4,"status":"deleting","status_message":"closed"}])"));
  auto c = api.client();
  auto w = WaitPreview(c, bg(), "p1", pr("pv1", 4, "b", "queued"), fastWait());
  // A preview that starts being deleted can't become ready any more, so the wait fails at once
  // with the status message as the reason and still hands back the last state seen.
  EXPECT_EQ(w.err.message(), "preview #4 failed: closed");
  EXPECT_EQ(w.preview.Status, "deleting");
  EXPECT_EQ(api.requests().back().query, "all=1");
  api.server.on("GET", "/api/projects/p1/previews", json(R"([{"id":"pv1","number":4,"status":"building"}])"));
  // Drops the pauses recorded by the wait above; otherwise they would be counted in the check of
  // the next one.
  api.clock.takePauses();
  w = WaitPreview(c, bg(), "p1", pr("pv1", 4, "b", "queued"), timeoutWait());
  // The message gives the configured limit of 250ms, although the one recorded pause is two
  // seconds.
  EXPECT_EQ(w.err.message(), "timed out after 250ms waiting for preview #4 (last status: building)");
  EXPECT_EQ(api.clock.takePauses(), std::vector<base::Duration>{std::chrono::seconds(2)});
  // A preview that is ready when passed in ends the wait without an error.
  EXPECT_FALSE(WaitPreview(c, bg(), "p1", pr("pv1", 4, "b", "ready"), fastWait()).err);
}

}  // namespace
}  // namespace zerv
