#include "geotiff_lib/raster_adapter/read_raster.h"

#include <cmath>
#include <limits>
#include <optional>

#include "base/number_format.h"
#include "base/text.h"
#include "geotiff_lib/reader/geotiff.h"

namespace kxgeotiff::formats::geotiff {
namespace {

using kxraster::DataType;
using kxraster::Raster;
using kxraster::RasterConfig;
using kxraster::RasterData;
using kxraster::RasterError;
using kxraster::RasterResult;

constexpr double kEps = std::numeric_limits<double>::epsilon();

// The raster type of a sample format and bit depth; none outside the table.
std::optional<DataType> data_type_for(SampleFormat format, uint16_t bits) {
  const auto by_width = [&](DataType d8, DataType d16, DataType d32, DataType d64) -> std::optional<DataType> {
    if (bits >= 1 && bits <= 8) return d8;
    if (bits >= 9 && bits <= 16) return d16;
    if (bits >= 17 && bits <= 32) return d32;
    if (bits >= 33 && bits <= 64) return d64;
    return std::nullopt;
  };
  switch (format) {
    case SampleFormat::Uint: return by_width(DataType::U8, DataType::U16, DataType::U32, DataType::U64);
    case SampleFormat::Int: return by_width(DataType::I8, DataType::I16, DataType::I32, DataType::I64);
    case SampleFormat::IeeeFloat:
      if (bits == 32) return DataType::F32;
      if (bits == 64) return DataType::F64;
      return std::nullopt;
    case SampleFormat::Undefined: return std::nullopt;
  }
  return std::nullopt;
}

template <class T>
GeoTiffResult<RasterData> bands_as(const GeoTiff& tiff) {
  KX_ASSIGN_OR_RETURN(std::vector<T> samples, tiff.read_all_bands<T>());
  return RasterData(std::move(samples));
}

// Every band, one after another, decoded once.
GeoTiffResult<RasterData> read_bands(const GeoTiff& tiff, DataType type) {
  switch (type) {
    case DataType::U8: return bands_as<uint8_t>(tiff);
    case DataType::I8: return bands_as<int8_t>(tiff);
    case DataType::U16: return bands_as<uint16_t>(tiff);
    case DataType::I16: return bands_as<int16_t>(tiff);
    case DataType::U32: return bands_as<uint32_t>(tiff);
    case DataType::I32: return bands_as<int32_t>(tiff);
    case DataType::U64: return bands_as<uint64_t>(tiff);
    case DataType::I64: return bands_as<int64_t>(tiff);
    case DataType::F32: return bands_as<float>(tiff);
    case DataType::F64: return bands_as<double>(tiff);
  }
  return bands_as<double>(tiff);
}

const char* photometric_name(uint8_t p) {
  switch (p) {
    case 0: return "min_is_white";
    case 2: return "rgb";
    case 3: return "palette";
    case 4: return "mask";
    case 5: return "separated";
    case 6: return "ycbcr";
    case 8: return "cielab";
    default: return "min_is_black";
  }
}

const char* color_interpretation(const ImageInfo& info, DataType type) {
  switch (info.photometric) {
    case 0:
    case 1: return "gray";
    case 2: return info.bands == 1 && type == DataType::U32 ? "packed_rgb" : "rgb";
    case 3: return "palette";
    case 6: return "ycbcr";
    default: return "unknown";
  }
}

std::optional<const char*> cog_candidate(const std::string& compression) {
  if (compression == "none") return "false";
  for (const char* name : {"lzw", "deflate", "packbits", "jpeg", "webp", "jpeg-xl"})
    if (compression == name) return "true";
  return std::nullopt;
}

// The metre factor of VerticalUnitsGeoKey: metre, foot, US survey foot.
std::optional<double> vertical_factor(const GeoTiff& tiff) {
  if (!tiff.geo_keys) return std::nullopt;
  const GeoKeyEntry* e = tiff.geo_keys->get(geokey::kVerticalUnits);
  if (!e) return std::nullopt;
  switch (e->short_value().value_or(0)) {
    case 9001: return 1.0;
    case 9002: return 0.3048;
    case 9003: return 0.3048006096012192;
    default: return std::nullopt;
  }
}

// GTRasterTypeGeoKey 2: the tie point names the centre of a pixel.
bool pixel_is_point(const GeoTiff& tiff) {
  if (!tiff.geo_keys) return false;
  const GeoKeyEntry* e = tiff.geo_keys->get(geokey::kRasterType);
  return e && e->short_value() == uint16_t{2};
}

bool is_nodata(double v, double nodata) {
  if (std::isnan(nodata)) return std::isnan(v);
  return std::isnan(v) || std::fabs(v - nodata) <= kEps;
}

}  // namespace

RasterResult<Raster> read(const std::string& path) {
  auto opened = GeoTiff::open(path);
  if (!opened.ok()) return kxbase::Err(RasterError::other("GeoTIFF read error: " + opened.error().text()));
  const GeoTiff& tiff = *opened;
  const ImageInfo& info = tiff.info;

  RasterConfig config;
  config.cols = info.width;
  config.rows = info.height;
  config.bands = info.bands;
  if (const auto& gt = tiff.geo_transform) {
    // A PixelIsPoint tie point is the centre of its pixel: the grid's edges
    // lie half a cell further out.
    const bool point = pixel_is_point(tiff);
    config.x_min = (*gt)[0] - (point ? (*gt)[1] / 2 : 0.0);
    config.y_min = (*gt)[3] + (*gt)[5] * (static_cast<double>(info.height) - (point ? 0.5 : 0.0));
    config.cell_size = std::fabs((*gt)[1]);
    config.cell_size_y = std::fabs((*gt)[5]);
  } else {
    config.cell_size = 1.0;
    config.cell_size_y = 1.0;
  }
  config.nodata = info.nodata.value_or(-9999.0);
  if (const auto code = tiff.epsg(); code && !tiff.gcps_only) config.crs.epsg = *code;

  const std::optional<DataType> type = data_type_for(info.sample_format, info.bits_per_sample);
  if (!type)
    return kxbase::Err(RasterError::unsupported_data_type(
        "unsupported GeoTIFF sample format/bits combo: format=" + std::string(sample_format_name(info.sample_format)) +
        ", bits=" + std::to_string(info.bits_per_sample)));
  config.data_type = *type;

  auto bands = read_bands(tiff, *type);
  if (!bands.ok()) return kxbase::Err(RasterError::other("GeoTIFF decode error: " + bands.error().text()));
  RasterData data = std::move(*bands);

  const std::string compression = kxbase::ascii_lower(info.compression.name());
  auto& md = config.metadata;
  md.emplace_back("geotiff_is_bigtiff", tiff.is_bigtiff ? "true" : "false");
  md.emplace_back("geotiff_compression", compression);
  md.emplace_back("geotiff_photometric", photometric_name(info.photometric));
  md.emplace_back("color_interpretation", color_interpretation(info, *type));
  if (const auto cog = cog_candidate(compression)) md.emplace_back("geotiff_is_cog_candidate", *cog);

  // Stored value v becomes (v x scale + offset) x vertical factor: the GDAL
  // convention, then metres.
  double total_scale = 1.0, total_offset = 0.0;
  bool applies = false;
  if (const auto& vt = tiff.value_transform) {
    total_scale = vt->first;
    total_offset = vt->second;
    applies = true;
    md.emplace_back("geotiff_value_scale", kxbase::format_shortest(vt->first));
    md.emplace_back("geotiff_value_offset", kxbase::format_shortest(vt->second));
  }
  if (const auto factor = vertical_factor(tiff); factor && std::fabs(*factor - 1.0) > kEps) {
    total_scale *= *factor;
    total_offset *= *factor;
    applies = true;
    md.emplace_back("geotiff_vertical_units_to_meters_scale", kxbase::format_shortest(*factor));
    md.emplace_back("values_normalized_to_vertical_meters", "true");
  }
  if (applies && (std::fabs(total_scale - 1.0) > kEps || std::fabs(total_offset) > kEps)) {
    std::vector<double> values = data.to_f64_vec();
    for (double& v : values)
      if (!is_nodata(v, config.nodata)) v = v * total_scale + total_offset;
    data = RasterData(std::move(values));
    config.data_type = DataType::F64;
    md.emplace_back("geotiff_values_normalized", "true");
    md.emplace_back("geotiff_values_total_scale", kxbase::format_shortest(total_scale));
    md.emplace_back("geotiff_values_total_offset", kxbase::format_shortest(total_offset));
  }
  return Raster::from_data_native(std::move(config), std::move(data));
}

}  // namespace kxgeotiff::formats::geotiff
