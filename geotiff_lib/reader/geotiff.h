// GeoTiff: the read side of the GeoTIFF codec library.
//
// `open` reads the header and the first image directory and turns them into
// the image description, the geo transform of the model tags, the GeoKey
// directory, the nodata value and the value scale and offset of the GDAL
// metadata. Pixels are decoded on request, chunk by chunk on the worker
// pool, into native-order samples: the file's byte order and the horizontal
// (2) and floating-point (3) predictors are undone, and separate planes
// (planar configuration 2) are read in strips and tiles alike. Only the
// first directory is used; overviews and masks are not looked at.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "geotiff_lib/compression/compression.h"
#include "geotiff_lib/error/geotiff_error.h"
#include "geotiff_lib/geo_keys/geo_keys.h"
#include "geotiff_lib/ifd/ifd.h"
#include "geotiff_lib/tags/tags.h"

namespace kxgeotiff {

struct StripLayout {
  uint32_t rows_per_strip = 0;
  std::vector<uint64_t> offsets;      // tag 273
  std::vector<uint64_t> byte_counts;  // tag 279
};
struct TileLayout {
  uint32_t tile_width = 0;
  uint32_t tile_height = 0;
  std::vector<uint64_t> offsets;      // tag 324
  std::vector<uint64_t> byte_counts;  // tag 325
};
using ImageLayout = std::variant<StripLayout, TileLayout>;

struct ImageInfo {
  std::optional<double> nodata;  // GDAL_NODATA, else a NODATA mark in GDAL_METADATA
  ImageLayout layout;
  TiffCompression compression;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bands = 1;
  uint16_t bits_per_sample = 1;  // tag 258, TIFF's default when absent
  uint8_t planar_config = 1;  // 1 chunky, 2 separate planes
  SampleFormat sample_format = SampleFormat::Uint;
  uint8_t photometric = 1;    // 0-6 or 8
  uint16_t predictor = 1;     // tag 317: 1 none, 2 horizontal, 3 floating point
  bool big_endian = false;    // the samples' byte order, the header's
  // Tag 347: the quantisation and Huffman tables that JPEG chunks written
  // as abbreviated streams leave out; empty when absent.
  std::vector<uint8_t> jpeg_tables;

  uint64_t bytes_per_sample() const { return (uint64_t(bits_per_sample) + 7) / 8; }
};

class GeoTiff {
 public:
  // Io when the file cannot be opened or read; the header, directory and
  // tag errors of TiffReader and of the image description otherwise.
  static GeoTiffResult<GeoTiff> open(const std::string& path);
  // The same from a file's bytes in memory.
  static GeoTiffResult<GeoTiff> from_bytes(std::vector<uint8_t> bytes);

  ImageInfo info;
  // [left x, pixel width, 0, top y, 0, -pixel height]
  std::optional<std::array<double, 6>> geo_transform;
  // (scale, offset): physical value = stored value x scale + offset.
  std::optional<std::pair<double, double>> value_transform;
  std::optional<GeoKeyDirectory> geo_keys;
  bool is_bigtiff = false;
  // Tie points without a pixel scale: ground control points, not a grid.
  // The image has no geo transform, and the GeoKeys' CRS is the points' own.
  bool gcps_only = false;

  // The EPSG code of the ProjectedCSType key, else of the GeographicType
  // key; user-defined (32767) and non-Short values count as absent.
  std::optional<uint16_t> epsg() const;

  // The decoded image in file sample order (pixel-interleaved rows, or one
  // plane after another for planar configuration 2), native byte order.
  // Strips that decode short make it shorter than the image.
  GeoTiffResult<std::vector<uint8_t>> decode_all_pixels() const;
  // One band's samples, width x height x bytes per sample.
  GeoTiffResult<std::vector<uint8_t>> read_band_bytes(uint64_t band) const;

  // One band as typed samples; each accepts exactly its bits and format.
  GeoTiffResult<std::vector<uint8_t>> read_band_u8(uint64_t band) const { return read_band<uint8_t>(band); }
  GeoTiffResult<std::vector<int8_t>> read_band_i8(uint64_t band) const { return read_band<int8_t>(band); }
  GeoTiffResult<std::vector<uint16_t>> read_band_u16(uint64_t band) const { return read_band<uint16_t>(band); }
  GeoTiffResult<std::vector<int16_t>> read_band_i16(uint64_t band) const { return read_band<int16_t>(band); }
  GeoTiffResult<std::vector<uint32_t>> read_band_u32(uint64_t band) const { return read_band<uint32_t>(band); }
  GeoTiffResult<std::vector<int32_t>> read_band_i32(uint64_t band) const { return read_band<int32_t>(band); }
  GeoTiffResult<std::vector<uint64_t>> read_band_u64(uint64_t band) const { return read_band<uint64_t>(band); }
  GeoTiffResult<std::vector<int64_t>> read_band_i64(uint64_t band) const { return read_band<int64_t>(band); }
  GeoTiffResult<std::vector<float>> read_band_f32(uint64_t band) const { return read_band<float>(band); }
  GeoTiffResult<std::vector<double>> read_band_f64(uint64_t band) const { return read_band<double>(band); }

  // Every band, one after another, from a single decode of the image.
  template <class T>
  GeoTiffResult<std::vector<T>> read_all_bands() const;

 private:
  static GeoTiffResult<GeoTiff> from_input(std::shared_ptr<const ByteInput> input);
  template <class T>
  GeoTiffResult<std::vector<T>> read_band(uint64_t band) const;
  // UnsupportedSampleFormat unless the image holds `bits`-bit samples of `format`.
  GeoTiffResult<void> check_sample_type(uint16_t bits, SampleFormat format) const;
  // The samples of `band` cut from a decoded image into `out`.
  GeoTiffResult<void> extract_band(const std::vector<uint8_t>& decoded, uint64_t band, uint8_t* out) const;

  std::shared_ptr<const ByteInput> input_;
};

}  // namespace kxgeotiff
