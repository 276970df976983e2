/*
 * Reads minisign public key files and signature files into fixed-size arrays, and checks Ed25519
 * signatures with OpenSSL. Both parsers first pass their input through unwrap_file_text, so either
 * the file's text or base64 of that text is accepted. They then split it into lines and
 * base64-decode the key or signature line, insisting on exact byte counts. verify needs the key
 * ids to match. It then checks the data signature over the data, or over its BLAKE2b-512 digest,
 * and last the global signature over the signature bytes followed by the trusted comment.
 */
#include "framework/plugins/updater/minisign.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "framework/text/ascii.hpp"

namespace tavu::plugins::updater {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// Maps a character of the standard alphabet to 0..63. Anything else, including '=', '-', '_' and
// white space, gives -1, so base64_decode rejects the URL-safe alphabet and any white space inside
// the text.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Splits into lines, dropping a trailing "\r" from each.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Inner empty lines are kept so line counts stay strict, but trailing empty lines are dropped:
  // "x\r\ny\n\n" gives ["x", "y"].
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // Text without a final newline still yields its last line before the loop stops.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// White space around a line of a minisign file or around the whole file.
constexpr std::string_view SPACE = " \t\r\n";

// Text that is base64 of a minisign file (as opposed to the file itself) is
// decoded first.
std::string unwrap_file_text(std::string_view text) {
  // Trimming is only used to recognise the form; when the text already is a file, the untrimmed
  // text is returned.
  std::string_view t = tavu::text::trim(text, SPACE);
  if (t.starts_with(UNTRUSTED_PREFIX)) return std::string(text);
  // A bare key line also decodes, but to bytes starting with "Ed" rather than the comment prefix,
  // so it falls through to the next line unchanged.
  if (auto decoded = base64_decode(t); decoded && decoded->starts_with(UNTRUSTED_PREFIX)) {
    return *decoded;
  }
  return std::string(text);
}

// Deleters that let unique_ptr free the OpenSSL objects on every early return below.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// Ed25519 in OpenSSL is one-shot with no digest (the null arguments), so the message is passed
// whole. sig must point to 64 bytes. Any setup failure reads as a failed check.
bool ed25519_verify(const std::array<unsigned char, 32>& pk, const unsigned char* sig,
                    std::string_view msg) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk.data(), pk.size()));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(msg.data()),
                          msg.size()) == 1;
}

// Returns the raw 64-byte digest rather than hex, since that is what an "ED" signature covers;
// nullopt if any OpenSSL step fails.
std::optional<std::string> blake2b512(std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out, &len) != 1 || len != 64) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

