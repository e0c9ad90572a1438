// zerv_runtime_source end to end against the shared fake platform: every credential in plain and
// write-only form, credentials removed outside Terraform, import, failed reads as warnings, and the
// data source of the same name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/driver/plugin_driver.hpp"
#include "testing/fake_platform.hpp"
#include "tests/e2e/provider_fixture.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

// Drives the provider through validate, plan, apply, refresh, import and destroy, and compares the
// outcome in the Terraform state, the provider's private data and the fake platform's records.
// cfg() completes a test's settings to a valid git source, so a test names just what it is about.
// tf is the current Terraform with its state, while the platform outlives it: putting a new
// Terraform in tf drops the state but not the platform's records. Within a test the order of steps
// matters, because later plans start from the state that earlier applies left.
bool hasDiag(const Diagnostics& d, const std::string& summary) {
  for (const auto& x : d)
    if (x.summary == summary) return true;
  return false;
}

class ProviderRuntimeSource : public ProviderE2E {
 protected:
  // The same type and label as the resource in cfg(), so that address() and attr() find what cfg()
  // declares.
  ProviderRuntimeSource() : ProviderE2E("zerv_runtime_source", "src") {}
  std::string providerJSON() {
    return json{{"api_url", platform.url()}, {"token", "t"}, {"poll_interval", "10ms"}}.dump();
  }
  // emplace adds a key only when it is absent, so a body with kind oci-catalog keeps it and still
  // gets the default name and url. An empty body arrives as null, which emplace turns into an
  // object. The body is a copy, so callers can go on changing theirs.
  Configuration cfg(json body) {
    body.emplace("name", "team");
    body.emplace("kind", "git");
    body.emplace("url", "https://git.example/team.git");
    return Configuration{.provider = providerJSON(), .resources = {{"zerv_runtime_source", "src", body.dump()}}};
  }
  // Reads the id from the state of tf, so a source must have been applied or imported there first.
  std::string id() { return attr("id").asString(); }
  // The platform keeps credentials in a record of their own under the source's id. This shows what
  // was really received, also for write-only values that the state holds as null.
  json secrets() { return platform.record("runtime_source_secrets", id()); }
  // What the provider stores beside the attributes. The tests look for written_credentials in it:
  // present after an apply with a plain credential, absent after an import.
  std::string privateData() { return tf->state()[address()].privateData; }

};

// The configuration checks and the two conflicts among credentials, each diagnostic as its severity
// (E or W), the attribute it is on and its summary, in the order reported.
TEST_F(ProviderRuntimeSource, ConfigurationChecks) {
  const std::string conflict = "Invalid Attribute Combination";
  struct Case {
    json body;
    // Empty means no diagnostic at all, warnings included. A single setting can give two entries:
    // ssh_known_hosts on an OCI catalog is refused for the kind and again for the absent deploy
    // key.
    std::vector<std::string> want;
  } cases[] = {
      {{{"ref", "main"}, {"path", "rt"}, {"ssh_private_key", "k"}, {"ssh_known_hosts", "h"}}, {}},
      {{{"kind", "oci-catalog"}, {"ref", "main"}, {"ssh_known_hosts", "h"}},
       {"E .ref Not for an OCI catalog", "E .ssh_known_hosts Not for an OCI catalog",
        "E .ssh_known_hosts ssh_known_hosts without a deploy key"}},
      {{{"kind", "oci-catalog"},
        {"path", "p"},
        {"git_token_wo", "t"},
        {"git_username", "u"},
        {"ssh_private_key_wo", "k"}},
       {"E .git_token_wo " + conflict, "E .path Not for an OCI catalog", "E .git_token_wo Not for an OCI catalog",
        "E .git_username Not for an OCI catalog", "E .ssh_private_key_wo Not for an OCI catalog"}},
      // A kind not known yet: nothing to say about git-only settings.
      {{{"kind", "${unknown}"}, {"ref", "main"}}, {}},
      {{{"patch_feed", "reg/feed:1"}}, {"E .patch_feed Missing public key"}},
      {{{"patch_feed", "reg/feed:1"}, {"public_key", "PEM"}}, {}},
      {{{"registry_username", "bot"}}, {"E .registry_username Incomplete registry credentials"}},
      {{{"registry_password_wo", "pw"}}, {"E .registry_username Incomplete registry credentials"}},
      {{{"registry_username", "bot"}, {"registry_password", "pw"}, {"registry_password_wo", "pw"}},
       {"E .registry_password " + conflict}},
      {{{"git_username", "u"}}, {"E .git_username git_username without a token"}},
      {{{"git_username", "u"}, {"git_token_wo", "t"}}, {}},
      {{{"ssh_known_hosts", "h"}, {"ssh_private_key_wo", "k"}}, {}},
      {{{"git_token", "t"}, {"ssh_private_key", "k"}}, {"E .git_token " + conflict}},
      {{{"git_token", "t"}, {"credentials_wo_version", "1"}},
       {"W .credentials_wo_version credentials_wo_version without a _wo credential"}},
      {{{"git_token_wo", "t"}, {"credentials_wo_version", "1"}}, {}},
  };
  for (const auto& c : cases) {
    Diagnostics d = tf->validate(cfg(c.body));
    std::vector<std::string> got;
    // The whole list is compared, so an extra, absent or reordered diagnostic fails the case. One
    // without an attribute would show as two spaces between the letter and the summary.
    for (const auto& x : d)
      got.push_back(std::string(x.isError() ? "E " : "W ") + (x.path ? x.path->toString() : "") + " " + x.summary);
    EXPECT_EQ(got, c.want) << c.body << "\n" << d.toString();
  }
}

