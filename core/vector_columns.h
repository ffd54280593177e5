// A layer held as columns rather than one Feature per row: per attribute a
// compact run of values (kind, number, bytes), the feature ids, and every
// geometry as WKB in one buffer. Readers fill it without a heap object per
// row; the Arrow export wraps it; `materialise` gives the same Layer the
// feature readers build, for code that wants Features.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/huge_pages.h"
#include "base/thread_pool.h"
#include "vector_lib/field.h"
#include "vector_lib/layer.h"

namespace gorvex::vector {

// The values of one attribute, exactly as FieldValues: the kind of each row,
// a number (integer, the bits of a float, a boolean as 0 or 1) and the bytes
// of texts, dates and blobs. `numbers` and `ends` hold a slot per row, or are
// empty while no row needs them (a column of one sort of value has one).
struct ValueColumn {
  std::vector<uint8_t> kinds;    // kxvector::FieldValueKind
  std::vector<int64_t> numbers;
  std::vector<uint64_t> ends;    // end of each row's bytes in `bytes` (also set for rows without bytes)
  std::string bytes;
  // The day numbers of a Date column whose texts a reader made from them
  // (years 0 to 9999, whose texts read back to the same day), a slot per
  // row, 0 for nulls; the Arrow export takes them instead of parsing the
  // texts again. Only readers that fill it keep it in step; anything else
  // that changes the column leaves it a different length, and so unused.
  std::vector<int32_t> days;
  // Where the texts of a Date or DateTime column are not held (see
  // drop_date_texts): each is made again from the row's number, `bytes` and
  // `ends` are empty, and every row is a null or a value of the field's kind.
  //   FromDays: "YYYY-MM-DD" of `days`;
  //   FromMs, FromMsZoned: "YYYY-MM-DDTHH:MM:SS" of `ms` (milliseconds since
  //   1970 as parse_datetime reads the text, 0 for nulls), ".mmm" when they
  //   are not 0, and "Z" after it for FromMsZoned.
  enum class Texts : uint8_t { Held, FromDays, FromMs, FromMsZoned };
  Texts texts = Texts::Held;
  std::vector<int64_t> ms;

  size_t size() const { return kinds.size(); }
  bool texts_held() const { return texts == Texts::Held; }
  // Whether `days` stands for every row.
  bool has_days() const { return !kinds.empty() && days.size() == kinds.size(); }
  void append(const kxvector::FieldValue& v);
  // append() of a value that is not built: a null, a number cell (Integer,
  // Float bits, Boolean) or a bytes cell (Text, Date, DateTime, Blob).
  void append_null();
  void append_number(kxvector::FieldValueKind kind, int64_t number);
  void append_bytes(kxvector::FieldValueKind kind, std::string_view b);
  kxvector::FieldValue get(size_t row) const;
  kxvector::FieldValueKind kind(size_t row) const { return static_cast<kxvector::FieldValueKind>(kinds[row]); }
  // The bytes of a row; only while the texts are held.
  std::string_view text(size_t row) const {
    const uint64_t begin = row == 0 ? 0 : ends[row - 1];
    return std::string_view(bytes).substr(begin, ends[row] - begin);
  }
};

struct LayerColumns {
  // Name, schema, CRS, declared type and extent; never any features.
  kxvector::Layer header;
  std::vector<uint64_t> fids;
  std::vector<ValueColumn> values;  // one per schema field
  std::vector<uint8_t> has_geometry;
  std::vector<uint64_t> wkb_ends;   // end of each row's WKB in `wkb` (nothing for no geometry)
  std::vector<uint8_t> wkb;

