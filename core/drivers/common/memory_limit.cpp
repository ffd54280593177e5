#include "core/drivers/common/memory_limit.h"

#include <unistd.h>

namespace gorvex::drivers::common {

bool fits_in_memory(uint64_t count, uint64_t size) {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
  const uint64_t memory = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : uint64_t(1) << 34;
  return size == 0 || count <= memory / size;
}

}  // namespace gorvex::drivers::common
