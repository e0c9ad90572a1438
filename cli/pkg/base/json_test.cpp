/*
 * Checks the JSON layer in both directions: text to tree and back, text or tree to C++ values, and
 * values to text. The records declared first supply field tables through jsonFields(), and two of
 * them also specialise Codec, so the later tests cover both the table-driven path and hand-written
 * hooks. Tests compare exact output and exact error messages, so a change of wording, key order or
 * number formatting shows up here. One group decodes the same text twice, directly with unmarshal
 * and by way of a parsed tree, and requires the same outcome from both.
 */
#include "cli/pkg/base/json.hpp"
#include "cli/pkg/base/json_raw.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>

#include "cli/pkg/base/json_reader.hpp"
#include "cli/pkg/base/text.hpp"

namespace {

namespace json = base::json;
using json::Json;

// Small nested record. Since "b" carries kOmitEmpty and "a" does not, Item{1, ""} is written as
// {"a":1}, while a zero A would still appear.
struct Item {
  int A = 0;
  std::string B;
  static constexpr auto jsonFields() {
    using json::field;
    return std::tuple{field("a", &Item::A), field("b", &Item::B, json::kOmitEmpty)};
  }
};

// Holds a member of each built-in shape the codecs are tested with. Only "id" and "name" lack
// kOmitEmpty, which is why a default Record encodes to {"id":"","name":""}. The order of the table
// is the order of the output.
struct Record {
  std::string ID;
  std::string Name;
  std::optional<int> Port;
  std::vector<std::string> Tags;
  std::map<std::string, std::int64_t> Sizes;
  std::vector<Item> Items;
  std::optional<Item> Extra;
  bool Enabled = false;
  double Ratio = 0;
  std::uint8_t Level = 0;
  Json Raw;
  json::RawNumber Num;
  base::Time At;
  // Starts the path in decode errors, as in "Record.tags[1]". The tests also expect "Item" and
  // "WithLoose.n" from records that declare no such name.
  static constexpr std::string_view jsonName = "Record";
  static constexpr auto jsonFields() {
    using json::field;
    return std::tuple{field("id", &Record::ID),
                      field("name", &Record::Name),
                      field("port", &Record::Port, json::kOmitEmpty),
                      field("tags", &Record::Tags, json::kOmitEmpty),
                      field("sizes", &Record::Sizes, json::kOmitEmpty),
                      field("items", &Record::Items, json::kOmitEmpty),
                      field("extra", &Record::Extra, json::kOmitEmpty),
                      field("enabled", &Record::Enabled, json::kOmitEmpty),
                      field("ratio", &Record::Ratio, json::kOmitEmpty),
                      field("level", &Record::Level, json::kOmitEmpty),
                      field("raw", &Record::Raw, json::kOmitEmpty),
                      field("num", &Record::Num, json::kOmitEmpty),
                      field("at", &Record::At, json::kOmitEmpty)};
  }
};

// Exact names win over names equal without regard to case.
struct TwoCases {
  std::string Lower, Mixed;
  static constexpr auto jsonFields() {
    using json::field;
    // An input key "ID" equals neither name exactly, so it falls to the case-insensitive match,
    // and the first entry, "id", takes it.
    return std::tuple{field("id", &TwoCases::Lower), field("Id", &TwoCases::Mixed)};
  }
};

// A tolerant type through the hooks: accepts anything, null included; "bad" fails with its own text.
struct Loose {
  std::string text;
};

}  // namespace

// A record whose own codec runs the field table and also keeps every member raw.
struct KeepsRaw {
  std::string Handler;
  std::map<std::string, Json> Raw;
  // Lists "handler" alone, so any other member of the input survives only through Raw.
  static constexpr auto jsonFields() { return std::tuple{json::field("handler", &KeepsRaw::Handler)}; }
};

// A specialisation has to stand in a namespace that encloses base::json, so the unnamed namespace
// is closed before this point and reopened after the two codecs. Both must also be declared before
// a test first uses them.
template <>
struct base::json::Codec<KeepsRaw> {
  // Reads the same object twice: first through the field table, then whole into the map. "handler"
  // therefore ends up in both Handler and Raw. Decoding into a map merges, so entries already in
  // out.Raw stay unless the input names them.
  static Error decode(const Json& j, KeepsRaw& out) {
    if (Error err = RecordCodec<KeepsRaw>::decode(j, out)) return err;
    return decodeInto(j, out.Raw);
  }
  // A non-empty Raw is written alone and Handler is ignored, so changing Handler after a decode
  // has no effect on the output until Raw is cleared. The map also puts the members in key order,
  // not in the order received.
  static void encode(Json& out, const KeepsRaw& v) {
    if (v.Raw.empty()) return RecordCodec<KeepsRaw>::encode(out, v);
    Codec<std::map<std::string, Json>>::encode(out, v.Raw);
  }
};

