// The Zerv provider binary end to end: command line, credentials from the provider block, the
// environment and the configuration file, the region data source, and platform errors as diagnostics.
// Terraform's stand-in drives the real binary against the shared fake platform on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/driver/plugin_driver.hpp"
#include "testing/fake_platform.hpp"

namespace zervtest {
namespace {

#ifdef ZERV_E2E_TERRAFORM_PROVIDER_ZERV
const char* kZerv = ZERV_E2E_TERRAFORM_PROVIDER_ZERV;
#else
const char* kZerv = nullptr;
#endif


class ProviderCore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kZerv) GTEST_SKIP() << "provider not built";
    // Nothing of the developer's own setup may leak into the plugin.
    for (const char* n : {"ZERV_API_URL", "ZERV_TOKEN", "ZERV_CONTEXT", "ZERV_CONFIG"}) unsetenv(n);
    char tmpl[] = "/tmp/zerv-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    configFile = dir + "/config.yaml";
    platform.erase("regions", "r1");
    platform.put("regions", "r-eu", {{"id", "r-eu"}, {"name", "EU-West"}, {"is_active", true}, {"has_redis", true}});
    platform.put("regions", "r-us", {{"id", "r-us"}, {"name", "us-east"}, {"is_active", false}, {"is_demo", true}});
  }
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  std::unique_ptr<Terraform> terraform(std::vector<std::pair<std::string, std::string>> env = {}) {
    env.emplace_back("ZERV_CONFIG", configFile);
    return std::make_unique<Terraform>(Terraform::Options{.binary = kZerv, .env = std::move(env)});
  }
  static Configuration region(const std::string& provider, const std::string& body = "{}") {
    return Configuration{.provider = provider, .data = {{"zerv_region", "r", body}}};
  }
  Value regionAttr(Terraform& tf, const std::string& name) {
    auto it = tf.dataValues().find("data.zerv_region.r");
    if (it == tf.dataValues().end()) return Value();
    auto v = framework::valueAt(it->second, Path::Root(name));
    return v ? *v : Value();
  }
  std::string lastAuthorization() {
    auto reqs = srv.requests();
    return reqs.empty() ? std::string() : reqs.back().header.get("Authorization");
  }
  static void ok(const Diagnostics& d, Terraform& tf) {
    EXPECT_FALSE(d.hasError()) << d.toString() << "\nplugin logs:\n" << tf.pluginLogs();
  }

  FakePlatform platform;
  FakeServer& srv = platform.server();
  std::string dir, configFile;
};

TEST_F(ProviderCore, SchemaNamesTheProviderAndItsTypes) {
  auto tf = terraform();
  const auto& s = tf->schemas();
  for (const char* a : {"api_url", "token", "context", "poll_interval"})
    EXPECT_NE(s.provider.block.attribute(a), nullptr) << a;
  EXPECT_TRUE(s.provider.block.attribute("token")->sensitive);
  EXPECT_TRUE(s.dataSources.contains("zerv_region"));
}

TEST_F(ProviderCore, ConfiguredFromTheProviderBlock) {
  auto tf = terraform({{"ZERV_API_URL", "http://127.0.0.1:1"}, {"ZERV_TOKEN", "env-token"}});
  ok(tf->refresh(region(R"({"api_url": ")" + srv.url() + R"(", "token": "block-token"})", R"({"name": "eu-west"})")),
     *tf);
  EXPECT_EQ(lastAuthorization(), "Bearer block-token");
  EXPECT_EQ(srv.requests().back().header.get("User-Agent"), "terraform-provider-zerv/0.7.13");
  // Found through the case-insensitive pass; the region's own spelling is kept.
  EXPECT_EQ(regionAttr(*tf, "name"), Value::StringVal("EU-West"));
  EXPECT_EQ(regionAttr(*tf, "id"), Value::StringVal("r-eu"));
  EXPECT_EQ(regionAttr(*tf, "status"), Value::StringVal("active"));
  EXPECT_EQ(regionAttr(*tf, "has_redis"), Value::BoolVal(true));
  EXPECT_EQ(regionAttr(*tf, "is_demo"), Value::BoolVal(false));
}

