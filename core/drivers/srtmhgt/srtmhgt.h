// SRTM height files (.hgt): one 1° × 1° cell of elevation posts as
// big-endian signed 16-bit integers, north row first, with no header at all.
// The file name gives the cell's south-west corner ("N10W110.hgt"), the file
// size its spacing: 1201 × 1201 posts at 3", 3601 × 3601 at 1". Posts sit on
// whole multiples of the spacing, so the cell's edges are half a spacing
// outside the whole degrees. -32768 marks a void.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/dataset.h"
#include "core/error.h"

namespace gorvex::drivers::srtmhgt {

inline constexpr int16_t kVoid = -32768;

struct Corner {
  int lat = 0;  // degrees north of the equator (negative: south)
  int lon = 0;  // degrees east of Greenwich (negative: west)
  bool operator==(const Corner&) const = default;
};

// The south-west corner a file name gives: "N"/"S", two digits of latitude,
// "E"/"W", three digits of longitude (any letter case), before the extension;
// none for any other name or a corner outside the globe.
std::optional<Corner> corner_of(std::string_view file_name);

// One int16 band with nodata -32768 in EPSG:4326. A name that gives no
// corner or a size that is no known grid gives InvalidData.
Result<RasterDataset> read(const std::string& path);

}  // namespace gorvex::drivers::srtmhgt
