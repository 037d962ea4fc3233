/*
 * Hashes a byte string under two key words. The four state words start from the keys, take in the
 * data as 8-byte little-endian words, then a closing word with the tail and length, and two runs
 * of finalization rounds each yield one output word.
 */
#include "base/siphash.h"

#include <bit>

namespace velloran::base {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }

  std::uint64_t finish_word() const { return v0 ^ v1 ^ v2 ^ v3; }
};

// Building the word from single bytes makes it independent of host byte order and alignment; the
// unsigned cast stops bytes from 0x80 up from sign-extending over the higher bits.
std::uint64_t load_le64(const char* p) {
  std::uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = (w << 8) | static_cast<unsigned char>(p[i]);
  return w;
}

}  // namespace

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  s.v1 ^= 0xee;  // the 128-bit output form

  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le64(data.data() + i));

  // The last word: the remaining bytes, little-endian, with the length's low byte on top.
  std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xff) << 56;
  // For 10 bytes, whole is 8 and the last two land at shifts 0 and 8.
  for (std::size_t i = whole; i < data.size(); ++i) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])) << (8 * (i - whole));
  }
  s.compress(last);

  s.v2 ^= 0xee;
  for (int i = 0; i < 3; ++i) s.round();
  SipHash128 out;
  out.h1 = s.finish_word();
  s.v1 ^= 0xdd;
  for (int i = 0; i < 3; ++i) s.round();
  out.h2 = s.finish_word();
  return out;
}

}  // namespace velloran::base
