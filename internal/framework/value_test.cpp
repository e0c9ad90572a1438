/*
 * Checks the value layer from types and numbers up to paths and diagnostics. The cases build on
 * each other: types describe values, decimals carry their numbers, and paths address places inside
 * nested values, which are read, replaced, walked and transformed. Values are used as immutable
 * trees, so an edit yields a new root and later steps continue from that result. Results and
 * errors are both tested as booleans, with opposite meaning: a true result holds a value, while a
 * true error means failure.
 */
#include "internal/framework/value.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "internal/framework/diagnostics.hpp"
#include "internal/framework/path.hpp"
#include "internal/framework/types.hpp"

namespace framework {
namespace {

// The comparison is on the exact text, so toJSON must write attribute names in order and add no
// spaces. The third array element of an object, here ["b"], has to survive the trip as well.
TEST(Type, JSONRoundTrip) {
  for (const char* j : {R"("string")", R"("number")", R"("bool")", R"("dynamic")", R"(["map",["list","string"]])",
                        R"(["set","number"])", R"(["object",{"a":"number","b":["list","bool"]}])",
                        R"(["object",{"a":"number","b":"string"},["b"]])", R"(["tuple",["string","bool"]])",
                        R"(["object",{}])"}) {
    auto t = Type::fromJSON(j);
    ASSERT_TRUE(t) << j << ": " << t.error().message();
    EXPECT_EQ(t->toJSON(), j);
  }
  // In order: a misspelt primitive, a list without its element type, an object whose attributes
  // are an array, cut-off JSON, an unknown constructor and a bare number.
  for (const char* bad : {R"("strin")", R"(["list"])", R"(["object",[]])", "[", R"(["frob","string"])", "5"}) {
    EXPECT_FALSE(Type::fromJSON(bad)) << bad;
  }
  EXPECT_EQ(Type::List(Type::String()).goString(), "cty.List(cty.String)");
  // Acceptance goes down into attributes: dynamic takes any type in its slot, here a list of bool,
  // while string against bool fails.
  EXPECT_TRUE(Type::Object({{"a", Type::Dynamic()}}).accepts(Type::Object({{"a", Type::List(Type::Bool())}})));
  EXPECT_FALSE(Type::Object({{"a", Type::String()}}).accepts(Type::Object({{"a", Type::Bool()}})));
}

// toString gives one canonical text per number. Leading zeros and trailing fraction zeros go, so
// 0012.3400 becomes 12.34; minus zero loses its sign; exponents are written out, so 1.5E-3 becomes
// 0.0015. The 23-digit case fits neither int64 nor a double and must still keep every digit.
TEST(Decimal, ExactTextAndConversions) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (auto c : std::vector<Case>{{"12.345", "12.345"},
                                  {"0012.3400", "12.34"},
                                  {"-0.0", "0"},
                                  {"1e3", "1000"},
                                  {"1.5E-3", "0.0015"},
                                  {"12345678901234567890123", "12345678901234567890123"},
                                  {"-9223372036854775808", "-9223372036854775808"}}) {
    auto d = Decimal::parse(c.in);
    ASSERT_TRUE(d) << c.in;
    EXPECT_EQ(d->toString(), c.out) << c.in;
  }
  // 1e999999999 is well formed but refused: written out without an exponent it would take about a
  // billion digits. The leading space shows that parse does not trim.
  for (const char* bad : {"", "-", "1.2.3", "1e", "abc", "1e999999999", " 1"}) {
    EXPECT_FALSE(Decimal::parse(bad)) << bad;
  }
  // The int64 range is not symmetric: -9223372036854775808 is the minimum and fits, while the same
  // digits without the sign are one above the maximum and fail.
  EXPECT_EQ(Decimal::parse("-9223372036854775808")->toInt64().value(), INT64_MIN);
  EXPECT_FALSE(Decimal::parse("9223372036854775808")->toInt64());
  // A fraction is an error here, not truncated to 1.
  EXPECT_FALSE(Decimal::parse("1.5")->toInt64());
  EXPECT_EQ(Decimal::parse("10000000000000")->toInt64().value(), 10000000000000);
  // The answer depends on how the number was made. 1.5 has a finite binary form, parsed 0.1 does
  // not, and the 23-digit integer needs more than the 53 bits of a double. A decimal made from the
  // double 0.1 counts as exact, although its text is the same 0.1.
  EXPECT_TRUE(Decimal::parse("1.5")->isExactDouble());
  EXPECT_FALSE(Decimal::parse("0.1")->isExactDouble());
  EXPECT_FALSE(Decimal::parse("12345678901234567890123")->isExactDouble());
  EXPECT_TRUE(Decimal::fromDouble(0.1).isExactDouble());
}

TEST(Decimal, EqualityAndOrder) {
  // A decimal equals a float64 whose shortest text is the same decimal; ints equal floats.
  EXPECT_EQ(*Decimal::parse("12.345"), Decimal::fromDouble(12.345));
  EXPECT_EQ(Decimal::fromInt64(8080), Decimal::fromDouble(8080.0));
  // The two differ by 1e-16, less than the spacing of doubles near 12.345 (about 1.8e-15), so
  // equality has to compare decimal digits and not rounded doubles.
  EXPECT_NE(*Decimal::parse("12.3450000000000001"), Decimal::fromDouble(12.345));
  // Doubles of this size lie about two million apart, so a difference of one in the last digit
  // shows only in exact digits.
  EXPECT_NE(*Decimal::parse("12345678901234567890123"), *Decimal::parse("12345678901234567890124"));
  // Order must follow sign and scale, not the digits alone: 499 is more than 5, yet -4.99 is above
  // -5, and 0.099 is below 0.1 although 99 is more than 1.
  EXPECT_LT(*Decimal::parse("-5"), *Decimal::parse("-4.99"));
  EXPECT_LT(*Decimal::parse("0.099"), *Decimal::parse("0.1"));
  EXPECT_LT(*Decimal::parse("99"), *Decimal::parse("100"));
  // The infinities lie outside the finite decimals: 1e30 is below the positive one and -1e30 above
  // the negative one.
  EXPECT_LT(*Decimal::parse("1e30"), Decimal::fromDouble(INFINITY));
  EXPECT_LT(Decimal::fromDouble(-INFINITY), *Decimal::parse("-1e30"));
}

TEST(Value, EqualityRules) {
  auto s = [](const char* x) { return Value::StringVal(x); };
  // Sets compare without order and drop duplicates, keeping the given order.
  Value a = Value::SetVal(Type::String(), {s("a"), s("b"), s("a")});
  Value b = Value::SetVal(Type::String(), {s("b"), s("a")});
  // Of a, b, a the second a is dropped, which leaves two elements with the first a still in front.
  EXPECT_EQ(a.length(), 2u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.elements()[0], s("a"));
  // Lists keep order.
  EXPECT_NE(Value::ListVal(Type::String(), {s("a"), s("b")}), Value::ListVal(Type::String(), {s("b"), s("a")}));
  // Null, unknown and known differ; typed nulls differ by type; an empty map is not a null map.
  EXPECT_NE(Value::Null(Type::String()), Value::Unknown(Type::String()));
  EXPECT_NE(Value::Null(Type::String()), Value::Null(Type::Number()));
  EXPECT_NE(Value::EmptyMap(Type::String()), Value::Null(Type::Map(Type::String())));
  EXPECT_EQ(Value::EmptyList(Type::String()), Value::ListVal(Type::String(), {}));
  // Refinements do not count.
  Refinements r;
  r.notNull = true;
  EXPECT_EQ(Value::Unknown(Type::String(), r), Value::Unknown(Type::String()));
  // Numbers by value.
  EXPECT_EQ(Value::NumberVal(*Decimal::parse("12.345")), Value::NumberFloatVal(12.345));
  // Maps and objects entry by entry.
  Type ot = Type::Object({{"a", Type::String()}, {"b", Type::Number()}});
  // ObjectVal with a type fills the missing b with a null number. The overload without a type
  // takes the attribute types from the values, so b must be given there as a typed null to reach
  // an equal object.
  EXPECT_EQ(Value::ObjectVal(ot, {{"a", s("x")}}), Value::ObjectVal({{"a", s("x")}, {"b", Value::Null(Type::Number())}}));
  EXPECT_NE(Value::ObjectVal(ot, {{"a", s("x")}}), Value::ObjectVal(ot, {{"a", s("y")}}));
}

// An unknown set element may become any value, so it equals no other element: a set keeps every
// element that is or holds an unknown, and drops only wholly known duplicates (cty's rule).
TEST(Value, SetsKeepEveryElementNotWhollyKnown) {
  auto s = [](const char* x) { return Value::StringVal(x); };
  const Value unk = Value::Unknown(Type::String());
  Refinements notNull;
  notNull.notNull = true;
  Type ot = Type::Object({{"route_id", Type::String()}, {"methods", Type::Set(Type::String())}});
  // Builds an object whose unknown may sit in an attribute directly (route_id) or one level
  // deeper, as an element of the nested set (methods).
  auto scope = [&](Value route, Value methods) { return Value::ObjectVal(ot, {{"route_id", route}, {"methods", methods}}); };
  const Value get = Value::SetVal(Type::String(), {s("GET")});
  struct Case {
    const char* name;
    Type element;
    Value::Elements in;
    std::size_t kept;
  };
  // Only wholly known duplicates collapse. In a, unknown, a, unknown the second a goes and both
  // unknowns stay, which gives 3. Two equal objects with route r1 and GET collapse to 1, but stay
  // 2 once the route or a method is unknown.
  for (const auto& c : std::vector<Case>{
           {"two unknowns", Type::String(), {unk, unk}, 2},
           {"refined unknowns", Type::String(), {Value::Unknown(Type::String(), notNull), unk, unk}, 3},
           {"unknowns among known duplicates", Type::String(), {s("a"), unk, s("a"), unk}, 3},
           {"objects with an unknown member", ot, {scope(unk, get), scope(unk, get)}, 2},
           {"objects with an unknown nested element", ot,
            {scope(s("r1"), Value::SetVal(Type::String(), {unk})), scope(s("r1"), Value::SetVal(Type::String(), {unk}))}, 2},
           {"wholly known objects", ot, {scope(s("r1"), get), scope(s("r1"), get)}, 1},
           {"unknown objects", ot, {Value::Unknown(ot), Value::Unknown(ot), scope(s("r1"), get)}, 3},
       }) {
    SCOPED_TRACE(c.name);
    Value set = Value::SetVal(c.element, c.in);
    EXPECT_EQ(set.length(), c.kept) << set.goString();
    // The element type comes from the caller, so it holds even when each element is unknown.
    EXPECT_EQ(set.type(), Type::Set(c.element));
  }
  // Through the typed constructors and the vector conversion too.
  Diagnostics diags;
  EXPECT_EQ(types::SetValue(Type::String(), {unk, unk}, diags).elements().size(), 2u);
  EXPECT_EQ(types::SetValueFrom(Type::String(), std::vector<types::String>{types::StringUnknown(), types::StringUnknown()}, diags)
                .elements()
                .size(),
            2u);
  EXPECT_TRUE(diags.empty()) << diags.toString();

  // Equality compares sets as they stand: unknowns match unknowns one for one, never a known value.
  Value two = Value::SetVal(Type::String(), {unk, unk});
  EXPECT_EQ(two, Value::SetVal(Type::String(), {unk, unk}));
  // The number of unknowns counts: two against one leaves one without a partner.
  EXPECT_NE(two, Value::SetVal(Type::String(), {unk}));
  EXPECT_NE(two, Value::SetVal(Type::String(), {s("a"), s("b")}));
  EXPECT_NE(two, Value::SetVal(Type::String(), {s("a"), unk}));
  EXPECT_NE(unk, s("a"));
  EXPECT_EQ(Value::SetVal(Type::String(), {s("a"), unk}), Value::SetVal(Type::String(), {unk, s("a")}));
  // The unknowns pair off, which leaves a against b. An unknown does not stand in for the
  // differing element.
  EXPECT_NE(Value::SetVal(Type::String(), {s("a"), unk}), Value::SetVal(Type::String(), {unk, s("b")}));
  EXPECT_NE(Value::SetVal(ot, {scope(unk, get), scope(unk, get)}), Value::SetVal(ot, {scope(unk, get)}));
}

TEST(Value, KnownAndGoString) {
  Value obj = Value::ObjectVal({{"a", Value::Unknown(Type::String())}, {"b", Value::NumberIntVal(5)}});
  // isKnown looks at the value itself and isWhollyKnown also at what it contains, so an object
  // with an unknown attribute is known but not wholly known. A null counts as known.
  EXPECT_TRUE(obj.isKnown());
  EXPECT_FALSE(obj.isWhollyKnown());
  EXPECT_TRUE(Value::ObjectVal({{"a", Value::Null(Type::String())}}).isWhollyKnown());
  EXPECT_EQ(obj.goString(), R"(cty.ObjectVal(map[string]cty.Value{"a":cty.UnknownVal(cty.String), "b":cty.NumberIntVal(5)}))");
  // 1.5 is an exact double and prints as a float. Parsed 0.1 is not, so it prints as a parsed text
  // that loses nothing.
  EXPECT_EQ(Value::NumberFloatVal(1.5).goString(), "cty.NumberFloatVal(1.5)");
  EXPECT_EQ(Value::NumberVal(*Decimal::parse("0.1")).goString(), R"(cty.MustParseNumberVal("0.1"))");
  EXPECT_EQ(Value::BoolVal(true).goString(), "cty.True");
  EXPECT_EQ(Value::EmptyList(Type::String()).goString(), "cty.ListValEmpty(cty.String)");
  EXPECT_EQ(Value::Null(Type::Map(Type::String())).goString(), "cty.NullVal(cty.Map(cty.String))");
  // conformsTo returns an error, so false means that the value fits. The unknown in a does not
  // matter as long as its type is string.
  EXPECT_FALSE(obj.conformsTo(Type::Object({{"a", Type::String()}, {"b", Type::Number()}})));
  auto err = obj.conformsTo(Type::Object({{"a", Type::String()}, {"b", Type::String()}}));
  ASSERT_TRUE(err);
  // The message starts with the path of the attribute that does not fit, here b, which holds a
  // number where string is asked for.
  EXPECT_EQ(err.message(), ".b: string required");
}

TEST(Path, DisplayAndSetCut) {
  Path p = Path::Root("rule").at(0).attribute("port");
  EXPECT_EQ(p.toString(), ".rule[0].port");
  EXPECT_EQ(Path::Root("tags").key("env").toString(), ".tags[\"env\"]");
  Path inSet = Path::Root("scopes").at(1).attribute("methods").setElement(Value::StringVal("GET"));
  EXPECT_EQ(inSet.toString(), R"(.scopes[1].methods[cty.StringVal("GET")])");
  // The path is cut at the set element, because a set member has no index or key of its own, only
  // its value. What remains points at the set.
  EXPECT_EQ(inSet.withoutSetElements(), Path::Root("scopes").at(1).attribute("methods"));
  // The prefix check has a direction: the shorter path is the prefix of the longer one, not the
  // reverse.
  EXPECT_TRUE(Path::Root("rule").isPrefixOf(p));
  EXPECT_FALSE(p.isPrefixOf(Path::Root("rule")));
  EXPECT_EQ(p.parent(), Path::Root("rule").at(0));
}

Type ruleType() { return Type::Object({{"port", Type::Number()}, {"name", Type::String()}}); }
// The tree type for the path cases below: it has a list of objects, a map, a set and a nested
// object, so each kind of path step has a place to go.
Type rootType() {
  return Type::Object({{"name", Type::String()},
                       {"rules", Type::List(ruleType())},
                       {"tags", Type::Map(Type::String())},
                       {"ids", Type::Set(Type::String())},
                       {"cfg", ruleType()}});
}

// The root leaves out tags and cfg, which therefore become typed nulls, and its single rule has a
// port but no name. The cases below rely on these gaps.
TEST(Path, GetAndSetInTrees) {
  Value root = Value::ObjectVal(rootType(), {{"name", Value::StringVal("web")},
                                             {"rules", Value::ListVal(ruleType(), {Value::ObjectVal(ruleType(), {{"port", Value::NumberIntVal(80)}})})},
                                             {"ids", Value::SetVal(Type::String(), {Value::StringVal("a")})}});
  EXPECT_EQ(*valueAt(root, Path::Root("rules").at(0).attribute("port")), Value::NumberIntVal(80));
  // Through nulls: typed nulls of the step's type.
  auto nullChild = valueAt(root, Path::Root("cfg").attribute("port"));
  ASSERT_TRUE(nullChild);
  EXPECT_EQ(*nullChild, Value::Null(Type::Number()));
  // An index past the end or an attribute the type lacks yields no value, unlike a step through a
  // null parent, which yields a typed null.
  EXPECT_FALSE(valueAt(root, Path::Root("rules").at(3)));
  EXPECT_FALSE(valueAt(root, Path::Root("nope")));
  // A set step finds its element by the value itself.
  EXPECT_EQ(*valueAt(root, Path::Root("ids").setElement(Value::StringVal("a"))), Value::StringVal("a"));

  // Set into a null object fills it with nulls; typed nulls fit their slot.
  auto r1 = setValueAt(root, Path::Root("cfg").attribute("port"), Value::NumberIntVal(443));
  ASSERT_TRUE(r1) << r1.error().message();
  EXPECT_EQ(*valueAt(*r1, Path::Root("cfg").attribute("port")), Value::NumberIntVal(443));
  EXPECT_EQ(*valueAt(*r1, Path::Root("cfg").attribute("name")), Value::Null(Type::String()));
  EXPECT_EQ(valueAt(root, Path::Root("name"))->asString(), "web");  // the original is unchanged
  // tags is null in the root, so setting a key has to create the map first. The edits chain from
  // r1 to r3, each starting from the result before it.
  auto r2 = setValueAt(*r1, Path::Root("tags").key("env"), Value::StringVal("prod"));
  ASSERT_TRUE(r2);
  EXPECT_EQ(valueAt(*r2, Path::Root("tags").key("env"))->asString(), "prod");
  // An untyped null takes the type of its slot and reads back as a null string. Otherwise the
  // result would no longer conform to the root type.
  auto r3 = setValueAt(*r2, Path::Root("rules").at(0).attribute("name"), Value());
  ASSERT_TRUE(r3) << r3.error().message();
  EXPECT_EQ(*valueAt(*r3, Path::Root("rules").at(0).attribute("name")), Value::Null(Type::String()));
  EXPECT_FALSE(r3->conformsTo(rootType()));
  // Wrong types and impossible steps are errors.
  EXPECT_FALSE(setValueAt(root, Path::Root("name"), Value::NumberIntVal(1)));
  // A list does not grow to reach an index: the only rule is at 0, so 5 fails.
  EXPECT_FALSE(setValueAt(root, Path::Root("rules").at(5).attribute("port"), Value::NumberIntVal(1)));
  // A null object can be filled with nulls, but an unknown one cannot be entered, since its other
  // attributes are not known to be null.
  auto unk = setValueAt(Value::ObjectVal(rootType(), {{"cfg", Value::Unknown(ruleType())}}), Path::Root("cfg").attribute("port"),
                        Value::NumberIntVal(1));
  EXPECT_FALSE(unk);
  // typeAt resolves the path on the type alone and needs no value.
  EXPECT_TRUE(typeAt(rootType(), Path::Root("rules").at(0).attribute("port")).value() == Type::Number());
}

TEST(Path, WalkAndTransform) {
  Value root = Value::ObjectVal(rootType(), {{"name", Value::Unknown(Type::String())},
                                             {"rules", Value::ListVal(ruleType(), {Value::ObjectVal(ruleType(), {{"name", Value::Unknown(Type::String())}})})}});
  std::vector<std::string> unknownPaths;
  // Returning true lets the walk go on into children, which is how it reaches the name inside the
  // first rule. The port there is null, not unknown, so it is not collected.
  walk(root, [&](const Path& p, const Value& v) {
    if (v.isUnknown()) unknownPaths.push_back(p.toString());
    return true;
  });
  EXPECT_EQ(unknownPaths, (std::vector<std::string>{".name", ".rules[0].name"}));
  // Replace every unknown string by "filled".
  auto filled = transform(root, [](const Path&, const Value& v) -> base::Result<Value> {
    if (v.isUnknown() && v.type() == Type::String()) return Value::StringVal("filled");
    return v;
  });
  ASSERT_TRUE(filled);
  EXPECT_TRUE(filled->isWhollyKnown());
  EXPECT_EQ(valueAt(*filled, Path::Root("rules").at(0).attribute("name"))->asString(), "filled");
  EXPECT_FALSE(filled->conformsTo(rootType()));
}

TEST(Diagnostics, CountsUTF8AndSetPaths) {
  Diagnostics d;
  EXPECT_FALSE(d.hasError());
  d.addWarning("w", "");
  EXPECT_FALSE(d.hasError());
  // Invalid bytes are replaced when the diagnostic is added. The run ff fe becomes one replacement
  // character, and so does the cut-off three-byte sequence e2 82. The stored path loses its set
  // element and ends at ids.
  d.addAttributeError(Path::Root("ids").setElement(Value::StringVal("x")), "bad \xff\xfe id", "detail \xe2\x82");
  EXPECT_TRUE(d.hasError());
  EXPECT_EQ(d.errorCount(), 1u);
  EXPECT_EQ(d.warningCount(), 1u);
  EXPECT_EQ(d[1].summary, "bad \xEF\xBF\xBD id");
  EXPECT_EQ(d[1].detail, "detail \xEF\xBF\xBD");
  EXPECT_EQ(*d[1].path, Path::Root("ids"));
  Diagnostics e;
  e.append(d);
  // Appending a list to itself must double it, from 2 entries to 4, so append may not read from
  // storage that it is growing at the same time.
  e.append(e);
  EXPECT_EQ(e.errorCount(), 2u);
  EXPECT_EQ(e.size(), 4u);

  EXPECT_EQ(validUTF8("plain"), "plain");
  // Valid two-byte and four-byte sequences pass through unchanged.
  EXPECT_EQ(validUTF8("h\xc3\xa9llo \xf0\x9f\x98\x80"), "h\xc3\xa9llo \xf0\x9f\x98\x80");
  EXPECT_EQ(validUTF8("\xed\xa0\x80"), "\xEF\xBF\xBD");  // a surrogate
  EXPECT_EQ(validUTF8("\xc0\xaf"), "\xEF\xBF\xBD");      // overlong
}

}  // namespace
}  // namespace framework
