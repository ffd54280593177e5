// formats::jpeg2000::read: a JP2 file or codestream decoded by the codec's
// own decoder into a band-sequential raster.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/thread_pool.h"
#include "raster_lib/formats/jpeg2000/jpeg2000.h"
#include "raster_lib/formats/jpeg2000_core/reader/decode_component.h"
#include "raster_lib/formats/jpeg2000_core/reader/decode_memory.h"
#include "raster_lib/formats/jpeg2000_core/reader/env_snapshot.h"
#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"

namespace kxraster::formats::jpeg2000 {

namespace j2k = jpeg2000_core;

namespace {

void emit(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

// The read's own trace lines come with the decoder's component trace
// (JPEG2000_DEBUG_COMPONENT_META): a normal read prints nothing.
void trace(const std::string& line) {
  if (j2k::EnvSnapshot::read().debug_component_meta) emit(line);
}

const char* color_space_text(j2k::ColorSpace cs) {
  switch (cs) {
    case j2k::ColorSpace::Greyscale: return "greyscale";
    case j2k::ColorSpace::Srgb: return "srgb";
    case j2k::ColorSpace::YCbCr: return "ycbcr";
    case j2k::ColorSpace::MultiBand: break;
  }
  return "multiband";
}

const char* color_interpretation(j2k::ColorSpace cs) {
  switch (cs) {
    case j2k::ColorSpace::Greyscale: return "gray";
    case j2k::ColorSpace::Srgb: return "rgb";
    case j2k::ColorSpace::YCbCr: return "ycbcr";
    case j2k::ColorSpace::MultiBand: break;
  }
  return "multiband";
}

// Unsigned 8-bit reads as U8, other unsigned depths up to 16 as U16 and
// deeper ones as U32; signed samples keep their sign in the narrowest signed
// type.
DataType raster_type_for(uint32_t bit_depth, bool is_signed) {
  if (is_signed) return bit_depth <= 8 ? DataType::I8 : bit_depth <= 16 ? DataType::I16 : DataType::I32;
  // Depths above 16 bits would saturate in 16-bit storage.
  return bit_depth == 8 ? DataType::U8 : bit_depth <= 16 ? DataType::U16 : DataType::U32;
}

// One type for every band: component 0's, unless another component is
// deeper or signed, when the type grows to hold every component's samples
// instead of saturating them.
DataType raster_type_for(const j2k::GeoJp2& image) {
  uint32_t unsigned_bits = 0, signed_bits = 0;
  for (uint64_t k = 0; k < image.components; ++k) {
    const j2k::ComponentFormat f = j2k::component_format(image, k);
    uint32_t& bits = f.is_signed ? signed_bits : unsigned_bits;
    bits = std::max(bits, f.bit_depth);
  }
  if (signed_bits == 0) return raster_type_for(unsigned_bits, false);
  return raster_type_for(std::max(signed_bits, unsigned_bits == 0 ? 0 : unsigned_bits + 1), true);
}

// Band-sequential samples of type T from pixel-interleaved ones, each
// saturated to T's range.
template <class T>
RasterData to_bands(const std::vector<int32_t>& interleaved, uint64_t area, uint64_t bands) {
  std::vector<T> out(interleaved.size());
  constexpr int64_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  constexpr uint64_t kChunk = uint64_t{1} << 16;
  const uint64_t chunks_per_band = (area + kChunk - 1) / kChunk;
  const int32_t* src = interleaved.data();
  T* dst = out.data();
  auto run = [&](size_t job) {
    const uint64_t b = job / chunks_per_band, begin = (job % chunks_per_band) * kChunk;
    const uint64_t end = std::min(area, begin + kChunk);
    for (uint64_t p = begin; p < end; ++p)
      dst[b * area + p] = static_cast<T>(std::clamp<int64_t>(src[p * bands + b], lo, hi));
  };
  const uint64_t jobs = chunks_per_band * bands;
  if (jobs <= 1) {
    if (jobs == 1) run(0);
  } else {
    kxbase::global_pool().parallel_for(jobs, run);
  }
  return RasterData(std::move(out));
}

RasterData to_raster_data(DataType type, const std::vector<int32_t>& s, uint64_t area, uint64_t bands) {
  switch (type) {
    case DataType::U8: return to_bands<uint8_t>(s, area, bands);
    case DataType::I8: return to_bands<int8_t>(s, area, bands);
    case DataType::U16: return to_bands<uint16_t>(s, area, bands);
    case DataType::I16: return to_bands<int16_t>(s, area, bands);
    case DataType::U32: return to_bands<uint32_t>(s, area, bands);
    default: return to_bands<int32_t>(s, area, bands);
  }
}

std::string head_text(const std::vector<int32_t>& s, uint64_t area, uint64_t bands) {
  const uint64_t k = std::min<uint64_t>(area, 10);
  std::string out = "[native] first " + std::to_string(k) + " pixels (component 0): [";
  for (uint64_t p = 0; p < k; ++p) {
    if (p) out += ", ";
    out += std::to_string(s[p * bands]) + ".0";  // whole numbers, written as floats
  }
  return out + "]\n";
}

RasterError decode_error(const j2k::Jp2Error& e) { return RasterError::other("JPEG2000 decode error: " + e.text()); }

RasterResult<Raster> decode(const j2k::GeoJp2& image) {
  const uint64_t w = image.width, h = image.height, c = image.components;
  const uint64_t area = w * h;
  const DataType type = raster_type_for(image);

  // The decoded samples and the raster's storage exist side by side.
  const uint64_t needed = j2k::read_all_components_bytes(image, 1) + area * c * type.size_bytes();
  if (auto fits = j2k::check_decode_memory(image, needed, j2k::physical_memory_bytes()); !fits.ok())
    return kxbase::Err(decode_error(fits.error()));

  auto samples = image.read_all_components();
  if (!samples.ok()) return kxbase::Err(decode_error(samples.error()));
  if (samples->size() != area * c)
    return kxbase::Err(RasterError::corrupt_data("JPEG2000 decoded sample count mismatch: expected " +
                                                 std::to_string(area * c) + ", got " +
                                                 std::to_string(samples->size())));
  if (area > 0 && j2k::env_presence("JPEG2000_DEBUG_NATIVE_HEAD")) emit(head_text(*samples, area, c));

  RasterData data = to_raster_data(type, *samples, area, c);
  std::vector<int32_t>().swap(*samples);

  RasterConfig config;
  config.cols = w;
  config.rows = h;
  config.bands = c;
  config.nodata = -9999.0;
  config.data_type = type;
  if (const auto& geo = image.georeferencing) {
    if (const auto& t = geo->geo_transform) {
      config.x_min = (*t)[0];
      config.y_min = (*t)[3] + double(h) * (*t)[5];
      config.cell_size = std::fabs((*t)[1]);
      config.cell_size_y = std::fabs((*t)[5]);
    }
    if (geo->nodata) config.nodata = *geo->nodata;
    if (geo->epsg) config.crs.epsg = *geo->epsg;
  }
  config.metadata = {
      {"jpeg2000_compression", image.cod.transform == 1 ? "lossless" : "lossy"},
      {"jpeg2000_color_space", color_space_text(image.color_space)},
      {"color_interpretation", color_interpretation(image.color_space)},
  };
  return Raster::from_data_native(std::move(config), std::move(data));
}

}  // namespace

RasterResult<Raster> read(const std::string& path) {
  trace("[jpeg2000::read] path=" + path + "\n");
  std::optional<j2k::GeoJp2> image;
  try {
    auto opened = j2k::GeoJp2::open(path);
    if (!opened.ok()) return kxbase::Err(RasterError::other("JPEG2000 read error: " + opened.error().text()));
    image.emplace(std::move(*opened));
  } catch (const std::bad_alloc&) {
    return kxbase::Err(RasterError::other("JPEG2000 read error: out of memory while reading " + path));
  }
  trace("[jpeg2000::read] Using native decoder\n");
  try {
    return decode(*image);
  } catch (const std::bad_alloc&) {
    return kxbase::Err(decode_error(j2k::out_of_memory_error(*image)));
  } catch (const std::length_error&) {
    return kxbase::Err(decode_error(j2k::out_of_memory_error(*image)));
  }
}

}  // namespace kxraster::formats::jpeg2000
