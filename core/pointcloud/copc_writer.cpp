#include "core/pointcloud/copc_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/thread_pool.h"
#include "core/par.h"
#include "core/pointcloud/copc.h"
#include "core/pointcloud/laz/chunk_codec.h"
#include "core/pointcloud/laz/chunk_table.h"
#include "core/pointcloud/laz_codec.h"
#include "core/pointcloud/record_layout.h"

namespace gorvex::pointcloud::copc_write {

namespace {

constexpr double kBelowOne = 0.999999999999;
constexpr size_t kGpsOffset = 22;  // gps_time in the records of formats 6-10
constexpr size_t kTask = 1 << 16;   // records per task of the parallel passes
constexpr uint64_t kEntryLimit = uint64_t{1} << 31;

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
  const double v = std::ldexp(norm, level);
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

// The records sorted by (Morton code at the deepest level, index): a stable
// least-significant-digit radix sort, 16 bits a pass, on the pool (a few
// large tasks, so that the per-task bucket counts stay small).
void sort_by_code(std::vector<uint64_t>& keys, std::vector<uint64_t>& index, int bits) {
  const uint64_t n = keys.size();
  std::vector<uint64_t> keys2(n), index2(n);
  const uint64_t task_len = std::max<uint64_t>(kTask, (n + 4 * kxbase::global_pool().size() - 1) /
                                                          (4 * kxbase::global_pool().size()));
  const size_t tasks = static_cast<size_t>((n + task_len - 1) / task_len);
  constexpr int kDigit = 16;
  constexpr size_t kBuckets = size_t{1} << kDigit;
  std::vector<uint64_t> counts(tasks * kBuckets);
  kxbase::ThreadPool& pool = kxbase::global_pool();
  for (int shift = 0; shift < bits; shift += kDigit) {
    std::fill(counts.begin(), counts.end(), 0);
    pool.parallel_for(tasks, [&](size_t t) {
      uint64_t* c = counts.data() + t * kBuckets;
      const uint64_t end = std::min(n, (t + 1) * task_len);
      for (uint64_t i = t * task_len; i < end; ++i) ++c[(keys[i] >> shift) & (kBuckets - 1)];
    });
    uint64_t total = 0;
    for (size_t b = 0; b < kBuckets; ++b) {
      for (size_t t = 0; t < tasks; ++t) {
        const uint64_t c = counts[t * kBuckets + b];
        counts[t * kBuckets + b] = total;
        total += c;
      }
    }
    pool.parallel_for(tasks, [&](size_t t) {
      uint64_t* next = counts.data() + t * kBuckets;
      const uint64_t end = std::min(n, (t + 1) * task_len);
      for (uint64_t i = t * task_len; i < end; ++i) {
        const uint64_t at = next[(keys[i] >> shift) & (kBuckets - 1)]++;
        keys2[at] = keys[i];
        index2[at] = index[i];
      }
    });
    keys.swap(keys2);
    index.swap(index2);
  }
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

}  // namespace

Result<std::vector<std::vector<uint8_t>>> build(LasHeader h, const uint8_t* records, uint64_t n,
                                                 const Limits& limits, const std::string& laszip_description) {
  const uint64_t len = h.point_record_length;
  const uint8_t format = h.point_format;
  const uint64_t capacity = std::max<uint64_t>(limits.capacity, 1);
  const int depth = static_cast<int>(std::min<uint32_t>(limits.max_depth, 16));
  kxbase::ThreadPool& pool = kxbase::global_pool();
  const size_t tasks = static_cast<size_t>((n + kTask - 1) / kTask);

  // 1-2. The cube around the stored points (the header's bounds are those of
  // the records) and the GPS time range.
  std::vector<std::pair<double, double>> gps(tasks, {std::numeric_limits<double>::infinity(),
                                                     -std::numeric_limits<double>::infinity()});
  pool.parallel_for(tasks, [&](size_t t) {
    const uint64_t end = std::min(n, (t + 1) * uint64_t{kTask});
    for (uint64_t i = t * uint64_t{kTask}; i < end; ++i) {
      double g;
      std::memcpy(&g, records + i * len + kGpsOffset, 8);
      if (g != g) continue;
      gps[t].first = std::min(gps[t].first, g);
      gps[t].second = std::max(gps[t].second, g);
    }
  });
  Info info;
  info.gps_min = std::numeric_limits<double>::infinity();
  info.gps_max = -std::numeric_limits<double>::infinity();
  for (const auto& [lo, hi] : gps) {
    info.gps_min = std::min(info.gps_min, lo);
    info.gps_max = std::max(info.gps_max, hi);
  }
  if (!(info.gps_min <= info.gps_max)) info.gps_min = info.gps_max = 0;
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
  // every voxel of every level is a run.
  std::vector<uint64_t> codes(n), index(n);
  pool.parallel_for(tasks, [&](size_t t) {
    const uint64_t end = std::min(n, (t + 1) * uint64_t{kTask});
    for (uint64_t i = t * uint64_t{kTask}; i < end; ++i) {
      const auto p = coords(i);
      codes[i] = morton(voxel_index(p[0], depth), voxel_index(p[1], depth), voxel_index(p[2], depth));
      index[i] = i;
    }
  });
  sort_by_code(codes, index, 3 * depth);
  // The count of a voxel: its run of records (every record of a voxel is
  // counted when its parent holds more than the capacity).
  auto voxel_count = [&](int level, uint64_t prefix) -> uint64_t {
    const int shift = 3 * (depth - level);
    const uint64_t first = prefix << shift;
    const uint64_t last = first | ((shift == 0 ? 0 : (uint64_t{1} << shift)) - (shift == 0 ? 0 : 1));
    return static_cast<uint64_t>(std::upper_bound(codes.begin(), codes.end(), last) -
                                 std::lower_bound(codes.begin(), codes.end(), first));
  };

  // 4-6. Level by level: a node over capacity keeps the first record (by the
  // fixed permutation) of each of its 128³ sub-cells and passes the others
  // to its children; the rest stay. `reach` holds positions into the sorted
  // records; each node's reaching records are a run of it, kept records
  // first, then the passed ones, still in code order.
  std::vector<uint64_t> reach(n);
  for (uint64_t j = 0; j < n; ++j) reach[j] = j;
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
        // The winner of each sub-cell among the reaching records.
        std::vector<uint8_t> wins(node.end - node.begin, 0);
        if (L + 7 <= depth) {
          // The sub-cell is the voxel seven levels down: runs of codes.
          const int shift = 3 * (depth - L - 7);
          size_t j = node.begin;
          while (j < node.end) {
            const uint64_t cell = codes[reach[j]] >> shift;
            size_t best = j, k = j + 1;
            uint64_t best_rank = fmix64(index[reach[j]]);
            for (; k < node.end && (codes[reach[k]] >> shift) == cell; ++k) {
              const uint64_t r = fmix64(index[reach[k]]);
              if (r < best_rank) best_rank = r, best = k;
            }
            wins[best - node.begin] = 1;
            j = k;
          }
        } else {
          // Finer than the codes: from the coordinates.
          std::vector<std::pair<uint64_t, size_t>> cells;
          cells.reserve(node.end - node.begin);
          for (size_t j = node.begin; j < node.end; ++j) {
            const auto p = coords(index[reach[j]]);
            uint64_t code = 0;
            for (int a = 2; a >= 0; --a) code = (code << 7) | (static_cast<uint64_t>(voxel_index(p[a], L + 7)) & 127);
            cells.emplace_back(code, j);
          }
          std::sort(cells.begin(), cells.end(), [&](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            return fmix64(index[reach[a.second]]) < fmix64(index[reach[b.second]]);
          });
          for (size_t k = 0; k < cells.size(); ++k) {
            if (k == 0 || cells[k].first != cells[k - 1].first) wins[cells[k].second - node.begin] = 1;
          }
        }
        // Kept records first, in code order; then the passed ones.
        std::vector<uint64_t> passed;
        size_t out = node.begin;
        for (size_t j = node.begin; j < node.end; ++j) {
          if (wins[j - node.begin]) reach[out++] = reach[j];
          else passed.push_back(reach[j]);
        }
        kept = out;
        std::copy(passed.begin(), passed.end(), reach.begin() + static_cast<ptrdiff_t>(out));
        const int shift = 3 * (depth - L - 1);
        size_t j = kept;
        while (j < node.end) {
          const uint64_t child = codes[reach[j]] >> shift;
          size_t k = j + 1;
          while (k < node.end && (codes[reach[k]] >> shift) == child) ++k;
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

  // 7, 14. Each node: its records by GPS time (IEEE total order, then index),
  // one independent layered chunk, compressed on the pool.
  std::vector<std::vector<uint8_t>> pieces(nodes.size() + 4);
  par::Failures failures;
  pool.parallel_for(nodes.size(), [&](size_t k) {
    const Member& m = nodes[k];
    std::vector<std::pair<uint64_t, uint64_t>> order;
    order.reserve(m.end - m.begin);
    for (size_t j = m.begin; j < m.end; ++j) {
      const uint64_t i = index[reach[j]];
      double g;
      std::memcpy(&g, records + i * len + kGpsOffset, 8);
      order.emplace_back(total_order(g), i);
    }
    std::sort(order.begin(), order.end());
    std::vector<uint8_t> buffer(order.size() * len);
    for (size_t j = 0; j < order.size(); ++j) std::memcpy(buffer.data() + j * len, records + order[j].second * len, len);
    Result<std::vector<uint8_t>> chunk = laz::compress_chunk(items, buffer.data(), order.size(), len);
    if (!chunk.ok()) {
      failures.record(k, Error::invalid_argument("LAZ: " + chunk.error().text()));
      return;
    }
    if (chunk->size() >= kEntryLimit) {
      failures.record(k, Error::invalid_argument("a COPC node of " + std::to_string(chunk->size()) +
                                                 " compressed bytes is more than a hierarchy entry describes"));
      return;
    }
    pieces[k + 2] = std::move(chunk).value();
  });
  if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));

