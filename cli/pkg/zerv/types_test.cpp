/*
 * Exercises the JSON side of the zerv records: the envelope decoders decodeData and decodeList,
 * the tolerant Flex, map and nullable types, and the larger records built from them. A tolerant
 * type is decoded through member, which wraps a piece of raw JSON in a one-member object and hands
 * back the decoded value, so it is tested in the place it has in a real record. Records go
 * straight through unmarshal and are compared as exact marshal text, which also pins key order and
 * omitted members. The decoders return an error that is truthy on failure, so EXPECT_FALSE there
 * means success.
 */
#include "cli/pkg/zerv/types.hpp"

#include <gtest/gtest.h>

namespace zerv {
namespace {

using base::json::marshal;
using base::json::unmarshal;

// Target record for the envelope tests; x is an int so that a string in its place forces a decode
// error.
struct Named {
  std::string name;
  int x = 0;
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("name", &Named::name), field("x", &Named::x)};
  }
};

// A record holding one member of a tolerant type, read from {"v": ...}.
template <class T>
struct Holder {
  T v{};
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("v", &Holder::v)};
  }
};

// Decodes raw as a T by way of Holder, so raw must be JSON text with its own quotes: 42 becomes
// {"v":42}, while a string has to arrive as "\"abc\"". A decode error is passed on with its
// message unchanged, which the message checks below depend on.
template <class T>
base::Result<T> member(std::string_view raw) {
  auto h = unmarshal<Holder<T>>(std::string("{\"v\":") + std::string(raw) + "}");
  if (!h) return base::fail(h.error());
  return h->v;
}

TEST(DecodeData, UnwrapsOnlyAnObjectDataWithoutID) {
  Named n;
  ASSERT_FALSE(decodeData(R"({"data":{"name":"a"}})", n));
  EXPECT_EQ(n.name, "a");

  // An id beside data marks the outer object as the record itself, so data is then an ordinary
  // member and "inner" must not win.
  Named whole;
  ASSERT_FALSE(decodeData(R"({"id":"p1","name":"top","data":{"name":"inner"}})", whole));
  EXPECT_EQ(whole.name, "top");

  // An array in data is no envelope either; the outer object is decoded and its name is found.
  Named arr;
  ASSERT_FALSE(decodeData(R"({"data":[1],"name":"b"})", arr));
  EXPECT_EQ(arr.name, "b");

  // An empty body is an error for a single record, whereas decodeList below accepts it as an empty
  // list.
  Named empty;
  EXPECT_TRUE(decodeData("", empty));
  EXPECT_TRUE(decodeData(R"({"data":{"x":"no number"}})", empty));
}

TEST(DecodeList, Shapes) {
  std::vector<Named> list;
  Page page;
  EXPECT_FALSE(decodeList("", list, &page));
  EXPECT_FALSE(decodeList(" \n\t", list, &page));
  EXPECT_TRUE(list.empty());

  EXPECT_FALSE(decodeList(" [ ] ", list, &page));
  EXPECT_TRUE(list.empty());

  ASSERT_FALSE(decodeList(R"([{"name":"a"},{"name":"b"}])", list, &page));
  ASSERT_EQ(list.size(), 2u);
  // A bare array carries no paging, so Total keeps its 0.
  EXPECT_EQ(page.Total, 0);

  // Null data counts as an empty list, and the paging in meta is still read.
  std::vector<Named> untouched;
  ASSERT_FALSE(decodeList(R"({"data":null,"meta":{"total":3}})", untouched, &page));
  EXPECT_TRUE(untouched.empty());
  EXPECT_EQ(page.Total, 3);

  // Paging members may also sit beside data instead of inside meta.
  Page top;
  std::vector<Named> two;
  ASSERT_FALSE(decodeList(R"({"data":[{"name":"x"}],"current_page":2,"last_page":5})", two, &top));
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(top.CurrentPage, 2);
  EXPECT_EQ(top.LastPage, 5);

  // An object where the list belongs gives an empty list and no error. The page pointer may be
  // null.
  std::vector<Named> obj;
  EXPECT_FALSE(decodeList(R"({"data":{"name":"x"}})", obj, nullptr));
  EXPECT_TRUE(obj.empty());

  // Tolerance ends here: a meta of the wrong type, a bare string and an element that does not
  // decode each fail the call.
  EXPECT_TRUE(decodeList(R"({"data":[],"meta":"x"})", list, &page));
  EXPECT_TRUE(decodeList(R"("text")", list, &page));
  EXPECT_TRUE(decodeList(R"({"data":[{"name":1}]})", list, &page));
}

