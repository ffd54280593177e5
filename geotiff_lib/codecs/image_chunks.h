// Image codecs of TIFF chunks: JPEG (compression 7, with the JPEGTables
// tag), WebP (50001) and JPEG XL (50002 and 52546).
//
// A chunk is one tile, or one strip of its own rows, coded as an image of
// `samples` interleaved samples per pixel. Decoders write rows of
// width x samples samples into `out` (8-bit, or native-order 16-bit and
// 32-bit float samples for JPEG XL) and return the bytes written. The coded
// image's size is checked against the chunk before any pixel is stored: a
// coded image larger than the chunk, or of another sample count, is an
// error, never an overrun. Every function keeps its state local, so any
// number of threads may decode at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace kxgeotiff::codecs {

template <class T>
using ChunkResult = kxbase::Result<T, std::string>;

// The chunk a decoder fills: its nominal size and sample layout.
struct ChunkShape {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t samples = 1;
  uint16_t bits = 8;     // 8 for JPEG and WebP; 8, 16 or 32 for JPEG XL
  bool is_float = false; // JPEG XL 32-bit float samples
};

// How the TIFF directory says a JPEG chunk's colours are coded.
enum class JpegColour { kAsStored, kRgb, kYCbCr };

// `tables` is the JPEGTables tag's abbreviated stream (empty when absent).
// YCbCr chunks are delivered as RGB; RGB ones are read without a colour
// transform, whatever markers the stream carries.
ChunkResult<size_t> decode_jpeg_chunk(std::span<const uint8_t> coded, std::span<const uint8_t> tables,
                                      JpegColour colour, const ChunkShape& shape, std::span<uint8_t> out);

// 3 (RGB) or 4 (RGBA) samples; an image without alpha decoded to 4 samples
// gets opaque alpha.
ChunkResult<size_t> decode_webp_chunk(std::span<const uint8_t> coded, const ChunkShape& shape,
                                      std::span<uint8_t> out);

ChunkResult<size_t> decode_jxl_chunk(std::span<const uint8_t> coded, const ChunkShape& shape,
                                     std::span<uint8_t> out);

// A lossless JPEG XL codestream of `channels` (1 grey, 3 RGB, 4 RGBA)
// interleaved 8-bit samples per pixel at encoder effort 1 to 9.
ChunkResult<std::vector<uint8_t>> encode_jxl_lossless(std::span<const uint8_t> pixels, uint32_t width,
                                                      uint32_t height, uint32_t channels, int effort);

// A JPEG XL image as coded: colour channels then alpha, 8-bit, rows of
// width x channels samples. Refused before any pixel buffer is made when it
// has more than `max_pixels` pixels.
struct JxlImage {
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
  uint32_t channels = 0;        // colour channels and alpha
  uint32_t color_channels = 0;  // 1 grey, 3 RGB
};
ChunkResult<JxlImage> decode_jxl_image(std::span<const uint8_t> coded, uint64_t max_pixels);

}  // namespace kxgeotiff::codecs
