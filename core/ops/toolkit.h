// The raster operation toolkit every raster operation shares: resampling and
// data-type names, band extraction as 64-bit floats, assembly of a result
// raster from 64-bit float band buffers, the value converters, bounds
// transformation and the parallel validity mask.
//
// Operations compute in 64-bit float band buffers and convert once, at the
// end, through build_raster. Every heavy loop runs on the process-wide worker
// pool in chunks of max(ceil(n / (4 × workers)), 65536) values.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/thread_pool.h"
#include "core/crs/spatial_ref.h"
#include "core/crs/transformer.h"
#include "core/dataset.h"
#include "core/error.h"
#include "core/par.h"
#include "raster_lib/data_type.h"
#include "raster_lib/raster.h"

namespace gorvex::ops {

// The resampling methods. The order is fixed: tables elsewhere are indexed
// by it. Nearest..Lanczos interpolate, Average..Sum summarise the covered
// source pixels.
class Resampling {
 public:
  enum Value : uint8_t { Nearest, Bilinear, Cubic, CubicSpline, Lanczos, Average, Rms, Mode, Min, Max, Med, Q1, Q3, Sum };
  static constexpr size_t kCount = 14;

  constexpr Resampling() = default;
  constexpr Resampling(Value v) : v_(v) {}
  constexpr operator Value() const { return v_; }

  // ASCII letters lower-cased, nothing trimmed, then "near"/"nearest",
  // "bilinear", ... "sum". InvalidArgument "unknown resampling method '{}'"
  // quoting the lower-cased text.
  static Result<Resampling> parse(std::string_view text);
  // "nearest", "bilinear", ..., "sum".
  const char* name() const;
  constexpr bool is_kernel() const { return v_ <= Lanczos; }

 private:
  Value v_ = Nearest;
};

// An output data type by name: "byte" and "uint8", else the raster model's
// names (DataType::from_str) after ASCII lower-casing. InvalidArgument
// "unknown data type '{}'" quoting the text as given.
Result<kxraster::DataType> parse_data_type(std::string_view text);

// Lowest and highest value of an integer type as 64-bit floats (the highest
// of U64 and I64 is 2^64 and 2^63); (0, 1) is not meaningful for floats and
// is never asked for them.
struct TypeRange {
  double lo;
  double hi;
};
TypeRange integer_range(kxraster::DataType t);

// Working buffers larger than this many bytes (the machine's physical
// memory) are refused before they are allocated.
uint64_t memory_budget();

// The chunk length of the parallel loops over n values.
size_t chunk_len(size_t n, const kxbase::ThreadPool& pool = kxbase::global_pool());

// One band (from 0; must be below the band count) as cols × rows 64-bit
// floats, row-major; exact for integers up to 32 bits.
std::vector<double> band_f64(const kxraster::Raster& raster, size_t band);
// Rows [row0, row1) of one band as 64-bit floats (row1 is clamped to the
// row count).
std::vector<double> band_rows_f64(const kxraster::Raster& raster, size_t band, size_t row0, size_t row1);
// band_f64 into a buffer the caller reuses from band to band, so large
// buffers are not allocated (and their pages faulted in) again each time.
void band_f64_into(const kxraster::Raster& raster, size_t band, std::vector<double>& out);

// A north-up output grid: geotransform (west, pixel width, 0, north, 0,
// pixel height < 0) and its size.
struct Grid {
  std::array<double, 6> geotransform{};
  size_t width = 0;
  size_t height = 0;
};

// Maps a computed value before it is stored with the saturating cast of the
// data type. Must be pure: chunks call it concurrently.
using Converter = double (*)(double value, kxraster::DataType type);

// Integers: NaN -> 0, round half away from zero, clamp to the range; F32:
// nearest float; F64: unchanged. Inline: the typed passes call it per pixel.
inline double convert_value(double v, kxraster::DataType t) {
  if (t == kxraster::DataType::F64) return v;
  if (t == kxraster::DataType::F32) return static_cast<double>(static_cast<float>(v));
  if (std::isnan(v)) return 0;
  const TypeRange r = integer_range(t);
  return std::clamp(std::round(v), r.lo, r.hi);  // std::round: half away from zero
}
// As convert_value, but the range is tested before rounding (a value past the
// range stores the range's end at once).
double warp_round(double v, kxraster::DataType t);
// The value unchanged (the store still truncates and saturates).
double identity_value(double v, kxraster::DataType t);

// The result raster of an operation: one band per buffer (one band of zeros
// when there is none), every value convert(v, type) stored with the
// saturating cast. Each buffer must hold width × height values. Nodata given
// is declared; without it the type's default is carried undeclared (-9999
// for signed and float types, 0 for unsigned ones). Unsupported "only
// north-up rasters are supported" for rotated or flipped grids;
// InvalidArgument when the sample count does not fit in memory.
Result<RasterDataset> build_raster(const Grid& grid, std::vector<std::vector<double>> bands, kxraster::DataType type,
                                   std::optional<double> nodata, const crs::SpatialRef& crs, Converter convert);

// The result raster from samples already in their type (band after band,
// width x height each), moved in without conversion; the header, nodata and
// CRS rules of build_raster.
Result<RasterDataset> raster_from_samples(const Grid& grid, kxraster::RasterData samples, size_t band_count,
                                          std::optional<double> nodata, const crs::SpatialRef& crs);

// Band `band` of `samples` (bands of n samples each, band after band) set to
// `fill` in the samples' type; zeroed samples are left as they are for a
// zero fill (but not for -0.0, whose sign a float band keeps).
void fill_band_samples(kxraster::RasterData& samples, size_t band, size_t n, double fill);
// The n values `from` stored into band `band` of `samples`, each through
// convert_value(v, type) and the saturating cast, on the pool.
void store_band_samples(kxraster::RasterData& samples, size_t band, size_t n, const double* from,
                        kxraster::DataType type);

// A band buffer whose pages are first touched by the parallel loop that fills
// it, not by a sequential zero fill: large buffers then cost one pass, spread
// over the pool.
class F64Buffer {
 public:
  F64Buffer() = default;
  // n values, each `value`.
  static F64Buffer filled(size_t n, double value);
  // A block of `rows` rows of `width` samples, the first at `offset` in
  // `data`, rows `pitch` samples apart.
  static F64Buffer of_block(const kxraster::RasterData& data, size_t offset, size_t pitch, size_t width, size_t rows);

