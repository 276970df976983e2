// libFuzzer target for the minisign key and signature files. The first byte
// picks the reader (even: public key, odd: signature); the rest is the file's
// text, either form (the file or base64 of it). Whatever reads must give the
// same values when written out again as a file and read back, and a key with
// a signature must check against data without failing in any other way than
// a refusal.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/plugins/updater/minisign.hpp"

using namespace tavu::plugins::updater;

namespace {

[[noreturn]] void die() { __builtin_trap(); }

std::string bytes(const unsigned char* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::string key_file(const MinisignKey& k) {
  return "untrusted comment: minisign public key\n" +
         base64_encode("Ed" + bytes(k.key_id.data(), 8) + bytes(k.public_key.data(), 32)) + "\n";
}

// CRLF line ends: a trusted comment may itself end in "\r", which only a
// "\r\n" after it keeps.
std::string signature_file(const MinisignSignature& s) {
  return "untrusted comment: signature\r\n" +
         base64_encode((s.prehashed ? "ED" : "Ed") + bytes(s.key_id.data(), 8) +
                       bytes(s.signature.data(), 64)) +
         "\r\ntrusted comment: " + s.trusted_comment + "\r\n" +
         base64_encode(bytes(s.global_signature.data(), 64)) + "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool signature = data[0] & 1;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  if (!signature) {
    auto k = parse_public_key(text);
    if (!k) return 0;
    auto again = parse_public_key(key_file(*k));
    if (!again || again->key_id != k->key_id || again->public_key != k->public_key) die();
    if (key_id_hex(k->key_id).size() != 16) die();
    // Any key against a signature of its own id: a refusal, never a crash.
    MinisignSignature s;
    s.key_id = k->key_id;
    (void)verify(*k, s, text);
    return 0;
  }

  auto s = parse_signature(text);
  if (!s) return 0;
  auto again = parse_signature(signature_file(*s));
  if (!again || again->prehashed != s->prehashed || again->key_id != s->key_id ||
      again->signature != s->signature || again->trusted_comment != s->trusted_comment ||
      again->global_signature != s->global_signature) {
    die();
  }
  MinisignKey k;
  k.key_id = s->key_id;
  if (verify(k, *s, text)) die();  // an all-zero key never verifies
  return 0;
}
