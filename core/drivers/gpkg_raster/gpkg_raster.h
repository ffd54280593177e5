// GeoPackage rasters: the most detailed zoom level of a tile table (PNG or
// JPEG image tiles) or of a 2D gridded coverage (16-bit PNG or TIFF tiles
// with scale, offset and a null value) mosaicked into one north-up raster.
// Tables are read with the core's own SQLite reader; no SQL is run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/dataset.h"
#include "core/error.h"
#include "core/lazy/lazy_raster.h"
#include "core/sqlite/db.h"

namespace gorvex::drivers::gpkg_raster {

// The whole file read, opened, and the first raster table mosaicked.
Result<RasterDataset> read(const std::string& path);

// The raster table `table` (matched in any letter case), or the first one
// in gpkg_contents order; `path` is only used in messages.
Result<RasterDataset> read_db(const sqlite::Db& db, const std::optional<std::string>& table, const std::string& path);

// The first raster table read window by window: only its headers are read
// now, and a window decodes only the tiles that land in it.
Result<lazy::LazyRaster> open_lazy(const std::string& path);

// A decoded tile: samples pixel-interleaved, rows top to bottom, as bytes
// (8-bit PNG and JPEG), 16-bit values (16-bit PNG) or floats (TIFF).
struct Tile {
  uint32_t width = 0;
  uint32_t height = 0;
  size_t channels = 0;
  std::variant<std::vector<uint8_t>, std::vector<uint16_t>, std::vector<double>> samples;
  size_t size() const;
  double at(size_t i) const;
};

// PNG, JPEG or TIFF by signature; failures are InvalidData
// "GeoPackage tile: <reason>".
Result<Tile> decode_tile(std::span<const uint8_t> blob);

// Image tile samples as `wanted` interleaved bands: 1 gray (R), 2 gray and
// alpha, 3 RGB, otherwise RGBA; gray pixels spread to R, G and B, missing
// alpha is 255.
Tile select_bands(Tile tile, size_t wanted);

// gpkg::subdatasets: "GPKG:<path>:<table>" with "<table> - <identifier>"
// for every raster table when there are two or more.
std::vector<std::pair<std::string, std::string>> subdatasets(const std::string& path);

}  // namespace gorvex::drivers::gpkg_raster
