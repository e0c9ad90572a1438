/*
 * Pins down environment names, the reading and writing of overrides, the change body, the error
 * mapping and the HTTP calls. The pure parts run on literals; the calls run against a server that
 * answers the routes a test has registered and gives 404 for others, so a wrong method, path or
 * escaping surfaces as an error. Each test that needs a server builds its own, so no routes or
 * recorded requests carry over.
 */
#include "cli/pkg/zerv/environments.hpp"

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using namespace areatest;

TEST(Environments, ReservedNamesAndPattern) {
  // "production", "pr" and "preview" fit no digit form, so they must come from the fixed list; the
  // others go through the "pr-" and "v" forms.
  for (const char* yes : {"production", "pr", "pr-12", "feature-pr-7", "v3", "preview"}) {
    EXPECT_TRUE(ReservedEnvironmentName(yes)) << yes;
  }
  // Near misses: "xpr-3" lacks the hyphen before "pr", "pr-" has no digits, "v2a" goes on after
  // them. "Production" and " pr" would match if case were folded or blanks trimmed.
  for (const char* no : {"Production", "xpr-3", "pr-", "v2a", "pr12", "staging", " pr"}) {
    EXPECT_FALSE(ReservedEnvironmentName(no)) << no;
  }
  // Twenty letters is the limit: one first, up to 18 in the middle, one last. The bad list holds
  // the same name with a 21st letter.
  for (const char* ok : {"a", "dev-1", "abcdefghijklmnopqrst"}) EXPECT_TRUE(MatchesEnvironmentNamePattern(ok)) << ok;
  for (const char* bad : {"", "1dev", "dev-", "Dev", "abcdefghijklmnopqrstu"}) {
    EXPECT_FALSE(MatchesEnvironmentNamePattern(bad)) << bad;
  }
}

// A failed decode is recorded without ending the test, and empty overrides are returned so that
// the caller can go on.
EnvironmentOverrides overrides(const char* raw) {
  auto o = base::json::unmarshal<EnvironmentOverrides>(raw);
  EXPECT_TRUE(o) << raw << ": " << o.error().message();
  return o ? *o : EnvironmentOverrides{};
}

TEST(Environments, OverridesReading) {
  for (const char* empty : {"null", "[]", "[1]"}) {
    auto o = overrides(empty);
    EXPECT_TRUE(o.Empty());
    EXPECT_FALSE(o.EnvVars);
  }
  // A variables member of the wrong kind is tolerated and reads as absent, unlike a wrong scalar
  // such as memory_mb below.
  for (const char* noVars : {R"({"env_vars":[]})", R"({"env_vars":null})", R"({"env_vars":"x"})"}) {
    EXPECT_FALSE(overrides(noVars).EnvVars) << noVars;
  }
  // Values that are not strings become text: 8080 stays an integer, 1e6 takes the short floating
  // form "1e+06", and an object is kept as compact JSON. Null keeps the key but no value, which
  // means removal.
  auto o = overrides(R"({"env_vars":{"A":null,"B":"x","C":8080,"D":true,"E":1e6,"F":0.5,"G":{"k":1}},"cpu":"250m"})");
  ASSERT_TRUE(o.EnvVars);
  const auto& v = *o.EnvVars;
  EXPECT_FALSE(v.at("A").has_value());
  EXPECT_EQ(v.at("B"), "x");
  EXPECT_EQ(v.at("C"), "8080");
  EXPECT_EQ(v.at("D"), "true");
  EXPECT_EQ(v.at("E"), "1e+06");
  EXPECT_EQ(v.at("F"), "0.5");
  EXPECT_EQ(v.at("G"), R"({"k":1})");
  EXPECT_EQ(o.CPU, "250m");

  auto bad = base::json::unmarshal<EnvironmentOverrides>(R"({"memory_mb":"lots"})");
  EXPECT_FALSE(bad);

  // Presence decides, not the value: scale_to_zero set to false is still an override.
  EXPECT_TRUE(overrides(R"({"scale_schedule":[{"cron":"* * * * *","min_scale":1}],"env_vars_hidden":true})").Empty());
  EXPECT_FALSE(overrides(R"({"scale_to_zero":false})").Empty());
}

TEST(Environments, InputWriting) {
  EnvironmentInput in;
  EXPECT_EQ(base::json::marshal(in), "{}");
  // Zero and false must be sent once set, or a change could not reset a position or switch
  // approval off.
  in.Position = 0;
  in.RequiresApproval = false;
  EXPECT_EQ(base::json::marshal(in), R"({"position":0,"requires_approval":false})");

  EnvironmentInput o;
  o.Overrides.emplace();
  o.Overrides->EnvVars.emplace();
  o.Overrides->ScaleSchedule.emplace();
  o.Overrides->MinScale = 0;
  o.Overrides->EnvVarsHidden = true;
  // Emptied containers are written as {} and [], while EnvVarsHidden never reaches the body. The
  // text is compared exactly, so member order counts too.
  EXPECT_EQ(base::json::marshal(o), R"({"overrides":{"env_vars":{},"min_scale":0,"scale_schedule":[]}})");
  (*o.Overrides->EnvVars)["GONE"] = std::nullopt;
  (*o.Overrides->EnvVars)["KEPT"] = "v";
  o.Overrides->ScaleSchedule.reset();
  o.Overrides->CPU = "1";
  EXPECT_EQ(base::json::marshal(o), R"({"overrides":{"cpu":"1","env_vars":{"GONE":null,"KEPT":"v"},"min_scale":0}})");
}

