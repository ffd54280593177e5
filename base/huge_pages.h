// Huge-page advice for large buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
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

// The bytes in free blocks of at least 2 MiB that a /proc/buddyinfo text
// lists ("Node 0, zone   Normal   c0 c1 ... c10": counts of free blocks of
// 2^k pages of `page_size` bytes).
inline uint64_t huge_block_bytes(std::string_view buddyinfo, uint64_t page_size) {
  uint64_t total = 0;
  while (!buddyinfo.empty()) {
    const size_t eol = buddyinfo.find('\n');
    std::string_view line = buddyinfo.substr(0, eol);
    buddyinfo.remove_prefix(eol == std::string_view::npos ? buddyinfo.size() : eol + 1);
    const size_t zone = line.find("zone");
    if (zone == std::string_view::npos) continue;
    line.remove_prefix(zone + 4);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    while (!line.empty() && line.front() != ' ') line.remove_prefix(1);  // the zone's name
    for (int order = 0; order < 40; ++order) {
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      uint64_t count = 0;
      size_t digits = 0;
      while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9' && digits < 19) {
        count = count * 10 + static_cast<uint64_t>(line[digits] - '0');
        ++digits;
      }
      if (digits == 0) break;
      line.remove_prefix(digits);
      if ((page_size << order) >= (uint64_t{2} << 20)) total += count * (page_size << order);
    }
  }
  return total;
}

// The bytes the kernel holds free in blocks of at least 2 MiB: huge pages it
// can hand out at once. 0 where unknown.
inline uint64_t free_huge_block_bytes() {
#if defined(__linux__)
  std::FILE* f = std::fopen("/proc/buddyinfo", "re");
  if (!f) return 0;
  char text[4096];
  const size_t got = std::fread(text, 1, sizeof text, f);
  std::fclose(f);
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? huge_block_bytes(std::string_view(text, got), static_cast<uint64_t>(page)) : 0;
#else
  return 0;
#endif
}

// advise_huge_pages only while the kernel holds free 2 MiB blocks for the
// whole buffer: advised pages it has no free block for are made by
// compacting memory in the faulting thread, which takes seconds once a page
// cache has fragmented free memory, far more than the huge pages save.
// True if it advised.
inline bool advise_huge_pages_if_free(void* data, size_t bytes) {
  if (free_huge_block_bytes() < bytes) return false;
  advise_huge_pages(data, bytes);
  return true;
}

// The same for buffers filled together: all advised when the free blocks
// cover them all, else none.
inline bool advise_huge_pages_if_free(std::span<const std::pair<uint8_t*, size_t>> buffers) {
  uint64_t total = 0;
  for (const auto& [data, bytes] : buffers) total += bytes;
  if (free_huge_block_bytes() < total) return false;
  for (const auto& [data, bytes] : buffers) advise_huge_pages(data, bytes);
  return true;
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
