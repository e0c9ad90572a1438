// The provider as Terraform sees it: where its configuration comes from, how its diagnostics read, the
// debug mode, its schema, installation from the implied local mirror, and the zerv_region data source.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// With no arguments the data source picks the only active region, so a plan or apply of this block
// needs a configured provider and a request to the platform.
const char* kRegion = "data \"zerv_region\" \"r\" {}\n";

// Takes the newest request the fake platform has recorded, from whichever run sent it, and gives
// "" when there is none. A caller must first check that its own run sent something, or it reads
// the header of an earlier run.
std::string lastAuthorization(FakePlatform& p) {
  auto reqs = p.server().requests();
  return reqs.empty() ? std::string() : reqs.back().header.get("Authorization");
}

// Terraform's diagnostics as one line: the box's bars left out and the wrapped lines joined.
std::string oneLine(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bar is three bytes in UTF-8. Adding 2 here and 1 in the loop header steps over all of
    // them. Close to the end of the text compare() looks at the shorter rest, which cannot match.
    if (text.compare(i, 3, "\u2502") == 0) {
      i += 2;
      continue;
    }
    const bool blank = text[i] == ' ' || text[i] == '\n' || text[i] == '\t';
    // Leading blanks are dropped and a run of blanks becomes one space, even with a bar in the
    // middle: "not to", newline, bar, space, "http" gives "not to http".
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : text[i];
  }
  return out;
}

TEST_F(TerraformAcceptance, ProviderConfigurationSources) {
  // The contexts work and other both point at the fake platform and differ only in their token, so
  // the token received tells which context was used. The context prod names another server, for
  // the cases where URL and context disagree.
  const std::string file = (tf->root() / "zerv.yaml").string();
  std::ofstream(file) << "current_context: work\ncontexts:\n  work:\n    api_url: " << platform.url()
                      << "\n    token: file-token\n  other:\n    api_url: " << platform.url()
                      << "\n    token: other-token\n  prod:\n    api_url: https://prod.zerv.example\n"
                      << "    token: prod-token\n";
  // A context's token goes to its own server only, whatever another source names.
  const std::string notForThisServer = "the context belongs to https://prod.zerv.example/api, not to " +
                                       platform.url() + "/api.";
  struct Case {
    const char* what;
    std::string provider;  // the provider block's body
    TerraformCLI::Env env;
    std::string authorization;  // "" : the plan fails
    std::string error = {};
  } cases[] = {
      {"the block wins over the environment",
       "  api_url = \"" + platform.url() + "\"\n  token   = \"block-token\"\n",
       {{"ZERV_API_URL", "http://127.0.0.1:1"}, {"ZERV_TOKEN", "env-token"}, {"ZERV_CONFIG", file}},
       "Bearer block-token"},
      {"the environment wins over the file",
       "",
       {{"ZERV_API_URL", platform.url()}, {"ZERV_TOKEN", "env-token"}, {"ZERV_CONFIG", file}},
       "Bearer env-token"},
      {"the file's current context", "", {{"ZERV_CONFIG", file}}, "Bearer file-token"},
      {"the file's context named in the block", "  context = \"other\"\n", {{"ZERV_CONFIG", file}}, "Bearer other-token"},
      {"the block's URL is the file's context's, written another way",
       "  api_url = \"" + platform.url() + "/api/\"\n",
       {{"ZERV_CONFIG", file}},
       "Bearer file-token"},
      {"the block's URL with the file's context for another server",
       "  api_url = \"" + platform.url() + "\"\n",
       {{"ZERV_CONFIG", file}, {"ZERV_CONTEXT", "prod"}},
       "",
       notForThisServer},
      {"the block's URL is the file's context's, the environment names another server",
       "  api_url = \"" + platform.url() + "\"\n",
       {{"ZERV_API_URL", "https://prod.zerv.example"}, {"ZERV_CONFIG", file}},
       "Bearer file-token"},
      {"the block's URL names another server than the file's context, the environment names the context's",
       "  api_url = \"https://prod.zerv.example\"\n",
       {{"ZERV_API_URL", platform.url()}, {"ZERV_CONFIG", file}},
       "",
       "the context belongs to " + platform.url() + "/api, not to https://prod.zerv.example/api."},
      {"the environment's URL with the file's context for another server",
       "  context = \"prod\"\n",
       {{"ZERV_API_URL", platform.url()}, {"ZERV_CONFIG", file}},
       "",
       notForThisServer},
      {"no token anywhere",
       "  api_url = \"" + platform.url() + "\"\n",
       {},
       "",
       "Error: Zerv API token missing"},
  };
  configure("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tf->write("main.tf", TerraformCLI::requiredProviders() + "provider \"zerv\" {\n" + c.provider + "}\n" + kRegion);
    // The mark is taken before the run, so the comparisons below see only the requests this case
    // caused and not those of the cases before it.
    const std::size_t from = platform.mark();
    auto r = tf->run({"plan"}, c.env);
    if (c.authorization.empty()) {
      EXPECT_EQ(r.exit, 1) << r.text();
      // Every failing case has this headline. The case's own error is looked for in the joined
      // text, because Terraform wraps long details and a sentence with URLs in it can be split
      // over several lines.
      expectShows(r, "Error: Zerv API token missing");
      EXPECT_TRUE(contains(oneLine(r.text()), c.error)) << "missing \"" << c.error << "\" in:\n" << r.text();
      EXPECT_EQ(platform.mark(), from) << "nothing may reach the platform without a token";
      continue;
    }
    EXPECT_EQ(r.exit, 0) << r.text();
    // This goes with the next check: without a new request, lastAuthorization() would return the
    // header of an earlier case.
    EXPECT_GT(platform.mark(), from);
    EXPECT_EQ(lastAuthorization(platform), c.authorization);
  }

  // The provider block's own check, run by terraform validate, refuses a poll interval Configure would.
  tf->write("main.tf", TerraformCLI::requiredProviders() + "provider \"zerv\" {\n  api_url       = \"" + platform.url() +
                           "\"\n  token         = \"t\"\n  poll_interval = \"fast\"\n}\n" + kRegion);
  // Nothing is planned here: the block has a URL and a token, and only the value "fast" is left
  // for validate to refuse.
  auto checked = tf->validate();
  EXPECT_EQ(checked.exit, 1) << checked.text();
  expectShows(checked, "Error: Invalid poll_interval");
}

