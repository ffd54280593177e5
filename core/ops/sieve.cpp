// Steps: integer keys (every sample rounded half away from zero to a signed
// 64-bit class); which pixels take part (nodata, a mask raster, or all);
// region labels; region sizes and each region's largest neighbour; merge
// chains resolved to a region at or above the threshold; the output.
#include "core/ops/sieve.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "core/ops/regions.h"
#include "core/par.h"
#include "core/ops/toolkit.h"
#include "core/pixel.h"

namespace gorvex::ops::sieve {

namespace {

using kxraster::DataType;

// Rounded half away from zero and saturated to the signed 64-bit range.
int64_t key_of(double v, bool single) {
  if (std::isnan(v)) return 0;
  double r;
  if (single) {
    const float f = static_cast<float>(v);
    r = static_cast<double>(f > 0 ? f + 0.5f : f - 0.5f);
  } else {
    r = v > 0 ? v + 0.5 : v - 0.5;
  }
  r = std::trunc(r);
  if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

uint8_t mask_byte(double v, bool single) {
  if (std::isnan(v)) return 0;
  const double s = single ? static_cast<double>(static_cast<float>(v) + 0.5f) : v + 0.5;
  return static_cast<uint8_t>(std::clamp(s, 0.0, 255.0));
}

// Which pixels the band's declared nodata value leaves out.
std::vector<uint8_t> nodata_mask(const std::vector<double>& v, const RasterDataset& ds) {
  const size_t n = v.size();
  std::vector<uint8_t> part(n, 1);
  if (!ds.nodata_set) return part;
  const double nd = ds.raster.nodata;
  const DataType t = ds.raster.data_type;
  if (t == DataType::F64) {
    for (size_t i = 0; i < n; ++i) {
      const double x = v[i];
      if ((std::isnan(x) && std::isnan(nd)) || x == nd || std::fabs(x + nd) * 1.1920928955078125e-7 * 2 > std::fabs(x - nd))
        part[i] = 0;
    }
  } else if (t == DataType::F32) {
    const float b = static_cast<float>(nd);
    for (size_t i = 0; i < n; ++i) {
      if (std::isnan(v[i]) && std::isnan(nd)) {
        part[i] = 0;
        continue;
      }
      const float a = static_cast<float>(v[i]);
      if (a == b || std::fabs(a + b) * 1.1920929e-7f * 2.0f > std::fabs(a - b)) part[i] = 0;
    }
  } else {
    const TypeRange range = integer_range(t);
    // U64 and I64 reach 2^64 and 2^63 inclusive as the bounds are stated.
    if (std::isnan(nd) || nd < range.lo || nd > range.hi || nd != std::floor(nd)) return part;
    for (size_t i = 0; i < n; ++i)
      if (v[i] == nd) part[i] = 0;
  }
  return part;
}

// The region table of a labelled raster: sizes (saturated at 2^31 - 1), each
// region's key, and each region's destination once merged (-1: kept).
struct Merges {
  std::vector<int64_t> size, region_key, best;
};

constexpr int64_t kRowsPerTask = 64;

template <class K>
Merges plan_merges(const RegionLabels& reg, const K* keys, int64_t cols, int64_t rows, bool eight_connected,
                   uint64_t threshold) {
  const std::vector<uint32_t>& labels = reg.labels;
  const size_t regions = reg.count;
  Merges m;
  m.size.assign(regions, 0);
  m.region_key.assign(regions, 0);
  m.best.assign(regions, -1);
  std::vector<int64_t>& size = m.size;
  std::vector<int64_t>& best = m.best;
  // Sizes and keys on the pool: runs of one label are counted locally and
  // added once.
  const int64_t tasks = (rows + kRowsPerTask - 1) / kRowsPerTask;
  kxbase::global_pool().parallel_for(static_cast<size_t>(tasks), [&](size_t t) {
    const size_t a = static_cast<size_t>(static_cast<int64_t>(t) * kRowsPerTask * cols);
    const size_t b = static_cast<size_t>(std::min(rows, (static_cast<int64_t>(t) + 1) * kRowsPerTask) * cols);
    uint32_t cur = kNoRegion;
    int64_t run = 0;
    // Every pixel of a region holds its key: the run's last one gives it.
    const auto flush = [&](size_t last) {
      if (cur == kNoRegion) return;
      std::atomic_ref<int64_t>(size[cur]).fetch_add(run, std::memory_order_relaxed);
      std::atomic_ref<int64_t>(m.region_key[cur]).store(static_cast<int64_t>(keys[last]), std::memory_order_relaxed);
    };
    for (size_t i = a; i < b; ++i) {
      const uint32_t L = labels[i];
      if (L != cur) {
        flush(i - 1);
        cur = L;
        run = 0;
      }
      ++run;
    }
    flush(b - 1);
  });
  for (int64_t& v : size) v = std::min<int64_t>(v, 2147483647);
  const int64_t t = static_cast<int64_t>(std::min<uint64_t>(threshold, 9223372036854775807ull));
  // Each small region's largest neighbour: the first one offered in raster
  // order among those of the largest size. Regions at or above the threshold
  // keep their class, so offers to them are not gathered. Row tasks gather
  // their offers in parallel, a wave of rows at a time; the offers are then
  // applied in raster order. Repeating an offer changes nothing (the best so far is
  // at least as large), so a repeat of the previous one is dropped.
  const auto offer = [&](uint32_t p, uint32_t q) {
    if (best[p] < 0 || size[q] > size[static_cast<size_t>(best[p])]) best[p] = q;
  };
  // The offers to a small region number at most 4 (8-connected: 8) per
  // pixel of it. Waves of rows are cut so that this bound on their offers
  // stays within the labels' own memory.
  kxbase::ThreadPool& pool = kxbase::global_pool();
  const uint64_t per_pixel = (eight_connected ? 8 : 4) * sizeof(uint64_t);
  const uint64_t budget = std::max<uint64_t>(labels.size() * sizeof(uint32_t), uint64_t{1} << 24);
  uint64_t small_pixels = 0;
  for (size_t q = 0; q < regions; ++q)
    if (size[q] < t) small_pixels += static_cast<uint64_t>(size[q]);
  // Pixels of small regions per row, needed only when one wave would not do.
  std::vector<uint64_t> row_small;
  if (small_pixels * per_pixel > budget) {
    row_small.assign(static_cast<size_t>(rows), 0);
    pool.parallel_for(static_cast<size_t>(rows), [&](size_t y) {
      const uint32_t* cur = labels.data() + static_cast<int64_t>(y) * cols;
      uint64_t k = 0;
      for (int64_t x = 0; x < cols; ++x) k += cur[x] != kNoRegion && size[cur[x]] < t;
      row_small[y] = k;
    });
  }
  const int64_t tasks_per_wave = 4 * static_cast<int64_t>(std::max<size_t>(pool.size(), 1));
  std::vector<std::vector<uint64_t>> offers(static_cast<size_t>(tasks_per_wave));
  for (int64_t wy = 0; wy < rows;) {
    int64_t wy1 = row_small.empty() ? rows : wy + 1;
    for (uint64_t bytes = row_small.empty() ? 0 : row_small[static_cast<size_t>(wy)] * per_pixel; wy1 < rows; ++wy1) {
      bytes += row_small[static_cast<size_t>(wy1)] * per_pixel;
      if (bytes > budget) break;
    }
    const int64_t task_rows = std::max<int64_t>(1, (wy1 - wy + tasks_per_wave - 1) / tasks_per_wave);
    const int64_t tasks_now = (wy1 - wy + task_rows - 1) / task_rows;
    pool.parallel_for(static_cast<size_t>(tasks_now), [&](size_t k) {
      std::vector<uint64_t>& list = offers[k];
      list.clear();
      uint64_t last = ~uint64_t{0};
      const auto push = [&](uint32_t p, uint32_t q) {
        if (size[p] >= t) return;
        const uint64_t e = (static_cast<uint64_t>(p) << 32) | q;
        if (e != last) list.push_back(e), last = e;
      };
      const auto pair = [&](uint32_t P, uint32_t Q) {
        if (Q == kNoRegion || P == Q) return;
        push(P, Q);
        push(Q, P);
      };
      const int64_t y0 = wy + static_cast<int64_t>(k) * task_rows, y1 = std::min(wy1, y0 + task_rows);
      for (int64_t y = y0; y < y1; ++y) {
        const uint32_t* cur = labels.data() + y * cols;
        const uint32_t* up = y > 0 ? cur - cols : nullptr;
        for (int64_t x = 0; x < cols; ++x) {
          const uint32_t P = cur[x];
          if (P == kNoRegion) continue;
          if (up) {
            pair(P, up[x]);
            if (eight_connected && x > 0) pair(P, up[x - 1]);
            if (eight_connected && x + 1 < cols) pair(P, up[x + 1]);
          }
          if (x > 0) pair(P, cur[x - 1]);
        }
      }
    });
    for (int64_t k = 0; k < tasks_now; ++k)
      for (const uint64_t e : offers[static_cast<size_t>(k)])
        offer(static_cast<uint32_t>(e >> 32), static_cast<uint32_t>(e));
    wy = wy1;
  }
  std::vector<int64_t> chain;
  // Regions met on the walk of region b carry the stamp b + 1: a set per walk
  // without allocating one.
  std::vector<uint64_t> stamp(regions, 0);
  for (size_t b = 0; b < regions; ++b) {
    if (size[b] >= t) {
      best[b] = -1;
      continue;
    }
    if (best[b] < 0) continue;
    stamp[b] = b + 1;
    chain.assign(1, static_cast<int64_t>(b));
    int64_t cur = static_cast<int64_t>(b), dest = -1;
    for (;;) {
      const int64_t x = best[static_cast<size_t>(cur)];
      if (x < 0) break;
      if (size[static_cast<size_t>(x)] >= t) {
        dest = x;
        break;
      }
      if (stamp[static_cast<size_t>(x)] == b + 1) break;
      stamp[static_cast<size_t>(x)] = b + 1;
      chain.push_back(x);
      cur = x;
    }
    if (dest < 0) {
      best[b] = -1;
      continue;
    }
    for (int64_t c : chain) best[static_cast<size_t>(c)] = dest;
  }
  return m;
}

bool small_integer(DataType t) {
  return t == DataType::U8 || t == DataType::I8 || t == DataType::U16 || t == DataType::I16 || t == DataType::U32 ||
         t == DataType::I32;
}

}  // namespace

Result<RasterDataset> sieve(const RasterDataset& source, const SieveOptions& o) {
  if (o.mask == SieveMask::Default && o.band >= 1 && o.band <= source.raster.bands) {
    // A mask (or alpha band) beside the samples is the band's mask, in place
    // of its nodata value; the output keeps the mask.
    if (auto valid = stated_validity(source, static_cast<size_t>(o.band - 1))) {
      const RasterDataset m = validity_raster(source, std::move(*valid));
      SieveOptions with = o;
      with.mask = SieveMask::Raster;
      with.mask_raster = &m;
      KX_ASSIGN_OR_RETURN(RasterDataset out, sieve(source, with));
      if (!source.mask.empty()) out.mask = RasterMask{1, *m.raster.data.get_if<uint8_t>()};
      return out;
    }
  }
  const kxraster::Raster& r = source.raster;
  KX_RETURN_IF_ERROR(pixel::require_north_up(r, "sieve"));
  if (o.band == 0 || o.band > r.bands)
    return kxbase::Err(Error::invalid_argument("the raster has no band " + std::to_string(o.band)));
  const int64_t cols = static_cast<int64_t>(r.cols), rows = static_cast<int64_t>(r.rows);
  const size_t n = static_cast<size_t>(cols * rows);
  std::vector<uint8_t> part;  // empty: every pixel takes part
  if (o.mask == SieveMask::Raster) {
    if (!o.mask_raster) return kxbase::Err(Error::invalid_argument("the mask has no band"));
    const kxraster::Raster& m = o.mask_raster->raster;
    if (m.cols != r.cols || m.rows != r.rows)
      return kxbase::Err(Error::invalid_argument("the mask's size differs from the raster's"));
    if (m.bands == 0 || m.data.empty()) return kxbase::Err(Error::invalid_argument("the mask has no band"));
    const std::vector<double> mv = band_f64(m, 0);
    const bool single = m.data_type == DataType::F32;
    part.resize(n);
    for (size_t i = 0; i < n; ++i) part[i] = mask_byte(mv[i], single) != 0;
  }
  Grid grid;
  grid.geotransform = {r.x_min, r.cell_size_x, 0, static_cast<double>(r.rows) * r.cell_size_y + r.y_min, 0,
                       -r.cell_size_y};
  grid.width = r.cols;
  grid.height = r.rows;
  const DataType type = r.data_type;
  const std::optional<double> declared = source.nodata_set ? std::optional<double>(r.nodata) : std::nullopt;
  const crs::SpatialRef srs = crs::SpatialRef::from_raster_crs(r.crs);
  const size_t len = chunk_len(n);

  if (small_integer(type)) {
    // Integers of up to 32 bits are their own keys: no conversion, and the
    // output is written in the type directly.
    Result<RasterDataset> result = kxbase::Err(Error::invalid_argument("unreachable"));
    r.data.visit([&](const auto& samples) {
      using T = typename std::decay_t<decltype(samples)>::value_type;
      if constexpr (std::is_integral_v<T> && sizeof(T) <= 4) {
        const T* keys = samples.data() + static_cast<size_t>(o.band - 1) * n;
        if (o.mask == SieveMask::Default && source.nodata_set) {
          const double nd = r.nodata;
          const TypeRange range = integer_range(type);
          if (!std::isnan(nd) && nd >= range.lo && nd <= range.hi && nd == std::floor(nd)) {
            const T v = static_cast<T>(nd);
            part.resize(n);
            par::chunks_mut(std::span<uint8_t>(part), len, [&](size_t c, std::span<uint8_t> chunk) {
              const T* k = keys + c * len;
              for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = k[i] != v;
            });
          }
        }
        const uint8_t* in = part.empty() ? nullptr : part.data();
        Result<RegionLabels> labelled =
            in ? label_regions([&](size_t i) { return keys[i]; }, [&](size_t i) { return in[i] != 0; }, cols, rows,
                               o.eight_connected)
               : label_regions([&](size_t i) { return keys[i]; }, [](size_t) { return true; }, cols, rows,
                               o.eight_connected);
        if (!labelled.ok()) {
          result = kxbase::Err(std::move(labelled).error());
          return;
        }
        const RegionLabels& reg = labelled.value();
        const Merges m = plan_merges(reg, keys, cols, rows, o.eight_connected, o.threshold);
        std::vector<T> out(n);
        par::chunks_mut(std::span<T>(out), len, [&](size_t c, std::span<T> chunk) {
          const size_t base = c * len;
          for (size_t k = 0; k < chunk.size(); ++k) {
            const size_t i = base + k;
            const uint32_t L = reg.labels[i];
            // A pixel left out of the filter keeps its sample.
            chunk[k] = L == kNoRegion || m.best[L] < 0 ? keys[i]
                                                       : static_cast<T>(m.region_key[static_cast<size_t>(m.best[L])]);
          }
        });
        result = raster_from_samples(grid, kxraster::RasterData(std::move(out)), 1, declared, srs);
      }
    });
    return result;
  }

  const std::vector<double> values = band_f64(r, static_cast<size_t>(o.band - 1));
  if (o.mask == SieveMask::Default) part = nodata_mask(values, source);
  std::vector<int64_t> keys(n);
  const bool single = type == DataType::F32;
  par::chunks_mut(std::span<int64_t>(keys), len, [&](size_t c, std::span<int64_t> chunk) {
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = key_of(values[c * len + i], single);
  });
  const uint8_t* in = part.empty() ? nullptr : part.data();
  KX_ASSIGN_OR_RETURN(RegionLabels reg,
                      label_regions(keys, [&](size_t i) { return !in || in[i] != 0; }, cols, rows,
                                    o.eight_connected));
  const Merges m = plan_merges(reg, keys.data(), cols, rows, o.eight_connected, o.threshold);
  // The output in the input's type, written directly: keys and kept samples
  // through the usual rounding and saturation of the type.
  kxraster::RasterData storage = kxraster::RasterData::new_filled(type, 0, 0.0);
  storage.visit([&](auto& samples) {
    using T = typename std::decay_t<decltype(samples)>::value_type;
    samples.resize(n);
    par::chunks_mut(std::span<T>(samples), len, [&](size_t c, std::span<T> chunk) {
      for (size_t k = 0; k < chunk.size(); ++k) {
        const size_t i = c * len + k;
        const uint32_t L = reg.labels[i];
        double v;
        // A pixel left out of the filter keeps its sample as it was (a NaN
        // or fractional nodata is not turned into a class).
        if (L == kNoRegion) v = values[i];
        else v = static_cast<double>(m.best[L] < 0 ? keys[i] : m.region_key[static_cast<size_t>(m.best[L])]);
        chunk[k] = kxraster::sample_from_f64<T>(convert_value(v, type));
      }
    });
  });
  return raster_from_samples(grid, std::move(storage), 1, declared, srs);
}

}  // namespace gorvex::ops::sieve
