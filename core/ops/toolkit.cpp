#include "core/ops/toolkit.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/text.h"
#include "core/pixel.h"
#include "projection_lib/bridges/raster_crs.h"
#include "raster_lib/sample_convert.h"

namespace gorvex::ops {
namespace {

using kxraster::DataType;

using kxbase::ascii_lower;

constexpr const char* kResamplingNames[Resampling::kCount] = {
    "nearest", "bilinear", "cubic", "cubicspline", "lanczos", "average", "rms",
    "mode",    "min",      "max",   "med",         "q1",      "q3",      "sum"};

}  // namespace

Result<Resampling> Resampling::parse(std::string_view text) {
  const std::string s = ascii_lower(text);
  if (s == "near") return Resampling(Nearest);
  for (size_t i = 0; i < kCount; ++i)
    if (s == kResamplingNames[i]) return Resampling(static_cast<Value>(i));
  return kxbase::Err(Error::invalid_argument("unknown resampling method '" + s + "'"));
}

const char* Resampling::name() const { return kResamplingNames[v_]; }

Result<DataType> parse_data_type(std::string_view text) {
  const std::string s = ascii_lower(text);
  if (s == "uint8" || s == "byte") return DataType(DataType::U8);
  if (std::optional<DataType> t = DataType::from_str(s)) return *t;
  return kxbase::Err(Error::invalid_argument("unknown data type '" + std::string(text) + "'"));
}

TypeRange integer_range(DataType t) {
  switch (t) {
    case DataType::U8: return {0, 255};
    case DataType::I8: return {-128, 127};
    case DataType::U16: return {0, 65535};
    case DataType::I16: return {-32768, 32767};
    case DataType::U32: return {0, 4294967295.0};
    case DataType::I32: return {-2147483648.0, 2147483647.0};
    case DataType::U64: return {0, 18446744073709551616.0};
    case DataType::I64: return {-9223372036854775808.0, 9223372036854775808.0};
    default: return {0, 1};
  }
}

uint64_t memory_budget() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
  return uint64_t{1} << 34;
}

size_t chunk_len(size_t n, const kxbase::ThreadPool& pool) {
  const size_t parts = 4 * std::max<size_t>(pool.size(), 1);
  return std::max<size_t>((n + parts - 1) / parts, 65536);
}

std::vector<double> band_f64(const kxraster::Raster& raster, size_t band) {
  return band_rows_f64(raster, band, 0, raster.rows);
}

std::vector<double> band_rows_f64(const kxraster::Raster& raster, size_t band, size_t row0, size_t row1) {
  row1 = std::min(row1, raster.rows);
  row0 = std::min(row0, row1);
  const size_t n = raster.cols * (row1 - row0);
  std::vector<double> out(n);
  if (band >= raster.bands) return out;
  raster.data.visit([&](const auto& samples) {
    const auto* src = samples.data() + band * raster.cols * raster.rows + row0 * raster.cols;
    par::chunks_mut(std::span<double>(out), chunk_len(n), [&, len = chunk_len(n)](size_t c, std::span<double> chunk) {
      const auto* s = src + c * len;
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<double>(s[i]);
    });
  });
  return out;
}

void band_f64_into(const kxraster::Raster& raster, size_t band, std::vector<double>& out) {
  const size_t n = raster.cols * raster.rows;
  out.resize(n);
  if (band >= raster.bands) {
    std::fill(out.begin(), out.end(), 0.0);
    return;
  }
  const size_t len = chunk_len(n);
  raster.data.visit([&](const auto& samples) {
    const auto* src = samples.data() + band * n;
    par::chunks_mut(std::span<double>(out), len, [&](size_t c, std::span<double> chunk) {
      const auto* s = src + c * len;
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<double>(s[i]);
    });
  });
}

void valid_mask_into(std::span<const double> values, double nodata, Mask& out) {
  out.resize(values.size());
  const size_t len = chunk_len(values.size());
  const NodataPredicate pred{nodata};
  par::chunks_mut(std::span<uint8_t>(out), len, [&](size_t c, std::span<uint8_t> chunk) {
    const double* v = values.data() + c * len;
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = pred(v[i]) ? 1 : 0;
  });
}

