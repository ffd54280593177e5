#include "core/pointcloud/copc_writer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "base/bytes.h"
#include "base/huge_pages.h"
#include "base/thread_pool.h"
#include "core/par.h"
#include "core/pointcloud/copc.h"
#include "core/pointcloud/laz/chunk_codec.h"
#include "core/pointcloud/laz/chunk_table.h"
#include "core/pointcloud/record_layout.h"
#include "core/pointcloud/values.h"

namespace gorvex::pointcloud::copc_write {

namespace {

constexpr double kBelowOne = 0.999999999999;
constexpr size_t kGpsOffset = 22;  // gps_time in the records of formats 6-10
constexpr size_t kTask = 1 << 16;   // records per task of the parallel passes
constexpr uint64_t kEntryLimit = uint64_t{1} << 31;
// Nodes of at least this many records (the sampled upper levels of a large
// cloud hold up to 128³) have their layers coded in parts on the pool, so
// that the few largest do not keep one thread busy after the others finish.
constexpr size_t kSplitNode = size_t{1} << 18;

// The 64-bit finaliser of MurmurHash3: a fixed permutation of the indices.
uint64_t fmix64(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}

// A normalised coordinate × 2^level, truncated (saturating, NaN as 0).
int64_t voxel_index(double norm, int level) {
  const double v = norm * static_cast<double>(uint64_t{1} << level);  // exact, as ldexp
  if (v != v) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483648LL;
  return static_cast<int64_t>(v);
}

// Interleaves the low 16 bits of x, y, z (x lowest): voxels of every level
// are then contiguous runs of codes, children inside their parent's run.
uint64_t spread(uint64_t v) {
  v &= 0xFFFF;
  v = (v | (v << 16)) & 0x0000FF0000FFull;
  v = (v | (v << 8)) & 0x00F00F00F00Full;
  v = (v | (v << 4)) & 0x0C30C30C30C3ull;
  v = (v | (v << 2)) & 0x249249249249ull;
  return v;
}
uint64_t morton(uint64_t x, uint64_t y, uint64_t z) { return spread(x) | (spread(y) << 1) | (spread(z) << 2); }
uint32_t compact(uint64_t v) {
  v &= 0x249249249249ull;
  v = (v | (v >> 2)) & 0x0C30C30C30C3ull;
  v = (v | (v >> 4)) & 0x00F00F00F00Full;
  v = (v | (v >> 8)) & 0x0000FF0000FFull;
  v = (v | (v >> 16)) & 0xFFFF;
  return static_cast<uint32_t>(v);
}

// The IEEE total order as unsigned integers.
uint64_t total_order(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return (b >> 63) ? ~b : (b | (uint64_t{1} << 63));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_f64(std::vector<uint8_t>& out, double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  put_u64(out, b);
}

struct Info {
  std::array<double, 3> center{};
  double halfsize = 0, spacing = 0;
  uint64_t root_hier_offset = 0, root_hier_size = 0;
  double gps_min = 0, gps_max = 0;

  std::vector<uint8_t> to_bytes() const {
    std::vector<uint8_t> out;
    for (double c : center) put_f64(out, c);
    put_f64(out, halfsize);
    put_f64(out, spacing);
    put_u64(out, root_hier_offset);
    put_u64(out, root_hier_size);
    put_f64(out, gps_min);
    put_f64(out, gps_max);
    out.resize(160, 0);
    return out;
  }
};

void put_entry(std::vector<uint8_t>& out, const CopcNode& n) {
  put_u32(out, static_cast<uint32_t>(n.key.level));
  put_u32(out, static_cast<uint32_t>(n.key.x));
  put_u32(out, static_cast<uint32_t>(n.key.y));
  put_u32(out, static_cast<uint32_t>(n.key.z));
  put_u64(out, n.offset);
  put_u32(out, static_cast<uint32_t>(n.byte_size));
  put_u32(out, static_cast<uint32_t>(n.point_count));
}

// n elements, untouched, on huge pages where the kernel has them free: the
// octree's arrays are read through positions in scattered order.
template <class T>
Column<T> scattered_column(uint64_t n) {
  Column<T> c(n);
  kxbase::advise_huge_pages_if_free(c.data(), c.size() * sizeof(T));
  return c;
}

// n elements of T in storage that held other arrays before (trivial types:
// nothing is written).
template <class T>
T* reuse_as(void* storage, uint64_t n) {
  T* p = static_cast<T*>(storage);
  std::uninitialized_default_construct_n(p, n);
  return std::launder(p);
}

// Orders the records by Morton code, only as finely as the octree needs.
//
// The octree reads the order three ways: the count of a voxel (a run of
// codes), the 128³ sub-cells of a node over capacity (runs seven levels below
// it) and its children (runs one level below). So a voxel that holds at most
// the capacity needs its records ordered only down to seven levels below its
// deepest ancestor over capacity, and only voxels over capacity need the
// full code. The sort is most-significant-digit first: large ranges are
// partitioned a few levels at a time on the pool (stable, per-task
// histograms), each part then sorted on its own; ranges small enough to sit
// in cache get a stable least-significant-digit pass over just the bits they
// need. Equal codes stay in index order, as the input is.
template <class Pos>
class CodeSorter {
 public:
  // n codes and their indices; the scratch arrays are as long, their
  // contents are lost.
  CodeSorter(uint64_t* codes, Pos* index, uint64_t* codes_scratch, Pos* index_scratch, uint64_t n, int depth,
             uint64_t capacity)
      : codes_(codes), index_(index), codes2_(codes_scratch), index2_(index_scratch), n_(n), depth_(depth),
        capacity_(capacity) {}

  void run() { sort_range(0, n_, 0, 0); }

 private:
  static constexpr size_t kSplit = size_t{1} << 18;  // larger ranges are partitioned on the pool
  static constexpr int kSplitLevels = 4;              // levels per partition pass (4096 parts)
  static constexpr int kDigit = 11;                   // bits per pass of the in-cache sort

  // [begin, end) is one voxel of `level`, ordered down to that level;
  // `need` is the level its ancestors over capacity ask for.
  void sort_range(size_t begin, size_t end, int level, int need) {
    const uint64_t m = end - begin;
    const bool over = m > capacity_ && level < depth_;
    if (over) need = std::max(need, std::min(depth_, level + 7));
    const int target = over ? depth_ : need;
    if (target <= level || m <= 1) return;
    if (m <= kSplit) {
      sort_small(begin, end, 3 * (depth_ - target), 3 * (depth_ - level));
      return;
    }
    const int t = std::min(target - level, kSplitLevels);
    const std::vector<uint64_t> starts = partition(begin, end, 3 * (depth_ - level - t), 3 * t);
    // Which voxels between this level and the parts' are over capacity: the
    // parts under each of them are sorted to seven levels below it.
    const size_t parts = starts.size() - 1;
    std::vector<int> needs(parts, need);
    for (int j = 1; j < t; ++j) {
      const size_t group = size_t{1} << (3 * (t - j));
      for (size_t g = 0; g < parts; g += group) {
        if (starts[g + group] - starts[g] > capacity_) {
          for (size_t d = g; d < g + group; ++d) needs[d] = std::max(needs[d], std::min(depth_, level + j + 7));
        }
      }
    }
    std::vector<size_t> busy;
    for (size_t d = 0; d < parts; ++d)
      if (starts[d + 1] - starts[d] > 1) busy.push_back(d);
    // Largest first, so that one big part does not start last.
    std::sort(busy.begin(), busy.end(), [&](size_t a, size_t b) {
      return starts[a + 1] - starts[a] > starts[b + 1] - starts[b];
    });
    kxbase::global_pool().parallel_for(busy.size(), [&](size_t k) {
      const size_t d = busy[k];
      sort_range(begin + starts[d], begin + starts[d + 1], level + t, needs[d]);
    });
  }

  // A stable partition of [begin, end) by the `bits` bits of the codes
  // above bit `low`, on the pool; the part starts relative to begin (and
  // the end) are returned.
  std::vector<uint64_t> partition(size_t begin, size_t end, int low, int bits) {
    kxbase::ThreadPool& pool = kxbase::global_pool();
    const uint64_t m = end - begin;
    const size_t buckets = size_t{1} << bits;
    const uint64_t mask = buckets - 1;
    const uint64_t task_len = std::max<uint64_t>(kTask, (m + 4 * pool.size() - 1) / (4 * pool.size()));
    const size_t tasks = static_cast<size_t>((m + task_len - 1) / task_len);
    std::vector<uint64_t> counts(tasks * buckets, 0);
    pool.parallel_for(tasks, [&](size_t t) {
      uint64_t* c = counts.data() + t * buckets;
      const uint64_t* code = codes_ + begin;
      const uint64_t e = std::min(m, (t + 1) * task_len);
      for (uint64_t i = t * task_len; i < e; ++i) ++c[(code[i] >> low) & mask];
    });
    std::vector<uint64_t> starts(buckets + 1);
    uint64_t total = 0;
    for (size_t b = 0; b < buckets; ++b) {
      starts[b] = total;
      for (size_t t = 0; t < tasks; ++t) {
        const uint64_t c = counts[t * buckets + b];
        counts[t * buckets + b] = total;
        total += c;
      }
    }
    starts[buckets] = total;
    pool.parallel_for(tasks, [&](size_t t) {
      uint64_t* next = counts.data() + t * buckets;
      const uint64_t* code = codes_ + begin;
      const Pos* idx = index_ + begin;
      uint64_t* code2 = codes2_ + begin;
      Pos* idx2 = index2_ + begin;
      const uint64_t e = std::min(m, (t + 1) * task_len);
      for (uint64_t i = t * task_len; i < e; ++i) {
        const uint64_t at = next[(code[i] >> low) & mask]++;
        code2[at] = code[i];
        idx2[at] = idx[i];
      }
    });
    pool.parallel_for(tasks, [&](size_t t) {
      const uint64_t b = begin + t * task_len, e = begin + std::min(m, (t + 1) * task_len);
      std::copy(codes2_ + b, codes2_ + e, codes_ + b);
      std::copy(index2_ + b, index2_ + e, index_ + b);
    });
    return starts;
  }

  // A stable sort of [begin, end) by code bits [low, high), in passes of at
  // most kDigit bits through the scratch arrays of the same range.
  void sort_small(size_t begin, size_t end, int low, int high) {
    const size_t m = end - begin;
    const int passes = (high - low + kDigit - 1) / kDigit;
    const int width = (high - low + passes - 1) / passes;
    uint64_t* code = codes_ + begin;
    Pos* idx = index_ + begin;
    uint64_t* code2 = codes2_ + begin;
    Pos* idx2 = index2_ + begin;
    std::vector<uint64_t> counts(size_t{1} << width);
    for (int shift = low; shift < high; shift += width) {
      const int w = std::min(width, high - shift);
      const uint64_t mask = (uint64_t{1} << w) - 1;
      std::fill(counts.begin(), counts.end(), 0);
      for (size_t i = 0; i < m; ++i) ++counts[(code[i] >> shift) & mask];
      uint64_t total = 0;
      for (size_t b = 0; b <= mask; ++b) total += std::exchange(counts[b], total);
      for (size_t i = 0; i < m; ++i) {
        const uint64_t at = counts[(code[i] >> shift) & mask]++;
        code2[at] = code[i];
        idx2[at] = idx[i];
      }
      std::swap(code, code2);
      std::swap(idx, idx2);
    }
    if (code != codes_ + begin) {
      std::copy(code, code + m, code2);
      std::copy(idx, idx + m, idx2);
    }
  }

  uint64_t* const codes_;
  Pos* const index_;
  uint64_t* const codes2_;
  Pos* const index2_;
  const uint64_t n_;
  const int depth_;
  const uint64_t capacity_;
};

// A stable least-significant-digit radix sort of `items` by key(item), over
// only the bits that differ among the keys.
template <class Items, class Key>
void radix_sort(Items& items, Items& other, Key key) {
  const size_t m = items.size();
  if (m < 2) return;
  const uint64_t first = key(items[0]);
  uint64_t differ = 0;
  for (const auto& p : items) differ |= key(p) ^ first;
  if (differ == 0) return;
  constexpr int kBits = 11;
  const int low = std::countr_zero(differ), high = 64 - std::countl_zero(differ);
  const int passes = (high - low + kBits - 1) / kBits;
  const int width = (high - low + passes - 1) / passes;
  other.resize(m);
  std::vector<uint64_t> counts(size_t{1} << width);
  for (int shift = low; shift < high; shift += width) {
    const uint64_t mask = (uint64_t{1} << std::min(width, high - shift)) - 1;
    std::fill(counts.begin(), counts.end(), 0);
    for (const auto& p : items) ++counts[(key(p) >> shift) & mask];
    uint64_t total = 0;
    for (uint64_t& c : counts) total += std::exchange(c, total);
    for (const auto& p : items) other[counts[(key(p) >> shift) & mask]++] = p;
    items.swap(other);
  }
}

// Orders (time key, position) pairs by key, equal keys by the records'
// indices `ids[position]`: a stable least-significant-digit radix sort over
// only the key bits that differ, then each run of equal keys by index.
template <class Pos>
void sort_by_time(std::vector<std::pair<uint64_t, uint64_t>>& order, std::vector<std::pair<uint64_t, uint64_t>>& other,
                  const Column<Pos>& ids) {
  const size_t m = order.size();
  if (m < 2) return;
  radix_sort(order, other, [](const std::pair<uint64_t, uint64_t>& p) { return p.first; });
  for (size_t j = 0; j < m;) {
    size_t k = j + 1;
    while (k < m && order[k].first == order[j].first) ++k;
    if (k - j > 1) {
      std::sort(order.begin() + static_cast<ptrdiff_t>(j), order.begin() + static_cast<ptrdiff_t>(k),
                [&](const auto& a, const auto& b) { return ids[a.second] < ids[b.second]; });
    }
    j = k;
  }
}

// Sorts distinct indices ascending.
template <class Pos>
void sort_indices(Column<Pos>& ids, Column<Pos>& other) {
  radix_sort(ids, other, [](Pos v) { return uint64_t{v}; });
}

struct Work {
  int level = 0;
  uint64_t prefix = 0;  // Morton code of the voxel at its level
  size_t begin = 0, end = 0;  // the records reaching it: positions in `reach`
};

struct Member {
  VoxelKey key;
  size_t begin = 0, end = 0;  // the node's records: positions in `reach`
};

VoxelKey key_of(int level, uint64_t prefix) {
  return VoxelKey{level, static_cast<int32_t>(compact(prefix)), static_cast<int32_t>(compact(prefix >> 1)),
                  static_cast<int32_t>(compact(prefix >> 2))};
}

// Positions and record indices are held as Pos, 32 bits wherever the
// count allows: the octree's arrays are then a third smaller.
template <class Pos>
Result<std::vector<std::vector<uint8_t>>> build_with(LasHeader h, const uint8_t* records, uint64_t n,
                                                     const Limits& limits, const std::string& laszip_description,
                                                     const ChunkSink& sink) {
  const uint64_t len = h.point_record_length;
  const uint8_t format = h.point_format;
  const uint64_t capacity = std::max<uint64_t>(limits.capacity, 1);
  const int depth = static_cast<int>(std::min<uint32_t>(limits.max_depth, 16));
  kxbase::ThreadPool& pool = kxbase::global_pool();
  const size_t tasks = static_cast<size_t>((n + kTask - 1) / kTask);

  // 1-2. The cube around the stored points (the header's bounds are those of
  // the records).
  Info info;
  const std::array<double, 3> lo = n ? h.min : std::array<double, 3>{0, 0, 0};
  const std::array<double, 3> hi = n ? h.max : std::array<double, 3>{0, 0, 0};
  const double extent = std::fmax(std::fmax(hi[0] - lo[0], hi[1] - lo[1]), hi[2] - lo[2]);
  const double half = std::fmax(extent / 2, h.scale[0]) * 1.000000001;
  std::array<double, 3> corner;
  for (int a = 0; a < 3; ++a) {
    info.center[a] = (lo[a] + hi[a]) / 2;
    corner[a] = info.center[a] - half;
  }
  const double edge = 2 * half;
  info.halfsize = half;
  info.spacing = edge / 128;
  auto norm = [&](double v, int a) { return std::clamp((v - corner[a]) / edge, 0.0, kBelowOne); };
  auto coords = [&](uint64_t i) {
    const RecordCore c = las::record_core(records + i * len, format, h.scale, h.offset);
    return std::array<double, 3>{norm(c.x, 0), norm(c.y, 1), norm(c.z, 2)};
  };

  // 3. Every record's voxel at the deepest level as a Morton code; sorted,
  // every voxel the octree looks at is a run. The same pass over the
  // records takes the GPS time range, and whether the records are in time
  // order already (as files written in the order of acquisition are): IEEE
  // total order, not decreasing.
  std::vector<std::pair<double, double>> gps(tasks, {std::numeric_limits<double>::infinity(),
                                                     -std::numeric_limits<double>::infinity()});
  std::vector<uint8_t> ordered(tasks, 1);
  auto gps_at = [&](uint64_t i) {
    double g;
    std::memcpy(&g, records + i * len + kGpsOffset, 8);
    return g;
  };
  Column<uint64_t> codes = scattered_column<uint64_t>(n);
  Column<Pos> index = scattered_column<Pos>(n);
  pool.parallel_for(tasks, [&](size_t t) {
    const uint64_t end = std::min(n, (t + 1) * uint64_t{kTask});
    uint64_t last = t == 0 ? 0 : total_order(gps_at(t * uint64_t{kTask} - 1));
    bool in_order = true;
    double gps_lo = gps[t].first, gps_hi = gps[t].second;
    for (uint64_t i = t * uint64_t{kTask}; i < end; ++i) {
      const auto p = coords(i);
      codes[i] = morton(voxel_index(p[0], depth), voxel_index(p[1], depth), voxel_index(p[2], depth));
      index[i] = static_cast<Pos>(i);
      const double g = gps_at(i);
      const uint64_t key = total_order(g);
      in_order &= key >= last;
      last = key;
      if (g != g) continue;
      gps_lo = std::min(gps_lo, g);
      gps_hi = std::max(gps_hi, g);
    }
    gps[t] = {gps_lo, gps_hi};
    ordered[t] = in_order;
  });
  const bool time_ordered = std::all_of(ordered.begin(), ordered.end(), [](uint8_t o) { return o != 0; });
  info.gps_min = std::numeric_limits<double>::infinity();
  info.gps_max = -std::numeric_limits<double>::infinity();
  for (const auto& [gps_lo, gps_hi] : gps) {
    info.gps_min = std::min(info.gps_min, gps_lo);
    info.gps_max = std::max(info.gps_max, gps_hi);
  }
  if (!(info.gps_min <= info.gps_max)) info.gps_min = info.gps_max = 0;
  // One block serves the sort as scratch for the codes and indices, then
  // the octree as `reach`, `moved` and `wins`: fresh pages cost as much as
  // a pass over them.
  Column<uint64_t> block =
      scattered_column<uint64_t>((std::max(n * (8 + sizeof(Pos)), n * (2 * sizeof(Pos) + 1)) + 7) / 8);
  CodeSorter<Pos>(codes.data(), index.data(), block.data(), reuse_as<Pos>(block.data() + n, n), n, depth, capacity)
      .run();
  // The count of a voxel: its run of records (every record of a voxel is
  // counted when its parent holds more than the capacity).
  auto voxel_count = [&](int level, uint64_t prefix) -> uint64_t {
    // Codes are ordered at least to this level, not necessarily below it.
    const int shift = 3 * (depth - level);
    const auto below = [shift](uint64_t code, uint64_t p) { return (code >> shift) < p; };
    const auto above = [shift](uint64_t p, uint64_t code) { return p < (code >> shift); };
    return static_cast<uint64_t>(std::upper_bound(codes.begin(), codes.end(), prefix, above) -
                                 std::lower_bound(codes.begin(), codes.end(), prefix, below));
  };

  // 4-6. Level by level: a node over capacity keeps the first record (by the
  // fixed permutation) of each of its 128³ sub-cells and passes the others
  // to its children; the rest stay. `reach` holds positions into the sorted
  // records; each node's reaching records are a run of it, kept records
  // first, then the passed ones, still in code order.
  Pos* const reach = reuse_as<Pos>(block.data(), n);
  Pos* const moved = reuse_as<Pos>(reach + n, n);
  uint8_t* const wins = reinterpret_cast<uint8_t*>(moved + n);
  pool.parallel_for(tasks, [&](size_t t) {
    const uint64_t end = std::min(n, (t + 1) * uint64_t{kTask});
    for (uint64_t j = t * uint64_t{kTask}; j < end; ++j) reach[j] = static_cast<Pos>(j);
  });
  // Marks the winner of each sub-cell (the voxel seven levels down, a run of
  // codes) among the reaching records [begin, end), which start a run.
  auto mark_runs = [&](size_t begin, size_t end, int shift) -> uint64_t {
    uint64_t kept = 0;
    size_t j = begin;
    while (j < end) {
      const uint64_t cell = codes[reach[j]] >> shift;
      size_t best = j, k = j + 1;
      uint64_t best_rank = fmix64(index[reach[j]]);
      wins[j] = 0;
      for (; k < end && (codes[reach[k]] >> shift) == cell; ++k) {
        const uint64_t r = fmix64(index[reach[k]]);
        wins[k] = 0;
        if (r < best_rank) best_rank = r, best = k;
      }
      wins[best] = 1;
      ++kept;
      j = k;
    }
    return kept;
  };
  // The first position of [from, end) whose code above `shift` passes `value`.
  auto run_end = [&](size_t from, size_t end, uint64_t value, int shift) -> size_t {
    return static_cast<size_t>(
        std::upper_bound(reach + from, reach + end, value, [&](uint64_t v, Pos r) { return v < (codes[r] >> shift); }) -
        reach);
  };
  std::vector<Member> nodes;
  std::vector<Work> level;
  if (n > 0) level.push_back(Work{0, 0, 0, n});
  while (!level.empty()) {
    std::vector<std::vector<Work>> children(level.size());
    std::vector<Member> found(level.size());
    pool.parallel_for(level.size(), [&](size_t w) {
      const Work& node = level[w];
      const int L = node.level;
      size_t kept = node.end;
      if (L < depth && voxel_count(L, node.prefix) > capacity) {
        const size_t m = node.end - node.begin;
        if (L + 7 <= depth) {
          // Large nodes split into pieces at sub-cell boundaries, each
          // piece marked on the pool.
          const int shift = 3 * (depth - L - 7);
          const size_t pieces = std::clamp<size_t>(m / kTask, 1, 4 * pool.size());
          std::vector<size_t> cut(pieces + 1, node.end);
          cut[0] = node.begin;
          for (size_t k = 1; k < pieces; ++k) {
            const size_t at = std::max(cut[k - 1], node.begin + m / pieces * k);
            cut[k] = at == node.begin || at >= node.end ? at
                                                         : run_end(at, node.end, codes[reach[at - 1]] >> shift, shift);
          }
          std::vector<uint64_t> kept_in(pieces);
          pool.parallel_for(pieces, [&](size_t k) { kept_in[k] = mark_runs(cut[k], cut[k + 1], shift); });
          // Kept records first, in code order; then the passed ones.
          std::vector<uint64_t> keep_at(pieces), pass_at(pieces);
          uint64_t total_kept = 0;
          for (size_t k = 0; k < pieces; ++k) keep_at[k] = node.begin + std::exchange(total_kept, total_kept + kept_in[k]);
          for (size_t k = 0; k < pieces; ++k)
            pass_at[k] = node.begin + total_kept + (cut[k] - node.begin) - (keep_at[k] - node.begin);
          pool.parallel_for(pieces, [&](size_t k) {
            uint64_t keep = keep_at[k], pass = pass_at[k];
            for (size_t j = cut[k]; j < cut[k + 1]; ++j) moved[wins[j] ? keep++ : pass++] = reach[j];
          });
          pool.parallel_for(pieces, [&](size_t k) { std::copy(moved + cut[k], moved + cut[k + 1], reach + cut[k]); });
          kept = node.begin + total_kept;
        } else {
          // Finer than the codes: from the coordinates.
          std::vector<std::pair<uint64_t, size_t>> cells;
          cells.reserve(m);
          for (size_t j = node.begin; j < node.end; ++j) {
            const auto p = coords(index[reach[j]]);
            uint64_t code = 0;
            for (int a = 2; a >= 0; --a) code = (code << 7) | (static_cast<uint64_t>(voxel_index(p[a], L + 7)) & 127);
            cells.emplace_back(code, j);
            wins[j] = 0;
          }
          std::sort(cells.begin(), cells.end(), [&](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            return fmix64(index[reach[a.second]]) < fmix64(index[reach[b.second]]);
          });
          for (size_t k = 0; k < cells.size(); ++k) {
            if (k == 0 || cells[k].first != cells[k - 1].first) wins[cells[k].second] = 1;
          }
          size_t keep = node.begin, pass = node.begin;
          for (size_t j = node.begin; j < node.end; ++j) pass += wins[j];
          kept = pass;
          for (size_t j = node.begin; j < node.end; ++j) moved[wins[j] ? keep++ : pass++] = reach[j];
          std::copy(moved + node.begin, moved + node.end, reach + node.begin);
        }
        // The children: runs of the passed records one level down.
        const int shift = 3 * (depth - L - 1);
        size_t j = kept;
        while (j < node.end) {
          const uint64_t child = codes[reach[j]] >> shift;
          const size_t k = run_end(j, node.end, child, shift);
          children[w].push_back(Work{L + 1, child, j, k});
          j = k;
        }
      }
      found[w] = Member{key_of(L, node.prefix), node.begin, kept};
    });
    std::vector<Work> next;
    for (size_t w = 0; w < level.size(); ++w) {
      if (found[w].end > found[w].begin) nodes.push_back(found[w]);
      next.insert(next.end(), children[w].begin(), children[w].end());
    }
    level = std::move(next);
  }
  std::sort(nodes.begin(), nodes.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  for (const Member& m : nodes) {
    if (m.end - m.begin >= kEntryLimit) {
      return kxbase::Err(Error::invalid_argument("a COPC node of " + std::to_string(m.end - m.begin) +
                                                 " points is more than a hierarchy entry describes"));
    }
  }

  // 9. The codec's items for the records.
  const uint64_t extra = len - las::core_record_length(format);
  const std::vector<LaszipItem> items = laz::standard_items(format, static_cast<uint16_t>(extra));
  if (Result<void> usable = laz::check_items(laz::kLayeredChunked, items); !usable.ok()) {
    return kxbase::Err(Error::invalid_argument("LAZ: " + usable.error().text()));
  }

  // 7, 14. Each node: its records by GPS time (IEEE total order, then
  // index), one independent layered chunk, compressed on the pool. Records
  // in time order already need only be in index order in each node.
  // Each worker claims nodes one after another and keeps its buffers and
  // its encoder from node to node (a chunk restarts every model).
  // The nodes' records as indices, in the codes' place; the octree's other
  // arrays are let go before the chunks are made.
  Pos* const members = reuse_as<Pos>(codes.data(), n);
  pool.parallel_for(tasks, [&](size_t t) {
    const uint64_t end = std::min(n, (t + 1) * uint64_t{kTask});
    for (uint64_t j = t * uint64_t{kTask}; j < end; ++j) members[j] = index[reach[j]];
  });
  Column<Pos>().swap(index);
  Column<uint64_t>().swap(block);
  std::vector<std::vector<uint8_t>> segments(nodes.size() + 4);
  // 11-12. The records of the file; their sizes fix every offset, so the
  // chunks' places are known before the chunks are made (the info record,
  // rewritten at the end, keeps its length).
  std::vector<Vlr> vlrs;
  vlrs.push_back(Vlr::make("copc", 1, "COPC info VLR", info.to_bytes()));
  vlrs.push_back(Vlr::make("laszip encoded", 22204, laszip_description, laz::laszip_payload(items, laz::kVariableChunks)));
  vlrs.insert(vlrs.end(), h.vlrs.begin(), h.vlrs.end());
  h.vlrs = std::move(vlrs);
  h.compressed = true;
  const uint64_t data_offset = h.data_offset();
  if (data_offset >= (uint64_t{1} << 32)) return kxbase::Err(Error::invalid_argument("too many VLRs"));
  h.offset_to_point_data = static_cast<uint32_t>(data_offset);

  par::Failures failures;
  std::atomic<size_t> next_node{0};
  // With a sink, finished chunks go to it in node order while later ones
  // are still being made, and their buffers come back for further nodes.
  std::vector<uint64_t> chunk_size(nodes.size(), 0);
  std::vector<std::vector<uint8_t>> finished(sink ? nodes.size() : 0);
  std::vector<std::atomic<uint8_t>> ready(sink ? nodes.size() : 0);  // 1 done, 2 failed
  std::mutex out_mu;  // held by the one thread handing chunks to the sink
  size_t next_out = 0;
  uint64_t out_at = data_offset + 8;
  bool stopped = false;
  std::mutex spare_mu;
  std::vector<std::vector<uint8_t>> spare;
  const auto hand_out = [&](bool wait) {
    for (;;) {
      std::unique_lock<std::mutex> lock(out_mu, std::defer_lock);
      if (wait) lock.lock();
      else if (!lock.try_lock()) return;
      while (!stopped && next_out < nodes.size() && ready[next_out].load(std::memory_order_acquire) != 0) {
        std::vector<uint8_t>& bytes = finished[next_out];
        if (ready[next_out].load(std::memory_order_relaxed) == 2) {
          stopped = true;
          break;
        }
        if (Result<void> w = sink(out_at, bytes); !w.ok()) {
          failures.record(next_out, std::move(w).error());
          stopped = true;
          break;
        }
        out_at += bytes.size();
        bytes.clear();
        {
          std::lock_guard<std::mutex> keep(spare_mu);
          spare.push_back(std::move(bytes));
        }
        ++next_out;
      }
      const bool more = !stopped && next_out < nodes.size() && ready[next_out].load(std::memory_order_acquire) != 0;
      lock.unlock();
      if (!more || wait) return;
    }
  };
  pool.parallel_for(std::min(nodes.size(), pool.size()), [&](size_t) {
    Result<std::unique_ptr<laz::ChunkEncoder>> encoder = laz::ChunkEncoder::make(items, true);
    if (!encoder.ok()) {
      failures.record(0, Error::invalid_argument("LAZ: " + encoder.error().text()));
      return;
    }
    Column<uint8_t> gathered, buffer;
    Column<Pos> ids, other_ids;
    std::vector<std::pair<uint64_t, uint64_t>> order, scratch;
    for (size_t k; (k = next_node.fetch_add(1, std::memory_order_relaxed)) < nodes.size();) {
      const Member& m = nodes[k];
      const size_t count = m.end - m.begin;
      buffer.resize(count * len);
      // One pass of scattered reads gathers the records; a node large
      // enough to be coded in parts is gathered in parts on the pool too.
      auto gather = [&](const Pos* from, uint8_t* to) {
        auto copy = [&](size_t begin, size_t end) {
          constexpr size_t kAhead = 16;  // records requested before they are copied
          for (size_t j = begin; j < end; ++j) {
            if (j + kAhead < end) {
              const uint8_t* ahead = records + from[j + kAhead] * len;
              __builtin_prefetch(ahead);
              __builtin_prefetch(ahead + len - 1);
            }
            kxbase::copy_short(to + j * len, records + from[j] * len, len);
          }
        };
        if (count < kSplitNode) {
          copy(0, count);
          return;
        }
        pool.parallel_for((count + kTask - 1) / kTask,
                          [&](size_t p) { copy(p * kTask, std::min<size_t>(count, (p + 1) * kTask)); });
      };
      ids.resize(count);
      std::copy(members + m.begin, members + m.end, ids.begin());
      if (time_ordered) {
        sort_indices(ids, other_ids);
        gather(ids.data(), buffer.data());
      } else {
        // Ordering and the final copy stay inside the node's own buffers.
        gathered.resize(count * len);
        order.resize(count);
        gather(ids.data(), gathered.data());
        for (size_t j = 0; j < count; ++j) {
          double g;
          std::memcpy(&g, gathered.data() + j * len + kGpsOffset, 8);
          order[j] = {total_order(g), j};
        }
        sort_by_time(order, scratch, ids);
        for (size_t j = 0; j < count; ++j)
          kxbase::copy_short(buffer.data() + j * len, gathered.data() + order[j].second * len, len);
      }
      std::vector<uint8_t> chunk;
      if (sink) {
        std::lock_guard<std::mutex> keep(spare_mu);
        if (!spare.empty()) {
          chunk = std::move(spare.back());
          spare.pop_back();
        }
      }
      chunk.reserve(count * len / 2 + 64);
      if (count >= kSplitNode) encoder.value()->encode_split(pool, buffer.data(), count, len, chunk);
      else encoder.value()->encode(buffer.data(), count, len, chunk);
      chunk_size[k] = chunk.size();
      const bool too_large = chunk.size() >= kEntryLimit;
      if (too_large) {
        failures.record(k, Error::invalid_argument("a COPC node of " + std::to_string(chunk.size()) +
                                                   " compressed bytes is more than a hierarchy entry describes"));
      }
      if (!sink) {
        if (!too_large) segments[k + 2] = std::move(chunk);
        continue;
      }
      finished[k] = std::move(chunk);
      ready[k].store(too_large ? 2 : 1, std::memory_order_release);
      hand_out(false);
    }
  });
  if (sink) hand_out(true);
  if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));
  if (sink && next_out < nodes.size()) return kxbase::Err(Error::invalid_argument("a COPC node was not written"));

  // 13-16. Chunks after the chunk table offset, then the table.
  std::vector<laz::ChunkEntry> entries;
  std::vector<CopcNode> hierarchy;
  uint64_t at = data_offset + 8;
  for (size_t k = 0; k < nodes.size(); ++k) {
    const uint64_t bytes = chunk_size[k];
    const uint64_t points = nodes[k].end - nodes[k].begin;
    entries.push_back({points, bytes});
    hierarchy.push_back(CopcNode{nodes[k].key, at, static_cast<int32_t>(bytes), static_cast<int32_t>(points)});
    at += bytes;
  }
  put_u64(segments[1], at);
  segments[nodes.size() + 2] = laz::chunk_table_bytes(entries, true);
  const uint64_t table_end = at + segments[nodes.size() + 2].size();

  // 8, 17. The hierarchy page: the nodes and their ancestors without points
  // (the root always), in key order.
  std::vector<VoxelKey> with_points;
  for (const CopcNode& c : hierarchy) with_points.push_back(c.key);
  std::vector<VoxelKey> empty{VoxelKey{0, 0, 0, 0}};
  for (VoxelKey k : with_points) {
    while (k.level > 0) {
      k = VoxelKey{k.level - 1, k.x >> 1, k.y >> 1, k.z >> 1};
      empty.push_back(k);
    }
  }
  std::sort(empty.begin(), empty.end());
  empty.erase(std::unique(empty.begin(), empty.end()), empty.end());
  for (const VoxelKey& k : empty) {
    if (!std::binary_search(with_points.begin(), with_points.end(), k)) hierarchy.push_back(CopcNode{k, 0, 0, 0});
  }
  std::sort(hierarchy.begin(), hierarchy.end(), [](const CopcNode& a, const CopcNode& b) { return a.key < b.key; });
  std::vector<uint8_t> page;
  page.reserve(32 * hierarchy.size());
  for (const CopcNode& c : hierarchy) put_entry(page, c);

  // 18-20. The info record's final form, the EVLRs, the header.
  info.root_hier_offset = table_end + 60;
  info.root_hier_size = page.size();
  h.vlrs[0] = Vlr::make("copc", 1, "COPC info VLR", info.to_bytes());
  std::vector<Vlr> evlrs;
  evlrs.push_back(Vlr::make("copc", 1000, "EPT hierarchy", std::move(page)));
  evlrs.insert(evlrs.end(), h.evlrs.begin(), h.evlrs.end());
  h.evlrs = std::move(evlrs);
  h.start_of_first_evlr = table_end;
  KX_RETURN_IF_ERROR(h.write(segments[0]));
  if (segments[0].size() != data_offset) {
    return kxbase::Err(Error::invalid_argument("the COPC header came out at " + std::to_string(segments[0].size()) +
                                               " bytes, not the planned " + std::to_string(data_offset)));
  }
  KX_RETURN_IF_ERROR(h.write_evlrs(segments[nodes.size() + 3]));
  return segments;
}

}  // namespace

Result<std::vector<std::vector<uint8_t>>> build(LasHeader header, const uint8_t* records, uint64_t n,
                                                 const Limits& limits, const std::string& laszip_description,
                                                 const ChunkSink& sink) {
  if (n <= std::numeric_limits<uint32_t>::max() && !limits.wide_positions) {
    return build_with<uint32_t>(std::move(header), records, n, limits, laszip_description, sink);
  }
  return build_with<uint64_t>(std::move(header), records, n, limits, laszip_description, sink);
}

}  // namespace gorvex::pointcloud::copc_write
