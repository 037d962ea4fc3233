// Crockford base32 (alphabet "0123456789ABCDEFGHJKMNPQRSTVWXYZ", no fill characters): the
// text form of data-folder ids and ULIDs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velloran::base {

inline constexpr std::string_view kCrockfordAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Encodes the bytes in groups of 5 (40 bits, 8 characters), each group read as a big-endian
// bit string, 5 bits per character, most significant first. A short last group is completed
// with zero bits and yields only the characters its bits reach: ceil(8 * n / 5) in all.
// Upper-case.
inline std::string crockford_base32(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t buffer = 0;  // holds fewer than 5 pending bits between bytes
  int bits = 0;
  for (std::uint8_t b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kCrockfordAlphabet[(buffer >> bits) & 0x1F]);
    }
    buffer &= (1u << bits) - 1;
  }
  if (bits > 0) out.push_back(kCrockfordAlphabet[(buffer << (5 - bits)) & 0x1F]);
  return out;
}

inline std::string crockford_base32(std::string_view bytes) {
  return crockford_base32(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace velloran::base
