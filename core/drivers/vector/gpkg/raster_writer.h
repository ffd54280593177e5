// A raster as a GeoPackage tile pyramid: 256 x 256 tiles at every zoom level
// down to one tile, made by nearest-centre decimation. Byte rasters of 1 to 4
// bands become PNG (or JPEG) image tiles; one band of Int16 or UInt16 becomes
// a 16-bit PNG gridded coverage and one band of Float32 a TIFF gridded
// coverage, with per-tile statistics.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "raster_lib/raster.h"

namespace gorvex::drivers::gpkg {

// `tile_format`: PNG or JPEG for Byte data, png (16-bit) or tiff (Float32)
// for coverages; none chooses by data type. The creation option
// "raster_table" names the table (else the file stem, else "raster").
// Every sample and the nodata value are stored exactly: a nodata value the
// tiles cannot hold (not an integer of the type's range for Byte, Int16 and
// UInt16, not finite for Float32) is InvalidArgument, before anything is
// written.
Result<void> add_raster(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path,
                        const std::optional<std::string>& tile_format,
                        const std::vector<std::pair<std::string, std::string>>& creation_options);

// One 256 x 256 PNG tile of 1 to 4 interleaved channels, 8-bit or 16-bit
// (big-endian sample pairs); a sample count that does not fill the tile is
// InvalidData "GeoPackage tile: ...".
Result<std::vector<uint8_t>> encode_png(int channels, bool sixteen_bit, std::span<const uint8_t> samples);

// One tile matrix row per zoom 0..max_zoom: 2^z tiles each way, 256 x 256
// tiles, cells 2^(max_zoom - z) times the raster's.
struct TileMatrixRow {
  int64_t zoom_level, matrix_width, matrix_height, tile_width, tile_height;
  double pixel_x_size, pixel_y_size;
  bool operator==(const TileMatrixRow&) const = default;
};
std::vector<TileMatrixRow> tile_matrix_rows(size_t max_zoom, double pixel_x_size, double pixel_y_size);

// The samples of a one-band 256 x 256 tile buffer that lie inside a level
// of level_w x level_h cells, in index order: what its statistics describe.
std::vector<double> tile_samples(std::span<const double> tile, size_t tile_column, size_t tile_row, size_t level_w,
                                 size_t level_h);

}  // namespace gorvex::drivers::gpkg
