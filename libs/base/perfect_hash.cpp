/*
 * Builds a collision-free table layout for a fixed set of keys and computes the position a lookup
 * reads. phf_build rejects empty or repeated keys, then draws table keys until try_layout
 * succeeds. That function groups keys into buckets and searches, bucket by bucket, for a
 * displacement pair that sends all of a bucket's keys to free positions. Builder and lookup share
 * phf_hashes and phf_position, so a change to either invalidates tables already generated.
 */
#include "base/perfect_hash.h"

#include <algorithm>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "base/siphash.h"

namespace velloran::base {
namespace {

// splitmix64: a small generator whose draws depend only on its seed.
class KeyDraws {
 public:
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_ = 0x76656c6c6f72616eULL;
};

constexpr int kMaxTableKeys = 1000;

std::optional<PhfLayout> try_layout(std::span<const std::string> keys, std::uint64_t table_key) {
  const auto n = static_cast<std::uint32_t>(keys.size());
  // Rounds up: 5 keys give 9 / 5 = 1 bucket, 6 keys give 10 / 5 = 2.
  const std::size_t buckets_len = (keys.size() + kPhfLambda - 1) / kPhfLambda;

  std::vector<PhfHashes> hashes;
  hashes.reserve(keys.size());
  for (const auto& k : keys) hashes.push_back(phf_hashes(k, table_key));

  struct Bucket {
    std::size_t index = 0;
    std::vector<std::size_t> keys;
  };
  std::vector<Bucket> buckets(buckets_len);
  // Sorting reorders the buckets, so each remembers the index under which a lookup will find its
  // pair.
  for (std::size_t i = 0; i < buckets_len; ++i) buckets[i].index = i;
  for (std::size_t i = 0; i < keys.size(); ++i) buckets[hashes[i].g % buckets_len].keys.push_back(i);
  // The fullest buckets first, while most positions are still free.
  std::ranges::stable_sort(buckets, [](const Bucket& a, const Bucket& b) { return a.keys.size() > b.keys.size(); });

  PhfLayout layout;
  layout.table_key = table_key;
  layout.displacements.resize(buckets_len);
  std::vector<std::optional<std::size_t>> placed(n);
  std::vector<std::uint64_t> tried(n, 0);  // the attempt that last claimed a position
  // Incremented before each use, so the initial 0 in `tried` matches no attempt. Numbering
  // attempts saves clearing that array for every pair.
  std::uint64_t attempt = 0;
  std::vector<std::pair<std::uint32_t, std::size_t>> claims;

  for (const Bucket& bucket : buckets) {
    bool done = false;
    // Tries at most n * n pairs for a bucket. An empty bucket accepts the first pair, {0, 0}.
    for (std::uint32_t d1 = 0; d1 < n && !done; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !done; ++d2) {
        ++attempt;
        claims.clear();
        bool fits = true;
        for (const std::size_t k : bucket.keys) {
          const PhfDisplacement pair{d1, d2};
          // With a span of one pair, g % 1 is 0, so the candidate is used whatever the key's g is.
          const std::uint32_t pos = phf_position(hashes[k], std::span(&pair, 1), n);
          // The position belongs to an earlier bucket, or to another key of this bucket under the
          // same pair.
          if (placed[pos] || tried[pos] == attempt) {
            fits = false;
            break;
          }
          tried[pos] = attempt;
          claims.emplace_back(pos, k);
        }
        if (!fits) continue;
        // Positions are taken only once the whole bucket fits, so a rejected pair leaves nothing
        // to undo.
        for (const auto& [pos, k] : claims) placed[pos] = k;
        layout.displacements[bucket.index] = {d1, d2};
        done = true;
      }
    }
    // Earlier buckets are not moved to make room; the caller starts afresh with another table key.
    if (!done) return std::nullopt;
  }
  layout.order.reserve(n);
  // Every position is filled by now: n keys were placed on distinct positions out of n.
  for (const auto& p : placed) layout.order.push_back(*p);
  return layout;
}

}  // namespace

PhfHashes phf_hashes(std::string_view key, std::uint64_t table_key) {
  const SipHash128 h = siphash13_128(0, table_key, key);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
          static_cast<std::uint32_t>(h.h2)};
}

std::uint32_t phf_position(const PhfHashes& hashes, std::span<const PhfDisplacement> displacements,
                           std::uint32_t entries) {
  const PhfDisplacement& d = displacements[hashes.g % displacements.size()];
  // For d1 = 2, f1 = 3, d2 = 1, f2 = 5 and 10 entries this is (6 + 1 + 5) % 10 = 2.
  return (d.d1 * hashes.f1 + d.d2 + hashes.f2) % entries;
}

Result<PhfLayout, std::string> phf_build(std::span<const std::string> keys) {
  if (keys.empty()) return fail(std::string("a perfect-hash table needs at least one key"));
  std::set<std::string_view> seen;
  // Equal keys hash alike under every table key and would collide with every pair, so they are
  // refused before the search.
  for (const auto& k : keys) {
    if (!seen.insert(k).second) return fail(fmt::format("the key `{}` is given twice", k));
  }
  KeyDraws draws;
  for (int i = 0; i < kMaxTableKeys; ++i) {
    if (auto layout = try_layout(keys, draws.next())) return std::move(*layout);
  }
  return fail(fmt::format("no table key among {} drawn places all {} keys", kMaxTableKeys, keys.size()));
}

}  // namespace velloran::base
