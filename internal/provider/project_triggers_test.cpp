/*
 * Pins the rules of the trigger list against hand-built models and platform triggers, without
 * contacting a platform. The helpers `model`, `secrets` and `trigger` build the two sides, and
 * each test changes just the attributes it is about. The tests go from the JSON comparison through
 * the specs sent and the value read back to the plan comparisons, and end with the schema and its
 * validator. Where one Diagnostics collects over several calls, the closing check covers them all.
 */
#include "internal/provider/project_triggers.hpp"

#include <gtest/gtest.h>

namespace provider {
namespace {

using base::json::Json;
using framework::Path;
using framework::Type;
using framework::Value;

// Dereferences the result unchecked, so it is only for literals known to parse.
Json J(std::string_view text) { return *base::json::parse(text); }

TEST(ProjectTriggers, SubsetRule) {
  // Each row reads as configured text, platform object and expected answer. The pairs with `f` and
  // `t` cover the truth-value rule, including its one direction: the number 1 fits a stored true,
  // but true does not fit a stored 1.
  struct Case {
    const char* configured;
    const char* platform;
    bool subset;
  } cases[] = {
      {R"({"port":"8080"})", R"({"port":8080,"extra":true})", true},
      {R"({"port":"1000000"})", R"({"port":1000000})", false},  // 1e+06 against 1000000
      {R"({"port":8080})", R"({"port":8080})", true},
      {R"({"f":"FALSE"})", R"({"f":false})", true},
      {R"({"f":0})", R"({"f":false})", true},
      {R"({"f":""})", R"({"f":false})", true},
      {R"({"t":1})", R"({"t":true})", true},
      {R"({"t":"yes"})", R"({"t":true})", true},
      {R"({"t":"0"})", R"({"t":true})", false},
      {R"({"t":true})", R"({"t":1})", false},
      {R"({"l":["a",""]})", R"({"l":["a"]})", true},
      {R"({"l":["a"]})", R"({"l":["a","b"]})", false},
      {R"({"l":["b","a"]})", R"({"l":["a","b"]})", false},
      {R"({"m":null,"n":{},"o":[],"p":"","q":0,"r":false})", R"({})", true},
      {R"({"m":"x"})", R"({})", false},
      {R"({"o":{}})", R"({"o":null})", true},
      {R"({"o":{}})", R"({"o":5})", false},
      {R"({"n":{"a":1}})", R"({"n":{"a":1,"b":2}})", true},
      {"not json", R"({})", false},
      {R"({"a":1} trailing)", R"({"a":1})", true},
  };
  for (const auto& c : cases) {
    // A fresh map for each row keeps members of an earlier row from counting as platform settings.
    zerv::TriggerConfig p;
    Json platform = J(c.platform);
    for (const auto& [k, v] : platform.items()) p[k] = v;
    EXPECT_EQ(jsonSubset(c.configured, &p), c.subset) << c.configured << " vs " << c.platform;
  }
  // A null platform map counts as {}, which an empty configured object fits.
  EXPECT_TRUE(jsonSubset("{}", nullptr));
}

TEST(ProjectTriggers, CanonicalJSON) {
  EXPECT_EQ(canonicalJSON(static_cast<const zerv::TriggerConfig*>(nullptr)), "{}");
  zerv::TriggerConfig c;
  c["b"] = J(R"({"z":1,"y":"<&>"})");
  c["a"] = 1.5;
  EXPECT_EQ(canonicalJSON(&c), R"({"a":1.5,"b":{"y":"\u003c\u0026\u003e","z":1}})");
}

// Builds an item as a plan shows it when only the type, and perhaps the name, is configured:
// optional computed attributes are unknown, while secrets, which the platform does not fill in, is
// null. A null name pointer gives an unknown name.
projectTriggerModel model(const char* name, const char* type) {
  projectTriggerModel m;
  m.Name = name ? types::StringValue(name) : types::StringUnknown();
  m.Type = types::StringValue(type);
  m.Enabled = types::BoolUnknown();
  m.Config = types::StringUnknown();
  m.Secrets = types::MapNull(types::StringType());
  return m;
}
types::Map secrets(std::map<std::string, std::string> m) {
  Value::Attributes a;
  for (auto& [k, v] : m) a.emplace(k, Value::StringVal(v));
  return types::MapValueMust(types::StringType(), a);
}
zerv::Trigger trigger(std::string name, std::string type, std::vector<std::string> secretNames = {}) {
  zerv::Trigger t;
  // The ID has to be built before `name` is moved from in the next statement.
  t.ID = "t-" + name;
  t.Name = std::move(name);
  t.Type = std::move(type);
  t.Enabled = true;
  t.Secrets = std::move(secretNames);
  return t;
}

TEST(ProjectTriggers, SpecsRemoveSecretsOnlyForAKnownMap) {
  zerv::TriggerList current;
  current.Triggers = {trigger("bus", "nats", {"password", "token"})};
  framework::Diagnostics d;

  auto m = model("bus", "nats");
  m.Secrets = secrets({{"password", "p"}});
  auto specs = triggerSpecs({m}, &current, d);
  ASSERT_EQ(specs.size(), 1u);
  // The configured password keeps its value, and token, which only the platform has, is added with
  // an empty text to remove it.
  EXPECT_EQ(specs[0].Secrets, (std::map<std::string, std::string>{{"password", "p"}, {"token", ""}}));
  EXPECT_FALSE(specs[0].Enabled);  // unknown: not sent

  // Same name, another type: nothing removed.
  current.Triggers[0].Type = "kafka";
  // A kafka trigger named bus is a different trigger from the nats one, so its token is not marked
  // for removal.
  EXPECT_EQ(triggerSpecs({m}, &current, d)[0].Secrets, (std::map<std::string, std::string>{{"password", "p"}}));
  current.Triggers[0].Type = "nats";

  // Secrets left out (null) or not known yet: the trigger's secrets are not touched.
  for (types::Map untouched : {types::MapNull(types::StringType()), types::MapUnknown(types::StringType())}) {
    // Null and unknown both have to leave the spec's map empty, although the current trigger has
    // two secrets.
    m.Secrets = untouched;
    EXPECT_TRUE(triggerSpecs({m}, &current, d)[0].Secrets.empty());
  }
  // A known empty map removes every secret.
  m.Secrets = secrets({});
  // Both password and token are in the map with empty texts, so a size of 2 here means two
  // removals.
  EXPECT_EQ(triggerSpecs({m}, &current, d)[0].Secrets.size(), 2u);

  // No name: no name sent, nothing removed.
  auto anon = model(nullptr, "nats");
  anon.Secrets = secrets({});
  // The map is known and empty as before, but without a name there is no current trigger to take
  // the secret names from.
  specs = triggerSpecs({anon}, &current, d);
  EXPECT_TRUE(specs[0].Name.empty());
  EXPECT_TRUE(specs[0].Secrets.empty());
  EXPECT_FALSE(d.hasError()) << d.toString();
}

TEST(ProjectTriggers, SpecsConfig) {
  framework::Diagnostics d;
  auto a = model("a", "kafka");
  a.Config = types::StringValue(R"({"topic":"t","n":2})");
  auto b = model("b", "http");
  // Valid JSON of the wrong shape: it passes the parser and is refused by the object check.
  b.Config = types::StringValue("[1]");
  auto c = model("c", "http");
  c.Config = types::StringValue("null");
  auto specs = triggerSpecs({a, b, c}, nullptr, d);
  // The refused item still has its spec, so the positions of the three stay aligned.
  ASSERT_EQ(specs.size(), 3u);
  EXPECT_EQ(specs[0].Config.at("topic"), "t");
  EXPECT_TRUE(specs[1].Config.empty());
  EXPECT_TRUE(specs[2].Config.empty());
  // One error for three items shows that `null` is accepted as no settings and only the array is
  // reported.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].summary, "config is no JSON object");
  EXPECT_EQ(d[0].path, Path::Root("triggers").at(1).attribute("config"));
}

TEST(ProjectTriggers, ValueKeepsConfiguredConfigAndSecrets) {
  zerv::TriggerList list;
  auto web = trigger("web", "http");
  auto bus = trigger("bus", "nats", {"token", "password"});
  bus.Config["subject"] = "jobs";
  bus.Config["queue"] = "workers";
  bus.EffectiveTimezone = "";
  list.Triggers = {bus, web};

  auto pbus = model("bus", "nats");
  pbus.Config = types::StringValue(R"({ "subject" : "jobs" })");
  // `gone` is not on the platform and must vanish from state; password is on the platform but has
  // no known value, so it may appear only in secret_names.
  pbus.Secrets = secrets({{"token", "s3"}, {"gone", "x"}});
  auto pweb = model("web", "http");
  std::vector<projectTriggerModel> prior{pweb, pbus};  // another order than the platform's

  framework::Diagnostics d;
  int reports = 0;
  triggerConfigReport count = [&](std::size_t, const std::string&, const std::string&, const std::string&) { ++reports; };
  auto v = triggersValue(&list, &prior, false, count, d);
  ASSERT_TRUE(v.isKnown());
  ASSERT_EQ(v.elements().size(), 2u);
  const Value& first = v.elements()[0];
  // The odd spacing has to survive, and the extra `queue` on the platform must not count as a
  // difference.
  EXPECT_EQ(*first.get("config"), Value::StringVal(R"({ "subject" : "jobs" })"));
  EXPECT_EQ(*first.get("secrets"), secrets({{"token", "s3"}}).raw());
  EXPECT_EQ(*first.get("secret_names"),
            Value::ListVal(Type::String(), {Value::StringVal("password"), Value::StringVal("token")}));
  EXPECT_TRUE(first.get("effective_timezone")->isNull());
  const Value& second = v.elements()[1];
  // The web item's config is unknown, so there is no configured text to keep and the platform's
  // empty config is written as {}.
  EXPECT_EQ(*second.get("config"), Value::StringVal("{}"));
  EXPECT_TRUE(second.get("secrets")->isNull());
  // A trigger without secrets gets an empty list of names, not null, unlike the secrets map above.
  EXPECT_EQ(*second.get("secret_names"), Value::EmptyList(Type::String()));
  EXPECT_EQ(reports, 0);

  // By position (after a write): bus meets the prior web item, whose config is unknown; a differing
  // configured config is reported and replaced by the platform's text.
  prior[0].Config = types::StringValue(R"({"subject":"other"})");
  prior[0].Type = types::StringValue("nats");
  prior.resize(1);  // web has no prior item at its position: platform text, no report
  std::string reported;
  triggerConfigReport keep = [&](std::size_t j, const std::string& name, const std::string& conf, const std::string& plat) {
    reported = std::to_string(j) + " " + name + " " + conf + " " + plat;
  };
  v = triggersValue(&list, &prior, true, keep, d);
  // The report carries the position, the platform's trigger name, the text as configured and the
  // platform's text with sorted members.
  EXPECT_EQ(reported, R"(0 bus {"subject":"other"} {"queue":"workers","subject":"jobs"})");
  EXPECT_EQ(*v.elements()[0].get("config"), Value::StringVal(R"({"queue":"workers","subject":"jobs"})"));
  // With no platform list the result is null even though a prior item exists.
  EXPECT_TRUE(triggersValue(nullptr, &prior, true, keep, d).isNull());
  EXPECT_FALSE(d.hasError()) << d.toString();
}

TEST(ProjectTriggers, PlanComparisons) {
  auto a = model("a", "http");
  a.Config = types::StringValue("{}");
  auto b = a;
  b.Config = types::StringUnknown();
  auto leftOut = a;  // the configuration leaves config out
  leftOut.Config = types::StringNull();
  // model() leaves Enabled unknown, so the configuration must have it null as well; otherwise that
  // attribute alone would make the lists differ.
  leftOut.Enabled = types::BoolNull();
  EXPECT_TRUE(sameConfiguredTriggers({b}, {a}, {leftOut}));
  // config set from a value not known yet: it may change, so the list is not the same.
  EXPECT_FALSE(sameConfiguredTriggers({b}, {a}, {b}));
  auto c = a;
  c.Type = types::StringNull();
  EXPECT_FALSE(sameConfiguredTriggers({c}, {a}, {c}));
  // A different number of items settles the answer before any item is compared.
  EXPECT_FALSE(sameConfiguredTriggers({a, a}, {a}, {a, a}));
  auto e = a;
  // A known planned value against an unknown prior one is a difference: the allowance applies to
  // unknowns on the planned side only.
  e.Enabled = types::BoolValue(false);
  EXPECT_FALSE(sameConfiguredTriggers({e}, {a}, {e}));

  Type item = types::ObjectType(projectTriggerAttrTypes());
  framework::Diagnostics d;
  auto list = [&](std::vector<projectTriggerModel> ms) { return types::ListValueFrom(item, ms, d); };
  // A planned null means there is nothing to send, whatever the prior list holds.
  EXPECT_FALSE(triggerListChanged(types::ListNull(item), list({a})));
  EXPECT_TRUE(triggerListChanged(types::ListUnknown(item), list({a})));
  EXPECT_FALSE(triggerListChanged(list({a}), list({a})));
  // The unknown config inside a known list is enough to count as changed; unlike
  // sameConfiguredTriggers, this comparison makes no exception for values left out.
  EXPECT_TRUE(triggerListChanged(list({b}), list({a})));
  EXPECT_FALSE(d.hasError()) << d.toString();
}

TEST(ProjectTriggers, SchemaAndValidator) {
  framework::schema::Schema s{.attributes = {triggersSchema()}};
  EXPECT_FALSE(s.validate("zerv_test").hasError()) << s.validate("zerv_test").toString();
  // `enabled` has no static default: left out, the platform decides.
  const auto* enabled = s.attributeAtPath(Path::Root("triggers").at(0).attribute("enabled"));
  ASSERT_NE(enabled, nullptr);
  EXPECT_EQ(enabled->getDefault(), nullptr);

  Type root = Type::Object({{"c", Type::String()}});
  framework::Config config(nullptr, root, Value::Null(root));
  auto v = jsonObjectValidator();
  // Each call gets its own response, so the diagnostics of one text do not add to those of the
  // next.
  auto run = [&](const char* text) {
    framework::validator::Response resp;
    v->validateValue({Path::Root("c"), Value::StringVal(text), config}, resp);
    return resp.diagnostics;
  };
  EXPECT_TRUE(run(R"({"a":1})").empty());
  EXPECT_TRUE(run("null").empty());
  // The three texts stand for an array, broken JSON and a scalar, so both the parser's error and
  // the shape check are exercised.
  for (const char* bad : {"[1]", "{", "\"x\""}) {
    auto d = run(bad);
    ASSERT_EQ(d.size(), 1u) << bad;
    EXPECT_EQ(d[0].summary, "config must be a JSON object");
    // rfind with position 0 is a prefix test; the reason after it comes partly from the parser and
    // is left open.
    EXPECT_EQ(d[0].detail.rfind("Write the trigger's settings with jsonencode({...}): ", 0), 0u);
  }
}

}  // namespace
}  // namespace provider
