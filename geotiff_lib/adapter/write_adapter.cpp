#include "geotiff_lib/adapter/write_adapter.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "geotiff_lib/cog/cog_writer.h"
#include "geotiff_lib/writer/geotiff_writer.h"
#include "raster_lib/formats/geotiff/packed_rgb.h"
#include "raster_lib/registry/geotiff_codec.h"

namespace kxgeotiff::formats::geotiff {

std::vector<uint8_t> raster_to_chunky_u8_from_packed_rgb_bytes(const kxraster::Raster& raster);

namespace {

using kxraster::DataType;
using kxraster::GeoTiffCompression;
using kxraster::Raster;
using kxraster::RasterResult;

TiffCompression tiff_compression(std::optional<GeoTiffCompression> c) {
  switch (c.value_or(GeoTiffCompression::Deflate)) {
    case GeoTiffCompression::None: return TiffCompression::None;
    case GeoTiffCompression::Lzw: return TiffCompression::Lzw;
    case GeoTiffCompression::Deflate: return TiffCompression::Deflate;
    case GeoTiffCompression::PackBits: return TiffCompression::PackBits;
    case GeoTiffCompression::Jpeg: return TiffCompression::Jpeg;
    case GeoTiffCompression::WebP: return TiffCompression::WebP;
    case GeoTiffCompression::JpegXl: return TiffCompression::JpegXl;
  }
  return TiffCompression::Deflate;
}

template <class T>
T convert_sample(double v) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    if (std::isnan(v)) return T(0);
    const double t = std::trunc(v);
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::lowest());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (t <= lo) return std::numeric_limits<T>::lowest();
    if (t >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(t);
  }
}

// Calls write(samples) with the raster's samples as the typed buffer its
// data type asks for; packed RGB rasters as three bytes a pixel.
template <class W>
RasterResult<void> dispatch(const Raster& raster, bool packed, W&& write) {
  if (packed) return write(raster_to_chunky_u8_from_packed_rgb_bytes(raster));
  switch (raster.data_type) {
    case DataType::U8: return write(raster_to_chunky<uint8_t>(raster));
    case DataType::I8: return write(raster_to_chunky<int8_t>(raster));
    case DataType::U16: return write(raster_to_chunky<uint16_t>(raster));
    case DataType::I16: return write(raster_to_chunky<int16_t>(raster));
    case DataType::U32: return write(raster_to_chunky<uint32_t>(raster));
    case DataType::I32: return write(raster_to_chunky<int32_t>(raster));
    case DataType::U64: return write(raster_to_chunky<uint64_t>(raster));
    case DataType::I64: return write(raster_to_chunky<int64_t>(raster));
    case DataType::F32: return write(raster_to_chunky<float>(raster));
    case DataType::F64: return write(raster_to_chunky<double>(raster));
  }
  return write(raster_to_chunky<double>(raster));
}

}  // namespace

std::vector<uint8_t> raster_to_chunky_u8_from_packed_rgb_bytes(const Raster& raster) {
  return kxraster::formats::geotiff::raster_to_chunky_u8_from_packed_rgb(raster);
}

template <class T>
std::vector<T> raster_to_chunky(const Raster& raster) {
  const size_t n = raster.cols * raster.rows;
  const size_t bands = raster.bands;
  std::vector<T> out;
  if (const auto* stored = raster.data.get_if<T>()) {
    if (bands <= 1) return *stored;
    out.resize(n * bands);
    // Pixel rows at a time: each band's row is read once, in order.
    for (size_t p = 0; p < n; ++p)
      for (size_t b = 0; b < bands; ++b) out[p * bands + b] = (*stored)[p + b * n];
    return out;
  }
  out.resize(n * bands);
  for (size_t p = 0; p < n; ++p)
    for (size_t b = 0; b < bands; ++b) out[p * bands + b] = convert_sample<T>(raster.data.get_f64(p + b * n));
  return out;
}

template std::vector<uint8_t> raster_to_chunky<uint8_t>(const Raster&);
template std::vector<int8_t> raster_to_chunky<int8_t>(const Raster&);
template std::vector<uint16_t> raster_to_chunky<uint16_t>(const Raster&);
template std::vector<int16_t> raster_to_chunky<int16_t>(const Raster&);
template std::vector<uint32_t> raster_to_chunky<uint32_t>(const Raster&);
template std::vector<int32_t> raster_to_chunky<int32_t>(const Raster&);
template std::vector<uint64_t> raster_to_chunky<uint64_t>(const Raster&);
template std::vector<int64_t> raster_to_chunky<int64_t>(const Raster&);
template std::vector<float> raster_to_chunky<float>(const Raster&);
template std::vector<double> raster_to_chunky<double>(const Raster&);

