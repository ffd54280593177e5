#include "core/raster_mask.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>

#include "core/dataset.h"
#include "raster_lib/sample_convert.h"

namespace gorvex {

namespace {

using kxraster::DataType;

// The integer range of a type, as doubles (floats: none).
std::optional<std::pair<double, double>> int_range(DataType t) {
  switch (t.value()) {
    case DataType::U8: return std::make_pair(0.0, 255.0);
    case DataType::I8: return std::make_pair(-128.0, 127.0);
    case DataType::U16: return std::make_pair(0.0, 65535.0);
    case DataType::I16: return std::make_pair(-32768.0, 32767.0);
    case DataType::U32: return std::make_pair(0.0, 4294967295.0);
    case DataType::I32: return std::make_pair(-2147483648.0, 2147483647.0);
    // 64-bit integers: the values a double holds exactly at both ends.
    case DataType::U64: return std::make_pair(0.0, 9007199254740992.0);
    case DataType::I64: return std::make_pair(-9007199254740992.0, 9007199254740992.0);
    default: return std::nullopt;
  }
}

bool same_value(double a, double b) { return std::isnan(b) ? std::isnan(a) : a == b; }

// The declared nodata as band samples compare with it (a float32 band holds
// it rounded to float32).
double nodata_as_stored(DataType type, double nodata) {
  if (type == DataType::F32 && std::isfinite(nodata) && std::fabs(nodata) <= double{std::numeric_limits<float>::max()})
    return static_cast<double>(static_cast<float>(nodata));
  return nodata;
}
double nodata_as_stored(const kxraster::Raster& r) { return nodata_as_stored(r.data_type, r.nodata); }

}  // namespace

RasterMask cut_mask(const RasterMask& mask, size_t cols, size_t rows, const std::array<uint64_t, 4>& w,
                    std::span<const uint64_t> bands) {
  RasterMask out;
  if (mask.empty()) return out;
  const size_t band_len = cols * rows;
  std::vector<size_t> planes;
  if (mask.per_dataset()) {
    planes.push_back(0);
  } else if (bands.empty()) {
    for (size_t b = 0; b < mask.planes; ++b) planes.push_back(b);
  } else {
    for (uint64_t b : bands) planes.push_back(static_cast<size_t>(b - 1));
  }
  const size_t x = static_cast<size_t>(w[0]), y = static_cast<size_t>(w[1]);
  const size_t width = static_cast<size_t>(w[2]), height = static_cast<size_t>(w[3]);
  out.planes = planes.size();
  out.values.resize(planes.size() * width * height);
  uint8_t* to = out.values.data();
  for (size_t p : planes) {
    const uint8_t* from = mask.values.data() + p * band_len;
    for (size_t r = 0; r < height; ++r, to += width) std::copy_n(from + (y + r) * cols + x, width, to);
  }
  return out;
}

std::optional<size_t> alpha_band(size_t bands, DataType type, bool nodata, size_t mask_planes,
                                 std::span<const bool> alpha) {
  if (nodata || mask_planes != 0 || (type != DataType::U8 && type != DataType::U16)) return std::nullopt;
  if ((bands == 2 || bands == 4) && alpha.size() >= bands && alpha[bands - 1]) return bands - 1;
  return std::nullopt;
}

std::optional<size_t> alpha_band(const RasterDataset& ds) {
  // Only the second of two bands or the fourth of four can be the alpha band.
  std::array<bool, 4> alpha{};
  const size_t known = std::min(alpha.size(), ds.band_attributes.size());
  for (size_t b = 0; b < known; ++b) alpha[b] = ds.band_attributes[b].alpha;
  return alpha_band(ds.raster.bands, ds.raster.data_type, ds.nodata_set, ds.mask.planes,
                    std::span<const bool>(alpha.data(), known));
}

namespace {

// The opacity of an alpha band as validity: bytes as they are, UInt16
// scaled to bytes with any opacity kept at least 1.
std::vector<uint8_t> alpha_validity(const kxraster::Raster& r, size_t band) {
  const size_t n = r.band_len();
  std::vector<uint8_t> out(n, 255);
  r.data.visit([&](const auto& v) {
    using T = typename std::decay_t<decltype(v)>::value_type;
    if (v.size() < (band + 1) * n) return;
    const T* a = v.data() + band * n;
    if constexpr (std::is_same_v<T, uint8_t>) {
      std::copy_n(a, n, out.begin());
    } else if constexpr (std::is_same_v<T, uint16_t>) {
      for (size_t i = 0; i < n; ++i) out[i] = a[i] == 0 ? 0 : static_cast<uint8_t>(std::max(1, a[i] / 257));
    }
  });
  return out;
}

}  // namespace

std::vector<uint8_t> band_validity(const RasterDataset& ds) {
  const kxraster::Raster& r = ds.raster;
  const size_t n = r.band_len();
  std::vector<uint8_t> out(n * r.bands, 255);
  if (const auto alpha = alpha_band(ds)) {
    const std::vector<uint8_t> opacity = alpha_validity(r, *alpha);
    for (size_t b = 0; b < r.bands; ++b)
      if (b != *alpha) std::copy(opacity.begin(), opacity.end(), out.begin() + static_cast<ptrdiff_t>(b * n));
    return out;
  }
  if (!ds.mask.empty()) {
    for (size_t b = 0; b < r.bands; ++b) {
      const auto plane = ds.mask.plane(b, n);
      std::copy(plane.begin(), plane.end(), out.begin() + static_cast<ptrdiff_t>(b * n));
    }
    return out;
  }
  if (has_band_nodata(ds)) {
    // Each band against its own value, as stored in the raster's type.
    for (size_t b = 0; b < r.bands; ++b) {
      const std::optional<double> own = band_nodata(ds, b);
      if (!own) continue;
      const double nd = nodata_as_stored(r.data_type, *own);
      r.data.visit([&](const auto& v) {
        for (size_t i = b * n; i < (b + 1) * n && i < v.size(); ++i)
          if (same_value(static_cast<double>(v[i]), nd)) out[i] = 0;
      });
    }
    return out;
  }
  if (!ds.nodata_set) return out;
  const double nd = nodata_as_stored(r);
  r.data.visit([&](const auto& v) {
    for (size_t i = 0; i < out.size() && i < v.size(); ++i)
      if (same_value(static_cast<double>(v[i]), nd)) out[i] = 0;
  });
  return out;
}

std::optional<double> band_nodata(const RasterDataset& ds, size_t band) {
  if (band < ds.band_attributes.size() && ds.band_attributes[band].own_nodata) return ds.band_attributes[band].nodata;
  if (ds.nodata_set) return ds.raster.nodata;
  return std::nullopt;
}

bool has_band_nodata(const RasterDataset& ds) {
  for (const BandAttributes& a : ds.band_attributes)
    if (a.own_nodata) return true;
  return false;
}

std::optional<std::vector<uint8_t>> stated_validity(const RasterDataset& ds, size_t band) {
  const size_t n = ds.raster.band_len();
  if (band >= ds.raster.bands) return std::nullopt;
  if (!ds.mask.empty()) {
    const auto plane = ds.mask.plane(band, n);
    return std::vector<uint8_t>(plane.begin(), plane.end());
  }
  if (const auto alpha = alpha_band(ds)) {
    if (band == *alpha) return std::vector<uint8_t>(n, 255);
    return alpha_validity(ds.raster, *alpha);
  }
  return std::nullopt;
}

RasterDataset validity_raster(const RasterDataset& ds, std::vector<uint8_t> plane) {
  RasterDataset out;
  kxraster::Raster& r = out.raster;
  const kxraster::Raster& like = ds.raster;
  r.cols = like.cols;
  r.rows = like.rows;
  r.bands = 1;
  r.x_min = like.x_min;
  r.y_min = like.y_min;
  r.cell_size_x = like.cell_size_x;
  r.cell_size_y = like.cell_size_y;
  r.rotation_x = like.rotation_x;
  r.rotation_y = like.rotation_y;
  r.crs = like.crs;
  r.data_type = DataType::U8;
  r.data = kxraster::RasterData(std::move(plane));
  out.nodata_set = false;
  out.driver = ds.driver;
  return out;
}

std::vector<uint8_t> dataset_validity(const RasterDataset& ds) {
  const size_t n = ds.raster.band_len();
  if (ds.mask.per_dataset()) return ds.mask.values;
  if (const auto alpha = alpha_band(ds)) return alpha_validity(ds.raster, *alpha);
  const std::vector<uint8_t> bands = band_validity(ds);
  std::vector<uint8_t> out(n, 0);
  for (size_t b = 0; b < ds.raster.bands; ++b)
    for (size_t i = 0; i < n; ++i) out[i] |= bands[b * n + i];
  if (ds.raster.bands == 0) std::fill(out.begin(), out.end(), 255);
  return out;
}

Result<RasterDataset> mask_as_nodata(RasterDataset ds, MaskBurn& burn, std::optional<DataType> also) {
  burn = MaskBurn{};
  if (ds.mask.empty()) return ds;
  kxraster::Raster& r = ds.raster;
  const size_t n = r.band_len();
  burn.applied = true;
  burn.per_dataset = ds.mask.per_dataset();
  if (ds.nodata_set) {
    burn.value = r.nodata;
  } else {
    burn.declared = true;
    const DataType t = r.data_type;
    const DataType u = also.value_or(t);
    std::optional<double> chosen;
    if (t.is_float() && u.is_float()) {
      chosen = std::numeric_limits<double>::quiet_NaN();
    } else {
      // Integer values both types hold; the valid samples' values are
      // looked at for the ones they leave free.
      auto a = int_range(t), b = int_range(u);
      const double float_span = 16777216.0;  // every integer up to 2^24 is exact in float32
      const double lo = std::max(a ? a->first : -float_span, b ? b->first : -float_span);
      const double hi = std::min(a ? a->second : float_span, b ? b->second : float_span);
      double vmin = INFINITY, vmax = -INFINITY;
      std::vector<bool> used;
      const bool small = hi - lo <= 65535;
      if (small) used.assign(static_cast<size_t>(hi - lo) + 1, false);
      r.data.visit([&](const auto& v) {
        for (size_t band = 0; band < r.bands; ++band) {
          const auto plane = ds.mask.plane(band, n);
          for (size_t i = 0; i < n; ++i) {
            if (!plane[i]) continue;
            const double x = static_cast<double>(v[band * n + i]);
            if (std::isnan(x)) continue;
            vmin = std::min(vmin, x);
            vmax = std::max(vmax, x);
            if (small && x >= lo && x <= hi && x == std::floor(x)) used[static_cast<size_t>(x - lo)] = true;
          }
        }
      });
      if (lo < vmin) chosen = lo;
      else if (hi > vmax) chosen = hi;
      else if (small)
        for (size_t k = 0; k < used.size() && !chosen; ++k)
          if (!used[k]) chosen = lo + static_cast<double>(k);
    }
    if (!chosen)
      return kxbase::Err(Error::unsupported(std::string("the raster's mask cannot be carried as a nodata value: its "
                                                        "valid pixels use every ") +
                                            r.data_type.name() + " value"));
    burn.value = *chosen;
    r.nodata = *chosen;
    ds.nodata_set = true;
  }
  const double v = burn.value;
  r.data.visit([&](auto& samples) {
    using T = typename std::decay_t<decltype(samples)>::value_type;
    const T fill = kxraster::sample_from_f64<T>(v);
    for (size_t band = 0; band < r.bands; ++band) {
      const auto plane = ds.mask.plane(band, n);
      T* p = samples.data() + band * n;
      for (size_t i = 0; i < n; ++i)
        if (!plane[i]) p[i] = fill;
    }
  });
  ds.mask = RasterMask{};
  return ds;
}

void nodata_as_mask(RasterDataset& out, const MaskBurn& burn) {
  if (!burn.applied || !burn.declared) return;
  kxraster::Raster& r = out.raster;
  const size_t n = r.band_len();
  // The burnt value as the result's samples hold it.
  double held = burn.value;
  if (r.data_type.is_integer() && !std::isnan(held)) {
    const auto range = int_range(r.data_type);
    if (range) held = std::clamp(std::round(held), range->first, range->second);
  } else if (r.data_type == DataType::F32 && std::isfinite(held)) {
    held = static_cast<double>(static_cast<float>(held));
  }
  if (r.data_type.is_integer() && std::isnan(held)) return;  // no integer sample can hold it
  const bool ours = out.nodata_set && same_value(nodata_as_stored(r), held);
  if (out.nodata_set && !ours) {
    // The caller asked for a nodata value of its own: the masked samples take it.
    const double nd = r.nodata;
    r.data.visit([&](auto& samples) {
      using T = typename std::decay_t<decltype(samples)>::value_type;
      const T fill = kxraster::sample_from_f64<T>(nd);
      for (auto& s : samples)
        if (same_value(static_cast<double>(s), held)) s = fill;
    });
    return;
  }
  RasterMask mask;
  mask.planes = r.bands;
  mask.values.assign(n * r.bands, 255);
  r.data.visit([&](const auto& samples) {
    for (size_t i = 0; i < mask.values.size() && i < samples.size(); ++i)
      if (same_value(static_cast<double>(samples[i]), held)) mask.values[i] = 0;
  });
  if (burn.per_dataset && r.bands > 1) {
    bool agree = true;
    for (size_t b = 1; b < r.bands && agree; ++b)
      agree = std::equal(mask.values.begin(), mask.values.begin() + static_cast<ptrdiff_t>(n),
                         mask.values.begin() + static_cast<ptrdiff_t>(b * n));
    if (agree) {
      mask.values.resize(n);
      mask.planes = 1;
    }
  }
  if (r.bands == 1) mask.planes = 1;
  out.mask = std::move(mask);
  out.nodata_set = false;
}

RasterDataset mask_raster(const RasterDataset& ds) {
  RasterDataset out;
  out.raster = ds.raster;
  out.raster.data = kxraster::RasterData(ds.mask.values);
  out.raster.data_type = DataType::U8;
  out.raster.bands = ds.mask.planes;
  out.raster.nodata = 0;
  out.nodata_set = false;
  out.driver = ds.driver;
  return out;
}

RasterMask mask_of_raster(const RasterDataset& ds, bool per_dataset) {
  const kxraster::Raster& r = ds.raster;
  const size_t n = r.band_len();
  RasterMask mask;
  mask.planes = r.bands;
  mask.values.assign(n * r.bands, 255);
  r.data.visit([&](const auto& v) {
    for (size_t i = 0; i < mask.values.size() && i < v.size(); ++i)
      if (v[i] == 0) mask.values[i] = 0;
  });
  if (r.bands > 1 && per_dataset) {
    bool agree = true;
    for (size_t b = 1; b < r.bands && agree; ++b)
      agree = std::equal(mask.values.begin(), mask.values.begin() + static_cast<ptrdiff_t>(n),
                         mask.values.begin() + static_cast<ptrdiff_t>(b * n));
    if (!agree) return mask;
  }
  if (r.bands >= 1 && (per_dataset || r.bands == 1)) {
    mask.values.resize(n);
    mask.planes = 1;
  }
  return mask;
}

}  // namespace gorvex
