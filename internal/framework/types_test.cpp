// Typed framework values and model binding through field tables.
#include "internal/framework/types.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli/pkg/base/json_reader.hpp"
#include "internal/framework/state.hpp"

namespace framework {
namespace {

using V = Value;

// The Fields table ties an attribute name to a member pointer, so get and set bind by the names in
// the table, not by member order. The names must match those in rateLimitTypes(); a table that
// disagrees with the object type makes the binding fail with a diagnostic.
struct rateLimitModel {
  types::Int64 average;
  types::Int64 burst;
  static const Fields<rateLimitModel>& fields() {
    static const Fields<rateLimitModel> f{{"average", &rateLimitModel::average}, {"burst", &rateLimitModel::burst}};
    return f;
  }
};

// Collections and the nested object stay framework values here, so a null or unknown survives the
// binding and can be written back unchanged. A plain std::vector member, as in the strict model
// below, has no room for either.
struct gatewayModel {
  types::String id;
  types::List regions;
  types::Map tags;
  types::Object rateLimit;
  types::Float64 amount;
  static const Fields<gatewayModel>& fields() {
    static const Fields<gatewayModel> f{{"id", &gatewayModel::id},
                                        {"regions", &gatewayModel::regions},
                                        {"tags", &gatewayModel::tags},
                                        {"rate_limit", &gatewayModel::rateLimit},
                                        {"amount", &gatewayModel::amount}};
    return f;
  }
};

// Shared by gatewayType() and the typed object constructors, so the nested object has one
// definition. The function-local static makes the returned reference valid for later callers.
const types::AttrTypes& rateLimitTypes() {
  static const types::AttrTypes t{{"average", types::Int64Type()}, {"burst", types::Int64Type()}};
  return t;
}

// The attribute "amount" is a Number here but a types::Float64 in gatewayModel; the round trip
// below depends on that pairing keeping the exact decimal.
Type gatewayType() {
  return Type::Object({{"id", Type::String()},
                       {"regions", Type::List(Type::String())},
                       {"tags", Type::Map(Type::String())},
                       {"rate_limit", Type::Object(rateLimitTypes())},
                       {"amount", Type::Number()}});
}

TEST(Types, ModelRoundTripKeepsNullUnknownAndExactNumbers) {
  // "tags" and, inside "rate_limit", "burst" are left out on purpose: ObjectVal with a type fills
  // them in as nulls, which the checks on m.tags and rl.burst rely on.
  V raw = V::ObjectVal(gatewayType(),
                       {{"id", V::Unknown(Type::String())},
                        {"regions", V::ListVal(Type::String(), {V::StringVal("eu"), V::StringVal("us")})},
                        {"rate_limit", V::ObjectVal(Type::Object(rateLimitTypes()), {{"average", V::NumberIntVal(10)}})},
                        {"amount", V::NumberVal(*Decimal::parse("12.345"))}});
  State state(nullptr, gatewayType(), raw);
  gatewayModel m;
  ASSERT_TRUE(state.get(m).empty());
  EXPECT_TRUE(m.id.isUnknown());
  EXPECT_TRUE(m.tags.isNull());
  EXPECT_EQ(m.tags.elementType(), Type::String()) << "a typed null keeps its element type";
  EXPECT_DOUBLE_EQ(m.amount.valueFloat64(), 12.345);

  std::vector<types::String> regions;
  ASSERT_TRUE(m.regions.elementsAs(regions).empty());
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[1].valueString(), "us");

  // The nested object is bound in a second step, with the field table of rateLimitModel, since get
  // leaves it as a types::Object.
  rateLimitModel rl;
  ASSERT_TRUE(m.rateLimit.as(rl).empty());
  EXPECT_EQ(rl.average.valueInt64(), 10);
  EXPECT_TRUE(rl.burst.isNull());