TEST(FlexTypes, FlexID) {
  EXPECT_EQ(member<FlexID>("\"abc\"")->String(), "abc");
  EXPECT_EQ(member<FlexID>("42")->String(), "42");
  // The number's text is kept, so the trailing zero survives; going through a double would give
  // 4.2.
  EXPECT_EQ(member<FlexID>("4.20")->String(), "4.20");
  EXPECT_EQ(member<FlexID>("null")->String(), "");
  EXPECT_FALSE(member<FlexID>("true"));
  EXPECT_FALSE(member<FlexID>("{}"));
  // Written as a string even when the ID is numeric.
  EXPECT_EQ(marshal(FlexID("7")), "\"7\"");
}

TEST(FlexTypes, FlexInts) {
  // Eight elements go in and five come out: null, true and {} are skipped, " 8080 " is trimmed,
  // and fractions are cut toward zero, so 12.9 gives 12 and -3.7 gives -3.
  auto v = member<FlexInts>(R"(["80", 443, null, " 8080 ", true, {}, 12.9, -3.7])");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->values, (std::vector<int>{80, 443, 8080, 12, -3}));
  EXPECT_TRUE(member<FlexInts>("null")->values.empty());

  // Unlike a value of another type, a string that is not a number is not skipped but fails the
  // whole list.
  auto bad = member<FlexInts>(R"(["http"])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "port \"http\" is not a number");
  EXPECT_FALSE(member<FlexInts>("80"));
  EXPECT_EQ(marshal(FlexInts{{1, 2}}), "[1,2]");
}

TEST(FlexTypes, FlexFloatAndInt64) {
  EXPECT_EQ(member<FlexFloat>("1.5")->value, 1.5);
  EXPECT_EQ(member<FlexFloat>("\"2.25\"")->value, 2.25);
  EXPECT_EQ(member<FlexFloat>("\"\"")->value, 0);
  EXPECT_EQ(member<FlexFloat>("null")->value, 0);
  auto bad = member<FlexFloat>("\"abc\"");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "not a number: \"abc\"");
  EXPECT_FALSE(member<FlexFloat>("true"));

  struct Case {
    std::string raw;
    std::int64_t want;
  };
  // Fractions are cut toward zero (-7.5 gives -7). The last case is 2^53 + 1, which a double
  // cannot hold, so it comes out as 2^53: integers beyond that size may lose their last digit.
  for (const auto& c : std::vector<Case>{{"12", 12}, {"\"12\"", 12}, {"12.9", 12}, {"\"1e3\"", 1000},
                                         {"null", 0}, {"\"\"", 0}, {"-7.5", -7}, {"9007199254740993", 9007199254740992}}) {
    auto v = member<FlexInt64>(c.raw);
    ASSERT_TRUE(v) << c.raw << ": " << v.error().message();
    EXPECT_EQ(v->value, c.want) << c.raw;
  }
  auto t = member<FlexInt64>("true");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "\"true\" is not a number");
  EXPECT_FALSE(member<FlexInt64>("\"12abc\""));
}

TEST(FlexTypes, FlexBool) {
  for (const char* yes : {"true", "1", "\"1\"", "\"true\""}) EXPECT_TRUE(member<FlexBool>(yes)->value) << yes;
  // Anything but the four spellings above is false without an error. The spelling counts, not the
  // value: 1.0 is false although 1 is true.
  for (const char* no : {"false", "0", "\"yes\"", "\"True\"", "\"TRUE\"", "2", "null", "{}", "1.0"}) {
    auto v = member<FlexBool>(no);
    ASSERT_TRUE(v) << no;
    EXPECT_FALSE(v->value) << no;
  }
}

