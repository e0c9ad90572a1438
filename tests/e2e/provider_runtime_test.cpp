// zerv_runtime end to end against the shared fake platform: manifest changes in place or by
// replacement, refused manifests, a disabled runtime (also when disabling fails), import by id.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "testing/driver/plugin_driver.hpp"
#include "testing/fake_platform.hpp"
#include "tests/e2e/provider_fixture.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

const std::string kYAML = "apiVersion: zerv/v1\nid: rt1\nname: First\ndescription: one\n";
const std::string kYAMLDescribed = "apiVersion: zerv/v1\nid: rt1\nname: First\ndescription: two\n";
const std::string kJSONTabs =
    "{\n\t\"apiVersion\": \"zerv/v1\",\n\t\"id\": \"rt1\",\n\t\"name\": \"First\",\n\t\"description\": \"two\"\n}";
const std::string kOtherID = "apiVersion: zerv/v1\nid: rt2\nname: Second\n";

// A text as the platform stores a manifest: without surrounding white space.
std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  return b == std::string::npos ? "" : s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

class ProviderRuntime : public ProviderE2E {
 protected:
  ProviderRuntime() : ProviderE2E("zerv_runtime", "rt") {}
  Configuration cfg(const json& body) {
    return Configuration{
        .provider = json{{"api_url", platform.url()}, {"token", "t"}, {"poll_interval", "10ms"}}.dump(),
        .resources = {{"zerv_runtime", "rt", body.dump()}}};
  }
  static Value text(const std::string& s) { return Value::StringVal(s); }

};

TEST_F(ProviderRuntime, ManifestChangesUpdateInPlaceUnlessTheIDChanges) {
  const json files = {{"Dockerfile", "FROM node:20\n"}};
  struct Step {
    const char* what;
    json body;
    Action action;
    const char* id;       // the runtime in state and on the platform afterwards
    const char* regions;  // "regions" of the request that made the step, as JSON text; nullptr: not sent
  } steps[] = {
      {"create", {{"manifest", kYAML}, {"files", files}, {"regions", {"r2", "r1"}}}, Action::Create, "rt1",
       R"(["r2","r1"])"},
      {"description", {{"manifest", kYAMLDescribed}, {"files", files}, {"regions", {"r2", "r1"}}}, Action::Update,
       "rt1", R"(["r2","r1"])"},
      {"the same manifest as JSON", {{"manifest", kJSONTabs}, {"files", files}, {"regions", {"r2", "r1"}}},
       Action::Update, "rt1", R"(["r2","r1"])"},
      {"disabled", {{"manifest", kJSONTabs}, {"files", files}, {"regions", {"r2", "r1"}}, {"enabled", false}},
       Action::Update, "rt1", R"(["r2","r1"])"},
      // Every region again: null, which is not the empty list.
      {"files and regions removed", {{"manifest", kJSONTabs}, {"enabled", false}}, Action::Update, "rt1", "null"},
      {"a new id", {{"manifest", kOtherID}}, Action::DeleteThenCreate, "rt2", nullptr},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    Configuration c = cfg(s.body);
    EXPECT_EQ(action(c), s.action);
    ok(tf->apply(c));
    // The platform holds the manifest trimmed and the regions in its own order: a refresh keeps the
    // configured forms, and the plan changes nothing.
    ok(tf->refresh(c));
    EXPECT_TRUE(noChange(*tf, c));
    EXPECT_EQ(attr("id"), text(s.id));
    EXPECT_EQ(attr("manifest"), text(s.body["manifest"]));
    if (s.body.contains("regions")) {
      EXPECT_EQ(attr("regions"), Value::ListVal(framework::Type::String(), {text("r2"), text("r1")}));
    }
    json rec = platform.record("runtimes", s.id);
    if (!rec.is_object()) {
      ADD_FAILURE() << "no runtime " << s.id << " on the platform";
      continue;
    }
    EXPECT_EQ(rec["manifest_source"], trimmed(s.body["manifest"]));
    EXPECT_EQ(rec["is_enabled"], s.body.value("enabled", true));
    EXPECT_EQ(rec["files"], s.body.value("files", json::object()));
    auto written = s.action == Action::Update ? platform.bodies("PUT", std::string("/api/runtimes/") + s.id)
                                              : platform.bodies("POST", "/api/runtimes");
    if (written.empty()) {
      ADD_FAILURE() << "no write";
      continue;
    }
    const json& sent = written.back();
    if (s.regions == nullptr) {
      EXPECT_FALSE(sent.contains("regions")) << sent;
      EXPECT_EQ(rec["regions"], json::array());
    } else {
      EXPECT_EQ(sent.value("regions", json("not sent")), json::parse(s.regions)) << sent;
    }
  }
  EXPECT_TRUE(platform.record("runtimes", "rt1").is_null());
  EXPECT_EQ(attr("name"), text("Second"));
  EXPECT_EQ(attr("source"), text("custom"));
  EXPECT_EQ(attr(Path::Root("versions").at(0).attribute("version")), text("1.0"));
  EXPECT_TRUE(attr("files").isNull());
  EXPECT_TRUE(attr("regions").isNull());
}

