// Unicode text helpers over ICU: normalisation, full case mapping, White_Space, UTF-8
// validation and decoding. All texts are UTF-8; "characters" are Unicode scalar values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velloran::base {

// Normalisation forms. Invalid UTF-8 sequences are replaced with U+FFFD first.
std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
bool is_nfc(std::string_view text);

// Full Unicode lower-casing (root locale): U+0130 becomes "i" followed by U+0307.
std::string to_lower(std::string_view text);
// Lower-cases ASCII letters only; every other byte is kept.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// The Unicode White_Space property (25 code points).
bool is_white_space(char32_t c);
// Removes leading and trailing White_Space characters.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// UTF-8.
bool is_valid_utf8(std::string_view bytes);
// Replaces every invalid sequence with U+FFFD (lossy conversion).
std::string to_valid_utf8(std::string_view bytes);

struct Decoded {
  char32_t code_point;  // U+FFFD for an invalid sequence
  std::size_t length;   // bytes consumed (at least 1)
};
// Decodes one character starting at `pos`; `pos` must be < text.size().
Decoded decode_utf8(std::string_view text, std::size_t pos);
void append_utf8(std::string& out, char32_t code_point);

// Number of characters (scalar values) in valid UTF-8 text.
std::size_t char_count(std::string_view text);
// The first `n` characters of valid UTF-8 text (all of it when shorter).
std::string_view take_chars(std::string_view text, std::size_t n);
// Byte offset of the character boundary at or before `pos`.
std::size_t floor_char_boundary(std::string_view text, std::size_t pos);

}  // namespace velloran::base
