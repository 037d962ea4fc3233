/*
 * Checks the frontmatter reader through its public functions. The table tests wrap YAML fragments
 * in a block or pass raw texts, and SCOPED_TRACE names the case when an expectation fails. Tags,
 * aliases and timestamps are read from whole blocks, so their expected values also depend on how
 * YAML types a scalar: an unquoted number reaches the helpers as a number, a quoted one as text.
 * Body and json are compared separately, because a block can be cut off without being readable.
 */
#include "core/frontmatter.h"

#include <gtest/gtest.h>

namespace velloran::core {
namespace {

using json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;

const std::string kBom = "\xEF\xBB\xBF";

// Concatenation through append: g++ 12 warns falsely on `"literal" + std::string` at -O3.
template <class... Parts>
std::string cat(const Parts&... parts) {
  // The parts are appended from left to right, and strings and literals can be mixed.
  std::string out;
  (out.append(parts), ...);
  return out;
}

TEST(SplitFrontmatter, FindsAndCutsTheBlock) {
  struct Case {
    std::string name;
    std::string text;
    bool block;  // json present
    std::string body;
  } cases[] = {
      {"plain", "---\nid: A\n---\nBody", true, "Body"},
      {"two byte-order marks", cat(kBom, kBom, "---\nid: A\n---\nBody"), true, "Body"},
      {"CRLF line ends", "---\r\nid: A\r\n---\r\nBody\r\n", true, "Body\r\n"},
      {"four dashes open", "----\nid: A\n---\nBody", true, "Body"},
      {"dashes and a word open", "--- meta\nid: A\n---\nBody", true, "Body"},
      {"three dots close", "---\nid: A\n...\nBody", true, "Body"},
      {"closing line is the last line", "---\nid: A\n---", true, ""},
      {"closing line with CRs only at its end", "---\nid: A\n---\r\r\nBody", true, "Body"},
      {"leading space: no block", " ---\nid: A\n---\nBody", false, " ---\nid: A\n---\nBody"},
      {"closing line with a trailing space", "---\nid: A\n--- \nBody", false, "---\nid: A\n--- \nBody"},
      {"closing line with a comment", "---\nid: A\n--- # x\nBody", false, "---\nid: A\n--- # x\nBody"},
      {"three dashes alone", "---", false, "---"},
      {"three dashes and LF", "---\n", false, "---\n"},
      {"unterminated", "---\nid: A\nBody", false, "---\nid: A\nBody"},
      {"mark kept when no block", cat(kBom, "# Hi"), false, "# Hi"},
      {"note that is all frontmatter", "---\nid: A\ntags: [x]\n---\n", true, ""},
      {"empty block", "---\n---\nBody", true, "Body"},
      {"blank lines before the closing line", "---\nid: A\n\n\n---\nBody", true, "Body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto split = split_frontmatter(c.text);
    // Presence of json is the sign that a block was found. It holds for the empty block as well,
    // whose json is present and contains null.
    EXPECT_EQ(split.frontmatter.json.has_value(), c.block);
    EXPECT_EQ(split.body, c.body);
    // The empty block has no id to compare; the other cases with a block all carry id A.
    if (c.block && c.name != "empty block") {
      EXPECT_EQ(split.frontmatter.id, "A");
    }
  }
}

// Separates YAML that cannot be read, which gives no json, from YAML that was read but yields
// null. In the second-document case, the space after the dashes keeps the line from closing the
// block, so libyaml gets to see it as a document marker.
TEST(SplitFrontmatter, BlockValuesThatAreNotMappings) {
  struct Case {
    std::string yaml;
    std::optional<json> expected;  // nothing: unreadable
  } cases[] = {
      {"", json(nullptr)},
      {"# only a comment", json(nullptr)},
      {"- a\n- b", json::array({"a", "b"})},
      {"Some words", json("Some words")},
      {"tags: a\ntags: b", std::nullopt},
      {"a: 1\n0x1: x\n1: y", std::nullopt},          // 1 and 0x1 are one key
      {"a: [1, 2\n", std::nullopt},                  // syntax error
      {"a: 1\n--- \nb: 2", std::nullopt},            // a second document
      {"a: *nowhere", std::nullopt},                 // an alias without anchor
      {"~: 1", json(nullptr)},                       // a null key has no JSON form
      {"[a, b]: 1", json(nullptr)},                  // nor does a list key
      {"a: \"\\x80\"", json::object({{"a", "\xC2\x80"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const auto split = split_frontmatter(cat("---\n", c.yaml, "\n---\nMore"));
    // The body is the same in every case, since the cut depends on the delimiter lines and not on
    // the YAML between them.
    EXPECT_EQ(split.body, "More");
    EXPECT_EQ(split.frontmatter.json, c.expected);
    EXPECT_EQ(split.frontmatter.id, std::nullopt);
    EXPECT_TRUE(split.frontmatter.tags.empty());
  }
}

TEST(SplitFrontmatter, DuplicateKeysLeaveEveryFieldEmpty) {
  const auto split = split_frontmatter("---\nid: A\ntags: x\ntags: y\n---\nText");
  // Comparing with a default Frontmatter covers all fields at once, including the id that stood
  // before the repeated key.
  EXPECT_EQ(split.frontmatter, Frontmatter{});
  EXPECT_EQ(split.body, "Text");
  // Keys that differ in type are different keys.
  const auto distinct = split_frontmatter("---\n1: a\n'1': b\ntrue: c\n---\n");
  ASSERT_TRUE(distinct.frontmatter.json);
  // 1 and '1' are distinct keys but share the JSON name "1", so only the later value b remains.
  EXPECT_EQ(*distinct.frontmatter.json, json::object({{"1", "b"}, {"true", "c"}}));
}

// yes, on, 0b101 and the date have no special meaning in the core schema and stay text, as do the
// quoted and the !!str number. i6 is the largest value that still fits an unsigned 64-bit integer.
TEST(SplitFrontmatter, ScalarsFollowTheCoreSchema) {
  const auto split = split_frontmatter(
      "---\n"
      "n1: ~\nn2: null\nn3:\nb1: true\nb2: False\nb3: yes\n"
      "i1: 42\ni2: -7\ni3: 0x1F\ni4: 0o17\ni5: +3\ni6: 18446744073709551615\n"
      "f1: 1.5\nf2: .5\nf3: 1e3\nf4: .inf\nf5: .nan\n"
      "s1: '42'\ns2: 2024-03-01\ns3: 0b101\ns4: !!str 7\ns5: on\n"
      "---\n");
  const json expected = json::parse(R"({
    "n1": null, "n2": null, "n3": null, "b1": true, "b2": false, "b3": "yes",
    "i1": 42, "i2": -7, "i3": 31, "i4": 15, "i5": 3, "i6": 18446744073709551615,
    "f1": 1.5, "f2": 0.5, "f3": 1000.0, "f4": null, "f5": null,
    "s1": "42", "s2": "2024-03-01", "s3": "0b101", "s4": "7", "s5": "on"})");
  ASSERT_TRUE(split.frontmatter.json);
  EXPECT_EQ(*split.frontmatter.json, expected);
  // Key order is the document's, not sorted.
  EXPECT_EQ(split.frontmatter.json->begin().key(), "n1");
  // JSON equality compares numbers by value, so 1000 and 1000.0 would count as equal; the stored
  // types need their own checks.
  EXPECT_TRUE((*split.frontmatter.json)["i1"].is_number_integer());
  EXPECT_TRUE((*split.frontmatter.json)["f3"].is_number_float());
}

TEST(SplitFrontmatter, AnchorsAndAliasesAreCopied) {
  const auto split = split_frontmatter("---\nbase: &b [x, y]\ntags: *b\n---\n");
  ASSERT_TRUE(split.frontmatter.json);
  // The alias yields a full copy of the list, so tag collection treats it like one written out in
  // place.
  EXPECT_EQ((*split.frontmatter.json)["tags"], json::array({"x", "y"}));
  EXPECT_EQ(split.frontmatter.tags, (Strings{"x", "y"}));
}

TEST(SplitFrontmatter, AliasExpansionIsCapped) {
  // Each level doubles the copies: without a cap this would build billions of nodes.
  std::string yaml = "a0: &a0 [x, x]\n";
  // The weights grow as 98, 228, 488 and so on. The running total passes the cap of 4194304 at the
  // second alias of a14, where it reaches 4258684, so the later levels are never expanded.
  for (int i = 1; i < 40; ++i) {
    const std::string n = std::to_string(i), prev = std::to_string(i - 1);
    yaml += cat("a", n, ": &a", n, " [*a", prev, ", *a", prev, "]\n");
  }
  const auto split = split_frontmatter(cat("---\n", yaml, "---\nB"));
  EXPECT_EQ(split.frontmatter.json, std::nullopt);
  EXPECT_EQ(split.body, "B");
}

TEST(SplitFrontmatter, DeepNestingIsRefused) {
  // Far more open brackets than the 128 levels the reader accepts. The block is still cut off
  // because its closing line is found before the YAML is read.
  const std::string deep(5000, '[');
  const auto split = split_frontmatter(cat("---\na: ", deep, "\n---\nB"));
  EXPECT_EQ(split.frontmatter.json, std::nullopt);
  EXPECT_EQ(split.body, "B");
}

// Names are case-sensitive, so Tags fills nothing. The id keeps its surrounding spaces, as text
// fields are not trimmed, and a text that is no date leaves updated empty.
TEST(SplitFrontmatter, KeysAreReadOnlyFromTheirExactNames) {
  const auto split = split_frontmatter(
      "---\nid: ' x '\nTags: [a]\ncover: img.png\naliases: A\ncreated: 1700000000\nupdated: nope\n---\n");
  const Frontmatter& fm = split.frontmatter;
  EXPECT_EQ(fm.id, " x ");
  EXPECT_TRUE(fm.tags.empty());
  EXPECT_EQ(fm.cover, "img.png");
  EXPECT_EQ(fm.aliases, Strings{"A"});
  EXPECT_EQ(fm.created, 1700000000);
  EXPECT_EQ(fm.updated, std::nullopt);
}

// An empty text is a value and differs from a missing one: id: '' gives "", while id: 42 gives
// nothing.
TEST(SplitFrontmatter, FieldsOfTheWrongTypeStayEmpty) {
  struct Case {
    std::string yaml;
    std::optional<std::string> id;
    std::optional<std::string> cover;
  } cases[] = {
      {"id: 42", std::nullopt, std::nullopt},
      {"id: ''", "", std::nullopt},
      {"id: [a]\ncover: {a: 1}", std::nullopt, std::nullopt},
      {"cover: ''", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const auto fm = split_frontmatter(cat("---\n", c.yaml, "\n---\n")).frontmatter;
    EXPECT_EQ(fm.id, c.id);
    EXPECT_EQ(fm.cover, c.cover);
  }
}

// Expected lists are in byte order: Y comes before x, and ASCII comes before the multi-byte
// characters. In a list, 2024 is dropped because YAML makes it a number, and a bare 42 is dropped
// for the same reason.
TEST(SplitFrontmatter, Tags) {
  struct Case {
    std::string value;
    Strings tags;
  } cases[] = {
      {"a, b c", {"a", "b", "c"}},
      {"'#x #x Y'", {"Y", "x"}},
      {"'a;b'", {}},
      {"[2024, foo]", {"foo"}},
      {"['#', '  ', x]", {"x"}},
      {"\"a\\tb c\"", {"c"}},  // a tab is no separator, so "a<TAB>b" is rejected whole
      {"[' ##work ', 'x y', 'a:b', 'a#b', [n], {k: v}, true]", {"work"}},
      {"[Über, 日本, x_1/y.z-w, '²']", {"x_1/y.z-w", "²", "Über", "日本"}},
      {"42", {}},
      {"{a: b}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(split_frontmatter(cat("---\ntags: ", c.value, "\n---\n")).frontmatter.tags, c.tags);
  }
}

// The ideographic space U+3000 is trimmed from the start, whereas U+200B inside a tag is no tag
// character and rejects it whole.
TEST(NormalizeTag, Table) {
  struct Case {
    std::string raw;
    std::string tag;
  } cases[] = {
      {"work", "work"},       {"##work", "work"},  {" #Work ", "Work"}, {"#", ""},
      {"", ""},               {"a b", ""},         {"a,b", ""},         {"a:b", ""},
      {"a#b", ""},            {"-./_", "-./_"},    {"\u3000x", "x"},    {"Ⅻ", "Ⅻ"},
      {"x\u200By", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(normalize_tag(c.raw), c.tag);
  }
}

// In contrast to tags, the order of first appearance is kept and text is not split, so 'A, B'
// stays one entry. Comparison is case-sensitive: b and B both remain.
TEST(FrontmatterStringList, Table) {
  struct Case {
    std::string value;
    Strings list;
  } cases[] = {
      {"' A '", {"A"}},
      {"[A, A, ' ', B]", {"A", "B"}},
      {"'A, B'", {"A, B"}},
      {"[b, a, B]", {"b", "a", "B"}},
      {"[1, [x], y]", {"y"}},
      {"'  '", {}},
      {"7", {}},
      {"~", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(split_frontmatter(cat("---\naliases: ", c.value, "\n---\n")).frontmatter.aliases, c.list);
  }
  // A missing key arrives as a null pointer and gives an empty list.
  EXPECT_TRUE(frontmatter_string_list(nullptr).empty());
}

// 1709251200 is midnight UTC on 2024-03-01, the base for the time cases. An offset of +02:00
// leaves 8 hours of the 10, while -00:30 adds 1800 seconds. The leap second gives the same result
// as 23:59:59.
TEST(FrontmatterTimestamp, Table) {
  struct Case {
    std::string value;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"2024-03-01", 1709251200},
      {"2024-03-01T10:00:00+02:00", 1709251200 + 8 * 3600},
      {"2024-03-01t10:00:00.999z", 1709251200 + 10 * 3600},
      {"2024-03-01 10:00:00Z", 1709251200 + 10 * 3600},
      {"2024-03-01T10:00:00-00:30", 1709251200 + 10 * 3600 + 1800},
      {"2016-12-31T23:59:60Z", 1483228799},
      {"2024-03-01 10:00:00", std::nullopt},
      {"2024-03-01T10:00Z", std::nullopt},
      {"2024-03-01T10:00:00+0200", std::nullopt},
      {"2024-03-01T24:00:00Z", std::nullopt},
      {"'2024-03-01 '", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2024-02-29", 1709164800},
      {"1969-12-31", -86400},
      {"1970-01-01", 0},
      {"0001-01-01", -62135596800},
      {"99999999-01-01", std::nullopt},
      {"1700000000", 1700000000},
      {"-5", -5},
      {"9223372036854775807", 9223372036854775807},
      {"9223372036854775808", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"'1700000000'", std::nullopt},
      {"true", std::nullopt},
      {"[2024-03-01]", std::nullopt},
      {"~", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto fm = split_frontmatter(cat("---\ncreated: ", c.value, "\nupdated: ", c.value, "\n---\n")).frontmatter;
    EXPECT_EQ(fm.created, c.seconds);
    EXPECT_EQ(fm.updated, c.seconds);
  }
  EXPECT_EQ(frontmatter_timestamp(nullptr), std::nullopt);
}

}  // namespace
}  // namespace velloran::core
