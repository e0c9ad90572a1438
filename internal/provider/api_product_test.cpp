// The API product helpers: the gateway lookup, the burst plan modifier (through the plan pipeline) and
// the conversions that keep a configuration's own form.
#include "internal/provider/api_product.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/pkg/zerv/errors.hpp"
#include "internal/framework/pipeline.hpp"
#include "internal/framework/schema.hpp"
#include "internal/provider/client.hpp"
#include "testing/fake_server.hpp"

namespace provider {
namespace {

using framework::Value;
using zervtest::Reply;

TEST(FindGateway, MatchesByIDRegionNameHostOrDomainInListOrder) {
  zervtest::FakeServer server;
  auto api = zerv::Client::New(zerv::Options{.APIURL = server.url(), .Token = "t", .Retries = -1});
  ASSERT_TRUE(api);
  // gw1's host is gw2's ID: the ID wins, wherever it stands. gw3 has no region name and no custom domain.
  server.on("GET", "/api/gateways", Reply::json(200, R"({"data":[
      {"id":"gw1","knative_region_id":"r1","region":{"id":"r1","name":"eu-1"},"host":"gw2","custom_domain":"api.example.com"},
      {"id":"gw2","knative_region_id":"r2","region":{"id":"r2","name":"us-1"},"host":"b.zerv.dev"},
      {"id":"gw3","knative_region_id":"r3","region":{"id":"r3","name":""},"host":"c.zerv.dev","custom_domain":""}]})"));
  base::Context ctx = base::Context::background();
  struct Case {
    std::string ref, want;
  } cases[] = {
      {"  eu-1\t", "gw1"}, {"r2", "gw2"},   {"gw2", "gw2"},       {"api.example.com", "gw1"},
      {"us-1", "gw2"},     {"c.zerv.dev", "gw3"}, {"gw3", "gw3"},
  };
  for (const auto& c : cases) {
    auto gw = findGateway(ctx, *api, c.ref);
    EXPECT_TRUE(gw) << c.ref << ": " << gw.error().message();
    if (!gw) continue;
    EXPECT_EQ(gw->ID, c.want) << c.ref;
  }
  for (const char* ref : {"EU-1", "", "   "}) {
    auto gw = findGateway(ctx, *api, ref);
    ASSERT_FALSE(gw) << ref;
    const auto* nf = base::as<zerv::NotFoundError>(gw.error());
    ASSERT_NE(nf, nullptr) << gw.error().message();
    EXPECT_EQ(nf->Kind, "gateway");
  }
  EXPECT_EQ(findGateway(ctx, *api, " EU-1 ").error().message(), R"(gateway "EU-1" not found)");

  server.clear();
  server.on("GET", "/api/gateways", Reply::json(403, R"({"message":"forbidden"})"));
  auto gw = findGateway(ctx, *api, "eu-1");
  ASSERT_FALSE(gw);
  EXPECT_TRUE(base::as<zerv::APIError>(gw.error()));
}

TEST(APIProductValues, KeepEmptyAndSameInstant) {
  EXPECT_EQ(keepEmpty(types::StringValue(""), ""), types::StringValue(""));
  EXPECT_EQ(keepEmpty(types::StringNull(), ""), types::StringNull());
  EXPECT_EQ(keepEmpty(types::StringValue("old"), ""), types::StringNull());
  EXPECT_EQ(keepEmpty(types::StringValue(""), "text"), types::StringValue("text"));

  struct Case {
    types::String current;
    std::string api;
    types::String want;
  } cases[] = {
      {types::StringValue("2030-01-01T01:00:00+01:00"), "2030-01-01T00:00:00Z",
       types::StringValue("2030-01-01T01:00:00+01:00")},
      {types::StringNull(), "2030-01-01T00:00:00.500000000Z", types::StringValue("2030-01-01T00:00:00.5Z")},
      {types::StringNull(), "2030-01-01T02:00:00+02:00", types::StringValue("2030-01-01T00:00:00Z")},
      {types::StringValue("2030-01-01T00:00:00Z"), "2031-01-01T00:00:00Z", types::StringValue("2031-01-01T00:00:00Z")},
      {types::StringValue("2030-01-01T00:00:00Z"), "", types::StringNull()},
      {types::StringValue("2030-01-01T00:00:00Z"), "next year", types::StringValue("next year")},
      {types::StringValue("soon"), "2030-01-01T00:00:00Z", types::StringValue("2030-01-01T00:00:00Z")},
  };
  for (const auto& c : cases) EXPECT_EQ(sameInstant(c.current, c.api), c.want) << c.current.toString() << " " << c.api;
}

TEST(APIProductValues, SetsAndMetadata) {
  framework::Diagnostics d;
  EXPECT_TRUE(stringSet(std::nullopt, d).isNull());
  auto empty = stringSet(std::vector<std::string>{}, d);
  ASSERT_TRUE(empty.isKnown());
  EXPECT_TRUE(empty.elements().empty());
  EXPECT_EQ(setStrings(types::SetNull(types::StringType()), d), std::nullopt);
  EXPECT_EQ(setStrings(types::SetUnknown(types::StringType()), d), std::nullopt);
  EXPECT_EQ(setStrings(empty, d), std::vector<std::string>{});
  EXPECT_EQ(setStrings(stringSet(std::vector<std::string>{"GET", "POST"}, d), d),
            (std::vector<std::string>{"GET", "POST"}));

  std::map<std::string, zerv::Json> api{{"tier", "gold"}, {"seats", 5}, {"on", true}, {"tags", zerv::Json::array({"a"})}};
  auto m = metadataMap(api, types::MapNull(types::StringType()), d);
  std::map<std::string, std::string> got;
  d.append(m.elementsAs(got));
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"tier", "gold"}, {"seats", "5"}, {"on", "true"}, {"tags", R"(["a"])"}}));
  auto configuredEmpty = types::MapValueMust(types::StringType(), {});
  EXPECT_EQ(metadataMap({}, configuredEmpty, d), configuredEmpty);
  auto configuredFull = types::MapValueMust(types::StringType(), {{"a", Value::StringVal("b")}});
  EXPECT_EQ(metadataMap({}, configuredFull, d), types::MapNull(types::StringType()));
  EXPECT_EQ(metadataMap({}, types::MapNull(types::StringType()), d), types::MapNull(types::StringType()));
  EXPECT_FALSE(d.hasError()) << d.toString();
}