TEST_F(ProviderRuntime, RefusedManifestIsReportedOnTheManifestLineByLine) {
  Diagnostics d = tf->apply(cfg({{"manifest", "description: nothing else\n"}}));
  ASSERT_TRUE(d.hasError());
  const framework::Diagnostic* found = nullptr;
  for (const auto& x : d)
    if (x.summary == "Invalid runtime manifest") found = &x;
  ASSERT_NE(found, nullptr) << d.toString();
  EXPECT_EQ(found->detail, "/id: is required\n/name: is required");
  EXPECT_EQ(found->path, Path::Root("manifest"));
  EXPECT_EQ(tf->state().count(address()), 0u);
}

TEST_F(ProviderRuntime, DisabledAtCreateAndAFailedDisableKeepsTheRegisteredRuntime) {
  platform.server().once("PUT", "/api/runtimes/rt1", Reply::json(500, R"({"message":"disabling is broken"})"));
  Configuration c = cfg({{"manifest", kYAML}, {"enabled", false}});
  Diagnostics d = tf->apply(c);
  ASSERT_TRUE(d.hasError());
  EXPECT_NE(d.toString().find("Disable runtime failed"), std::string::npos) << d.toString();
  // The registered runtime is in state (tainted), as the platform reports it.
  EXPECT_EQ(attr("id"), text("rt1"));
  EXPECT_EQ(attr("enabled"), Value::BoolVal(true));

  // The next apply replaces it instead of registering the same id again.
  EXPECT_EQ(action(c), Action::DeleteThenCreate);
  ok(tf->apply(c));
  EXPECT_EQ(attr("enabled"), Value::BoolVal(false));
  EXPECT_EQ(platform.record("runtimes", "rt1")["is_enabled"], false);
  EXPECT_TRUE(noChange(*tf, c));
}

TEST_F(ProviderRuntime, ImportByIDAndADeleteRefusedWhileProjectsUseIt) {
  platform.put("runtimes", "rt9",
               {{"id", "rt9"}, {"name", "Ninth"}, {"source", "custom"}, {"run_mode", "exec"}, {"is_enabled", true},
                {"manifest_source", "id: rt9\nname: Ninth"}, {"files", json::object()}, {"regions", {"r1", "r2"}},
                {"projects_count", 2}, {"versions", json::array({{{"version", "1"}, {"is_default", true}, {"built", true},
                                                                 {"image", "reg/rt9:1"}}})}});
  // The state holds the platform's forms; the configuration writes the manifest as a heredoc does (with
  // its last newline) and the regions in another order: the same runtime, nothing to change.
  Configuration c = cfg({{"manifest", "id: rt9\nname: Ninth\n"}, {"regions", {"r2", "r1"}}});
  ok(tf->importResource(c, address(), "rt9"));
  EXPECT_EQ(attr("manifest"), text("id: rt9\nname: Ninth"));
  EXPECT_EQ(attr("run_mode"), text("exec"));
  EXPECT_EQ(attr(Path::Root("versions").at(0).attribute("image")), text("reg/rt9:1"));
  EXPECT_TRUE(noChange(*tf, c));
  ok(tf->refresh(c));
  EXPECT_TRUE(noChange(*tf, c));

  Diagnostics d = tf->destroy(c);
  ASSERT_TRUE(d.hasError());
  EXPECT_NE(d.toString().find("Delete runtime failed"), std::string::npos) << d.toString();
  EXPECT_NE(d.toString().find("used by 2 project(s)"), std::string::npos) << d.toString();
  EXPECT_FALSE(platform.record("runtimes", "rt9").is_null());

  // Gone outside Terraform: the delete counts as done.
  platform.erase("runtimes", "rt9");
  ok(tf->destroy(c));
}

}  // namespace
}  // namespace zervtest
