// JPEG 2000 rasters (.jp2 files and bare .j2k codestreams): pixels through
// OpenJPEG, georeferencing from a GeoJP2 box (a UUID box holding a one-pixel
// GeoTIFF) or, without one, from a GMLJP2 RectifiedGrid.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset.h"
#include "core/drivers/common/side_files.h"
#include "core/error.h"
#include "core/lazy/lazy_raster.h"
#include "raster_lib/formats/jpeg2000_core/geo_meta/crs_info.h"
#include "raster_lib/formats/jpeg2000_core/geo_meta/geojp2_writer.h"
#include "raster_lib/raster.h"

namespace gorvex::drivers::jp2 {

// The GeoJP2 UUID.
inline constexpr std::array<uint8_t, 16> kGeoJp2Uuid = kxraster::formats::jpeg2000_core::geo_meta::kGeoJp2Uuid;

Result<RasterDataset> read(const std::string& path);

// The file's grid, bands and georeferencing from its headers; the image is
// decoded (whole, once) when a window is first read.
Result<lazy::LazyRaster> open_lazy(const std::string& path);

// Lossless JP2 of 8- or 16-bit integer samples with a GeoJP2 box; a nodata
// value goes to a PAM side file.
Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path);

// The same raster through the JPEG 2000 codec library's writer (lossy unless
// told otherwise, float samples too), with the GeoJP2 keys made here.
Result<void> write_with_library(const kxraster::Raster& raster, const std::string& path);

// The GeoKeys of a CRS (any CRS the GeoTIFF writer can describe) for the
// GeoJP2 payload, and the payload's transform of a raster.
Result<kxraster::formats::jpeg2000_core::geo_meta::GeoKeyBlock> geojp2_keys(const kxraster::CrsInfo& crs);
std::array<double, 6> geojp2_transform(const kxraster::Raster& raster);

// One top-level box: its type and payload (a view into the file).
struct Box {
  std::array<char, 4> type;
  std::span<const uint8_t> payload;
};
// The top-level boxes; the walk stops at the first box that does not fit.
std::vector<Box> boxes(std::span<const uint8_t> file);

struct Georef {
  common::GeoTransform gt{0, 1, 0, 0, 0, 1};
  bool has_transform = false;
  kxraster::CrsInfo crs;
};
// GeoJP2 first, then GMLJP2; the default transform and no CRS otherwise.
Georef georeference(std::span<const uint8_t> file);
// The georeferencing of a GMLJP2 text holding a RectifiedGrid.
Georef from_gml(std::string_view gml);

}  // namespace gorvex::drivers::jp2
