// zerv_runtime_source under the real Terraform CLI: each credential in plain and write-only form,
// credentials removed outside Terraform, import, a read now answered 502, and the data source of the
// same type name.
#include <string>

#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

// The bytes of a base64 text (the private state in a state file).
std::string unbase64(const std::string& in) {
  // Each character adds six bits, and a byte is written as soon as eight are there. "SGk=" has the
  // values 18, 6 and 36: after two characters 12 bits give 72 (H), after the third 10 bits give
  // 105 (i), and the last two bits are dropped.
  static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int bits = 0, acc = 0;
  for (char c : in) {
    auto at = abc.find(c);
    // Padding and line breaks are not in the alphabet and are skipped.
    if (at == std::string::npos) continue;
    acc = (acc << 6) | static_cast<int>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Bits of bytes already written are still in acc above the current ones; the mask cuts them
      // off.
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

class RuntimeSourceAcceptance : public TerraformAcceptance {
 protected:
  // Replaces the whole configuration with this one resource. The closing brace follows extra
  // directly, so extra must consist of complete lines, each with its newline.
  void source(const std::string& extra, const std::string& url = "https://git.example/team.git") {
    configure("resource \"zerv_runtime_source\" \"src\" {\n  name = \"team\"\n  kind = \"git\"\n  url  = \"" + url +
              "\"\n" + extra + "}\n");
  }
  // Read from Terraform's state, so an apply or import must have succeeded before. secrets()
  // depends on it as well.
  std::string id() { return tf->values("zerv_runtime_source.src")["id"].get<std::string>(); }
  json secrets() { return platform.record("runtime_source_secrets", id()); }
  // The private state of the resource's instance, decoded.
  std::string privateState() {
    // A state that cannot be parsed gives "" instead of an exception.
    json state = json::parse(tf->stateFile(), nullptr, false);
    if (!state.is_object()) return "";
    // The data source has the same type name, so the mode must be checked as well to find the
    // resource. Its first instance is enough, since the tests use neither count nor for_each.
    for (const auto& r : state["resources"])
      if (r.value("type", "") == "zerv_runtime_source" && r.value("mode", "") == "managed")
        return unbase64(r["instances"][0].value("private", ""));
    return "";
  }
  // Searches the output as printed, without joining wrapped lines, so the text should be a short
  // phrase.
  static bool says(const TerraformCLI::Run& r, const std::string& text) {
    return r.text().find(text) != std::string::npos;
  }
};

std::string sourceBlock(const std::string& extra) {
  // Returns the block instead of writing it, because runLifecycle takes the configurations of its
  // steps as text. The escaped \\n reaches Terraform as \n and becomes a real line break in the
  // key.
  return "resource \"zerv_runtime_source\" \"src\" {\n  name = \"team\"\n  kind = \"git\"\n"
         "  url  = \"https://git.example/team.git\"\n  public_key = \"PEM\\n\"\n" + extra + "}\n";
}

TEST_F(RuntimeSourceAcceptance, Lifecycle) {
  // The callbacks below capture this lambda by reference; it lives until runLifecycle returns.
  auto record = [](FakePlatform& p, const json& s) { return p.record("runtime_sources", s.value("id", "")); };
  runLifecycle({
      .address = "zerv_runtime_source.src",
      .create = sourceBlock(""),
      .created =
          [&](FakePlatform& p, const json& s) {
            // The key must reach the platform with its final newline, not trimmed.
            EXPECT_EQ(record(p, s)["public_key"], "PEM\n");
            EXPECT_EQ(s["status"], "ok");
            EXPECT_TRUE(s["path"].is_null());
          },
      .update = sourceBlock("  interval_minutes = 30\n"),
      .updated = [&](FakePlatform& p, const json& s) { EXPECT_EQ(record(p, s)["interval_minutes"], 30); },
      .drift = [](FakePlatform& p, const json& s) {
        // Turns the source off directly on the platform. The configuration does not set
        // is_enabled, so the plan has to bring back the default, shown as false -> true.
        p.with([&](json& r) { r["runtime_sources"][s["id"].get<std::string>()]["is_enabled"] = false; });
      },
      .driftShows = "false -> true",
      .importID = [](const json& s) { return s["id"].get<std::string>(); },
      .exists = [&](FakePlatform& p, const json& s) { return !record(p, s).is_null(); },
  });
}

TEST_F(RuntimeSourceAcceptance, EachCredentialPlainAndWriteOnly) {
  struct Case {
    const char* attribute;
    std::string extra;
  } cases[] = {
      {"git_token", ""},
      {"ssh_private_key", ""},
      {"registry_password", "  registry_username = \"bot\"\n  registry_host = \"ghcr.io\"\n"},
  };
  for (const auto& c : cases) {
    // The write-only attribute is the plain name with _wo added, as in git_token_wo. The platform
    // keeps the secret under the plain name in both forms, so secrets() is always asked for that.
    const std::string plain = c.attribute, wo = plain + "_wo";
    SCOPED_TRACE(plain);
    source(c.extra + "  " + plain + " = \"first-value-1234\"\n");
    expectExit(tf->apply(), 0);
    EXPECT_EQ(secrets()[plain], "first-value-1234");
    EXPECT_NE(privateState().find("written_credentials"), std::string::npos);
    // Exit code 0 of a detailed plan means nothing to change, and 2 means changes are pending.
    // Here it shows that a credential just written does not cause another change.
    expectExit(tf->planDetailed(), 0);

    // The same credential write-only: written, never in plan or state.
    source(c.extra + "  " + wo + " = \"second-value-5678\"\n  credentials_wo_version = \"1\"\n");
    expectExit(tf->apply(), 0);
    EXPECT_EQ(secrets()[plain], "second-value-5678");
    EXPECT_EQ(tf->stateFile().find("second-value"), std::string::npos);
    expectExit(tf->planDetailed(), 0);
    // A new value alone plans nothing; a new version writes it.
    source(c.extra + "  " + wo + " = \"third-value-9012\"\n  credentials_wo_version = \"1\"\n");
    expectExit(tf->planDetailed(), 0);
    source(c.extra + "  " + wo + " = \"third-value-9012\"\n  credentials_wo_version = \"2\"\n");
    auto plan = tf->plan();
    // The new value is about to be written, yet the plan's output must not show it.
    EXPECT_FALSE(says(plan, "third-value")) << plan.text();
    expectExit(tf->apply(), 0);
    EXPECT_EQ(secrets()[plain], "third-value-9012");
    expectExit(tf->planDetailed(), 0);
    // Each case creates a source with the same name, so the old one is removed before the next
    // credential.
    expectExit(tf->destroy(), 0);
  }
}

TEST_F(RuntimeSourceAcceptance, DeployKeyRemovedOutsideTerraformIsWrittenAgain) {
  source("  ssh_private_key_wo = \"-----KEY-----\"\n  credentials_wo_version = \"1\"\n");
  expectExit(tf->apply(), 0);
  expectExit(tf->planDetailed(), 0);
  // Clears the secret and also the flags in the source's own record, so that both tell the same
  // story: the key is gone.
  platform.with([&](json& r) {
    r["runtime_source_secrets"][id()]["ssh_private_key"] = nullptr;
    r["runtime_sources"][id()]["credentials"] = {
        {"ssh_key_set", false}, {"known_hosts_set", false}, {"registry_password_set", false}};
  });
  // The configuration and credentials_wo_version are the same as before, so the pending change can
  // only come from the key missing on the platform.
  expectExit(tf->planDetailed(), 2);
  expectExit(tf->apply(), 0);
  EXPECT_EQ(secrets()["ssh_private_key"], "-----KEY-----");
  expectExit(tf->planDetailed(), 0);
}

TEST_F(RuntimeSourceAcceptance, ImportGivesNoCredentials) {
  const std::string sourceID = platform.newID();
  // Puts the source on the platform without Terraform. Its credentials say that a git token is
  // set, but the record does not hold the token's value.
  platform.put("runtime_sources", sourceID,
               {{"id", sourceID}, {"name", "team"}, {"kind", "git"}, {"scope", "organization"},
                {"url", "https://git.example/team.git"}, {"path", "runtimes"}, {"is_enabled", true},
                {"interval_minutes", 60}, {"status", "ok"}, {"problems", json::array()},
                {"credentials", {{"git", "token"}, {"git_username", "x-access-token"}, {"ssh_key_set", false},
                                 {"known_hosts_set", false}, {"registry_password_set", false}}}});
  // terraform import needs the resource block in the configuration before it runs.
  source("  git_token = \"tok-abcdefgh1234\"\n");
  // The import is given the name in another case instead of the ID; the check of id() below shows
  // that it found the right source.
  auto imported = tf->run({"import", "zerv_runtime_source.src", "TEAM"});
  expectExit(imported, 0);
  EXPECT_TRUE(says(imported, "Credentials not imported")) << imported.text();
  EXPECT_EQ(id(), sourceID);
  // Without this note the provider has no sign of having written the token, so the next plan shows
  // a change although the platform already has one.
  EXPECT_EQ(privateState().find("written_credentials"), std::string::npos);
  // The next apply writes the token of the configuration.
  expectExit(tf->planDetailed(), 2);
  expectExit(tf->apply(), 0);
  EXPECT_EQ(secrets()["git_token"], "tok-abcdefgh1234");
  expectExit(tf->planDetailed(), 0);
}

TEST_F(RuntimeSourceAcceptance, AFailedReadNowIsAWarning) {
  source("  sync_trigger = \"1\"\n");
  expectExit(tf->apply(), 0);
  // The source's repository starts refusing the platform: the change reads it (auth_failed) ...
  source("  sync_trigger = \"1\"\n", "https://git.example/auth-fail.git");
  // The trigger stays "1" and only the URL changes, so this read follows from the update itself.
  // The apply must still succeed, with the failure as a warning.
  auto changed = tf->apply();
  expectExit(changed, 0);
  EXPECT_TRUE(says(changed, "Runtime source not read")) << changed.text();
  // ... and a read now is answered 502 with the source.
  source("  sync_trigger = \"2\"\n", "https://git.example/auth-fail.git");
  // Now the URL stays and only the trigger changes, which asks for a read without any other
  // change.
  auto sync = tf->apply();
  expectExit(sync, 0);
  EXPECT_TRUE(says(sync, "Runtime source not read")) << sync.text();
  EXPECT_TRUE(says(sync, "authentication required")) << sync.text();
  // The failed read is kept in the state too, so configurations can use the status and the error.
  json v = tf->values("zerv_runtime_source.src");
  EXPECT_EQ(v["status"], "auth_failed");
  EXPECT_EQ(v["error"], "authentication required");
}

TEST_F(RuntimeSourceAcceptance, DataSourceByIDAndByName) {
  source("");
  // The source must exist before the data sources are added: their arguments are plain values, so
  // Terraform reads them already while planning.
  expectExit(tf->apply(), 0);
  const std::string sourceID = id();
  // configure() gets the resource again, since leaving it out would make the next apply destroy
  // it. The name TEAM checks that the lookup ignores case.
  configure("resource \"zerv_runtime_source\" \"src\" {\n  name = \"team\"\n  kind = \"git\"\n"
            "  url  = \"https://git.example/team.git\"\n}\n"
            "data \"zerv_runtime_source\" \"by_id\" { id = \"" + sourceID + "\" }\n"
            "data \"zerv_runtime_source\" \"by_name\" { name = \"TEAM\" }\n"
            "output \"versions\" { value = data.zerv_runtime_source.by_name.runtimes[0].versions[*].state }\n");
  expectExit(tf->apply(), 0);
  for (const char* ds : {"data.zerv_runtime_source.by_id", "data.zerv_runtime_source.by_name"}) {
    SCOPED_TRACE(ds);
    json v = tf->values(ds);
    EXPECT_EQ(v["id"], sourceID);
    EXPECT_EQ(v["name"], "team");
    EXPECT_EQ(v["runtimes"][0]["id"], "node-custom");
  }
  json out = tf->showJSON()["values"]["outputs"]["versions"]["value"];
  // Two plain strings in braces make a JSON array, not an object, so the order of the versions is
  // compared too.
  EXPECT_EQ(out, json({"deprecated", "eol"}));
}

}  // namespace
}  // namespace zervtest