template <>
struct base::json::Codec<Loose> {
  // Lets a JSON null reach decode() below, which turns it into the text "<null>".
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, Loose& out) {
    // This is a plain error and not a json::TypeError; callers get the text without a "json: "
    // prefix or a member path.
    if (j == "bad") return newError("loose value is bad");
    out.text = j.is_null() ? "<null>" : dump(j);
    return {};
  }
  // Writes the text as a JSON string, so this is no inverse of decode: an input of [1.50] comes
  // back as "[1.50]" in quotes.
  static void encode(Json& out, const Loose& v) { out = v.text; }
  static bool empty(const Loose& v) { return v.text.empty(); }
};

namespace {

struct WithLoose {
  Loose L;
  int N = 0;
  static constexpr auto jsonFields() {
    using json::field;
    return std::tuple{field("l", &WithLoose::L), field("n", &WithLoose::N)};
  }
};

TEST(JsonParse, DumpKeepsNumberTextsAndWritesCompactly) {
  struct Case {
    std::string in, want;
  };
  // Numbers with a fraction or exponent, or too large for 64 bits, keep the text they were read
  // with: 1.50 and 2E-2 come back unchanged. The integer -0 does not and is written as 0. In
  // strings, <, > and & are escaped, U+2028 stays escaped, and an escaped slash loses its
  // backslash.
  const Case cases[] = {
      {R"( { "a" : 1.50 , "b" : [ 1e3, 2E-2, 1.0, 0.1, -0, 7 ] } )", R"({"a":1.50,"b":[1e3,2E-2,1.0,0.1,0,7]})"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"18446744073709551615", "18446744073709551615"},
      {R"({"z":1,"a":2,"z":3})", R"({"z":3,"a":2})"},  // a repeated key keeps its place and its last value
      {R"("<a&b> \u2028 \u0001 \b\f\n\r\t \/ é")", R"("\u003ca\u0026b\u003e \u2028 \u0001 \b\f\n\r\t / é")"},
      {"[\"a\xFF" "b\xC3\"]", "[\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"]"},  // invalid UTF-8 in texts reads as U+FFFD
      {"[]", "[]"},
      {"{}", "{}"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    auto j = json::parse(c.in);
    EXPECT_TRUE(j) << c.in << ": " << j.error().message();
    // EXPECT lets the remaining cases run after a failure, so the loop has to skip this one before
    // *j is dereferenced. Later table loops use the same pattern.
    if (!j) continue;
    EXPECT_EQ(json::dump(*j), c.want) << c.in;
  }
}

TEST(JsonParse, Errors) {
  // Covers blank input, unclosed and mismatched syntax, text after the value, a cut literal and a
  // stray byte. Only the common prefix is checked, leaving the rest of the wording free to change.
  for (std::string in : {"", "  ", "{", "[1,]", "1 2", "{\"a\" 1}", "nul", "\xFF"}) {
    auto j = json::parse(in);
    ASSERT_FALSE(j) << in;
    EXPECT_TRUE(j.error().message().starts_with("json: ")) << j.error().message();
  }
  auto big = json::parse("1e400");  // beyond the double range: the reader refuses it
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "json: number overflow parsing '1e400'");
  // The brackets are balanced, so nesting is the only thing wrong with the text and the message
  // must be the one about depth.
  std::string deep(20000, '[');
  auto j = json::parse(deep + std::string(20000, ']'));
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().message(), "json: exceeded max depth");
}

// Indentation as Go's json.Indent writes it: the prefix and one indent per level on every line but the
// first; only the blanks between tokens change; text that is no JSON is refused.
TEST(JsonIndent, LinesPrefixedAndIndentedTokensAsWritten) {
  struct Case {
    std::string src, want;
  };
  const Case cases[] = {
      {R"({"a":[1,2],"b":{},"c":"\u00e9<"})",
       "{\n> \t\"a\": [\n> \t\t1,\n> \t\t2\n> \t],\n> \t\"b\": {},\n> \t\"c\": \"\\u00e9<\"\n> }"},
      {" \r\n 1.0e+01 \n", "1.0e+01 \n"},
      {"[ [ ] ]", "[\n> \t[]\n> ]"},
      {"\"a b\"", "\"a b\""},
  };
  for (const auto& c : cases) {
    auto got = json::indent(c.src, "> ", "\t");
    ASSERT_TRUE(got) << c.src << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.src;
  }
  // Since the text is not rebuilt from a tree, indent has to refuse bad grammar by itself: leading
  // zeros, cut literals, unknown or short escapes, raw line breaks in strings, a byte order mark
  // and anything after the value.
  for (std::string bad : {"", " ", "{", "[1,]", R"({"a":1,})", R"({"a" 1})", R"({1:2})", "[1 2]", "[1]]",
                          "01", "1.", "-", "tru", "nul1", "[1] x", R"("\x")", "\"a\nb\"", "\"open", R"("\u12")",
                          "\xEF\xBB\xBF{}"}) {
    EXPECT_FALSE(json::indent(bad, "", "  ")) << bad;
  }
  // Pins the limit exactly: 10000 nested levels pass and 10001 fail.
  EXPECT_TRUE(json::indent(std::string(10000, '[') + std::string(10000, ']'), "", ""));
  auto deep = json::indent(std::string(10001, '[') + std::string(10001, ']'), "", "");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "json: exceeded max depth");
}

