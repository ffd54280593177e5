// Steps: integer keys (every sample rounded half away from zero to a signed
// 64-bit class); which pixels take part (nodata, a mask raster, or all);
// region labels; region sizes and each region's largest neighbour; merge
// chains resolved to a region at or above the threshold; the output.
#include "core/ops/sieve.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/ops/regions.h"
#include "core/par.h"
#include "core/ops/toolkit.h"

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

}  // namespace

Result<RasterDataset> sieve(const RasterDataset& source, const SieveOptions& o) {
  const kxraster::Raster& r = source.raster;
  if (o.band == 0 || o.band > r.bands)
    return kxbase::Err(Error::invalid_argument("the raster has no band " + std::to_string(o.band)));
  const int64_t cols = static_cast<int64_t>(r.cols), rows = static_cast<int64_t>(r.rows);
  const size_t n = static_cast<size_t>(cols * rows);
  std::vector<uint8_t> part;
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
  const std::vector<double> values = band_f64(r, static_cast<size_t>(o.band - 1));
  if (o.mask == SieveMask::Default) part = nodata_mask(values, source);
  if (o.mask == SieveMask::None) part.assign(n, 1);
  std::vector<int64_t> keys(n);
  const bool single = r.data_type == DataType::F32;
  par::chunks_mut(std::span<int64_t>(keys), chunk_len(n), [&, len = chunk_len(n)](size_t c, std::span<int64_t> chunk) {
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = key_of(values[c * len + i], single);
  });

  KX_ASSIGN_OR_RETURN(RegionLabels reg,
                      label_regions(keys, [&](size_t i) { return static_cast<bool>(part[i]); }, cols, rows,
                                    o.eight_connected));
  const std::vector<uint32_t>& labels = reg.labels;
  const size_t regions = reg.count;
  std::vector<int64_t> size(regions, 0), region_key(regions, 0), best(regions, -1);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t L = labels[i];
    if (L == kNoRegion) continue;
    if (size[L] < 2147483647) ++size[L];
    region_key[L] = keys[i];
  }
  const auto offer = [&](uint32_t p, uint32_t q) {
    if (best[p] < 0 || size[q] > size[static_cast<size_t>(best[p])]) best[p] = q;
  };
  for (int64_t y = 0; y < rows; ++y)
    for (int64_t x = 0; x < cols; ++x) {
      const uint32_t P = labels[static_cast<size_t>(y * cols + x)];
      const auto pair = [&](int64_t nx, int64_t ny) {
        const uint32_t Q = labels[static_cast<size_t>(ny * cols + nx)];
        if (P == kNoRegion || Q == kNoRegion || P == Q) return;
        offer(P, Q);
        offer(Q, P);
      };
      if (y > 0) pair(x, y - 1);
      if (o.eight_connected && y > 0 && x > 0) pair(x - 1, y - 1);
      if (o.eight_connected && y > 0 && x + 1 < cols) pair(x + 1, y - 1);
      if (x > 0) pair(x - 1, y);
    }
  const int64_t t = static_cast<int64_t>(std::min<uint64_t>(o.threshold, 9223372036854775807ull));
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
  // The output in the input's type, written directly: keys and kept samples
  // through the usual rounding and saturation of the type.
  Grid grid;
  grid.geotransform = {r.x_min, r.cell_size_x, 0, static_cast<double>(r.rows) * r.cell_size_y + r.y_min, 0,
                       -r.cell_size_y};
  grid.width = r.cols;
  grid.height = r.rows;
  const DataType type = r.data_type;
  kxraster::RasterData storage = kxraster::RasterData::new_filled(type, 0, 0.0);
  storage.visit([&](auto& samples) {
    using T = typename std::decay_t<decltype(samples)>::value_type;
    samples.resize(n);
    const size_t len = chunk_len(n);
    par::chunks_mut(std::span<T>(samples), len, [&](size_t c, std::span<T> chunk) {
      for (size_t k = 0; k < chunk.size(); ++k) {
        const size_t i = c * len + k;
        double v;
        // A pixel left out of the filter keeps its sample as it was (a NaN
        // or fractional nodata is not turned into a class).
        if (!part[i]) {
          v = values[i];
        } else {
          const uint32_t L = labels[i];
          v = static_cast<double>(best[L] < 0 ? keys[i] : region_key[static_cast<size_t>(best[L])]);
        }
        chunk[k] = kxraster::sample_from_f64<T>(convert_value(v, type));
      }
    });
  });
  return raster_from_samples(grid, std::move(storage), 1,
                             source.nodata_set ? std::optional<double>(r.nodata) : std::nullopt,
                             crs::SpatialRef::from_raster_crs(r.crs));
}

}  // namespace gorvex::ops::sieve