// Takes each credential through create, unchanged plan, new value and destroy, once per form. The
// forms differ in what triggers the second write: the value itself for the plain attribute,
// credentials_wo_version for the write-only one.
TEST_F(ProviderRuntimeSource, EachCredentialPlainAndWriteOnly) {
  struct Case {
    const char* attribute;  // the plain attribute; its _wo twin is attribute + "_wo"
    const char* secret;     // where the platform keeps it
    // registry_password is refused by validation without registry_username, so its case brings one
    // along.
    json extra;             // what the credential needs beside it
  } cases[] = {
      {"git_token", "git_token", json::object()},
      {"ssh_private_key", "ssh_private_key", json::object()},
      {"registry_password", "registry_password", {{"registry_username", "bot"}, {"registry_host", "ghcr.io"}}},
  };
  for (const auto& c : cases) {
    const std::string plain = c.attribute, wo = plain + "_wo";
    {
      SCOPED_TRACE(plain);
      // Each form starts without state, so its first apply is a create and not an update of the
      // previous round's source.
      tf = std::make_unique<Terraform>(Terraform::Options{.binary = binary});
      json body = c.extra;
      body[plain] = "first-value-1234";
      ok(tf->apply(cfg(body)));
      EXPECT_EQ(secrets()[c.secret], "first-value-1234");
      EXPECT_EQ(attr(plain.c_str()), Value::StringVal("first-value-1234"));
      EXPECT_NE(privateData().find("written_credentials"), std::string::npos) << privateData();
      EXPECT_TRUE(noChange(*tf, cfg(body)));
      body[plain] = "second-value-5678";
      EXPECT_EQ(action(cfg(body)), Action::Update);
      ok(tf->apply(cfg(body)));
      EXPECT_EQ(secrets()[c.secret], "second-value-5678");
      EXPECT_TRUE(noChange(*tf, cfg(body)));
      // Removes the source before the next round creates another one with the name team.
      ok(tf->destroy(cfg(body)));
    }
    {
      SCOPED_TRACE(wo);
      tf = std::make_unique<Terraform>(Terraform::Options{.binary = binary});
      json body = c.extra;
      body[wo] = "first-value-1234";
      body["credentials_wo_version"] = "1";
      ok(tf->apply(cfg(body)));
      EXPECT_EQ(secrets()[c.secret], "first-value-1234");
      EXPECT_TRUE(attr(wo.c_str()).isNull());
      // Searches the whole state text and not just the attribute, so a copy of the secret under
      // another key fails too.
      EXPECT_EQ(tf->state()[address()].stateJSON.find("first-value"), std::string::npos);
      // A new write-only value alone plans nothing; a new version writes it.
      body[wo] = "second-value-5678";
      EXPECT_TRUE(noChange(*tf, cfg(body)));
      body["credentials_wo_version"] = "2";
      Plan p = tf->plan(cfg(body));
      EXPECT_NE(p.find(address()), nullptr);
      // EXPECT_NE does not end the test, so this keeps the lines below from using a null pointer.
      // The remaining credentials still run.
      if (p.find(address()) == nullptr) continue;
      EXPECT_EQ(p.find(address())->action, Action::Update);
      // The planned values must not show the new secret either, although the plan is caused by it
      // being rewritten.
      EXPECT_EQ(p.find(address())->after.goString().find("second-value"), std::string::npos);
      ok(tf->apply(cfg(body)));
      EXPECT_EQ(secrets()[c.secret], "second-value-5678");
      EXPECT_TRUE(noChange(*tf, cfg(body)));
      ok(tf->destroy(cfg(body)));
    }
  }
}

