#include "base/ulid.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <random>
#include <string_view>

#include "base/log.h"
#include "base/random.h"

namespace velloran::base {
namespace {

constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::uint64_t kTimeMask = (std::uint64_t{1} << 48) - 1;

std::uint64_t now_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Adds one to the big-endian 80-bit number; false when it wrapped around to zero.
bool increment(UlidRandom& r) {
  for (std::size_t i = r.size(); i-- > 0;) {
    if (++r[i] != 0) return true;
  }
  return false;
}

// A fresh random part. Ids must be unique, not secret: when the kernel's source fails, the bytes
// come from a generator seeded with the clock and the process id (ids made in this process stay
// strictly increasing either way).
void draw(UlidRandom& r) {
  if (random_bytes(r)) return;
  static std::mt19937_64 fallback = [] {
    base::log::warn("velloran_base::ulid", "the system's random source failed; ids take their random part from a "
                                           "generator seeded with the clock and the process id");
    const auto t = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::seed_seq seq{t, t >> 32, static_cast<std::uint64_t>(::getpid()), now_ms()};
    return std::mt19937_64(seq);
  }();
  const std::uint64_t words[2] = {fallback(), fallback()};
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(words[i / 8] >> (8 * (i % 8)));
}

}  // namespace

std::string ulid_from(std::uint64_t ms, const UlidRandom& random) {
  // 128 bits as two 64-bit halves: high = 48 time bits + 16 random bits, low = 64 random bits.
  std::uint64_t hi = (ms & kTimeMask) << 16 | std::uint64_t{random[0]} << 8 | random[1];
  std::uint64_t lo = 0;
  for (std::size_t i = 2; i < random.size(); ++i) lo = lo << 8 | random[i];

  // 26 symbols of 5 bits cover 130 bits; the first symbol holds the top 3 bits.
  std::string out(26, '0');
  for (std::size_t i = 26; i-- > 0;) {
    out[i] = kCrockford[lo & 31];
    lo = lo >> 5 | (hi & 31) << 59;
    hi >>= 5;
  }
  return out;
}

std::string new_ulid() {
  static std::mutex mu;
  static std::uint64_t last_ms = 0;
  static UlidRandom last_random{};

  std::uint64_t ms = now_ms() & kTimeMask;
  std::lock_guard lock(mu);
  if (ms > last_ms || !increment(last_random)) {
    // A new millisecond, or the random part is exhausted (practically never): draw afresh.
    if (ms <= last_ms) ms = last_ms + 1;
    draw(last_random);
  }
  if (ms > last_ms) last_ms = ms;
  return ulid_from(last_ms, last_random);
}

bool is_ulid(std::string_view text) {
  if (text.size() != 26 || text[0] > '7') return false;
  for (char c : text) {
    if (kCrockford.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace velloran::base
