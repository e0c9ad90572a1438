/*
 * Drives the provider through its public factory: Configure with blocks built from the provider's
 * own schema, the validation step, and the metadata and lists. The fixture clears the credential
 * variables and points ZERV_CONFIG at a private path, so that settings of the machine running the
 * tests cannot change a result. A test writes that file or sets variables as it needs, calls
 * configure, then examines the diagnostics or the client taken from the response. Environment
 * variables belong to the whole process, so the fixture's tests must not run at the same time
 * within one process.
 */
#include "internal/provider/provider.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/pkg/zerv/regions.hpp"
#include "internal/framework/pipeline.hpp"
#include "internal/provider/client.hpp"
#include "testing/fake_server.hpp"

namespace {

using framework::Value;
namespace fwp = framework::provider;

// Runs the test with the credential variables cleared and ZERV_CONFIG at a file of the test's own.
class ProviderConfigure : public ::testing::Test {
 protected:
  void SetUp() override {
    // ZERV_CONTEXT has to go as well, since it could change which context is chosen when the block
    // names none.
    for (const char* n : {"ZERV_API_URL", "ZERV_TOKEN", "ZERV_CONTEXT"}) unsetenv(n);
    // The process id and the test's name together keep directories apart when several test
    // processes share the temporary directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("zerv-provider-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // Only the path is settled here. Until writeConfig is called there is no file, so a test that
    // skips it runs with a missing configuration file.
    configPath_ = (dir_ / "config.yaml").string();
    setenv("ZERV_CONFIG", configPath_.c_str(), 1);
  }
  void TearDown() override {
    // Only ZERV_CONFIG is undone here. Credential variables that a test has set stay until the
    // next SetUp clears them.
    unsetenv("ZERV_CONFIG");
    std::filesystem::remove_all(dir_);
  }
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // configure reads it. A second call replaces the earlier content.
  void writeConfig(const std::string& yaml) { std::ofstream(configPath_) << yaml; }

  // The provider block with the given attributes (the others null).
  framework::Config block(std::map<std::string, Value> attrs) {
    // The attributes are taken from the provider's schema, so a newly added one appears as null
    // without a change here. A name in attrs that the schema lacks is dropped without notice, so a
    // misspelt name tests nothing.
    auto p = provider::New("0.7.13")();
    fwp::SchemaResponse sr;
    p->Schema(base::Context::background(), {}, sr);
    // The Config below takes the schema's address, so the schema lives in the fixture and not in
    // this function. The next call overwrites it, so use one Config before building another.
    schema_ = sr.schema;
    framework::Type t = schema_.type();
    Value::Attributes all;
    for (const auto& a : schema_.attributes) {
      auto it = attrs.find(a.name());
      all.emplace(a.name(), it != attrs.end() ? it->second : Value::Null(a.type()));
    }
    return framework::Config(&schema_, t, Value::ObjectVal(t, std::move(all)));
  }

  // Configure with the given provider block attributes (the others null).
  fwp::ConfigureResponse configure(std::map<std::string, Value> attrs, std::string version = "0.7.13") {
    fwp::ConfigureRequest req;
    req.config = block(std::move(attrs));
    fwp::ConfigureResponse resp;
    // Configures a new provider, not the one block asked for its schema, so nothing carries over
    // from one call to the next.
    provider::New(version)()->Configure(base::Context::background(), req, resp);
    return resp;
  }

  // The configuration check Terraform asks for before Configure (terraform validate).
  framework::Diagnostics validate(std::map<std::string, Value> attrs) {
    const framework::Config config = block(std::move(attrs));  // sets schema_
    framework::Diagnostics diags;
    framework::pipeline::validateAttributes(schema_, config, true, diags);
    return diags;
  }

  static provider::ClientPtr clientOf(const fwp::ConfigureResponse& resp) {
    // Gives nullptr for a response without data, so callers check the pointer before using it. If
    // data of another type were stored, any_cast would throw and the test would fail.
    if (!resp.resourceData.has_value()) return nullptr;
    return std::any_cast<provider::ClientPtr>(resp.resourceData);
  }

