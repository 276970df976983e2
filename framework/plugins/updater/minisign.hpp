// Ed25519 signatures in the minisign file format: the public key file, the
// signature file (with its trusted comment and global signature), and
// verification of a package against them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/result.hpp"

namespace tavu::plugins::updater {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 of the data
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// Standard base64; padding may be left out, but when present it must be the
// exact amount. nullopt when the text is not base64.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_hex(const std::array<unsigned char, 8>& id);

// Reads a public key given as the key file's text, as base64 of that text, or
// as the bare key line.
Result<MinisignKey> parse_public_key(std::string_view text);

// Reads a signature given as the signature file's text or as base64 of it.
Result<MinisignSignature> parse_signature(std::string_view text);

// Checks the signature of `data` and the global signature over the trusted
// comment; both must verify with `key`, whose id must match the signature's.
Result<void> verify(const MinisignKey& key, const MinisignSignature& sig, std::string_view data);

}  // namespace tavu::plugins::updater
