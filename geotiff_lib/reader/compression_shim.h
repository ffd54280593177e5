// TEMPORARY: stands in for the compression module until it lands.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>
#include "geotiff_lib/error/geotiff_error.h"
namespace kxgeotiff {
class TiffCompression {
 public:
  enum Kind : uint8_t { None, Huffman, Lzw, OldJpeg, Jpeg, Deflate, WebP, JpegXl, PackBits, Unknown };
  constexpr TiffCompression() = default;
  constexpr TiffCompression(Kind k) : kind_(k) {}
  static TiffCompression from_code(uint16_t c) {
    switch (c) {
      case 1: return None;
      case 2: return Huffman;
      case 5: return Lzw;
      case 6: return OldJpeg;
      case 7: return Jpeg;
      case 8: case 32946: return Deflate;
      case 32773: return PackBits;
      case 50001: return WebP;
      case 50002: return JpegXl;
      default: { TiffCompression t(Unknown); t.code_ = c; return t; }
    }
  }
  constexpr Kind kind() const { return kind_; }
  uint16_t code() const {
    static constexpr uint16_t codes[] = {1, 2, 5, 6, 7, 8, 50001, 50002, 32773};
    return kind_ == Unknown ? code_ : codes[kind_];
  }
  std::string_view name() const {
    static constexpr std::string_view n[] = {"None", "Huffman", "LZW", "OldJPEG", "JPEG", "Deflate", "WebP", "JPEG-XL", "PackBits", "Unknown"};
    return n[kind_];
  }
 private:
  Kind kind_ = None;
  uint16_t code_ = 0;
};
inline GeoTiffResult<std::vector<uint8_t>> decompress(TiffCompression c, std::span<const uint8_t> data, uint64_t) {
  if (c.kind() == TiffCompression::None) return std::vector<uint8_t>(data.begin(), data.end());
  return kxbase::Err(GeoTiffError::unsupported_compression(c.code()));
}
}  // namespace kxgeotiff
