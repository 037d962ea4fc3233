/*
 * Checks how a one-line search query turns into filters, a sort order and a limit, and which
 * message a malformed one produces. Most tests walk a table: each row goes through parse_query,
 * parse_query_date or split_query, and the result is compared with an expected value built by the
 * small helpers text and cmp. filters_of and error_of wrap parse_query for the success and the
 * failure side, and PrintTo makes a mismatch readable. The tests share constants and helpers but
 * no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "query/query.h"

namespace velloran::query {

// Readable failure output for filters.
void PrintTo(const Filter& f, std::ostream* os) {
  // Indexed by the integer value of the filter kind, so the names have to stand in the order in
  // which the enum declares its values. A reordered or extended enum needs the same change here,
  // or failures print the wrong name or read past the array.
  static constexpr const char* kinds[] = {"Tag",  "Folder",  "Path",  "Title", "Text",
                                          "Created", "Updated", "Words", "Links"};
  // Indexed by the operator's integer value in the same way, so this order is tied to the enum
  // too.
  static constexpr const char* ops[] = {">", "<", ">=", "<="};
  *os << kinds[static_cast<int>(f.kind)];
  // A comparison prints like Words>3 and any other filter like Tag'x'. The quotes make an empty
  // payload or one with outer spaces visible in a failure message.
  if (f.is_comparison()) {
    *os << ops[static_cast<int>(f.op)] << f.value;
  } else {
    *os << "'" << f.text << "'";
  }
}

namespace {

// Milliseconds in a day: 24 * 60 * 60 * 1000.
constexpr std::int64_t kDay = 86'400'000;
// Midnight UTC of that day in Unix milliseconds: 19,723 days after 1970-01-01, times kDay.
constexpr std::int64_t k2024_01_01 = 1'704'067'200'000;

Filter text(FilterKind kind, std::string s) { return Filter::with_text(kind, std::move(s)); }
Filter cmp(FilterKind kind, CompareOp op, std::int64_t v) { return Filter::compare(kind, op, v); }

// Uses EXPECT because gtest's ASSERT macros return without a value and so need a void function.
// After a failed parse the empty list keeps the dereference from happening, and the caller's
// comparison still runs.
std::vector<Filter> filters_of(std::string_view line) {
  auto q = parse_query(line);
  EXPECT_TRUE(q.has_value()) << line << ": " << (q ? "" : q.error());
  return q ? q->filters : std::vector<Filter>{};
}

// The counterpart for queries that must fail. An unexpected success is reported here and yields an
// empty string, so error() is not called on a result that holds a value.
std::string error_of(std::string_view line) {
  auto q = parse_query(line);
  EXPECT_FALSE(q.has_value()) << line;
  return q ? std::string() : q.error();
}

// Plain words become Text filters, so the tokens of a line show up as their payloads.
TEST(QueryTokens, SplitOnWhiteSpaceOutsideQuotes) {
  struct Case {
    std::string line;
    std::vector<std::string> tokens;
  } cases[] = {
      {"", {}},
      {" \t\r\n\v\f ", {}},
      {"a b", {"a", "b"}},
      {"  a   b  ", {"a", "b"}},
      {"a\xE3\x80\x80" "b", {"a", "b"}},         // U+3000 ideographic space
      {"a\xC2\xA0" "b\xC2\x85" "c", {"a", "b", "c"}},  // U+00A0, U+0085
      {"a\xE2\x80\xA8" "b\xE2\x80\xAF" "c", {"a", "b", "c"}},  // U+2028, U+202F
      {"a\xE2\x80\x8B" "b", {"a\xE2\x80\x8B" "b"}},  // U+200B is not White_Space
      {"\"machine learning\"", {"machine learning"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"x \"\" y", {"x", "", "y"}},
      {"a\"\"b", {"ab"}},
      {"\"unclosed  to the end", {"unclosed  to the end"}},
      {"\"a\xE3\x80\x80" "b\"", {"a\xE3\x80\x80" "b"}},  // white space kept inside quotes
      {"\xE6\x97\xA5\xE6\x9C\xAC \xE3\x83\xA1\xE3\x83\xA2", {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE3\x83\xA1\xE3\x83\xA2"}},
      {"Mixed CASE", {"Mixed", "CASE"}},
  };
  for (const auto& c : cases) {
    // One Text filter per expected token, in order. An empty token counts as well: the row with a
    // quoted empty string between x and y demands three filters, the middle one with an empty
    // payload.
    std::vector<Filter> expected;
    for (const auto& t : c.tokens) expected.push_back(text(FilterKind::Text, t));
    EXPECT_EQ(filters_of(c.line), expected) << c.line;
  }
}

TEST(QueryTokens, EmptyLineIsTheEmptyQuery) {
  for (std::string_view line : {"", "   ", "\t\n\xE3\x80\x80"}) {
    auto q = parse_query(line);
    ASSERT_TRUE(q.has_value());
    // Comparing with a default Query covers the sort and the limit as well as the filters.
    EXPECT_EQ(*q, Query{}) << line;
  }
}

TEST(QueryComparisons, KeywordOperatorValue) {
  using enum FilterKind;
  using enum CompareOp;
  // The keyword matches in any letter case and the value becomes a number or a UTC midnight, so
  // 1969-12-31 gives -kDay. The two 64-bit limits are accepted here, while QueryErrors has the
  // values one step beyond them. In the KELVIN SIGN row the value starts at byte 6 of the
  // lower-cased token but at byte 8 of the original, so an offset from one does not fit the other.
  struct Case {
    std::string token;
    Filter filter;
  } cases[] = {
      {"created>=2024-01-01", cmp(Created, Ge, k2024_01_01)},
      {"UPDATED<2024-01-02", cmp(Updated, Lt, k2024_01_01 + kDay)},
      {"Created<=1970-01-01", cmp(Created, Le, 0)},
      {"updated>1969-12-31", cmp(Updated, Gt, -kDay)},
      {"words>-5", cmp(Words, Gt, -5)},
      {"links<=+3", cmp(Links, Le, 3)},
      {"WoRdS>=10", cmp(Words, Ge, 10)},
      {"words<9223372036854775807", cmp(Words, Lt, INT64_MAX)},
      {"links>-9223372036854775808", cmp(Links, Gt, INT64_MIN)},
      {"\"created> 2024-01-01 \"", cmp(Created, Gt, k2024_01_01)},  // value trimmed
      {"\"words >3\"", text(Text, "words >3")},                        // operator must follow
      // KELVIN SIGN lower-cases to a one-byte "k": the value is still found after "links>".
      {"LIN\xE2\x84\xAAS>5", cmp(Links, Gt, 5)},
      // Not comparisons: no operator right after the keyword, or nothing after it.
      {"created", text(Text, "created")},
      {"created:2024-01-01", text(Text, "created:2024-01-01")},
      {"createdat>1", text(Text, "createdat>1")},
      {"created=2024-01-01", text(Text, "created=2024-01-01")},
      {"word>3", text(Text, "word>3")},
  };
  for (const auto& c : cases) {
    // Comparing with a one-element list also fails if a token splits in two or yields no filter.
    EXPECT_EQ(filters_of(c.token), std::vector<Filter>{c.filter}) << c.token;
  }
}

TEST(QueryDates, MidnightUtcAndInvalidDays) {
  // An empty ms marks a text that must be rejected. Offsets count from the first of January: 29
  // February 2024 is 31 + 28 = 59 days later. The year 2000 has a 29 February and 1900 has none,
  // because a century year is a leap year only when 400 divides it.
  struct Case {
    std::string in;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"2024-01-01", k2024_01_01},
      {"1970-01-01", 0},
      {"1969-12-31", -kDay},
      {"2024-02-29", k2024_01_01 + 59 * kDay},
      {"2000-02-29", 951'782'400'000},
      {"0000-01-01", -62'167'219'200'000},
      {"9999-12-31", 253'402'214'400'000},
      {" 2024-01-01\t", k2024_01_01},
      {"2024-1-5", k2024_01_01 + 4 * kDay},  // one-digit month and day are read too
      {"1900-02-29", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2024-04-31", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-01-00", std::nullopt},
      {"2024-01-001", std::nullopt},
      {"24-01-01", std::nullopt},
      {"+2024-01-01", std::nullopt},
      {"2024/01/01", std::nullopt},
      {"2024-01-01T00:00", std::nullopt},
      {"2024-01-", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_query_date(c.in);
    if (c.ms) {
      // Has to be an ASSERT, since the next line dereferences the result.
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error();
      EXPECT_EQ(*got, *c.ms) << c.in;
    } else {
      ASSERT_FALSE(got.has_value()) << c.in;
      // The message quotes the text as given, untrimmed.
      EXPECT_EQ(got.error(), "日付は YYYY-MM-DD 形式: '" + c.in + "'");
    }
  }
}

TEST(QueryKeyValue, FiltersAndFreeText) {
  using enum FilterKind;
  // The first colon separates key and value, so tag:a:b keeps a:b. Keys match in any letter case
  // while values keep theirs, leading # signs are dropped from a tag, and an unknown or empty key
  // leaves the whole token as free text.
  struct Case {
    std::string token;
    Filter filter;
  } cases[] = {
      {"tag:#Recipes", text(Tag, "Recipes")},
      {"tag:##a", text(Tag, "a")},
      {"TAG:recipes", text(Tag, "recipes")},
      {"tag:a:b", text(Tag, "a:b")},
      {"\"tag: #x \"", text(Tag, "x")},
      {"Folder:Projects", text(Folder, "Projects")},
      {"folder:", text(Folder, "")},
      {"path:Daily/2024", text(Path, "Daily/2024")},
      {"title:", text(Title, "")},
      {"\"title:my notes\"", text(Title, "my notes")},
      {"title:\"my notes\"", text(Title, "my notes")},
      {"\"tag:foo\"", text(Tag, "foo")},  // quoting groups; it does not make free text
      {"foo:bar", text(Text, "foo:bar")},
      {":x", text(Text, ":x")},
      {"Machine", text(Text, "Machine")},
      {"\" spaced out \"", text(Text, " spaced out ")},  // free text is not trimmed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filters_of(c.token), std::vector<Filter>{c.filter}) << c.token;
  }
}

TEST(QueryKeyValue, FiltersKeepTokenOrder) {
  using enum FilterKind;
  // Seven tokens give five filters: sort and limit set their own fields, and the quoted empty
  // token at the end still counts as an empty Text filter.
  EXPECT_EQ(filters_of("tag:a beta folder:c sort:title words<3 limit:4 \"\""),
            (std::vector<Filter>{text(Tag, "a"), text(Text, "beta"), text(Folder, "c"),
                                 cmp(Words, CompareOp::Lt, 3), text(Text, "")}));
}

TEST(QuerySortForm, KeyAndDirection) {
  struct Case {
    std::string line;
    // The second member is true when the key has a leading minus.
    Sort sort;
  } cases[] = {
      {"sort:title", {SortKey::Title, false}},
      {"SORT:TITLE", {SortKey::Title, false}},
      {"sort:-Title", {SortKey::Title, true}},
      {"sort:created", {SortKey::Created, false}},
      {"sort:-updated", {SortKey::Updated, true}},
      {"sort:words", {SortKey::Words, false}},
      {"sort:-links", {SortKey::Links, true}},
      {"\"sort: -words \"", {SortKey::Words, true}},
      {"sort:updated sort:-words", {SortKey::Words, true}},  // the last one counts
  };
  for (const auto& c : cases) {
    auto q = parse_query(c.line);
    ASSERT_TRUE(q.has_value()) << c.line;
    EXPECT_EQ(q->sort, c.sort) << c.line;
    // A sort token must not leave a filter behind, neither as free text nor as a key.
    EXPECT_TRUE(q->filters.empty()) << c.line;
  }
}

TEST(QueryLimitForm, UnsignedDecimal) {
  // One plus sign and leading zeros are accepted, and the largest value is 2^64 - 1. Signs and
  // sizes beyond that are in QueryErrors.
  struct Case {
    std::string line;
    std::uint64_t limit;
  } cases[] = {
      {"limit:0", 0},
      {"limit:+3", 3},
      {"LIMIT:007", 7},
      {"limit:18446744073709551615", UINT64_MAX},
      {"limit:5 limit:2", 2},  // the last one counts
  };
  for (const auto& c : cases) {
    auto q = parse_query(c.line);
    ASSERT_TRUE(q.has_value()) << c.line;
    EXPECT_EQ(q->limit, c.limit) << c.line;
  }
}

TEST(QueryErrors, MessagesNameTheOffendingValue) {
  // The quoted value is what remains after trimming. A sort key is shown lower-cased and without
  // its first minus, so --title is reported as -title, whereas a bad number keeps its letters as
  // typed, as in Ten. The number rows include the values one past each end of the signed 64-bit
  // range.
  struct Case {
    std::string line;
    std::string message;
  } cases[] = {
      {"created>=2024-02-30", "日付は YYYY-MM-DD 形式: '2024-02-30'"},
      {"created>", "日付は YYYY-MM-DD 形式: ''"},
      {"\"updated< yesterday \"", "日付は YYYY-MM-DD 形式: 'yesterday'"},
      {"created>>2024-01-01", "日付は YYYY-MM-DD 形式: '>2024-01-01'"},
      {"words>=", "words の値は数値: ''"},
      {"words>1.5", "words の値は数値: '1.5'"},
      {"words>+-5", "words の値は数値: '+-5'"},
      {"words<9223372036854775808", "words の値は数値: '9223372036854775808'"},
      {"WORDS>Ten", "words の値は数値: 'Ten'"},
      {"links>+", "links の値は数値: '+'"},
      {"links<-9223372036854775809", "links の値は数値: '-9223372036854775809'"},
      {"sort:-", "sort は created/updated/title/words/links のいずれか: ''"},
      {"sort:", "sort は created/updated/title/words/links のいずれか: ''"},
      {"sort:Name", "sort は created/updated/title/words/links のいずれか: 'name'"},
      {"sort:--title", "sort は created/updated/title/words/links のいずれか: '-title'"},
      {"limit:-1", "limit は数値: '-1'"},
      {"limit:-0", "limit は数値: '-0'"},
      {"limit:", "limit は数値: ''"},
      {"limit:++3", "limit は数値: '++3'"},
      {"limit:3x", "limit は数値: '3x'"},
      {"limit:99999999999999999999", "limit は数値: '99999999999999999999'"},
      // The first malformed token decides; an earlier valid token does not rescue the query.
      {"sort:title sort:bogus limit:-1", "sort は created/updated/title/words/links のいずれか: 'bogus'"},
      {"tag:a words>x created>nope", "words の値は数値: 'x'"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.line), c.message) << c.line;
}

TEST(QuerySplit, FreeTextAndStructuredRest) {
  using enum FilterKind;
  // Text payloads are joined by one space even when a payload is empty: an empty token followed by
  // a gives a space and then a. The other filters stay in rest in their original order.
  struct Case {
    std::string line;
    std::string free_text;
    std::vector<Filter> rest;
  } cases[] = {
      {"", "", {}},
      {"alpha tag:x beta", "alpha beta", {text(Tag, "x")}},
      {"\"machine learning\" folder:ai words>3", "machine learning",
       {text(Folder, "ai"), cmp(Words, CompareOp::Gt, 3)}},
      {"\"\" a", " a", {}},
      {"tag:x path:y", "", {text(Tag, "x"), text(Path, "y")}},
  };
  for (const auto& c : cases) {
    auto q = parse_query(c.line);
    ASSERT_TRUE(q.has_value()) << c.line;
    auto [free_text, rest] = split_query(*q);
    EXPECT_EQ(free_text, c.free_text) << c.line;
    EXPECT_EQ(rest.filters, c.rest) << c.line;
  }
  // Sort and limit stand between the two words here, to show that they travel with rest and leave
  // no gap in the free text.
  auto q = parse_query("a sort:-title limit:3 b");
  ASSERT_TRUE(q.has_value());
  auto [free_text, rest] = split_query(*q);
  EXPECT_EQ(free_text, "a b");
  EXPECT_EQ(rest, (Query{{}, Sort{SortKey::Title, true}, 3}));
}

}  // namespace
}  // namespace velloran::query
