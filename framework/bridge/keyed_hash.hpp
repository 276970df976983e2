// A hash for tables keyed by text from outside (a page's JSON keys): keyed
// with 128 bits drawn at random once per process, so that keys which share
// slots cannot be worked out offline, as they can for std::hash, whose seed
// is fixed.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavu::bridge {

struct HashKey {
  std::uint64_t k0 = 0, k1 = 0;
};

// SipHash-1-3 of the bytes under the key (the form Rust's and Python's own
// tables use against the same attack).
std::uint64_t siphash13(const HashKey& key, std::string_view bytes);

// This process's key, drawn on first use.
const HashKey& process_hash_key();

}  // namespace tavu::bridge
