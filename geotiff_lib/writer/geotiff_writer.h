// GeoTiffWriter: one raster image as a single-image GeoTIFF or BigTIFF,
// little-endian, in strips or tiles, with one chunk codec, the GeoTIFF
// georeferencing tags and the GDAL nodata tag.
//
// The caller hands over the whole image as one pixel-interleaved buffer;
// the writer checks the settings before anything is created, cuts and
// compresses the chunks on the process-wide worker pool, lays the file out
// (header, directory, out-of-line values, chunks) and writes it through a
// temporary sibling renamed over the path on success, so a failed write
// leaves an existing file untouched. A classic file whose offsets would not
// fit 32 bits is written as BigTIFF.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "geotiff_lib/compression/compression.h"
#include "geotiff_lib/error/geotiff_error.h"
#include "geotiff_lib/geo_keys/geo_keys.h"
#include "geotiff_lib/tags/tags.h"
#include "geotiff_lib/writer/parallel_encode.h"
#include "geotiff_lib/writer/tiff_tag.h"

namespace kxgeotiff {

struct WriterLayout {
  enum Kind : uint8_t { Strips, Tiles };
  Kind kind = Strips;
  uint32_t rows_per_strip = 256;
  uint32_t tile_width = 0;
  uint32_t tile_height = 0;

  static WriterLayout strips(uint32_t rows) { return {Strips, rows, 0, 0}; }
  static WriterLayout tiles(uint32_t width, uint32_t height) { return {Tiles, 0, width, height}; }
};

// A directory with the EPSG-only keys of `code`: geographic for 4000 to
// 4999, projected otherwise.
GeoKeyDirectory epsg_geo_keys(uint32_t code);

// The GDAL_NODATA text: shortest round-trip digits, never an exponent,
// "NaN", "inf", "-inf".
std::string nodata_text(double nodata);

// One chunk through `compression`; the image codecs get the chunk's size,
// the band count and `quality`. JPEG chunks above 65535 pixels on a side
// are refused.
// `photometric` 6 codes 3-band JPEG chunks as YCbCr.
GeoTiffResult<Bytes> compress_image_chunk(TiffCompression compression, std::span<const uint8_t> chunk,
                                          uint32_t width, uint32_t height, uint16_t bands, uint8_t quality,
                                          uint8_t photometric);

// Receives the file's bytes front to back.
using ByteSink = std::function<GeoTiffResult<void>(std::span<const uint8_t>)>;

// The chunks of one image and how they were cut.
struct EncodedChunks {
  std::vector<Bytes> chunks;
  WriterLayout layout;  // rows per strip as used (at most the height)
};

class GeoTiffWriter {
 public:
  // The writer's defaults: strips of 256 rows, no compression, Software
  // "tarnwick", 8-bit unsigned samples, BlackIsZero, quality 85.
  static GeoTiffWriter create(uint32_t width, uint32_t height, uint16_t bands);

  // Replaces the GeoKeys with those of `code` (epsg_geo_keys).
  GeoTiffWriter epsg(uint32_t code) &&;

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

  // The body of every typed write: `bits_per_sample` and `sample_format`
  // already set, `bytes` the samples little-endian.
  GeoTiffResult<void> write_raw(const ByteSink& sink, std::span<const uint8_t> bytes) const;
  GeoTiffResult<void> write_source(const ByteSink& sink, const PixelSource& image) const;

  // A typed write from one plane of width x height samples per band
  // (band-sequential storage) instead of one interleaved buffer: the same
  // file, without an interleaved copy of the whole image.
  template <class T>
  GeoTiffResult<void> write_planes(const std::string& path, std::span<const T* const> planes) &&;

  // JPEG: 8-bit unsigned, 1 or 3 bands; WebP: 8-bit unsigned, 3 or 4;
  // JPEG-XL: 8-bit unsigned, 1, 3 or 4. Other codecs take anything.
  GeoTiffResult<void> validate_compression_settings(uint16_t bands) const;
  GeoTiffResult<EncodedChunks> encode_strips(const PixelSource& image, uint32_t rows_per_strip) const;
  GeoTiffResult<EncodedChunks> encode_tiles(const PixelSource& image, uint32_t tile_width,
                                            uint32_t tile_height) const;
  GeoTiffResult<Bytes> compress_chunk(std::span<const uint8_t> chunk, uint32_t chunk_width,
                                      uint32_t chunk_height) const;
  // Every tag but the chunk offsets and byte counts' values, sorted by code;
  // offsets and counts hold `chunks` zeros.
  std::vector<TiffTag> build_tags(const WriterLayout& used, size_t chunks,
                                  const std::optional<EncodedGeoKeys>& keys, bool bigtiff) const;

  std::optional<std::array<double, 6>> geo_transform;
  std::optional<double> nodata;
  std::optional<GeoKeyDirectory> geo_keys;
  std::optional<std::string> software = std::string("tarnwick");
  WriterLayout layout;
  TiffCompression compression = TiffCompression::None;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t subfile_type = 0;
  uint16_t bands = 0;
  uint16_t bits_per_sample = 8;
  uint8_t planar_config = 1;
  bool bigtiff = false;
  SampleFormat sample_format = SampleFormat::Uint;
  uint8_t photometric = 1;
  uint8_t quality = 85;
  // A transparency mask stored as a second image after the first
  // (NewSubfileType 4, 1-bit samples, deflate strips): `mask_planes` planes
  // (one for every band, or one per band) of width x height bytes each,
  // non-zero where a pixel holds data. Borrowed; none when 0 planes.
  const uint8_t* mask = nullptr;
  uint16_t mask_planes = 0;

 private:
  GeoTiffResult<void> write_samples(const std::string& path, std::span<const uint8_t> bytes, uint64_t count,
                                    uint16_t bits, SampleFormat format) &&;
  // Checks the settings, then writes `image` (its size filled in here)
  // through a temporary sibling of `path`.
  GeoTiffResult<void> write_checked(const std::string& path, PixelSource& image) const;
};

// A sink into a temporary sibling of `path`, buffered 1 MiB at a time,
// renamed over `path` by commit().
class AtomicSink {
 public:
  static GeoTiffResult<AtomicSink> create(const std::string& path);
  GeoTiffResult<void> append(std::span<const uint8_t> bytes);
  GeoTiffResult<void> commit();
  ByteSink sink();

  AtomicSink(AtomicSink&&) noexcept;
  ~AtomicSink();

 private:
  struct State;
  explicit AtomicSink(std::unique_ptr<State> s);
  std::unique_ptr<State> state_;
};

}  // namespace kxgeotiff
