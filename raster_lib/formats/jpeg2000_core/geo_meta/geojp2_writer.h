// The GeoJP2 payload: a little-endian GeoTIFF of one 8-bit cell, with every
// tag a baseline TIFF needs (readers refuse the payload otherwise) and the
// georeferencing tags (pixel scale, tiepoint, GeoKeys, GDAL_NODATA). Both
// JP2 writers build it here; it needs none of a full TIFF writer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kxraster::formats::jpeg2000_core::geo_meta {

namespace tiff_type {
inline constexpr uint16_t kAscii = 2;
inline constexpr uint16_t kShort = 3;
inline constexpr uint16_t kLong = 4;
inline constexpr uint16_t kDouble = 12;
}  // namespace tiff_type

namespace geo_tag {
inline constexpr uint16_t kModelPixelScale = 33550;
inline constexpr uint16_t kModelTiepoint = 33922;
inline constexpr uint16_t kModelTransformation = 34264;
inline constexpr uint16_t kGeoKeyDirectory = 34735;
inline constexpr uint16_t kGeoDoubleParams = 34736;
inline constexpr uint16_t kGeoAsciiParams = 34737;
inline constexpr uint16_t kGdalNodata = 42113;
}  // namespace geo_tag

// One entry of the mini TIFF while it is built; `data` is little-endian.
struct MiniTag {
  uint16_t tag = 0;
  uint16_t field_type = 0;
  uint32_t count = 0;  // in values of the field type
  std::vector<uint8_t> data;

  static MiniTag doubles(uint16_t tag, const std::vector<double>& values);
  static MiniTag shorts(uint16_t tag, const std::vector<uint16_t>& values);
  static MiniTag longs(uint16_t tag, const std::vector<uint32_t>& values);
  // The text and one NUL byte.
  static MiniTag ascii(uint16_t tag, const std::string& text);
};

// The three GeoKey tags as stored: the directory (header and entries), the
// doubles and the ASCII text (pieces ending in '|', without the NUL).
struct GeoKeyBlock {
  std::vector<uint16_t> directory;
  std::vector<double> doubles;
  std::string ascii;
};

// The keys of an optional EPSG code under the model type (1 projected, 2
// geographic), pixel-is-area.
GeoKeyBlock epsg_key_block(std::optional<uint16_t> epsg, uint16_t model_type);

// The payload (without the UUID) for an optional geo transform, the GeoKeys
// and an optional nodata value. Tags ascend; data of more than 4 bytes
// follows the IFD in entry order, each block starting at an even offset,
// and the one cell's byte comes last.
std::vector<uint8_t> build_geojp2_payload(const std::optional<std::array<double, 6>>& geo_transform,
                                          const GeoKeyBlock& keys, std::optional<double> nodata);
// The same for an optional EPSG code under the model type.
std::vector<uint8_t> build_geojp2_payload(const std::optional<std::array<double, 6>>& geo_transform,
                                          std::optional<uint16_t> epsg, uint16_t model_type,
                                          std::optional<double> nodata);

// The GDAL_NODATA text: shortest round-trip digits, never an exponent;
// "NaN", "inf" and "-inf" for the non-finite values.
std::string nodata_text(double value);

}  // namespace kxraster::formats::jpeg2000_core::geo_meta
