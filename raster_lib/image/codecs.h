// Image codecs into and out of memory: PNG (libpng), JPEG (libjpeg-turbo)
// and WebP (libwebp). Pixels are 8-bit unless said otherwise, interleaved,
// rows top to bottom. Failures come back as the codec's own message.
//
// Decoders check the image size against `max_side` before allocating
// anything for pixels, so a small hostile file cannot ask for gigabytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace kxraster::image {

template <class T>
using CodecResult = kxbase::Result<T, std::string>;

struct Decoded {
  std::vector<uint8_t> data;
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 0;      // 1 gray, 2 gray and alpha, 3 RGB, 4 RGBA (or CMYK for JPEG)
  bool palette = false;  // a PNG of the indexed colour type
  // A CMYK JPEG with an Adobe marker: its inks are stored inverted (0 is full ink).
  bool inverted_cmyk = false;
  // decode_jpeg_planes put the samples in the caller's planes; data is empty.
  bool planar = false;
};

// The message of an image whose side exceeds max_side.
inline constexpr const char* kTooLarge = "too large";

// PNG normalised to 8 bits: palettes expanded to RGB, transparency chunks to
// an alpha channel, low bit depths widened, 16-bit samples reduced to their
// high byte.
CodecResult<Decoded> decode_png(std::span<const uint8_t> bytes, uint32_t max_side);
// JPEG as decoded: gray 1 channel, colour 3 (RGB), CMYK 4.
CodecResult<Decoded> decode_jpeg(std::span<const uint8_t> bytes, uint32_t max_side);
// decode_jpeg, with colour (YCbCr) images that decode in strips going
// straight into three band-sequential planes: `planes` is given the size
// and returns room for 3 x width x height bytes (null refuses). The result
// then has `planar` set and no data; other images come back as decode_jpeg
// gives them.
using JpegPlanesDestination = std::function<uint8_t*(uint32_t width, uint32_t height)>;
CodecResult<Decoded> decode_jpeg_planes(std::span<const uint8_t> bytes, uint32_t max_side,
                                        const JpegPlanesDestination& planes);
// WebP to RGB, or RGBA when the image has alpha.
CodecResult<Decoded> decode_webp(std::span<const uint8_t> bytes, uint32_t max_side);

// A PNG in its own sample layout, nothing converted: rows of
// ceil(width x channels x bit_depth / 8) bytes, samples below 8 bits packed
// most significant bits first, 16-bit samples big-endian, palette images as
// their indices. De-interlaced. The palette (PLTE) and transparency (tRNS)
// chunks are handed over as stored.
struct RawPng {
  std::vector<uint8_t> data;
  uint32_t width = 0;
  uint32_t height = 0;
  int bit_depth = 0;    // 1, 2, 4, 8 or 16
  int colour_type = 0;  // 0 gray, 2 RGB, 3 palette, 4 gray and alpha, 6 RGBA
  int channels = 0;     // samples per pixel as stored (1 for a palette)
  std::vector<uint8_t> palette;
  bool has_trns = false;
  std::vector<uint8_t> trns;        // palette images: alpha per index
  std::optional<uint16_t> trns_gray;  // gray images: the transparent value
  std::optional<std::array<uint16_t, 3>> trns_rgb;  // RGB images: the transparent colour
  size_t row_bytes() const { return (size_t(width) * size_t(channels) * size_t(bit_depth) + 7) / 8; }
};
// Refuses (kTooLarge) before allocating when the decoded size overflows or
// cannot come from `bytes` (deflate expands at most about 1032 to 1).
CodecResult<RawPng> decode_png_raw(std::span<const uint8_t> bytes);
// The samples of a PNG as decode_png_raw reads them, straight into
// band-sequential planes of width x height samples each: uint8_t for bit
// depths up to 8, uint16_t (native byte order) for 16. `destination` is
// given the header (no data) and returns the room for the planes, or null
// to refuse; it may be called a second time, and the room of the last call
// then holds the image. Returns the header. The usual 8- and 16-bit images
// are decoded on several threads in one pass over the rows.
using PngPlanesDestination = std::function<void*(const RawPng& header)>;
CodecResult<RawPng> decode_png_planes(std::span<const uint8_t> bytes, const PngPlanesDestination& destination);
// encode_png with a tRNS chunk holding one 16-bit gray value (gray images).
CodecResult<std::vector<uint8_t>> encode_png_trns(std::span<const uint8_t> samples, uint32_t width, uint32_t height,
                                                  int channels, int bit_depth, std::optional<uint16_t> trns_gray);

// 8-bit samples as bytes, 16-bit samples as big-endian pairs. Channels: 1
// gray, 2 gray and alpha, 3 RGB, 4 RGBA.
CodecResult<std::vector<uint8_t>> encode_png(std::span<const uint8_t> samples, uint32_t width, uint32_t height,
                                             int channels, int bit_depth);
// 1 (gray) or 3 (RGB) channels at a quality of 1 to 100. Colour is coded
// as YCbCr unless `rgb_components`, which codes the R, G and B components
// themselves (for containers that label the stream RGB, as TIFF does).
// `optimize_huffman` codes with Huffman tables made for the image (a second
// pass, about a tenth smaller) instead of the standard ones.
CodecResult<std::vector<uint8_t>> encode_jpeg(std::span<const uint8_t> samples, uint32_t width, uint32_t height,
                                              int channels, int quality, bool rgb_components = false,
                                              bool optimize_huffman = false);
// Lossless WebP of 3 (RGB) or 4 (RGBA) channels.
CodecResult<std::vector<uint8_t>> encode_webp_lossless(std::span<const uint8_t> samples, uint32_t width,
                                                       uint32_t height, int channels);

// WebP of RGBA pixels, no metadata: lossy at `quality` (0 to 100) with the
// encoder's `method` (0 fastest to 6), or lossless at the encoder's preset
// level `method` (0 fastest to 9).
struct WebPSettings {
  bool lossless = false;
  float quality = 75;
  int method = 4;
};
CodecResult<std::vector<uint8_t>> encode_webp_rgba(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                                   const WebPSettings& settings);

}  // namespace kxraster::image
