#include "base/base64.h"

#include <array>

#include <fmt/format.h>

namespace velloran::base {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return t;
}
constexpr auto kTable = make_table();

Base64Error invalid_byte(std::size_t offset, char c) {
  return {Base64Error::Kind::InvalidByte, offset, static_cast<std::uint8_t>(c)};
}

}  // namespace

std::string Base64Error::to_string() const {
  switch (kind) {
    case Kind::InvalidByte:
      return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
    case Kind::InvalidLength:
      return fmt::format("Invalid input length: {}", offset);
    case Kind::InvalidLastSymbol:
      return fmt::format("Invalid last symbol {}, offset {}.", byte, offset);
    case Kind::InvalidPadding:
      break;
  }
  return "Invalid padding";
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = bytes[i] << 16;
    if (rest == 2) n |= bytes[i + 1] << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : kPad;
    out += kPad;
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view in) {
  const std::size_t rem = in.size() % 4;
  // A lone trailing byte outside the alphabet (typically a newline) is the more useful report
  // than the length that it causes.
  if (rem == 1 && in.back() != kPad && kTable[static_cast<unsigned char>(in.back())] == kInvalid) {
    return fail(invalid_byte(in.size() - 1, in.back()));
  }
  // Every full group except the last holds data only; the last one (or the partial tail) may
  // carry padding and is checked separately.
  const std::size_t body = in.size() - rem - (rem == 0 && !in.empty() ? 4 : 0);

  std::vector<std::uint8_t> out;
  out.reserve(in.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t v = kTable[static_cast<unsigned char>(in[i + k])];
      if (v == kInvalid) return fail(invalid_byte(i + k, in[i + k]));
      n = (n << 6) | v;
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }

  // The tail: up to four characters, data symbols first, then only padding.
  std::array<std::uint8_t, 4> morsels{};
  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  char last_symbol = 0;
  for (std::size_t k = 0; body + k < in.size(); ++k) {
    const char c = in[body + k];
    if (c == kPad) {
      // Padding may only follow at least two data symbols of the group.
      if (k < 2) return fail(invalid_byte(body + k, c));
      if (pads == 0) first_pad = k;
      ++pads;
      continue;
    }
    if (pads > 0) return fail(invalid_byte(body + first_pad, kPad));
    const std::uint8_t v = kTable[static_cast<unsigned char>(c)];
    if (v == kInvalid) return fail(invalid_byte(body + k, c));
    last_symbol = c;
    morsels[symbols++] = v;
  }
  if (!in.empty() && symbols < 2) {
    return fail(Base64Error{Base64Error::Kind::InvalidLength, body + symbols, 0});
  }
  if ((symbols + pads) % 4 != 0) return fail(Base64Error{Base64Error::Kind::InvalidPadding});

  const std::uint32_t n = (std::uint32_t{morsels[0]} << 18) | (std::uint32_t{morsels[1]} << 12) |
                          (std::uint32_t{morsels[2]} << 6) | morsels[3];
  const std::size_t tail_bytes = symbols * 6 / 8;
  // Bits below the last whole byte must be zero: "QR==" and "QQ==" would otherwise both decode
  // to "A".
  const std::uint32_t unused_mask = 0xFFFFFFu >> (tail_bytes * 8);
  if (symbols > 0 && (n & unused_mask) != 0) {
    return fail(Base64Error{Base64Error::Kind::InvalidLastSymbol, body + symbols - 1,
                            static_cast<std::uint8_t>(last_symbol)});
  }
  for (std::size_t k = 0; k < tail_bytes; ++k) {
    out.push_back(static_cast<std::uint8_t>(n >> (16 - 8 * k)));
  }
  return out;
}

}  // namespace velloran::base
