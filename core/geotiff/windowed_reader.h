// TiffRaster: a TIFF or BigTIFF file (typically a Cloud-Optimized GeoTIFF)
// read in place, window by window, from any ByteSource: a local file, bytes
// in memory or a remote object behind the HTTP range reader.
//
// Opening reads the header and the directories only. The levels are the
// first image and its reduced-resolution images (NewSubfileType bit 0, not a
// mask, same band count and sample type), largest first. A read decodes only
// the chunks that meet the window, each chunk once; before decoding, the byte
// ranges of all of them are announced to the source in one prefetch, which a
// remote source turns into one request per merged run of blocks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/byte_source.h"
#include "core/cog/window.h"
#include "core/error.h"
#include "core/geotiff/geo_tags.h"
#include "core/geotiff/tile_cache.h"
#include "core/geotiff/tiff_decoder.h"
#include "core/vfs.h"
#include "raster_lib/raster_data.h"

namespace gorvex::geotiff {

// One resolution level: its directory in the chain and its size.
struct Level {
  size_t ifd = 0;
  uint64_t width = 0;
  uint64_t height = 0;
  bool operator==(const Level&) const = default;
};

// Whether the first four bytes are a classic TIFF or BigTIFF header in either
// byte order. A short or failing read gives false.
bool is_tiff(const ByteSource& source);

// The error of a decoder failure: Unsupported for a feature this reader does
// not implement, InvalidData otherwise; the text is prefix + the message.
Error tiff_err(const DecodeError& e, const std::string& prefix = "TIFF: ");

// The sample type of the decoder's current directory from BitsPerSample and
// SampleFormat (16-bit floats are read as 32-bit floats; 1 to 8 bits of any
// other format as U8, 9 to 16 as U16, 17 to 32 as U32); Unsupported for
// other depths.
Result<kxraster::DataType> sample_type(const TiffDecoder& decoder);

class TiffRaster {
 public:
  // `keep` is a local copy (an extracted archive member) that must live as
  // long as the reader.
  static Result<TiffRaster> open(std::shared_ptr<const ByteSource> source, std::optional<vfs::LocalPath> keep = {});

  TiffRaster(TiffRaster&&) noexcept = default;
  TiffRaster& operator=(TiffRaster&&) noexcept = default;

  const GeoTags& tags() const { return tags_; }
  // tags().crs_info(), worked out on the first call and kept: building it (a
  // projection and its WKT) took longer than reading a small window.
  kxraster::CrsInfo crs_info() const;
  // The source maps the file at `path`: reads then fail with an I/O error
  // when the file is truncated while they run (the mapping reads zeros).
  void watch_mapping(std::string path) { mapped_path_ = std::move(path); }
  // Takes what the PAM side file of `path` states over the TIFF's own tags
  // (geotiff::take_side_file).
  void take_side_file(std::string_view path);
  const std::vector<Level>& levels() const { return levels_; }
  uint16_t samples() const { return samples_; }
  kxraster::DataType sample_type() const { return sample_type_; }
  // GDAL-order transform of level 0, the origin at the upper-left corner of
  // the first pixel (pixel-is-point files moved by half a pixel): north-up,
  // or a rotated or sheared affine as stored.
  const std::array<double, 6>& geo_transform() const { return geo_transform_; }
  // Whether the file states a grid (geo_transform() is otherwise the unit
  // grid of an image without georeferencing).
  bool grid_stated() const { return grid_stated_; }

  // Whether chunks may be decoded on several threads (each with a decoder of
  // its own over the shared source). On by default; the results are the same.
  void set_parallel(bool on) { parallel_ = on; }

  // Chunks that a window covers only in part are kept decoded for the next
  // reads, up to this many bytes (TileCache::default_capacity() when opened;
  // 0 keeps none).
  void set_tile_cache(size_t bytes) { cache_ = std::make_shared<TileCache>(bytes); }
  const TileCache& tile_cache() const { return *cache_; }

  // The window of a level for the bands (numbers from 1, repetitions
  // allowed), band-sequential and row-major in band-list order. The caller
  // guarantees a valid level, a non-empty window inside it and band numbers
  // from 1 to samples(). Chunks that are sparse read as the nodata value of
  // the tags, else 0.
  Result<kxraster::RasterData> read(size_t level, const cog::Window& window, std::span<const uint64_t> bands);
  // read into `out`, whose storage is reused when it holds samples of this
  // type: a caller reading window after window allocates (and the kernel
  // clears) its buffer once.
  Result<void> read_into(size_t level, const cog::Window& window, std::span<const uint64_t> bands,
                         kxraster::RasterData& out);
  // Rows of one stored chunk (tile or strip) of a level: windows whose rows
  // are aligned to it decode every chunk once.
  Result<uint64_t> chunk_rows(size_t level);

