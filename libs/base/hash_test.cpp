/*
 * Checks the digests against published test vectors and the incremental class against the one-call
 * function.
 */
#include "base/hash.h"

#include <gtest/gtest.h>

namespace velloran::base {
namespace {

TEST(Hash, KnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha384_hex("abc"),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
}

TEST(Hash, IncrementalEqualsOneShot) {
  Sha256 h;
  // Splitting "abc" over two calls shows that the state carries over from one update to the next.
  h.update("a");
  h.update("bc");
  const auto d = h.finish();
  EXPECT_EQ(to_hex(d.data(), d.size()), sha256_hex("abc"));
}

}  // namespace
}  // namespace velloran::base