TEST_F(ProviderRuntimeSource, DeployKeyRemovedOutsideTerraformIsWrittenAgain) {
  json body = {{"ssh_private_key_wo", "-----KEY-----"}, {"credentials_wo_version", "1"}};
  ok(tf->apply(cfg(body)));
  EXPECT_TRUE(attr("path").isNull()) << "the platform's default path keeps the unset path null";
  // Ends the test if the key never arrived, since removing it would then prove nothing.
  ASSERT_EQ(secrets()["ssh_private_key"], "-----KEY-----");
  // Clears both places: the secret itself, which the last checks read again, and the flags in the
  // source's record that say which credentials are set.
  platform.with([&](json& r) {
    r["runtime_source_secrets"][id()]["ssh_private_key"] = nullptr;
    r["runtime_sources"][id()]["credentials"] = {
        {"ssh_key_set", false}, {"known_hosts_set", false}, {"registry_password_set", false}};
  });
  // The configuration is the one already applied, with credentials_wo_version still 1, so the
  // update can come only from the change on the platform.
  EXPECT_EQ(action(cfg(body)), Action::Update);
  ok(tf->apply(cfg(body)));
  EXPECT_EQ(secrets()["ssh_private_key"], "-----KEY-----");
  EXPECT_EQ(attr(Path::Root("credentials").attribute("ssh_key_set")), Value::BoolVal(true));
  EXPECT_TRUE(noChange(*tf, cfg(body)));
}

