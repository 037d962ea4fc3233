// SipHash-1-3 with its 128-bit output: one compression round per message word and three
// finalization rounds, keyed by two 64-bit words. It places keys in the compile-time perfect-hash
// tables of the program (base/perfect_hash.h), so its output must never change.
#pragma once

#include <cstdint>
#include <string_view>

namespace velloran::base {

// The two output words in the order the algorithm produces them (the first is the 64-bit
// SipHash-1-3 value with the 128-bit initialisation).
struct SipHash128 {
  std::uint64_t h1 = 0;
  std::uint64_t h2 = 0;
  bool operator==(const SipHash128&) const = default;
};

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data);

}  // namespace velloran::base
