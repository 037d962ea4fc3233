#include "base/json.h"

#include <gtest/gtest.h>

namespace velloran::base {
namespace {

std::string error_of(std::string_view text, const JsonReadOptions& options = {}) {
  auto r = parse_json_strict(text, options);
  return r.has_value() ? "ok" : r.error().to_string();
}

TEST(JsonStrict, RejectsWhatNlohmannAccepts) {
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
    if (expected == "ok-not") {
      EXPECT_NE(got, "ok") << text;
    } else {
      EXPECT_EQ(got, expected) << text;
    }
  }
}

TEST(JsonStrict, NamedMapsKeepTheLaterDuplicate) {
  const JsonReadOptions options{{"/notes", "/groups/*"}};
  const std::string text = R"({"notes":{"a.md":1,"b.md":2,"a.md":3},"groups":[{"x":1,"x":2}]})";
  auto r = parse_json_strict(text, options);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ((*r)["notes"].dump(), R"({"a.md":3,"b.md":2})");
  EXPECT_EQ((*r)["groups"][0]["x"], 2);

  // records inside a map still reject their own duplicates, and other objects are records
  EXPECT_EQ(error_of(R"({"notes":{"a.md":{"t":1,"t":2}}})", options),
            "duplicate field `t` at line 1 column 27");
  EXPECT_EQ(error_of(R"({"notes":{},"notes":{}})", options), "duplicate field `notes` at line 1 column 19");
  EXPECT_EQ(error_of(R"({"other":{"a":1,"a":2}})", options), "duplicate field `a` at line 1 column 19");
}

// `depth` arrays or objects, one inside the other, around `core`.
std::string nested(std::size_t depth, char open, const std::string& core = "1") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open == '[' ? "[" : "{\"k\":";
  text += core;
  text.append(depth, open == '[' ? ']' : '}');
  return text;
}

TEST(JsonStrict, RefusesNestingPastTheDepthLimit) {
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
  EXPECT_EQ(error_of(nested(kMaxJsonDepth + 1, '['), options), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonTyped, ReportsWrongTypesAndRanges) {
  const Json doc = Json::parse(R"({"s":"x","b":true,"i":-1,"u":4294967296,"f":1.5,"n":null,"o":{},"a":[]})");
  EXPECT_EQ(json_u32(doc["s"]).error().to_string(), "invalid type: string \"x\", expected u32");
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
  EXPECT_EQ(json_i32(Json(-2147483648LL)).value(), -2147483647 - 1);
  EXPECT_FALSE(json_i32(Json(2147483648LL)).has_value());
  EXPECT_EQ(json_i64(Json(std::uint64_t{1} << 63)).error().to_string(),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(json_f64(doc["i"]).value(), -1.0);
  EXPECT_EQ(*json_field(doc, "b").value(), true);
  EXPECT_EQ(json_optional_field(doc, "zz"), nullptr);
}

TEST(JsonF32, DumpsTheShortestFloatForm) {
  const std::pair<float, std::string> cases[] = {
      {0.35f, "0.35"},   {0.1f, "0.1"},   {1.0f, "1.0"},     {-0.873f, "-0.873"},
      {1e-7f, "1e-07"},  {3.4028235e38f, "3.4028235e+38"},    {0.0f, "0.0"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(Json(json_f32(value)).dump(), text) << value;
    if (std::isfinite(value)) {
      EXPECT_EQ(static_cast<float>(json_f32(value)), value);
    }
  }
  EXPECT_EQ(Json(static_cast<double>(0.35f)).dump(), "0.3499999940395355");  // what it fixes
}

}  // namespace
}  // namespace velloran::base
