/*
 * Pins the exact outcomes of the strict reader, the typed accessors and the float32 conversion.
 * Most tests are tables of input and expected text, and the strict reader's tables go through
 * `error_of`, which flattens a result to "ok" or the error's full text. Positions are part of
 * those texts and count bytes from 1, so adding or removing a byte before an error in an input
 * moves its expected column. The typed accessors are first tested on bare values, where errors
 * carry no position, and then through `read_json_strict`, which adds one.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/unicode.h"

namespace velloran::base {
namespace {

std::string error_of(std::string_view text, const JsonReadOptions& options = {}) {
  auto r = parse_json_strict(text, options);
  return r.has_value() ? "ok" : r.error().to_string();
}

TEST(JsonStrict, RejectsWhatNlohmannAccepts) {
  // A duplicate is reported at the closing quote of the repeated key: in the fourth case the
  // second "v" fills columns 8 to 10. Trailing text is reported at its first byte that is not
  // white space, and text that ends too early at one past its last byte, so the five bytes of the
  // last EOF case give column 6. A newline starts the column count again.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"v\":1}", "ok"},
      {"  [1, 2]\n\t ", "ok"},
      {"\xEF\xBB\xBF{\"v\":1}", "expected value at line 1 column 1"},
      {"{\"v\":1,\"v\":2}", "duplicate field `v` at line 1 column 10"},
      {"{\n  \"a\": {\"x\": 1},\n  \"b\": [{\"y\": 1, \"y\": 2}]\n}", "duplicate field `y` at line 3 column 20"},
      // a repeated key in a string value or an earlier object is not a duplicate
      {"{\"a\":{\"k\":1},\"b\":{\"k\":\"k\"}}", "ok"},
      {"{\"v\":1} x", "trailing characters at line 1 column 9"},
      {"{\"v\":1}\n{}", "trailing characters at line 2 column 1"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{\"v\":", "EOF while parsing a value at line 1 column 6"},
      {"\"\xC3\x28\"", "ok-not"},  // invalid UTF-8 in a string
  };
  for (const auto& [text, expected] : cases) {
    const std::string got = error_of(text);
    // The marker "ok-not" means that the input must be refused but the wording is left open.
    if (expected == "ok-not") {
      EXPECT_NE(got, "ok") << text;
    } else {
      EXPECT_EQ(got, expected) << text;
    }
  }
}

TEST(JsonStrict, ErrorTextsAreValidUtf8AndQuoteNoInput) {
  // nlohmann quotes the bytes it last read; they may be anything, and an error text goes into
  // replies that must serialise.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"a\xff", "syntax error while parsing object key - invalid string: ill-formed UTF-8 byte at line 1 column 4"},
      {"[\"\xc3\x28\"]", "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 4"},
      {"[\"" + std::string(100000, 'x') + "\x01\"]",
       "syntax error while parsing value - invalid string: control character U+0001 (SOH) must be escaped to \\u0001 "
       "at line 1 column 100003"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[1, -1e999]", "number out of range at line 1 column 10"},
  };
  for (const auto& [text, expected] : cases) {
    const std::string got = error_of(text);
    // One input is over 100000 bytes long, so a failure prints just its start.
    EXPECT_EQ(got, expected) << text.substr(0, 40);
    EXPECT_TRUE(is_valid_utf8(got)) << got;
  }
}

TEST(JsonStrict, LargeObjectsKeepOrderAndTheDuplicateChecks) {
  // ordered_json finds a key by linear search. A duplicate check that relied on it would need
  // about 5 billion comparisons for this many keys.
  constexpr int kKeys = 100000;
  std::string text = "{";
  // Names count down while values count up, from "k100000":0 to "k1":99999, so sorted order
  // differs from the order read. The closing brace is left off so that the text can be extended
  // below.
  for (int i = 0; i < kKeys; ++i) text += fmt::format("{}\"k{}\":{}", i ? "," : "", kKeys - i, i);
  auto record = parse_json_strict(text + "}");
  ASSERT_TRUE(record.has_value()) << record.error().to_string();
  ASSERT_EQ(record->size(), std::size_t{kKeys});
  EXPECT_EQ(record->begin().key(), fmt::format("k{}", kKeys));  // the order read, not sorted
  EXPECT_EQ((*record)["k1"], kKeys - 1);

  // The first key again, at the very end: an error in a record, the later value in a map.
  const std::string repeated = text + fmt::format(",\"k{}\":-1}}", kKeys);
  // The text ends in the five bytes `":-1}`. The brace stands at column size(), which puts the
  // key's closing quote at size() - 4.
  EXPECT_EQ(error_of(repeated),
            fmt::format("duplicate field `k{}` at line 1 column {}", kKeys, repeated.size() - 4));
  // The empty pointer names the root object itself. The repeated key keeps its first place and
  // takes the later value, so the size is unchanged and the first entry now holds -1.
  auto map = parse_json_strict(repeated, {.maps = {""}});
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->size(), std::size_t{kKeys});
  EXPECT_EQ(map->begin().value(), -1);
}

TEST(JsonStrict, NamedMapsKeepTheLaterDuplicate) {
  const JsonReadOptions options{{"/notes", "/groups/*"}};
  const std::string text = R"({"notes":{"a.md":1,"b.md":2,"a.md":3},"groups":[{"x":1,"x":2}]})";
  auto r = parse_json_strict(text, options);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // "a.md" stays in front of "b.md": a later duplicate replaces the value, not the position.
  EXPECT_EQ((*r)["notes"].dump(), R"({"a.md":3,"b.md":2})");
  EXPECT_EQ((*r)["groups"][0]["x"], 2);

  // records inside a map still reject their own duplicates, and other objects are records
  EXPECT_EQ(error_of(R"({"notes":{"a.md":{"t":1,"t":2}}})", options),
            "duplicate field `t` at line 1 column 27");
  // "/notes" allows repeats among the keys inside that object. The name `notes` itself is a key of
  // the root, which is still a record.
  EXPECT_EQ(error_of(R"({"notes":{},"notes":{}})", options), "duplicate field `notes` at line 1 column 19");
  EXPECT_EQ(error_of(R"({"other":{"a":1,"a":2}})", options), "duplicate field `a` at line 1 column 19");
}

// `depth` arrays or objects, one inside the other, around `core`.
std::string nested(std::size_t depth, char open, const std::string& core = "1") {
  std::string text;
  // An object level opens with five bytes and an array level with one. Level 129 therefore opens
  // at column 128 * 5 + 1 = 641 for objects and at column 129 for arrays.
  for (std::size_t i = 0; i < depth; ++i) text += open == '[' ? "[" : "{\"k\":";
  text += core;
  text.append(depth, open == '[' ? ']' : '}');
  return text;
}

TEST(JsonStrict, RefusesNestingPastTheDepthLimit) {
  // The error stands at the bracket that goes one level too deep, so 100000 levels give the same
  // column as 129. In the last case the prefix takes five bytes and one level, which makes the
  // 128th inner bracket level 129, at column 5 + 128 = 133. The substr(1) case drops a brace
  // because its prefix already supplies it, which keeps the depth at exactly the limit.
  const std::pair<std::string, std::string> cases[] = {
      {nested(kMaxJsonDepth, '['), "ok"},
      {nested(kMaxJsonDepth, '{'), "ok"},
      {nested(kMaxJsonDepth + 1, '['), "recursion limit exceeded at line 1 column 129"},
      {nested(kMaxJsonDepth + 1, '{'), "recursion limit exceeded at line 1 column 641"},
      {nested(100000, '['), "recursion limit exceeded at line 1 column 129"},
      {nested(100000, '{'), "recursion limit exceeded at line 1 column 641"},
      // brackets inside strings are text, and a wide document is not a deep one
      {nested(kMaxJsonDepth, '[', "\"[[[{{{\\\"[\""), "ok"},
      {"{\"a\":\"]]]]\"," + nested(kMaxJsonDepth, '{').substr(1), "ok"},
      {"[" + nested(kMaxJsonDepth - 1, '[') + "," + nested(kMaxJsonDepth - 1, '[') + "]", "ok"},
      {"[\"]\"," + nested(kMaxJsonDepth, '[') + "]", "recursion limit exceeded at line 1 column 133"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(error_of(text), expected) << text.substr(0, 80);
  }
}

TEST(JsonStrict, AllMapsKeepsTheLaterDuplicateEverywhere) {
  JsonReadOptions options;
  options.all_maps = true;
  auto r = parse_json_strict(R"({"a":1,"b":{"x":1,"x":2},"a":3})", options);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->dump(), R"({"a":3,"b":{"x":2}})");
  // Allowing repeated keys everywhere does not lift the depth limit.
  EXPECT_EQ(error_of(nested(kMaxJsonDepth + 1, '['), options), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonTyped, ReportsWrongTypesAndRanges) {
  const Json doc = Json::parse(R"({"s":"x","b":true,"i":-1,"u":4294967296,"f":1.5,"n":null,"o":{},"a":[]})");
  EXPECT_EQ(json_u32(doc["s"]).error().to_string(), "invalid type: string \"x\", expected u32");
  // An integer outside the range is an "invalid value"; anything that is not an integer is an
  // "invalid type".
  EXPECT_EQ(json_u32(doc["i"]).error().to_string(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(json_u32(doc["u"]).error().to_string(), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(json_i64(doc["f"]).error().to_string(), "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(json_bool(doc["n"]).error().to_string(), "invalid type: null, expected a boolean");
  EXPECT_EQ(json_string(doc["b"]).error().to_string(), "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(json_object(doc["a"], "struct Entry").error().to_string(),
            "invalid type: sequence, expected struct Entry");
  EXPECT_EQ(json_array(doc["o"]).error().to_string(), "invalid type: map, expected a sequence");
  EXPECT_EQ(json_field(doc, "ts").error().to_string(), "missing field `ts`");

  EXPECT_EQ(json_i64(doc["i"]).value(), -1);
  EXPECT_EQ(json_u64(doc["u"]).value(), 4294967296u);
  // The lowest int32 is written as a subtraction because 2147483648 does not fit in an int. The
  // next line tries one more than the highest int32.
  EXPECT_EQ(json_i32(Json(-2147483648LL)).value(), -2147483647 - 1);
  EXPECT_FALSE(json_i32(Json(2147483648LL)).has_value());
  // 2^63 is one more than the highest int64, so it exists only as an unsigned number and must be
  // refused, not wrapped to a negative one.
  EXPECT_EQ(json_i64(Json(std::uint64_t{1} << 63)).error().to_string(),
            "invalid value: integer `9223372036854775808`, expected i64");
  // Integers are accepted where a double is wanted, though 1.5 is refused as an i64 above.
  EXPECT_EQ(json_f64(doc["i"]).value(), -1.0);
  EXPECT_EQ(*json_field(doc, "b").value(), true);
  EXPECT_EQ(json_optional_field(doc, "zz"), nullptr);
}

TEST(JsonTyped, ErrorsOfATypedReaderSayWhereTheValueStands) {
  // The position is that of the value's last byte, as for the reader's other errors.
  const auto theme = [](const Json& doc) -> Result<std::string, JsonError> {
    auto object = json_object(doc, "struct AppearanceJson");
    if (!object) return fail(std::move(object.error()));
    const Json* t = json_optional_field(doc, "theme");
    // An absent theme is a success with an empty string; a theme of null is an error.
    return t ? json_string(*t) : std::string();
  };
  const auto binding_key = [](const Json& doc) -> Result<std::string, JsonError> {
    for (const auto& [command, bindings] : doc.items()) {
      for (const auto& b : bindings) {
        // The error is about `b`, the object that lacks the key, so its position is that object's
        // closing brace.
        auto key = json_field(b, "key");
        if (!key) return fail(std::move(key.error()));
      }
    }
    return std::string();
  };
  // In the first case null fills columns 11 to 14, hence column 14. The third spells the "e" of
  // theme as an escape: the member is found by its decoded name, while the column counts the
  // escape's six bytes.
  const struct {
    std::string text;
    bool hotkeys;
    std::string error;
  } cases[] = {
      {R"({"theme": null})", false, "invalid type: null, expected a string at line 1 column 14"},
      {"{\n  \"cssTheme\": \"\",\n  \"theme\": 7\n}", false, "invalid type: integer `7`, expected a string at line 3 column 12"},
      {R"({"th\u0065me": false})", false, "invalid type: boolean `false`, expected a string at line 1 column 20"},
      {R"([1])", false, "invalid type: sequence, expected struct AppearanceJson at line 1 column 3"},
      {R"({"a": [{"key": "k"}, {"modifiers": []}]})", true, "missing field `key` at line 1 column 38"},
      // a command given twice: the error is in the later value, which the map keeps
      {R"({"a": [{"key": "k"}], "a": [{}]})", true, "missing field `key` at line 1 column 30"},
  };
  for (const auto& c : cases) {
    // The bindings reader needs the root to be a map, or the case with a repeated command would
    // fail as a duplicate before the reader ran.
    const auto got = c.hotkeys ? read_json_strict(c.text, {.maps = {""}}, binding_key)
                               : read_json_strict(c.text, {}, theme);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().to_string(), c.error) << c.text;
  }
  // An error about a value outside the document keeps its text without a position.
  const Json elsewhere = 1;
  // The array holds an equal 1, yet no position is added: a value is recognised by being the same
  // object, not by comparing equal.
  EXPECT_EQ(json_locate("[1]", Json::array({1}), json_string(elsewhere).error()).to_string(),
            "invalid type: integer `1`, expected a string");
}

TEST(JsonF32, DumpsTheShortestFloatForm) {
  const std::pair<float, std::string> cases[] = {
      {0.35f, "0.35"},   {0.1f, "0.1"},   {1.0f, "1.0"},     {-0.873f, "-0.873"},
      {1e-7f, "1e-07"},  {3.4028235e38f, "3.4028235e+38"},    {0.0f, "0.0"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(Json(json_f32(value)).dump(), text) << value;
    // NaN is unequal to itself, so the round trip can be compared for finite values only.
    if (std::isfinite(value)) {
      EXPECT_EQ(static_cast<float>(json_f32(value)), value);
    }
  }
  EXPECT_EQ(Json(static_cast<double>(0.35f)).dump(), "0.3499999940395355");  // what it fixes
}

}  // namespace
}  // namespace velloran::base