RasterResult<void> write_with_options(const Raster& raster, const std::string& path,
                                      const kxraster::GeoTiffWriteOptions& options, const WriteGeoInfo& geo) {
  const bool packed = kxraster::formats::geotiff::raster_is_packed_rgb(raster);
  const uint16_t bands = packed ? 3 : static_cast<uint16_t>(raster.bands);
  const uint32_t width = static_cast<uint32_t>(raster.cols), height = static_cast<uint32_t>(raster.rows);
  const TiffCompression compression = tiff_compression(options.compression);
  const bool bigtiff = options.bigtiff.value_or(false);
  const std::array<double, 6> transform{raster.x_min, raster.cell_size_x, 0.0,
                                        raster.y_min + static_cast<double>(raster.rows) * raster.cell_size_y, 0.0,
                                        -raster.cell_size_y};
  const kxraster::GeoTiffLayout layout = options.layout.value_or(kxraster::GeoTiffWriterDefaultLayout{});

  if (const auto* cog = std::get_if<kxraster::GeoTiffCogLayout>(&layout)) {
    CogWriter w;
    w.geo_transform = transform;
    w.nodata = geo.nodata;
    w.geo_keys = geo.geo_keys;
    w.compression = compression;
    w.width = width;
    w.height = height;
    w.tile_size = cog->tile_size;
    w.bands = bands;
    w.resampling = 1;
    w.bigtiff = bigtiff;
    w.photometric = packed ? 2 : 1;
    w.jpeg_quality = 85;
    return dispatch(raster, packed, [&](const auto& samples) -> RasterResult<void> {
      using T = typename std::decay_t<decltype(samples)>::value_type;
      GeoTiffResult<void> r;
      CogWriter copy = w;
      if constexpr (std::is_same_v<T, uint8_t>) r = std::move(copy).write_u8(path, samples);
      else if constexpr (std::is_same_v<T, int8_t>) r = std::move(copy).write_i8(path, samples);
      else if constexpr (std::is_same_v<T, uint16_t>) r = std::move(copy).write_u16(path, samples);
      else if constexpr (std::is_same_v<T, int16_t>) r = std::move(copy).write_i16(path, samples);
      else if constexpr (std::is_same_v<T, uint32_t>) r = std::move(copy).write_u32(path, samples);
      else if constexpr (std::is_same_v<T, int32_t>) r = std::move(copy).write_i32(path, samples);
      else if constexpr (std::is_same_v<T, uint64_t>) r = std::move(copy).write_u64(path, samples);
      else if constexpr (std::is_same_v<T, int64_t>) r = std::move(copy).write_i64(path, samples);
      else if constexpr (std::is_same_v<T, float>) r = std::move(copy).write_f32(path, samples);
      else r = std::move(copy).write_f64(path, samples);
      if (!r.ok()) return kxbase::Err(kxraster::RasterError::other("COG write error: " + r.error().text()));
      return {};
    });
  }

  GeoTiffWriter w = GeoTiffWriter::create(width, height, bands);
  w.compression = compression;
  w.bigtiff = bigtiff;
  w.geo_transform = transform;
  w.nodata = geo.nodata;
  w.geo_keys = geo.geo_keys;
  if (packed) w.photometric = 2;
  if (const auto* s = std::get_if<kxraster::GeoTiffStripLayout>(&layout)) w.layout = WriterLayout::strips(s->rows_per_strip);
  else if (const auto* t = std::get_if<kxraster::GeoTiffTileLayout>(&layout))
    w.layout = WriterLayout::tiles(t->tile_width, t->tile_height);
  return dispatch(raster, packed, [&](const auto& samples) -> RasterResult<void> {
    using T = typename std::decay_t<decltype(samples)>::value_type;
    GeoTiffResult<void> r;
    GeoTiffWriter copy = w;
    if constexpr (std::is_same_v<T, uint8_t>) r = std::move(copy).write_u8(path, samples);
    else if constexpr (std::is_same_v<T, int8_t>) r = std::move(copy).write_i8(path, samples);
    else if constexpr (std::is_same_v<T, uint16_t>) r = std::move(copy).write_u16(path, samples);
    else if constexpr (std::is_same_v<T, int16_t>) r = std::move(copy).write_i16(path, samples);
    else if constexpr (std::is_same_v<T, uint32_t>) r = std::move(copy).write_u32(path, samples);
    else if constexpr (std::is_same_v<T, int32_t>) r = std::move(copy).write_i32(path, samples);
    else if constexpr (std::is_same_v<T, uint64_t>) r = std::move(copy).write_u64(path, samples);
    else if constexpr (std::is_same_v<T, int64_t>) r = std::move(copy).write_i64(path, samples);
    else if constexpr (std::is_same_v<T, float>) r = std::move(copy).write_f32(path, samples);
    else r = std::move(copy).write_f64(path, samples);
    if (!r.ok()) return kxbase::Err(kxraster::RasterError::other("GeoTIFF write error: " + r.error().text()));
    return {};
  });
}

RasterResult<void> write_with_options(const Raster& raster, const std::string& path,
                                      const kxraster::GeoTiffWriteOptions& options) {
  WriteGeoInfo geo;
  geo.nodata = raster.nodata;
  if (raster.crs.epsg && *raster.crs.epsg < 65536) geo.geo_keys = epsg_geo_keys(*raster.crs.epsg);
  return write_with_options(raster, path, options, geo);
}

void install_raster_writer() {
  kxraster::geotiff_codec::install_writer(
      [](const Raster& raster, const std::string& path, const kxraster::GeoTiffWriteOptions& options) {
        return write_with_options(raster, path, options);
      });
}

}  // namespace kxgeotiff::formats::geotiff
