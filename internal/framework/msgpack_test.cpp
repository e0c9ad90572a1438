/*
 * Pins the MessagePack codec byte for byte, and the JSON value codec beside it, with GoogleTest.
 * Expected bytes are written as spaced hex text: enc() encodes a value and prints the bytes as
 * hex, dec() parses hex and decodes it, so one table row can check both directions. The cases run
 * from planned objects and number forms through unknowns, refinements and sets to malformed input
 * and strict JSON syntax. Each test builds its own values, so none depends on another having run.
 */
#include "internal/framework/msgpack.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "internal/framework/value_json.hpp"

namespace framework {
namespace {

// Two lowercase digits per byte with one space between bytes and none at the ends, so results
// compare as plain strings. The loop variable is unsigned on purpose: with a signed char, 0xfb
// would be negative and `c >> 4` would index before the digit table.
std::string hex(std::string_view bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Reads hex digits in pairs and skips every other character, so spacing is free; uppercase letters
// are skipped as well. `acc` is -1 while no high digit is pending: for "a1", `a` sets it to 10 and
// `1` pushes 10 * 16 + 1 = 161. An odd digit at the end is dropped.
std::string unhex(std::string_view h) {
  std::string out;
  int acc = -1;
  for (char c : h) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else continue;
    if (acc < 0) {
      acc = v;
    } else {
      out.push_back(static_cast<char>(acc * 16 + v));
      acc = -1;
    }
  }
  return out;
}

// A failed encode is recorded by EXPECT_TRUE, whose message is evaluated only on failure, and then
// gives "", so the caller's comparison runs without dereferencing an error.
std::string enc(const Value& v, const Type& t) {
  auto r = encodeMsgpack(v, t);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r ? hex(*r) : "";
}

// On failure the caller gets a default Value after the recorded error, which lets the rest of a
// table run.
Value dec(std::string_view hexBytes, const Type& t) {
  auto r = decodeMsgpack(unhex(hexBytes), t);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r ? *r : Value();
}

// Same bytes as hex(); the separate name marks the places where an expected string is spelled as
// text, possibly with its length byte in front.
std::string ascii(std::string_view s) { return hex(s); }

// MalformedInputIsAnError relies on there being exactly five attributes: the count is part of an
// expected message.
Type workedSchema() {
  return Type::Object({{"enabled", Type::Bool()},
                       {"id", Type::String()},
                       {"name", Type::String()},
                       {"port", Type::Number()},
                       {"tags", Type::Map(Type::String())}});
}

TEST(Msgpack, WorkedPlannedObject) {
  Type t = workedSchema();
  // `tags` is left out on purpose. ObjectVal is given the full type, and the attribute must come
  // out as a null of its declared type.
  Value v = Value::ObjectVal(t, {{"enabled", Value::BoolVal(true)},
                                 {"id", Value::Unknown(Type::String())},
                                 {"name", Value::StringVal("web")},
                                 {"port", Value::NumberIntVal(8080)}});
  // 85 opens a map of five entries, in name order. a7 is a string of length 7, d4 00 00 the
  // unknown, and cd 1f 90 a 16-bit integer, 0x1f90 = 8080. The literals are split after the length
  // byte because "\xa7e" would take the `e` of `enabled` as another hex digit.
  std::string want = "85 " + ascii("\xa7" "enabled") + " c3 " + ascii("\xa2" "id") + " d4 00 00 " + ascii("\xa4" "name") +
                     " " + ascii("\xa3" "web") + " " + ascii("\xa4" "port") + " cd 1f 90 " + ascii("\xa4" "tags") + " c0";
  EXPECT_EQ(enc(v, t), want);
  Value back = dec(want, t);
  EXPECT_EQ(back, v);
  EXPECT_TRUE(back.get("id")->isUnknown());
  EXPECT_TRUE(back.get("tags")->isNull());
  // c0 carries no type on the wire, so the decoder has to take it from the schema.
  EXPECT_EQ(back.get("tags")->type(), Type::Map(Type::String()));
}

TEST(Msgpack, WorkedBytesTable) {
  struct Case {
    const char* name;
    Value v;
    Type t;
    std::string bytes;
  };
  // Each row is checked both ways. Short strings and texts start with a0 plus their length, so the
  // 23-digit integer starts with b7. -5 fits the one-byte negative form, 256 - 5 = 0xfb, and -200
  // needs 16 bits, 65536 - 200 = 0xff38. A dynamic slot is an array of two whose first item is the
  // type JSON as bin: `["list","string"]` is 17 bytes, hence c4 11. An undecided null has no type
  // to write and stays a bare c0.
  std::vector<Case> cases = {
      {"float", Value::NumberFloatVal(1.5), Type::Number(), "cb 3f f8 00 00 00 00 00 00"},
      {"neg fixint", Value::NumberIntVal(-5), Type::Number(), "fb"},
      {"int16", Value::NumberIntVal(-200), Type::Number(), "d1 ff 38"},
      {"decimal string", Value::NumberVal(*Decimal::parse("0.1")), Type::Number(), "a3 30 2e 31"},
      {"big integer", Value::NumberVal(*Decimal::parse("12345678901234567890123")), Type::Number(),
       "b7 " + ascii("12345678901234567890123")},
      {"list", Value::ListVal(Type::String(), {Value::StringVal("a"), Value::StringVal("b")}),
       Type::List(Type::String()), "92 a1 61 a1 62"},
      {"set", Value::SetVal(Type::String(), {Value::StringVal("a"), Value::StringVal("b")}),
       Type::Set(Type::String()), "92 a1 61 a1 62"},
      {"map", Value::MapVal(Type::Number(), {{"x", Value::NumberIntVal(1)}}), Type::Map(Type::Number()), "81 a1 78 01"},
      {"tuple", Value::TupleVal({Value::StringVal("a"), Value::BoolVal(true)}),
       Type::Tuple({Type::String(), Type::Bool()}), "92 a1 61 c3"},
      {"dynamic string", Value::StringVal("hi"), Type::Dynamic(), "92 c4 08 " + ascii("\"string\"") + " a2 68 69"},
      {"dynamic list", Value::ListVal(Type::String(), {Value::StringVal("a")}), Type::Dynamic(),
       "92 c4 11 " + ascii("[\"list\",\"string\"]") + " 91 a1 61"},
      {"dynamic typed null", Value::Null(Type::String()), Type::Dynamic(), "92 c4 08 " + ascii("\"string\"") + " c0"},
      {"dynamic null", Value::Null(Type::Dynamic()), Type::Dynamic(), "c0"},
      {"null", Value::Null(Type::String()), Type::String(), "c0"},
      {"unknown", Value::Unknown(Type::String()), Type::String(), "d4 00 00"},
      {"empty list block", Value::EmptyList(Type::Object({{"port", Type::Number()}})),
       Type::List(Type::Object({{"port", Type::Number()}})), "90"},
      {"object with list block",
       Value::ObjectVal({{"name", Value::StringVal("a")},
                         {"rule", Value::ListVal(Type::Dynamic(), {Value::ObjectVal({{"port", Value::NumberIntVal(80)}})})}}),
       Type::Object({{"name", Type::String()}, {"rule", Type::List(Type::Object({{"port", Type::Number()}}))}}),
       "82 " + ascii("\xa4" "name") + " a1 61 " + ascii("\xa4" "rule") + " 91 81 " + ascii("\xa4" "port") + " 50"},
      {"uint64 range integer", Value::NumberIntVal(5000000000), Type::Number(), "cf 00 00 00 01 2a 05 f2 00"},
      {"int64 min", Value::NumberIntVal(INT64_MIN), Type::Number(), "d3 80 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(enc(c.v, c.t), c.bytes);
    // The message prints both sides, since equality covers type as well as content and a plain
    // mismatch would not show which differs.
    EXPECT_EQ(dec(c.bytes, c.t), c.v) << dec(c.bytes, c.t).goString() << " vs " << c.v.goString();
  }
}

TEST(Msgpack, IntegersBeyondInt64) {
  // 2^70 is an exact float64, but a float64 reads back as its shortest text (1180591620717411300000), so
  // the exact integer goes as text; one whose shortest float64 text is itself goes as float64.
  EXPECT_EQ(enc(Value::NumberVal(*Decimal::parse("1180591620717411303424")), Type::Number()),
            "b6 " + ascii("1180591620717411303424"));
  // 1e20 is 2^20 * 5^20, and 5^20 (about 9.5e13) fits the 53-bit mantissa, so the float64 is
  // exact.
  EXPECT_EQ(enc(Value::NumberVal(*Decimal::parse("1e20")), Type::Number()), "cb 44 15 af 1d 78 b5 8c 40");
  // 2^64 - 1 is read from the uint64 form, but it is written as text: it is above int64, and the
  // nearest float64 is 2^64, another number. Twenty digits give the prefix a0 + 20 = b4.
  EXPECT_EQ(enc(Value::NumberVal(*Decimal::parse("18446744073709551615")), Type::Number()),
            "b4 " + ascii("18446744073709551615"));
}

TEST(Msgpack, RefinedUnknownsDecode) {
  // c7 03 0c is an extension with 3 payload bytes and type 12. The payload 81 01 c2 is a map with
  // one entry, key 1 set to false, which becomes notNull = true.
  Value a = dec("c7 03 0c 81 01 c2", Type::String());
  ASSERT_TRUE(a.isUnknown());
  EXPECT_TRUE(a.refinements().notNull);
  EXPECT_FALSE(a.refinements().stringPrefix);

  // Key 2 adds the string prefix, a2 61 62 = "ab", so the payload grows to 7 bytes.
  Value b = dec("c7 07 0c 82 01 c2 02 a2 61 62", Type::String());
  ASSERT_TRUE(b.isUnknown());
  EXPECT_TRUE(b.refinements().notNull);
  EXPECT_EQ(b.refinements().stringPrefix.value_or(""), "ab");

  // Key 5 is the lower bound on the length. The fallback -1 cannot be mistaken for a decoded bound
  // of 1.
  Value c = dec("c7 03 0c 81 05 01", Type::List(Type::String()));
  ASSERT_TRUE(c.isUnknown());
  EXPECT_EQ(c.refinements().lengthLower.value_or(-1), 1);

  // Number bounds and an unknown key that must be ignored.
  Value d = dec("c7 0c 0c 83 03 92 01 c3 04 92 0a c2 63 a1 7a", Type::Number());
  ASSERT_TRUE(d.isUnknown());
  EXPECT_EQ(d.refinements().numberLower->value, Decimal::fromInt64(1));
  EXPECT_TRUE(d.refinements().numberLower->inclusive);
  EXPECT_EQ(d.refinements().numberUpper->value, Decimal::fromInt64(10));
  EXPECT_FALSE(d.refinements().numberUpper->inclusive);

  // Our encoder writes the plain unknown; with refinements on it writes TF's bytes back.
  EXPECT_EQ(enc(b, Type::String()), "d4 00 00");
  EXPECT_EQ(hex(*encodeMsgpackWithRefinements(b, Type::String())), "c7 07 0c 82 01 c2 02 a2 61 62");
  EXPECT_EQ(hex(*encodeMsgpackWithRefinements(c, Type::List(Type::String()))), "c7 03 0c 81 05 01");

  // Any other short extension is an unknown too; a bare extension in a dynamic slot as well.
  EXPECT_TRUE(dec("d4 05 00", Type::Bool()).isUnknown());
  // Without the [type, value] pair there is nothing to take a type from, so the unknown stays
  // dynamic, unlike the typed one below.
  Value dyn = dec("d4 00 00", Type::Dynamic());
  EXPECT_TRUE(dyn.isUnknown());
  EXPECT_TRUE(dyn.type().isDynamic());
  // A dynamic slot holding a typed unknown.
  Value dynTyped = dec("92 c4 08 " + ascii("\"string\"") + " d4 00 00", Type::Dynamic());
  EXPECT_TRUE(dynTyped.isUnknown());
  EXPECT_EQ(dynTyped.type(), Type::String());
}

// Terraform's set of two values known only at apply arrives as two unknowns (refined ones included)
// and goes back as two; wholly known duplicates still go.
TEST(Msgpack, SetsKeepTheirUnknownElements) {
  Type strings = Type::Set(Type::String());
  Value two = dec("92 d4 00 00 c7 03 0c 81 01 c2", strings);
  // Has to stop the test on failure, as the next lines index both elements.
  ASSERT_EQ(two.length(), 2u) << two.goString();
  EXPECT_TRUE(two.elements()[0].isUnknown());
  EXPECT_TRUE(two.elements()[1].isUnknown());
  EXPECT_EQ(enc(two, strings), "92 d4 00 00 d4 00 00");
  // The second element of `two` still has its refinement while the decoded copy has none, so this
  // also pins that refinements do not count in equality.
  EXPECT_EQ(dec(enc(two, strings), strings), two);
  // Three elements come in: the two "a" merge into one and the unknown stays, which leaves 2.
  EXPECT_EQ(dec("93 a1 61 d4 00 00 a1 61", strings).length(), 2u);

  // Objects that hold an unknown member are distinct elements too.
  Type scopes = Type::Set(Type::Object({{"route_id", Type::String()}}));
  std::string scope = "81 " + ascii("\xa8" "route_id") + " d4 00 00";
  Value objects = dec("92 " + scope + " " + scope, scopes);
  ASSERT_EQ(objects.length(), 2u) << objects.goString();
  EXPECT_EQ(enc(objects, scopes), "92 " + scope + " " + scope);
}

TEST(Msgpack, DecodesEveryNumberForm) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // An empty text marks a row that must fail to decode. The signed forms are read with positive
  // values too (d0 7f is 127), and the text form takes an exponent: "1e+3" reads as 1000. The
  // float64 nearest to 12.345 must read back as 12.345, its shortest text, and not as its long
  // binary expansion.
  std::vector<Case> cases = {
      {"00", "0"},           {"7f", "127"},        {"e0", "-32"},
      {"cc ff", "255"},      {"cd 01 00", "256"},  {"ce 00 01 00 00", "65536"},
      {"cf ff ff ff ff ff ff ff ff", "18446744073709551615"},
      {"d0 80", "-128"},     {"d0 7f", "127"},     {"d1 ff 38", "-200"},
      {"d2 80 00 00 00", "-2147483648"},         {"d2 00 00 00 05", "5"},
      {"d3 80 00 00 00 00 00 00 00", "-9223372036854775808"}, {"d3 ff ff ff ff ff ff ff ff", "-1"},
      {"ca 3f c0 00 00", "1.5"},
      {"cb 40 28 b0 a3 d7 0a 3d 71", "12.345"},
      {"a6 31 32 2e 33 34 35", "12.345"},
      {"a4 31 65 2b 33", "1000"},
      {"c4 03 31 2e 35", ""},  // bin is not a number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto r = decodeMsgpack(unhex(c.bytes), Type::Number());
    if (c.text.empty()) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    EXPECT_TRUE(r.has_value()) << r.error().message();
    // EXPECT and `continue` instead of ASSERT, which would return from the test and leave the
    // later rows unchecked.
    if (!r.has_value()) continue;
    EXPECT_EQ(r->asNumber().toString(), c.text);
  }
}

TEST(Msgpack, StringsAcceptBin) {
  // bin is taken where a string is wanted, although the number table above refuses it for a
  // number.
  EXPECT_EQ(dec("c4 02 68 69", Type::String()).asString(), "hi");
  // The type JSON of a dynamic value may come as str too.
  Value v = dec("92 a8 " + ascii("\"string\"") + " a2 68 69", Type::Dynamic());
  EXPECT_EQ(v, Value::StringVal("hi"));
}

TEST(Msgpack, ExactDecimalsRoundTrip) {
  // 14915010416007446528 and 2^70 are exact float64 values whose shortest float64 text is another number.
  for (const char* text : {"12.345", "0.1", "12345678901234567890123", "-0.000000000000000000001", "1e400",
                           "14915010416007446528", "1180591620717411303424", "-1180591620717411303424", "0.5"}) {
    SCOPED_TRACE(text);
    Value v = Value::NumberVal(*Decimal::parse(text));
    auto bytes = encodeMsgpack(v, Type::Number());
    ASSERT_TRUE(bytes);
    auto back = decodeMsgpack(*bytes, Type::Number());
    ASSERT_TRUE(back);
    // Compares the digits as well as the values, so a change in the printed number fails even if
    // the two compare equal.
    EXPECT_EQ(back->asNumber().toString(), v.asNumber().toString());
    EXPECT_EQ(*back, v);
  }
}

// Numbers as text, for the objects Terraform compares with the ones it read from its state file: every
// finite number (int, float64-born or exact decimal, nested too) goes as the decimal text of the state
// file and reads back the same; infinities, which no text carries, stay float64.
TEST(Msgpack, NumbersAsText) {
  struct Case {
    Value value;
    std::string bytes;
  };
  // The int64 minimum is spelled as a subtraction because 9223372036854775808 does not fit in an
  // int64 literal. Its text has 19 digits and a sign, so the prefix is a0 + 20 = b4. 1e21 is
  // written out in full, 22 digits, without an exponent.
  const std::vector<Case> cases = {
      {Value::NumberIntVal(10), "a2 " + ascii("10")},
      {Value::NumberIntVal(-9223372036854775807 - 1), "b4 " + ascii("-9223372036854775808")},
      {Value::NumberIntVal(0), "a1 30"},
      {Value::NumberFloatVal(20.5), "a4 " + ascii("20.5")},
      {Value::NumberFloatVal(0.1), "a3 " + ascii("0.1")},
      {Value::NumberVal(*Decimal::parse("12.345")), "a6 " + ascii("12.345")},
      {Value::NumberVal(*Decimal::parse("1e21")), "b6 " + ascii("1000000000000000000000")},
      {Value::NumberFloatVal(INFINITY), "cb 7f f0 00 00 00 00 00 00"},
      {Value::NumberFloatVal(-INFINITY), "cb ff f0 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto bytes = encodeMsgpackNumbersAsText(c.value, Type::Number());
    EXPECT_TRUE(bytes.has_value()) << bytes.error().message();
    if (!bytes) continue;
    EXPECT_EQ(hex(*bytes), c.bytes);
    auto back = decodeMsgpack(*bytes, Type::Number());
    EXPECT_TRUE(back.has_value());
    if (back) {
      EXPECT_EQ(back->asNumber().toString(), c.value.asNumber().toString());
    }
  }

  // Nested numbers too; everything else as encodeMsgpack writes it.
  Type t = Type::Object({{"n", Type::List(Type::Number())}, {"s", Type::String()}, {"m", Type::Map(Type::Number())}});
  Value v = Value::ObjectVal({{"n", Value::ListVal(Type::Number(), {Value::NumberIntVal(5432)})},
                              {"s", Value::StringVal("x")},
                              {"m", Value::MapVal(Type::Number(), {{"k", Value::NumberFloatVal(1.5)}})}});
  auto bytes = encodeMsgpackNumbersAsText(v, t);
  ASSERT_TRUE(bytes);
  // Entries come out in key order m, n, s, not in the order given above. 5432 is a4 plus four
  // digits here, where encodeMsgpack would write the int cd 15 38.
  EXPECT_EQ(hex(*bytes), "83 a1 6d 81 a1 6b a3 " + ascii("1.5") + " a1 6e 91 a4 " + ascii("5432") + " a1 73 a1 78");
  EXPECT_EQ(decodeMsgpack(*bytes, t).value(), v);
}

// Terraform's numbers are arbitrary-precision: a number beyond the float64 range that msgpack carries
// reads from JSON too (state written with it must upgrade), and keeps its value both ways.
TEST(ValueJSON, AcceptsTheNumbersMsgpackAccepts) {
  // The exponents lie outside float64 on both sides: as a double, 1e400 would become infinity and
  // 1e-400 zero. A parser that went through double would therefore break the comparison with the
  // msgpack result.
  for (const char* text : {"1e400", "2e440", "-1e400", "1e-400", "12345678901234567890.25", "0", "-0.5"}) {
    SCOPED_TRACE(text);
    auto fromJSON = decodeJSONValue(text, Type::Number());
    ASSERT_TRUE(fromJSON) << fromJSON.error().message();
    auto bytes = encodeMsgpack(Value::NumberVal(*Decimal::parse(text)), Type::Number());
    ASSERT_TRUE(bytes);
    auto fromMsgpack = decodeMsgpack(*bytes, Type::Number());
    ASSERT_TRUE(fromMsgpack);
    EXPECT_EQ(*fromJSON, *fromMsgpack);
    auto again = decodeJSONValue(*encodeJSONValue(*fromJSON, Type::Number()), Type::Number());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *fromJSON);
  }
}

TEST(ValueJSON, StrictSyntax) {
  // The two escapes are a surrogate pair that must join into one code point: 0x10000 + (0x3d <<
  // 10) + 0x200 = U+1F600, four bytes in UTF-8.
  EXPECT_EQ(decodeJSONValue(R"("\ud83d\ude00 \u00e9\n")", Type::String())->asString(), "\xF0\x9F\x98\x80 \xC3\xA9\n");
  EXPECT_EQ(decodeJSONValue(" [ 1 , 2 ]\r\n", Type::List(Type::Number()))->length(), 2u);
  for (const char* bad : {"01", "1.", "-", "+1", ".5", "1e", "[1,]", R"({"a":1,})", R"({"a" 1})", R"("\x")",
                          "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", R"("\ud800")", R"("\udc00x")", "tru", "1 2",
                          // bytes that never start a UTF-8 sequence, followed by continuation bytes
                          "\"\xf5\x80\x80\"", "\"\xf8\x88\x80\"", "\"\xff\x80\x9b\"",
                          "\"a\nb\"", "\"abc", "", "[", "nul"}) {
    auto v = decodeJSONValue(bad, Type::Dynamic());
    ASSERT_FALSE(v) << bad;
    // The shared prefix shows that the input failed as JSON syntax and not for a type mismatch in
    // the dynamic slot.
    EXPECT_TRUE(v.error().message().starts_with("invalid JSON value: ")) << bad << ": " << v.error().message();
  }
}

TEST(Msgpack, MalformedInputIsAnError) {
  Type t = workedSchema();
  struct Case {
    const char* name;
    std::string bytes;
    Type type;
    const char* message;
  };
  // The huge rows announce up to 4294967295 items with almost nothing behind them, so the length
  // must be checked against the remaining input and not trusted for an allocation. "too few
  // attributes" fails on the count alone, 1 against 5, although `name` is a valid attribute. In
  // "bad refinements" the map promises a value after key 1 but the payload ends.
  std::vector<Case> cases = {
      {"empty", "", t, "unexpected end of data"},
      {"truncated string", "a5 68 69", Type::String(), "unexpected end of data"},
      {"too few attributes", "81 a4 6e 61 6d 65 a1 61", t, "an object with 5 attributes is required (1 given)"},
      {"wrong kind", "92 c3 c3", t, "map required"},
      {"huge array length", "dd ff ff ff ff", Type::List(Type::String()), "unexpected end of data"},
      {"huge map length", "df ff ff ff ff", Type::Map(Type::String()), "unexpected end of data"},
      {"huge string length", "db ff ff ff ff 61", Type::String(), "unexpected end of data"},
      // The largest 32-bit length: with the type byte after it, one more than a 32-bit size_t holds.
      {"huge extension length", "c9 ff ff ff ff 0c", Type::String(), "unexpected end of data"},
      {"trailing bytes", "c0 c0", t, "extra data"},
      {"bad ext", "c7 02 05 00 00", t, "unsupported msgpack extension type"},
      {"bad refinements", "c7 02 0c 81 01", Type::String(), "invalid"},
      {"NaN", "cb 7f f8 00 00 00 00 00 00", Type::Number(), "NaN"},
      {"map key not a string", "81 01 a1 61", Type::Map(Type::String()), "map keys must be strings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decodeMsgpack(unhex(c.bytes), c.type);
    EXPECT_FALSE(r.has_value());
    if (r.has_value()) continue;
    // A substring is enough, because the error may carry a path or other text around it.
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
  }
  // Five entries, so the count check passes and the decoder gets as far as the name `x`, which
  // stands where `tags` should be.
  auto attr = decodeMsgpack(unhex("85 a7 65 6e 61 62 6c 65 64 c3 a2 69 64 c0 a4 6e 61 6d 65 c0 a4 70 6f 72 74 c0 a1 78 c0"), t);
  ASSERT_FALSE(attr);
  EXPECT_NE(attr.error().message().find("unsupported attribute \"x\""), std::string::npos);
  // The bytes are {rule: [{port: true}]}. The full message is compared to pin how the path is
  // built up from the nested levels.
  auto path = decodeMsgpack(unhex("81 a4 72 75 6c 65 91 81 a4 70 6f 72 74 c3"),
                            Type::Object({{"rule", Type::List(Type::Object({{"port", Type::Number()}}))}}));
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(), ".rule[0].port: number required");
  // The type text is the JSON string "xyz", which names no type.
  auto badType = decodeMsgpack(unhex("92 c4 05 22 78 79 7a 22 c0"), Type::Dynamic());
  ASSERT_FALSE(badType);
  // Deep nesting in a dynamic slot is refused, not a crash.
  std::string deep(100000, '\x91');
  EXPECT_FALSE(decodeMsgpack(deep, Type::Dynamic()));
  std::string deepType = "92 c5 ff ff";
  std::string typeJSON;
  // Builds 20000 nested list types with matching closing brackets. The text is well formed at
  // every level, so depth is the only ground for refusing it.
  for (int i = 0; i < 20000; ++i) typeJSON += "[\"list\",";
  EXPECT_FALSE(Type::fromJSON(typeJSON + "\"string\"" + std::string(20000, ']')));
}

TEST(Msgpack, EncodeRefusesNonConformingValues) {
  Type t = Type::Object({{"a", Type::String()}});
  // ObjectVal without a type argument takes the type from its members, which is how the value gets
  // an attribute `b` that `t` lacks.
  auto extra = encodeMsgpack(Value::ObjectVal({{"a", Value::StringVal("x")}, {"b", Value::StringVal("y")}}), t);
  ASSERT_FALSE(extra);
  EXPECT_NE(extra.error().message().find("unsupported attribute \"b\""), std::string::npos);
  auto wrong = encodeMsgpack(Value::ObjectVal({{"a", Value::NumberIntVal(1)}}), t);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), ".a: string required, but have number");
  // A missing attribute is written as null, so the answer still has every attribute.
  EXPECT_EQ(enc(Value::ObjectVal(Type::Object({}), {}), t), "81 a1 61 c0");
}

