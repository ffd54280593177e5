// Joining the runs a parallel read decodes (each run's WKB or text bytes in
// a buffer of its own) into a layer's columns, several columns side by side,
// with the runs' memory handed back to the kernel as the columns fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "base/huge_pages.h"
#include "core/vector_columns.h"

namespace gorvex::vector {

// One column's decoding runs to join: `bytes(r)` is run r's size,
// `append(r)` appends run r to the column (append_run), freeing it.
struct RunJoin {
  std::function<size_t(size_t)> bytes;
  std::function<void(size_t)> append;
};

// A join of `runs` into `to` for join_side_by_side: `to` (empty before) gets
// room for all of them, and each run's rows' ends (counted from the run's
// own start; run r holds rows first_row[r] up to the next run's first, or
// ends.size()) move by the bytes of the runs before it as it lands. The
// spans must outlive the join.
template <class To, class From>
RunJoin run_join(To& to, std::span<From> runs, std::span<const size_t> first_row, std::span<uint64_t> ends) {
  uint64_t total = 0;
  for (const From& r : runs) total += r.size();
  to.reserve(total);
  // On huge pages where the kernel has the free blocks: a fault per 2 MiB.
  if (const auto room = room_of(to); room.second >= (size_t{8} << 20))
    kxbase::advise_huge_pages_if_free(room.first, room.second);
  return {[runs](size_t r) { return static_cast<size_t>(runs[r].size()); },
          [&to, runs, first_row, ends](size_t r) {
            const size_t first = first_row[r], end = r + 1 < runs.size() ? first_row[r + 1] : ends.size();
            append_run(to, runs[r], ends.subspan(first, end - first));
          }};
}

// The joins (each of `runs` runs) done side by side, one task per column,
// a group of runs at a time: after each group, whatever the allocator keeps
// of the runs just freed goes back to the kernel. Runs of a few KiB share
// their first and last pages with their neighbours, which append_run cannot
// hand back; left resident they would add about two pages a run and column
// to the peak (160 MB for 10,000,000 points in runs of 1024 rows), while
// the trim finds them once both neighbours are freed.
void join_side_by_side(std::span<const RunJoin> joins, size_t runs);

}  // namespace gorvex::vector