  size_t size() const { return fids.size(); }
  std::span<const uint8_t> wkb_of(size_t row) const {
    const uint64_t begin = row == 0 ? 0 : wkb_ends[row - 1];
    return std::span<const uint8_t>(wkb).subspan(begin, wkb_ends[row] - begin);
  }
  // Appends one row; `geometry` is the WKB, or none.
  void append_row(uint64_t fid, const std::vector<kxvector::FieldValue>& row, const std::vector<uint8_t>* geometry);
  // Appends the rows of `parts` in order (their headers are ignored) and frees them.
  void append_parts(std::vector<LayerColumns>& parts);
  // Hands f each fixed-width slot vector a column reader writes at a row's
  // number: the ids, the geometry flags and WKB ends, and per value column
  // its kinds and its numbers (numeric[k]) or byte ends. `values` is sized.
  template <class F>
  void each_slot(std::span<const uint8_t> numeric, const F& f) {
    f(fids);
    f(has_geometry);
    f(wkb_ends);
    for (size_t k = 0; k < values.size(); ++k) {
      f(values[k].kinds);
      if (numeric[k]) f(values[k].numbers);
      else f(values[k].ends);
    }
  }
};

// Room for n elements in `v`. Not advised onto huge pages: where the kernel
// compacts memory for advised regions on first touch (THP defrag "madvise",
// a common default) and the page cache has fragmented it, the first read of
// a process stalled 2-3 s in compaction (GeoParquet polygons: 2.7 s against
// 0.25 s without the advice, which costs about a fifth on warm reads).
template <class V>
void reserve_large(V& v, size_t n) {
  if (n <= v.capacity()) return;
  v.reserve(n);
}

// Appends f(0) ... f(n - 1) to `v`, each slot written once: resize() and
// then filling would first clear the room, one more pass over memory the
// size of the column. Room grows geometrically, as for any append.
template <class V, class F>
void append_each(V& v, size_t n, const F& f) {
  if (v.capacity() - v.size() < n) v.reserve(std::max(v.size() + n, 2 * v.capacity()));
  for (size_t i = 0; i < n; ++i) v.push_back(f(i));
}

// Hands the whole pages inside [data, data + bytes) back to the kernel: for
// a heap buffer whose contents are no longer needed, just before it is
// freed. A freed block the allocator keeps (rather than unmaps) would
// otherwise stay resident while the column it was copied into grows.
void drop_pages(const void* data, size_t bytes);

// Appends a decoding run's buffer (WKB or text bytes) to a column's and
// frees it; the run's rows' ends, counted from the run's own start, move by
// what the column held before. The column's room is reserved beforehand and
// its pages fault in as the runs land, while each run's pages go back: the
// bytes are held about once, not as runs and column at the same time.
template <class To, class From>
void append_run(To& to, From& from, std::span<uint64_t> run_ends) {
  if (const uint64_t base = to.size())
    for (uint64_t& e : run_ends) e += base;
  to.insert(to.end(), from.begin(), from.end());
  drop_pages(from.data(), from.size());
  From().swap(from);
}

// Faults in the unused room of the buffers (data, bytes: their capacity
// past their size) on the pool, a few MiB per task, before they are
// written. The kernel clears every fresh page, much of a large read's time;
// this way the threads clear them side by side rather than the one thread
// that fills a buffer, and in batches rather than a fault per page.
// Contents are unchanged. Buffers under `min_bytes` fault in as they are
// written.
void prefault_room(const std::vector<std::pair<uint8_t*, size_t>>& buffers, size_t min_bytes = size_t{8} << 20);
template <class V>
std::pair<uint8_t*, size_t> room_of(V& v) {
  return {reinterpret_cast<uint8_t*>(v.data()) + v.size() * sizeof(v[0]), (v.capacity() - v.size()) * sizeof(v[0])};
}

// `n` zeros in each vector that each(f) hands to f: the fixed-width slots
// of a large read, their pages faulted in on the pool and the vectors
// filled side by side rather than cleared page by page by one thread.
template <class Each>
void zeroed_slots(size_t n, const Each& each) {
  std::vector<std::pair<uint8_t*, size_t>> room;
  std::vector<std::function<void()>> fill;
  each([&](auto& v) {
    v.clear();
    v.reserve(n);
    room.push_back(room_of(v));
    fill.push_back([&v, n] { v.assign(n, 0); });
  });
  prefault_room(room);
  kxbase::global_pool().parallel_for(fill.size(), [&](size_t k) { fill[k](); });
}

// Date and date-time columns whose every text is the one its number gives
// back (plain years 0 to 9999, one form per column) keep the numbers alone:
// the texts and their ends are freed, page by page as the numbers are
// made, so that the two are not held at once. Values, kinds and the texts
// that get() gives are unchanged; the Arrow export views the numbers.
void drop_date_texts(LayerColumns& columns, const kxvector::Schema& schema);
// Whether every column holds its texts.
bool texts_held(const LayerColumns& columns);
// A copy of the column with its texts held (the column itself when it
// holds them), for code that reads text() or `bytes`.
ValueColumn with_texts(const ValueColumn& c);
// The columns with every text held: `columns` itself, or a copy.
std::shared_ptr<const LayerColumns> with_texts(std::shared_ptr<const LayerColumns> columns);

// Whether a geometry survives WKB exactly (no m values, and z on all of its
// coordinates or none), so that a column of WKB can stand for it.
bool wkb_exact(const kxvector::Geometry& g);

// The layer as Features, built on the worker pool.
kxvector::Layer materialise(const LayerColumns& columns);

}  // namespace gorvex::vector
