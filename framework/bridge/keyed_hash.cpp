/*
 * Keyed SipHash-1-3 over a byte string, with one process-wide key drawn lazily. Input is consumed
 * as little-endian 64-bit words, one compression round each, then a final block carrying the tail
 * and the length, then three rounds.
 */
#include "framework/bridge/keyed_hash.hpp"

#include <sys/random.h>

#include <bit>
#include <cstring>
#include <random>

namespace tavu::bridge {

namespace {

// memcpy allows unaligned input; the swap on big-endian hosts makes the same bytes give the same
// word everywhere.
std::uint64_t load_le(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

HashKey draw_key() {
  HashKey key;
  std::uint64_t words[2];
  // A short read or a failure from getrandom falls back to random_device, which fills each 64-bit
  // word from two draws.
  if (getrandom(words, sizeof words, 0) == static_cast<ssize_t>(sizeof words)) {
    key.k0 = words[0];
    key.k1 = words[1];
  } else {
    std::random_device device;
    for (std::uint64_t* k : {&key.k0, &key.k1}) {
      *k = (std::uint64_t{device()} << 32) | device();
    }
  }
  return key;
}

}  // namespace

std::uint64_t siphash13(const HashKey& key, std::string_view bytes) {
  State s{key.k0 ^ 0x736f6d6570736575u, key.k1 ^ 0x646f72616e646f6du, key.k0 ^ 0x6c7967656e657261u,
          key.k1 ^ 0x7465646279746573u};
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; p += 8, n -= 8) s.compress(load_le(p));
  // The last block: the remaining bytes, and the length's low byte on top.
  std::uint64_t last = std::uint64_t{bytes.size()} << 56;
  for (std::size_t i = 0; i < n; ++i) {
    last |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  }
  s.compress(last);
  // Finalisation: the 0xff marker in v2, then three rounds, as SipHash-1-3 defines.
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

const HashKey& process_hash_key() {
  static const HashKey key = draw_key();
  return key;
}

}  // namespace tavu::bridge