TEST_F(TerraformAcceptance, RegionDataSource) {
  platform.put("regions", "r-eu", {{"id", "r-eu"}, {"name", "EU-West"}, {"is_active", true}, {"has_redis", true}});
  // The region r1 has to go, because the case without arguments expects exactly one active region.
  // After this r-eu is active and r-us is not.
  platform.erase("regions", "r1");
  platform.put("regions", "r-us", {{"id", "r-us"}, {"name", "us-east"}, {"is_active", false}, {"is_demo", true}});
  struct Case {
    const char* what;
    std::string args;
    json want;  // attributes; null: the plan fails with `error`
    std::string error = {};
  } cases[] = {
      {"the only active region", "", {{"id", "r-eu"}, {"status", "active"}, {"has_redis", true}}},
      {"by name in another case", "name = \"eu-west\"", {{"id", "r-eu"}, {"name", "EU-West"}}},
      {"by ID", "id = \"r-us\"", {{"name", "us-east"}, {"status", "inactive"}, {"is_demo", true}}},
      {"no such region", "name = \"mars\"", nullptr, "Error: Region lookup failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    configure("data \"zerv_region\" \"r\" {\n  " + c.args + "\n}\n");
    auto r = tf->apply();
    // A null want marks a case that must fail. The error has to name the data source's address
    // too, so the user can see which block it comes from.
    if (c.want.is_null()) {
      EXPECT_EQ(r.exit, 1) << r.text();
      expectShows(r, c.error);
      expectShows(r, "with data.zerv_region.r");
      continue;
    }
    EXPECT_EQ(r.exit, 0) << r.text();
    // EXPECT_EQ does not end the test, so a failed apply skips the attribute checks here and the
    // loop goes on with the next case.
    if (r.exit != 0) continue;
    json d = tf->values("data.zerv_region.r");
    // Only the attributes listed in the case are compared; others in the state may have any value.
    for (auto& [k, v] : c.want.items()) EXPECT_EQ(d[k], v) << k;
  }
}

