// Large, freshly allocated buffers: first-touch page faults on this kind of
// machine cost more than filling them, so they ask for huge pages. Header-only
// so that the web-process extension can use it without linking our libraries.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace tavu::os {

inline void advise_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t HUGE = 2u << 20;
  if (size < 2 * HUGE) return;
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + HUGE - 1) & ~(HUGE - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(HUGE - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace tavu::os
