// Failed calls of the project-level resources (zerv_project, zerv_env_var, zerv_deployment,
// zerv_domain): an error other than 404 on a read, a delete or a write is reported with the
// operation's summary, and the object stays in the state as it was, never dropped as gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "testing/driver/plugin_driver.hpp"
#include "testing/fake_platform_projects.hpp"
#include "tests/e2e/provider_fixture.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;

class ProviderFailures : public ProviderE2E {
 protected:
  ProviderFailures() : ProviderE2E("zerv_project", "x") {
    seedWebProject(platform);
    platform.with([](json& r) { r["project_versions"]["p1"] = json::array({{{"id", "v1"}, {"number", 1}, {"label", "v1"}}}); });
  }
  Configuration config(const std::string& type, const json& body) const {
    return Configuration{.provider = providerBlock(), .resources = {{type, "x", body.dump()}}};
  }
};

enum class Op { Refresh, Destroy, Apply };

const json kProject = {{"name", "Billing"}, {"type", "faas"}, {"runtime", "python"}, {"region_id", "r1"},
                       {"description", "first"}};
const json kPlain = {{"project_id", "p1"}, {"name", "GREETING"}, {"value", "hello"}};
const json kReference = {{"project_id", "p1"}, {"name", "DB_PASSWORD"},
                         {"reference", {{"store", "vault"}, {"path", "db/prod"}, {"key", "password"}}}};
const json kDeployment = {{"project_id", "p1"}};
const json kDomain = {{"project_id", "p1"}, {"domain", "app.example.com"}, {"tls_mode", "cert-manager"}};

json with(json base, const json& patch) {
  base.merge_patch(patch);
  return base;
}