  size_t size() const { return size_; }
  double* data() { return data_.get(); }
  const double* data() const { return data_.get(); }
  std::span<double> span() { return {data_.get(), size_}; }
  std::span<const double> span() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<double[]> data_;
  size_t size_ = 0;
};

// build_raster over borrowed band buffers.
Result<RasterDataset> build_raster_from(const Grid& grid, std::span<const std::span<const double>> bands,
                                   kxraster::DataType type, std::optional<double> nodata, const crs::SpatialRef& crs,
                                   Converter convert);

// The undeclared nodata a raster of this type carries.
double default_nodata(kxraster::DataType t);

// [min x, min y, max x, max y] of the box's edges, each sampled at densify + 2
// points per step (4 × (densify + 2) transforms, corners repeated); failing
// and non-finite points are skipped; a pole inside the box gives a geographic target ±90 and all longitudes.
// Crs "no point of the bounds could be transformed" when none is left.
Result<std::array<double, 4>> transform_bounds(const crs::Transformer& transformer, const std::array<double, 4>& bounds,
                                               size_t densify);

// The extent a box given in another CRS covers in the transformer's target:
// Transformer::transform_bounds (edges densified, a pole inside the box
// taken in), with a geographic extent that crosses the antimeridian
// unwrapped eastwards (max x beyond 180 degrees), as a grid needs it.
Result<std::array<double, 4>> extent_in_target(const crs::Transformer& transformer, const std::array<double, 4>& box);

// transform_bounds over any point function f(x, y) -> optional (x, y).
template <class F>
Result<std::array<double, 4>> transform_bounds_by(F&& f, const std::array<double, 4>& b, size_t densify) {
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  bool any = false;
  auto add = [&](double x, double y) {
    const std::optional<std::array<double, 2>> p = f(x, y);
    if (!p || !std::isfinite((*p)[0]) || !std::isfinite((*p)[1])) return;
    any = true;
    min_x = std::min(min_x, (*p)[0]);
    max_x = std::max(max_x, (*p)[0]);
    min_y = std::min(min_y, (*p)[1]);
    max_y = std::max(max_y, (*p)[1]);
  };
  const double steps = static_cast<double>(densify) + 1;
  for (size_t i = 0; i <= densify + 1; ++i) {
    const double t = static_cast<double>(i) / steps;
    const double x = b[0] + t * (b[2] - b[0]);
    const double y = b[1] + t * (b[3] - b[1]);
    add(x, b[1]);
    add(x, b[3]);
    add(b[0], y);
    add(b[2], y);
  }
  if (!any) return kxbase::Err(Error::crs("no point of the bounds could be transformed"));
  return std::array<double, 4>{min_x, min_y, max_x, max_y};
}

// A validity mask: 1 where a value is valid, 0 where it is nodata. Bytes
// rather than bits, so chunks can write it in parallel.
using Mask = std::vector<uint8_t>;

// mask[i] = pred(values[i]), in chunks on the worker pool.
template <class Pred>
Mask par_map(std::span<const double> values, Pred pred) {
  Mask out(values.size(), 0);
  const double* src = values.data();
  const size_t len = chunk_len(values.size());
  par::chunks_mut(std::span<uint8_t>(out), len, [&](size_t c, std::span<uint8_t> chunk) {
    const size_t base = c * len;
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = pred(src[base + i]) ? 1 : 0;
  });
  return out;
}

// The nodata predicate: a value is valid when it differs from d, or, for a
// NaN d, when it is not NaN (a NaN value is valid when d is a number).
struct NodataPredicate {
  double nodata;
  bool operator()(double v) const { return std::isnan(nodata) ? !std::isnan(v) : v != nodata; }
};

// par_map with the nodata predicate.
inline Mask valid_mask(std::span<const double> values, double nodata) {
  return par_map(values, NodataPredicate{nodata});
}
// valid_mask into a reused buffer.
void valid_mask_into(std::span<const double> values, double nodata, Mask& out);

}  // namespace gorvex::ops
