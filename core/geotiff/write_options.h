// The GeoTIFF writer's options and its compression choice.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace gorvex::gtiff_write {

class Compression {
 public:
  enum Value : uint8_t { None, Lzw, Deflate, PackBits, Zstd };

  constexpr Compression() = default;
  constexpr Compression(Value v) : v_(v) {}
  constexpr operator Value() const { return v_; }

  // "NONE", "LZW", "DEFLATE"/"ZIP", "PACKBITS", "ZSTD" after ASCII
  // upper-casing; nothing is trimmed; anything else is none.
  static std::optional<Compression> parse(std::string_view name);
  // The value of the TIFF Compression tag (259): 1, 5, 8, 32773, 50000.
  uint16_t tiff_code() const;

 private:
  Value v_ = None;
};

struct GtiffWriteOptions {
  // Written as GDAL_NODATA of every image; left out of overview means.
  std::optional<double> nodata;
  // Square tile edge; absent: 512 for a COG, strips for a plain GeoTIFF.
  std::optional<uint32_t> tile_size;
  // Always BigTIFF; otherwise BigTIFF only when classic offsets cannot hold the file.
  bool bigtiff = false;
  // Cloud-Optimized GeoTIFF with overviews.
  bool cog = false;
  // Overviews take the upper-left sample of each 2 x 2 block instead of the mean.
  bool nearest = false;
  Compression compression = Compression::None;
};

}  // namespace gorvex::gtiff_write
