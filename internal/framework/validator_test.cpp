// Standard validators and plan modifiers: the Go framework's texts and semantics.
#include "internal/framework/validator.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "internal/framework/planmodifier.hpp"

namespace framework {
namespace {

using V = Value;

// One row of the table for standard validators: `v` runs alone on `value` at `path`, and the row
// holds the diagnostic this must give. For a row that passes, `detail` isn't compared.
struct Case {
  const char* name;
  validator::Ptr v;
  Value value;
  Path path;
  std::string summary;  // empty: passes
  std::string detail;
};

// A configuration of an object type with no attributes. It is enough here because each validator
// under test judges the value handed to `run`, not other attributes. Several tests pass the result
// as a temporary; it lives until the end of the call expression, so it covers the whole of `run`.
Config emptyConfig() { return Config(nullptr, Type::Object({}), V::ObjectVal({})); }

TEST(Validators, StandardTextsAndVerdicts) {
  Path name = Path::Root("name");
  // A path of two steps, to check that the texts join attribute names with a dot:
  // deploy_strategy.strategy.
  Path nested = Path::Root("deploy_strategy").attribute("strategy");
  // Summary and detail are compared as whole strings, so a change to quoting, number format or
  // wording in a validator fails here. Bounds are tested on both sides where it matters: with a
  // maximum of 10000000000000 that value passes and 10000000000001 fails with every digit printed.
  // Length rows rest on bytes: two accented letters of two bytes each give 4, over a limit of 3.
  const std::vector<Case> cases = {
      {"one-of fails", stringvalidator::OneOf({"direct", "blue_green", "canary"}), V::StringVal("x"), nested,
       "Invalid Attribute Value Match",
       R"(Attribute deploy_strategy.strategy value must be one of: ["direct" "blue_green" "canary"], got: "x")"},
      {"one-of is case-sensitive", stringvalidator::OneOf({"a"}), V::StringVal("A"), name, "Invalid Attribute Value Match",
       R"(Attribute name value must be one of: ["a"], got: "A")"},
      {"one-of passes", stringvalidator::OneOf({"a"}), V::StringVal("a"), name, "", ""},
      {"none-of ignoring case", stringvalidator::NoneOfCaseInsensitive({"app", "sync"}), V::StringVal("SYNC"), name,
       "Invalid Attribute Value Match", R"(Attribute name value must be none of: ["app" "sync"], got: "SYNC")"},
      {"none-of folds Unicode case (long s)", stringvalidator::NoneOfCaseInsensitive({"app", "sync"}),
       V::StringVal("\u017fync"), name, "Invalid Attribute Value Match",
       "Attribute name value must be none of: [\"app\" \"sync\"], got: \"\u017fync\""},
      {"one-of folds Unicode case", stringvalidator::OneOfCaseInsensitive({"Z\u00fcrich"}), V::StringVal("Z\u00dcRICH"),
       name, "", ""},
      {"length between, bytes", stringvalidator::LengthBetween(1, 100), V::StringVal(""), name,
       "Invalid Attribute Value Length", "Attribute name string length must be between 1 and 100, got: 0"},
      {"length counts bytes", stringvalidator::LengthAtMost(3), V::StringVal("\xc3\xa9\xc3\xa9"), name,
       "Invalid Attribute Value Length", "Attribute name string length must be at most 3, got: 4"},
      {"length at least", stringvalidator::LengthAtLeast(1), V::StringVal(""), name, "Invalid Attribute Value Length",
       "Attribute name string length must be at least 1, got: 0"},
      {"regex with message", stringvalidator::RegexMatches(R"(^[a-z]\d+$)", "must be a letter and digits"),
       V::StringVal("ab"), name, "Invalid Attribute Value Match", "Attribute name must be a letter and digits, got: ab"},
      {"regex inline flag after ^", stringvalidator::RegexMatches(R"(^(?i)[a-z]+$)", "m"), V::StringVal("ABC"), name, "", ""},
      {"null passes", stringvalidator::LengthAtLeast(1), V::Null(Type::String()), name, "", ""},
      {"unknown passes", stringvalidator::OneOf({"a"}), V::Unknown(Type::String()), name, "", ""},
      {"int64 between", int64validator::Between(1, 20), V::NumberIntVal(21), Path::Root("health_checks"),
       "Invalid Attribute Value", "Attribute health_checks value must be between 1 and 20, got: 21"},
      {"int64 at least", int64validator::AtLeast(64), V::NumberIntVal(10), Path::Root("memory_mb"),
       "Invalid Attribute Value", "Attribute memory_mb value must be at least 64, got: 10"},
      {"int64 exact large bound", int64validator::Between(1, 10000000000000), V::NumberIntVal(10000000000001),
       Path::Root("q"), "Invalid Attribute Value",
       "Attribute q value must be between 1 and 10000000000000, got: 10000000000001"},
      {"int64 large bound passes", int64validator::Between(1, 10000000000000), V::NumberIntVal(10000000000000),
       Path::Root("q"), "", ""},
      {"float64 between", float64validator::Between(0, 100), V::NumberFloatVal(100.5), Path::Root("rate"),
       "Invalid Attribute Value", "Attribute rate value must be between 0.000000 and 100.000000, got: 100.500000"},
      {"list size between", listvalidator::SizeBetween(1, 10),
       V::ListVal(Type::Number(), {}), Path::Root("steps"), "Invalid Attribute Value",
       "Attribute steps list must contain at least 1 elements and at most 10 elements, got: 0"},
      {"set size at least", setvalidator::SizeAtLeast(1), V::SetVal(Type::String(), {}), Path::Root("methods"),
       "Invalid Attribute Value", "Attribute methods set must contain at least 1 elements, got: 0"},
      {"map size at most", mapvalidator::SizeAtMost(1),
       V::MapVal(Type::String(), {{"a", V::StringVal("1")}, {"b", V::StringVal("2")}}), Path::Root("metadata"),
       "Invalid Attribute Value", "Attribute metadata map must contain at most 1 elements, got: 2"},
      {"unique values", listvalidator::UniqueValues(),
       V::ListVal(Type::String(), {V::StringVal("eu"), V::StringVal("us"), V::StringVal("eu")}), Path::Root("regions"),
       "Duplicate List Value", R"(This attribute contains duplicate values of: "eu")"},
      {"list element path", listvalidator::ValueInt64sAre({int64validator::Between(1, 100)}),
       V::ListVal(Type::Number(), {V::NumberIntVal(5), V::NumberIntVal(500)}), Path::Root("steps"),
       "Invalid Attribute Value", "Attribute steps[1] value must be between 1 and 100, got: 500"},
      {"map key path", mapvalidator::KeysAre({stringvalidator::RegexMatches("^[A-Z_]+$", "must be an env name")}),
       V::MapVal(Type::String(), {{"bad-key", V::StringVal("x")}}), Path::Root("env_vars"),
       "Invalid Attribute Value Match", R"(Attribute env_vars["bad-key"] must be an env name, got: bad-key)"},
  };
  Config config = emptyConfig();
  for (const auto& c : cases) {
    Diagnostics diags;
    // The list holds one validator, so a failing row must give exactly one diagnostic, even for
    // validators that walk over elements: the rows for those have a single bad element or key.
    validator::run({c.v}, c.path, c.value, config, diags);
    if (c.summary.empty()) {
      EXPECT_TRUE(diags.empty()) << c.name << ": " << diags.toString();
      continue;
    }
    EXPECT_EQ(diags.size(), 1u) << c.name << ": " << diags.toString();
    // The size check above doesn't stop the test, so this line keeps `diags[0]` from being read
    // when the list is empty. Using `continue` rather than an ASSERT lets the remaining rows run
    // after one has failed.
    if (diags.size() != 1u) continue;
    EXPECT_EQ(diags[0].summary, c.summary) << c.name;
    EXPECT_EQ(diags[0].detail, c.detail) << c.name;
  }
}

TEST(Validators, SetElementErrorsAreReportedAtTheSet) {
  Diagnostics diags;
  auto v = setvalidator::ValueStringsAre({stringvalidator::OneOf({"GET", "POST"})});
  // GET is allowed and PUT is not, so just one of the two elements reports.
  validator::run({v}, Path::Root("methods"), V::SetVal(Type::String(), {V::StringVal("GET"), V::StringVal("PUT")}),
                 emptyConfig(), diags);
  ASSERT_EQ(diags.size(), 1u);
  // The diagnostic's path is optional; this must hold before the next line dereferences it.
  ASSERT_TRUE(diags[0].path.has_value());
  // The path and the text differ on purpose. The diagnostic is attached to the set as a whole,
  // while its detail still names the failing element by its value.
  EXPECT_EQ(*diags[0].path, Path::Root("methods"));
  EXPECT_EQ(diags[0].detail, R"(Attribute methods[Value("PUT")] value must be one of: ["GET" "POST"], got: "PUT")");
}

TEST(Validators, SensitiveValuesStayOutOfTheTexts) {
  Diagnostics diags;
  // The last argument marks the attribute as sensitive. The value breaks all three rules: it
  // doesn't start with ghp_, it isn't "a", and its 7 bytes exceed the limit of 3.
  validator::run({stringvalidator::RegexMatches("^ghp_", "must be a GitHub token"), stringvalidator::OneOf({"a"}),
                  stringvalidator::LengthAtMost(3)},
                 Path::Root("git_token"), V::StringVal("hunter2"), emptyConfig(), diags, true);
  ASSERT_EQ(diags.size(), 3u);
  EXPECT_EQ(diags[0].detail, "Attribute git_token must be a GitHub token, got: (sensitive value)");
  EXPECT_EQ(diags[1].detail, R"(Attribute git_token value must be one of: ["a"], got: (sensitive value))");
  EXPECT_EQ(diags[2].detail, "Attribute git_token string length must be at most 3, got: 7") << "a length is no secret";
  Diagnostics setDiags;
  // A set needs its own check because the path of an element contains the element's value, as in
  // methods[Value("PUT")]. Hiding only the part after "got:" would still show the secret inside
  // the path.
  validator::run({setvalidator::ValueStringsAre({stringvalidator::OneOf({"a"})})}, Path::Root("keys"),
                 V::SetVal(Type::String(), {V::StringVal("hunter2")}), emptyConfig(), setDiags, true);
  ASSERT_EQ(setDiags.size(), 1u);
  EXPECT_EQ(setDiags[0].detail.find("hunter2"), std::string::npos) << setDiags[0].detail;
}

TEST(Validators, AllValidatorsOfAnAttributeRunInOrder) {
  Diagnostics diags;
  // The value "x" breaks both rules: its length 1 is under 3, and it has no "@". Two diagnostics
  // show that the first failure doesn't end the run, and their indexes show the declared order.
  validator::run({stringvalidator::LengthBetween(3, 190), stringvalidator::RegexMatches("@", "must be an e-mail address")},
                 Path::Root("support_email"), V::StringVal("x"), emptyConfig(), diags);
  ASSERT_EQ(diags.size(), 2u);
  EXPECT_EQ(diags[0].summary, "Invalid Attribute Value Length");
  EXPECT_EQ(diags[1].summary, "Invalid Attribute Value Match");
}

// A pattern is compiled when it is first needed; one validator serves concurrent validations, and a
// pattern that does not compile is still reported on every use, not only on the first.
TEST(Validators, RegexCompiledOnFirstUseServesConcurrentCalls) {
  auto token = stringvalidator::RegexMatches("^ghp_[0-9a-f]+$", "must be a GitHub token");
  auto broken = stringvalidator::RegexMatches("(unclosed", "");
  std::vector<std::thread> threads;
  // Sized before any thread starts and never resized, so each thread writes its own element
  // without a lock.
  std::vector<std::string> verdicts(8);
  for (size_t i = 0; i < verdicts.size(); ++i) {
    // `i` is captured by value because the loop goes on changing it while threads run. The other
    // captures are references, which stay valid since the threads are joined in this scope.
    threads.emplace_back([&, i] {
      Diagnostics diags;
      // Odd indexes get a matching token and even ones a text that fails, so both outcomes occur
      // at the same time on the one shared validator. For example, thread 3 checks "ghp_00ff" and
      // must end with "ok".
      validator::run({token}, Path::Root("t"), V::StringVal(i % 2 ? "ghp_00ff" : "nope"), emptyConfig(), diags);
      // The outcome is stored as text and compared after the join. An unexpected number of
      // diagnostics is stored in full, so the failure message shows them.
      verdicts[i] = diags.size() == 1 ? diags[0].summary : diags.size() == 0 ? "ok" : diags.toString();
    });
  }
  // Joining comes before the verdicts are read, so every write is finished and visible. A thread
  // object destroyed while still joinable would end the program.
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < verdicts.size(); ++i)
    EXPECT_EQ(verdicts[i], i % 2 ? "ok" : "Invalid Attribute Value Match") << i;
  // The second round uses the same validator object after its pattern has already failed to
  // compile, and must get the same single diagnostic as the first.
  for (int round = 0; round < 2; ++round) {
    Diagnostics diags;
    validator::run({broken}, Path::Root("p"), V::StringVal("x"), emptyConfig(), diags);
    ASSERT_EQ(diags.size(), 1u) << round;
    EXPECT_EQ(diags[0].summary, "Invalid Validator") << round;
    // Only the start of the detail is checked, up to the colon; the reason that follows it is left
    // open.
    EXPECT_NE(diags[0].detail.find("The regular expression '(unclosed' of this attribute does not compile: "),
              std::string::npos)
        << diags[0].detail;
  }
}

// Plan modifiers on one attribute, with or without prior state.
struct ModCase {
  const char* name;
  planmodifier::Ptr m;
  // False stands for a create: the whole prior state is then null, not just this attribute.
  bool hasState;
  // The same attribute as seen in the configuration, the plan and the prior state.
  Value config, plan, state;
  Value wantPlan;
  bool wantReplace;
};

TEST(PlanModifiers, StandardSemantics) {
  const Type t = Type::Object({{"a", Type::String()}});
  // `s` and `p` are two different known values, so a row with `p` planned over `s` is a change.
  // `n` is null and `u` is unknown.
  const V s = V::StringVal("s"), p = V::StringVal("p"), n = V::Null(Type::String()), u = V::Unknown(Type::String());
  const std::vector<ModCase> cases = {
      {"usfu copies state into an unknown plan", planmodifier::UseStateForUnknown(), true, n, u, s, s, false},
      {"usfu copies a null state too", planmodifier::UseStateForUnknown(), true, n, u, n, n, false},
      {"usfu does nothing on create", planmodifier::UseStateForUnknown(), false, n, u, n, u, false},
      {"usfu keeps a known plan", planmodifier::UseStateForUnknown(), true, p, p, s, p, false},
      {"usfu leaves an unknown config alone", planmodifier::UseStateForUnknown(), true, u, u, s, u, false},
      {"non-null usfu skips a null state", planmodifier::UseNonNullStateForUnknown(), true, n, u, n, u, false},
      {"rr on change", planmodifier::RequiresReplace(), true, p, p, s, p, true},
      {"rr unknown plan counts as change", planmodifier::RequiresReplace(), true, u, u, s, u, true},
      {"rr no change", planmodifier::RequiresReplace(), true, s, s, s, s, false},
      {"rr never on create", planmodifier::RequiresReplace(), false, p, p, n, p, false},
      {"rr-if-configured ignores unconfigured", planmodifier::RequiresReplaceIfConfigured(), true, n, u, s, u, false},
      {"rr-if-configured on configured change", planmodifier::RequiresReplaceIfConfigured(), true, p, p, s, p, true},
  };
  for (const auto& c : cases) {
    V whole = V::ObjectVal(t, {{"a", c.plan}});
    Config config(nullptr, t, V::ObjectVal(t, {{"a", c.config}}));
    Plan plan(nullptr, t, whole);
    // A null object means the resource doesn't exist yet, while an object with a null attribute
    // means it exists without that value. The attribute's own state is null in both cases, so only
    // this object separates the row that copies a null state from the row that does nothing on
    // create.
    State state(nullptr, t, c.hasState ? V::ObjectVal(t, {{"a", c.state}}) : V::Null(t));
    PrivateData priv;
    planmodifier::Request req{Path::Root("a"), c.config, c.plan, c.state, config, plan, state, priv};
    planmodifier::Response resp;
    // The response starts out with the planned value, so rows where the modifier has nothing to do
    // expect that value back.
    resp.planValue = c.plan;
    c.m->modifyPlanValue(req, resp);
    EXPECT_EQ(resp.planValue, c.wantPlan) << c.name;
    EXPECT_EQ(resp.requiresReplace, c.wantReplace) << c.name;
  }
}

TEST(PlanModifiers, RequiresReplaceIfAsksOnlyOnAChangingUpdate) {
  int calls = 0;
  auto m = stringplanmodifier::RequiresReplaceIf(
      [&](const planmodifier::StringRequest& req, planmodifier::RequiresReplaceIfFuncResponse& resp) {
        // Counts the calls, so the test can tell "not asked" from "asked and answered false"; both
        // leave `requiresReplace` false.
        ++calls;
        resp.requiresReplace = !req.configValue.isNull();
      },
      "Replaces when configured.", "");
  const Type t = Type::Object({{"a", Type::String()}});
  // Runs the modifier once on attribute `a` and returns its replace verdict. `st` goes into the
  // whole state only when `hasState` is true; otherwise that state is null, as on a create.
  auto run = [&](bool hasState, V cfg, V plan, V st) {
    Config config(nullptr, t, V::ObjectVal(t, {{"a", cfg}}));
    Plan p(nullptr, t, V::ObjectVal(t, {{"a", plan}}));
    State s(nullptr, t, hasState ? V::ObjectVal(t, {{"a", st}}) : V::Null(t));
    PrivateData priv;
    planmodifier::Response resp;
    resp.planValue = plan;
    m->modifyPlanValue(planmodifier::Request{Path::Root("a"), cfg, plan, st, config, p, s, priv}, resp);
    return resp.requiresReplace;
  };
  // A create, then an update whose plan equals the state: neither is a changing update, so the
  // function must not have been called by the time `calls` is checked.
  EXPECT_FALSE(run(false, V::StringVal("x"), V::StringVal("x"), V::Null(Type::String())));
  EXPECT_FALSE(run(true, V::StringVal("x"), V::StringVal("x"), V::StringVal("x")));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(run(true, V::StringVal("y"), V::StringVal("y"), V::StringVal("x")));
  // An unknown plan counts as a change from "x", so the function is asked, but the null
  // configuration makes it answer false. With the call before it, that makes two.
  EXPECT_FALSE(run(true, V::Null(Type::String()), V::Unknown(Type::String()), V::StringVal("x")));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(m->description(), "Replaces when configured.");
  EXPECT_EQ(planmodifier::RequiresReplace()->description(),
            "If the value of this attribute changes, Terraform will destroy and recreate the resource.");
}

}  // namespace
}  // namespace framework
