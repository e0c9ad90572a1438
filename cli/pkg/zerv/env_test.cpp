/*
 * Checks how changes to a project's environment variables are validated, listed and sent. The
 * request tests set canned answers on a test server by method and path, decode a project from
 * JSON, call ApplyEnv and compare both its result and the requests the server recorded. Together
 * they pin down which route a change takes: no request when nothing differs, one PUT of the
 * configuration when the plain map changes, or calls to the secrets API followed by a fresh GET of
 * the project when only secrets change.
 */
#include "cli/pkg/zerv/env.hpp"

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using namespace areatest;

// The config text is pasted in as raw JSON, so it must be a complete object. Tests use this to
// tell a config with an empty secret_env_keys list from one without that member.
Project project(std::string configJSON) {
  auto p = base::json::unmarshal<Project>(R"({"id":"p1","name":"app","config":)" + configJSON + "}");
  EXPECT_TRUE(p) << p.error().message();
  return *p;
}

TEST(EnvVars, ValidateEnvName) {
  // An error converts to true when it is set, so EXPECT_FALSE means that the name was accepted.
  for (const char* ok : {"_a1", "A", "K_SERVICE_X", "port_2"}) EXPECT_FALSE(ValidateEnvName(ok)) << ok;
  EXPECT_TRUE(ValidateEnvName(std::string(255, 'A')).ok());

  EXPECT_EQ(ValidateEnvName("").message(), "empty variable name");
  // Reserved names are refused in lower case too, and the match covers the whole name: K_SERVICE_X
  // passes above although it starts with K_SERVICE.
  EXPECT_EQ(ValidateEnvName("k_service").message(), "k_service is set by Zerv and cannot be changed");
  EXPECT_EQ(ValidateEnvName("PORT").message(), "PORT is set by Zerv and cannot be changed");
  // Ä is a letter but not an ASCII one, so it is refused like the blank and the hyphen.
  for (const char* bad : {"1A", "A-B", "Ä", "A B"}) {
    EXPECT_EQ(ValidateEnvName(bad).message(), "invalid variable name " + base::quote(bad) +
                                                  ": use letters, digits and _ and do not start with a digit");
  }
  // One character over the limit of 255. The message quotes the first 32 characters and an
  // ellipsis, so a huge name cannot flood the output.
  EXPECT_EQ(ValidateEnvName(std::string(256, 'B')).message(),
            "invalid variable name \"" + std::string(32, 'B') + "…\": at most 255 characters");
}

TEST(EnvVars, EnvListSortsAndPrefersSecrets) {
  // S is both plain and secret, so three plain and two secret names give four entries, not five,
  // and S must come out as a secret.
  auto p = project(R"({"env_vars":{"B":"2","A":"1","S":"plain"},"secret_env_keys":["S","C"]})");
  auto list = EnvList(p);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].Name, "A");
  EXPECT_EQ(list[1].Name, "B");
  EXPECT_EQ(list[2].Name, "C");
  EXPECT_TRUE(list[2].Secret);
  EXPECT_EQ(list[3].Name, "S");
  EXPECT_TRUE(list[3].Secret);
  EXPECT_EQ(list[3].Value, "");
}

TEST(EnvVars, NothingToWriteSendsNothing) {
  API api;
  auto c = api.client();
  auto p = project(R"({"env_vars":{"A":"1"},"secret_env_keys":[]})");
  // The three parts of EnvChange are the variables to set, the names to unset, and whether the
  // values being set are secret. A already holds 1, so this change is no difference.
  auto same = ApplyEnv(c, bg(), p, EnvChange{{{"A", "1"}}, {}, false}, "m");
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_FALSE(same->Changed);
  auto unsetNothing = ApplyEnv(c, bg(), p, EnvChange{{}, {"NOPE"}, false}, "m");
  ASSERT_TRUE(unsetNothing);
  EXPECT_FALSE(unsetNothing->Changed);
  // Covers both calls above: neither may contact the server, not even to read the project again.
  EXPECT_TRUE(api.requests().empty());
}

TEST(EnvVars, PlainOverASecretGoesInOneConfigurationChange) {
  API api;
  // The answer renames the project to app2, so the name check below proves that the result carries
  // the project from the answer and not the one passed in.
  api.server.on("PUT", "/api/projects/p1", json(R"({"data":{"id":"p1","name":"app2"}})"));
  auto c = api.client();
  auto p = project(R"({"env_vars":{"A":"1"},"secret_env_keys":["DB"]})");
  auto r = ApplyEnv(c, bg(), p, EnvChange{{{"DB", "x"}}, {}, false}, "terraform: env");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->Changed);
  EXPECT_TRUE(r->NewVersion);
  EXPECT_EQ(r->Project.Name, "app2");
  EXPECT_EQ(r->SecretsRemoved, std::vector<std::string>{"DB"});
  // Both halves of the move travel in this single body, the entry for DB among the secrets and its
  // new plain value, with the untouched A beside it.
  EXPECT_EQ(api.onlyBody(), nlohmann::json::parse(R"({"config":{"env_vars":{"A":"1","DB":"x"},
      "secret_env_vars":{"DB":""}},"config_message":"terraform: env"})"));
}

