/*
 * Checks the value logic and handshake parsing of the plugin driver without starting a provider
 * process. The value tests build a small schema with testSchema, make typed objects from it with
 * obj and rule, pass them to the free functions, and compare the returned values, paths or error
 * texts. The handshake test feeds literal lines to parseHandshakeLine and needs no schema. No
 * state is shared between tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "testing/driver/plugin_driver.hpp"

namespace zervtest {
namespace {

using framework::Decimal;

// The three flags are adjacent bools in the order required, optional, computed, so swapping two
// still compiles and quietly changes which merge rule applies. Other flags, such as writeOnly,
// keep their false default and are set by the caller afterwards.
SchemaAttribute attr(std::string name, Type t, bool required, bool optional, bool computed) {
  SchemaAttribute a;
  a.name = std::move(name);
  a.type = std::move(t);
  a.required = required;
  a.optional = optional;
  a.computed = computed;
  return a;
}

// id (computed), name (required), size (optional), region (optional+computed), secret (write-only),
// rules (list nested: port required, status computed).
SchemaBlock testSchema() {
  SchemaBlock b;
  b.attributes.push_back(attr("id", Type::String(), false, false, true));
  b.attributes.push_back(attr("name", Type::String(), true, false, false));
  b.attributes.push_back(attr("size", Type::Number(), false, true, false));
  b.attributes.push_back(attr("region", Type::String(), false, true, true));
  auto secret = attr("secret", Type::String(), false, true, false);
  secret.writeOnly = true;
  b.attributes.push_back(secret);
  auto nested = std::make_shared<SchemaObject>();
  nested->nesting = Nesting::List;
  nested->attributes.push_back(attr("port", Type::Number(), true, false, false));
  nested->attributes.push_back(attr("status", Type::String(), false, false, true));
  // The list's element type is derived from the nested attributes, so both must be pushed before
  // this line; one added later would be missing from the type.
  auto rules = attr("rules", Type::List(nested->objectType()), false, true, false);
  rules.nested = nested;
  b.attributes.push_back(rules);
  return b;
}

// Builds a fresh schema on each call. The pointer from attribute() points into that temporary,
// which lives until the end of the full expression, and the type is returned by value.
// Dereferencing is fine only while testSchema defines "rules" with nested attributes.
Type ruleType() { return testSchema().attribute("rules")->nested->objectType(); }

// Pass a typed null for an unset status, so that the object still has the element type ruleType()
// gives.
Value rule(std::int64_t port, Value status) {
  return Value::ObjectVal({{"port", Value::NumberIntVal(port)}, {"status", std::move(status)}});
}

// Supplying the schema's implied type lets tests name only the attributes they care about; those
// left out become nulls of their declared type.
Value obj(const SchemaBlock& s, Value::Attributes attrs) { return Value::ObjectVal(s.impliedType(), std::move(attrs)); }

TEST(ProposedNewState, MergesPriorAndConfigAsTerraformDoes) {
  SchemaBlock s = testSchema();
  Value prior = obj(s, {{"id", Value::StringVal("p-1")},
                        {"name", Value::StringVal("old")},
                        {"size", Value::NumberIntVal(3)},
                        {"region", Value::StringVal("eu")},
                        {"rules", Value::ListVal(ruleType(), {rule(80, Value::StringVal("ok"))})}});
  // Leaves out id, size and region, which are null for different reasons in the schema: computed
  // only, optional only, and optional plus computed. Each therefore exercises a different merge
  // outcome below.
  Value config = obj(s, {{"name", Value::StringVal("new")},
                         {"secret", Value::StringVal("s3cr3t")},
                         {"rules", Value::ListVal(ruleType(), {rule(80, Value::Null(Type::String())),
                                                               rule(443, Value::Null(Type::String()))})}});
  Value p = proposedNewState(s, prior, config);
  EXPECT_EQ(*p.get("id"), Value::StringVal("p-1"));                 // computed, config null: prior
  EXPECT_EQ(*p.get("name"), Value::StringVal("new"));               // config
  EXPECT_EQ(*p.get("size"), Value::Null(Type::Number()));           // not computed: config even when null
  EXPECT_EQ(*p.get("region"), Value::StringVal("eu"));              // optional+computed unset: prior
  EXPECT_EQ(*p.get("secret"), Value::StringVal("s3cr3t"));          // write-only: config
  // Stops the test on a wrong length, because the checks that follow index elements 0 and 1.
  ASSERT_EQ(p.get("rules")->length(), 2u);                          // list nested: by index
  // Merging goes down into the element: port 80 comes from the config, while the computed status,
  // null there, takes "ok" from the prior element at index 0. Index 1 has no prior element, so its
  // status stays null.
  EXPECT_EQ(p.get("rules")->elements()[0], rule(80, Value::StringVal("ok")));
  EXPECT_EQ(p.get("rules")->elements()[1], rule(443, Value::Null(Type::String())));

  // Create: prior null gives nulls for computed attributes; destroy: null.
  Value created = proposedNewState(s, Value::Null(s.impliedType()), config);
  EXPECT_TRUE(created.get("id")->isNull());
  EXPECT_TRUE(proposedNewState(s, prior, Value::Null(s.impliedType())).isNull());
  // Unknown config values stay unknown.
  Value unk = obj(s, {{"name", Value::Unknown(Type::String())}});
  EXPECT_TRUE(proposedNewState(s, prior, unk).get("name")->isUnknown());
}

TEST(AssertPlanValid, TerraformsRules) {
  SchemaBlock s = testSchema();
  Value prior = obj(s, {{"id", Value::StringVal("p-1")}, {"name", Value::StringVal("a")}, {"region", Value::StringVal("eu")}});
  // Shared by every case in the table. Only name is set, so a planned id or region is judged as
  // computed, and a planned size as a non-computed value the config never asked for.
  Value config = obj(s, {{"name", Value::StringVal("b")}});
  struct Case {
    const char* name;
    Value prior;
    Value planned;
    std::vector<std::string> errors;
  };
  // On create the mismatch text names only the config value. On update it also names the prior
  // one, since a plan may keep the prior value: "B" is refused because it is neither "b" nor "a".
  std::vector<Case> cases = {
      {"echo with computed unknown", prior,
       obj(s, {{"id", Value::Unknown(Type::String())}, {"name", Value::StringVal("b")}, {"region", Value::Unknown(Type::String())}}), {}},
      {"computed kept from prior", prior,
       obj(s, {{"id", Value::StringVal("p-1")}, {"name", Value::StringVal("b")}, {"region", Value::StringVal("eu")}}), {}},
      {"non-computed set though config null", prior,
       obj(s, {{"id", Value::StringVal("p-1")}, {"name", Value::StringVal("b")}, {"size", Value::NumberIntVal(1)}}),
       {".size: planned value cty.NumberIntVal(1) for a non-computed attribute"}},
      {"config changed on create", Value::Null(s.impliedType()), obj(s, {{"name", Value::StringVal("B")}}),
       {".name: planned value cty.StringVal(\"B\") does not match config value cty.StringVal(\"b\")"}},
      {"config changed on update", prior, obj(s, {{"id", Value::StringVal("p-1")}, {"name", Value::StringVal("B")}}),
       {".name: planned value cty.StringVal(\"B\") does not match config value cty.StringVal(\"b\") nor prior value cty.StringVal(\"a\")"}},
      {"null plan for a config", prior, Value::Null(s.impliedType()), {"planned for absence but config wants existence"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole list, so an extra, missing or reordered error fails as well as a wrong
    // text.
    EXPECT_EQ(assertPlanValid(s, c.prior, config, c.planned), c.errors);
  }
  // List nested attributes: counts must agree with the config.
  Value cfgRules = obj(s, {{"name", Value::StringVal("b")}, {"rules", Value::ListVal(ruleType(), {rule(80, Value::Null(Type::String()))})}});
  Value twoRules = obj(s, {{"name", Value::StringVal("b")},
                           {"rules", Value::ListVal(ruleType(), {rule(80, Value::Null(Type::String())), rule(81, Value::Null(Type::String()))})}});
  // The null prior makes this a create. Two planned rules against one configured must give a
  // single count error, with no further errors for the surplus element.
  auto errs = assertPlanValid(s, Value::Null(s.impliedType()), cfgRules, twoRules);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0], ".rules: count in plan (cty.NumberIntVal(2)) disagrees with count in config (cty.NumberIntVal(1))");
}

TEST(AssertObjectCompatible, TerraformsRules) {
  SchemaBlock s = testSchema();
  // 12.345 has no exact binary form, so the decimal here and the double used below agree only if
  // the comparison allows for that.
  Value planned = obj(s, {{"id", Value::Unknown(Type::String())}, {"name", Value::StringVal("b")},
                          {"size", Value::NumberVal(*Decimal::parse("12.345"))}});
  // Unknowns may become anything; known values must stay; a float64 equal to the decimal is equal.
  EXPECT_TRUE(assertObjectCompatible(s, planned,
                                     obj(s, {{"id", Value::StringVal("x")}, {"name", Value::StringVal("b")}, {"size", Value::NumberFloatVal(12.345)}}))
                  .empty());
  EXPECT_EQ(assertObjectCompatible(s, planned, obj(s, {{"id", Value::StringVal("x")}, {"name", Value::StringVal("c")},
                                                       {"size", Value::NumberFloatVal(12.345)}})),
            std::vector<std::string>{".name: was cty.StringVal(\"b\"), but now cty.StringVal(\"c\")"});
  // Leaving size out makes it null in the result, which breaks the known planned value.
  EXPECT_EQ(assertObjectCompatible(s, planned, obj(s, {{"id", Value::StringVal("x")}, {"name", Value::StringVal("b")}})),
            std::vector<std::string>{".size: was cty.MustParseNumberVal(\"12.345\"), but now null"});
  // An absent root gives one error rather than one for each planned attribute.
  EXPECT_EQ(assertObjectCompatible(s, planned, Value::Null(s.impliedType())),
            std::vector<std::string>{"Root object was present, but now absent"});
  // Refinements bind the result.
  framework::Refinements notNull;
  notNull.notNull = true;
  // A plain unknown id would accept null; the refinement narrows it, so the result below, which
  // leaves id out, must be refused.
  Value refined = obj(s, {{"id", Value::Unknown(Type::String(), notNull)}, {"name", Value::StringVal("b")}});
  auto errs = assertObjectCompatible(s, refined, obj(s, {{"name", Value::StringVal("b")}}));
  ASSERT_EQ(errs.size(), 1u);
  // rfind with position 0 returns 0 only when the text starts with the given prefix, so the rest
  // of the message is left open.
  EXPECT_EQ(errs[0].rfind(".id: final value cty.NullVal(cty.String) does not conform to planning placeholder", 0), 0u);
}

TEST(WriteOnly, NonNullPaths) {
  SchemaBlock s = testSchema();
  auto paths = nonNullWriteOnlyPaths(s, obj(s, {{"secret", Value::StringVal("x")}}));
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].toString(), ".secret");
  // With secret left null there is nothing to report, so the list is empty.
  EXPECT_TRUE(nonNullWriteOnlyPaths(s, obj(s, {})).empty());
}

TEST(Handshake, ParsesAndRefusesAsGoPluginDoes) {
  // 60 base64 characters are 15 groups of 4, each giving 3 bytes, hence the 45 expected below. No
  // padding is needed at this length.
  std::string cert(60, 'A');
  auto h = parseHandshakeLine("1|6|unix|/tmp/plugin123|grpc|" + cert + "\n");
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(h->network, "unix");
  EXPECT_EQ(h->address, "/tmp/plugin123");
  EXPECT_EQ(h->serverCertDer.size(), 45u);
  // The last field is empty, meaning no server certificate, and the line has no newline, unlike
  // the one above; both forms must parse.
  auto plain = parseHandshakeLine("1|6|tcp|127.0.0.1:10001|grpc|");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->serverCertDer.empty());
  struct Bad {
    std::string line;
    std::string text;
  };
  // Apart from the first row, which has no separators, each row spoils one field of an otherwise
  // acceptable line, so the error can be tied to that field. In the last row, 58 characters would
  // decode unpadded; it is the trailing "==" that is refused.
  for (const auto& b : std::vector<Bad>{
           {"hello world", "Unrecognized remote plugin message: hello world"},
           {"2|6|unix|/x|grpc|", "Incompatible core API version with plugin. Plugin version: 2, Core version: 1"},
           {"1|7|unix|/x|grpc|", "Incompatible API version with plugin. Plugin version: 7, Client versions: [5 6]"},
           {"1|6|pipe|/x|grpc|", "Unknown address type: /x"},
           {"1|6|unix|/x|netrpc|", "Unsupported plugin protocol \"netrpc\". Supported: [grpc]"},
           {"1|6|unix|/x|grpc|" + std::string(58, 'A') + "==", "error parsing server cert: illegal base64 data"},
       }) {
    auto r = parseHandshakeLine(b.line);
    // Must stop here on an unexpected success, because error() is read next.
    ASSERT_FALSE(r) << b.line;
    EXPECT_EQ(r.error().message().rfind(b.text, 0), 0u) << r.error().message();
  }
}

}  // namespace
}  // namespace zervtest