TEST(JsonDump, FloatsInShortestFormAndStringsSafely) {
  struct Case {
    Json in;
    std::string want;
  };
  const Case cases[] = {
      {Json(1.0), "1"},
      {Json(1.5), "1.5"},
      {Json(-0.0), "-0"},
      {Json(1e20), "100000000000000000000"},
      {Json(1.2345678901234567e19), "12345678901234567000"},
      {Json(123.456), "123.456"},
      {Json(0.0123), "0.0123"},
      {Json(1e21), "1e+21"},
      {Json(1e-7), "1e-7"},
      {Json(1.5e-300), "1.5e-300"},
      {Json(0.000001), "0.000001"},
      {Json(std::nan("")), "null"},
      {Json(std::string("a\xFFz")), "\"a\\ufffdz\""},
      {Json::object({{"b", 1}, {"a", nullptr}}), R"({"b":1,"a":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(c.in), c.want);
}

TEST(JsonDump, CanonicalSortsKeysAndReadsNumbersAsDoubles) {
  auto j = json::parse(R"({"b":{"z":1.50,"a":[{"y":1e3,"x":12345678901234567890}]},"a":"<&>","B":null})");
  ASSERT_TRUE(j);
  // Keys are sorted at each level, capitals first, so "B" comes before "a". Numbers lose their
  // original text: 1.50 becomes 1.5, 1e3 becomes 1000, and 12345678901234567890 is rounded to a
  // double whose shortest digits are 12345678901234567, padded with zeros.
  EXPECT_EQ(json::dump(json::canonical(*j)),
            R"({"B":null,"a":"\u003c\u0026\u003e","b":{"a":[{"x":12345678901234567000,"y":1000}],"z":1.5}})");
}

TEST(JsonNumbers, TextValueAndValidity) {
  struct Case {
    std::string in, text;
    bool hasValue;
    double value;
  };
  const Case cases[] = {
      {"42", "42", true, 42},
      {"4.20", "4.20", true, 4.2},
      {"1.5", "1.5", true, 1.5},
      {"1e3", "1e3", true, 1000},
      {"-12", "-12", true, -12},
      {"123456789012345678901234567890", "123456789012345678901234567890", true, 1.2345678901234568e29},
  };
  for (const auto& c : cases) {
    auto j = json::parse(c.in);
    EXPECT_TRUE(j);
    if (!j) continue;
    EXPECT_TRUE(json::isNumber(*j)) << c.in;
    EXPECT_EQ(json::numberText(*j), c.text);
    auto v = json::numberValue(*j);
    EXPECT_EQ(v.has_value(), c.hasValue) << c.in;
    if (v && c.hasValue) {
      EXPECT_DOUBLE_EQ(*v, c.value);
    }
    // Builds the number without parsing a document; it must still dump to the very text given, so
    // 4.20 keeps its final zero.
    auto made = json::numberFromText(c.in);
    EXPECT_TRUE(made);
    if (!made) continue;
    EXPECT_EQ(json::dump(*made), c.in);
  }
  // Unlike dump, this form has no exponent at either end: 1e21 gets all its zeros and -1e-7
  // becomes -0.0000001.
  EXPECT_EQ(json::plainNumberText(1e21), "1000000000000000000000");
  EXPECT_EQ(json::plainNumberText(2.5), "2.5");
  EXPECT_EQ(json::plainNumberText(-1e-7), "-0.0000001");
  EXPECT_EQ(json::plainNumberText(3), "3");
  // A string of digits is not a number, and asking for its number text gives an empty string
  // instead of an error.
  EXPECT_FALSE(json::isNumber(Json("1")));
  EXPECT_EQ(json::numberText(Json("1")), "");
  // Exactly the JSON number grammar counts: no plus sign, hex, leading zero, bare point or
  // trailing blank. Both functions have to agree on each of these.
  for (std::string bad : {"", "-", "01", "1.", ".5", "1e", "+1", "0x1", "1 "}) {
    EXPECT_FALSE(json::isValidNumber(bad)) << bad;
    EXPECT_FALSE(json::numberFromText(bad)) << bad;
  }
}

TEST(JsonDecode, RecordMembers) {
  // Besides the plain members this has "NAME" and "A", which match without regard to case, an
  // integer for the double Ratio, 255 as the largest value a uint8 holds, and an unknown member
  // whose nested value has to be skipped.
  auto r = json::unmarshal<Record>(R"({
    "id": "p1", "NAME": "web", "port": 8080, "tags": ["a", "b"], "sizes": {"x": 2, "a": 1},
    "items": [{"a": 1, "b": "one"}, {"A": 2}], "extra": {"a": 3}, "enabled": true, "ratio": 1,
    "level": 255, "raw": {"k": [1.50, {"z": null}]}, "num": 4.20, "at": "2024-01-02T03:04:05.5+01:00",
    "unknown": {"deep": [1, 2, 3]}
  })");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ID, "p1");
  EXPECT_EQ(r->Name, "web");
  EXPECT_EQ(r->Port, 8080);
  EXPECT_EQ(r->Tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r->Sizes, (std::map<std::string, std::int64_t>{{"a", 1}, {"x", 2}}));
  ASSERT_EQ(r->Items.size(), 2u);
  EXPECT_EQ(r->Items[1].A, 2);
  ASSERT_TRUE(r->Extra);
  EXPECT_EQ(r->Extra->A, 3);
  EXPECT_TRUE(r->Enabled);
  EXPECT_EQ(r->Ratio, 1.0);
  EXPECT_EQ(r->Level, 255);
  // The tree member keeps number texts, so 1.50 is not shortened to 1.5.
  EXPECT_EQ(json::dump(r->Raw), R"({"k":[1.50,{"z":null}]})");
  EXPECT_EQ(r->Num.text, "4.20");
  EXPECT_EQ(base::FormatRFC3339Nano(r->At), "2024-01-02T03:04:05.5+01:00");
}

TEST(JsonDecode, MapMembersInAnyOrderMergeIntoTheMap) {
  std::map<std::string, std::int64_t> m{{"keep", 9}, {"c", 0}};
  // decodeInto returns an Error that tests true on failure, hence ASSERT_FALSE for success. The
  // keys come unsorted and fall before, between and after the existing ones: "c" is overwritten
  // from 0 to 3, and "keep" stays at 9 because the input does not name it.
  ASSERT_FALSE(json::decodeInto(*json::parse(R"({"b":2,"d":4,"e":5,"a":1,"c":3,"f":6,"ka":7,"kz":8})"), m));
  EXPECT_EQ(m, (std::map<std::string, std::int64_t>{
                   {"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}, {"ka", 7}, {"keep", 9}, {"kz", 8}}));
}

TEST(JsonDecode, ExactNameBeforeCaseInsensitive) {
  // "Id" is an exact match for Mixed. "ID" matches only by folding and goes to Lower, the first
  // entry that fits; it must not overwrite Mixed although it comes later.
  auto r = json::unmarshal<TwoCases>(R"({"Id":"mixed","ID":"folded"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Mixed, "mixed");
  EXPECT_EQ(r->Lower, "folded");
  // U+017F (long s) folds onto "s", as in Go.
  auto t = json::unmarshal<Record>("{\"TAG\xC5\xBF\":[\"x\"]}");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Tags, std::vector<std::string>{"x"});
}

TEST(JsonDecode, NullLeavesValuesAndClearsContainers) {
  Record r;
  r.ID = "keep";
  r.Port = 1;
  r.Tags = {"x"};
  r.Sizes = {{"a", 1}};
  r.Raw = 5;
  // Null has a different effect per type: a string keeps its value, an optional, vector or map is
  // emptied, and a Json member becomes null itself.
  ASSERT_FALSE(json::decodeInto(*json::parse(R"({"id":null,"port":null,"tags":null,"sizes":null,"raw":null})"), r));
  EXPECT_EQ(r.ID, "keep");
  EXPECT_FALSE(r.Port);
  EXPECT_TRUE(r.Tags.empty());
  EXPECT_TRUE(r.Sizes.empty());
  EXPECT_TRUE(r.Raw.is_null());
  // Members absent from the object stay as they were.
  r.Name = "old";
  ASSERT_FALSE(json::decodeInto(*json::parse(R"({"id":"new"})"), r));
  EXPECT_EQ(r.Name, "old");
  EXPECT_EQ(r.ID, "new");
}

TEST(JsonDecode, WrongTypesNameRecordMemberAndType) {
  struct Case {
    std::string in, want;
  };
  // Integers accept only integer notation, so 1e3 is refused although its value is 1000, and
  // out-of-range numbers are refused, not wrapped: 256 and -1 for uint8. The path grows as the
  // decoder descends, with ".a" for a map key and "[1]" for a list index. Bad times give the time
  // parser's own message, with no path.
  const Case cases[] = {
      {R"({"id":1})", "json: cannot unmarshal number 1 into field Record.id of type string"},
      {R"({"port":"80"})", "json: cannot unmarshal string into field Record.port of type int32"},
      {R"({"port":1.5})", "json: cannot unmarshal number 1.5 into field Record.port of type int32"},
      {R"({"port":1e3})", "json: cannot unmarshal number 1e3 into field Record.port of type int32"},
      {R"({"port":3000000000})", "json: cannot unmarshal number 3000000000 into field Record.port of type int32"},
      {R"({"level":256})", "json: cannot unmarshal number 256 into field Record.level of type uint8"},
      {R"({"level":-1})", "json: cannot unmarshal number -1 into field Record.level of type uint8"},
      {R"({"sizes":{"a":99999999999999999999}})",
       "json: cannot unmarshal number 99999999999999999999 into field Record.sizes.a of type int64"},
      {R"({"enabled":"true"})", "json: cannot unmarshal string into field Record.enabled of type bool"},
      {R"({"tags":"a"})", "json: cannot unmarshal string into field Record.tags of type array"},
      {R"({"tags":["a",2]})", "json: cannot unmarshal number 2 into field Record.tags[1] of type string"},
      {R"({"sizes":[]})", "json: cannot unmarshal array into field Record.sizes of type object"},
      {R"({"items":[{},{"a":true}]})", "json: cannot unmarshal bool into field Record.items[1].a of type int32"},
      {R"({"extra":[]})", "json: cannot unmarshal array into field Record.extra of type Item"},
      {R"({"num":"x"})", "json: cannot unmarshal string into field Record.num of type number"},
      {R"({"at":5})", "json: cannot unmarshal number 5 into field Record.at of type time"},
      {R"({"at":"2024-01-02T03:04:05,5Z"})",
       R"(parsing time "2024-01-02T03:04:05,5Z": sub-second separator must be a period)"},
      {R"({"at":"2024-01-02"})",
       R"(parsing time "2024-01-02" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "T")"},
      {R"([1])", "json: cannot unmarshal array into value of type Record"},
  };
  for (const auto& c : cases) {
    auto r = json::unmarshal<Record>(c.in);
    EXPECT_FALSE(r) << c.in;
    if (r) continue;
    EXPECT_EQ(r.error().message(), c.want);
    // Type mismatches must be recognisable as json::TypeError, while an error from the time parser
    // keeps its own type. The message prefix tells which of the two a case expects.
    EXPECT_EQ(base::as<json::TypeError>(r.error()) != nullptr, !c.want.starts_with("parsing time")) << c.in;
  }
  // With no enclosing record there is no path, so the message says "value" in place of "field";
  // int is reported by its width, as int32.
  auto i = json::unmarshal<int>("true");
  ASSERT_FALSE(i);
  EXPECT_EQ(i.error().message(), "json: cannot unmarshal bool into value of type int32");
}

TEST(JsonDecode, TypeErrorDoesNotStopTheOtherMembers) {
  Record r;
  // Both "id" and "port" have the wrong type. The first mismatch is the one returned, yet decoding
  // goes on, so Name and Tags are filled. After an error the target can therefore hold part of the
  // input.
  auto err = json::decodeInto(*json::parse(R"({"id":5,"name":"n","port":"x","tags":["t"]})"), r);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "json: cannot unmarshal number 5 into field Record.id of type string");
  EXPECT_EQ(r.Name, "n");
  EXPECT_EQ(r.Tags, std::vector<std::string>{"t"});
}

TEST(JsonDecode, HooksGetNullAndTheirErrorsPassUnchanged) {
  auto r = json::unmarshal<WithLoose>(R"({"l":null,"n":1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->L.text, "<null>");
  r = json::unmarshal<WithLoose>(R"({"l":[1.50]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->L.text, "[1.50]");
  // The mismatch on "n" comes first in the text, but it is only remembered while decoding goes on;
  // the hook's error then takes its place.
  r = json::unmarshal<WithLoose>(R"({"n":"x","l":"bad"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "loose value is bad");
  // Here the hook succeeds, so the remembered mismatch on "n" is what the caller sees.
  r = json::unmarshal<WithLoose>(R"({"n":"x","l":"ok"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "json: cannot unmarshal string into field WithLoose.n of type int32");
}

TEST(JsonCodec, OwnCodecReusesTheFieldTable) {
  auto r = json::unmarshal<KeepsRaw>(R"({"handler":"main","extra":1.50})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Handler, "main");
  r->Handler = "changed";
  // Raw still holds "handler":"main" from the input, so the new Handler value does not appear.
  // After the clear() below, the field table is used and "changed" is written.
  EXPECT_EQ(json::marshal(*r), R"({"extra":1.50,"handler":"main"})");
  r->Raw.clear();
  EXPECT_EQ(json::marshal(*r), R"({"handler":"changed"})");
}

TEST(JsonEncode, DeclarationOrderMapsInKeyOrderOmitEmpty) {
  Record r;
  // The remaining members are all empty, including a false bool, a zero number, an unset time and
  // a null tree, so kOmitEmpty drops them.
  EXPECT_EQ(json::marshal(r), R"({"id":"","name":""})");
  r.ID = "p1";
  r.Name = "a<b";
  r.Port = 0;  // present optional: written even though zero
  r.Tags = {"x"};
  // Given out of order on purpose: the map writes "a" before "z", while the parsed object in Raw
  // below keeps "k" before "a".
  r.Sizes = {{"z", 1}, {"a", 2}};
  r.Items = {Item{1, ""}, Item{2, "two"}};
  r.Enabled = true;
  r.Ratio = 0.5;
  r.Level = 3;
  r.Raw = *json::parse(R"({"k":1.50,"a":[]})");
  r.Num.text = "1e3";
  r.At = *base::ParseRFC3339("2024-01-02T03:04:05Z");
  EXPECT_EQ(json::marshal(r),
            R"({"id":"p1","name":"a\u003cb","port":0,"tags":["x"],"sizes":{"a":2,"z":1},)"
            R"("items":[{"a":1},{"a":2,"b":"two"}],"enabled":true,"ratio":0.5,"level":3,)"
            R"("raw":{"k":1.50,"a":[]},"num":1e3,"at":"2024-01-02T03:04:05Z"})");
}

TEST(JsonEncode, BuiltInValues) {
  EXPECT_EQ(json::marshal(std::optional<int>()), "null");
  EXPECT_EQ(json::marshal(std::vector<int>()), "[]");
  // The shortest digits are chosen for a float; widening to double first would bring out the
  // digits of 0.1f's rounding error.
  EXPECT_EQ(json::marshal(0.1f), "0.1");
  EXPECT_EQ(json::marshal(1.0), "1");
  EXPECT_EQ(json::marshal(std::uint64_t{18446744073709551615ULL}), "18446744073709551615");
  // An empty RawNumber counts as zero, but text that is no JSON number becomes null, so the output
  // remains valid JSON.
  EXPECT_EQ(json::marshal(json::RawNumber{}), "0");
  EXPECT_EQ(json::marshal(json::RawNumber{"12x"}), "null");
  // Elements of vector<bool> are proxies and not bool references, so generic list code needs its
  // own check for this type, in reading as well (see Flags in Wide).
  EXPECT_EQ(json::marshal(std::vector<bool>{true, false}), "[true,false]");
  auto f = json::unmarshal<float>("0.1");
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, 0.1f);
  // 1e39 fits a double but exceeds the largest float, about 3.4e38, and must fail instead of
  // becoming infinity.
  EXPECT_FALSE(json::unmarshal<float>("1e39"));
  // RawNumber also accepts a string if its content is a valid number; "x" for Record.num is
  // refused as a type error.
  auto n = json::unmarshal<json::RawNumber>(R"("12.50")");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->text, "12.50");
}

// ---- unmarshal reads the common shapes without a tree: the same values and errors as decode(parse()) ----

struct Wide {
  // Together the members nest the shapes the direct reader has to deal with: lists in lists,
  // records in maps, optional elements, records with their own codecs (K and W) and names that
  // differ only in case (T).
  Record R;
  std::vector<std::vector<int>> Grid;
  std::map<std::string, Item> ByName;
  std::vector<bool> Flags;
  std::vector<std::optional<std::string>> Maybe;
  KeepsRaw K;
  WithLoose W;
  TwoCases T;
  std::optional<std::vector<Item>> Opt;
  static constexpr std::string_view jsonName = "Wide";
  static constexpr auto jsonFields() {
    using json::field;
    return std::tuple{field("r", &Wide::R),         field("grid", &Wide::Grid), field("by_name", &Wide::ByName),
                      field("flags", &Wide::Flags), field("maybe", &Wide::Maybe), field("k", &Wide::K),
                      field("w", &Wide::W),         field("t", &Wide::T),       field("opt", &Wide::Opt)};
  }
};

// Flattens a result into one string so that values and errors can be compared in a single
// EXPECT_EQ. Values are compared by what marshal writes, so two that encode alike count as equal;
// the leading word keeps a success from matching an error.
template <class T>
std::string outcome(const base::Result<T>& r) {
  return r ? "ok " + json::marshal(*r) : "error " + r.error().message();
}

template <class T>
void expectSameAsTree(const std::string& in) {
  // The reference path. Its parse errors are passed on as they are, so unmarshal must report the
  // same text for malformed input too. The return type is spelled out because the two returns have
  // different types.
  auto viaTree = [&]() -> base::Result<T> {
    auto j = json::parse(in);
    if (!j) return base::fail(j.error());
    return json::decode<T>(*j);
  }();
  EXPECT_EQ(outcome(json::unmarshal<T>(in)), outcome(viaTree)) << base::quote(in);
}

// The end of the value starting at `start`: the comma or closing bracket of its own level.
std::size_t valueEnd(const std::string& s, std::size_t start) {
  // Depth is relative to the value, not to the whole text. Both bracket kinds share one counter,
  // which is enough because the input is well formed.
  int depth = 0;
  bool inString = false;
  for (std::size_t i = start; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      // Skips the escaped character, so \" does not end the string.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      // At depth 0 this bracket closes the surrounding container, so the value ends just before
      // it. In {"a":1,"b":2} a start of 5 returns 6, the comma, and a start of 11 returns 12, the
      // brace.
      if (depth == 0) return i;
      --depth;
    } else if (c == ',' && depth == 0) {
      return i;
    }
  }
  return s.size();
}

TEST(JsonUnmarshal, SameAsDecodingTheTree) {
  const std::string full = R"({"r":{"id":"p1","NAME":"web","port":8080,"tags":["a","b"],"sizes":{"x":2,"a":1},)"
                           R"("items":[{"a":1,"b":"one"},{"A":2}],"extra":{"a":3},"enabled":true,"ratio":1,"level":255,)"
                           R"("raw":{"k":[1.50,{"z":null}]},"num":4.20,"at":"2024-01-02T03:04:05.5+01:00","x":[{}]},)"
                           R"("grid":[[1,2],[],null,[3]],"by_name":{"b":{"a":2},"a":{"a":1,"b":"x"}},)"
                           R"("flags":[true,false,null],"maybe":["a",null,"b"],"k":{"handler":"h","z":1.50},)"
                           R"("w":{"l":[1],"n":2},"t":{"Id":"m","ID":"f"},"opt":[{"a":1}]})";
  expectSameAsTree<Wide>(full);
  // Every member at every level given values of other shapes, repeated, or renamed in capitals.
  const std::string others[] = {"null", "1", "-1", "1.5", "1e3", "300", R"("x")", R"("")", "true", "[]", "{}",
                                R"([1,"a"])", "[null]", R"({"a":1})", R"({"a":null})", R"("2024-01-02T03:04:05Z")",
                                R"("bad")", "99999999999999999999", "[[1]]", R"({"a":"x"})", "[1,]", "tru"};
  std::size_t count = 0;
  // Looks for a closing quote followed by a colon. That finds keys only, because no string value
  // in the text contains the pair.
  for (std::size_t at = full.find("\":"); at != std::string::npos; at = full.find("\":", at + 1)) {
    std::size_t start = at + 2;
    std::size_t end = valueEnd(full, start);
    for (const auto& o : others) {
      // Swaps in one value and leaves the rest intact, so a mismatch is tested with valid members
      // before and after it. The last two replacements, "[1,]" and "tru", are not JSON and check
      // that a syntax error deep inside is reported alike.
      expectSameAsTree<Wide>(full.substr(0, start) + o + full.substr(end));
      ++count;
    }
    // Steps back to the opening quote of the key, which works because the keys hold no escapes.
    // For {"r":… the closing quote is at 3 and keyStart is 1, so key becomes "r": with its colon.
    std::size_t keyStart = full.rfind('"', at - 1);
    std::string member = full.substr(keyStart, end - keyStart);
    std::string key = full.substr(keyStart, at + 2 - keyStart);
    // Adds the key again after its value, first with null, then with the same value, then in
    // capitals. This shows whether both paths treat repeats alike, whether they merge, replace or
    // clear.
    expectSameAsTree<Wide>(full.substr(0, end) + "," + key + "null" + full.substr(end));
    expectSameAsTree<Wide>(full.substr(0, end) + "," + member + full.substr(end));
    std::string upper = member;
    // Only the characters between the key's quotes are changed; the value keeps its case.
    for (std::size_t i = 1; i < at - keyStart; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    expectSameAsTree<Wide>(full.substr(0, end) + "," + upper + full.substr(end));
    // Stops after the first key that shows a difference, as each further one could print dozens of
    // long texts.
    if (HasFailure()) return;
  }
  // Guards against a scan that finds too little and passes without testing. With 22 replacements
  // per key, more than 500 means at least 23 keys were visited.
  EXPECT_GT(count, 500u);
  // Cut short anywhere, or followed by more text.
  for (std::size_t n = 0; n < full.size(); n += 5) expectSameAsTree<Wide>(full.substr(0, n));
  // Whole-document edge cases: nothing at all, null or a list at the top, blanks around the value,
  // text or a brace left over, a byte order mark and an invalid byte in a string.
  for (const std::string in : {"", "null", " {} ", "[]", "{} x", "{\"r\":{}}}", "\xEF\xBB\xBF{}", "{\"r\":\"\xFF\"}"}) {
    expectSameAsTree<Wide>(in);
  }
  // Top-level lists, maps and optionals.
  for (const std::string in : {"[{\"a\":1},{\"b\":\"x\"},null]", "[1]", "null", "{}", "[[]]", "{\"a\":[1],\"a\":[2]}"}) {
    // Each text is tried against all three types, so shapes that fit one also serve as type errors
    // for another.
    expectSameAsTree<std::vector<Item>>(in);
    expectSameAsTree<std::map<std::string, std::vector<int>>>(in);
    expectSameAsTree<std::optional<std::vector<Item>>>(in);
  }
  // The depth limit counts the levels read without a tree too.
  std::string deep = std::string(base::json::detail::kMaxDepth - 1, '[') + std::string(base::json::detail::kMaxDepth - 1, ']');
  // deep has kMaxDepth - 1 levels, so one more bracket gives exactly kMaxDepth and two give one
  // level too many. The vector types read one or two outer levels themselves before a Json tree
  // takes over, and those levels must count towards the same limit.
  expectSameAsTree<std::vector<Json>>("[" + deep + "]");
  expectSameAsTree<std::vector<Json>>("[[" + deep + "]]");
  expectSameAsTree<std::vector<std::vector<Json>>>("[[" + deep + "]]");
}

TEST(JsonRawMember, GivesTheBytesAsReceived) {
  // The braces and the escaped quote inside strings would end a value early if the scan did not
  // track strings. The uneven blanks show that the bytes inside a value are kept while those
  // around it are left out.
  const std::string text =
      R"( { "a" : 1 , "jwks" : {"keys": [ {"kid":"k\"}1", "n":1.50} ] } , "s":"x,}" , "Data" : [1, [2]] ,)"
      R"( "t" : true, "n": null, "jwks":{ "last" : 1 } })";
  struct Case {
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {"jwks", R"({ "last" : 1 })"},  // a repeated member: the last one
      {"s", R"("x,}")"},
      {"data", "[1, [2]]"},  // without regard to case
      {"t", "true"},
      {"n", "null"},
      {"a", "1"},
      {"missing", std::nullopt},
  };
  for (const auto& c : cases) {
    // The result has two layers: an error for text that cannot be read, and an empty optional for
    // a member that is absent. Hence the double dereference further down.
    auto raw = json::rawMember(text, c.name);
    EXPECT_TRUE(raw) << c.name << ": " << raw.error().message();
    if (!raw) continue;
    EXPECT_EQ(raw->has_value(), c.want.has_value()) << c.name;
    if (*raw && c.want) {
      EXPECT_EQ(std::string(**raw), *c.want) << c.name;
    }
  }
  auto nested = json::rawMember(R"({"data":{"jwks":{"keys":[]} ,"x":"\u00e9"}})", "data");
  ASSERT_TRUE(nested && *nested);
  // The bytes returned are a JSON text in their own right, so they can be searched again for a
  // member one level down.
  auto inner = json::rawMember(**nested, "jwks");
  ASSERT_TRUE(inner && *inner);
  EXPECT_EQ(std::string(**inner), R"({"keys":[]})");
  auto empty = json::rawMember("{}", "a");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);
  // Only an object can be searched. A list or a text cut short is an error, unlike the empty
  // object above, which merely lacks the member.
  EXPECT_FALSE(json::rawMember("[1]", "a"));
  EXPECT_FALSE(json::rawMember(R"({"a":)", "a"));
}

TEST(JsonRawMessage, TreeCodec) {
  // From a tree there are no original bytes, so the text is the compact dump, with members in the
  // order they were read.
  auto m = json::decode<json::RawMessage>(Json::parse(R"({"b":1,"a":[true]})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, R"({"b":1,"a":[true]})");
  auto null = json::decode<json::RawMessage>(Json(nullptr));
  ASSERT_TRUE(null);
  EXPECT_EQ(null->text, "null");
  // Encoding parses the stored text, so its blanks disappear. Text that is empty or does not parse
  // becomes null, as the next two lines check.
  EXPECT_EQ(json::dump(json::encode(json::RawMessage{R"( {"k": 1} )"})), R"({"k":1})");
  EXPECT_EQ(json::dump(json::encode(json::RawMessage{})), "null");
  EXPECT_EQ(json::dump(json::encode(json::RawMessage{"{"})), "null");
}

}  // namespace