TEST_F(ProviderFailures, FailedCallsKeepTheObjectInTheState) {
  struct Case {
    const char* what;
    std::string type;
    json body;
    Op op;
    json changed;          // the configuration of an Apply
    std::string method;    // the request answered with `status` once; "{id}" stands for the object's ID
    std::string path;
    int status;
    const char* summary;
    const char* attribute;  // kept as it was: the state's value before the failure
  } cases[] = {
      {"project read", "zerv_project", kProject, Op::Refresh, nullptr, "GET", "/api/projects/{id}", 403,
       "Read project failed", "description"},
      {"project blocks read", "zerv_project", kProject, Op::Refresh, nullptr, "GET", "/api/projects/{id}/network", 403,
       "Read project failed", "description"},
      {"project update", "zerv_project", kProject, Op::Apply, with(kProject, {{"description", "second"}}), "PUT",
       "/api/projects/{id}", 403, "Update project failed", "description"},
      {"project delete", "zerv_project", kProject, Op::Destroy, nullptr, "DELETE", "/api/projects/{id}", 500,
       "Delete project failed", "description"},
      {"variable read", "zerv_env_var", kPlain, Op::Refresh, nullptr, "GET", "/api/projects/p1", 403,
       "Read project failed", "value"},
      {"secret listing", "zerv_env_var", kReference, Op::Refresh, nullptr, "GET", "/api/projects/p1/secrets", 403,
       "Read secret variables failed", "reference"},
      {"variable write", "zerv_env_var", kPlain, Op::Apply, with(kPlain, {{"value", "hi"}}), "PUT", "/api/projects/p1",
       403, "Set environment variable failed", "value"},
      {"secret reference write", "zerv_env_var", kReference, Op::Apply,
       with(kReference, {{"reference", {{"path", "db/next"}}}}), "PUT", "/api/projects/p1/secrets/DB_PASSWORD", 403,
       "Set secret reference failed", "reference"},
      {"variable removal", "zerv_env_var", kPlain, Op::Destroy, nullptr, "PUT", "/api/projects/p1", 500,
       "Remove environment variable failed", "value"},
      {"deployment read", "zerv_deployment", kDeployment, Op::Refresh, nullptr, "GET", "/api/projects/p1/deployments/{id}",
       403, "Read deployment failed", "status"},
      {"deployment delete", "zerv_deployment", kDeployment, Op::Destroy, nullptr, "DELETE",
       "/api/projects/p1/deployments/{id}", 500, "Delete deployment failed", "status"},
      {"domain read", "zerv_domain", kDomain, Op::Refresh, nullptr, "GET", "/api/projects/p1/domains", 403,
       "Read domain failed", "tls_mode"},
      {"domain TLS change", "zerv_domain", kDomain, Op::Apply, with(kDomain, {{"tls_mode", "none"}}), "PUT",
       "/api/projects/p1/domains/{id}/tls", 403, "Set domain TLS failed", "tls_mode"},
      {"domain removal", "zerv_domain", kDomain, Op::Destroy, nullptr, "DELETE", "/api/projects/p1/domains/{id}", 500,
       "Remove domain failed", "tls_mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Terraform t(Terraform::Options{.binary = binary});
    const std::string address = c.type + ".x";
    const Configuration cfg = config(c.type, c.body);
    ok(t.apply(cfg));
    const Value before = t.stateValue(address);
    if (before.isNull()) {
      ADD_FAILURE() << "not created";
      continue;
    }
    const std::string id = framework::valueAt(before, Path::Root("id"))->asString();
    std::string path = c.path;
    if (auto at = path.find("{id}"); at != std::string::npos) path.replace(at, 4, id);
    server.once(c.method, path, Reply::json(c.status, R"({"message":"Not allowed."})"));
    const std::size_t sent = count(c.method, path);

    Diagnostics d = c.op == Op::Refresh   ? t.refresh(cfg)
                    : c.op == Op::Destroy ? t.destroy(cfg)
                                          : t.apply(config(c.type, c.changed));
    EXPECT_GT(count(c.method, path), sent);  // the scripted answer was met
    EXPECT_TRUE(d.hasError());
    if (d.hasError()) {
      EXPECT_EQ(d.errors()[0].summary, c.summary) << d.toString();
      EXPECT_THAT(d.errors()[0].detail, HasSubstr(std::to_string(c.status))) << d.toString();
    }
    const Value after = t.stateValue(address);
    EXPECT_FALSE(after.isNull()) << "dropped from the state";
    if (!after.isNull()) {
      EXPECT_EQ(*framework::valueAt(after, Path::Root("id")), Value::StringVal(id));
      EXPECT_EQ(*framework::valueAt(after, Path::Root(c.attribute)), *framework::valueAt(before, Path::Root(c.attribute)));
    }
    // Once the platform answers again, the object is still managed: it plans nothing and destroys.
    EXPECT_TRUE(noChange(t, cfg));
    ok(t.destroy(cfg));
    EXPECT_TRUE(t.state().empty());
  }
}

TEST_F(ProviderFailures, RefusalsBeforeAnythingIsStored) {
  // A caas project without an image is refused before any request.
  {
    Terraform t(Terraform::Options{.binary = binary});
    const std::size_t from = platform.mark();
    Diagnostics d = t.apply(config("zerv_project", {{"name", "Shop"}, {"type", "caas"}, {"region_id", "r1"}}));
    EXPECT_TRUE(d.hasError());
    if (d.hasError()) {
      EXPECT_EQ(d.errors()[0].summary, "image required");
      EXPECT_EQ(d.errors()[0].detail, "A caas project needs an image when it is created.");
    }
    EXPECT_TRUE(platform.writes(from).empty());
    EXPECT_EQ(count("POST", "/api/projects"), 0u);
    EXPECT_TRUE(t.state().empty());
  }
  // An import whose project cannot be looked up stores nothing.
  {
    Terraform t(Terraform::Options{.binary = binary});
    server.once("GET", "/api/projects", Reply::json(403, R"({"message":"Not allowed."})"));
    Diagnostics d = t.importResource(config("zerv_env_var", kPlain), "zerv_env_var.x", "web/GREETING");
    EXPECT_TRUE(d.hasError());
    if (d.hasError()) {
      EXPECT_EQ(d.errors()[0].summary, "Import environment variable failed") << d.toString();
    }
    EXPECT_TRUE(t.state().empty());
  }
}

}  // namespace
}  // namespace zervtest
