// Perfect-hash tables for text keys known when the program is built (the compress, hash and
// displace construction): a 64-bit table key, one displacement pair per bucket of about five keys,
// and one entry per key. A lookup costs one SipHash-1-3 of the key, one displacement and one key
// comparison; no other position is ever tried. The builder runs in the build step that writes the
// tables; the lookup runs in the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velloran::base {

// Keys per displacement pair, on average.
inline constexpr std::size_t kPhfLambda = 5;

struct PhfHashes {
  std::uint32_t g = 0;   // chooses the displacement pair
  std::uint32_t f1 = 0;  // scaled by the pair's first number
  std::uint32_t f2 = 0;  // added with the pair's second number
};

struct PhfDisplacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
  bool operator==(const PhfDisplacement&) const = default;
};

// The key's bytes hashed with SipHash-1-3 (128-bit output) under the keys (0, table_key): g and f1
// are the upper and lower halves of the first output word, f2 the lower half of the second.
PhfHashes phf_hashes(std::string_view key, std::uint64_t table_key);

// The one position a key may occupy: (d1 * f1 + d2 + f2) mod `entries` in wrapping 32-bit
// arithmetic, with (d1, d2) the pair at g mod the number of pairs. Both counts must be non-zero.
std::uint32_t phf_position(const PhfHashes& hashes, std::span<const PhfDisplacement> displacements,
                           std::uint32_t entries);

struct PhfLayout {
  std::uint64_t table_key = 0;
  std::vector<PhfDisplacement> displacements;  // ceil(n / kPhfLambda) pairs
  std::vector<std::size_t> order;              // order[position] = index of the key placed there
};

// Places every key on its own position. Table keys are drawn from a generator with a fixed seed,
// so the same keys always give the same layout. Fails for no keys, a repeated key, or when no
// drawn table key works.
Result<PhfLayout, std::string> phf_build(std::span<const std::string> keys);

}  // namespace velloran::base
