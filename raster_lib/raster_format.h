// RasterFormat: the raster library's own file formats, and the options of
// its GeoTIFF and Cloud-Optimized GeoTIFF writers. Detection, reading and
// writing by format are in raster_lib/registry/raster_registry.h.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

namespace kxraster {

// The position is the stored value.
enum class RasterFormat : uint8_t {
  EsriAscii,   // Esri ASCII grid
  EsriBinary,  // ArcInfo binary grid: a directory with hdr.adf and w001001.adf
  GrassAscii,  // GRASS ASCII grid
  Surfer,      // Surfer grid, "DSAA" text or "DSRB" binary
  PcRaster,    // PCRaster CSF map
  Saga,        // SAGA grid (sgrd header, sdat data)
  Idrisi,      // Idrisi raster (rst data, rdc header)
  ErMapper,    // ER Mapper (ers header)
  Envi,        // ENVI (hdr header beside the data)
  GeoTiff,     // GeoTIFF, BigTIFF, Cloud-Optimized GeoTIFF
  GeoPackage,  // GeoPackage raster tiles
  Jpeg2000,    // JP2 with GeoJP2
  Jpeg,        // JPEG with world file
  Png,         // PNG with world file
  Zarr,        // Zarr v2 or v3 store (a directory)
  EsriFloat,   // Esri float or BIL grid
  Xyz,         // gridded XYZ text
  Dted,        // DTED levels 0 to 2
  Hfa,         // ERDAS Imagine; read only
};

inline constexpr int kRasterFormatCount = 19;

// --- GeoTIFF writer options --------------------------------------------------

struct GeoTiffWriterDefaultLayout {
  bool operator==(const GeoTiffWriterDefaultLayout&) const = default;
};
struct GeoTiffStripLayout {
  uint32_t rows_per_strip = 0;
  bool operator==(const GeoTiffStripLayout&) const = default;
};
struct GeoTiffTileLayout {
  uint32_t tile_width = 0;
  uint32_t tile_height = 0;
  bool operator==(const GeoTiffTileLayout&) const = default;
};
struct GeoTiffCogLayout {
  uint32_t tile_size = 0;
  bool operator==(const GeoTiffCogLayout&) const = default;
};
using GeoTiffLayout =
    std::variant<GeoTiffWriterDefaultLayout, GeoTiffStripLayout, GeoTiffTileLayout, GeoTiffCogLayout>;

// In this order.
enum class GeoTiffCompression : uint8_t { None, Lzw, Deflate, PackBits, Jpeg, WebP, JpegXl };

struct GeoTiffWriteOptions {
  std::optional<GeoTiffLayout> layout;           // unset: the writer's default
  std::optional<bool> bigtiff;                   // unset: classic TIFF
  std::optional<GeoTiffCompression> compression; // unset: Deflate
  std::optional<uint8_t> quality;                // JPEG and WebP; unset: 85
  bool ycbcr = false;                            // 3-band JPEG as YCbCr (photometric 6)
  bool operator==(const GeoTiffWriteOptions&) const = default;
};

struct CogWriteOptions {
  std::optional<uint32_t> tile_size;             // unset: 512
  std::optional<bool> bigtiff;                   // unset: classic TIFF
  std::optional<GeoTiffCompression> compression; // unset: Deflate
  bool operator==(const CogWriteOptions&) const = default;
};

}  // namespace kxraster
