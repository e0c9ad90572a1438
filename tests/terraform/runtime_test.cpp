// zerv_runtime under the real Terraform CLI: manifest changes in place (YAML reformatted as JSON too),
// a new id replaces, refused manifests, a disabled runtime, import by id.
#include <string>

#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

// A text as an HCL string literal.
std::string hcl(const std::string& s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' || c == '"') out += '\\', out += c;
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if ((c == '$' || c == '%') && i + 1 < s.size() && s[i + 1] == '{') out += c, out += c;
    else out += c;
  }
  return out + "\"";
}

const std::string kYAML = "apiVersion: zerv/v1\nid: rt1\nname: First\ndescription: one\n";
const std::string kYAMLDescribed = "apiVersion: zerv/v1\nid: rt1\nname: First\ndescription: two\n";
// A manifest as the platform stores it: without surrounding white space.
std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  return b == std::string::npos ? "" : s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

const std::string kJSONTabs =
    "{\n\t\"apiVersion\": \"zerv/v1\",\n\t\"id\": \"rt1\",\n\t\"name\": \"First\",\n\t\"description\": \"two\"\n}";

class RuntimeAcceptance : public TerraformAcceptance {
 protected:
  void runtime(const std::string& manifest, const std::string& extra = "") {
    configure("resource \"zerv_runtime\" \"rt\" {\n  manifest = " + hcl(manifest) + "\n" + extra + "}\n");
  }
  static bool says(const TerraformCLI::Run& r, const std::string& text) {
    return r.text().find(text) != std::string::npos;
  }
};

TEST_F(RuntimeAcceptance, ChangesInPlaceUnlessTheManifestIDChanges) {
  const std::string files = "  files   = { Dockerfile = \"FROM node:20\\n\" }\n  regions = [\"r2\", \"r1\"]\n";
  struct Step {
    const char* what;
    std::string manifest;
    std::string extra;
    const char* summary;  // the plan's summary line
    const char* id;
  } steps[] = {
      {"create", kYAML, files, "1 to add, 0 to change, 0 to destroy", "rt1"},
      {"description", kYAMLDescribed, files, "0 to add, 1 to change, 0 to destroy", "rt1"},
      {"reformatted as JSON", kJSONTabs, files, "0 to add, 1 to change, 0 to destroy", "rt1"},
      {"disabled", kJSONTabs, files + "  enabled = false\n", "0 to add, 1 to change, 0 to destroy", "rt1"},
      {"a new id", "id: rt2\nname: Second\n", "", "1 to add, 0 to change, 1 to destroy", "rt2"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    runtime(s.manifest, s.extra);
    auto plan = tf->plan();
    expectExit(plan, 0);
    EXPECT_TRUE(says(plan, s.summary)) << plan.text();
    expectExit(tf->apply(), 0);
    expectExit(tf->planDetailed(), 0);
    json v = tf->values("zerv_runtime.rt");
    EXPECT_EQ(v["id"], s.id);
    EXPECT_EQ(v["manifest"], s.manifest);
    EXPECT_EQ(platform.record("runtimes", s.id)["manifest_source"], trimmed(s.manifest));
  }
  EXPECT_EQ(platform.record("runtimes", "rt1"), json());
  EXPECT_EQ(tf->values("zerv_runtime.rt")["versions"][0]["version"], "1.0");
  expectExit(tf->destroy(), 0);
  EXPECT_EQ(platform.record("runtimes", "rt2"), json());
}

// The manifest ends in a newline, as a heredoc's does, and the regions are not in the platform's order:
// the platform's forms of both must leave refresh, plan and import clean.
std::string runtimeBlock(const std::string& manifest) {
  const std::string text = manifest.ends_with("\n") ? manifest : manifest + "\n";
  return "resource \"zerv_runtime\" \"rt\" {\n  manifest = <<EOT\n" + text + "EOT\n  regions = [\"r2\", \"r1\"]\n}\n";
}

TEST_F(RuntimeAcceptance, Lifecycle) {
  auto record = [](FakePlatform& p, const json& s) { return p.record("runtimes", s.value("id", "")); };
  runLifecycle({
      .address = "zerv_runtime.rt",
      .create = runtimeBlock(kYAML),
      .created =
          [&](FakePlatform& p, const json& s) {
            EXPECT_EQ(record(p, s)["manifest_source"], trimmed(kYAML));
            EXPECT_EQ(record(p, s)["regions"], json({"r1", "r2"}));
            EXPECT_EQ(s["manifest"], kYAML);
            EXPECT_EQ(s["regions"], json({"r2", "r1"}));
          },
      .update = runtimeBlock(kJSONTabs),
      .updated = [&](FakePlatform& p, const json& s) { EXPECT_EQ(record(p, s)["manifest_source"], kJSONTabs); },
      .replace = runtimeBlock("id: rt2\nname: Second\n"),
      .replaceShows = "# zerv_runtime.rt must be replaced",
      .drift = [](FakePlatform& p, const json& s) {
        p.with([&](json& r) { r["runtimes"][s["id"].get<std::string>()]["is_enabled"] = false; });
      },
      .driftShows = "false -> true",
      .importID = [](const json& s) { return s["id"].get<std::string>(); },
      .exists = [&](FakePlatform& p, const json& s) { return !record(p, s).is_null(); },
  });
}

// A manifest built from a value known only at apply may bring a new id: the plan replaces the runtime
// (the apply cannot turn an update into a replacement), whether the id then changes or not.
TEST_F(RuntimeAcceptance, AManifestKnownOnlyAtApplyReplaces) {
  auto write = [&](const std::string& id) {
    configure("resource \"terraform_data\" \"id\" {\n  input = \"" + id +
              "\"\n}\nresource \"zerv_runtime\" \"rt\" {\n  manifest = \"id: ${terraform_data.id.output}\\nname: "
              "First\\n\"\n}\n");
  };
  write("rt1");
  expectExit(tf->apply(), 0);
  EXPECT_EQ(tf->values("zerv_runtime.rt")["id"], "rt1");
  expectNoChanges("after the create");

  struct Step {
    const char* what;
    const char* id;
  } steps[] = {{"a new id", "rt2"}, {"the same id again", "rt2"}};
  std::string input = "rt1";
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // The same id through another input: terraform_data's output is unknown again.
    input = input == s.id ? std::string(s.id) + " " : std::string(s.id);
    write(input);
    auto plan = tf->plan();
    expectExit(plan, 0);
    expectShows(plan, "# zerv_runtime.rt must be replaced");
    expectShows(plan, "# forces replacement");
    auto apply = tf->apply();
    expectExit(apply, 0);
    expectShows(apply, "1 added, 1 changed, 1 destroyed");  // terraform_data changes too
    EXPECT_EQ(tf->values("zerv_runtime.rt")["id"], s.id);
    EXPECT_FALSE(platform.record("runtimes", s.id).is_null());
    expectNoChanges(std::string("after ") + s.what);
  }
  EXPECT_TRUE(platform.record("runtimes", "rt1").is_null());
}

