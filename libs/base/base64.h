// Standard base64 (RFC 4648 alphabet "A-Z a-z 0-9 + /") with strict decoding: padding to a
// multiple of four characters is required, unused bits of the last symbol must be zero, and no
// character outside the alphabet (white space, URL-safe "-" and "_") is skipped.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velloran::base {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// A decoding failure; `to_string()` is the display text, one of
//   "Invalid symbol {byte}, offset {offset}."       a byte outside the alphabet, or a misplaced "="
//   "Invalid input length: {n}"                     a final group of a single symbol
//   "Invalid last symbol {byte}, offset {offset}."  the last symbol carries non-zero unused bits
//   "Invalid padding"                               missing or surplus "="
struct Base64Error {
  enum class Kind { InvalidByte, InvalidLength, InvalidLastSymbol, InvalidPadding };
  Kind kind;
  std::size_t offset = 0;  // the offset of the bad byte, or the length for InvalidLength
  std::uint8_t byte = 0;

  std::string to_string() const;
  bool operator==(const Base64Error&) const = default;
};

Result<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);

}  // namespace velloran::base