TEST_F(TerraformAcceptance, ValidationErrorsPointAtTheirLine) {
  // main.tf: the preamble's lines, then the resource; the bad value is on the resource's third line.
  const std::string body = "resource \"zerv_env_var\" \"v\" {\n  project_id = \"p1\"\n  name       = \"PORT\"\n"
                           "  value      = \"1\"\n}\n";
  configure(body);
  const std::string text = tf->read("main.tf");
  const std::size_t line = std::count(text.begin(), text.begin() + text.find("  name       = \"PORT\""), '\n') + 1;
  // The unary plus turns each lambda into a plain function pointer. Two lambdas have different
  // types, and the braced list needs one common type. Both commands must report the same error at
  // the same place.
  for (auto* run : {+[](const TerraformCLI& t) { return t.validate(); }, +[](const TerraformCLI& t) { return t.plan(); }}) {
    auto r = run(*tf);
    EXPECT_EQ(r.exit, 1) << r.text();
    expectShows(r, "Error: Invalid variable name");
    expectShows(r, "with zerv_env_var.v,");
    expectShows(r, "on main.tf line " + std::to_string(line) + ", in resource \"zerv_env_var\" \"v\":");
    expectShows(r, std::to_string(line) + ":   name       = \"PORT\"");
  }
}

// The provider started by hand with -debug; Terraform attaches through TF_REATTACH_PROVIDERS.
class DebugProvider {
 public:
  // Starts the provider and blocks until the reattach setting has been read from its output, for
  // about 30 s at most. If anything fails on the way, reattach() stays empty, so a test must check
  // it before use.
  explicit DebugProvider(const std::string& binary) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of programs started later; the copy that dup2 puts on
    // descriptor 1 does not carry the flag and stays open in the provider. When no pipe can be
    // made, pid_ and fd_ remain -1 and the destructor does nothing.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The child leads its own process group, so the destructor can kill it together with the
      // processes it has started in that group.
      setpgid(0, 0);
      dup2(out[1], 1);
      // Only standard output goes to the pipe. Input and error output go to /dev/null, so log
      // lines cannot mix with the banner.
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 2);
      execl(binary.c_str(), binary.c_str(), "-debug", static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit leaves without flushing the stdio buffers copied from
      // the test process; the parent then reads end of file and finds no setting.
      _exit(127);
    }
    // The parent must give up its write end. While it is open, read() cannot report end of file
    // after the provider exits, and the destructor would wait its full 5 s.
    close(out[1]);
    fd_ = out[0];
    // The banner ends with the setting's line and an empty line.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      // Waiting one second at a time brings the loop back to its deadline even when the provider
      // prints nothing.
      if (poll(&p, 1, 1000) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      // The banner may arrive in pieces, so the text is collected and searched again after each
      // read. The loop ends only once the closing quote and its newline are there, which keeps
      // half a value from being taken.
      text.append(buf, static_cast<std::size_t>(n));
      auto at = text.find("TF_REATTACH_PROVIDERS='");
      if (at == std::string::npos) continue;
      auto end = text.find("'\n", at);
      if (end == std::string::npos) continue;
      // Moves past the name and the opening quote, so that only the JSON between the quotes is
      // kept.
      at += std::string("TF_REATTACH_PROVIDERS='").size();
      reattach_ = text.substr(at, end - at);
      break;
    }
    banner_ = text;
  }
  ~DebugProvider() {
    if (pid_ > 0) {
      // SIGINT gives the provider the chance to stop by itself; the kill below is for one that
      // does not.
      kill(pid_, SIGINT);
      // The process has ended when its output reaches end of file; up to 5 s, then it is killed.
      bool ended = false;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (fd_ >= 0 && !ended) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        // Output still in the pipe is read and dropped, so a provider that writes while stopping
        // is not held up by a full pipe. Zero bytes mean end of file, and a read error ends the
        // wait too.
        ended = read(fd_, buf, sizeof buf) <= 0;
      }
      // The negative number addresses the whole process group made by setpgid in the child.
      if (!ended) kill(-pid_, SIGKILL);
      int status = 0;
      // Collects the exit status, so no zombie process is left behind for the rest of the test
      // run.
      waitpid(pid_, &status, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  bool running() const { return pid_ > 0 && kill(pid_, 0) == 0; }
  const std::string& reattach() const { return reattach_; }
  const std::string& banner() const { return banner_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string reattach_, banner_;
};

TEST_F(TerraformAcceptance, DebugModeAttachesThroughReattachProviders) {
  // The output puts the region's name into the text printed by apply, where the test can look for
  // it.
  configure(kRegion + std::string("output \"region\" {\n  value = data.zerv_region.r.name\n}\n"));
  DebugProvider provider(providerUnderTest());
  ASSERT_FALSE(provider.reattach().empty()) << provider.banner();
  // With false as the last argument a parse error gives a discarded value instead of an exception.
  // contains() is false for it, so the next line fails and shows the text.
  json attach = json::parse(provider.reattach(), nullptr, false);
  ASSERT_TRUE(attach.contains("registry.terraform.io/ostrel/zerv")) << provider.reattach();
  // Plan and apply get the same setting and so talk to the same running process. The object
  // provider must outlive both runs, as its destructor stops that process.
  const TerraformCLI::Env env = {{"TF_REATTACH_PROVIDERS", provider.reattach()}};
  auto plan = tf->run({"plan"}, env);
  EXPECT_EQ(plan.exit, 0) << plan.text();
  auto apply = tf->run({"apply", "-auto-approve"}, env);
  EXPECT_EQ(apply.exit, 0) << apply.text();
  expectShows(apply, "region = \"Region r1\"");
  // Terraform leaves an attached provider running: it belongs to the developer.
  EXPECT_TRUE(provider.running());
  EXPECT_GT(platform.count("GET", "/api/knative-regions"), 0u);
}

TEST_F(TerraformAcceptance, ProvidersSchemaJSONListsEveryTypeWithDescriptions) {
  configure("");
  auto r = tf->run({"providers", "schema", "-json"});
  ASSERT_EQ(r.exit, 0) << r.text();
  json all = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(all.is_discarded()) << r.out;
  // A key missing from all is added as null by operator[], so a wrong provider address is caught
  // by the ASSERT below. That has to come first, because s is const and the lookups in it need
  // their keys to exist.
  const json& s = all["provider_schemas"]["registry.terraform.io/ostrel/zerv"];
  ASSERT_TRUE(s.is_object()) << r.out.substr(0, 2000);
  for (const char* a : {"api_url", "token", "context", "poll_interval"})
    EXPECT_TRUE(s["provider"]["block"]["attributes"].contains(a)) << a;
  // A missing flag counts as false, so the check fails if the token is no longer marked sensitive.
  EXPECT_TRUE(s["provider"]["block"]["attributes"]["token"].value("sensitive", false));
  // The names are collected first and then checked for the expected ones. A new type does not
  // break this test, a removed or renamed one does.
  std::set<std::string> resources, dataSources;
  for (auto& [name, schema] : s["resource_schemas"].items()) resources.insert(name);
  for (auto& [name, schema] : s["data_source_schemas"].items()) dataSources.insert(name);
  for (const char* t : {"zerv_project", "zerv_env_var", "zerv_domain", "zerv_deployment", "zerv_environment",
                        "zerv_environment_secret", "zerv_private_connection"})
    EXPECT_TRUE(resources.contains(t)) << t;
  for (const char* t : {"zerv_region", "zerv_project"}) EXPECT_TRUE(dataSources.contains(t)) << t;
  // What the provider cannot do is said where users read: one writer per project's variables.
  EXPECT_TRUE(contains(s["resource_schemas"]["zerv_env_var"]["block"].value("description", ""),
                       "from one configuration of the provider, and run one apply at a time"));
  // Every type, attribute and nested attribute says what it is.
  std::function<void(const json&, const std::string&)> described = [&](const json& attrs, const std::string& where) {
    for (auto& [name, a] : attrs.items()) {
      EXPECT_FALSE(a.value("description", "").empty()) << where << "." << name << " has no description";
      if (a.contains("nested_type")) described(a["nested_type"]["attributes"], where + "." + name);
    }
  };
  for (const char* kind : {"resource_schemas", "data_source_schemas"})
    for (auto& [name, schema] : s[kind].items()) {
      EXPECT_FALSE(schema["block"].value("description", "").empty()) << name << " has no description";
      described(schema["block"]["attributes"], name);
      // value() returns a copy: it must outlive the loop over it.
      json blockTypes = schema["block"].value("block_types", json::object());
      // Here the copy made by value() can be passed on directly, since a temporary lives until the
      // call has returned.
      for (auto& [bname, b] : blockTypes.items())
        described(b["block"].value("attributes", json::object()), name + "." + bname);
    }
  described(s["provider"]["block"]["attributes"], "provider");
}

// scripts/setup.sh puts the built binary into Terraform's implied local mirror; a CLI configuration
// without provider_installation finds it there.
class TerraformImpliedMirror : public TerraformAcceptance {
 protected:
  // Replaces the base class's SetUp and does not call it, so tf is made without the mirror
  // setting. The skip has to happen here too, or the test body would run without a tf.
  void SetUp() override {
    if (auto why = TerraformCLI::skipReason(providerUnderTest()); !why.empty()) GTEST_SKIP() << why;
    tf = std::make_unique<TerraformCLI>(TerraformCLI::Options{.providerBinary = providerUnderTest(), .mirror = false});
  }
};

TEST_F(TerraformImpliedMirror, SetupScriptInstallsWhereInitFindsIt) {
  const char* source = std::getenv("ZERV_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "ZERV_SOURCE_DIR is not set (run through ctest)";
  // HOME is the CLI's own home directory, so the script installs there and not in the home of
  // whoever runs the tests. The single quotes keep paths with spaces in one piece.
  const std::string cmd = "HOME='" + tf->homeDir().string() + "' BUILD_DIR='" +
                          fs::path(providerUnderTest()).parent_path().string() + "' bash '" + source +
                          "/scripts/setup.sh' --install-only >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // The version is part of the path and appears again in the init message below; both have to
  // change with the provider's version.
  EXPECT_TRUE(fs::exists(tf->homeDir() / ".terraform.d/plugins/registry.terraform.io/ostrel/zerv/0.7.13"));
  // Confirms the premise of the test: with no provider_installation in the CLI configuration, init
  // can only find the binary through the implied mirror.
  EXPECT_FALSE(contains(tf->read("../cli.tfrc"), "provider_installation"));
  tf->write("main.tf", TerraformCLI::preamble(platform.url()) + kRegion);
  expectShows(tf->init(), "Installed ostrel/zerv v0.7.13 (unauthenticated)");
  EXPECT_TRUE(contains(tf->read(".terraform.lock.hcl"), "registry.terraform.io/ostrel/zerv"));
  expectExit(tf->plan(), 0);
}

TEST(TerraformCLISkip, WithoutTerraformOnPathTheSuiteSaysWhy) {
  const char* old = std::getenv("PATH");
  // PATH is copied into a string before setenv changes it, because the pointer from getenv may no
  // longer hold the old value afterwards.
  const std::string saved = old ? old : "";
  setenv("PATH", "/nonexistent", 1);
  // When no provider binary is configured, a file that exists is passed, so that the missing
  // terraform is the reason given.
  const std::string why = TerraformCLI::skipReason(providerUnderTest().empty() ? "/bin/sh" : providerUnderTest());
  // Restored before the check, so the tests that run later in this process find their programs
  // again.
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(why, "no terraform CLI on PATH (this suite needs Terraform 1.11 or later)");
}

}  // namespace
}  // namespace zervtest