// A plain variable given as a secret leaves the plain map in the same configuration change, which
// carries its value only among the secret variables; the plain map is sent whole, also when it is
// left empty.
TEST(EnvVars, PlainVariableMadeSecretLeavesThePlainMap) {
  // In the second case DB keeps the value it had as a plain variable, yet the change must still be
  // sent because the variable moves. OTHER is an untouched secret and must not appear in the body.
  struct Case {
    const char* what;
    const char* config;
    const char* body;  // the one configuration change
  } cases[] = {
      {"beside other plain variables", R"({"env_vars":{"A":"1","DB":"old"},"secret_env_keys":[]})",
       R"({"config":{"env_vars":{"A":"1"},"secret_env_vars":{"DB":"s3cret"}},"config_message":"terraform: env"})"},
      {"the only plain variable", R"({"env_vars":{"DB":"s3cret"},"secret_env_keys":["OTHER"]})",
       R"({"config":{"env_vars":{},"secret_env_vars":{"DB":"s3cret"}},"config_message":"terraform: env"})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    API api;
    api.server.on("PUT", "/api/projects/p1", json(R"({"data":{"id":"p1","name":"app"}})"));
    auto c = api.client();
    auto r = ApplyEnv(c, bg(), project(tc.config), EnvChange{{{"DB", "s3cret"}}, {}, true}, "terraform: env");
    // Continuing instead of asserting lets the remaining case run, and keeps a failed result from
    // being dereferenced below.
    if (!r) {
      ADD_FAILURE() << r.error().message();
      continue;
    }
    EXPECT_TRUE(r->Changed);
    EXPECT_TRUE(r->NewVersion);
    EXPECT_FALSE(r->SecretStoredPlain);
    EXPECT_EQ(r->SecretsSet, std::vector<std::string>{"DB"});
    EXPECT_TRUE(r->SecretsRemoved.empty());
    EXPECT_EQ(api.onlyBody(), nlohmann::json::parse(tc.body));
  }
}

TEST(EnvVars, UntouchedNumbersAreWrittenBackAsReceived) {
  API api;
  api.server.on("PUT", "/api/projects/p1", json(R"({"data":{"id":"p1"}})"));
  auto c = api.client();
  // A double would turn 1.50 into 1.5 and lose digits of the 24-digit number, so the original text
  // of each number has to survive decoding and come back as a string.
  auto p = project(R"({"env_vars":{"RATE":1.50,"BIG":123456789012345678901234,"E":1e3,"N":7}})");
  auto r = ApplyEnv(c, bg(), p, EnvChange{{{"NEW", "v"}}, {}, false}, "m");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(api.onlyBody()["config"]["env_vars"],
            nlohmann::json::parse(R"({"BIG":"123456789012345678901234","E":"1e3","N":"7","NEW":"v","RATE":"1.50"})"));
}

TEST(EnvVars, SecretOnlyChangeUsesTheSecretsAPI) {
  API api;
  api.server.on("PUT", "/api/projects/p1/secrets/TOKEN", json(R"({"data":{"name":"TOKEN"}})"));
  api.server.on("DELETE", "/api/projects/p1/secrets/OLD", json(R"({"message":"gone"})", 404));
  api.server.on("GET", "/api/projects/p1", json(R"({"data":{"id":"p1","name":"fresh"}})"));
  auto c = api.client();
  auto p = project(R"({"env_vars":{"A":"1"},"secret_env_keys":["OLD"]})");
  // TOKEN is not in the plain map, so the configuration stays as it is and no new version results.
  auto set = ApplyEnv(c, bg(), p, EnvChange{{{"TOKEN", "s3cret"}}, {}, true}, "m");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_TRUE(set->Changed);
  EXPECT_FALSE(set->NewVersion);
  EXPECT_EQ(set->SecretsSet, std::vector<std::string>{"TOKEN"});
  EXPECT_EQ(set->Project.Name, "fresh");
  auto reqs = api.requests();
  // The PUT answer holds only the secret's name, so a second request reads the project again. The
  // name fresh in the result shows that it came from that GET.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(nlohmann::json::parse(reqs[0].body), nlohmann::json::parse(R"({"value":"s3cret"})"));
  EXPECT_EQ(reqs[1].method, "GET");

  // Removing a secret the API already deleted counts as done.
  api.server.clear();
  api.server.on("DELETE", "/api/projects/p1/secrets/OLD", json(R"({"message":"gone"})", 404));
  api.server.on("GET", "/api/projects/p1", json(R"({"data":{"id":"p1"}})"));
  auto removed = ApplyEnv(c, bg(), p, EnvChange{{}, {"OLD"}, false}, "m");
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(removed->SecretsRemoved, std::vector<std::string>{"OLD"});
}

TEST(EnvVars, SecretFailureNamesTheSecret) {
  API api;
  api.server.on("PUT", "/api/projects/p1/secrets/A", json(R"({"message":"nope"})", 500));
  auto c = api.client();
  auto p = project(R"({"secret_env_keys":[]})");
  auto r = ApplyEnv(c, bg(), p, EnvChange{{{"A", "x"}}, {}, true}, "m");
  ASSERT_FALSE(r);
  // The prefix says which secret failed, while statusIs must still find the status 500 of the
  // underlying error behind it.
  EXPECT_TRUE(r.error().message().starts_with("set secret A: ")) << r.error().message();
  EXPECT_TRUE(statusIs(r.error(), 500));
}

TEST(EnvVars, SecretsWithoutSupportAreStoredPlain) {
  API api;
  api.server.on("PUT", "/api/projects/p1", json(R"({"data":{"id":"p1"}})"));
  auto c = api.client();
  // There is no secret_env_keys member at all, which marks a project without secret support. With
  // an empty list, as in the test above, the value would go to the secrets API instead.
  auto p = project(R"({"env_vars":{}})");
  auto r = ApplyEnv(c, bg(), p, EnvChange{{{"K", "v"}}, {}, true}, "m");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->SecretStoredPlain);
  EXPECT_TRUE(r->NewVersion);
  EXPECT_EQ(api.onlyBody()["config"], nlohmann::json::parse(R"({"env_vars":{"K":"v"}})"));
}

