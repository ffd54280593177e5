#include "core/column_runs.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/thread_pool.h"

namespace gorvex::vector {

void join_side_by_side(std::span<const RunJoin> joins, size_t runs) {
  // Groups of about this many bytes: the pages kept between trims stay a
  // small share of the peak, and each trim walks few free chunks.
  constexpr size_t kGroupBytes = size_t{32} << 20;
  for (size_t begin = 0; begin < runs;) {
    size_t end = begin, bytes = 0;
    while (end < runs && (end == begin || bytes < kGroupBytes)) {
      for (const RunJoin& j : joins) bytes += j.bytes(end);
      ++end;
    }
    kxbase::global_pool().parallel_for(joins.size(), [&](size_t k) {
      for (size_t r = begin; r < end; ++r) joins[k].append(r);
    });
#if defined(__GLIBC__)
    // A lone run large enough to be mapped of its own went back when freed.
    if (end - begin > 1) ::malloc_trim(0);
#endif
    begin = end;
  }
}

}  // namespace gorvex::vector