double warp_round(double v, DataType t) {
  if (t == DataType::F64) return v;
  if (t == DataType::F32) return static_cast<double>(static_cast<float>(v));
  if (std::isnan(v)) return 0;
  const TypeRange r = integer_range(t);
  if (v < r.lo) return r.lo;
  if (v > r.hi) return r.hi;
  // Half away from zero, as the peers' warpers and every other conversion
  // here round: -2.5 stores -3, not -2.
  return std::round(v);
}

double identity_value(double v, DataType) { return v; }

double default_nodata(DataType t) {
  switch (t) {
    case DataType::U8:
    case DataType::U16:
    case DataType::U32:
    case DataType::U64: return 0;
    default: return -9999;
  }
}

Result<RasterDataset> raster_from_samples(const Grid& grid, kxraster::RasterData samples, size_t band_count,
                                          std::optional<double> nodata, const crs::SpatialRef& crs) {
  const auto& g = grid.geotransform;
  if (!(g[2] == 0 && g[4] == 0 && g[1] > 0 && g[5] < 0))
    return kxbase::Err(Error::unsupported("only north-up rasters are supported"));
  const DataType type = samples.data_type();
  kxraster::CrsInfo info;
  if (crs.epsg) {
    info = kxraster::crs_info_from_epsg(*crs.epsg);
    if (!info.wkt) info.wkt = crs.to_wkt();
  } else {
    info.wkt = crs.to_wkt();
    info.proj4 = crs.proj;
  }
  kxraster::RasterConfig config;
  config.cols = grid.width;
  config.rows = grid.height;
  config.bands = std::max<size_t>(band_count, 1);
  config.x_min = g[0];
  config.y_min = g[3] + static_cast<double>(grid.height) * g[5];
  config.cell_size = g[1];
  config.cell_size_y = -g[5];
  config.nodata = nodata ? *nodata : default_nodata(type);
  config.data_type = type;
  config.crs = std::move(info);
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster, pixel::raster_from_data(std::move(config), std::move(samples)));
  return RasterDataset{std::move(raster), nodata.has_value(), formats::RasterDriver::GTiff};
}

F64Buffer F64Buffer::filled(size_t n, double value) {
  F64Buffer b;
  b.data_.reset(new double[n]);
  b.size_ = n;
  par::chunks_mut(b.span(), chunk_len(n), [&](size_t, std::span<double> chunk) {
    std::fill(chunk.begin(), chunk.end(), value);
  });
  return b;
}

F64Buffer F64Buffer::of_block(const kxraster::RasterData& data, size_t offset, size_t pitch, size_t width,
                              size_t rows) {
  F64Buffer b;
  b.size_ = width * rows;
  b.data_.reset(new double[b.size_]);
  data.visit([&](const auto& samples) {
    const auto* src = samples.data() + offset;
    double* dst = b.data_.get();
    kxbase::global_pool().parallel_for(rows, [&](size_t r) {
      const auto* s = src + r * pitch;
      double* d = dst + r * width;
      for (size_t i = 0; i < width; ++i) d[i] = static_cast<double>(s[i]);
    });
  });
  return b;
}

Result<RasterDataset> build_raster(const Grid& grid, std::vector<std::vector<double>> bands, DataType type,
                                   std::optional<double> nodata, const crs::SpatialRef& crs, Converter convert) {
  std::vector<std::span<const double>> spans(bands.begin(), bands.end());
  // The buffers live until the call returns; the spans borrow them.
  return build_raster_from(grid, std::span<const std::span<const double>>(spans), type, nodata, crs, convert);
}

