// zerv_binding: the configuration check, the copy of the platform's binding and the configured values
// a create or change keeps.
#include "internal/provider/binding_resource.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace provider {
namespace {

using framework::Path;
using framework::Type;
using framework::Value;

// Puts one configuration through ValidateConfig alone, without a provider client. Every attribute
// of the schema gets a value: the one in `attrs`, or else a null of the attribute's own type, so a
// case names only what it sets. A key in `attrs` that the schema does not have is dropped without
// notice, so a misspelt name tests an unset attribute.
framework::Diagnostics validate(const std::map<std::string, Value>& attrs) {
  auto r = NewBindingResource();
  framework::resource::SchemaResponse sr;
  r->Schema(base::Context::background(), {}, sr);
  const Type t = sr.schema.type();
  Value::Attributes all;
  for (const auto& a : sr.schema.attributes) {
    auto it = attrs.find(a.name());
    all.emplace(a.name(), it != attrs.end() ? it->second : Value::Null(a.type()));
  }
  framework::resource::ValidateConfigRequest req;
  req.config = framework::Config(&sr.schema, t, Value::ObjectVal(t, std::move(all)));
  framework::resource::ValidateConfigResponse resp;
  // The cast to a reference throws std::bad_cast if the resource stops implementing the validation
  // interface, so the tests fail instead of passing with no diagnostics.
  dynamic_cast<framework::ResourceWithValidateConfig&>(*r).ValidateConfig(base::Context::background(), req, resp);
  return resp.diagnostics;
}

Value str(const char* s) { return Value::StringVal(s); }
Value num(std::int64_t n) { return Value::NumberIntVal(n); }
// Unknown is not null: it stands for a value Terraform learns later, and one that may still turn
// out to be null.
Value unknownString() { return Value::Unknown(Type::String()); }
Value vars() { return Value::MapVal(Type::String(), {{"API_KEY", str("k")}}); }

// One diagnostic a case waits for. `path` is the name of a root attribute; a null `detail` leaves
// the detail text uncompared.
struct Expected {
  const char* path;
  const char* summary;
  const char* detail;
};

// Each case lists its diagnostics in the order ValidateConfig reports them, since they are
// compared index by index. An empty list demands that nothing is reported. The cases with unknown
// values expect no complaint about these, because a module input may end up null; with an unknown
// type even `values` beside `memory_mb` passes, and so does the timeout "abc".
TEST(BindingValidation, CrossAttributeRules) {
  struct Case {
    const char* name;
    std::map<std::string, Value> attrs;
    std::vector<Expected> want;
  } cases[] = {
      {"external with a region and without values",
       {{"type", str("external")}, {"region_id", str("r1")}},
       {{"region_id", "External bindings have no region", "Remove region_id."},
        {"values", "values required", "An external binding needs its variables in values."}}},
      {"external whose region is not known yet (a variable that may be null)",
       {{"type", str("external")}, {"region_id", unknownString()}, {"values", vars()}},
       {}},
      {"external", {{"type", str("external")}, {"values", vars()}}, {}},
      {"kv without a region",
       {{"type", str("kv")}},
       {{"region_id", "region_id required", "A kv binding lives in a region."}}},
      {"kv with values and plan",
       {{"type", str("kv")}, {"region_id", str("r1")}, {"values", vars()}, {"plan", str("shared")}},
       {{"values", "values are for external bindings", "Use the settings attributes for a kv binding."},
        {"plan", "plan applies to postgres bindings", "Remove plan from this kv binding."}}},
      {"instances without a dedicated plan",
       {{"type", str("postgres")}, {"region_id", str("r1")}, {"instances", num(2)}},
       {{"instances", "instances does not apply", "instances is not a setting of this postgres binding."}}},
      {"dedicated postgres with everything",
       {{"type", str("postgres")},
        {"region_id", str("r1")},
        {"plan", str("dedicated")},
        {"instances", num(2)},
        {"storage_gb", num(5)},
        {"connection_limit", num(20)},
        {"statement_timeout", str("500ms")},
        {"backups", Value::BoolVal(true)}},
       {}},
      {"settings of another type",
       {{"type", str("object")}, {"region_id", str("r1")}, {"memory_mb", num(64)}, {"statement_timeout", str("30s")}},
       {{"memory_mb", "memory_mb does not apply", "memory_mb is not a setting of this object binding."},
        {"statement_timeout", "statement_timeout does not apply", "statement_timeout is a postgres setting."}}},
      {"backups on a shared plan",
       {{"type", str("postgres")}, {"region_id", str("r1")}, {"plan", str("shared")}, {"backups", Value::BoolVal(false)}},
       {{"backups", "backups does not apply", "backups is a setting of dedicated postgres bindings."}}},
      {"dedicated-only settings while the plan is not known yet",
       {{"type", str("postgres")}, {"region_id", str("r1")}, {"plan", unknownString()}, {"instances", num(2)},
        {"backups", Value::BoolVal(true)}},
       {}},
      {"settings and values not known yet (module inputs that may be null)",
       {{"type", str("kv")},
        {"region_id", str("r1")},
        {"values", Value::Unknown(Type::Map(Type::String()))},
        {"quota_gb", Value::Unknown(Type::Number())},
        {"instances", Value::Unknown(Type::Number())},
        {"statement_timeout", unknownString()},
        {"backups", Value::Unknown(Type::Bool())}},
       {}},
      {"type not yet known",
       {{"type", unknownString()}, {"values", vars()}, {"memory_mb", num(64)}, {"timeout", str("abc")}},
       {}},
      {"timeout that is no duration",
       {{"type", str("kv")}, {"region_id", str("r1")}, {"timeout", str("abc")}},
       {{"timeout", "Invalid duration", nullptr}}},
      {"timeout of zero", {{"type", str("kv")}, {"region_id", str("r1")}, {"timeout", str("0s")}}, {}},
  };
  for (const auto& c : cases) {
    auto d = validate(c.attrs);
    EXPECT_EQ(d.size(), c.want.size()) << c.name << ": " << d.toString();
    // Leaves the case before `d[i]` could run past the end of a shorter list; the remaining cases
    // still run.
    if (d.size() != c.want.size()) continue;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(d[i].path, Path::Root(c.want[i].path)) << c.name;
      EXPECT_EQ(d[i].summary, c.want[i].summary) << c.name;
      // The "Invalid duration" case gives no detail, so only its path and summary are held fixed.
      if (c.want[i].detail) {
        EXPECT_EQ(d[i].detail, c.want[i].detail) << c.name;
      }
    }
  }
}

