/*
 * Pins down the exact text of the note JSON helpers and the reading of date filters. The JSON
 * tests start from one sample note, change single fields and compare whole strings, so key order
 * counts as well as values; the text writer is held against the serialised value instead of
 * against fixed text. The date tests set the process's time zone through a fixture that puts the
 * old one back, because local midnight depends on it.
 */
#include "mcp/note_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace velloran::mcp {
namespace {

// Tags are empty and updated_at ends in 999 milliseconds, so the expected text also shows an empty
// array and a dropped fraction. The id is set but is not part of the JSON.
NoteMeta sample() {
  return NoteMeta{.id = std::string("01J"),
                  .path = std::string("a/b.md"),
                  .title = std::string("B"),
                  .excerpt = std::string("ex"),
                  .tags = {},
                  .created_at = 0,
                  .updated_at = 1700000000999,
                  .word_count = 3,
                  .backlink_count = 1,
                  .starred = true};
}

TEST(NoteJson, KeysInOrderAndOptionalMembers) {
  EXPECT_EQ(dump_compact(note_json(sample())),
            R"({"path":"a/b.md","title":"B","excerpt":"ex","tags":[],"created_at":"1970-01-01T00:00:00Z",)"
            R"("updated_at":"2023-11-14T22:13:20Z","word_count":3,"backlink_count":1,"starred":true})");
  // An empty snippet is left out, while a single space is content and stays.
  EXPECT_FALSE(note_json(sample(), "").contains("snippet"));
  EXPECT_EQ(note_json(sample(), " ")["snippet"], " ");

  struct Case {
    float similarity;
    const char* written;
  };
  // The values sit around the rounding steps: 0.0004 falls to 0.0, 0.99951 rises to 1.0, and
  // 0.81249 and 0.8125 part at the half. Whole results keep their ".0", and NaN and infinity
  // become null.
  const Case cases[] = {{0.0004f, "0.0"}, {0.99951f, "1.0"}, {0.81249f, "0.812"}, {0.8125f, "0.813"},
                        {-0.5f, "-0.5"},  {std::nanf(""), "null"}, {std::numeric_limits<float>::infinity(), "null"}};
  for (const auto& c : cases) {
    EXPECT_EQ(dump_compact(note_json(sample(), std::nullopt, c.similarity)["similarity"]), c.written) << c.similarity;
  }
  NoteMeta tagged = sample();
  // Tags are neither sorted nor made unique on the way into the JSON.
  tagged.tags = {"b", "a", "b"};
  EXPECT_EQ(dump_compact(note_json(tagged)["tags"]), R"(["b","a","b"])");
}

// The text writer and the value's serialisation must agree byte for byte on every text,
// ill-formed UTF-8 included.
TEST(NoteJson, WrittenAsTextLikeTheValue) {
  // Covers the empty text, characters that need escapes, valid sequences of two, three and four
  // bytes, and several kinds of ill-formed UTF-8. The NUL is added as a std::string of length 1
  // because a literal converted from a char pointer would end there.
  const std::string texts[] = {
      "",
      "plain words",
      "quote \" backslash \\ slash /",
      std::string("controls \b\t\n\f\r \x01\x1f\x7f end ") + std::string(1, '\0') + "nul",
      "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xe2\x80\xa8",
      "lone \xc3 lead",
      "stray \x80 tail",
      "overlong \xc0\xaf and \xe0\x80\xaf",
      "surrogate \xed\xa0\x80",
      "too high \xf4\x90\x80\x80",
      "cut at the end \xe6\x97",
  };
  for (const std::string& t : texts) {
    // The string writer is compared alone first, so that a difference in escaping shows up before
    // the whole note is compared.
    std::string written;
    append_json_string(written, t);
    EXPECT_EQ(written, dump_compact(Json(t))) << t;

    NoteMeta m = sample();
    m.path = m.title = m.excerpt = t;
    // Two tags make the writer place a comma between elements, which the sample's empty list does
    // not.
    m.tags = {t, "x"};
    m.created_at = -62198755200001;  // before year 0: a signed year
    m.backlink_count = -1;
    m.starred = false;
    // Runs the member left out, the text under test and a plain snippet through both forms.
    for (const std::string& snippet : {std::string(), t, std::string("s")}) {
      std::string note;
      append_note_json(note, m, snippet);
      EXPECT_EQ(note, dump_compact(note_json(m, snippet))) << t << " / " << snippet;
    }
  }
}

TEST(NoteJson, TimesInUtcWholeSeconds) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  // The negative values show that fractions round down and not towards zero: -1 belongs to the
  // last second of 1969. The later rows step over the edges of the four-digit years and of the
  // supported range, one millisecond apart at each end of that range, and finish with the extremes
  // of the 64-bit type.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {999, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {-1000, "1969-12-31T23:59:59Z"},
      {1700000000999, "2023-11-14T22:13:20Z"},
      {951782400000, "2000-02-29T00:00:00Z"},
      {253402300800000, "+10000-01-01T00:00:00Z"},
      {-62167219201000, "-0001-12-31T23:59:59Z"},
      {8210266876799999, "+262142-12-31T23:59:59Z"},
      {8210266876800000, ""},
      {-8334601228800000, "-262143-01-01T00:00:00Z"},
      {-8334601228800001, ""},
      {std::numeric_limits<std::int64_t>::max(), ""},
      {std::numeric_limits<std::int64_t>::min(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ms_to_rfc3339(c.ms), c.text) << c.ms;
}

TEST(NoteJson, PlaceholdersAndNames) {
  EXPECT_EQ(sql_placeholders(0), "");
  EXPECT_EQ(sql_placeholders(1), "?");
  EXPECT_EQ(sql_placeholders(3), "?,?,?");
  // The last slash is cut before the suffix, so "a/.md" leaves nothing. ".markdown" and ".MD" are
  // not the suffix.
  const std::pair<const char*, const char*> names[] = {
      {"folder/Note.md", "Note"}, {"Note.markdown", "Note.markdown"}, {"a/.md", ""},
      {"dir/", ""},               {"N.MD", "N.MD"},                   {"x.md.md", "x.md"}};
  for (const auto& [path, name] : names) EXPECT_EQ(note_name_from_path(path), name) << path;
}

class DateFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string, since the pointer from getenv need not survive the setenv in use_zone.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    // A variable that was not set is removed again rather than set to something, so later tests in
    // the process see the environment they started with.
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void use_zone(const char* tz) {
    setenv("TZ", tz, 1);
    // The C library has to reread TZ here: localtime_r, unlike mktime, is not required to do so by
    // itself.
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(DateFilter, DateTimesAndDates) {
  // POSIX offsets count westwards, so -9 means nine hours ahead of UTC.
  use_zone("JST-9");  // POSIX rules: no time-zone database needed
  const std::int64_t may1_utc = 1714521600000;  // 2024-05-01T00:00:00Z
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  // The first three rows name one instant in different spellings. A bare date is nine hours
  // earlier, at 15:00 UTC on 30 April, and four fraction digits are cut to 999 milliseconds, not
  // rounded up.
  const Case cases[] = {
      {"2024-05-01T00:00:00Z", may1_utc},
      {"2024-05-01T09:00:00+09:00", may1_utc},
      {"2024-05-01t00:00:00z", may1_utc},
      {"2024-05-01 00:00:00.9999Z", may1_utc + 999},
      {"  2024-05-01  ", may1_utc - 9 * 3600 * 1000},  // local midnight in Tokyo
      {"2024-5-1", may1_utc - 9 * 3600 * 1000},
      {"2024-05-01T12:00:00", std::nullopt},
      {"2024/05/01", std::nullopt},
      {"", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_date_filter(c.text), c.ms) << c.text;
}

TEST_F(DateFilter, LocalMidnightThatDoesNotExistOrOccursTwice) {
  // Clocks jumped from 00:00 to 01:00: there was no local midnight.
  use_zone("BRT3BRST,M11.1.0/0,M2.3.0/0");
  // Read as standard time, midnight comes back as 01:00; read as summer time, as 23:00 of the day
  // before. Both fail the round trip.
  EXPECT_EQ(parse_date_filter("2018-11-04"), std::nullopt);
  // Clocks went back from 01:00 to 00:00: midnight came twice, the earlier one counts.
  use_zone("CST5CDT,M3.2.0/0,M11.1.0/1");
  // The expected value is 04:00 UTC, midnight in summer time at four hours behind; the second
  // midnight is at 05:00 UTC.
  EXPECT_EQ(parse_date_filter("2021-11-07"), std::optional<std::int64_t>(1636257600000));
  // The day before is ordinary.
  EXPECT_EQ(parse_date_filter("2021-11-06"), std::optional<std::int64_t>(1636257600000 - 86400000));
}

}  // namespace
}  // namespace velloran::mcp
