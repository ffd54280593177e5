// CogWriter: one pixel-interleaved raster as a Cloud-Optimized GeoTIFF:
// header, the ghost area (cog/ghost_area.h, shared with the core's writer),
// every image directory from full resolution down to the smallest overview,
// then the framed tile data from the smallest overview up to full resolution, so that a
// reader fetches the directories in one range and the coarse levels first.
//
// Overviews halve the image until its shorter side fits one tile; their
// samples are block means (or centre picks) of the level before, leaving
// nodata and NaN samples out of the means. Tiles of every level are coded
// on the worker pool. The whole file is assembled in memory and written
// through a temporary sibling; settings are checked before anything is
// created. A classic layout that would pass 4 GiB is written as BigTIFF.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "geotiff_lib/compression/compression.h"
#include "geotiff_lib/error/geotiff_error.h"
#include "geotiff_lib/geo_keys/geo_keys.h"
#include "geotiff_lib/tags/tags.h"
#include "geotiff_lib/writer/geotiff_writer.h"

namespace kxgeotiff {

struct EncodedLevel {
  std::vector<Bytes> tiles;  // row-major tile order
  uint32_t width = 0;
  uint32_t height = 0;
  bool overview = false;
};

class CogWriter {
 public:
  std::optional<std::array<double, 6>> geo_transform;
  std::optional<double> nodata;
  std::optional<GeoKeyDirectory> geo_keys;
  std::optional<std::vector<uint32_t>> overview_factors;  // absent: computed
  TiffCompression compression = TiffCompression::Deflate;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t tile_size = 512;
  uint16_t bands = 1;
  uint16_t bits_per_sample = 8;
  uint8_t resampling = 1;  // 0 nearest (centre cell), otherwise average
  bool bigtiff = false;
  SampleFormat sample_format = SampleFormat::Uint;
  uint8_t photometric = 1;
  uint8_t jpeg_quality = 85;

  // GeoKeys of `code`: geographic for 4000 to 4999, projected otherwise.
  CogWriter epsg(uint16_t code) &&;

  GeoTiffResult<void> write_u8(const std::string& path, std::span<const uint8_t> samples) &&;
  GeoTiffResult<void> write_i8(const std::string& path, std::span<const int8_t> samples) &&;
  GeoTiffResult<void> write_u16(const std::string& path, std::span<const uint16_t> samples) &&;
  GeoTiffResult<void> write_i16(const std::string& path, std::span<const int16_t> samples) &&;
  GeoTiffResult<void> write_u32(const std::string& path, std::span<const uint32_t> samples) &&;
  GeoTiffResult<void> write_i32(const std::string& path, std::span<const int32_t> samples) &&;
  GeoTiffResult<void> write_u64(const std::string& path, std::span<const uint64_t> samples) &&;
  GeoTiffResult<void> write_i64(const std::string& path, std::span<const int64_t> samples) &&;
  GeoTiffResult<void> write_f32(const std::string& path, std::span<const float> samples) &&;
  GeoTiffResult<void> write_f64(const std::string& path, std::span<const double> samples) &&;

  // The file's bytes for pixel bytes already little-endian, with
  // `bits_per_sample` and `sample_format` set.
  GeoTiffResult<Bytes> encode_cog(std::span<const uint8_t> pixels) const;

  GeoTiffResult<void> validate_compression_settings(uint16_t bands) const;
  // 2, 4, 8, ... until the shorter side fits one tile, or the given factors.
  std::vector<uint32_t> compute_overview_levels() const;
  // One reduced level: target pixel from the source block (average) or the
  // block's centre cell (nearest). Averages skip NaN and the nodata value;
  // a block of nothing else gets the nodata value (0 without one).
  Bytes resample_overview(std::span<const uint8_t> source, uint32_t sw, uint32_t sh, size_t bytes_per_sample,
                          uint32_t dw, uint32_t dh) const;
  GeoTiffResult<std::vector<Bytes>> encode_tile_set(std::span<const uint8_t> pixels, uint32_t w, uint32_t h,
                                                    size_t bytes_per_sample) const;
 private:
  std::vector<TiffTag> level_tags(const EncodedLevel& level, const std::optional<EncodedGeoKeys>& keys,
                                  std::span<const uint64_t> offsets, bool big) const;
  GeoTiffResult<void> write_samples(const std::string& path, std::span<const uint8_t> bytes, uint64_t count,
                                    uint16_t bits, SampleFormat format) &&;
};

}  // namespace kxgeotiff
