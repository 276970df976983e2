// Memory helpers of the bridge: huge pages for large, freshly allocated
// buffers (first-touch page faults on this kind of machine cost more than
// filling them), and memory files that carry raw bytes between processes.
// Header-only so that the web-process extension can use it without linking
// our libraries.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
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

// A new memory file named `name` holding the bytes, for passing them on as a
// descriptor; -1 with errno set when it cannot be made or filled.
inline int bytes_to_memfd(const char* name, const void* data, std::size_t size) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return -1;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n <= 0) {
      int e = n < 0 ? errno : EIO;
      close(fd);
      errno = e;
      return -1;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return fd;
}

}  // namespace tavu::os
