// The JSON layer: strict parsing, the two written forms, the checked value readers and the
// record reader's object and positional forms.
#include "records/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/enums.hpp"

using namespace moravel;

namespace {

// Drives the parser, the two writers, the value readers and RecordReader with literal texts, and
// compares results and full error messages. Most tests walk a table in which a null error means
// the text must read, and any other value is the message the read has to give. The reader tests
// dereference parse_json without a check, so their texts must be valid JSON even where the read is
// meant to fail. RecordReader is exercised through the local Probe record, whose read_value
// overload declares the field order that both forms follow. nested(n) returns n opening and n
// closing brackets, so nested(2) is "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The depth rows go one level past the limit and then far past it, so the refusal has to come
// before the nesting can exhaust the stack. Messages are matched by a part of their text, which
// leaves the rest of the wording free.
TEST(JsonParse, RefusesWhatTheLibraryWouldAcceptSilently) {
  struct Case {
    std::string text;
    std::string error_part;
  } cases[] = {
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"({"x":{"b":1,"b":1}})", "duplicate field `b`"},
      {"\xEF\xBB\xBF{}", "byte-order mark"},
      {nested(kMaxJsonDepth + 1), "nested deeper than 512"},
      {nested(100000), "nested deeper than 512"},
      {R"({"a":1} x)", "parse error"},
      {R"({} {})", "parse error"},
      {"", "parse error"},
      {" \n\t ", "parse error"},
      {"\"\xFF\"", "parse error"},
      {"1e400", "number overflow"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    // The text is cut to 40 characters because one row is 200000 characters long.
    ASSERT_FALSE(r.has_value()) << c.text.substr(0, 40);
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
  }
}

TEST(JsonParse, AcceptsTheLimitsAndTheLastDuplicateWhenAsked) {
  // Exactly kMaxJsonDepth levels still parse; together with the refusal of one more level this
  // fixes the limit as inclusive.
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)).has_value());
  EXPECT_TRUE(parse_json(" {\"a\": [1, 2]} \r\n\t").has_value());
  // A repeated key keeps the place of its first appearance and takes the last value, so "a" stays
  // ahead of "b" but holds 3.
  auto last = parse_json(R"({"a":1,"b":2,"a":3})", {.duplicates = DuplicateKeys::LastWins});
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(to_compact_json(*last), R"({"a":3,"b":2})");
  // Integers keep their kind: 18446744073709551615 stays unsigned, a larger one becomes a float.
  EXPECT_TRUE(parse_json("18446744073709551615")->is_number_unsigned());
  EXPECT_TRUE(parse_json("18446744073709551616")->is_number_float());
}

