// The sameness rules and the ways resources apply them to the platform's answers and to plans.
#include "internal/provider/configured_form.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/framework/pipeline.hpp"
#include "testing/fake_server.hpp"

namespace provider {
namespace {

TEST(ConfiguredForm, SamenessRules) {
  struct Case {
    const char* rule;
    SameText same;
    std::string a, b;
    bool want;
  };
  const std::vector<Case> cases = {
      {"path", sameURLPath, "/mcp", "/mcp/", true},
      {"path", sameURLPath, "//mcp", "/mcp", true},
      {"path", sameURLPath, "/", "/", true},
      {"path", sameURLPath, "/mcp", "/MCP", false},
      {"path", sameURLPath, "/a/b", "/a", false},
      {"fold", sameFold, "Cy@Shop.example", "cy@shop.example", true},
      {"fold", sameFold, "cy@shop.example", "cy@shop.example.", false},
      {"fold", sameFold, "\xC3\x84", "\xC3\xA4", false},  // only ASCII letters fold
      {"environment", sameEnvironment, "", "production", true},
      // Requests send the text as written, and the platform's environment names are exact.
      {"environment", sameEnvironment, "Production", "", false},
      {"environment", sameEnvironment, "Staging", "staging", false},
      {"environment", sameEnvironment, "staging", "staging", true},
      {"environment", sameEnvironment, "staging", "", false},
      {"environment", sameEnvironment, "production", "staging", false},
      {"environment", sameEnvironment, "e1", "staging", false},  // an ID against a name: the platform knows
      {"timeout", sameTimeout, "1h30m", "90m", true},
      {"timeout", sameTimeout, "1h30m", "1h30m0s", true},
      {"timeout", sameTimeout, "500MS", "500ms", true},
      {"timeout", sameTimeout, "1.5d", "36h", true},
      {"timeout", sameTimeout, "PT1H", "1h", true},
      {"timeout", sameTimeout, "P1DT2H", "26h", true},
      {"timeout", sameTimeout, "P1W", "7d", true},
      {"timeout", sameTimeout, "90", "90", true},
      {"timeout", sameTimeout, "90", "90s", false},  // a bare number has no unit
      {"timeout", sameTimeout, "1h", "2h", false},
      {"timeout", sameTimeout, "P1M", "30d", false},  // months have no fixed length
      {"timeout", sameTimeout, "1h", "bogus", false},
      {"condition", sameCondition, "(total > 10)", "total > 10", true},
      {"condition", sameCondition, " total > 10 ", "total > 10", true},
      {"condition", sameCondition, "(a) && (b)", "a) && (b", false},
      {"condition", sameCondition, "total > 10", "total > 20", false},
      {"endpoint", sameEndpoint, "https://hooks.example.com/wf", "https://hooks.example.com/wf", true},
      {"endpoint", sameEndpoint, " https://hooks.example.com/wf ", "https://hooks.example.com/wf", true},
      {"endpoint", sameEndpoint, "https://Hooks.Example.com", "https://hooks.example.com/", true},
      {"endpoint", sameEndpoint, "HTTPS://hooks.example.com:443/wf", "https://hooks.example.com/wf", true},
      {"endpoint", sameEndpoint, "http://hooks.example.com:80/wf?a=1", "http://hooks.example.com/wf?a=1", true},
      {"endpoint", sameEndpoint, "https://hooks.example.com/WF", "https://hooks.example.com/wf", false},
      {"endpoint", sameEndpoint, "https://hooks.example.com:8443/wf", "https://hooks.example.com/wf", false},
      {"endpoint", sameEndpoint, "http://hooks.example.com/wf", "https://hooks.example.com/wf", false},
      {"zone", sameZone, "", "UTC", true},  // the platform's default zone
      {"zone", sameZone, " Europe/Berlin", "Europe/Berlin", true},
      {"zone", sameZone, "", "Europe/Berlin", false},
      {"zone", sameZone, "utc", "UTC", false},
      {"trimmed", sameTrimmedText, "PEM\r\nKEY\r\n", "PEM\nKEY", true},
      {"trimmed", sameTrimmedText, "  https://git.example/r\t", "https://git.example/r", true},
      {"trimmed", sameTrimmedText, "a b", "a  b", false},
      {"trimmed", sameTrimmedText, "a\r\nb", "a\rb", false},
      {"trimmed", sameTrimmedText, "", "  \n", true},
      {"instant", sameInstantText, "2027-01-01T01:00:00+01:00", "2027-01-01T00:00:00Z", true},
      {"instant", sameInstantText, "2027-01-01T00:00:00.500Z", "2027-01-01T00:00:00.5Z", true},
      {"instant", sameInstantText, "2027-01-01T00:00:00Z", "2027-01-01T00:00:01Z", false},
      {"instant", sameInstantText, "soon", "soon", true},
      {"instant", sameInstantText, "soon", "2027-01-01T00:00:00Z", false},
      {"environment", sameEnvironment, "production", "PRODUCTION", false},
      {"trimmed", sameTrimmed, " https://vault.test\n", "https://vault.test", true},
      {"trimmed", sameTrimmed, "a b", "ab", false},
      {"millis", sameMillis, "30s", "30000ms", true},
      {"millis", sameMillis, "2min", "120000ms", true},
      {"millis", sameMillis, "30m", "30m", true},
      {"millis", sameMillis, "30m", "1800000ms", false},  // not a unit of the form
      {"millis", sameMillis, "", "0ms", false},
      {"millis", sameMillis, "1s", "1001ms", false},
      {"host", sameHostName, "App.example.com", "app.example.com", true},
      {"host", sameHostName, "app.example.com.", "App.Example.com", true},
      {"host", sameHostName, "app.example.com", "www.example.com", false},
      {"host", sameHostName, "app.example.com..", "app.example.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.same(c.a, c.b), c.want) << c.rule << ": " << c.a << " / " << c.b;
    EXPECT_EQ(c.same(c.b, c.a), c.want) << c.rule << " (swapped): " << c.a << " / " << c.b;
  }
}

TEST(ConfiguredForm, KeepsTheHeldFormAndUnsetDefaults) {
  auto fresh = types::StringValue("cy@shop.example");
  keepForm(fresh, types::StringValue("Cy@Shop.example"), sameFold);
  EXPECT_EQ(fresh.valueString(), "Cy@Shop.example");

  fresh = types::StringValue("dee@shop.example");  // another user: drift shows
  keepForm(fresh, types::StringValue("Cy@Shop.example"), sameFold);
  EXPECT_EQ(fresh.valueString(), "dee@shop.example");

  fresh = types::StringValue("cy@shop.example");  // nothing held (an import): the platform's form
  keepForm(fresh, types::StringNull(), sameFold);
  EXPECT_EQ(fresh.valueString(), "cy@shop.example");

  auto port = types::Int64Value(8080);
  keepUnsetDefault(port, types::Int64Null(), types::Int64Value(8080));
  EXPECT_TRUE(port.isNull());
  port = types::Int64Value(9000);  // not the default: drift shows
  keepUnsetDefault(port, types::Int64Null(), types::Int64Value(8080));
  EXPECT_EQ(port.valueInt64(), 9000);
  port = types::Int64Value(8080);  // configured as the default: stays
  keepUnsetDefault(port, types::Int64Value(8080), types::Int64Value(8080));
  EXPECT_EQ(port.valueInt64(), 8080);
}

// Cron schedules the platform holds with its default zone are the resource's schedule without one; the
// client's own rule, and every other kind of trigger, stay as they are.
TEST(ConfiguredForm, SameTrigger) {
  auto t = [](std::string event, std::string cond, std::string cron, std::string zone, std::string queue) {
    zerv::WorkflowTrigger out;
    out.Event = std::move(event);
    out.If = std::move(cond);
    out.Cron = std::move(cron);
    out.Timezone = std::move(zone);
    out.Queue = std::move(queue);
    return out;
  };
  struct Case {
    zerv::WorkflowTrigger a, b;
    bool want;
  };
  const std::vector<Case> cases = {
      {t("", "", "0 9 * * *", "", ""), t("", "", "0 9 * * *", "UTC", ""), true},
      {t("", "", "0 9 * * *", "", ""), t("", "", "0 9 * * *", "Europe/Berlin", ""), false},
      {t("", "", "0 9 * * *", "", ""), t("", "", "0 10 * * *", "UTC", ""), false},
      {t("queue/orders", "x", "", "", ""), t("", "x", "", "", "orders"), true},
      {t("a", "x", "", "", ""), t("a", "y", "", "", ""), false},
      {t("a", "", "", "UTC", ""), t("a", "", "", "", ""), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameTrigger(c.a, c.b), c.want) << c.a.String() << " / " << c.b.String();
    EXPECT_EQ(sameTrigger(c.b, c.a), c.want) << c.b.String() << " / " << c.a.String();
  }
}

TEST(ConfiguredForm, RememberedFormsNameOneObject) {
  framework::PrivateData priv;
  EXPECT_TRUE(rememberedForms(priv, "user").empty());
  ASSERT_FALSE(rememberForms(priv, "user", {{"u1", false}, {"cy@shop.example", true}}).hasError());
  const NameForms forms = rememberedForms(priv, "user");
  EXPECT_TRUE(namedBy(forms, "u1"));
  EXPECT_FALSE(namedBy(forms, "U1"));  // an ID is exact
  EXPECT_TRUE(namedBy(forms, "Cy@Shop.example"));
  EXPECT_FALSE(namedBy(forms, "dee@shop.example"));
  EXPECT_TRUE(rememberedForms(priv, "environment").empty());
  ASSERT_FALSE(rememberForms(priv, "user", {}).hasError());
  EXPECT_TRUE(rememberedForms(priv, "user").empty());
}

// The forms come back from the state file, which users can edit: a stored list that is not one of
// {"text": string, "fold": bool (or left out)} reads as no forms at all, without an exception.
TEST(ConfiguredForm, UnreadableRememberedFormsAreNone) {
  for (const char* stored : {R"([{"text":"u1","fold":1}])", R"([{"text":"u1","fold":null}])",
                             R"([{"text":"u1","fold":"true"}])", R"([{"text":"u1"},{"text":2}])",
                             R"([{"text":"u1"},"u2"])", R"({"text":"u1"})", R"("u1")"}) {
    SCOPED_TRACE(stored);
    framework::Diagnostics d;
    const auto priv = framework::PrivateData::fromBytes(std::string(R"({"forms_user":)") + stored + "}", d);
    ASSERT_FALSE(d.hasError());
    NameForms forms;
    EXPECT_NO_THROW(forms = rememberedForms(priv, "user"));
    EXPECT_TRUE(forms.empty());
  }
  framework::Diagnostics d;
  const auto priv = framework::PrivateData::fromBytes(R"({"forms_user":[{"text":"u1"},{"text":"U2","fold":true}]})", d);
  EXPECT_TRUE(namedBy(rememberedForms(priv, "user"), "u1"));
  EXPECT_TRUE(namedBy(rememberedForms(priv, "user"), "u2"));
}

// Runs the modifiers of one text or list attribute over a configured and a state value, as the plan of an
// existing object does; gives the planned value and whether the object is replaced.
struct Planned {
  framework::Value value;
  bool replace = false;
};
Planned plan(const std::vector<framework::planmodifier::Ptr>& mods, const framework::Value& configured,
             const framework::Value& held, const framework::PrivateData& priv) {
  using framework::Type;
  using framework::Value;
  const Type t = Type::Object({{"a", configured.type()}});
  framework::Config config(nullptr, t, Value::ObjectVal(t, {{"a", configured}}));
  framework::Plan p(nullptr, t, Value::ObjectVal(t, {{"a", configured}}));
  framework::State s(nullptr, t, Value::ObjectVal(t, {{"a", held}}));
  framework::planmodifier::Response resp{configured, false, {}};
  for (const auto& m : mods) {
    m->modifyPlanValue({framework::Path::Root("a"), configured, resp.planValue, held, config, p, s, priv}, resp);
  }
  return {resp.planValue, resp.requiresReplace};
}

// An answer read back names the configured environment where the platform took the configured text for
// its own: the answer's name in another letter case, or no environment for "production" in any case.
TEST(ConfiguredForm, AnsweredEnvironment) {
  struct Case {
    const char *written, *answered;
    bool want;
  } cases[] = {{"Production", "", true}, {"STAGING", "staging", true}, {"", "", true},
               {"staging", "", false},   {"qa", "staging", false},    {"", "staging", false}};
  for (const auto& c : cases)
    EXPECT_EQ(answeredEnvironment(c.written, c.answered), c.want) << c.written << " / " << c.answered;
}

// An environment named by ID in one place and by name in the other (an import holds the platform's form)
// is the same environment once its forms are remembered; another environment replaces the object.
TEST(ConfiguredForm, EnvironmentModifiersUseTheRememberedForms) {
  using framework::Value;
  const std::vector<framework::planmodifier::Ptr> mods = {keepEnvironmentWhenNamed(), environmentRequiresReplace()};
  framework::PrivateData staging, primary, none;
  ASSERT_FALSE(rememberForms(staging, "environment", environmentForms("env-st", "staging")).hasError());
  NameForms own = environmentForms("env-pr", "production");
  for (const auto& f : environmentForms("", "")) own.push_back(f);
  ASSERT_FALSE(rememberForms(primary, "environment", own).hasError());
  // What older states remember: environment names (and "production" for the own workload) folding.
  framework::Diagnostics d;
  const auto olderStaging = framework::PrivateData::fromBytes(
      R"({"forms_environment":[{"text":"env-st","fold":false},{"text":"staging","fold":true}]})", d);
  const auto olderPrimary = framework::PrivateData::fromBytes(
      R"({"forms_environment":[{"text":"env-pr","fold":false},{"text":"production","fold":true},)"
      R"({"text":"","fold":false}]})",
      d);
  ASSERT_FALSE(d.hasError());
  const Value null = Value::Null(framework::Type::String());
  auto S = [](const char* v) { return Value::StringVal(v); };
  struct Case {
    const char* name;
    Value configured, held;
    const framework::PrivateData& priv;
    Value want;
    bool replace;
  };
  const Case cases[] = {
      {"ID for the imported name", S("env-st"), S("staging"), staging, S("staging"), false},
      {"name for the ID", S("staging"), S("env-st"), staging, S("env-st"), false},
      {"name in another letter case", S("Staging"), S("env-st"), staging, S("Staging"), true},
      {"name in another letter case for the name", S("Staging"), S("staging"), staging, S("Staging"), true},
      {"ID without remembered forms", S("env-st"), S("staging"), none, S("env-st"), true},
      {"another environment", S("env-qa"), S("staging"), staging, S("env-qa"), true},
      {"the own workload by ID", S("env-pr"), null, primary, S("env-pr"), false},
      {"the own workload by name", S("production"), null, none, S("production"), false},
      {"another letter case of production", S("Production"), null, none, S("Production"), true},
      {"another letter case of production for its ID", S("Production"), S("env-pr"), primary, S("Production"), true},
      {"unset for the own workload", null, S("production"), none, null, false},
      {"an older state's forms: the name in another letter case", S("Staging"), S("env-st"), olderStaging,
       S("Staging"), true},
      {"an older state's forms: the ID for the name", S("env-st"), S("staging"), olderStaging, S("staging"), false},
      {"an older state's forms: another letter case of production", S("Production"), null, olderPrimary,
       S("Production"), true},
      {"unknown", Value::Unknown(framework::Type::String()), S("staging"), staging,
       Value::Unknown(framework::Type::String()), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = plan(mods, c.configured, c.held, c.priv);
    EXPECT_EQ(got.value, c.want);
    EXPECT_EQ(got.replace, c.replace);
  }
}

TEST(ConfiguredForm, ListOfTextsInAnotherOrderKeepsTheState) {
  using framework::Value;
  const auto mods = std::vector<framework::planmodifier::Ptr>{keepListStateWhenSameTexts("order")};
  auto list = [](std::vector<std::string> texts) {
    Value::Elements e;
    for (auto& t : texts) e.push_back(Value::StringVal(t));
    return Value::ListVal(framework::Type::String(), std::move(e));
  };
  framework::PrivateData priv;
  EXPECT_EQ(plan(mods, list({"r2", "r1"}), list({"r1", "r2"}), priv).value, list({"r1", "r2"}));
  EXPECT_EQ(plan(mods, list({"r1"}), list({"r1", "r2"}), priv).value, list({"r1"}));
  EXPECT_EQ(plan(mods, list({"r1", "r1"}), list({"r1", "r2"}), priv).value, list({"r1", "r1"}));
}

// The detail of an environment a project does not have names those of its environments that differ but
// for letter case.
TEST(ConfiguredForm, NoEnvironmentText) {
  struct Case {
    const char* what;
    std::vector<std::string> forms;
    std::string want;
  } cases[] = {
      {"none alike", {"qa", "e1"}, "no environment \"Staging\" in project shop"},
      {"one", {"staging", "e1", "qa"}, "no environment \"Staging\" in project shop; did you mean \"staging\"?"},
      {"two, each once", {"staging", "e1", "STAGING", "staging"},
       "no environment \"Staging\" in project shop; did you mean \"staging\" or \"STAGING\"?"},
      {"three", {"staging", "STAGING", "stAging"},
       "no environment \"Staging\" in project shop; did you mean \"staging\", \"STAGING\" or \"stAging\"?"},
  };
  for (const auto& c : cases) EXPECT_EQ(noEnvironmentText("Staging", "shop", c.forms), c.want) << c.what;
  EXPECT_EQ(noEnvironmentText("E1", "p1", {"staging", "e1"}), "no environment \"E1\" in project p1; did you mean \"e1\"?");
}

// The plan of an update whose `environment` changes, as the plan pipeline runs it with the resource's
// ModifyPlan starting with planEnvironmentMove, against a platform whose project "shop" has the
// environments staging (e1), STAGING (e3) and qa (e2) besides production (e0).
class EnvironmentMove : public ::testing::Test {
 protected:
  using Value = framework::Value;
  framework::schema::Schema s{.attributes = {
                                  framework::schema::String("id").computed().planModifiers(
                                      framework::stringplanmodifier::UseStateForUnknown()),
                                  framework::schema::String("project_id").required().planModifiers(
                                      framework::stringplanmodifier::RequiresReplace()),
                                  framework::schema::String("environment").optional().planModifiers(
                                      keepEnvironmentWhenNamed(), environmentRequiresReplace()),
                                  framework::schema::String("status").computed(),
                              }};
  framework::Type t = s.type();
  zervtest::FakeServer srv;
  ClientPtr client;

  void SetUp() override {
    auto env = [](const char* id, const char* name, bool primary = false) {
      return zervtest::Reply::json(200, std::string(R"({"data":{"id":")") + id + R"(","name":")" + name +
                                            R"(","is_primary":)" + (primary ? "true" : "false") + "}}");
    };
    for (const char* ref : {"e1", "staging"}) srv.on("GET", std::string("/api/projects/shop/environments/") + ref, env("e1", "staging"));
    srv.on("GET", "/api/projects/shop/environments/qa", env("e2", "qa"));
    srv.on("GET", "/api/projects/shop/environments/e0", env("e0", "production", true));
    srv.on("GET", "/api/projects/other/environments/e9", env("e9", "staging"));
    srv.on("GET", "/api/projects/shop/environments",
           zervtest::Reply::json(200, R"({"data":[{"id":"e0","name":"production","is_primary":true},)"
                                      R"({"id":"e1","name":"staging"},{"id":"e2","name":"qa"},)"
                                      R"({"id":"e3","name":"STAGING"}]})"));
    for (const char* ref : {"Staging", "nowhere", "E1"})
      srv.on("GET", std::string("/api/projects/shop/environments/") + ref,
             zervtest::Reply::json(404, R"({"message":"no such environment","code":"environment_not_found"})"));
    srv.on("GET", "/api/projects/shop/environments/broken", zervtest::Reply::json(500, R"({"message":"down"})"));
    srv.on("GET", "/api/projects/shop/environments/old", zervtest::Reply::json(404, R"({"message":"no route"})"));
    auto api = zerv::Client::New({.APIURL = srv.url(), .Retries = -1});
    ASSERT_TRUE(api);
    client = std::make_shared<Client>(*api, std::chrono::seconds(2));
  }

  static Value S(const char* v) { return Value::StringVal(v); }
  static Value null() { return Value::Null(framework::Type::String()); }
  static Value unknown() { return Value::Unknown(framework::Type::String()); }
  Value object(Value project, Value environment, Value id, Value status) {
    return Value::ObjectVal(t, {{"id", id}, {"project_id", project}, {"environment", environment}, {"status", status}});
  }

  struct Result {
    Value planned;
    std::vector<framework::Path> replace;
    framework::Diagnostics diags;
  };
  // The plan of the object in `environment` of project `shop` (status "active") for a configuration
  // with `project` and `environment`, by `with` (none: the provider is not configured).
  Result plan(Value project, Value environment, Value held, const ClientPtr& with) {
    const Value prior = object(S("shop"), held, S("obj-1"), S("active"));
    const Value cfg = object(project, environment, null(), null());
    Value planned = cfg;
    if (planned != prior) planned = framework::pipeline::markComputedUnknown(s, planned, cfg);
    framework::Config config(&s, t, cfg);
    framework::State state(&s, t, prior);
    framework::PrivateData priv;
    Result r;
    framework::Plan snapshot(&s, t, planned);
    framework::pipeline::runPlanModifiers(s, planned, config, snapshot, state, priv, r.replace, r.diags);
    planned = framework::pipeline::keepPriorWhenUnchanged(s, planned, prior, cfg);
    framework::resource::ModifyPlanRequest req{config, state, framework::Plan(&s, t, planned), priv, {}};
    framework::resource::ModifyPlanResponse resp{framework::Plan(&s, t, planned), r.replace, priv, {}};
    planEnvironmentMove(base::Context::background(), with, req, resp);
    r.planned = resp.plan.raw;
    r.replace = resp.requiresReplace;
    r.diags.append(resp.diagnostics);
    return r;
  }
  bool replaces(const Result& r) const {
    return std::find(r.replace.begin(), r.replace.end(), framework::Path::Root("environment")) != r.replace.end();
  }
};

TEST_F(EnvironmentMove, TheSameEnvironmentInAnotherFormKeepsTheObjectAndTheStatesForm) {
  struct Case {
    const char* what;
    Value configured, held;
  } cases[] = {
      {"its ID for its name", S("e1"), S("staging")},
      {"its name for its ID", S("staging"), S("e1")},
      {"the primary's ID for \"production\"", S("e0"), S("production")},
      {"the primary's ID for \"\"", S("e0"), S("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = plan(S("shop"), c.configured, c.held, client);
    EXPECT_FALSE(r.diags.hasError()) << r.diags.toString();
    EXPECT_TRUE(r.replace.empty());
    // Nothing changes: the state's form, and the values the change had made unknown are the state's.
    EXPECT_EQ(r.planned, object(S("shop"), c.held, S("obj-1"), S("active")));
  }
}

TEST_F(EnvironmentMove, AnEnvironmentTheProjectLacksIsRefusedNamingThoseAlike) {
  struct Case {
    const char* what;
    Value configured, held;
    std::string detail;
  } cases[] = {
      {"another letter case", S("Staging"), S("staging"),
       "no environment \"Staging\" in project shop; did you mean \"staging\" or \"STAGING\"?"},
      {"from the own workload", S("Staging"), null(),
       "no environment \"Staging\" in project shop; did you mean \"staging\" or \"STAGING\"?"},
      {"an ID in another letter case", S("E1"), S("staging"), "no environment \"E1\" in project shop; did you mean \"e1\"?"},
      {"none alike", S("nowhere"), S("staging"), "no environment \"nowhere\" in project shop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = plan(S("shop"), c.configured, c.held, client);
    ASSERT_EQ(r.diags.size(), 1u) << r.diags.toString();
    EXPECT_TRUE(r.diags.hasError());
    EXPECT_EQ(r.diags[0].summary, "Environment not found");
    EXPECT_EQ(r.diags[0].detail, c.detail);
    EXPECT_EQ(r.diags[0].path, framework::Path::Root("environment"));
  }
}

// Where the platform cannot say, or says it is another environment, the modifiers' replacement stands;
// nothing is asked while a value is unknown, the provider is not configured, or for the own workload.
TEST_F(EnvironmentMove, OtherwiseTheReplacementStands) {
  struct Case {
    const char* what;
    Value project, configured, held;
    bool asks;
    bool configured_ = true;
  } cases[] = {
      {"another environment", S("shop"), S("qa"), S("staging"), true},
      {"a server error", S("shop"), S("broken"), S("staging"), true},
      {"an API without environments", S("shop"), S("old"), S("staging"), true},
      {"an environment of the same name in another project", S("other"), S("e9"), S("staging"), true},
      {"the primary's ID for a state without environment", S("shop"), S("e0"), null(), true},
      {"an unknown environment", S("shop"), unknown(), S("staging"), false},
      {"an unknown project", unknown(), S("Staging"), S("staging"), false},
      {"the own workload", S("shop"), null(), S("staging"), false},
      {"production", S("shop"), S("production"), S("staging"), false},
      {"an unconfigured provider", S("shop"), S("Staging"), S("staging"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = srv.requests().size();
    auto r = plan(c.project, c.configured, c.held, c.configured_ ? client : nullptr);
    EXPECT_FALSE(r.diags.hasError()) << r.diags.toString();
    EXPECT_TRUE(replaces(r));
    EXPECT_EQ(srv.requests().size() > before, c.asks);
  }
  // No answer at all.
  srv.dropAfter("GET", "/api/projects/shop/environments/qa");
  auto r = plan(S("shop"), S("qa"), S("staging"), client);
  EXPECT_FALSE(r.diags.hasError()) << r.diags.toString();
  EXPECT_TRUE(replaces(r));
}

}  // namespace
}  // namespace provider