// Runs the validators attached to the attribute itself, which `validate` above does not call
// directly. Accepted are a number with s, ms or min: "2min" passes, while "30m" and "1h" use other
// units and "s" has no number.
TEST(BindingValidation, StatementTimeoutPattern) {
  auto r = NewBindingResource();
  framework::resource::SchemaResponse sr;
  r->Schema(base::Context::background(), {}, sr);
  const auto* attr = sr.schema.attribute("statement_timeout");
  ASSERT_TRUE(attr);
  // The validators take a configuration as an argument; an empty one is enough to judge a single
  // text.
  framework::Config cfg;
  for (const char* text : {"30s", "500ms", "2min", "30m", "1h", "s"}) {
    framework::Diagnostics d;
    framework::validator::run(attr->getValidators(), Path::Root("statement_timeout"), str(text), cfg, d);
    const bool good = std::string(text) == "30s" || std::string(text) == "500ms" || std::string(text) == "2min";
    EXPECT_EQ(d.hasError(), !good) << text;
  }
}

// Decodes a ready, dedicated Postgres binding in region r1. `settingsJSON` is spliced in as raw
// text, so it has to be a complete JSON object. If decoding fails the test is marked as failed and
// an empty binding comes back, so that the caller does not dereference an error.
zerv::Binding apiBinding(const std::string& settingsJSON) {
  auto b = zerv::decodeBinding(R"({"id":"b1","name":"orders","type":"postgres","plan":"dedicated",
      "knative_region_id":"r1","status":"ready","settings":)" + settingsJSON + "}");
  EXPECT_TRUE(b) << b.error().message();
  return b ? *b : zerv::Binding{};
}

TEST(BindingFromAPI, SettingsByTheirJSONKind) {
  bindingModel m;
  // Both start unknown, as computed attributes can in a plan. The copy has to settle them, since
  // Terraform accepts no unknown value after an apply: `values` becomes null and `wait` its
  // default, true.
  m.Values = types::MapUnknown(types::StringType());
  m.Wait = types::BoolUnknown();
  framework::Diagnostics d;
  m.fromAPI(apiBinding(R"({"storage_gb":5,"connection_limit":20.9,"instances":"2","memory_mb":-3.7,
      "statement_timeout":30,"backups":"true","over_quota":true,"quota_gb":1e30})"),
            d);
  ASSERT_FALSE(d.hasError()) << d.toString();
  EXPECT_EQ(m.StorageGB, types::Int64Value(5));
  EXPECT_EQ(m.ConnectionLimit, types::Int64Value(20));  // cut toward zero
  EXPECT_EQ(m.MemoryMB, types::Int64Value(-3));
  EXPECT_TRUE(m.Instances.isNull());  // a text is no number
  EXPECT_TRUE(m.QuotaGB.isNull());    // beyond 64 bits
  EXPECT_TRUE(m.StatementTimeout.isNull());
  EXPECT_TRUE(m.Backups.isNull());
  EXPECT_EQ(m.OverQuota, types::BoolValue(true));
  EXPECT_EQ(m.Wait, types::BoolValue(true));
  EXPECT_EQ(m.Timeout, types::StringValue("10m"));
  EXPECT_TRUE(m.Values.isNull());
  EXPECT_TRUE(known(m.EnvKeys));  // an empty list, not null
  EXPECT_TRUE(m.EnvKeys.elements().empty());
  EXPECT_EQ(m.StatusMessage, types::StringValue(""));

  bindingModel ext;
  ext.Values = types::MapValueMust(types::StringType(), {{"A", Value::StringVal("1")}});
  // Plan and region are left empty here; the model is to show them as null, not as empty texts.
  ext.fromAPI(zerv::Binding{.ID = "b2", .Name = "ext", .Type = "external", .Attachments = {}}, d);
  EXPECT_EQ(ext.Values.elements().size(), 1u);  // the API never returns values
  EXPECT_TRUE(ext.Plan.isNull());
  EXPECT_TRUE(ext.RegionID.isNull());
  EXPECT_EQ(ext.OverQuota, types::BoolValue(false));
}

