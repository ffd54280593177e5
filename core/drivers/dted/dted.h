// DTED (Digital Terrain Elevation Data), levels 0 to 2: one 1° × 1° cell of
// elevation posts in a file of fixed records. A 80-byte user header (UHL), a
// 648-byte data set identification (DSI) and a 2700-byte accuracy record
// (ACC), then one data record per longitude line, west to east: sentinel
// 0xAA, 3-byte block count, 2-byte longitude and latitude counts, the posts
// of the line south to north as big-endian signed-magnitude 16-bit integers,
// and a 4-byte sum of the record's other bytes. Posts sit on whole multiples
// of the intervals, so the cell's edges are half an interval outside them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/dataset.h"
#include "core/error.h"
#include "raster_lib/raster.h"

namespace gorvex::drivers::dted {

// The void (missing post) value.
inline constexpr int16_t kVoid = -32767;

// The fixed record sizes.
inline constexpr size_t kUhlSize = 80;
inline constexpr size_t kDsiSize = 648;
inline constexpr size_t kAccSize = 2700;

// True when `head` (the file's first bytes) starts a DTED file: a user header
// record, possibly behind the tape volume and header labels.
bool has_signature(std::string_view head);

// One int16 band with nodata -32767 in EPSG:4326. A damaged or truncated
// header or record gives InvalidData.
Result<RasterDataset> read(const std::string& path);

// One band of integers between -32767 and 32767 on a DTED cell's grid: posts
// at whole degrees plus multiples of the level's intervals (latitude 30", 3"
// or 1" for levels 0, 1 and 2; longitude 1, 2, 3, 4 or 6 times that), one
// degree in each direction plus the closing post. The declared nodata, if
// any, must be -32767; the CRS, if given by code, EPSG:4326. Anything else is
// refused before a file is made.
Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path);

}  // namespace gorvex::drivers::dted