// Example: "QQ==" strips to "QQ" with pad 2 = 4 - 2 and decodes to "A". "QQ=" fails on its
// padding, "QQ" alone is accepted, and empty text yields an empty string.
std::optional<std::string> base64_decode(std::string_view text) {
  size_t pad = 0;
  while (!text.empty() && text.back() == '=') {
    text.remove_suffix(1);
    ++pad;
  }
  // One leftover character holds only 6 bits, too few for a byte, so no valid encoding has this
  // length.
  if (text.size() % 4 == 1) return std::nullopt;
  // Padding, when present, is exactly what completes the last group: never on
  // its own, never after a full group, never more or less than needed.
  if (pad > 0 && (text.size() % 4 == 0 || pad != 4 - text.size() % 4)) return std::nullopt;
  // acc is unsigned, so its high bits shift out without harm; only the low bits plus the next byte
  // are ever read.
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = b64_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Emits the oldest 8 of the buffered bits. For "QQ" (16, 16), acc becomes 1040 with 12 bits,
      // and (1040 >> 4) & 0xFF = 65.
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero in a canonical encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// Each 3 bytes become 4 characters. A final single byte gives two characters plus "==", and two
// bytes give three plus "=", so "A" encodes as "QQ==".
std::string base64_encode(std::string_view bytes) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  if (size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Byte 7 comes first, so bytes 01..08 print as "0807060504030201".
std::string key_id_hex(const std::array<unsigned char, 8>& id) {
  // minisign prints the id as a little-endian 64-bit number.
  std::string s;
  // Two hex digits plus the terminating NUL.
  char buf[3];
  for (int i = 7; i >= 0; --i) {
    std::snprintf(buf, sizeof buf, "%02X", id[static_cast<size_t>(i)]);
    s += buf;
  }
  return s;
}

// Accepts two lines (comment and key line) or a single line, which after unwrapping is either a
// bare key line or a file whose comment is missing.
Result<MinisignKey> parse_public_key(std::string_view text) {
  std::string file = unwrap_file_text(text);
  auto lines = lines_of(file);
  std::string_view key_line;
  if (lines.size() == 2 && lines[0].starts_with(UNTRUSTED_PREFIX)) {
    key_line = lines[1];
  } else if (lines.size() == 1) {
    key_line = lines[0];
  } else {
    return fail("invalid update public key: not a minisign public key");
  }
  auto raw = base64_decode(text::trim(key_line, SPACE));
  // The key line is 42 bytes: 2 algorithm bytes, an 8-byte key id and a 32-byte Ed25519 key.
  if (!raw || raw->size() != 42) return fail("invalid update public key: malformed key line");
  if (raw->compare(0, 2, "Ed") != 0) {
    return fail("invalid update public key: unsupported signature algorithm");
  }
  MinisignKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  // Copies the remaining 32 bytes, which exactly fill public_key because the length was checked
  // above.
  std::copy(raw->begin() + 10, raw->end(), key.public_key.begin());
  return key;
}

// Exactly four lines are required: untrusted comment, signature line, trusted comment and global
// signature.
Result<MinisignSignature> parse_signature(std::string_view text) {
  std::string file = unwrap_file_text(text);
  auto lines = lines_of(file);
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) ||
      !lines[2].starts_with(TRUSTED_PREFIX)) {
    return fail("invalid update signature: not a minisign signature");
  }
  auto raw = base64_decode(text::trim(lines[1], SPACE));
  // 74 bytes: 2 algorithm bytes, an 8-byte key id and a 64-byte signature.
  if (!raw || raw->size() != 74) return fail("invalid update signature: malformed signature line");
  MinisignSignature sig;
  // "Ed" signs the data itself; "ED" signs its BLAKE2b-512 digest.
  if (raw->compare(0, 2, "Ed") == 0) {
    sig.prehashed = false;
  } else if (raw->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else {
    return fail("invalid update signature: unsupported signature algorithm");
  }
  std::copy(raw->begin() + 2, raw->begin() + 10, sig.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), sig.signature.begin());
  // Only the prefix is cut off. Any trailing spaces stay, because the global signature covers
  // these exact bytes, while lines_of has already removed the "\r".
  sig.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  // The global signature is bare base64 of 64 bytes, with no algorithm or id header.
  auto global = base64_decode(text::trim(lines[3], SPACE));
  if (!global || global->size() != 64) {
    return fail("invalid update signature: malformed trusted comment signature");
  }
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

Result<void> verify(const MinisignKey& key, const MinisignSignature& sig, std::string_view data) {
  // Checked first so that a wrong key gives a message naming both ids instead of a plain mismatch.
  if (key.key_id != sig.key_id) {
    return fail("the update is signed with key " + key_id_hex(sig.key_id) +
                ", not with the update key " + key_id_hex(key.key_id));
  }
  bool ok;
  if (sig.prehashed) {
    auto digest = blake2b512(data);
    if (!digest) return fail("the update signature could not be checked: hashing failed");
    ok = ed25519_verify(key.public_key, sig.signature.data(), *digest);
  } else {
    ok = ed25519_verify(key.public_key, sig.signature.data(), data);
  }
  if (!ok) return fail("the update signature does not match the downloaded package");
  // The global message is the 64 signature bytes followed by the trusted comment, which binds the
  // comment to this particular signature.
  std::string global_msg(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global_msg += sig.trusted_comment;
  if (!ed25519_verify(key.public_key, sig.global_signature.data(), global_msg)) {
    return fail("the trusted comment of the update signature does not verify");
  }
  return {};
}

}  // namespace tavu::plugins::updater
