/*
 * Checks siphash13_128 against a Python implementation run as a child process. The test writes its
 * cases to a text file, one line of hex keys and hex data each, and the script prints one line
 * with both output words per case. Answers are matched to cases purely by order, so both loops
 * must walk the same vector.
 */
#include "base/siphash.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/testing/temp_dir.h"

namespace velloran::base {
namespace {

// An independent computation: SipHash with c compression and d finalization rounds and the
// 128-bit output, written from the algorithm's description.
constexpr const char* kReference = R"(
import sys
M = (1 << 64) - 1
def rotl(x, b): return ((x << b) | (x >> (64 - b))) & M
def sipround(v):
    v[0] = (v[0] + v[1]) & M; v[1] = rotl(v[1], 13); v[1] ^= v[0]; v[0] = rotl(v[0], 32)
    v[2] = (v[2] + v[3]) & M; v[3] = rotl(v[3], 16); v[3] ^= v[2]
    v[0] = (v[0] + v[3]) & M; v[3] = rotl(v[3], 21); v[3] ^= v[0]
    v[2] = (v[2] + v[1]) & M; v[1] = rotl(v[1], 17); v[1] ^= v[2]; v[2] = rotl(v[2], 32)
def siphash128(k0, k1, data, c=1, d=3):
    v = [k0 ^ 0x736f6d6570736575, k1 ^ 0x646f72616e646f6d ^ 0xee,
         k0 ^ 0x6c7967656e657261, k1 ^ 0x7465646279746573]
    tail = len(data) % 8
    words = [int.from_bytes(data[i:i + 8], 'little') for i in range(0, len(data) - tail, 8)]
    words.append(int.from_bytes(data[len(data) - tail:], 'little') | ((len(data) & 0xff) << 56))
    for m in words:
        v[3] ^= m
        for _ in range(c): sipround(v)
        v[0] ^= m
    v[2] ^= 0xee
    for _ in range(d): sipround(v)
    h1 = v[0] ^ v[1] ^ v[2] ^ v[3]
    v[1] ^= 0xdd
    for _ in range(d): sipround(v)
    return h1, v[0] ^ v[1] ^ v[2] ^ v[3]
for line in open(sys.argv[1]):
    k0, k1, hexdata = line.split(' ')
    h1, h2 = siphash128(int(k0, 16), int(k1, 16), bytes.fromhex(hexdata.strip()))
    print('%016x %016x' % (h1, h2))
)";

// Iterating as unsigned char prints bytes from 0x80 up as 80 to ff instead of negative numbers.
std::string hex(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

TEST(SipHash13, MatchesAnIndependentComputation) {
  struct Case {
    std::uint64_t k0, k1;
    std::string data;
  };
  std::vector<Case> cases;
  // Every tail length around the 8-byte word boundary, with all-zero and non-trivial keys.
  std::string bytes;
  // From i = 4 (4 * 37 + 11 = 159) the values pass 127, so the data also exercises bytes with the
  // high bit set.
  for (int i = 0; i < 40; ++i) bytes += static_cast<char>(i * 37 + 11);
  // Lengths 0 to 17 give zero, one and two whole words, and each tail size from 0 to 7.
  for (std::size_t n = 0; n <= 17; ++n) {
    cases.push_back({0, 0, bytes.substr(0, n)});
    cases.push_back({0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, bytes.substr(0, n)});
  }
  // Table keys as the asset tables use them (first word 0), keys with high bytes, long inputs.
  cases.push_back({0, 0xc92f1b9e3a1f0d55ULL, "/index.html"});
  cases.push_back({0, 0xffffffffffffffffULL, "/assets/index-3fA_9z-Q.js"});
  // Only the low byte of the length enters the hash: 255 gives 0xff, 256 wraps to 0 and 1000 gives
  // 0xe8.
  cases.push_back({0xdeadbeefcafef00dULL, 1, std::string(255, '\xff')});
  cases.push_back({1, 2, std::string(256, 'a')});
  cases.push_back({3, 4, std::string(1000, '\x80')});

  testing::TempDir dir;
  std::ofstream(dir / "ref.py") << kReference;
  {
    // The inner scope closes the stream, so the cases are flushed to disk before the script opens
    // the file.
    std::ofstream in(dir / "cases.txt");
    // Empty data still leaves the space after the second key, so the script's split finds three
    // fields.
    for (const auto& c : cases) in << fmt::format("{:x} {:x} {}\n", c.k0, c.k1, hex(c.data));
  }
  int code = -1;
  const std::string out =
      testing::run_command(fmt::format("python3 '{}' '{}'", (dir / "ref.py").string(), (dir / "cases.txt").string()), &code);
  ASSERT_EQ(code, 0) << out;
  std::istringstream lines(out);
  for (const auto& c : cases) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected)) << "the reference gave fewer answers";
    const SipHash128 h = siphash13_128(c.k0, c.k1, c.data);
    // Both sides pad to 16 digits, so words with leading zeros compare equal as text.
    EXPECT_EQ(fmt::format("{:016x} {:016x}", h.h1, h.h2), expected)
        << "keys " << c.k0 << ", " << c.k1 << ", " << c.data.size() << " bytes";
  }
}

}  // namespace
}  // namespace velloran::base
