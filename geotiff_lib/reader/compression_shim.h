// TEMPORARY: stands in for the compression module until it lands.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>
#include "geotiff_lib/error/geotiff_error.h"
namespace kxgeotiff {
struct TiffCompression {
  enum class Kind : uint8_t { None, Huffman, Lzw, OldJpeg, Jpeg, Deflate, WebP, JpegXl, PackBits, Unknown };
  Kind kind = Kind::None;
  uint16_t code = 1;
  static TiffCompression from_code(uint16_t c) {
    switch (c) {
      case 1: return {Kind::None, 1};
      case 2: return {Kind::Huffman, 2};
      case 5: return {Kind::Lzw, 5};
      case 6: return {Kind::OldJpeg, 6};
      case 7: return {Kind::Jpeg, 7};
      case 8: case 32946: return {Kind::Deflate, 8};
      case 32773: return {Kind::PackBits, 32773};
      case 50001: return {Kind::WebP, 50001};
      case 50002: return {Kind::JpegXl, 50002};
      default: return {Kind::Unknown, c};
    }
  }
  std::string_view name() const {
    static constexpr std::string_view n[] = {"None", "Huffman", "LZW", "OldJPEG", "JPEG", "Deflate", "WebP", "JPEG-XL", "PackBits", "Unknown"};
    return n[static_cast<int>(kind)];
  }
};
namespace compression {
inline GeoTiffResult<std::vector<uint8_t>> decompress(TiffCompression c, std::span<const uint8_t> data, uint64_t) {
  if (c.kind == TiffCompression::Kind::None) return std::vector<uint8_t>(data.begin(), data.end());
  return kxbase::Err(GeoTiffError::unsupported_compression(c.code));
}
}  // namespace compression
}  // namespace kxgeotiff
