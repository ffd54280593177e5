#include "geotiff_lib/adapter/write_adapter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#include "base/huge_pages.h"
#include "base/thread_pool.h"
#include "geotiff_lib/cog/cog_writer.h"
#include "geotiff_lib/writer/geotiff_writer.h"
#include "raster_lib/formats/geotiff/packed_rgb.h"

namespace kxgeotiff::formats::geotiff {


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
  if (packed) return write(kxraster::formats::geotiff::raster_to_chunky_u8_from_packed_rgb(raster));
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

namespace {

// Pixels [p0, p1) of B bands, B known to the compiler.
template <class T, size_t B>
void interleave(const T* in, size_t n, T* out, size_t p0, size_t p1) {
  const T* band[B];
  for (size_t b = 0; b < B; ++b) band[b] = in + b * n;
  for (size_t p = p0; p < p1; ++p)
    for (size_t b = 0; b < B; ++b) out[p * B + b] = band[b][p];
}

}  // namespace

template <class T>
ChunkyBuffer<T> raster_to_chunky(const Raster& raster) {
  const size_t n = raster.cols * raster.rows;
  const size_t bands = std::max<size_t>(raster.bands, 1);
  ChunkyBuffer<T> out(n * bands);
  kxbase::advise_huge_pages(out.data(), out.size() * sizeof(T));
  // Blocks of pixels on the worker pool: the interleaving, and the first
  // touch of the buffer's pages, are spread over every core.
  constexpr size_t kBlock = 1 << 16;
  const auto* stored = raster.data.get_if<T>();
  kxbase::global_pool().parallel_for((n + kBlock - 1) / kBlock, [&](size_t k) {
    const size_t p0 = k * kBlock, p1 = std::min(n, p0 + kBlock);
    T* o = out.data();
    if (!stored) {
      for (size_t p = p0; p < p1; ++p)
        for (size_t b = 0; b < bands; ++b) o[p * bands + b] = convert_sample<T>(raster.data.get_f64(p + b * n));
      return;
    }
    const T* in = stored->data();
    switch (bands) {
      case 1: std::copy(in + p0, in + p1, o + p0); return;
      case 2: return interleave<T, 2>(in, n, o, p0, p1);
      case 3: return interleave<T, 3>(in, n, o, p0, p1);
      case 4: return interleave<T, 4>(in, n, o, p0, p1);
      default:
        for (size_t p = p0; p < p1; ++p)
          for (size_t b = 0; b < bands; ++b) o[p * bands + b] = in[p + b * n];
    }
  });
  return out;
}

template ChunkyBuffer<uint8_t> raster_to_chunky<uint8_t>(const Raster&);
template ChunkyBuffer<int8_t> raster_to_chunky<int8_t>(const Raster&);
template ChunkyBuffer<uint16_t> raster_to_chunky<uint16_t>(const Raster&);
template ChunkyBuffer<int16_t> raster_to_chunky<int16_t>(const Raster&);
template ChunkyBuffer<uint32_t> raster_to_chunky<uint32_t>(const Raster&);
template ChunkyBuffer<int32_t> raster_to_chunky<int32_t>(const Raster&);
template ChunkyBuffer<uint64_t> raster_to_chunky<uint64_t>(const Raster&);
template ChunkyBuffer<int64_t> raster_to_chunky<int64_t>(const Raster&);
template ChunkyBuffer<float> raster_to_chunky<float>(const Raster&);
template ChunkyBuffer<double> raster_to_chunky<double>(const Raster&);

RasterResult<void> write_with_options(const Raster& raster, const std::string& path,
                                      const kxraster::GeoTiffWriteOptions& options, const WriteGeoInfo& geo) {
  // Samples that do not fill the raster are refused before any is read.
  const uint64_t want = uint64_t{raster.cols} * raster.rows * std::max<size_t>(raster.bands, 1);
  if (raster.data.len() != want) {
    const bool cog = options.layout && std::holds_alternative<kxraster::GeoTiffCogLayout>(*options.layout);
    return kxbase::Err(kxraster::RasterError::other(std::string(cog ? "COG" : "GeoTIFF") + " write error: " +
                                                    GeoTiffError::data_size_mismatch(want, raster.data.len()).text()));
  }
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
    if (options.ycbcr && bands == 3) w.photometric = 6;
    w.jpeg_quality = options.quality.value_or(85);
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
  w.mask = geo.mask;
  w.mask_planes = geo.mask ? geo.mask_planes : 0;
  if (packed) w.photometric = 2;
  if (options.ycbcr && bands == 3) w.photometric = 6;
  w.quality = options.quality.value_or(85);
  if (const auto* s = std::get_if<kxraster::GeoTiffStripLayout>(&layout)) w.layout = WriterLayout::strips(s->rows_per_strip);
  else if (const auto* t = std::get_if<kxraster::GeoTiffTileLayout>(&layout))
    w.layout = WriterLayout::tiles(t->tile_width, t->tile_height);
  // Samples stored in the raster's own type go to the writer band by band,
  // without an interleaved copy of the whole raster.
  if (!packed) {
    std::optional<RasterResult<void>> planar = raster.data.visit([&](const auto& stored) -> std::optional<RasterResult<void>> {
      using T = typename std::decay_t<decltype(stored)>::value_type;
      if (raster.data.data_type() != raster.data_type || stored.size() != raster.cols * raster.rows * raster.bands)
        return std::nullopt;
      std::vector<const T*> planes;
      for (size_t b = 0; b < raster.bands; ++b) planes.push_back(stored.data() + b * raster.cols * raster.rows);
      GeoTiffWriter copy = w;
      GeoTiffResult<void> r = std::move(copy).write_planes<T>(path, planes);
      if (!r.ok()) return RasterResult<void>(kxbase::Err(kxraster::RasterError::other("GeoTIFF write error: " + r.error().text())));
      return RasterResult<void>();
    });
    if (planar) return std::move(*planar);
  }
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

}  // namespace kxgeotiff::formats::geotiff
