#include "core/raster_creation_options.h"

#include <array>

#include "core/option_names.h"

namespace gorvex::raster_options {

namespace {

using namespace std::string_view_literals;
using formats::RasterDriver;

// NUM_THREADS is taken and ignored: the worker pool is always used.
constexpr std::array kGeoTiff = {"COMPRESS"sv,   "PREDICTOR"sv,  "ZLEVEL"sv,     "ZSTD_LEVEL"sv,
                                 "LEVEL"sv,      "QUALITY"sv,    "JPEG_QUALITY"sv, "WEBP_LEVEL"sv,
                                 "BLOCKSIZE"sv,  "BLOCKXSIZE"sv, "BLOCKYSIZE"sv, "TILED"sv,
                                 "BIGTIFF"sv,    "OVERVIEW_RESAMPLING"sv, "RESAMPLING"sv, "PHOTOMETRIC"sv,
                                 "INTERLEAVE"sv, "NUM_THREADS"sv};
constexpr std::array kNetCdf = {"FORMAT"sv};
constexpr std::array kZarr = {"FORMAT"sv, "GEOREFERENCING_CONVENTION"sv, "OVERVIEW_LEVELS"sv, "OVERVIEW_RESAMPLING"sv};
constexpr std::array kGpkg = {"RASTER_TABLE"sv, "TILE_FORMAT"sv, "APPEND_SUBDATASET"sv};

}  // namespace

std::span<const std::string_view> creation_option_names(RasterDriver driver) {
  switch (driver) {
    case RasterDriver::GTiff:
    case RasterDriver::COG: return kGeoTiff;
    case RasterDriver::netCDF: return kNetCdf;
    case RasterDriver::Zarr: return kZarr;
    case RasterDriver::GPKG: return kGpkg;
    default: return {};
  }
}

Result<void> check_creation_options(RasterDriver driver,
                                    const std::vector<std::pair<std::string, std::string>>& options) {
  const std::span<const std::string_view> names = creation_option_names(driver);
  for (const auto& [key, value] : options)
    KX_RETURN_IF_ERROR(check_option_name("creation option", key, formats::name(driver), names));
  return {};
}

}  // namespace gorvex::raster_options
