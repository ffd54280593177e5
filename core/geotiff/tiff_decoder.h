// TiffDecoder: decodes the chunks (tiles or strips) of one image of a classic
// TIFF or BigTIFF file, in either byte order.
//
// It reads the structure only: image size, sample layout, chunk geometry and
// the chunk offsets. Geo tags, GDAL tags and palettes are the tag scan's
// business (tag_scan.h). Compressions: none, LZW, deflate (8 and 32946),
// PackBits and Zstandard with predictors 1, 2 (horizontal) and 3 (floating
// point); JPEG (7, with JPEGTables; YCbCr delivered as RGB), WebP (50001)
// and JPEG XL (50002, 52546) through kxgeotiff's image chunk codecs. Samples of 8, 16, 32 and 64-bit integers, 16, 32 and 64-bit floats,
// and unsigned 1, 2 and 4-bit samples (delivered one per byte).
//
// Every size and count read from the file is checked against the file's
// length before anything is allocated for it. A decoder is single-threaded;
// readers that decode in parallel open one per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/no_init_allocator.h"
#include "base/result.h"
#include "core/byte_source.h"
#include "core/geotiff/byte_order.h"

namespace gorvex::geotiff {

struct DecodeError {
  std::string message;
  // A well-formed file that uses a feature this reader does not implement
  // (a compression or a sample format), as opposed to a broken one.
  bool unsupported = false;
};
template <class T>
using DecodeResult = kxbase::Result<T, DecodeError>;

// Raw IEEE binary16 samples; readers widen them to 32-bit floats.
struct F16Samples {
  std::vector<uint16_t> bits;
  bool operator==(const F16Samples&) const = default;
};

// Decoded samples of one chunk, in the decoder's sample kinds. The decoder
// writes every sample of a chunk, so its storage is not cleared when it
// grows.
template <class T>
using ChunkVector = kxbase::NoInitVector<T>;
using ChunkSamples =
    std::variant<ChunkVector<uint8_t>, ChunkVector<int8_t>, ChunkVector<uint16_t>,
                 ChunkVector<int16_t>, ChunkVector<uint32_t>, ChunkVector<int32_t>,
                 ChunkVector<uint64_t>, ChunkVector<int64_t>, F16Samples, ChunkVector<float>,
                 ChunkVector<double>>;

size_t chunk_sample_count(const ChunkSamples& s);

// The samples of one chunk: `data_height` rows of the nominal chunk width
// (tile width, or image width for strips), spp samples per pixel. Tiles at
// the right edge keep their padding columns; rows below the image are cut.
struct DecodedChunk {
  ChunkSamples samples;
  uint32_t data_width = 0;
  uint32_t data_height = 0;
};

class TiffDecoder {
 public:
  // Reads the header and positions on the first image.
  static DecodeResult<TiffDecoder> open(std::shared_ptr<const ByteSource> source);

  TiffDecoder(TiffDecoder&&) noexcept;
  TiffDecoder& operator=(TiffDecoder&&) noexcept;
  ~TiffDecoder();

  // Positions on image `index` (0 = first directory) of the directory chain.
  DecodeResult<void> seek_to_image(size_t index);
  // Whether another directory follows the current one.
  bool more_images() const;
  bool bigtiff() const;
  bool little_endian() const;

  // The first value of a numeric tag of the current image, or none when the
  // tag is absent.
  DecodeResult<std::optional<uint64_t>> tag_u64(uint16_t tag) const;

  uint32_t width() const;
  uint32_t height() const;
  uint16_t samples_per_pixel() const;
  uint16_t bits_per_sample() const;
  bool planar() const;
  bool tiled() const;
  // Nominal chunk size: tile size, or (image width, rows per strip).
  uint32_t chunk_width() const;
  uint32_t chunk_height() const;
  // Chunks per plane times planes.
  size_t chunk_count() const;
  // Where chunk `index` is stored: its offset and byte count (0: sparse).
  // The index must be below chunk_count().
  uint64_t chunk_offset(uint32_t index) const;
  uint64_t chunk_byte_count(uint32_t index) const;
  // The valid pixel extent of a chunk (cut at the right and bottom edges).
  std::pair<uint32_t, uint32_t> chunk_data_dims(uint32_t index) const;

  // The most bytes chunk `index` can decode to, judged from its stored size
  // before anything is read or allocated; the error the read would give
  // when the stored bytes cannot hold the chunk's rows.
  DecodeResult<size_t> chunk_room(uint32_t index) const;

  DecodeResult<DecodedChunk> read_chunk(uint32_t index);
  // The same into `out`, whose sample storage is reused when it already
  // holds samples of this image's kind: readers decoding many chunks keep
  // one and avoid an allocation per chunk.
  DecodeResult<void> read_chunk_into(uint32_t index, DecodedChunk& out);

 private:
  DecodeResult<void> read_chunk_unguarded(uint32_t index, DecodedChunk& out);
  struct Impl;
  explicit TiffDecoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace gorvex::geotiff