  // 11-12. The records of the file; their sizes fix every offset.
  std::vector<Vlr> vlrs;
  vlrs.push_back(Vlr::make("copc", 1, "COPC info VLR", info.to_bytes()));
  vlrs.push_back(Vlr::make("laszip encoded", 22204, laszip_description, laz::laszip_payload(items, laz::kVariableChunks)));
  vlrs.insert(vlrs.end(), h.vlrs.begin(), h.vlrs.end());
  h.vlrs = std::move(vlrs);
  h.compressed = true;
  const uint64_t data_offset = h.data_offset();
  if (data_offset >= (uint64_t{1} << 32)) return kxbase::Err(Error::invalid_argument("too many VLRs"));
  h.offset_to_point_data = static_cast<uint32_t>(data_offset);

  // 13-16. Chunks after the chunk table offset, then the table.
  std::vector<laz::ChunkEntry> entries;
  std::vector<CopcNode> hierarchy;
  uint64_t at = data_offset + 8;
  for (size_t k = 0; k < nodes.size(); ++k) {
    const uint64_t bytes = pieces[k + 2].size();
    const uint64_t points = nodes[k].end - nodes[k].begin;
    entries.push_back({points, bytes});
    hierarchy.push_back(CopcNode{nodes[k].key, at, static_cast<int32_t>(bytes), static_cast<int32_t>(points)});
    at += bytes;
  }
  put_u64(pieces[1], at);
  pieces[nodes.size() + 2] = laz::chunk_table_bytes(entries, true);
  const uint64_t table_end = at + pieces[nodes.size() + 2].size();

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
  KX_RETURN_IF_ERROR(h.write(pieces[0]));
  KX_RETURN_IF_ERROR(h.write_evlrs(pieces[nodes.size() + 3]));
  return pieces;
}

}  // namespace gorvex::pointcloud::copc_write
