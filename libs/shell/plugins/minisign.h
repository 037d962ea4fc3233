// Checking a minisign signature: the public key and the signature in their text forms, the
// signature over the file (Ed25519, over the file's BLAKE2b-512 hash or, in the older form,
// over the file itself), and the global signature that binds the trusted comment to it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velloran::shell::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED": over the BLAKE2b-512 hash of the file; "Ed": over the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The public key file ("untrusted comment: …" line, then the base64 key line), or the key line
// alone.
base::Result<PublicKey, std::string> parse_public_key(std::string_view text);
// The signature file: untrusted comment, signature line, trusted comment, global signature.
base::Result<Signature, std::string> parse_signature(std::string_view text);

// Succeeds only when the trusted comment is the one signed with the signature by `key` (the
// global signature); the file is not looked at.
base::Result<void, std::string> verify_trusted_comment(const PublicKey& key, const Signature& signature);

// Succeeds only when the signature was made by `key` over exactly `data` and its trusted
// comment is the one that was signed. Returns the trusted comment.
base::Result<std::string, std::string> verify(const PublicKey& key, const Signature& signature,
                                              std::span<const std::uint8_t> data);

}  // namespace velloran::shell::minisign
