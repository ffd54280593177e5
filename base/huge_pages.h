// Huge-page advice for large buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kxbase {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes)
// with huge pages; call it before the buffer is first touched. Buffers read
// in scattered order then stop missing the TLB on nearly every access, and
// faulting them in costs less. Only advice: where huge pages are off or
// short, the pages stay small.
inline void advise_huge_pages(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (start + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// Maps the pages of [data, data + bytes) writable without changing what
// they hold, so that a thread about to write them takes no page faults.
// Safe while other threads write the same range. False where the kernel
// cannot (before Linux 5.14): the pages then fault in on first write.
inline bool prefault_for_write(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr uintptr_t kPage = 4096;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kPage - 1);
  return end <= begin || ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0;
#else
  (void)data;
  (void)bytes;
  return false;
#endif
}

// Maps the pages of [data, data + bytes) for reading (a file mapping's pages
// read in from the page cache) in one call, instead of one fault per few
// pages as they are first read. False where the kernel cannot (before Linux
// 5.14) or a page cannot be read in; the pages then fault in as before.
inline bool prefault_for_read(const void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_READ)
  constexpr uintptr_t kPage = 4096;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes + kPage - 1) & ~(kPage - 1);
  return end <= begin || ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_READ) == 0;
#else
  (void)data;
  (void)bytes;
  return false;
#endif
}

}  // namespace kxbase
