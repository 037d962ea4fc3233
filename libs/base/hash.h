// Cryptographic digests (OpenSSL EVP) as raw bytes and lower-case hexadecimal text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velloran::base {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha384Digest = std::array<std::uint8_t, 48>;

Sha256Digest sha256(std::string_view bytes);
Sha384Digest sha384(std::string_view bytes);

// Lower-case hexadecimal digests, as stored in content-hash columns.
std::string sha256_hex(std::string_view bytes);
std::string sha384_hex(std::string_view bytes);

std::string to_hex(const std::uint8_t* data, std::size_t size);

// Incremental SHA-256 for large or streamed inputs.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  Sha256Digest finish();

 private:
  void* ctx_;
};

}  // namespace velloran::base
