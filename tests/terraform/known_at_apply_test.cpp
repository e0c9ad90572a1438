// Configuration checks of several resources under the real Terraform CLI, with a value that Terraform
// knows only at apply: validate and plan wait for it without a word, and the same value written
// literally is still judged.
#include <string>
#include <vector>

#include "testing/fake_platform_projects.hpp"
#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

// Each block holds VALUE where the value goes: first `terraform_data.v.output` of a terraform_data whose
// input is `input` (unknown until terraform_data is created), then `known` written in place. A rule may
// break on the value itself or on a companion it leaves out, so `known` may differ from `input` (null
// for a companion that is left out after all).
TEST_F(TerraformAcceptance, ChecksWaitForValuesKnownOnlyAtApply) {
  seedWebProject(platform);
  seedProduction(platform, "p1");
  auto runtimeSource = [](const std::string& lines) {
    return "resource \"zerv_runtime_source\" \"x\" {\n  name = \"team\"\n  kind = \"git\"\n"
           "  url  = \"https://git.example/team.git\"\n" + lines + "}\n";
  };
  auto envVar = [](const std::string& name, const std::string& lines) {
    return "resource \"zerv_env_var\" \"x\" {\n  project_id = \"p1\"\n  name       = \"" + name + "\"\n" + lines +
           "}\n";
  };
  struct Case {
    const char* what;
    std::string block;
    std::string input;  // HCL of terraform_data's input
    std::string known;  // HCL of the value written in place
    const char* shows;  // the summary of the known value's diagnostic
    bool warning = false;  // a warning (validate succeeds), not an error
    const char* detail = nullptr;  // where the summary is shared: the detail that names the attribute
  } cases[] = {
      {"production environment's branch",
       "resource \"zerv_environment\" \"x\" {\n  project_id = \"p1\"\n  name       = \"production\"\n"
       "  git_branch = VALUE\n}\n",
       "\"main\"", "\"main\"", "git_branch does not apply to production"},
      {"project's trigger list beside its primary trigger",
       "resource \"zerv_project\" \"x\" {\n  name      = \"api\"\n  type      = \"faas\"\n  runtime   = \"python\"\n"
       "  region_id = \"r1\"\n  trigger   = { type = \"http\" }\n  triggers  = VALUE\n}\n",
       "[{ type = \"http\" }]", "[{ type = \"http\" }]", "trigger and triggers both set"},
      {"OCI catalog's git ref",
       "resource \"zerv_runtime_source\" \"x\" {\n  name = \"team\"\n  kind = \"oci-catalog\"\n"
       "  url  = \"registry.example/team/catalog:1\"\n  ref  = VALUE\n}\n",
       "\"main\"", "\"main\"", "Not for an OCI catalog", false, "ref applies to a git source only."},
      {"runtime source's patch feed", runtimeSource("  patch_feed = VALUE\n"), "\"registry.example/team/feed:1\"",
       "\"registry.example/team/feed:1\"", "Missing public key"},
      {"runtime source's public key beside its patch feed",
       runtimeSource("  patch_feed = \"registry.example/team/feed:1\"\n  public_key = VALUE\n"), "\"PEM\"", "null",
       "Missing public key"},
      {"runtime source's registry user", runtimeSource("  registry_username = VALUE\n"), "\"bot\"", "\"bot\"",
       "Incomplete registry credentials"},
      {"runtime source's registry password beside its user",
       runtimeSource("  registry_username = \"bot\"\n  registry_password = VALUE\n"), "\"secret\"", "null",
       "Incomplete registry credentials"},
      {"runtime source's git user", runtimeSource("  git_username = VALUE\n"), "\"bot\"", "\"bot\"",
       "git_username without a token"},
      {"runtime source's known hosts", runtimeSource("  ssh_known_hosts = VALUE\n"),
       "\"git.example ssh-ed25519 AAAA\"", "\"git.example ssh-ed25519 AAAA\"", "ssh_known_hosts without a deploy key"},
      {"runtime source's credentials version", runtimeSource("  credentials_wo_version = VALUE\n"), "\"1\"", "\"1\"",
       "credentials_wo_version without a _wo credential", true},
      {"domain's certificate",
       "resource \"zerv_domain\" \"x\" {\n  project_id  = \"p1\"\n  domain      = \"app.example.com\"\n"
       "  certificate = VALUE\n}\n",
       "\"CERT\"", "\"CERT\"", "certificate given without tls_mode custom"},
      {"plain variable's write-only value", envVar("TOKEN", "  secret     = false\n  value_wo   = VALUE\n"), "\"s\"",
       "\"s\"", "value_wo needs secret = true"},
      {"variable's write-only version",
       envVar("GREETING", "  value            = \"hello\"\n  value_wo_version = VALUE\n"), "\"1\"", "\"1\"",
       "value_wo_version without value_wo", true},
      {"plain variable's reference", envVar("DB", "  secret     = false\n  reference  = VALUE\n"),
       "{ store = \"vault\", path = \"db/password\" }", "{ store = \"vault\", path = \"db/password\" }",
       "A reference is a secret variable"},
      {"environment secret's write-only version",
       "resource \"zerv_environment_secret\" \"x\" {\n  project_id       = \"p1\"\n  environment      = \"staging\"\n"
       "  name             = \"TOKEN\"\n  value            = \"s\"\n  value_wo_version = VALUE\n}\n",
       "\"1\"", "\"1\"", "value_wo_version without value_wo", true},
      {"library model's revision",
       "resource \"zerv_model_service\" \"x\" {\n  model_id  = \"m1\"\n  region_id = \"r1\"\n  revision  = VALUE\n}\n",
       "\"main\"", "\"main\"", "revision without hub_id"},
  };
  auto with = [](std::string block, const std::string& value) {
    block.replace(block.find("VALUE"), 5, value);
    return block;
  };
  auto quiet = [](const TerraformCLI::Run& r, const char* step) {
    EXPECT_EQ(r.exit, 0) << step << ":\n" << r.text();
    EXPECT_FALSE(contains(r.text(), "Error:") || contains(r.text(), "Warning:")) << step << ":\n" << r.text();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    configure("resource \"terraform_data\" \"v\" {\n  input = " + c.input + "\n}\n" +
              with(c.block, "terraform_data.v.output"));
    quiet(tf->validate(), "validate");
    auto plan = tf->plan();
    quiet(plan, "plan");
    expectShows(plan, "2 to add");

    configure(with(c.block, c.known));
    auto judged = tf->validate();
    expectExit(judged, c.warning ? 0 : 1);
    expectShows(judged, std::string(c.warning ? "Warning: " : "Error: ") + c.shows);
    if (c.detail) {
      EXPECT_TRUE(contains(unwrapped(judged.text()), c.detail)) << judged.text();
    }
  }
  EXPECT_EQ(platform.writes(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zervtest
