// The PMTiles v3 writer: a finished tile pyramid in, the bytes of a complete
// archive out. Tiles are ordered by tile id, identical contents stored once,
// runs of consecutive ids with one content folded into one entry; the root
// directory stays within the reader's first 16 KiB read, with one level of
// leaf directories when it would not.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"
#include "core/tiles/pmtiles_format.h"

namespace gorvex::tiles::pmtiles {

struct OutTile {
  std::vector<uint8_t> data;  // as stored (already compressed if the tile compression says so)
  uint32_t x = 0;
  uint32_t y = 0;
  uint8_t z = 0;
};

struct ArchiveInfo {
  double min_lon = -180, min_lat = -85.0511287798066, max_lon = 180, max_lat = 85.0511287798066;
  double center_lon = 0, center_lat = 0;
  uint8_t center_zoom = 0;
  uint8_t min_zoom = 0, max_zoom = 0;
  uint8_t tile_type = kUnknownType;
  uint8_t tile_compression = kNone;
};

// Tiles must have z <= 31 and x, y inside their zoom's grid
// (InvalidArgument otherwise).
Result<std::vector<uint8_t>> write_archive(std::vector<OutTile> tiles, std::span<const uint8_t> metadata,
                                           const ArchiveInfo& info);

// Degrees to the header's signed 32-bit count of 1e-7 degrees: truncated
// toward zero, saturating, NaN as 0.
int32_t to_e7(double degrees);

}  // namespace gorvex::tiles::pmtiles
