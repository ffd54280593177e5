// The raster adapter's write side: a Raster as a JP2 file through
// GeoJp2Writer.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/number_format.h"
#include "base/thread_pool.h"
#include "raster_lib/formats/geotiff/packed_rgb.h"
#include "raster_lib/formats/jpeg2000/jpeg2000.h"

namespace kxraster::formats::jpeg2000 {
namespace {

namespace core = jpeg2000_core;
using kxbase::Err;

constexpr const char* kComment = "Created by velmora";
constexpr uint8_t kDefaultMaxLevels = 5;
constexpr uint8_t kMaxLevels = 15;
constexpr float kDefaultQualityDb = 35.0f;

uint8_t default_levels(size_t cols, size_t rows) {
  const size_t side = std::min(cols, rows);
  if (side < 2) return 0;
  uint8_t m = 0;
  for (size_t v = side; v > 1; v >>= 1) ++m;
  return std::min(m, kDefaultMaxLevels);
}

core::ColorSpace default_color_space(bool packed, size_t bands) {
  if (packed || bands == 3) return core::ColorSpace::Srgb;
  if (bands == 1) return core::ColorSpace::Greyscale;
  return core::ColorSpace::MultiBand;
}

// Pixel-interleaved samples (band b of pixel p at p x bands + b) of type T:
// copied when the raster stores T, else converted from each sample's value as
// a 64-bit float. Rows are spread over the worker pool.
template <class T, class Convert>
std::vector<T> interleave(const Raster& raster, Convert convert) {
  const size_t n = raster.cols * raster.rows, bands = raster.bands;
  std::vector<T> out(n * bands);
  const std::vector<T>* stored = raster.data.get_if<T>();
  if (stored && bands == 1) {
    std::copy(stored->begin(), stored->begin() + std::min(n, stored->size()), out.begin());
    return out;
  }
  constexpr size_t kChunk = size_t{1} << 16;  // pixels per task
  const size_t chunks = (n + kChunk - 1) / kChunk;
  auto run = [&](size_t c) {
    const size_t begin = c * kChunk, end = std::min(n, begin + kChunk);
    for (size_t b = 0; b < bands; ++b) {
      const size_t base = b * n;
      if (stored) {
        const T* src = stored->data() + base;
        for (size_t p = begin; p < end; ++p) out[p * bands + b] = src[p];
      } else {
        for (size_t p = begin; p < end; ++p) out[p * bands + b] = convert(raster.data.get_f64(base + p));
      }
    }
  };
  if (chunks > 1)
    kxbase::global_pool().parallel_for(chunks, run);
  else if (chunks == 1)
    run(0);
  return out;
}

// Integer conversion of a value: truncated, clamped to [lo, hi], NaN to 0.
template <class T>
T clamp_truncate(double v) {
  if (std::isnan(v)) return 0;
  const double lo = static_cast<double>(std::numeric_limits<T>::min());
  const double hi = static_cast<double>(std::numeric_limits<T>::max());
  return static_cast<T>(std::clamp(std::trunc(v), lo, hi));
}

// The codec stores float samples as 32-bit integers, so a value with a
// fraction, outside that range or NaN would come back changed: refused
// before anything is written.
template <class T>
RasterResult<void> check_integral(std::span<const T> samples, DataType type) {
  for (size_t i = 0; i < samples.size(); ++i) {
    const double v = samples[i];
    if (std::trunc(v) == v && v >= -2147483648.0 && v <= 2147483647.0) continue;
    return Err(RasterError::unsupported_data_type(
        std::string("JPEG2000 writer stores ") + type.name() + " samples as 32-bit integers; value " +
        kxbase::format_shortest(samples[i]) + " (sample " + std::to_string(i) +
        ") is not an integer within the 32-bit signed range"));
  }
  return {};
}

// A value as a 32-bit float; beyond the float range it becomes an infinity
// (which the integral check then refuses) instead of an undefined conversion.
float narrow_to_float(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (v > kMax) return std::numeric_limits<float>::infinity();
  if (v < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

RasterError write_error(const core::Jp2Error& e) { return RasterError::other("JPEG2000 write error: " + e.text()); }

template <class T>
T saturate_to(size_t v) {
  return v > std::numeric_limits<T>::max() ? std::numeric_limits<T>::max() : static_cast<T>(v);
}

}  // namespace

RasterResult<void> write_with_options(const Raster& raster, const std::string& path,
                                      const Jpeg2000WriteOptions& options) {
  const bool packed = geotiff::raster_is_packed_rgb(raster);
  const DataType type = raster.data_type;
  const bool supported = type == DataType::U8 || type == DataType::U16 || type == DataType::I16 ||
                         type == DataType::F32 || type == DataType::F64 || (type == DataType::U32 && packed);
  if (!supported)
    return Err(RasterError::unsupported_data_type(std::string("JPEG2000 writer does not currently support ") +
                                                  type.name() + " output"));

  core::GeoJp2Writer w;
  w.geo_transform = std::array<double, 6>{raster.x_min, raster.cell_size_x, 0.0,
                                          raster.y_min + static_cast<double>(raster.rows) * raster.cell_size_y, 0.0,
                                          -raster.cell_size_y};
  w.nodata = raster.nodata;
  w.comment = kComment;
  w.compression = options.compression.value_or(core::CompressionMode::lossy(kDefaultQualityDb));
  w.decomp_levels = options.levels ? std::min(*options.levels, kMaxLevels) : default_levels(raster.cols, raster.rows);
  w.color_space = options.color_space.value_or(default_color_space(packed, raster.bands));
  if (raster.crs.epsg && *raster.crs.epsg <= 0xFFFF) w.epsg = static_cast<uint16_t>(*raster.crs.epsg);
  w.geo_keys = options.geo_keys;
  // Sizes beyond the fields saturate, and the writer's checks then refuse them.
  w.width = saturate_to<uint32_t>(raster.cols);
  w.height = saturate_to<uint32_t>(raster.rows);
  w.components = packed ? 3 : saturate_to<uint16_t>(raster.bands);
  w.xcb = w.ycb = 4;
  w.layout = options.layout;

  core::Jp2Result<void> r;
  switch (type) {
    case DataType::U8:
      r = w.write_u8(path, interleave<uint8_t>(raster, clamp_truncate<uint8_t>));
      break;
    case DataType::U16:
      r = w.write_u16(path, interleave<uint16_t>(raster, clamp_truncate<uint16_t>));
      break;
    case DataType::I16:
      r = w.write_i16(path, interleave<int16_t>(raster, clamp_truncate<int16_t>));
      break;
    case DataType::U32:
      r = w.write_u8(path, geotiff::raster_to_chunky_u8_from_packed_rgb(raster));
      break;
    case DataType::F32: {
      const std::vector<float> samples = interleave<float>(raster, narrow_to_float);
      if (auto ok = check_integral<float>(samples, type); !ok) return ok;
      r = w.write_f32(path, samples);
      break;
    }
    default: {
      const std::vector<double> samples = interleave<double>(raster, [](double v) { return v; });
      if (auto ok = check_integral<double>(samples, type); !ok) return ok;
      r = w.write_f64(path, samples);
      break;
    }
  }
  if (!r) return Err(write_error(r.error()));
  return {};
}

}  // namespace kxraster::formats::jpeg2000