TEST(ValueJSON, RoundTripAndForms) {
  Type t = Type::Object({{"id", Type::String()},
                         {"port", Type::Number()},
                         {"tags", Type::Map(Type::String())},
                         {"enabled", Type::Bool()},
                         {"extra", Type::Dynamic()},
                         {"missing", Type::List(Type::String())}});
  // `missing` is left out and must become a typed null. The port has more digits than a double can
  // hold, so it shows that numbers are not read through one. A dynamic value is an object with
  // `value` and `type`, the JSON counterpart of the msgpack pair.
  auto v = decodeJSONValue(
      R"({"id":"p-123","port":12345678901234567890.25,"tags":{"env":"prod"},"enabled":true,"extra":{"value":"hi","type":"string"}})", t);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->get("port")->asNumber().toString(), "12345678901234567890.25");
  EXPECT_EQ(*v->get("extra"), Value::StringVal("hi"));
  EXPECT_TRUE(v->get("missing")->isNull());
  EXPECT_EQ(v->get("missing")->type(), Type::List(Type::String()));
  auto out = encodeJSONValue(*v, t);
  ASSERT_TRUE(out);
  // Attributes are written in name order, and the absent `missing` now appears as an explicit
  // null, so the output is not the input text.
  EXPECT_EQ(*out,
            R"({"enabled":true,"extra":{"value":"hi","type":"string"},"id":"p-123","missing":null,"port":12345678901234567890.25,"tags":{"env":"prod"}})");

  auto unknownAttr = decodeJSONValue(R"({"id":"x","gone":1})", t);
  ASSERT_FALSE(unknownAttr);
  EXPECT_NE(unknownAttr.error().message().find("unsupported attribute \"gone\""), std::string::npos);
  // The same text that failed above now passes: the option drops `gone` and the other attributes
  // are read as usual.
  auto dropped = decodeJSONValue(R"({"id":"x","gone":1})", t, JSONDecodeOptions{.ignoreUnknownAttributes = true});
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->get("id")->asString(), "x");

  EXPECT_FALSE(decodeJSONValue("{", t));
  // This input is unterminated as well as deep; what counts is that an error comes back instead of
  // a stack overflow.
  EXPECT_FALSE(decodeJSONValue(std::string(100000, '['), Type::Dynamic()));
  EXPECT_FALSE(encodeJSONValue(Value::Unknown(Type::String()), Type::String()));
  // Strings that are not valid UTF-8 (msgpack carries any bytes) still give valid JSON.
  EXPECT_EQ(*encodeJSONValue(Value::StringVal("a\xff\"b"), Type::String()), "\"a\xEF\xBF\xBD\\\"b\"");
  auto reread = decodeJSONValue(*encodeJSONValue(Value::StringVal("a\xff"), Type::String()), Type::String());
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->asString(), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace framework
