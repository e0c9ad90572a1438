/*
 * Checks how the `global` block becomes replacements, diagnostics, platform changes and state
 * values, with all inputs built in memory. The helpers give a configured block and a platform
 * placement, and each test passes one or both to the function it checks and looks at the result.
 * The cases center on the difference between null, unknown and empty, because each leads to
 * another outcome.
 */
#include "internal/provider/project_global.hpp"

#include <gtest/gtest.h>

namespace provider {
namespace {

using framework::Path;
using framework::Type;
using framework::Value;

Value S(const char* s) { return Value::StringVal(s); }
Value list(std::vector<Value> v) { return Value::ListVal(Type::String(), v); }
// Attributes a test does not pass are unknown, not null, so the code under test sees them as
// undecided.
types::Object global(Value regions, Value mode = Value::Unknown(Type::String()),
                     Value failover = Value::Unknown(Type::String())) {
  return types::ObjectValueMust(
      globalAttrTypes(),
      {{"regions", regions},
       {"mode", mode},
       {"failover", failover},
       {"failover_after_seconds", Value::Unknown(Type::Number())},
       {"hostname", Value::Unknown(Type::String())},
       {"bindings", Value::Unknown(Type::List(types::ObjectType(globalBindingAttrTypes())))}});
}

// The order of `regions` is kept, since globalUpdate compares it.
zerv::ProjectGlobal platform(std::vector<std::string> regions, std::string primary) {
  zerv::ProjectGlobal g;
  g.Mode = "ha";
  g.Failover = "automatic";
  g.PrimaryRegionID = std::move(primary);
  for (auto& r : regions) {
    zerv::GlobalRegion gr;
    gr.RegionID = r;
    g.Regions.push_back(gr);
  }
  return g;
}

TEST(ProjectGlobal, PlacementReplace) {
  auto m = globalPlacementReplace();
  Type root = Type::Object({{"global", types::ObjectType(globalAttrTypes())}});
  Value nullGlobal = Value::Null(types::ObjectType(globalAttrTypes()));
  Value someGlobal = global(list({S("a"), S("b")})).raw();
  // `config` also serves as the planned value. A state of nullopt makes the whole resource null,
  // as on create, while nullGlobal means an existing project without the block.
  auto run = [&](Value config, std::optional<Value> state) {
    Value planRaw = Value::ObjectVal(root, {{"global", config}});
    Value stateRaw = state ? Value::ObjectVal(root, {{"global", *state}}) : Value::Null(root);
    framework::Config c(nullptr, root, planRaw);
    framework::Plan p(nullptr, root, planRaw);
    framework::State s(nullptr, root, stateRaw);
    framework::PrivateData priv;
    framework::planmodifier::Response resp{config, false, {}};
    m->modifyPlanValue({Path::Root("global"), config, config, state.value_or(nullGlobal), c, p, s, priv}, resp);
    return resp.requiresReplace;
  };
  EXPECT_TRUE(run(someGlobal, nullGlobal));                // a regional project gets `global`
  EXPECT_FALSE(run(nullGlobal, someGlobal));               // a global project drops it
  EXPECT_FALSE(run(someGlobal, std::nullopt));             // create
  EXPECT_FALSE(run(someGlobal, someGlobal));
  // A block that is still unknown counts as one being added.
  EXPECT_TRUE(run(Value::Unknown(types::ObjectType(globalAttrTypes())), nullGlobal));
}

TEST(ProjectGlobal, ValidatePrimaryRegion) {
  framework::Diagnostics d;
  // "c" is not among a and b. The error is placed on the regions, not on region_id.
  validateGlobal(global(list({S("a"), S("b")})), types::StringValue("c"), d);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].summary, "region_id missing from global.regions");
  EXPECT_EQ(d[0].path, Path::Root("global").attribute("regions"));
  framework::Diagnostics ok;
  validateGlobal(global(list({S("a"), S("b")})), types::StringValue("b"), ok);
  // The unknown region may still turn out to be "c", so nothing is reported; the same holds for an
  // unknown primary region below.
  validateGlobal(global(list({S("a"), Value::Unknown(Type::String())})), types::StringValue("c"), ok);
  validateGlobal(global(list({S("a"), S("b")})), types::StringUnknown(), ok);
  validateGlobal(types::ObjectNull(globalAttrTypes()), types::StringValue("c"), ok);
  EXPECT_TRUE(ok.empty()) << ok.toString();
}

TEST(ProjectGlobal, Update) {
  auto p = platform({"b", "a"}, "b");
  globalSettings s{{"a", "b"}, "", ""};
  auto in = globalUpdate(&s, "", &p);
  EXPECT_EQ(in.RegionIDs, (std::vector<std::string>{"a", "b"}));  // order counts
  // Order and primary region now match the platform, so the change is empty.
  s.regions = {"b", "a"};
  in = globalUpdate(&s, "b", &p);
  EXPECT_FALSE(in.Mode || in.Failover || in.PrimaryRegionID || !in.RegionIDs.empty());
  // Mode "ha" equals the platform's and is left out; the failover differs and the primary moves
  // from b to a, so just these two are sent.
  s.mode = "ha";
  s.failover = "manual";
  in = globalUpdate(&s, "a", &p);
  EXPECT_FALSE(in.Mode);
  EXPECT_EQ(in.Failover, "manual");
  EXPECT_EQ(in.PrimaryRegionID, "a");
  EXPECT_TRUE(in.RegionIDs.empty());
  EXPECT_FALSE(globalUpdate(nullptr, "a", &p).PrimaryRegionID);
}

TEST(ProjectGlobal, ConfiguredAndValue) {
  framework::Diagnostics d;
  // The unknown middle region is dropped, a and c keep their order, and the false flag tells that
  // the list is incomplete.
  auto [s, allKnown] = globalConfigured(global(list({S("a"), Value::Unknown(Type::String()), S("c")}), S("proximity")), d);
  ASSERT_TRUE(s);
  EXPECT_FALSE(allKnown);
  EXPECT_EQ(s->regions, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(s->mode, "proximity");
  EXPECT_EQ(s->failover, "");
  EXPECT_FALSE(globalConfigured(types::ObjectUnknown(globalAttrTypes()), d).first);

  EXPECT_TRUE(globalValue(nullptr, d).isNull());
  auto p = platform({"a", "b"}, "a");
  // An empty mode and failover read as "ha" and "automatic", an empty hostname stays an empty
  // text, and the binding's empty home region becomes null.
  p.Mode = p.Failover = "";
  zerv::GlobalBindingData b;
  b.BindingID = "b1";
  b.Access = "link";
  p.Bindings = {b};
  auto v = globalValue(&p, d);
  EXPECT_EQ(*v.attribute("mode"), S("ha"));
  EXPECT_EQ(*v.attribute("failover"), S("automatic"));
  EXPECT_EQ(*v.attribute("hostname"), S(""));
  EXPECT_TRUE(v.attribute("bindings")->elements().at(0).get("home_region_id")->isNull());
  EXPECT_FALSE(d.hasError()) << d.toString();
}

}  // namespace
}  // namespace provider