TEST(EnvVars, RefusalsBeforeAnyRequest) {
  API api;
  auto c = api.client();
  // The refusal is made locally but has the form of an API error with status 403 and the needed
  // permission, so callers can treat it like one from the server.
  auto hidden = project(R"({"env_vars_hidden":true})");
  auto h = ApplyEnv(c, bg(), hidden, EnvChange{{{"A", "1"}}, {}, false}, "m");
  ASSERT_FALSE(h);
  auto* api403 = base::as<APIError>(h.error());
  ASSERT_NE(api403, nullptr);
  EXPECT_EQ(api403->StatusCode, 403);
  EXPECT_EQ(api403->Permissions, std::vector<std::string>{"env.view"});
  EXPECT_EQ(h.error().message(),
            "GET /projects/p1: 403 the environment variables of app are hidden from this token (requires env.view)");

  auto p = project(R"({"secret_env_keys":[]})");
  // 32 * 1024 + 1 is 32769 bytes, one more than the limit, so the value is refused before it is
  // sent.
  auto big = ApplyEnv(c, bg(), p, EnvChange{{{"BIG", std::string(32 * 1024 + 1, 'x')}}, {}, true}, "m");
  ASSERT_FALSE(big);
  auto* e422 = base::as<APIError>(big.error());
  ASSERT_NE(e422, nullptr);
  EXPECT_EQ(e422->StatusCode, 422);
  EXPECT_EQ(e422->Path, "/projects/p1/secrets");
  EXPECT_EQ(e422->Errors.at("value.BIG"),
            std::vector<std::string>{"A secret value may be at most 32 KiB (BIG has 32769 bytes)."});
  // Exactly 32768 bytes passes the local check and the request goes out. No answer is set up for
  // its path, so the test only rules out a 422.
  auto exact = ApplyEnv(c, bg(), p, EnvChange{{{"BIG", std::string(32 * 1024, 'x')}}, {}, true}, "m");
  EXPECT_FALSE(base::as<APIError>(exact.error()) && base::as<APIError>(exact.error())->StatusCode == 422);

  std::string keys;
  // Builds "S0","S1" up to "S99" with a comma before all but the first. That is 100 names, so
  // adding NEW would make 101.
  for (int i = 0; i < 100; ++i) keys += (i ? ",\"S" : "\"S") + std::to_string(i) + "\"";
  auto full = project(R"({"secret_env_keys":[)" + keys + "]}");
  auto over = ApplyEnv(c, bg(), full, EnvChange{{{"NEW", "x"}}, {}, true}, "m");
  ASSERT_FALSE(over);
  EXPECT_EQ(base::as<APIError>(over.error())->Errors.at("secrets"),
            std::vector<std::string>{"A project may have at most 100 secret variables."});

  // The name check also runs inside ApplyEnv, so a caller that skips ValidateEnvName still gets an
  // error and no request is sent.
  auto invalid = ApplyEnv(c, bg(), p, EnvChange{{{"1X", "x"}}, {}, false}, "m");
  ASSERT_FALSE(invalid);
  // Only the exact-size secret reached the server.
  for (const auto& r : api.requests()) EXPECT_EQ(r.path, "/api/projects/p1/secrets/BIG");
}

}  // namespace
}  // namespace zerv