Result<RasterDataset> build_raster_from(const Grid& grid, std::span<const std::span<const double>> bands, DataType type,
                                   std::optional<double> nodata, const crs::SpatialRef& crs, Converter convert) {
  const auto& g = grid.geotransform;
  // Written so that NaN terms fail the check.
  if (!(g[2] == 0 && g[4] == 0 && g[1] > 0 && g[5] < 0))
    return kxbase::Err(Error::unsupported("only north-up rasters are supported"));
  const size_t band_count = std::max<size_t>(bands.size(), 1);
  const size_t w = grid.width, h = grid.height;
  size_t n = 0, total = 0;
  if (__builtin_mul_overflow(w, h, &n) || __builtin_mul_overflow(n, band_count, &total) ||
      total > std::numeric_limits<size_t>::max() / 8)
    return kxbase::Err(Error::invalid_argument("the output of " + std::to_string(w) + "x" + std::to_string(h) + "x" +
                                               std::to_string(band_count) + " samples does not fit in memory"));

  kxraster::RasterData storage = kxraster::RasterData::new_filled(type, total, 0.0);
  storage.visit([&](auto& samples) {
    using T = typename std::decay_t<decltype(samples)>::value_type;
    const size_t len = chunk_len(n);
    for (size_t b = 0; b < bands.size(); ++b) {
      const double* src = bands[b].data();
      std::span<T> dst(samples.data() + b * n, n);
      par::chunks_mut(dst, len, [&](size_t c, std::span<T> chunk) {
        const double* s = src + c * len;
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = kxraster::sample_from_f64<T>(convert(s[i], type));
      });
    }
  });

  return raster_from_samples(grid, std::move(storage), band_count, nodata, crs);
}

Result<std::array<double, 4>> transform_bounds(const crs::Transformer& transformer, const std::array<double, 4>& b,
                                               size_t densify) {
  auto point = [&](double x, double y) -> std::optional<std::array<double, 2>> {
    Result<std::array<double, 2>> p = transformer.transform(x, y);
    if (!p.ok()) return std::nullopt;
    return p.value();
  };
  Result<std::array<double, 4>> edges = transform_bounds_by(point, b, densify);
  if (!edges.ok()) return edges;
  std::array<double, 4> out = edges.value();
  // A pole inside the box is no point of its boundary, yet a geographic
  // target reaches the pole's latitude there along every meridian (a box
  // around the pole in a polar projection). The transformer's own bounds
  // find such a pole; the edges above keep deciding everything else.
  const crs::Def& t = transformer.target();
  if (transformer.is_identity() || !t.is_geographic() || t.axis[0] != 'e' || t.axis[1] != 'n' || !(t.to_deg > 0))
    return out;
  Result<crs::Box> whole = transformer.transform_bounds(b);
  if (!whole.ok()) return out;
  const double pole = 90.0 / t.to_deg, half_turn = 180.0 / t.to_deg;
  const crs::Box& w = whole.value();
  if (w[0] == -half_turn && w[2] == half_turn && (w[3] == pole || w[1] == -pole))
    out = {-half_turn, std::min(out[1], w[1]), half_turn, std::max(out[3], w[3])};
  return out;
}

Result<std::array<double, 4>> extent_in_target(const crs::Transformer& transformer, const std::array<double, 4>& box) {
  KX_ASSIGN_OR_RETURN(crs::Box b, transformer.transform_bounds(box));
  const crs::Def& target = transformer.target();
  if (b[0] > b[2] && target.is_geographic() && target.to_deg > 0) b[2] += 360.0 / target.to_deg;
  return std::array<double, 4>{b[0], b[1], b[2], b[3]};
}

void fill_band_samples(kxraster::RasterData& samples, size_t band, size_t n, double fill) {
  if (fill == 0 && !std::signbit(fill)) return;
  samples.visit([&](auto& v) {
    using T = typename std::decay_t<decltype(v)>::value_type;
    const T f = kxraster::sample_from_f64<T>(fill);
    par::chunks_mut(std::span<T>(v.data() + band * n, n), chunk_len(n),
                    [&](size_t, std::span<T> chunk) { std::fill(chunk.begin(), chunk.end(), f); });
  });
}

void store_band_samples(kxraster::RasterData& samples, size_t band, size_t n, const double* from,
                        kxraster::DataType type) {
  samples.visit([&](auto& v) {
    using T = typename std::decay_t<decltype(v)>::value_type;
    const size_t len = chunk_len(n);
    par::chunks_mut(std::span<T>(v.data() + band * n, n), len, [&](size_t c, std::span<T> chunk) {
      const double* f = from + c * len;
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = kxraster::sample_from_f64<T>(convert_value(f[i], type));
    });
  });
}

}  // namespace gorvex::ops