// The modifier at the top level (an API plan's burst) and inside a nested object (a gateway's
// rate_limit.burst), run the way the plan pipeline runs it.
class FromSibling : public ::testing::Test {
 protected:
  framework::schema::Schema s{.attributes = {
                                  framework::schema::Int64("rate").optional(),
                                  framework::schema::Int64("burst").optional().computed().planModifiers(
                                      int64FromSibling("rate")),
                                  framework::schema::SingleNested(
                                      "limit",
                                      {
                                          framework::schema::Int64("average").required(),
                                          framework::schema::Int64("burst").optional().computed().planModifiers(
                                              int64FromSibling("average")),
                                      })
                                      .optional(),
                              }};
  framework::Type t = s.type();
  framework::Type limit = *t.attribute("limit");

  static Value num(std::int64_t n) { return Value::NumberIntVal(n); }
  static Value nul() { return Value::Null(framework::Type::Number()); }
  static Value unk() { return Value::Unknown(framework::Type::Number()); }
  Value obj(Value rate, Value burst, Value lim) {
    return Value::ObjectVal(t, {{"rate", rate}, {"burst", burst}, {"limit", lim}});
  }
  Value lim(Value average, Value burst) { return Value::ObjectVal(limit, {{"average", average}, {"burst", burst}}); }

  // The planned value after the modifiers, for a plan whose unconfigured burst values are unknown.
  Value plan(const Value& config, const Value& planned, const Value& prior) {
    framework::Config c(&s, t, config);
    framework::Plan p(&s, t, planned);
    framework::State st(&s, t, prior);
    framework::PrivateData priv;
    std::vector<framework::Path> rr;
    framework::Diagnostics diags;
    Value out = planned;
    framework::pipeline::runPlanModifiers(s, out, c, p, st, priv, rr, diags);
    EXPECT_FALSE(diags.hasError()) << diags.toString();
    return out;
  }
};

TEST_F(FromSibling, FollowsTheSiblingWhenItIsNewOrChangesAndKeepsTheStateOtherwise) {
  const Value noPrior = Value::Null(t);
  struct Case {
    const char* what;
    Value rate, burstConfig, prior;
    Value want;
  } cases[] = {
      {"create takes the rate", num(50), nul(), noPrior, num(50)},
      {"same rate keeps the stored burst", num(50), nul(), obj(num(50), num(80), Value::Null(limit)), num(80)},
      {"a changed rate is followed", num(60), nul(), obj(num(50), num(80), Value::Null(limit)), num(60)},
      {"a removed rate takes the burst with it", nul(), nul(), obj(num(50), num(80), Value::Null(limit)), nul()},
      {"a state without burst takes the rate", num(50), nul(), obj(num(50), nul(), Value::Null(limit)), num(50)},
      {"an unknown rate leaves the burst unknown", unk(), nul(), obj(num(50), num(80), Value::Null(limit)), unk()},
      {"a configured burst is left alone", num(50), num(70), obj(num(50), num(80), Value::Null(limit)), num(70)},
  };
  for (const auto& c : cases) {
    Value config = obj(c.rate, c.burstConfig, Value::Null(limit));
    Value planned = obj(c.rate, c.burstConfig.isNull() ? unk() : c.burstConfig, Value::Null(limit));
    Value out = plan(config, planned, c.prior);
    EXPECT_EQ(*out.get("burst"), c.want) << c.what;
  }

  // Nested: rate_limit.burst reads rate_limit.average.
  Value config = obj(nul(), nul(), lim(num(10), nul()));
  Value planned = obj(nul(), unk(), lim(num(10), unk()));
  EXPECT_EQ(*plan(config, planned, noPrior).get("limit")->get("burst"), num(10));
  Value prior = obj(nul(), nul(), lim(num(10), num(25)));
  EXPECT_EQ(*plan(config, planned, prior).get("limit")->get("burst"), num(25));
  Value changed = obj(nul(), nul(), lim(num(20), nul()));
  Value plannedChanged = obj(nul(), unk(), lim(num(20), unk()));
  EXPECT_EQ(*plan(changed, plannedChanged, prior).get("limit")->get("burst"), num(20));
}

TEST(FromSiblingDescription, NamesTheSibling) {
  auto m = int64FromSibling("rate_per_second");
  EXPECT_EQ(m->description(), "Defaults to rate_per_second when that is new or changes; kept otherwise.");
  EXPECT_EQ(m->markdownDescription(), m->description());
}

}  // namespace
}  // namespace provider