TEST_F(ProviderCore, ConfiguredFromTheEnvironment) {
  auto tf = terraform({{"ZERV_API_URL", srv.url()}, {"ZERV_TOKEN", "env-token"}});
  ok(tf->refresh(region(R"({"api_url": ""})", R"({"id": "r-us"})")), *tf);
  EXPECT_EQ(lastAuthorization(), "Bearer env-token");
  EXPECT_EQ(regionAttr(*tf, "name"), Value::StringVal("us-east"));
  EXPECT_EQ(regionAttr(*tf, "status"), Value::StringVal("inactive"));
  EXPECT_EQ(regionAttr(*tf, "is_demo"), Value::BoolVal(true));
}

TEST_F(ProviderCore, ConfiguredFromTheConfigFile) {
  std::ofstream(configFile) << "current_context: work\ncontexts:\n  work:\n    api_url: " << srv.url()
                            << "\n    token: file-token\n  other:\n    api_url: " << srv.url()
                            << "\n    token: other-token\n";
  auto tf = terraform();
  // Neither reference: the only active region.
  ok(tf->refresh(region("{}")), *tf);
  EXPECT_EQ(lastAuthorization(), "Bearer file-token");
  EXPECT_EQ(regionAttr(*tf, "id"), Value::StringVal("r-eu"));

  ok(tf->refresh(region(R"({"context": "other"})")), *tf);
  EXPECT_EQ(lastAuthorization(), "Bearer other-token");
}

TEST_F(ProviderCore, MissingCredentialsAreAttributeErrors) {
  auto tf = terraform();
  Diagnostics d = tf->refresh(region("{}"));
  ASSERT_TRUE(d.hasError());
  std::string text = d.toString();
  EXPECT_NE(text.find("Zerv API URL missing"), std::string::npos) << text;
  EXPECT_NE(text.find("Zerv API token missing"), std::string::npos) << text;
  EXPECT_TRUE(srv.requests().empty());
}

TEST_F(ProviderCore, PlatformErrorsBecomeDiagnostics) {
  srv.once("GET", "/api/knative-regions", Reply::json(403, R"({"message":"token lacks region.view"})"));
  auto tf = terraform({{"ZERV_API_URL", srv.url()}, {"ZERV_TOKEN", "t"}});
  Diagnostics d = tf->refresh(region("{}"));
  ASSERT_EQ(d.errorCount(), 1u) << d.toString();
  EXPECT_EQ(d.errors()[0].summary, "Region lookup failed");
  EXPECT_NE(d.errors()[0].detail.find("token lacks region.view"), std::string::npos) << d.errors()[0].detail;

  // No match is the same failure; so is a reference given twice.
  d = tf->refresh(region("{}", R"({"name": "mars"})"));
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].summary, "Region lookup failed");
  d = tf->validate(region("{}", R"({"name": "mars", "id": "r-eu"})"));
  EXPECT_TRUE(d.hasError()) << d.toString();
}

// The command line: usage and exit statuses.
int run(const std::string& args, std::string& err) {
  std::string errFile = std::filesystem::temp_directory_path() / ("zerv-e2e-stderr-" + std::to_string(getpid()));
  std::string cmd = std::string("env -u TF_PLUGIN_MAGIC_COOKIE ") + kZerv + " " + args + " </dev/null >/dev/null 2>" + errFile;
  int st = std::system(cmd.c_str());
  std::ifstream in(errFile);
  std::stringstream ss;
  ss << in.rdbuf();
  err = ss.str();
  std::filesystem::remove(errFile);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(ProviderCore, CommandLine) {
  std::string err;
  EXPECT_EQ(run("-h", err), 0);
  EXPECT_NE(err.find("-debug"), std::string::npos) << err;
  EXPECT_EQ(run("--help", err), 0);
  EXPECT_EQ(run("-bogus", err), 2);
  EXPECT_NE(err.find("flag provided but not defined: -bogus"), std::string::npos) << err;
  EXPECT_NE(err.find("-debug"), std::string::npos) << err;
  EXPECT_EQ(run("-debug=maybe", err), 2);
  // Not started by Terraform: serving fails, status 1.
  EXPECT_EQ(run("", err), 1);
  EXPECT_FALSE(err.empty());
}

}  // namespace
}  // namespace zervtest