// The slash in "qa/1" must travel as %2F within one path segment; sent raw, it would miss the
// registered route.
TEST(Environments, UpdateNeverSendsANameAndEscapesIt) {
  API api;
  api.server.on("PATCH", "/api/projects/p1/environments/qa%2F1", json(R"({"data":{"id":"e1","name":"qa/1"}})"));
  auto c = api.client();
  EnvironmentInput in;
  in.Name = "renamed";
  in.GitBranch = "main";
  auto e = UpdateEnvironment(c, bg(), "p1", "qa/1", in);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->ID, "e1");
  EXPECT_EQ(api.onlyBody(), nlohmann::json::parse(R"({"git_branch":"main"})"));
}

TEST(Environments, ErrorMapping) {
  auto notFoundEnv = parseAPIError(404, "GET", "/x", R"({"message":"m","code":"environment_not_found"})");
  auto mapped = environmentErr(notFoundEnv, "qa");
  auto* nf = base::as<NotFoundError>(mapped);
  ASSERT_NE(nf, nullptr);
  EXPECT_EQ(mapped.message(), "environment \"qa\" not found");
  EXPECT_FALSE(base::is(mapped, ErrNotSupported));

  // Both checks hold at once: the wrapper matches ErrNotSupported, and the 404 below it still
  // counts as enveloped because its body has a message member.
  auto other404 = environmentErr(parseAPIError(404, "GET", "/x", R"({"message":"m"})"), "qa");
  EXPECT_TRUE(base::is(other404, ErrNotSupported));
  EXPECT_TRUE(IsNotFound(other404));

  auto e500 = parseAPIError(500, "GET", "/x", "");
  EXPECT_EQ(environmentErr(e500, "qa"), e500);
  EXPECT_FALSE(environmentErr(base::Error(), "qa"));
}

TEST(Environments, CallsAndTheirAnswers) {
  API api;
  api.server.on("GET", "/api/projects/p1/environments",
                json(R"({"data":[{"id":"e1","name":"qa","overrides":[]}],"abilities":{"manage":true}})"));
  // An answer without a data member yields a default Environment rather than an error.
  api.server.on("GET", "/api/projects/p1/environments/qa", json(R"({"message":"x"})"));
  // An empty body counts as a finished removal; only the "big" answer reports an incomplete one.
  api.server.on("DELETE", "/api/projects/p1/environments/qa", json(""));
  api.server.on("DELETE", "/api/projects/p1/environments/big", json(R"({"incomplete":true})"));
  api.server.on("GET", "/api/projects/p1/environments/qa/secrets",
                json(R"({"data":[{"name":"A","scope":"project"},{"name":"B"}],"inherit_secrets":true})"));
  api.server.on("PUT", "/api/projects/p1/environments/qa/secrets/A%20B",
                json(R"({"data":{"name":"A B","scope":"environment","version":3}})"));
  auto c = api.client();

  auto list = ListEnvironments(c, bg(), "p1");
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->Environments.size(), 1u);
  EXPECT_TRUE(list->Abilities.Manage);
  auto noData = GetEnvironment(c, bg(), "p1", "qa");
  ASSERT_TRUE(noData);
  EXPECT_EQ(noData->ID, "");
  auto del = DeleteEnvironment(c, bg(), "p1", "qa");
  ASSERT_TRUE(del) << del.error().message();
  EXPECT_FALSE(*del);
  EXPECT_TRUE(*DeleteEnvironment(c, bg(), "p1", "big"));
  auto secrets = ListEnvironmentSecrets(c, bg(), "p1", "qa");
  ASSERT_TRUE(secrets);
  EXPECT_TRUE(secrets->InheritSecrets);
  EXPECT_FALSE(secrets->Secrets[0].Own());
  EXPECT_TRUE(secrets->Secrets[1].Own());
  auto set = SetEnvironmentSecret(c, bg(), "p1", "qa", "A B", "v");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Version, 3);
  // The last recorded request is the PUT only until another call is made, so the body is checked
  // here.
  EXPECT_EQ(nlohmann::json::parse(api.requests().back().body), nlohmann::json::parse(R"({"value":"v"})"));

  // Unknown routes answer 404: an API without environments.
  auto gone = DeleteEnvironmentSecret(c, bg(), "p1", "qa", "A");
  EXPECT_TRUE(base::is(gone, ErrNotSupported));
  auto noEnvs = ListEnvironments(c, bg(), "p2");
  ASSERT_FALSE(noEnvs);
  EXPECT_TRUE(base::is(noEnvs.error(), ErrNotSupported));
}

}  // namespace
}  // namespace zerv