// One body is changed step by step, and sync_trigger counts from 1 to 4. Whether the url, the
// trigger or both differ from the previous apply decides whether the source is updated, read now
// or both.
TEST_F(ProviderRuntimeSource, SettingsReadNowAndFailedReads) {
  json body = {{"git_token", "tok-abcdefgh1234"}, {"public_key", "PEM\n"}};
  ok(tf->apply(cfg(body)));
  EXPECT_EQ(attr("public_key"), Value::StringVal("PEM\n"));
  EXPECT_EQ(attr("status"), Value::StringVal("ok"));
  // The hint ends in the last four characters of the token: tok-abcdefgh1234 gives 1234 after the
  // dots.
  EXPECT_EQ(attr(Path::Root("credentials").attribute("git_token_hint")), Value::StringVal("••••1234"));
  EXPECT_TRUE(attr("git_username").isNull());
  EXPECT_TRUE(noChange(*tf, cfg(body)));

  // Only sync_trigger: no update, a read now.
  body["sync_trigger"] = "1";
  // Counted just before the apply, so the comparison below covers this apply alone and not the
  // requests of the create.
  const auto puts = platform.count("PUT", "/api/runtime-sources/");
  ok(tf->apply(cfg(body)));
  EXPECT_EQ(platform.count("PUT", "/api/runtime-sources/"), puts);
  EXPECT_EQ(platform.count("POST", "/api/runtime-sources/" + id() + "/sync"), 1u);

  // A read now that fails on the platform (502 with the source) is a warning, and the state says why.
  body["url"] = "https://git.example/auth-fail.git";
  body["sync_trigger"] = "2";
  ok(tf->apply(cfg(body)));  // the update reads the source: auth_failed
  // The url stays as it is now, so the new trigger value alone causes the read, as in the first
  // sync_trigger step.
  body["sync_trigger"] = "3";
  Diagnostics d = tf->apply(cfg(body));
  // ok() lets warnings pass. Together with the next check it shows that the failed read is
  // reported without failing the apply.
  ok(d);
  EXPECT_TRUE(hasDiag(d, "Runtime source not read")) << d.toString();
  EXPECT_EQ(attr("status"), Value::StringVal("auth_failed"));
  EXPECT_EQ(attr("error"), Value::StringVal("authentication required"));

  // A read already running.
  platform.server().once("POST", "/api/runtime-sources/" + id() + "/sync",
                         Reply::json(409, R"({"message":"a read is running"})"));
  // A new value is needed to request a read at all; that request then meets the 409 prepared
  // above.
  body["sync_trigger"] = "4";
  Diagnostics running = tf->apply(cfg(body));
  ok(running);
  EXPECT_TRUE(hasDiag(running, "Runtime source read running")) << running.toString();

  // Some manifests refused.
  body["url"] = "https://git.example/partial.git";
  // sync_trigger stays at 4, so this warning comes with the update to the new url and not with a
  // requested read.
  Diagnostics partial = tf->apply(cfg(body));
  ok(partial);
  EXPECT_TRUE(hasDiag(partial, "Runtime manifests refused")) << partial.toString();
  // The list of refused manifests is cut short, and the rest is given as a number.
  EXPECT_NE(partial.toString().find("… and 2 more"), std::string::npos) << partial.toString();
}

TEST_F(ProviderRuntimeSource, ImportHoldsNoCredentials) {
  ok(tf->apply(cfg({{"git_token", "tok-abcdefgh1234"}})));
  const std::string sourceID = id();
  auto fresh = std::make_unique<Terraform>(Terraform::Options{.binary = binary});
  // TEAM finds the source named team: the import looks up names without regard to case, and the
  // state gets the id.
  Diagnostics d = fresh->importResource(cfg({{"git_token", "tok-abcdefgh1234"}}), address(), "TEAM");
  ok(d);
  EXPECT_TRUE(hasDiag(d, "Credentials not imported")) << d.toString();
  EXPECT_EQ(attr(Path::Root("id"), fresh.get()), Value::StringVal(sourceID));
  EXPECT_EQ(fresh->state()[address()].privateData.find("written_credentials"), std::string::npos);
  // The token is not in state: the next apply writes it.
  EXPECT_EQ(action(cfg({{"git_token", "tok-abcdefgh1234"}})), Action::NoOp) << "the first Terraform is unchanged";
  // action() plans with tf, so the imported state must take its place first. The same
  // configuration that gave NoOp now gives Update.
  tf = std::move(fresh);
  EXPECT_EQ(action(cfg({{"git_token", "tok-abcdefgh1234"}})), Action::Update);

  std::string catalog;
  // The catalog's id is not known beforehand, so it is found by its is_default flag; a record
  // without the flag counts as false.
  platform.with([&](json& r) {
    for (const auto& [k, v] : r["runtime_sources"].items())
      if (v.value("is_default", false)) catalog = k;
  });
  auto other = std::make_unique<Terraform>(Terraform::Options{.binary = binary});
  Diagnostics refused = other->importResource(cfg({}), address(), catalog);
  EXPECT_TRUE(hasDiag(refused, "Zerv's catalog cannot be imported")) << refused.toString();
}

