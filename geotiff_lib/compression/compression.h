// The compression schemes of TIFF chunks and one entry per direction.
//
// compress and decompress dispatch by scheme; the image codecs need the
// chunk's size and sample count, so the writers call compress_jpeg,
// compress_webp and compress_jpegxl themselves. Every failure is a
// GeoTiffError: Compression with the codec's name ("LZW", "Deflate",
// "PackBits", "JPEG", "WebP", "JPEG-XL") and a message, or
// UnsupportedCompression with the TIFF code. Nothing is kept between calls,
// so any number of chunks may be coded at once.
#pragma once

#include <cstddef>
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
  // Tag 259's value: 8 and 32946 are Deflate; codes without a scheme here
  // (3 and 4 among them) are Unknown and keep their code.
  static TiffCompression from_code(uint16_t code);

  constexpr Kind kind() const { return kind_; }
  constexpr operator Kind() const { return kind_; }
  // The code written to tag 259 (Deflate as 8).
  uint16_t code() const;
  // "None", "Huffman", "LZW", "OldJPEG", "JPEG", "Deflate", "WebP",
  // "JPEG-XL", "PackBits", "Unknown".
  std::string_view name() const;

  friend bool operator==(TiffCompression a, TiffCompression b) {
    return a.kind_ == b.kind_ && (a.kind_ != Unknown || a.code_ == b.code_);
  }
  friend bool operator==(TiffCompression a, Kind k) { return a.kind_ == k; }

 private:
  Kind kind_ = None;
  uint16_t code_ = 0;  // Unknown only
};

using Bytes = std::vector<uint8_t>;

// Whether the image codecs can code chunks of these samples: 8-bit unsigned
// only, with 1 or 3 bands for JPEG, 3 or 4 for WebP and 1, 3 or 4 for JPEG
// XL. Other compressions take any samples. `format_code` is tag 339's code.
GeoTiffResult<void> check_image_codec_samples(TiffCompression compression, uint16_t bits_per_sample,
                                              uint16_t format_code, uint16_t bands);

// `expected` is the chunk's decoded size (0: not given); each codec uses it
// as its own section below says.
GeoTiffResult<Bytes> decompress(TiffCompression compression, std::span<const uint8_t> data, uint64_t expected);
// None, LZW, Deflate and PackBits; the image codecs and Huffman, OldJPEG and
// Unknown are UnsupportedCompression.
GeoTiffResult<Bytes> compress(TiffCompression compression, std::span<const uint8_t> data);

// Baseline JPEG of 1 (grey) or 3 (RGB) 8-bit samples per pixel at `quality`
// (1 to 100), each chunk with its own tables. Colour is coded as R, G and B
// components, as photometric RGB tells readers, or with `ycbcr` (photometric
// YCbCr) as YCbCr subsampled 2 x 2, TIFF's default YCbCrSubsampling.
GeoTiffResult<Bytes> compress_jpeg(std::span<const uint8_t> data, uint16_t width, uint16_t height,
                                   uint64_t samples_per_pixel, uint8_t quality, bool ycbcr = false);
// A WebP file of 3 (RGB, lossy) or 4 (RGBA) samples per pixel; RGBA with any
// alpha below 255 is coded losslessly. `quality` is clamped to 0..100.
GeoTiffResult<Bytes> compress_webp(std::span<const uint8_t> data, uint32_t width, uint32_t height,
                                   uint64_t samples_per_pixel, float quality);
// A lossless JPEG XL codestream of 1, 3 or 4 samples per pixel; the
// encoder's effort grows with `quality` (1 at 0 up to 9).
GeoTiffResult<Bytes> compress_jpegxl(std::span<const uint8_t> data, uint32_t width, uint32_t height,
                                     uint64_t samples_per_pixel, uint8_t quality);

// Decoded length cut to `expected` when longer; shorter is an error.
GeoTiffResult<Bytes> decompress_jpeg(std::span<const uint8_t> data, uint64_t expected);
// RGB or RGBA as coded; with `expected` set, channels are added (opaque
// alpha) or dropped (alpha, or all but red) to reach it.
GeoTiffResult<Bytes> decompress_webp(std::span<const uint8_t> data, uint64_t expected);
// RGBA, or RGB or red only when `expected` asks for 3 or 1 bytes a pixel.
GeoTiffResult<Bytes> decompress_jpegxl(std::span<const uint8_t> data, uint64_t expected);

// The JPEG XL encoder's effort for a quality byte: 1 for 0, else
// ceil(9 q / 100) capped at 9.
int jpegxl_effort(uint8_t quality);

namespace packbits {
// Repeat packets for every run of two or more equal bytes.
Bytes compress(std::span<const uint8_t> data);
// Packets are decoded while fewer than `expected` bytes are out; the packet
// that reaches it is kept whole (up to 127 bytes more).
GeoTiffResult<Bytes> decompress(std::span<const uint8_t> data, uint64_t expected);
}  // namespace packbits

namespace lzw {
GeoTiffResult<Bytes> compress(std::span<const uint8_t> data);
// Cut to `expected` when it is set and the stream holds more.
GeoTiffResult<Bytes> decompress(std::span<const uint8_t> data, uint64_t expected);
}  // namespace lzw

namespace deflate {
// One zlib stream at level 6.
GeoTiffResult<Bytes> compress(std::span<const uint8_t> data);
// The whole zlib stream, whatever `expected` says.
GeoTiffResult<Bytes> decompress(std::span<const uint8_t> data, uint64_t expected);
}  // namespace deflate

}  // namespace kxgeotiff
