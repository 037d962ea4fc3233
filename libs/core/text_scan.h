// Small character-level helpers shared by the text pipeline's scans (parser, chunker, full-text
// preparation): stepping through UTF-8, White_Space, and counting white-space-separated words.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/unicode.h"

namespace velloran::core::text {

// One character at `pos` (< text.size()); ASCII without a call into the decoder.
inline base::Decoded next_char(std::string_view text, std::size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return {b, 1};
  return base::decode_utf8(text, pos);
}

// The Unicode White_Space property.
inline bool is_white(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return base::is_white_space(c);
}

// Maximal runs of characters that are not white space.
inline std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = next_char(text, pos);
    const bool white = is_white(d.code_point);
    if (!white && !in_word) ++words;
    in_word = !white;
    pos += d.length;
  }
  return words;
}

}  // namespace velloran::core::text
