// The GeoTIFF writer's options and its compression choice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/band_attributes.h"
#include "core/error.h"
#include "core/raster_mask.h"
#include "raster_lib/data_type.h"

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

// TIFF Predictor (317): samples differenced before the byte codec.
// Horizontal subtracts each sample from the one a pixel to its right
// (wrapping, on the sample's bit pattern); FloatingPoint splits each row
// into byte planes, most significant first, and differences the bytes.
enum class Predictor : uint8_t { None = 1, Horizontal = 2, FloatingPoint = 3 };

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
  // Used with LZW, DEFLATE and ZSTD only; the other codecs write none.
  Predictor predictor = Predictor::None;
  // DEFLATE 1-12, ZSTD 1-22; absent: 6 and 9.
  std::optional<int> level;
  // Each band's scale, offset, description and items, written into
  // GDAL_METADATA beside the dataset's items; empty: none.
  std::vector<BandAttributes> bands = {};
  // Written as a mask image after the others (1 bit, deflate; one sample,
  // or one plane per band); borrowed, must outlive the write. None or
  // empty: no mask.
  const RasterMask* mask = nullptr;
};

// The GeoTIFF and COG creation options, parsed; absent fields keep the
// writer's defaults. Keys are matched without regard to ASCII case.
struct CreationOptions {
  std::optional<std::string> compress;   // COMPRESS
  // PREDICTOR: 1/NO/NONE, 2/STANDARD, 3/FLOATING_POINT, YES (2 for
  // integers, 3 for floats; `automatic` set).
  std::optional<Predictor> predictor;
  bool automatic_predictor = false;
  std::optional<int> deflate_level;      // ZLEVEL, or LEVEL
  std::optional<int> zstd_level;         // ZSTD_LEVEL, or LEVEL
  std::optional<int> quality;            // QUALITY / JPEG_QUALITY, 1-100
  std::optional<uint32_t> tile_size;     // BLOCKSIZE, BLOCKXSIZE (= BLOCKYSIZE)
  std::optional<bool> tiled;             // TILED
  bool bigtiff = false;                  // BIGTIFF=YES
  std::optional<bool> nearest;           // OVERVIEW_RESAMPLING / RESAMPLING: NEAREST or AVERAGE
  std::optional<bool> ycbcr;             // PHOTOMETRIC: YCBCR or RGB (JPEG)
};

// InvalidArgument for a value out of its key's range; other keys are
// skipped here (raster_options::check_creation_options refuses them first).
Result<CreationOptions> parse_creation_options(const std::vector<std::pair<std::string, std::string>>& options);

// The predictor to write for samples of `type`: YES picks by type; a
// floating-point predictor over integers is refused as the TIFF readers do.
Result<Predictor> predictor_for(const CreationOptions& options, kxraster::DataType type);

}  // namespace gorvex::gtiff_write