TEST(FlexTypes, EnvMap) {
  EXPECT_TRUE(member<EnvMap>("[]")->empty());
  // Even a filled array reads as an empty map; ObjectMap below rejects the same shape.
  EXPECT_TRUE(member<EnvMap>("[1,2]")->empty());
  EXPECT_TRUE(member<EnvMap>("null")->empty());
  // Values that are not strings become their JSON text. Null keeps its key with an empty value,
  // and a nested object is written with sorted keys, so {"y":1,"x":2} turns into {"x":2,"y":1}.
  auto m = member<EnvMap>(R"({"A":1,"B":true,"C":null,"D":{"y":1,"x":2},"E":"s","F":2.5,"G":1e21,"H":[1,"a"]})");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ((*m)["A"], "1");
  EXPECT_EQ((*m)["B"], "true");
  EXPECT_EQ((*m)["C"], "");
  EXPECT_EQ((*m)["D"], R"({"x":2,"y":1})");
  EXPECT_EQ((*m)["E"], "s");
  EXPECT_EQ((*m)["F"], "2.5");
  EXPECT_EQ((*m)["G"], "1e21");  // numbers keep their text as received
  EXPECT_EQ((*m)["H"], R"([1,"a"])");
  EXPECT_EQ(m->Keys(), (std::vector<std::string>{"A", "B", "C", "D", "E", "F", "G", "H"}));
  auto bad = member<EnvMap>("\"x\"");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("env_vars: ")) << bad.error().message();
  EnvMap out{{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(marshal(out), R"({"a":"1","b":"2"})");
}

TEST(FlexTypes, RawObjectObjectMapNullable) {
  auto raw = member<RawObject>(R"({"a":1.50,"b":{"c":[1]}})");
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->Has("a"));
  EXPECT_FALSE(raw->Has("z"));
  EXPECT_EQ(marshal(*raw), R"({"a":1.50,"b":{"c":[1]}})");

  // Only an empty array stands in for an empty object here; [1] is an error.
  EXPECT_TRUE(member<ObjectMap<std::string>>("[]")->empty());
  EXPECT_TRUE(member<ObjectMap<std::string>>("null")->empty());
  EXPECT_EQ(member<ObjectMap<std::int64_t>>(R"({"a":3})")->at("a"), 3);
  EXPECT_FALSE(member<ObjectMap<std::string>>("[1]"));
  EXPECT_FALSE(member<ObjectMap<std::string>>("\"s\""));
  EXPECT_EQ((member<ObjectMap<std::optional<bool>>>(R"({"x":null,"y":true})")->at("y")), true);

  auto n = member<Nullable<std::string>>("null");
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->Null);
  EXPECT_EQ(marshal(*n), "null");
  auto v = member<Nullable<double>>("2.5");
  EXPECT_FALSE(v->Null);
  EXPECT_EQ(v->Value, 2.5);
  // Zero and the empty string are values, not null, and are written as such.
  EXPECT_EQ(marshal(NullableOf(0)), "0");
  EXPECT_EQ(marshal(NullableOf(std::string())), "\"\"");
  EXPECT_FALSE(member<Nullable<int>>("\"x\""));

  // As an optional member: absent is left out, NullOf clears, a value sets.
  struct Update {
    std::optional<Nullable<std::string>> path;
    static constexpr auto jsonFields() {
      using base::json::field;
      // kOmitEmpty looks at the outer optional, so a Nullable that holds null is still written.
      return std::tuple{field("path", &Update::path, base::json::kOmitEmpty)};
    }
  };
  EXPECT_EQ(marshal(Update{}), "{}");
  EXPECT_EQ(marshal(Update{NullOf<std::string>()}), R"({"path":null})");
  EXPECT_EQ(marshal(Update{NullableOf<std::string>("/h")}), R"({"path":"/h"})");
}

TEST(Records, ProjectConfigKeepsRawMembers) {
  // An array in place of the object decodes to an empty configuration.
  auto empty = unmarshal<ProjectConfig>("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Raw.empty());
  EXPECT_EQ(marshal(*empty), "{}");

  auto cfg = unmarshal<ProjectConfig>(R"({"handler":"main","extra":1})");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Handler, "main");
  EXPECT_EQ(marshal(*cfg), R"({"extra":1,"handler":"main"})");
  cfg->Handler = "other";  // Raw wins until it is changed or cleared
  EXPECT_EQ(marshal(*cfg), R"({"extra":1,"handler":"main"})");
  // With Raw empty, the typed members are written instead, and "extra", which has no typed member,
  // is gone.
  cfg->Raw.clear();
  EXPECT_EQ(marshal(*cfg), R"({"handler":"other"})");

  ProjectConfig typed;
  typed.Image = "nginx";
  typed.Ports.values = {80};
  // Zero and false are written because the optional members are set.
  typed.MinScale = 0;
  typed.ScaleToZero = false;
  EXPECT_EQ(marshal(typed), R"({"image":"nginx","ports":[80],"scale_to_zero":false,"min_scale":0})");
  EXPECT_EQ(typed.Trigger(), "http");

  // A project with a null configuration and tolerant members inside it.
  auto p = unmarshal<Project>(
      R"({"id":"p","config":{"ports":["80"],"env_vars":[],"trigger_type":"cron"},"region":{"id":"r","name":""},)"
      R"("knative_region_id":"r-1","stopped":{"level":"platform"}})");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->Config.Ports.values, std::vector<int>{80});
  EXPECT_EQ(p->Config.Trigger(), "cron");
  // The region's name is empty, so RegionName falls back to knative_region_id.
  EXPECT_EQ(p->RegionName(), "r-1");
  EXPECT_TRUE(ByPlatform(p->Stopped));
  EXPECT_FALSE(ByPlatform(std::nullopt));
  auto nullCfg = unmarshal<Project>(R"({"config":null})");
  ASSERT_TRUE(nullCfg);
  EXPECT_TRUE(nullCfg->Config.Raw.empty());

  auto bad = unmarshal<ProjectConfig>(R"({"ports":["http"]})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "port \"http\" is not a number");
}