  // The full-resolution mask: a mask image of the file (NewSubfileType bit
  // 2, the size of the first image, one sample or one per band), else the
  // first image of a "<path>.msk" side file taken by take_side_file_mask.
  // 0: none; 1: one mask for every band; samples(): one per band.
  uint16_t mask_planes() const { return mask_ifd_ ? mask_samples_ : side_mask_ ? side_mask_->samples() : 0; }
  // Planes (numbers from 1, as bands) of a window of the mask, 0 (no data)
  // or 255 (data) per pixel, plane after plane; the caller guarantees a
  // window inside level 0 and plane numbers from 1 to mask_planes().
  Result<std::vector<uint8_t>> read_mask(const cog::Window& window, std::span<const uint64_t> planes) {
    return read_mask(0, window, planes);
  }
  // Whether level `level` has a mask: level 0 when mask_planes() is not 0;
  // an overview when the file has a reduced-resolution mask image of its
  // size (NewSubfileType bits 0 and 2) with the planes of the full one, or
  // the .msk side file has an image of its size.
  bool has_mask(size_t level) const;
  // read_mask of a window of level `level` (has_mask(level) holds).
  Result<std::vector<uint8_t>> read_mask(size_t level, const cog::Window& window, std::span<const uint64_t> planes);
  // Takes "<path>.msk" as the mask when the file has none of its own and the
  // side file is a TIFF of the image's size with one sample or one per band.
  Result<void> take_side_file_mask(std::string_view path);

 private:
  TiffRaster(std::shared_ptr<const ByteSource> source, TiffDecoder decoder)
      : source_(std::move(source)), decoder_(std::move(decoder)) {}
  Result<void> read_unwatched(size_t level, const cog::Window& window, std::span<const uint64_t> bands,
                              kxraster::RasterData& out);
  // read_into for a window of the level as the file stores it (rows in file
  // order, samples as stored).
  Result<void> read_stored(size_t level, const cog::Window& window, std::span<const uint64_t> bands,
                           kxraster::RasterData& out);
  // What read_stored reads: a directory of a given size, sample type and
  // sample count, sparse chunks given `fill`.
  struct Stored {
    Level level;
    kxraster::DataType type;
    uint16_t samples = 1;
    double fill = 0;
  };
  Result<void> read_image(const Stored& image, const cog::Window& window, std::span<const uint64_t> bands,
                          kxraster::RasterData& out);

  std::shared_ptr<const ByteSource> source_;  // the patched source every decoder reads
  TiffDecoder decoder_;
  GeoTags tags_;
  std::vector<Level> levels_;
  std::optional<vfs::LocalPath> keep_;
  std::optional<std::string> mapped_path_;
  uint16_t samples_ = 1;
  kxraster::DataType sample_type_ = kxraster::DataType::U8;
  std::array<double, 6> geo_transform_{};
  bool grid_stated_ = false;
  size_t current_ifd_ = 0;
  // The mask image in the chain (none: 0) and its samples per pixel.
  size_t mask_ifd_ = 0;
  uint16_t mask_samples_ = 0;
  // Reduced-resolution mask images of the chain, with their samples.
  std::vector<std::pair<Level, uint16_t>> reduced_masks_;
  // The directory of the mask image of an overview level, if any.
  std::optional<Level> level_mask(size_t level) const;
  // The level of the side file's reader of an overview level's size.
  std::optional<size_t> side_level(size_t level) const;
  // A .msk side file's reader, when the file has no mask of its own.
  std::shared_ptr<TiffRaster> side_mask_;
  // The file stores its south row first (positive pixel height): windows are
  // read from the mirrored rows and handed out north row first.
  bool south_up_ = false;
  // 8-bit CMYK samples, handed out as RGBA (see cmyk.h).
  bool cmyk_ = false;
  bool parallel_ = true;
  std::shared_ptr<TileCache> cache_ = std::make_shared<TileCache>(TileCache::default_capacity());
  struct CrsCache {
    std::mutex mu;
    std::optional<kxraster::CrsInfo> info;
  };
  // Behind a pointer so that the reader stays movable.
  std::shared_ptr<CrsCache> crs_ = std::make_shared<CrsCache>();
};

}  // namespace gorvex::geotiff
