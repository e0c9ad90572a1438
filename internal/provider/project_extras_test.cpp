/*
 * Exercises the project extras against a fake HTTP server and, for the plan helpers, on plain
 * values alone. Tests that talk to the server build their own Fake, register the replies they need
 * and compare the recorded method and path strings, so they check the order of requests and also
 * that none was sent. Model tests start from unknownBlocks and overwrite just the block under
 * test. A route that was not registered answers 404, which is how an API without an area is
 * played.
 */
#include "internal/provider/project_extras.hpp"

#include <gtest/gtest.h>

#include "internal/provider/deploy_strategy.hpp"
#include "internal/provider/project_global.hpp"
#include "internal/provider/project_network.hpp"
#include "internal/provider/project_triggers.hpp"
#include "testing/fake_server.hpp"

namespace provider {
namespace {

using namespace std::chrono_literals;
using framework::Path;
using framework::Type;
using framework::Value;

// The server is declared before the client because members are initialised in declaration order
// and the client takes the server's URL.
struct Fake {
  zervtest::FakeServer srv;
  Client client{*zerv::Client::New({.APIURL = srv.url(), .Retries = -1}), 2s};
  base::Context ctx = base::Context::background();
  // Built anew from the server's record on each call, in the order recorded. Bodies are left out,
  // so a comparison shows which endpoints were reached but not what was sent to them.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const auto& r : srv.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
};

// Sets only what the extras code needs: the ID that goes into the paths and, for a global project,
// the placement that makes readProjectExtras ask for the fourth area.
zerv::Project project(bool global) {
  zerv::Project p;
  p.ID = "p1";
  if (global) p.Placement = "global";
  return p;
}

// The client reports a missing trigger list or deploy strategy as ErrNotSupported, while network
// and placement are recognised by status 404. A server without routes takes the read through both
// forms.
TEST(ProjectExtras, ReadTreatsMissingAreasAsAbsent) {
  Fake f;
  // No route answers 404: no trigger list, no network, no strategies, no placement.
  auto x = readProjectExtras(f.ctx, *f.client.API, project(true));
  ASSERT_TRUE(x) << x.error().message();
  EXPECT_FALSE(x->triggers || x->network || x->strategy || x->global);
  // This is the order of the reads in readProjectExtras; a read that failed early would shorten
  // the list.
  EXPECT_EQ(f.calls(), (std::vector<std::string>{"GET /api/projects/p1/triggers", "GET /api/projects/p1/network",
                                                 "GET /api/projects/p1/deploy-strategy", "GET /api/projects/p1/global"}));
  // Drops the four requests recorded so far, so that the count below covers the second read alone.
  f.srv.clear();
  x = readProjectExtras(f.ctx, *f.client.API, project(false));
  ASSERT_TRUE(x);
  EXPECT_EQ(f.calls().size(), 3u);  // a regional project has no placement to read

  f.srv.clear();
  // A 500 says nothing about whether the area exists. Taken as absent, it would make setExtras
  // null the network block although the project may well have one.
  f.srv.on("GET", "/api/projects/p1/network", zervtest::Reply::json(500, R"({"message":"down"})"));
  x = readProjectExtras(f.ctx, *f.client.API, project(false));
  ASSERT_FALSE(x);
  // rfind with position 0 can match only at the start, so this checks that the wrapping text
  // stands in front of the cause.
  EXPECT_EQ(x.error().message().rfind("read the project's network: ", 0), 0u) << x.error().message();
}

// The region is known and the four blocks are unknown, as in a plan whose configuration sets none
// of them. applyProjectExtras skips a block that is not known, so a test makes one area active by
// replacing that block.
projectBlocks unknownBlocks() {
  return {types::StringValue("r1"), types::ListUnknown(types::ObjectType(projectTriggerAttrTypes())),
          types::ObjectUnknown(networkAttrTypes()), types::ObjectUnknown(deployStrategyAttrTypes()),
          types::ObjectUnknown(globalAttrTypes())};
}

TEST(ProjectExtras, ApplyRefusesAreasTheAPILacks) {
  Fake f;
  framework::Diagnostics d;
  projectBlocks planned = unknownBlocks();
  projectTriggerModel t;
  t.Type = types::StringValue("http");
  // One item makes the list known, and without a prior model it counts as changed, so the trigger
  // step runs.
  planned.Triggers = types::ListValueFrom(types::ObjectType(projectTriggerAttrTypes()), std::vector{t}, d);
  projectExtras none;
  applyProjectExtras(f.ctx, f.client, planned, nullptr, project(false), none, d);
  // Exactly one error: the trigger step returns at once, and the refusal comes before the request,
  // so nothing has been written.
  ASSERT_EQ(d.errorCount(), 1u);
  EXPECT_EQ(d[0].summary, "Trigger list not supported");
  EXPECT_TRUE(f.calls().empty());

  // Unknown blocks write nothing.
  framework::Diagnostics quiet;
  // The extras still hold no area, yet nothing is reported: a missing area matters only for a
  // block the plan sets.
  applyProjectExtras(f.ctx, f.client, unknownBlocks(), nullptr, project(false), none, quiet);
  EXPECT_TRUE(quiet.empty()) << quiet.toString();
  EXPECT_TRUE(f.calls().empty());
}

TEST(ProjectExtras, ApplyStopsAfterAFailedTriggerReplacement) {
  Fake f;
  f.srv.on("PUT", "/api/projects/p1/triggers", zervtest::Reply::json(422, R"({"message":"bad trigger"})"));
  framework::Diagnostics d;
  projectBlocks planned = unknownBlocks();
  projectTriggerModel t;
  t.Type = types::StringValue("http");
  planned.Triggers = types::ListValueFrom(types::ObjectType(projectTriggerAttrTypes()), std::vector{t}, d);
  // The same settings serve as the plan and as those in force, which leaves deployStrategyInput no
  // difference to send in the second half.
  zerv::DeployStrategySettings direct;
  direct.Strategy = "canary";
  planned.DeployStrategy = deployStrategyValue(&direct, d);
  projectExtras x;
  // An empty but present optional means that the API has the area, which takes the apply past its
  // "not supported" check and on to the PUT.
  x.triggers.emplace();
  x.network.emplace();
  x.strategy.emplace();
  // Assigns only the settings part of the larger answer type; the rest stays as emplace made it.
  static_cast<zerv::DeployStrategySettings&>(*x.strategy) = direct;
  applyProjectExtras(f.ctx, f.client, planned, nullptr, project(false), x, d);
  ASSERT_EQ(d.errorCount(), 1u) << d.toString();
  EXPECT_EQ(d[0].summary, "Set the project's triggers failed");
  EXPECT_EQ(f.calls(), std::vector<std::string>{"PUT /api/projects/p1/triggers"});

  // Without the trigger change, a planned strategy equal to the one in force sends nothing.
  f.srv.clear();
  framework::Diagnostics quiet;
  // A null list is not a known one, so the trigger step is skipped and control reaches the
  // strategy step.
  planned.Triggers = types::ListNull(types::ObjectType(projectTriggerAttrTypes()));
  applyProjectExtras(f.ctx, f.client, planned, nullptr, project(false), x, quiet);
  EXPECT_FALSE(quiet.hasError()) << quiet.toString();
  EXPECT_TRUE(f.calls().empty());
}

TEST(ProjectExtras, SetExtrasNullsAbsentAreasButKeepsAGlobalProjectsBlock) {
  framework::Diagnostics d;
  projectBlocks m = unknownBlocks();
  // A half-known block, as a plan holds it: regions and mode come from the configuration, the rest
  // waits for the platform.
  Value::Attributes g{{"regions", Value::ListVal(Type::String(), {Value::StringVal("a"), Value::StringVal("b")})},
                      {"mode", Value::StringVal("ha")},
                      {"failover", Value::Unknown(Type::String())},
                      {"failover_after_seconds", Value::Unknown(Type::Number())},
                      {"hostname", Value::Unknown(Type::String())},
                      {"bindings", Value::Unknown(Type::List(types::ObjectType(globalBindingAttrTypes())))}};
  m.Global = types::ObjectValueMust(globalAttrTypes(), g);
  projectExtras none;
  // setExtras writes into the model it gets, so the regional case works on a copy and leaves the
  // original for the global case.
  projectBlocks regional = m;
  setExtras(regional, &none, types::ListNull(types::ObjectType(projectTriggerAttrTypes())), false, false, d);
  EXPECT_TRUE(regional.Triggers.isNull() && regional.Network.isNull() && regional.DeployStrategy.isNull() &&
              regional.Global.isNull());

  // A global project whose placement read found nothing keeps its block (with no unknowns left), so
  // that the next plan does not replace it.
  setExtras(m, &none, types::ListNull(types::ObjectType(projectTriggerAttrTypes())), false, true, d);
  ASSERT_TRUE(m.Global.isKnown());
  EXPECT_TRUE(m.Global.raw().isWhollyKnown() || !m.Global.raw().containsUnknown());
  EXPECT_EQ(*m.Global.attribute("mode"), Value::StringVal("ha"));
  EXPECT_EQ(m.Global.attribute("regions")->length(), 2u);
  // The unknown string has become null. State must not hold unknowns after an apply, so keeping
  // the block as it was would not do.
  EXPECT_FALSE(m.Global.attribute("failover")->isUnknown());
  EXPECT_FALSE(d.hasError()) << d.toString();

  // No extras at all: nothing changes.
  projectBlocks same = unknownBlocks();
  // A null pointer differs from empty extras: setExtras returns before touching the model, so
  // network stays unknown where empty extras turned it null above.
  setExtras(same, nullptr, types::ListNull(types::ObjectType(projectTriggerAttrTypes())), true, false, d);
  EXPECT_TRUE(same.Network.isUnknown());
}

// The whole trigger list is read back where the plan or the state holds one (unknown on create, the
// list on a read); an imported state holds none, and there it stays null beside the primary `trigger`.
TEST(ProjectExtras, SetExtrasReadsTheTriggerListWhereTheModelHoldsOne) {
  projectExtras x;
  x.triggers.emplace();
  zerv::Trigger http;
  http.ID = "t1";
  http.Name = "web";
  http.Type = "http";
  http.Enabled = http.Primary = true;
  x.triggers->Triggers = {http};
  const Type item = types::ObjectType(projectTriggerAttrTypes());
  struct Case {
    const char* name;
    types::List prior;
    bool readBack;
  } cases[] = {
      {"planned on create", types::ListUnknown(item), true},
      {"imported", types::ListNull(item), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    framework::Diagnostics d;
    projectBlocks m = unknownBlocks();
    // An unknown prior list is not null, so the platform's list is read back; there are just no
    // configured models to match it with.
    setExtras(m, &x, c.prior, false, false, d);
    EXPECT_FALSE(d.hasError()) << d.toString();
    ASSERT_FALSE(m.Triggers.isUnknown());
    EXPECT_EQ(m.Triggers.isNull(), !c.readBack);
    if (c.readBack) {
      EXPECT_EQ(m.Triggers.elements().size(), 1u);
    }
  }
}

TEST(ProjectExtras, FilledFromStateOnlyFillsUnknownsTheConfigurationLeavesOut) {
  Type t = Type::Object({{"id", Type::String()}, {"description", Type::String()}, {"url", Type::String()}});
  Value prior = Value::ObjectVal(t, {{"id", Value::StringVal("p1")},
                                     {"description", Value::StringVal("old")},
                                     {"url", Value::StringVal("https://x")}});
  Value config = Value::ObjectVal(t, {{"description", Value::StringVal("old")}});
  // Only the computed url is unknown: the plan fills to the state.
  Value planned = Value::ObjectVal(t, {{"id", Value::StringVal("p1")},
                                       {"description", Value::StringVal("old")},
                                       {"url", Value::Unknown(Type::String())}});
  EXPECT_EQ(filledFromState(planned, prior, config), prior);
  EXPECT_FALSE(changedFromState(planned, prior, config));

  // The configuration sets description from a value not known yet: it stays unknown, the plan is a
  // change.
  Value unknownConfig = Value::ObjectVal(t, {{"description", Value::Unknown(Type::String())}});
  Value plannedUnknown = Value::ObjectVal(t, {{"id", Value::StringVal("p1")},
                                              {"description", Value::Unknown(Type::String())},
                                              {"url", Value::Unknown(Type::String())}});
  Value filled = filledFromState(plannedUnknown, prior, unknownConfig);
  // The decision is made path by path: description is unknown in the configuration itself and
  // stays so, while url in the same object is filled.
  EXPECT_TRUE(filled.get("description")->isUnknown());
  EXPECT_EQ(*filled.get("url"), Value::StringVal("https://x"));
  EXPECT_TRUE(changedFromState(plannedUnknown, prior, unknownConfig));

  // A known difference is a change.
  Value changed = Value::ObjectVal(t, {{"id", Value::StringVal("p1")},
                                       {"description", Value::StringVal("new")},
                                       {"url", Value::Unknown(Type::String())}});
  EXPECT_TRUE(changedFromState(changed, prior, config));
  // A state value of another type is not taken.
  Value wholeUnknown = Value::Unknown(Type::Object({{"id", Type::Number()}}));
  // The null configuration would allow the fill at the root. It is the type that prevents it: an
  // object with a numeric id cannot take the state's object of strings.
  EXPECT_TRUE(filledFromState(wholeUnknown, prior, Value::Null(t)).isUnknown());
}

TEST(ProjectExtras, KeepPlannedComputedBindings) {
  framework::Diagnostics d;
  zerv::ProjectGlobal g;
  g.Regions.resize(2);
  g.Regions[0].RegionID = "a";
  g.Regions[1].RegionID = "b";
  projectBlocks model = unknownBlocks();
  // Gives a known block with an empty list of bindings, the platform's answer in this test.
  model.Global = globalValue(&g, d);
  projectBlocks planned = unknownBlocks();
  // Planned global unknown: left as the platform gave it.
  keepPlannedComputed(model, planned, d);
  // An unknown planned block promises nothing, so keepPlannedComputed returns before comparing.
  EXPECT_EQ(model.Global, globalValue(&g, d));
  // Planned bindings known and different: put back.
  zerv::ProjectGlobal withBinding = g;
  withBinding.Bindings.resize(1);
  withBinding.Bindings[0].BindingID = "b1";
  planned.Global = globalValue(&withBinding, d);
  keepPlannedComputed(model, planned, d);
  // The plan had one binding and the answer none; the planned one wins, because Terraform rejects
  // an apply result that differs from a known planned value.
  EXPECT_EQ(model.Global.attribute("bindings")->length(), 1u);
  EXPECT_FALSE(d.hasError()) << d.toString();
}

}  // namespace
}  // namespace provider
