// geo_meta::CrsInfo: the georeferencing found in a JPEG 2000 file, from a
// GeoJP2 box or a GMLJP2 text (not the raster model's CrsInfo).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kxraster::formats::jpeg2000_core::geo_meta {

// One GeoKey directory entry: key id, tag location, count, value.
using GeoKey = std::array<uint16_t, 4>;

struct CrsInfo {
  // Affine order: x of the upper-left corner, x step per column, x step per
  // row, y of the upper-left corner, y step per column, y step per row.
  std::optional<std::array<double, 6>> geo_transform;
  std::optional<double> nodata;
  std::vector<GeoKey> geo_keys;  // empty for GML
  std::optional<uint16_t> epsg;
  std::optional<uint16_t> model_type;   // GTModelTypeGeoKey: 1 projected, 2 geographic
  std::optional<uint16_t> raster_type;  // GTRasterTypeGeoKey: 1 pixel is area

  bool operator==(const CrsInfo&) const = default;
};

// The geographic EPSG range this codec knows without a CRS table: codes
// 4000 to 4999 are geographic (model type 2), every other code projected.
inline bool is_geographic_epsg(uint32_t code) { return code >= 4000 && code <= 4999; }

// The published GeoJP2 UUID that marks a "uuid" box as GeoJP2.
inline constexpr std::array<uint8_t, 16> kGeoJp2Uuid = {0xB1, 0x4B, 0xF8, 0xBD, 0x08, 0x3D, 0x4B, 0x43,
                                                      0xA5, 0xAE, 0x8C, 0xD7, 0xD5, 0xA6, 0xCE, 0x03};

}  // namespace kxraster::formats::jpeg2000_core::geo_meta
