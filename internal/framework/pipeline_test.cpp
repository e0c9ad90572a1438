// The plan pipeline's steps on nested attributes: defaults in list elements, unknown marking at depth,
// and the order of plan modifiers.
#include "internal/framework/pipeline.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/framework/planmodifier.hpp"

namespace framework {
namespace {

using V = Value;

// Records each call, and fails when told to.
class Recorder final : public planmodifier::Modifier {
 public:
  // `log` is borrowed, not owned: it must outlive the schema that holds the modifier. Recorders
  // that share one log show the order of calls across attributes.
  Recorder(std::string name, std::vector<std::string>* log, bool fail = false)
      : name_(std::move(name)), log_(log), fail_(fail) {}
  std::string description() const override { return "records"; }
  void modifyPlanValue(const planmodifier::Request& req, planmodifier::Response& resp) const override {
    log_->push_back(name_ + "@" + pathString(req.path) + "=" + valueString(req.planValue));
    if (fail_) resp.diagnostics.addAttributeError(req.path, "Refused", "no");
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  bool fail_;
};

// Builds a schema with three kinds of nesting: a list whose elements mix required, defaulted and
// computed attributes, an object that is computed only, and an optional computed object. Only
// `net` and its `mode` have recorders, both writing to `log`; UseStateForUnknown stands before the
// parent's recorder so that the recorder sees its result. `failParent` makes the parent's recorder
// report an error.
schema::Schema nestedSchema(std::vector<std::string>* log, bool failParent) {
  return schema::Schema{
      .attributes = {
          schema::ListNested("rules",
                             {
                                 schema::Int64("port").required(),
                                 schema::String("protocol").optional().computed().defaultValue(
                                     stringdefault::StaticString("tcp")),
                                 schema::String("rule_id").computed(),
                             })
              .optional(),
          schema::SingleNested("verification",
                               {
                                   schema::String("token").computed(),
                               })
              .computed(),
          schema::SingleNested("net",
                               {
                                   schema::String("mode").optional().computed().planModifiers(
                                       std::make_shared<Recorder>("child", log)),
                               })
              .optional()
              .computed()
              .planModifiers(planmodifier::UseStateForUnknown(), std::make_shared<Recorder>("parent", log, failParent)),
      }};
}

// Takes two rules through defaults and then marking, in pipeline order, with the configuration
// itself as the proposed plan. The first rule leaves protocol out and the second sets it, so a
// default must reach one element and leave the other alone.
TEST(Pipeline, DefaultsAndUnknownsReachListElementsAndComputedObjects) {
  std::vector<std::string> log;
  auto s = nestedSchema(&log, false);
  Type t = s.type();
  Type rule = t.attribute("rules")->element();
  V config = V::ObjectVal(
      t, {{"rules", V::ListVal(rule, {V::ObjectVal(rule, {{"port", V::NumberIntVal(80)}}),
                                      V::ObjectVal(rule, {{"port", V::NumberIntVal(443)}, {"protocol", V::StringVal("udp")}})})}});
  V planned = pipeline::applyDefaults(s, config, config);
  // This reference reads from `planned` as it is now; after the reassignment below, the rules are
  // fetched again.
  const auto& rules = planned.get("rules")->elements();
  EXPECT_EQ(*rules[0].get("protocol"), V::StringVal("tcp"));
  EXPECT_EQ(*rules[1].get("protocol"), V::StringVal("udp"));

  planned = pipeline::markComputedUnknown(s, planned, config);
  // The rule is configured but its rule_id is not, so marking has to descend into the list element
  // to reach it.
  EXPECT_TRUE(planned.get("rules")->elements()[0].get("rule_id")->isUnknown());
  EXPECT_EQ(*planned.get("rules")->elements()[0].get("protocol"), V::StringVal("tcp")) << "defaults are never marked";
  EXPECT_TRUE(planned.get("verification")->isUnknown()) << "an unconfigured computed object is unknown as a whole";
  // `net` is optional as well as computed, but left out of the configuration it is treated like a
  // computed-only object: unknown as a whole, with no marking of `mode` on its own.
  EXPECT_TRUE(planned.get("net")->isUnknown());
}

// Checks both sides of the descent in runPlanModifiers: it follows the value that the parent's
// modifiers leave, and it does not happen once one of them has failed.
TEST(Pipeline, ParentModifiersRunFirstAndAnErrorStopsTheChildren) {
  std::vector<std::string> log;
  auto s = nestedSchema(&log, false);
  Type t = s.type();
  Type net = *t.attribute("net");
  V prior = V::ObjectVal(t, {{"net", V::ObjectVal(net, {{"mode", V::StringVal("public")}})}});
  V config = V::ObjectVal(t, {});
  // `net` starts unknown, so its child can be reached only if UseStateForUnknown first puts the
  // state's object in place.
  V planned = V::ObjectVal(t, {{"net", V::Unknown(net)}, {"verification", V::Unknown(*t.attribute("verification"))}});
  Config c(&s, t, config);
  Plan p(&s, t, planned);
  State st(&s, t, prior);
  PrivateData priv;
  std::vector<Path> rr;
  Diagnostics diags;
  pipeline::runPlanModifiers(s, planned, c, p, st, priv, rr, diags);
  EXPECT_TRUE(diags.empty()) << diags.toString();
  EXPECT_EQ(*planned.get("net")->get("mode"), V::StringVal("public")) << "the state's object was kept";
  // One entry from each recorder: the other attributes have no recorder, and a parent's modifiers
  // run once, before the descent.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], R"(parent@net={"mode":"public"})") << "the parent sees the value the modifier before it left";
  EXPECT_EQ(log[1], R"(child@net.mode="public")");

  std::vector<std::string> log2;
  // The second schema differs only in how the parent's recorder behaves, so the type,
  // configuration and state from above still fit. It gets its own log to keep the first run's
  // entries out of the count.
  auto failing = nestedSchema(&log2, true);
  V planned2 = V::ObjectVal(t, {{"net", V::Unknown(net)}});
  Diagnostics diags2;
  pipeline::runPlanModifiers(failing, planned2, c, p, st, priv, rr, diags2);
  EXPECT_TRUE(diags2.hasError());
  EXPECT_EQ(log2.size(), 1u) << "no child modifier after the parent's error";
}

// What Terraform knows of an unknown planned value (the known beginning of a template) reaches every
// modifier of the attribute, also after a typed modifier that left the value alone.
TEST(Pipeline, AnUnknownKeepsItsRefinementsFromModifierToModifier) {
  // A typed modifier that does not touch its response, so any loss of refinements would come from
  // handing the value through the typed request and response.
  class LeavesIt final : public planmodifier::String {
   public:
    std::string description() const override { return "leaves the value"; }
    void planModify(const planmodifier::StringRequest&, planmodifier::StringResponse&) const override {}
  };
  std::vector<std::optional<std::string>> seen;
  // The condition is used as a probe: it stores the prefix it finds on the planned value and
  // leaves its response alone, so it never asks for replacement.
  auto prefixSeen = stringplanmodifier::RequiresReplaceIf(
      [&](const planmodifier::StringRequest& req, planmodifier::RequiresReplaceIfFuncResponse&) {
        seen.push_back(req.planValue.raw().refinements().stringPrefix);
      },
      "records", "records");
  schema::Schema s{.attributes = {schema::String("text").required().planModifiers(std::make_shared<LeavesIt>(),
                                                                                   prefixSeen)}};
  Type t = s.type();
  Refinements r;
  // Both a flag and a prefix are set, so the final comparison would notice either one going
  // missing.
  r.notNull = true;
  r.stringPrefix = "id: a\nname: ";
  V planned = V::ObjectVal(t, {{"text", V::Unknown(Type::String(), r)}});
  // The prior text is known and differs from the unknown plan, so the plan is an update with a
  // change to this attribute.
  V prior = V::ObjectVal(t, {{"text", V::StringVal("id: a\n")}});
  Config c(&s, t, planned);
  Plan p(&s, t, planned);
  State st(&s, t, prior);
  PrivateData priv;
  std::vector<Path> rr;
  Diagnostics diags;
  pipeline::runPlanModifiers(s, planned, c, p, st, priv, rr, diags);
  EXPECT_TRUE(diags.empty()) << diags.toString();
  // The size is checked first because the next line reads seen[0]; the probe must have run exactly
  // once.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::optional<std::string>("id: a\nname: "));
  // The result must keep the refinements too, not only the value shown to the modifiers.
  EXPECT_EQ(planned.get("text")->refinements(), r);
}

// A configuration that writes a value in another form, planned back to the state's form by a modifier,
// leaves only the framework's own unknowns: the prior state is the plan. A real change, or an unknown
// the configuration itself holds, keeps the unknowns.
TEST(Pipeline, AnUnchangedPlanKeepsThePriorComputedValues) {
  // Holds a plain attribute to vary, another that can be unknown, a computed one at the root and a
  // computed one inside a single nested object, so that unmarking is tried at both depths.
  auto s = schema::Schema{.attributes = {
                              schema::String("path").optional(),
                              schema::String("note").optional(),
                              schema::String("url").computed(),
                              schema::SingleNested("status", {schema::String("phase").computed()}).optional(),
                          }};
  Type t = s.type();
  Type status = *t.attribute("status");
  V prior = V::ObjectVal(t, {{"path", V::StringVal("/mcp")},
                             {"url", V::StringVal("https://x/mcp")},
                             {"status", V::ObjectVal(status, {{"phase", V::StringVal("ready")}})}});
  // `url` is left out and `status` is present but empty, so marking makes both `url` and
  // `status.phase` unknown.
  auto config = [&](V path, V note) {
    return V::ObjectVal(t, {{"path", path}, {"note", note}, {"status", V::ObjectVal(status, {})}});
  };
  // Plays the part of the earlier pipeline steps: marks the computed attributes, then puts in the
  // path a modifier would have planned. The attributes are copied because the object is built anew
  // from them.
  auto marked = [&](const V& cfg, V plannedPath) {
    V p = pipeline::markComputedUnknown(s, cfg, cfg);
    auto attrs = p.attributes();
    attrs["path"] = plannedPath;  // what a sameness modifier planned
    return V::ObjectVal(t, std::move(attrs));
  };
  // The configuration writes "/mcp/" while the plan holds the state's "/mcp". Only `url` and
  // `status.phase` still differ, and both are taken back to the prior values, so the result is the
  // prior state.
  V same = config(V::StringVal("/mcp/"), V::Null(Type::String()));
  EXPECT_EQ(pipeline::keepPriorWhenUnchanged(s, marked(same, V::StringVal("/mcp")), prior, same), prior);

  V changed = config(V::StringVal("/other"), V::Null(Type::String()));
  // "/other" is still there after unmarking, so the plan comes back whole, with `url` and
  // `status.phase` unknown and not half restored.
  V plan = marked(changed, V::StringVal("/other"));
  EXPECT_EQ(pipeline::keepPriorWhenUnchanged(s, plan, prior, changed), plan);

  // The path matches here, but `note` is unknown in the configuration itself. It is neither null
  // there nor computed, so it is not taken back and the plan differs from the null note of the
  // prior state.
  V unknownNote = config(V::StringVal("/mcp"), V::Unknown(Type::String()));
  plan = marked(unknownNote, V::StringVal("/mcp"));
  EXPECT_EQ(pipeline::keepPriorWhenUnchanged(s, plan, prior, unknownNote), plan);
}

// Set elements that hold values known only at apply stay one for one through every step of the plan:
// defaults in set elements, unknown marking, plan modifiers and the no-change comparison.
TEST(Pipeline, SetElementsWithUnknownsStayDistinct) {
  // Covers sets of plain strings and a set of objects. The objects carry a required, a defaulted
  // and a computed attribute, so that each step has something to do inside a set element.
  auto s = schema::Schema{
      .attributes = {
          schema::Set("members", Type::String()).required().planModifiers(planmodifier::RequiresReplace()),
          schema::Set("cidrs", Type::String()).optional().computed().planModifiers(planmodifier::UseStateForUnknown()),
          schema::SetNested("scopes",
                            {
                                schema::String("route_id").required(),
                                schema::String("mode").optional().computed().defaultValue(stringdefault::StaticString("all")),
                                schema::String("scope_id").computed().planModifiers(planmodifier::UseNonNullStateForUnknown()),
                            })
              .optional(),
      }};
  Type t = s.type();
  Type scope = t.attribute("scopes")->element();
  // The same unknown is used several times on purpose: two equal-looking elements are the case in
  // which a set could wrongly fold them into one.
  const V unk = V::Unknown(Type::String());
  V prior = V::ObjectVal(t, {{"members", V::SetVal(Type::String(), {V::StringVal("u1")})},
                             {"cidrs", V::SetVal(Type::String(), {V::StringVal("10.0.0.1")})},
                             {"scopes", V::SetVal(scope, {})}});
  // `cidrs` mixes two unknowns with a known address that the state also holds, and the two scopes
  // differ in nothing the configuration can show.
  V config = V::ObjectVal(t, {{"members", V::SetVal(Type::String(), {unk, unk})},
                              {"cidrs", V::SetVal(Type::String(), {unk, unk, V::StringVal("10.0.0.1")})},
                              {"scopes", V::SetVal(scope, {V::ObjectVal(scope, {{"route_id", unk}}),
                                                           V::ObjectVal(scope, {{"route_id", unk}})})}});
  // Confirms the starting point: building the set must already keep both unknowns, or the later
  // checks would prove nothing.
  ASSERT_EQ(config.get("members")->length(), 2u);
  V planned = pipeline::applyDefaults(s, config, config);
  // The pipeline marks unknowns only when the plan differs from the prior state, so this shows
  // that the next step applies.
  ASSERT_NE(planned, prior);
  planned = pipeline::markComputedUnknown(s, planned, config);
  Config c(&s, t, config);
  Plan p(&s, t, planned);
  State st(&s, t, prior);
  PrivateData priv;
  std::vector<Path> rr;
  Diagnostics diags;
  // The state's `scopes` is empty, so elementOf pairs both planned scopes with null.
  // UseNonNullStateForUnknown then finds no state value to use, and `scope_id` stays unknown.
  pipeline::runPlanModifiers(s, planned, c, p, st, priv, rr, diags);
  EXPECT_TRUE(diags.empty()) << diags.toString();
  // The unknown members come from the configuration and are not unmarked, so the comparison with
  // the prior state fails and the plan is kept.
  EXPECT_EQ(pipeline::keepPriorWhenUnchanged(s, planned, prior, config), planned);

  EXPECT_EQ(*planned.get("members"), *config.get("members")) << planned.goString();
  EXPECT_EQ(*planned.get("cidrs"), *config.get("cidrs")) << planned.goString();
  const V& scopes = *planned.get("scopes");
  // The count comes first, since the loop below would pass on an empty set as well.
  ASSERT_EQ(scopes.length(), 2u) << planned.goString();
  for (const V& e : scopes.elements()) {
    EXPECT_TRUE(e.get("route_id")->isUnknown());
    EXPECT_EQ(*e.get("mode"), V::StringVal("all"));
    EXPECT_TRUE(e.get("scope_id")->isUnknown());
  }
  // Two unknown members are no longer the one member of the state.
  EXPECT_EQ(rr, std::vector<Path>{Path::Root("members")});
}

// Sets a Float64 attribute beside a Number one with the same values, so the difference in the
// result can come only from the attribute's kind.
TEST(Pipeline, FloatsKeepTheReferenceFormAndPathsAreSortedOnce) {
  auto s = schema::Schema{.attributes = {schema::Float64("amount").optional(), schema::Number("exact").optional()}};
  Type t = s.type();
  // The reference holds 0.1 as a parsed decimal, while `next` below holds it as made from a
  // double. fromFloat64 tells the two forms apart.
  V ref = V::ObjectVal(t, {{"amount", V::NumberVal(*Decimal::parse("0.1"))}, {"exact", V::NumberVal(*Decimal::parse("0.1"))}});
  V next = V::ObjectVal(t, {{"amount", V::NumberFloatVal(0.1)}, {"exact", V::NumberFloatVal(0.1)}});
  V kept = pipeline::keepFloat64Representation(s, next, ref);
  EXPECT_FALSE(kept.get("amount")->asNumber().fromFloat64());
  EXPECT_TRUE(kept.get("exact")->asNumber().fromFloat64()) << "only float64 attributes compare as floats";
  // 0.2 is not equal to the reference's 0.1 as a double, so a real change must come through
  // untouched.
  V drift = V::ObjectVal(t, {{"amount", V::NumberFloatVal(0.2)}});
  EXPECT_EQ(pipeline::keepFloat64Representation(s, drift, ref), drift);

  // The repeated "b" is not next to its twin, so it goes away only if the paths are sorted before
  // repeats are removed.
  std::vector<Path> paths = {Path::Root("b"), Path::Root("a"), Path::Root("b")};
  pipeline::normalizePaths(paths);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], Path::Root("a"));
}

}  // namespace
}  // namespace framework
