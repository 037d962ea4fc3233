/*
 * Computes SHA-2 digests through OpenSSL's EVP interface, in one call or piece by piece, and turns
 * raw digests into hexadecimal text.
 */
#include "base/hash.h"

#include <openssl/evp.h>

#include <cassert>

namespace velloran::base {

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, std::string_view bytes) {
  // N has to equal the output size of `md`: EVP_Digest writes that many bytes and is not told how
  // large `out` is.
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  const int ok = EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, md, nullptr);
  assert(ok == 1 && len == N);
  (void)ok;
  return out;
}

}  // namespace

Sha256Digest sha256(std::string_view bytes) { return digest<32>(EVP_sha256(), bytes); }
Sha384Digest sha384(std::string_view bytes) { return digest<48>(EVP_sha384(), bytes); }

std::string to_hex(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // The high half of the byte comes first, so 0xAB becomes "ab".
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0xF];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  const auto d = sha256(bytes);
  return to_hex(d.data(), d.size());
}

std::string sha384_hex(std::string_view bytes) {
  const auto d = sha384(bytes);
  return to_hex(d.data(), d.size());
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  // This ends the computation, and nothing in the class starts the context again, so one object
  // yields one digest.
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len);
  return out;
}

}  // namespace velloran::base