TEST(JsonWrite, NumbersTextsAndForms) {
  // The float is written with the shortest digits that identify it as a float. Widened to double
  // first, 0.72f would come out as 0.7200000286102295.
  EXPECT_EQ(to_compact_json(json_f32(0.72f)), "0.72");
  EXPECT_EQ(to_compact_json(json_f32(0.66f)), "0.66");
  EXPECT_EQ(to_compact_json(json_f32(1.0f)), "1.0");
  // JSON has no spelling for NaN or infinity, so both float widths write null for them.
  EXPECT_EQ(to_compact_json(json_f32(std::nanf(""))), "null");
  EXPECT_EQ(to_compact_json(json_f32(std::numeric_limits<float>::infinity())), "null");
  // A whole floating value keeps its ".0", so it stays a float when the text is parsed again.
  EXPECT_EQ(to_compact_json(json_f64(180)), "180.0");
  EXPECT_EQ(to_compact_json(json_f64(0.1)), "0.1");
  EXPECT_EQ(to_compact_json(json_f64(1e300)), "1e+300");
  EXPECT_EQ(to_compact_json(json_f64(-std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(to_compact_json(Json(std::uint64_t{18446744073709551615ULL})), "18446744073709551615");
  EXPECT_EQ(to_compact_json(Json(std::int64_t{-3})), "-3");
  // Only the quote, the backslash and control characters are escaped; invalid UTF-8 becomes
  // U+FFFD, one per maximal invalid part (a truncated 3-byte sequence is one part).
  EXPECT_EQ(to_compact_json(Json(std::string("中\"\\\n\x01\x7F/"))), "\"中\\\"\\\\\\n\\u0001\x7F/\"");
  // Traced: FF is one invalid part, E4 BD is a cut-off sequence and one part, but ED may not be
  // followed by A0, so ED, A0 and 80 count separately. That gives one, one and three replacement
  // characters.
  EXPECT_EQ(to_compact_json(Json(std::string("a\xFF" "b\xE4\xBD" "c\xED\xA0\x80"))),
            "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  auto doc = parse_json(R"({"b":[1,{"c":[]},{}],"a":"x"})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(to_compact_json(*doc), R"({"b":[1,{"c":[]},{}],"a":"x"})");
  // Keys stay in document order, with "b" before "a", and empty arrays and objects stay on one
  // line in the indented form.
  EXPECT_EQ(to_pretty_json(*doc),
            "{\n  \"b\": [\n    1,\n    {\n      \"c\": []\n    },\n    {}\n  ],\n  \"a\": \"x\"\n}");
  EXPECT_EQ(to_pretty_json(Json::array()), "[]");
}

// Recursion per level would overflow the stack at this depth. The same value is also destroyed
// when the test ends, so its clean-up has to cope with the depth too.
TEST(JsonWrite, DeepValuesDoNotRecurse) {
  Json deep = Json::array();
  for (int i = 0; i < 100000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    // The move is needed: a copy would duplicate the whole nest built so far on every pass.
    deep = std::move(outer);
  }
  const std::string text = to_compact_json(deep);
  // The starting array plus 100000 wrappers make 100001 arrays of two brackets each, 200002
  // characters.
  EXPECT_EQ(text.size(), 2 * 100001u);
  EXPECT_EQ(text.substr(0, 3), "[[[");
  // Indentation grows with the square of the depth: 2000 wrappers already give about 8 million
  // spaces, and 100000 would give about 20 GB.
  Json pretty = Json::array();
  for (int i = 0; i < 2000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(pretty));
    pretty = std::move(outer);
  }
  EXPECT_EQ(to_pretty_json(pretty).substr(0, 11), "[\n  [\n    [");
}

// Two kinds of refusal are told apart: a whole number outside the range is an "invalid value",
// while a number with a fraction part, a string or null is an "invalid type". So 1.0 is refused
// although it is whole.
TEST(JsonRead, CheckedIntegers) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  const Case u8_cases[] = {{"255", nullptr},
                           {"256", "invalid value: integer `256`, expected u8"},
                           {"300", "invalid value: integer `300`, expected u8"},
                           {"-1", "invalid value: integer `-1`, expected u8"}};
  for (const auto& c : u8_cases) {
    std::uint8_t v = 0;
    auto r = read_value(*parse_json(c.text), v);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  const Case u32_cases[] = {{"4294967295", nullptr},
                            {"0", nullptr},
                            {"4294967296", "invalid value: integer `4294967296`, expected u32"},
                            {"-1", "invalid value: integer `-1`, expected u32"},
                            {"2.5", "invalid type: floating point `2.5`, expected u32"},
                            {"1.0", "invalid type: floating point `1.0`, expected u32"},
                            {"\"5\"", "invalid type: string \"5\", expected u32"},
                            {"null", "invalid type: null, expected u32"}};
  for (const auto& c : u32_cases) {
    std::uint32_t v = 0;
    auto r = read_value(*parse_json(c.text), v);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  std::int32_t i = 0;
  EXPECT_TRUE(read_value(*parse_json("-8"), i).has_value());
  EXPECT_EQ(i, -8);
  // 3000000000 is above 2147483647, the largest i32, and -2147483649 is one below the smallest.
  EXPECT_FALSE(read_value(*parse_json("3000000000"), i).has_value());
  EXPECT_FALSE(read_value(*parse_json("-2147483649"), i).has_value());
  std::uint64_t u = 0;
  EXPECT_TRUE(read_value(*parse_json("18446744073709551615"), u).has_value());
  EXPECT_EQ(u, std::numeric_limits<std::uint64_t>::max());
  // One above the u64 maximum is already a float after parsing, so the integer reader refuses it
  // instead of wrapping to 0.
  EXPECT_FALSE(read_value(*parse_json("18446744073709551616"), u).has_value());
}

// Integers are accepted where a float is expected, but not the other way round. Overflow depends
// on the stage: 1e400 fits no double and fails in the parser, while 1e39 parses and becomes
// infinity when narrowed to f32.
TEST(JsonRead, FloatsAcceptEveryNumber) {
  float f = 0;
  double d = 0;
  EXPECT_TRUE(read_value(*parse_json("1"), f).has_value());
  EXPECT_EQ(f, 1.0f);
  EXPECT_TRUE(read_value(*parse_json("12"), d).has_value());
  EXPECT_EQ(d, 12.0);
  EXPECT_TRUE(read_value(*parse_json("-18446744073709551615"), d).has_value());
  EXPECT_TRUE(read_value(*parse_json("1e39"), f).has_value());
  EXPECT_TRUE(std::isinf(f));  // too large for f32
  EXPECT_EQ(read_value(*parse_json("\"1\""), d).error(), "invalid type: string \"1\", expected f64");
  EXPECT_EQ(read_value(*parse_json("true"), f).error(), "invalid type: boolean `true`, expected f32");
}

// A variant may be a bare string or an object with that one key and a null value. Names are
// matched with their case, and an object with no key or two keys is refused before its content
// matters.
TEST(JsonRead, Enumerations) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"("rack")", nullptr},
      {R"({"rack":null})", nullptr},
      {R"("Rack")", "unknown variant `Rack`, expected one of `rack`, `system`, `both`"},
      {R"({"Rack":null})", "unknown variant `Rack`, expected one of `rack`, `system`, `both`"},
      {R"({"rack":1})", "invalid type: integer `1`, expected unit variant"},
      {R"({"rack":null,"both":null})", "expected map with a single key"},
      {R"({})", "expected map with a single key"},
      {R"(1)", "invalid type: integer `1`, expected string or map"},
  };
  for (const auto& c : cases) {
    // Starts at a variant no passing row names, so the Rack check proves that the read stored
    // something.
    TrackOutputTarget t = TrackOutputTarget::Both;
    auto r = read_value(*parse_json(c.text), t);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
      EXPECT_EQ(t, TrackOutputTarget::Rack);
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
  }
  EXPECT_EQ(enum_text(RingKind::vocal), "vocal");
  EXPECT_EQ(enum_from_text<TrackName>("original"), TrackName::Original);
  // The trailing space is not trimmed; text that matches no variant gives an empty optional.
  EXPECT_EQ(enum_from_text<TrackName>("vocal "), std::nullopt);
}

// A key given as null is an entry that holds no device, which differs from a key that is absent:
// size is 1 and Vocal is found, while Original is not contained.
TEST(JsonRead, TrackMaps) {
  TrackMap<std::optional<std::uint32_t>> devices;
  ASSERT_TRUE(read_value(*parse_json(R"({"vocal":null})"), devices).has_value());
  EXPECT_EQ(devices.size(), 1u);
  ASSERT_NE(devices.get(TrackName::Vocal), nullptr);
  EXPECT_EQ(*devices.get(TrackName::Vocal), std::nullopt);
  EXPECT_FALSE(devices.contains(TrackName::Original));
  auto bad = read_value(*parse_json(R"({"bass":1})"), devices);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "unknown variant `bass`, expected one of `accompaniment`, `vocal`, `original`");
  // An unknown key is reported by itself, but a bad value under a known key gets that key as the
  // path in front.
  TrackMap<float> volumes;
  EXPECT_EQ(read_value(*parse_json(R"({"vocal":"x"})"), volumes).error(),
            "field `vocal`: invalid type: string \"x\", expected f32");
  EXPECT_EQ(to_compact_json(json_of(TrackMap<bool>{})), "{}");
  EXPECT_EQ(to_pretty_json(json_of(TrackMap<bool>{})), "{}");
}