  std::filesystem::path dir_;
  std::string configPath_;
  framework::schema::Schema schema_;
};

Value S(std::string s) { return Value::StringVal(std::move(s)); }

TEST_F(ProviderConfigure, BlockWinsAndTheClientCarriesTheUserAgent) {
  zervtest::FakeServer srv;
  srv.on("GET", "/api/knative-regions", zervtest::Reply::json(200, R"({"data":[]})"));
  // Both variables are decoys: if the environment won over the block, the request would miss the
  // fake server or carry env-token.
  setenv("ZERV_API_URL", "http://127.0.0.1:1", 1);
  setenv("ZERV_TOKEN", "env-token", 1);
  auto resp = configure({{"api_url", S(srv.url())}, {"token", S("block-token")}});
  ASSERT_FALSE(resp.diagnostics.hasError()) << resp.diagnostics.toString();
  auto c = clientOf(resp);
  ASSERT_TRUE(c && c->API);
  // Equal shared pointers show that both fields hold the very same client and not two alike.
  EXPECT_EQ(std::any_cast<provider::ClientPtr>(resp.dataSourceData), c);
  // The block gives no poll_interval, so this is the default.
  EXPECT_EQ(c->PollInterval, std::chrono::seconds(2));
  // The headers can be seen only in a request that was really sent, hence this call.
  ASSERT_TRUE(zerv::ListRegions(*c->API, base::Context::background()));
  auto reqs = srv.requests();
  // Guards the indexing below, and also shows that Configure sent nothing itself: the one request
  // is that of ListRegions.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header.get("User-Agent"), "terraform-provider-zerv/0.7.13");
  EXPECT_EQ(reqs[0].header.get("Authorization"), "Bearer block-token");
}

// Covers both forms of absence at once: api_url is empty text and token is null, and each takes
// the environment's value.
TEST_F(ProviderConfigure, EmptyBlockValuesFallBackToTheEnvironment) {
  setenv("ZERV_API_URL", "https://env.example/api", 1);
  setenv("ZERV_TOKEN", "env-token", 1);
  // An unknown context raises nothing: the file is not consulted.
  auto resp = configure({{"api_url", S("")}, {"context", S("nope")}});
  ASSERT_FALSE(resp.diagnostics.hasError()) << resp.diagnostics.toString();
  auto c = clientOf(resp);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->API->BaseURL(), "https://env.example/api");
  EXPECT_EQ(c->API->token(), "env-token");
}

// Every case leaves the token to the configuration file and varies the URL or the context. The
// token may be used only if the URL finally chosen belongs to the context's server.
TEST_F(ProviderConfigure, TokenFromTheConfigFileGoesOnlyToItsContextsServer) {
  // The current context, work, serves the cases that name none; other has its own server and
  // token; bare has a URL but no token.
  writeConfig(
      "current_context: work\ncontexts:\n  work:\n    api_url: https://file.example\n    token: file-token\n"
      "  other:\n    api_url: https://other.example\n    token: other-token\n  bare:\n    api_url: https://bare.example\n");
  const std::string notSent = "Set token in the provider block or ZERV_TOKEN, or log in with `zerv login`. The token "
                              "of context \"work\" in the zerv configuration file is not used: the context belongs "
                              "to https://file.example/api, not to https://block.example/api.";
  struct Case {
    const char* what;
    std::map<std::string, Value> block;
    const char* envURL;  // nullptr: unset
    const char* baseURL;  // the client's; nullptr: Configure fails with `detail` on token
    const char* token = "";
    std::string detail = {};
  } cases[] = {
      {"the block's URL is the context's, written another way", {{"api_url", S("file.example/api/")}}, nullptr,
       "https://file.example/api", "file-token"},
      {"the environment's URL is the context's", {}, "https://file.example/", "https://file.example/", "file-token"},
      {"the block names another server", {{"api_url", S("https://block.example")}}, nullptr, nullptr, "", notSent},
      {"the environment names another server", {}, "https://block.example", nullptr, "", notSent},
      {"the block names another server than the environment's",
       {{"api_url", S("https://block.example")}}, "https://file.example", nullptr, "", notSent},
      {"a context named in the block gives both", {{"context", S("other")}}, nullptr, "https://other.example/api",
       "other-token"},
      {"a context without a token",
       {{"api_url", S("https://block.example")}, {"context", S("bare")}}, nullptr, nullptr, "",
       "Set token in the provider block or ZERV_TOKEN, or log in with `zerv login`."},
  };
  // The fifth case is the telling one: ZERV_API_URL names the context's own server, but the block
  // overrides it with block.example, so the token must still be withheld.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.envURL) setenv("ZERV_API_URL", c.envURL, 1);
    auto resp = configure(c.block);
    // Cleared before the assertions, so that neither a failed one nor the next case, which may
    // expect it unset, is left with this value.
    unsetenv("ZERV_API_URL");
    if (!c.baseURL) {
      // A single error, because a URL was found in each of these cases and only the token is
      // missing.
      ASSERT_EQ(resp.diagnostics.size(), 1u) << resp.diagnostics.toString();
      EXPECT_EQ(resp.diagnostics[0].summary, "Zerv API token missing");
      EXPECT_EQ(resp.diagnostics[0].detail, c.detail);
      EXPECT_EQ(resp.diagnostics[0].path, framework::Path::Root("token"));
      EXPECT_FALSE(resp.resourceData.has_value());
      continue;
    }
    ASSERT_FALSE(resp.diagnostics.hasError()) << resp.diagnostics.toString();
    auto client = clientOf(resp);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->API->BaseURL(), zerv::NormalizeAPIURL(c.baseURL)->String());
    EXPECT_EQ(client->API->token(), c.token);
  }
}