TEST_F(RuntimeAcceptance, RefusedManifestAndDisabledAtCreate) {
  runtime("description: nothing else\n");
  auto refused = tf->apply();
  expectExit(refused, 1);
  EXPECT_TRUE(says(refused, "Invalid runtime manifest")) << refused.text();
  EXPECT_TRUE(says(refused, "/id: is required")) << refused.text();
  EXPECT_TRUE(says(refused, "/name: is required")) << refused.text();
  EXPECT_TRUE(says(refused, "manifest")) << refused.text();

  runtime(kYAML, "  enabled = false\n");
  expectExit(tf->apply(), 0);
  EXPECT_EQ(tf->values("zerv_runtime.rt")["enabled"], false);
  EXPECT_EQ(platform.record("runtimes", "rt1")["is_enabled"], false);
  expectExit(tf->planDetailed(), 0);
}

TEST_F(RuntimeAcceptance, AFailedDisableKeepsTheRuntimeInState) {
  platform.server().once("PUT", "/api/runtimes/rt1", Reply::json(500, R"({"message":"disabling is broken"})"));
  runtime(kYAML, "  enabled = false\n");
  auto failed = tf->apply();
  expectExit(failed, 1);
  EXPECT_TRUE(says(failed, "Disable runtime failed")) << failed.text();
  EXPECT_EQ(tf->values("zerv_runtime.rt")["id"], "rt1");
  // Tainted: the next apply replaces it rather than registering rt1 a second time.
  auto again = tf->apply();
  expectExit(again, 0);
  EXPECT_TRUE(says(again, "1 added, 0 changed, 1 destroyed")) << again.text();
  EXPECT_EQ(platform.record("runtimes", "rt1")["is_enabled"], false);
}

TEST_F(RuntimeAcceptance, ImportByID) {
  platform.put("runtimes", "rt9",
               {{"id", "rt9"}, {"name", "Ninth"}, {"source", "custom"}, {"run_mode", "http"}, {"is_enabled", true},
                {"manifest_source", "id: rt9\nname: Ninth\n"}, {"files", json::object()}, {"regions", json::array()},
                {"projects_count", 0}, {"versions", json::array()}});
  runtime("id: rt9\nname: Ninth\n");
  expectExit(tf->run({"import", "zerv_runtime.rt", "rt9"}), 0);
  EXPECT_EQ(tf->values("zerv_runtime.rt")["manifest"], "id: rt9\nname: Ninth\n");
  expectExit(tf->planDetailed(), 0);
}

}  // namespace
}  // namespace zervtest
