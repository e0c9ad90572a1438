/*
 * Checks how a reference picks a provider from a fixed list, and how the provider calls behave
 * against a scripted test server. The picking test needs no server. The calls test depends on
 * order: answers registered with once are used up by the first two list calls, and only then is
 * the lasting 403 answer registered for the same path.
 */
#include "cli/pkg/zerv/git_providers.hpp"

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using namespace areatest;

// Fills just the three fields that picking reads; the others keep their defaults.
GitProviderInfo provider(std::string id, std::string type, std::string name) {
  GitProviderInfo p;
  p.ID = std::move(id);
  p.Type = std::move(type);
  p.Name = std::move(name);
  return p;
}

TEST(GitProviders, Picking) {
  // Each entry sets up a conflict: gp2 is named like the ID of gp3, two providers are of type
  // forgejo, and the PROD/Prod and stage/Stage pairs differ only in case.
  const std::vector<GitProviderInfo> list = {
      provider("gp1", "github", "Company GitHub"), provider("gp2", "forgejo", "gp3"),
      provider("gp3", "gitlab", "Lab"),            provider("gp4", "forgejo", "Codeberg"),
      provider("01HA", "gitlab", "PROD"),          provider("01HB", "gitlab", "Prod"),
      provider("01HC", "gitlab", "stage"),         provider("01HD", "gitlab", "Stage"),
  };
  struct Case {
    const char* ref;
    const char* want;  // the ID, or "" for an error
    const char* error;
  };
  const Case cases[] = {
      {"  company github ", "gp1", ""},
      {"gp3", "gp3", ""},  // one provider's ID beats another's name
      {"GITHUB", "gp1", ""},
      {"gitea", "", "several forgejo providers exist (gp3, Codeberg): name one"},
      {"bitbucket", "", R"(git provider "bitbucket" not found)"},
      {" lab\t", "gp3", ""},
      // An exact name wins over one that differs only in case, wherever it stands in the list; several
      // names equal without regard to case and none exactly: no provider is guessed.
      {"Prod", "01HB", ""},
      {"PROD", "01HA", ""},
      {"Stage", "01HD", ""},
      {" prod ", "", "git provider \"prod\" is ambiguous: it matches several providers without regard to case "
                     "(PROD (01HA), Prod (01HB)); use the exact name or the ID"},
      {"STAGE", "", "git provider \"STAGE\" is ambiguous: it matches several providers without regard to case "
                    "(stage (01HC), Stage (01HD)); use the exact name or the ID"},
  };
  for (const auto& k : cases) {
    auto p = PickGitProviderInfo(list, k.ref);
    // An empty want marks a case that must fail, and then the error text is compared instead of
    // the ID.
    if (*k.want != 0) {
      EXPECT_TRUE(p) << k.ref << ": " << p.error().message();
      if (!p) continue;
      EXPECT_EQ(p->ID, k.want) << k.ref;
    } else {
      EXPECT_FALSE(p) << k.ref;
      if (p) continue;
      EXPECT_EQ(p.error().message(), k.error);
    }
  }
  // With a single forgejo provider the same alias succeeds, whatever its case: "Gitea" is turned
  // into "forgejo" and has one match.
  auto single = PickGitProviderInfo({provider("a", "forgejo", "F")}, "Gitea");
  ASSERT_TRUE(single);
  EXPECT_EQ(single->ID, "a");
}

TEST(GitProviders, Calls) {
  API api;
  // One odd "urls" per shape: an array and a text must leave URLs empty without failing the whole
  // list, and only the object is read. The numeric app_id must come out as the text "123".
  api.server.once("GET", "/api/git-providers",
                  json(R"({"data":[{"id":"gp1","type":"github","name":"GH","app_id":123,"urls":["x"]},
                                   {"id":"gp2","type":"gitlab","name":"L","urls":{"callback":"https://c"}},
                                   {"id":"gp3","type":"gitlab","name":"M","urls":"text"}]})"));
  // An empty body counts as an empty list, not as a decoding error.
  api.server.once("GET", "/api/git-providers", json(""));
  api.server.on("PUT", "/api/git-providers/gp%2F1", json(R"({"data":{"id":"gp/1","is_enabled":false}})"));
  api.server.on("DELETE", "/api/git-providers/gp1", json("", 204));
  auto c = api.client();

  auto list = ListGitProviders(c, bg());
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].AppID.String(), "123");
  EXPECT_TRUE((*list)[0].URLs.empty());
  EXPECT_EQ((*list)[1].URLs.at("callback"), "https://c");
  EXPECT_TRUE((*list)[2].URLs.empty());
  auto none = ListGitProviders(c, bg());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  GitProviderInput in;
  // False and the empty text are set values, so both must appear in the body, while the members
  // never assigned stay out of it.
  in.IsEnabled = false;
  in.ClientSecret = "";
  auto up = UpdateGitProvider(c, bg(), "gp/1", in);
  ASSERT_TRUE(up) << up.error().message();
  EXPECT_EQ(up->ID, "gp/1");
  EXPECT_EQ(api.requests().back().body, R"({"is_enabled":false,"client_secret":""})");
  // The call returns an error object that is false when nothing went wrong, so this expects
  // success.
  EXPECT_FALSE(DeleteGitProvider(c, bg(), "gp1"));

  api.server.on("GET", "/api/git-providers", json(R"({"message":"denied"})", 403));
  EXPECT_TRUE(statusIs(FindGitProvider(c, bg(), "gp1").error(), 403));
  // No POST answer is registered, hence the 404. The request still goes out, and an input with
  // nothing set is sent as an empty object.
  EXPECT_TRUE(statusIs(CreateGitProvider(c, bg(), {}).error(), 404));
  EXPECT_EQ(api.requests().back().body, "{}");
}

}  // namespace
}  // namespace zerv