// A log-in whose token never expires (the year 9999) leaves a file the provider reads like any other.
TEST_F(ProviderConfigure, ConfigFileWithATokenThatNeverExpires) {
  writeConfig(
      "current_context: work\ncontexts:\n  work:\n    api_url: https://file.example\n    token: file-token\n"
      "    token_id: \"7\"\n    token_expires_at: 9999-12-31T23:59:59Z\n    user: ann\n");
  // Neither the block nor the environment gives anything, so URL and token both have to come from
  // the current context.
  auto resp = configure({});
  // Configure passes over a file it cannot load without saying so. If the date broke loading, the
  // failure would show here as a missing URL and token.
  ASSERT_FALSE(resp.diagnostics.hasError()) << resp.diagnostics.toString();
  auto client = clientOf(resp);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->API->BaseURL(), zerv::NormalizeAPIURL("https://file.example")->String());
  EXPECT_EQ(client->API->token(), "file-token");
}

TEST_F(ProviderConfigure, MissingEverywhereGivesBothErrorsInOrder) {
  writeConfig("current_context: gone\n");  // an unknown current context is passed over
  // The bad interval is there to show the order of the checks: Configure returns with the
  // credential errors before it looks at poll_interval, so two diagnostics are expected and not
  // three.
  auto resp = configure({{"poll_interval", S("bogus")}});
  ASSERT_EQ(resp.diagnostics.size(), 2u) << resp.diagnostics.toString();
  EXPECT_EQ(resp.diagnostics[0].summary, "Zerv API URL missing");
  EXPECT_EQ(resp.diagnostics[0].detail,
            "Set api_url in the provider block or ZERV_API_URL, or log in with `zerv login`.");
  EXPECT_EQ(resp.diagnostics[0].path, framework::Path::Root("api_url"));
  EXPECT_EQ(resp.diagnostics[1].summary, "Zerv API token missing");
  EXPECT_EQ(resp.diagnostics[1].detail, "Set token in the provider block or ZERV_TOKEN, or log in with `zerv login`.");
  EXPECT_EQ(resp.diagnostics[1].path, framework::Path::Root("token"));
  EXPECT_FALSE(resp.resourceData.has_value());
}

TEST_F(ProviderConfigure, UnknownCredentialsLeaveTheProviderUnconfiguredSilently) {
  // One unknown credential is enough, although the URL is known. During a plan a token may depend
  // on something not yet created, and an error would stop that plan.
  auto resp = configure({{"api_url", S("https://x.example")}, {"token", Value::Unknown(framework::Type::String())}});
  EXPECT_TRUE(resp.diagnostics.empty());
  EXPECT_FALSE(resp.resourceData.has_value());
  EXPECT_FALSE(resp.dataSourceData.has_value());
}

TEST_F(ProviderConfigure, PollInterval) {
  // Covers zero, a negative duration, a number without a unit, a space before the unit and plain
  // words.
  for (const char* bad : {"0", "0s", "-1s", "2", "2 s", "soon"}) {
    // The configuration check (terraform validate) refuses it already.
    auto checked = validate({{"poll_interval", S(bad)}});
    ASSERT_EQ(checked.errorCount(), 1u) << bad << checked.toString();
    EXPECT_EQ(checked[0].summary, "Invalid poll_interval") << bad;
    EXPECT_EQ(checked[0].path, framework::Path::Root("poll_interval"));
    // URL and token are supplied so that Configure gets as far as the interval; without them it
    // would stop at the missing credentials.
    auto resp = configure({{"api_url", S("https://x.example")}, {"token", S("t")}, {"poll_interval", S(bad)}});
    ASSERT_EQ(resp.diagnostics.errorCount(), 1u) << bad;
    EXPECT_EQ(resp.diagnostics[0].summary, "Invalid poll_interval") << bad;
    EXPECT_EQ(resp.diagnostics[0].path, framework::Path::Root("poll_interval"));
    EXPECT_FALSE(resp.resourceData.has_value());
  }
  // Each value is wrapped in base::Duration so that the pairs share one type, which the braced
  // list needs. The last one adds up as 60 + 30 = 90 minutes.
  for (auto [good, want] : {std::pair{"500ms", base::Duration(std::chrono::milliseconds(500))},
                            std::pair{"1m", base::Duration(std::chrono::minutes(1))},
                            std::pair{"1h30m", base::Duration(std::chrono::minutes(90))}}) {
    EXPECT_FALSE(validate({{"poll_interval", S(good)}}).hasError()) << good;
    auto resp = configure({{"api_url", S("https://x.example")}, {"token", S("t")}, {"poll_interval", S(good)}});
    ASSERT_FALSE(resp.diagnostics.hasError()) << good << resp.diagnostics.toString();
    EXPECT_EQ(clientOf(resp)->PollInterval, want) << good;
  }
}

