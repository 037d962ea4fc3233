/*
 * Reads minisign keys and signatures from text and checks them with libsodium. The parsers split
 * the text into lines, decode the base64 ones to an exact size and copy fixed ranges into the
 * result structs. verify then checks the signature over the data and calls verify_trusted_comment
 * for the comment, so it returns the comment only when both checks pass. Parsing alone proves
 * nothing about who signed.
 */
#include "shell/plugins/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/base64.h"

namespace velloran::shell::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines of a text; a final line end is optional, "\r\n" ends a line too.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into text, which must outlive them. Empty text gives no lines, but a blank
  // line counts: "a\n\n" gives "a" and "", so an extra blank line at the end fails the callers'
  // line counts.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The exact size check is what keeps the callers' fixed offsets within the decoded bytes.
base::Result<std::vector<std::uint8_t>, std::string> decode(std::string_view line, std::size_t size,
                                                           std::string_view what) {
  auto bytes = base::base64_decode(line);
  if (!bytes) return base::fail(fmt::format("{} is not base64: {}", what, bytes.error().to_string()));
  if (bytes->size() != size) return base::fail(fmt::format("{} has {} bytes, not {}", what, bytes->size(), size));
  return std::move(*bytes);
}

}  // namespace

base::Result<PublicKey, std::string> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (!lines.empty() && lines.front().starts_with(kUntrusted)) lines.erase(lines.begin());
  if (lines.size() != 1) return base::fail(std::string("the public key is not one comment line and one key line"));
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2
  // and 10 below.
  auto bytes = decode(lines[0], 42, "the public key");
  if (!bytes) return base::fail(std::move(bytes.error()));
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return base::fail(std::string("the public key is not an Ed25519 key"));
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

base::Result<Signature, std::string> parse_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return base::fail(std::string("the signature is not in the four-line signature form"));
  }
  // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  auto sig = decode(lines[1], 74, "the signature");
  if (!sig) return base::fail(std::move(sig.error()));
  Signature s;
  // Only the case of the second letter tells the two forms apart, and verify relies on the flag to
  // choose what was signed.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    s.prehashed = true;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    s.prehashed = false;
  } else {
    return base::fail(std::string("the signature names an unknown algorithm"));
  }
  std::copy_n(sig->begin() + 2, 8, s.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, s.signature.begin());
  // The prefix is cut off because the global signature covers only the text after it.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode(lines[3], 64, "the global signature");
  if (!global) return base::fail(std::move(global.error()));
  std::copy_n(global->begin(), 64, s.global_signature.begin());
  return s;
}

base::Result<void, std::string> verify_trusted_comment(const PublicKey& key, const Signature& signature) {
  // sodium_init returns 1 when the library is already set up, so calling it again from verify is
  // fine; only a negative result is a failure.
  if (sodium_init() < 0) return base::fail(std::string("the signature library cannot start"));
  // The id shows which key the signature claims and gives a clearer error on a mismatch. The proof
  // is the signature check that follows.
  if (signature.key_id != key.key_id) {
    return base::fail(std::string("the signature was made with another key than the trusted one"));
  }
  // The signed message is the 64 signature bytes followed directly by the comment, so a 20-byte
  // comment gives 84 bytes. This order must not change, or valid signatures would fail.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) !=
      0) {
    return base::fail(std::string("the trusted comment does not match its signature"));
  }
  return {};
}

base::Result<std::string, std::string> verify(const PublicKey& key, const Signature& signature,
                                              std::span<const std::uint8_t> data) {
  if (sodium_init() < 0) return base::fail(std::string("the signature library cannot start"));
  if (signature.key_id != key.key_id) {
    return base::fail(std::string("the signature was made with another key than the trusted one"));
  }
  // The array is declared outside the if because message may point to it until the check below is
  // done. Its 64 bytes give the BLAKE2b-512 length.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  std::span<const std::uint8_t> message = data;
  if (signature.prehashed) {
    // The null key of length 0 selects plain hashing without a key.
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    message = hash;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0) {
    return base::fail(std::string("the signature does not match the file"));
  }
  if (auto ok = verify_trusted_comment(key, signature); !ok) return base::fail(std::move(ok.error()));
  return signature.trusted_comment;
}

}  // namespace velloran::shell::minisign