// A small record with every kind of field, read through RecordReader.
struct Probe {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::string> note;       // optional, no positional default
  std::string mode;                      // default "auto"
  std::optional<std::uint64_t> size;     // optional with a declared default
  // Compares every member, so the table checks also prove that absent fields received their
  // defaults.
  bool operator==(const Probe&) const = default;
};

// Templates in the header find this overload through the namespace of Probe, so it has to stay
// beside the struct. The calls are chained in positional order, and the 5 must equal their number,
// as it appears in the length errors.
ReadStatus read_value(const Json& j, Probe& p) {
  RecordReader r(j, "Probe", 5);
  r.required("name", p.name)
      .required("count", p.count)
      .optional("note", p.note)
      .defaulted("mode", p.mode, "auto")
      .defaulted("size", p.size, std::nullopt);
  return r.finish();
}

// In an array, a plain optional field still has to be given, if only as null, while a defaulted
// one may be left off the end. So ["a",1,null] reads, but ["a",1] stops at position 2, the note.
TEST(RecordReader, ObjectAndPositionalForms) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
    Probe expected;
  } cases[] = {
      {R"({"name":"a","count":1})", nullptr, {"a", 1, std::nullopt, "auto", std::nullopt}},
      {R"({"count":2,"extra":[1],"name":"b","note":null,"size":null})", nullptr, {"b", 2, std::nullopt, "auto", {}}},
      {R"({"name":"c","count":3,"note":"n","mode":"m","size":9})", nullptr, {"c", 3, "n", "m", 9}},
      {R"({"count":1})", "missing field `name`", {}},
      {R"({})", "missing field `name`", {}},
      // An error in a present key wins over a missing key; the earliest place in the object wins.
      {R"({"count":-1})", "field `count`: invalid value: integer `-1`, expected u32", {}},
      {R"({"mode":1,"count":"x","name":"a"})", "field `mode`: invalid type: integer `1`, expected a string", {}},
      {R"({"name":"a","count":1,"mode":null})", "field `mode`: invalid type: null, expected a string", {}},
      {R"(["a",1,null])", nullptr, {"a", 1, std::nullopt, "auto", std::nullopt}},
      {R"(["a",1,"n","m",5])", nullptr, {"a", 1, "n", "m", 5}},
      {R"(["a",1])", "invalid length 2, expected struct Probe with 5 elements", {}},
      {R"(["a"])", "invalid length 1, expected struct Probe with 5 elements", {}},
      {R"(["a",1,null,"m",5,6])", "invalid length 6, expected fewer elements in array", {}},
      {R"(["a","1",null])", "field `count`: invalid type: string \"1\", expected u32", {}},
      {R"(5)", "invalid type: integer `5`, expected struct Probe", {}},
      {R"(null)", "invalid type: null, expected struct Probe", {}},
  };
  for (const auto& c : cases) {
    auto r = read_json<Probe>(*parse_json(c.text));
    if (c.error == nullptr) {
      ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
      EXPECT_EQ(*r, c.expected) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

// List indexes and keys are joined into one path, so the second element's count is `[1].count`. A
// repeated key in the outermost record has no path in front of it.
TEST(RecordReader, NestedErrorsNameTheirPath) {
  auto r = read_json<std::vector<Probe>>(*parse_json(R"([{"name":"a","count":1},{"name":"b","count":1.5}])"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "field `[1].count`: invalid type: floating point `1.5`, expected u32");
  auto from_text = read_json_text<Probe>(R"({"name":"a","count":1,"name":"b"})");
  ASSERT_FALSE(from_text.has_value());
  EXPECT_EQ(from_text.error(), "duplicate field `name`");
}

}  // namespace