// After an import the state holds the platform's texts; a configuration that writes one of them with
// other surrounding blanks or line ends changes nothing.
TEST_F(ProviderRuntimeSource, ImportedTextsWrittenAnotherWay) {
  // Together with the name and url from cfg() this sets each text that is rewritten below. The key
  // has a line break inside, so its CRLF form differs within the text and not just at the end.
  const json settings = {{"ref", "main"},           {"path", "rt"},
                         {"public_key", "PEM\nKEY"}, {"patch_feed", "reg.example/feed:1"},
                         {"registry_host", "reg.example"}};
  ok(tf->apply(cfg(settings)));
  Terraform other(Terraform::Options{.binary = binary});
  ok(other.importResource(cfg(settings), address(), "team"));
  // The unchanged forms must plan nothing first; otherwise a failure below would not point to the
  // rewritten text.
  EXPECT_TRUE(noChange(other, cfg(settings)));
  const std::pair<const char*, const char*> forms[] = {
      {"name", " team"},
      {"url", "https://git.example/team.git\n"},
      {"ref", "main "},
      {"path", "\trt"},
      {"public_key", "PEM\r\nKEY\r\n"},
      {"patch_feed", " reg.example/feed:1 "},
      {"registry_host", "reg.example\n"},
  };
  // Rewrites one text at a time on a fresh copy and only plans, so each form is compared with the
  // same imported state.
  for (const auto& [attribute, form] : forms) {
    SCOPED_TRACE(attribute);
    json body = settings;
    body[attribute] = form;
    EXPECT_TRUE(noChange(other, cfg(body)));
  }
}

TEST_F(ProviderRuntimeSource, DataSourceByIDAndByName) {
  ok(tf->apply(cfg({})));
  const std::string sourceID = id();
  // Uses refresh because this configuration leaves out the managed source, which an apply would
  // delete. A failed read gives a default Value, so callers can still look at the diagnostics.
  auto read = [&](const json& body) {
    Configuration c{.provider = providerJSON(), .data = {{"zerv_runtime_source", "s", body.dump()}}};
    Diagnostics d = tf->refresh(c);
    auto it = tf->dataValues().find("data.zerv_runtime_source.s");
    return std::make_pair(d, it == tf->dataValues().end() ? Value() : it->second);
  };
  // A path that is not there gives a default Value, so the comparison fails instead of an empty
  // result being dereferenced.
  auto at = [](const Value& v, const Path& p) {
    auto x = framework::valueAt(v, p);
    return x ? *x : Value();
  };
  for (const json& ref : {json{{"id", sourceID}}, json{{"name", "TEAM"}}}) {
    SCOPED_TRACE(ref.dump());
    auto [d, v] = read(ref);
    ok(d);
    EXPECT_EQ(at(v, Path::Root("id")), Value::StringVal(sourceID));
    EXPECT_EQ(at(v, Path::Root("name")), Value::StringVal("team"));
    EXPECT_EQ(at(v, Path::Root("is_default")), Value::BoolVal(false));
    Path rt = Path::Root("runtimes").at(0);
    EXPECT_EQ(at(v, rt.attribute("id")), Value::StringVal("node-custom"));
    EXPECT_EQ(at(v, rt.attribute("state")), Value::StringVal("deprecated"));
    EXPECT_EQ(at(v, rt.attribute("versions").at(0).attribute("state")), Value::StringVal("deprecated"));
    EXPECT_EQ(at(v, rt.attribute("versions").at(1).attribute("state")), Value::StringVal("eol"));
  }
  auto [cd, catalog] = read({{"name", "zerv CATALOG"}});
  ok(cd);
  EXPECT_EQ(at(catalog, Path::Root("is_default")), Value::BoolVal(true));
  EXPECT_TRUE(at(catalog, Path::Root("credentials")).isKnown());

  auto [missing, none] = read({{"name", "nope"}});
  EXPECT_TRUE(hasDiag(missing, "Read runtime source failed")) << missing.toString();
  // Comes last because it affects every later read. The source team still exists, so the different
  // diagnostic is due to the feature being off and not to a missing name.
  platform.setFeature("runtime_sources", false);
  auto [old, nothing] = read({{"name", "team"}});
  EXPECT_TRUE(hasDiag(old, "Runtime sources not available")) << old.toString();
}

}  // namespace
}  // namespace zervtest