// What the configuration wrote reaches the state while the platform's answer names the same thing.
TEST(BindingFromAPI, KeepsPlannedValuesThatMeanTheSame) {
  // Plays the plan. It stays unchanged through the test, because `fromAPI` overwrites the model it
  // is called on and `keepForm` needs the old values to compare with.
  bindingModel planned;
  planned.Name = types::StringValue("orders");
  planned.Type = types::StringValue("postgres");
  planned.Plan = types::StringValue("dedicated");
  planned.RegionID = types::StringValue("eu-1");
  planned.StorageGB = types::Int64Value(10);
  planned.ConnectionLimit = types::Int64Value(50);
  planned.StatementTimeout = types::StringValue("30s");
  planned.Backups = types::BoolValue(true);

  // The answer leaves out `storage_gb` and `backups`, changes `connection_limit` from 50 to 40 and
  // spells 30s as 30000ms. Only the changed limit may show in the result.
  zerv::Binding b = apiBinding(R"({"connection_limit":40,"statement_timeout":"30000ms"})");
  b.RegionID = "r1";
  // The plan names the region "eu-1" while the platform reports the id r1; this reference is what
  // ties the two together.
  b.Region = zerv::Ref{.ID = "r1", .Name = "eu-1"};
  b.Plan = "";
  framework::Diagnostics d;
  bindingModel m = planned;
  m.fromAPI(b, d);
  // Has to follow `fromAPI`, which has just put the platform's spelling into the model.
  m.keepForm(planned, b);
  EXPECT_EQ(m.RegionID, planned.RegionID);                 // the region by its name
  EXPECT_EQ(m.Plan, planned.Plan);                         // not reported
  EXPECT_EQ(m.StorageGB, planned.StorageGB);               // not reported
  EXPECT_EQ(m.StatementTimeout, planned.StatementTimeout);  // the same time in other units
  EXPECT_EQ(m.Backups, planned.Backups);
  EXPECT_EQ(m.ConnectionLimit, types::Int64Value(40));     // another value: the platform's

  // Now the answer differs in meaning: r2 comes without a reference whose name could match "eu-1",
  // and 1min is 60 seconds against the planned 30. The platform's values have to win, or drift
  // would stay hidden.
  b.RegionID = "r2";
  b.Region.reset();
  b.Settings["statement_timeout"] = "1min";
  // Starts again from the plan, as the first round left its results in `m`.
  m = planned;
  m.fromAPI(b, d);
  m.keepForm(planned, b);
  EXPECT_EQ(m.RegionID, types::StringValue("r2"));
  EXPECT_EQ(m.StatementTimeout, types::StringValue("1min"));
}

// Four attributes are set, but the unknown quota must not be sent, which leaves three. `backups`
// is sent although it is false: known decides, not true.
TEST(BindingSettings, OnlyKnownAttributes) {
  bindingModel m;
  m.MemoryMB = types::Int64Value(128);
  m.QuotaGB = types::Int64Unknown();
  m.StatementTimeout = types::StringValue("30s");
  m.Backups = types::BoolValue(false);
  auto s = m.settings();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s.at("memory_mb"), 128);
  EXPECT_EQ(s.at("statement_timeout"), "30s");
  EXPECT_EQ(s.at("backups"), false);
  // `backups` is a setting but no integer one, so the lookup answers null.
  EXPECT_TRUE(m.intAttr("backups").isNull());
}

// Keeps the descriptions in step with the schema flags: `values` is sensitive and is stored in the
// state, so neither text may call it write-only.
TEST(BindingSchema, ValuesAreDescribedAsTheSensitiveStateTheyAre) {
  auto r = NewBindingResource();
  framework::resource::SchemaResponse sr;
  r->Schema(base::Context::background(), {}, sr);
  const auto* values = sr.schema.attribute("values");
  ASSERT_NE(values, nullptr);
  ASSERT_TRUE(values->isSensitive());
  ASSERT_FALSE(values->isWriteOnly());
  auto lower = [](std::string s) {
    // std::tolower is undefined for negative values, which a plain char holding a UTF-8 byte can
    // have; hence the cast to unsigned char.
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  for (const std::string& text : {sr.schema.markdownDescription, values->getMarkdownDescription()}) {
    EXPECT_EQ(lower(text).find("write-only"), std::string::npos) << text;
    // Without its first letter the word matches both "Sensitive" and "sensitive".
    EXPECT_NE(text.find("ensitive"), std::string::npos) << text;
    EXPECT_NE(text.find("kept in the state"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace provider