TEST_F(ProviderConfigure, RefusedURL) {
  // The text is not empty, so the check for a missing URL passes and the refusal comes from
  // building the client.
  auto resp = configure({{"api_url", S("ftp://x.example")}, {"token", S("t")}});
  ASSERT_EQ(resp.diagnostics.size(), 1u);
  EXPECT_EQ(resp.diagnostics[0].summary, "Invalid Zerv API URL");
  EXPECT_EQ(resp.diagnostics[0].path, framework::Path::Root("api_url"));
  // Only the presence of a message is checked, since its wording comes from the client library and
  // not from the provider.
  EXPECT_FALSE(resp.diagnostics[0].detail.empty());
  EXPECT_FALSE(resp.resourceData.has_value());
}

// Needs no fixture, because the provider's metadata, schema and lists do not depend on credentials
// or the configuration file.
TEST(Provider, MetadataSchemaAndStableLists) {
  auto p = provider::New("1.2.3")();
  fwp::MetadataResponse m;
  p->Metadata(base::Context::background(), {}, m);
  EXPECT_EQ(m.typeName, "zerv");
  EXPECT_EQ(m.version, "1.2.3");
  fwp::SchemaResponse sr;
  p->Schema(base::Context::background(), {}, sr);
  EXPECT_FALSE(sr.schema.validate("zerv").hasError());
  std::vector<std::string> names;
  for (const auto& a : sr.schema.attributes) names.push_back(a.name());
  // Checks the order as well as the names, so moving an attribute within the schema fails here.
  EXPECT_EQ(names, (std::vector<std::string>{"api_url", "token", "context", "poll_interval"}));
  EXPECT_TRUE(sr.schema.attribute("token")->isSensitive());

  // Each list is the fixed head followed by the registry in file-name order; asking twice gives the same.
  auto typeNames = [&] {
    std::vector<std::string> out;
    // Each factory is called just to ask the new object for its type name. The data sources below
    // get a prefix because some names, such as zerv_project and zerv_cost_limit, occur in both
    // lists.
    for (const auto& f : p->Resources(base::Context::background())) {
      framework::resource::MetadataResponse r;
      f()->Metadata(base::Context::background(), {.providerTypeName = "zerv"}, r);
      out.push_back(r.typeName);
    }
    for (const auto& f : p->DataSources(base::Context::background())) {
      framework::datasource::MetadataResponse r;
      f()->Metadata(base::Context::background(), {.providerTypeName = "zerv"}, r);
      out.push_back("data." + r.typeName);
    }
    return out;
  };
  auto first = typeNames();
  EXPECT_EQ(first, typeNames());
  // After the head the order follows the registered file names, not the type names. That is why
  // zerv_binding_attachment comes before zerv_binding: binding_attachment_resource sorts ahead of
  // binding_resource, as a comes before r. A newly registered file needs its entry at the place
  // its file name gives it.
  EXPECT_EQ(first, (std::vector<std::string>{
                       "zerv_project", "zerv_env_var", "zerv_domain", "zerv_deployment", "zerv_api_consumer",
                       "zerv_api_key", "zerv_api_plan", "zerv_binding_attachment", "zerv_binding", "zerv_branding",
                       "zerv_cost_limit", "zerv_environment", "zerv_environment_secret", "zerv_gateway",
                       "zerv_gateway_route", "zerv_group", "zerv_mcp_server", "zerv_model_service",
                       "zerv_private_connection", "zerv_project_access", "zerv_role", "zerv_runtime",
                       "zerv_runtime_source", "zerv_secret_store", "zerv_topic", "zerv_workflow_app",
                       "zerv_workflow", "zerv_workflow_trigger",
                       // data sources
                       "data.zerv_region", "data.zerv_project", "data.zerv_cost_limit", "data.zerv_rightsizing",
                       "data.zerv_runtime_patches", "data.zerv_runtime_source", "data.zerv_secret_store_trust"}));
}

}  // namespace