TEST(Records, VersionDecodesTolerantly) {
  // With no label given, the label is built from the number, 7 giving "v7". A created_by that is
  // not an object and a snapshot that is an array are dropped without an error.
  auto v = unmarshal<Version>(R"({"id":"v1","number":7,"created_by":12,"config_snapshot":[1]})");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->Label, "v7");
  EXPECT_FALSE(v->CreatedBy);
  EXPECT_TRUE(v->ConfigSnapshot.empty());

  // Number 0 yields no label, so "v0" does not appear.
  auto zero = unmarshal<Version>(R"({"number":0,"created_by":"someone"})");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->Label, "");
  EXPECT_FALSE(zero->CreatedBy);

  auto by = unmarshal<Version>(
      R"({"label":"blue","created_by":{"id":12,"name":"ann"},"config_snapshot":{"a":1},"created_at":"2024-01-02T03:04:05Z"})");
  ASSERT_TRUE(by);
  ASSERT_TRUE(by->CreatedBy);
  EXPECT_EQ(by->CreatedBy->ID, "12");
  EXPECT_EQ(by->CreatedBy->Name, "ann");
  EXPECT_EQ(by->ConfigSnapshot.size(), 1u);
  ASSERT_TRUE(by->CreatedAt);

  Version plain;
  plain.ID = "v2";
  plain.Label = "x";
  EXPECT_EQ(marshal(plain), R"({"id":"v2","number":0,"label":"x","build_status":""})");
  EXPECT_EQ(marshal(*by),
            R"({"id":"","number":0,"label":"blue","config_snapshot":{"a":1},"build_status":"",)"
            R"("created_by":{"id":"12","name":"ann"},"created_at":"2024-01-02T03:04:05Z"})");
  // The number itself is strict.
  EXPECT_FALSE(unmarshal<Version>(R"({"number":"seven"})"));
}

TEST(Records, DeploymentRoundTrip) {
  std::string sent = R"({"id":"d1","status":"active","version":{"id":"v1","label":"blue"}})";
  auto d = unmarshal<Deployment>(sent);
  ASSERT_TRUE(d) << d.error().message();
  ASSERT_TRUE(d->Version);
  EXPECT_EQ(d->Version->ID, "v1");
  // The nested label fills both Version->Name and VersionLabel, yet marshal still returns exactly
  // the text sent.
  EXPECT_EQ(d->Version->Name, "blue");
  EXPECT_EQ(d->VersionLabel, "blue");
  EXPECT_TRUE(d->Live());
  EXPECT_EQ(marshal(*d), sent);

  auto withConfig = unmarshal<Deployment>(R"({"id":"d2","status":"failed","deploy_config":"x","rollout":{"status":"aborted"}})");
  ASSERT_TRUE(withConfig);
  EXPECT_TRUE(withConfig->DeployConfig.empty());
  EXPECT_FALSE(withConfig->Live());
  ASSERT_TRUE(withConfig->Rollout);
  EXPECT_TRUE(withConfig->Rollout->Ended());
  EXPECT_EQ(marshal(Deployment{}), R"({"id":"","status":""})");
}

TEST(Records, SmallRules) {
  // RegionStatus wins when set; otherwise IsActive decides between active and inactive.
  Region r;
  EXPECT_EQ(r.Status(), "inactive");
  r.IsActive = true;
  EXPECT_EQ(r.Status(), "active");
  r.RegionStatus = "draining";
  EXPECT_EQ(r.Status(), "draining");

  EXPECT_EQ((ScaleScheduleRow{"0 9 * * 1-5", 2}).String(), "0 9 * * 1-5=2");
  EXPECT_EQ(NormalizeCron("  0  9 *\t* 1-5 "), "0 9 * * 1-5");
  // The first cron has two spaces and still equals its counterpart in b, since expressions are
  // compared normalized; the order of the rows does count.
  std::vector<ScaleScheduleRow> a{{"0  9 * * *", 1}, {"0 18 * * *", 0}};
  std::vector<ScaleScheduleRow> b{{"0 9 * * *", 1}, {"0 18 * * *", 0}};
  std::vector<ScaleScheduleRow> swapped{b[1], b[0]};
  EXPECT_TRUE(EqualScaleSchedules(a, b));
  EXPECT_FALSE(EqualScaleSchedules(a, swapped));
  EXPECT_TRUE(EqualScaleSchedules({}, {}));
  EXPECT_FALSE(EqualScaleSchedules(a, {}));

  Rollout ro;
  for (const char* s : {"failed", "aborted", "rolled_back"}) {
    ro.Status = s;
    EXPECT_TRUE(ro.Ended());
  }
  ro.Status = "promoted";
  EXPECT_FALSE(ro.Ended());
}

}  // namespace
}  // namespace zerv
