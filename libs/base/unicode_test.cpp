/*
 * Checks the helpers of base/unicode.h on UTF-8 whose non-ASCII characters are mostly written as
 * escaped bytes, so a row shows the exact encoding that goes in and comes out. The tests cover
 * normal forms, lower-casing, white space, trimming and the repair or measuring of UTF-8. Each
 * test stands alone, and the last one closes a loop by decoding what append_utf8 has just encoded.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

namespace velloran::base {
namespace {

TEST(Unicode, NormalisationForms) {
  const std::string composed = "\xC3\xA9";     // é
  const std::string decomposed = "e\xCC\x81";  // e + combining acute
  EXPECT_EQ(nfc(decomposed), composed);
  EXPECT_EQ(nfd(composed), decomposed);
  EXPECT_EQ(nfc("plain ascii"), "plain ascii");
  EXPECT_TRUE(is_nfc(composed));
  EXPECT_FALSE(is_nfc(decomposed));
  // Invalid bytes become U+FFFD rather than vanishing.
  EXPECT_EQ(nfc("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(Unicode, FullLowerCase) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ABC", "abc"},
      {"\xC4\xB0", "i\xCC\x87"},                  // U+0130 -> i + U+0307 (full mapping)
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},   // ΣΑ -> σα
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},           // fullwidth A -> fullwidth a
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},  // 日本 unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
  // The two bytes of U+0130 pass through untouched and only the X changes, whereas to_lower above
  // turns the same character into three bytes.
  EXPECT_EQ(ascii_lower("\xC4\xB0X"), "\xC4\xB0x");
  EXPECT_TRUE(ascii_iequals("Notes.MD", "notes.md"));
  EXPECT_FALSE(ascii_iequals("a", "ab"));
}

TEST(Unicode, WhiteSpaceHasTheTwentyFiveCodePoints) {
  int count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not Unicode scalar values, so the count runs over the two ranges around them.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (is_white_space(c)) ++count;
  }
  EXPECT_EQ(count, 25);
  EXPECT_TRUE(is_white_space(0x3000));   // ideographic space
  EXPECT_TRUE(is_white_space(0x85));     // next line
  EXPECT_FALSE(is_white_space(0x200B));  // zero width space is not White_Space
  EXPECT_FALSE(is_white_space(0xFEFF));
}

TEST(Unicode, Trim) {
  EXPECT_EQ(trim("\xE3\x80\x80 a b\t\n"), "a b");
  EXPECT_EQ(trim_start("  x "), "x ");
  EXPECT_EQ(trim_end("  x "), "  x");
  // U+00A0, the no-break space, counts as white space too, so nothing is left.
  EXPECT_EQ(trim(" \xC2\xA0 "), "");
  EXPECT_EQ(trim(""), "");
}

TEST(Unicode, Utf8Helpers) {
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_EQ(to_valid_utf8("a\xC3z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(char_count("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(take_chars("a\xC3\xA9z", 2), "a\xC3\xA9");
  EXPECT_EQ(take_chars("ab", 5), "ab");
  // The é fills bytes 1 and 2, so offset 2 falls inside it and moves back to 1.
  EXPECT_EQ(floor_char_boundary("a\xC3\xA9", 2), 1u);
  std::string out;
  for (char32_t c : {U'a', U'\u00E9', U'\u65E5', U'\U0001F600'}) append_utf8(out, c);
  EXPECT_EQ(out, "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80");
  std::size_t pos = 0;
  std::u32string back;
  while (pos < out.size()) {
    auto d = decode_utf8(out, pos);
    back.push_back(d.code_point);
    // The lengths 1, 2, 3 and 4 bring pos to 10, the size of out; a length of 0 would never end
    // the loop.
    pos += d.length;
  }
  EXPECT_EQ(back, U"a\u00E9\u65E5\U0001F600");
}

}  // namespace
}  // namespace velloran::base
