/*
 * Round-trips data through base64_encode and base64_decode, then feeds the decoder malformed text
 * and compares the exact error message for each input.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velloran::base {
namespace {

std::string as_text(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

TEST(Base64, RfcVectorsRoundTrip) {
  // The last case is there for the two symbols that are not letters or digits: the bits of FB FF
  // FE split into 62, 63, 63, 62, which is "+//+".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xfe", 3), "+//+"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded) << plain;
    auto back = base64_decode(encoded);
    // ASSERT ends the test here, because the next line dereferences the result.
    ASSERT_TRUE(back.has_value()) << encoded << ": " << back.error().to_string();
    EXPECT_EQ(as_text(*back), plain);
  }
}

TEST(Base64, AllByteValuesRoundTripAtEveryLength) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 300; ++i) {
    auto back = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(back.has_value()) << i;
    EXPECT_EQ(*back, bytes);
    // The check runs before the push, so lengths 0 to 299 are tested. 131 is odd, so the first 256
    // values of i give 256 different bytes.
    bytes.push_back(static_cast<std::uint8_t>(i * 131 + 7));
  }
}

TEST(Base64, StrictDecodingErrors) {
  // The messages show the byte in decimal, 61 being "=". "Zg===" fails at offset 2 because its
  // first four characters are not the tail and may hold data only. In "Zh==" the "h" is 33, binary
  // 100001, whose low four bits belong to no output byte.
  const std::pair<std::string, std::string> cases[] = {
      // missing or surplus padding
      {"Zg", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      {"Zg===", "Invalid symbol 61, offset 2."},
      // a single symbol in the last group
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      // padding in the wrong place
      {"====", "Invalid symbol 61, offset 0."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"Zg=A", "Invalid symbol 61, offset 2."},
      {"Zg==Zm9v", "Invalid symbol 61, offset 2."},
      // characters outside the standard alphabet are never skipped
      {"Zm-v", "Invalid symbol 45, offset 2."},
      {"Zm_v", "Invalid symbol 95, offset 2."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {" Zm9v", "Invalid symbol 32, offset 0."},
      {"Zm9v Zm9v", "Invalid symbol 32, offset 4."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      // unused bits of the last symbol must be zero
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& [input, message] : cases) {
    auto r = base64_decode(input);
    ASSERT_FALSE(r.has_value()) << input;
    EXPECT_EQ(r.error().to_string(), message) << input;
  }
}

}  // namespace
}  // namespace velloran::base