  // Starts from a null object and writes the model back. Comparing the whole raw value then covers
  // the unknown id, the null tags and the nested object in one check.
  State out(nullptr, gatewayType(), V::Null(gatewayType()));
  ASSERT_TRUE(out.set(m).empty());
  EXPECT_EQ(out.raw, raw);
  // No double equals 12.345 exactly, so writing out the double's full binary value would give a
  // long tail of digits; the short text shows that the decimal survived.
  EXPECT_EQ(out.raw.get("amount")->asNumber().toString(), "12.345");
}

TEST(Types, ConversionErrorsAreDiagnosticsOnThePath) {
  // A null list into a vector, and an unknown element into a plain string.
  struct strict {
    std::vector<std::string> names;
    static const Fields<strict>& fields() {
      static const Fields<strict> f{{"names", &strict::names}};
      return f;
    }
  };
  Type t = Type::Object({{"names", Type::List(Type::String())}});
  strict s;
  // With "names" left out, the attribute is a null list, which a std::vector cannot represent, so
  // get reports it on the attribute itself.
  Config nullList(nullptr, t, V::ObjectVal(t, {}));
  Diagnostics d1 = nullList.get(s);
  ASSERT_TRUE(d1.hasError());
  EXPECT_EQ(d1[0].summary, "Value Conversion Error");
  EXPECT_EQ(*d1[0].path, Path::Root("names"));

  // Element 0 converts and element 1 does not, so the path must carry the zero-based index of the
  // failing element and not stop at the list.
  Config unknownElem(nullptr, t,
                     V::ObjectVal(t, {{"names", V::ListVal(Type::String(), {V::StringVal("a"), V::Unknown(Type::String())})}}));
  Diagnostics d2 = unknownElem.get(s);
  ASSERT_TRUE(d2.hasError());
  EXPECT_EQ(*d2[0].path, Path::Root("names").at(1));

  // A model whose field table disagrees with the object type.
  Config mismatch(nullptr, Type::Object({{"other", Type::String()}}), V::ObjectVal({{"other", V::StringVal("x")}}));
  // The table asks for "names" while the type has only "other"; this comes back as an error like
  // any failed conversion.
  EXPECT_TRUE(mismatch.get(s).hasError());
}

TEST(Types, NullOrUnknownObjectAsEmptyModelAndTypedConstructors) {
  rateLimitModel rl;
  types::Object unknown = types::ObjectUnknown(rateLimitTypes());
  EXPECT_TRUE(unknown.as(rl).hasError());
  // With the two options set, the same unknown object is accepted, and the model's fields end up
  // null, not unknown.
  ASSERT_TRUE(unknown.as(rl, {.unhandledNullAsEmpty = true, .unhandledUnknownAsEmpty = true}).empty());
  EXPECT_TRUE(rl.average.isNull());

  Diagnostics diags;
  // Aggregate initialization follows member order: average is 1 and burst is unknown. The next
  // steps check that the unknown burst passes into the object.
  rateLimitModel two{types::Int64Value(1), types::Int64Unknown()};
  types::Object o = types::ObjectValueFrom(rateLimitTypes(), two, diags);
  ASSERT_TRUE(diags.empty());
  EXPECT_TRUE(o.attribute("burst")->isUnknown());
  types::List l = types::ListValueFrom(types::ObjectType(rateLimitTypes()), std::vector<rateLimitModel>{two}, diags);
  EXPECT_EQ(l.elements().size(), 1u);
  EXPECT_EQ(types::ListNull(types::StringType()), types::ListNull(types::StringType()));
  EXPECT_FALSE(types::MapNull(types::StringType()) == types::MapValueMust(types::StringType(), {}))
      << "a known empty map is not a null map";
  // The elements are given in opposite orders, so this equality holds only if set comparison
  // ignores order.
  EXPECT_EQ(types::SetValueMust(Type::String(), {V::StringVal("a"), V::StringVal("b")}),
            types::SetValueMust(Type::String(), {V::StringVal("b"), V::StringVal("a")}));
}

TEST(Types, SetAttributeCreatesMissingParentsAndPrivateStateKeys) {
  State st(nullptr, gatewayType(), V::Null(gatewayType()));
  // The state is a null object, so the write has to create both the root object and "rate_limit"
  // before it can set "burst"; siblings such as "id" come out null.
  ASSERT_TRUE(st.setAttribute(Path::Root("rate_limit").attribute("burst"), types::Int64Value(5)).empty());
  EXPECT_EQ(*st.raw.get("rate_limit")->get("burst"), V::NumberIntVal(5));
  EXPECT_TRUE(st.raw.get("id")->isNull());
  // Parents are created only where the type declares them: a name outside the schema is an error,
  // not a new attribute.
  EXPECT_TRUE(st.setAttribute(Path::Root("nope"), types::StringValue("x")).hasError());

  PrivateData p;
  // A value must be JSON text, which the bare number 7 is, and a key must not start with a dot.
  EXPECT_TRUE(p.setKey("written_version", "7").empty());
  EXPECT_TRUE(p.setKey(".reserved", "1").hasError());
  EXPECT_TRUE(p.setKey("bad", "not json").hasError());
  Diagnostics d;
  PrivateData back = PrivateData::fromBytes(p.bytes(), d);
  EXPECT_TRUE(d.empty());
  EXPECT_EQ(back.getKey("written_version"), "7");
  EXPECT_TRUE(back.setKey("written_version", "").empty());
  EXPECT_EQ(back.bytes(), "");
}

// Private state comes back from the state file, which users can edit: a key nested deeper than the JSON
// reader allows reads as absent (and the others as stored), bytes that are no JSON object are an error;
// nothing crashes or throws.
TEST(Types, PrivateStateFromTheStateFile) {
  // Gives arrays nested to the asked depth: nested(3) is "[[[]]]".
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::size_t bound = base::json::detail::kMaxDepth;
  // The member keys lists what must be readable afterwards, as raw JSON text: the string "7" is
  // expected with its quotes.
  struct Case {
    std::string name, bytes;
    std::map<std::string, std::string, std::less<>> keys;
    bool error = false;
  };
  // The outer object counts as a level too. With bound - 1 arrays inside it the depth is exactly
  // bound and "k" is kept; with bound arrays it is one too many, so "k" is dropped while its
  // neighbour "n" stays.
  const Case cases[] = {
      {"deep member", "{\"deep\":" + nested(70000) + ",\"written_version\":\"7\"}", {{"written_version", "\"7\""}}},
      {"deep object member", "{\"deep\":{\"a\":" + nested(100000) + "}}", {}},
      {"at the bound", "{\"k\":" + nested(bound - 1) + "}", {{"k", nested(bound - 1)}}},
      {"one beyond", "{\"k\":" + nested(bound) + ",\"n\":1}", {{"n", "1"}}},
      {"no JSON", "{\"k\":", {}, true},
      {"no object", nested(100000), {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Diagnostics d;
    PrivateData p = PrivateData::fromBytes(c.bytes, d);
    EXPECT_EQ(d.hasError(), c.error);
    // The wanted names come from a std::map in sorted order, so this comparison also needs keys()
    // to iterate sorted.
    std::vector<std::string> got, want;
    for (const auto& [k, v] : p.keys()) got.push_back(k);
    for (const auto& [k, v] : c.keys) {
      want.push_back(k);
      EXPECT_EQ(p.getKey(k), v) << k;
    }
    EXPECT_EQ(got, want);
  }
}

// Messages quote a value as Go's %q does: a control character, a zero-width space or a byte that is no
// UTF-8 shows escaped, so a value that only looks right is told apart in the text.
TEST(Types, MessagesQuoteValuesAsGo) {
  Diagnostics diags;
  // The object lacks "a" and has a name the type does not know, yet exactly one diagnostic is
  // expected, so diags[0] below is the one about the unknown name.
  types::ObjectValue({{"a", Type::String()}}, {{"b\xE2\x80\x8B", V::StringVal("x")}}, diags);
  ASSERT_EQ(diags.size(), 1u);
  PrivateData priv;
  auto keyDiags = priv.setKey(".k\x01", "{}");
  ASSERT_EQ(keyDiags.size(), 1u);
  struct Case {
    std::string name, got, want;
  };
  // The details are cut with find and substr so that only the quoted part is compared. The 17
  // characters of the last case are "The key " (8), the quoted key with \x01 written as four
  // characters (8) and one space.
  const Case cases[] = {
      {"value", valueString(V::StringVal("Europe/Berlin\xE2\x80\x8B")), R"("Europe/Berlin\u200b")"},
      {"path key", pathString(Path::Root("tags").key("a\x01\xFF")), R"(tags["a\x01\xff"])"},
      {"number text", Decimal::parse("1\xE2\x80\x8B").error().message(), R"(invalid number "1\u200b")"},
      {"unknown attribute", diags[0].detail.substr(diags[0].detail.find("the object")),
       "the object type has no attribute \"b\\u200b\"\n\nPath: b\xE2\x80\x8B"},
      {"private state key", keyDiags[0].detail.substr(keyDiags[0].detail.find("The key"), 17),
       R"(The key ".k\x01" )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace framework
