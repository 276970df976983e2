// libFuzzer target for base64. Decoding is checked against OpenSSL's decoder
// (which wants whole, padded groups): what we accept, padded out, OpenSSL
// decodes to the same bytes; our encoding of it is the input, padded out; and
// any bytes encode and decode back to themselves.
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/plugins/updater/minisign.hpp"

using namespace tavu::plugins::updater;

namespace {

[[noreturn]] void die() { __builtin_trap(); }

std::string openssl_decode(const std::string& padded) {
  std::string out(padded.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(padded.data()),
                          static_cast<int>(padded.size()));
  if (n < 0) die();
  size_t pad = 0;
  while (pad < padded.size() && padded[padded.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string_view raw = text;
  auto back = base64_decode(base64_encode(raw));
  if (!back || *back != raw) die();

  auto decoded = base64_decode(text);
  if (!decoded) return 0;
  std::string padded(text);
  while (padded.size() % 4 != 0) padded += '=';
  if (base64_encode(*decoded) != padded) die();
  if (openssl_decode(padded) != *decoded) die();
  return 0;
}
