#include "geotiff_lib/compression/compression.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "geotiff_lib/codecs/image_chunks.h"
#include "geotiff_lib/compression/byte_codecs.h"
#include "raster_lib/image/codecs.h"

namespace kxgeotiff {

namespace {

// The largest side a decoded chunk may have: TIFF chunks are at most
// 65535 pixels on a side in JPEG, and no writer makes larger ones.
constexpr uint32_t kMaxChunkSide = 1u << 16;

// Without an expected size a stream still cannot unpack without bound:
// deflate expands at most about 1032-fold, TIFF LZW about 2731-fold.
uint64_t deflate_cap(size_t in) { return uint64_t{in} * 1032 + 1024; }
uint64_t lzw_cap(size_t in) { return uint64_t{in} * 2731 + 1024; }

GeoTiffError codec_error(const char* codec, std::string message) {
  return GeoTiffError::compression(codec, std::move(message));
}

}  // namespace

TiffCompression TiffCompression::from_code(uint16_t code) {
  switch (code) {
    case 1: return None;
    case 2: return Huffman;
    case 5: return Lzw;
    case 6: return OldJpeg;
    case 7: return Jpeg;
    case 8:
    case 32946: return Deflate;
    case 50001: return WebP;
    case 50002: return JpegXl;
    case 32773: return PackBits;
    default: {
      TiffCompression c(Unknown);
      c.code_ = code;
      return c;
    }
  }
}

uint16_t TiffCompression::code() const {
  switch (kind_) {
    case None: return 1;
    case Huffman: return 2;
    case Lzw: return 5;
    case OldJpeg: return 6;
    case Jpeg: return 7;
    case Deflate: return 8;
    case WebP: return 50001;
    case JpegXl: return 50002;
    case PackBits: return 32773;
    case Unknown: return code_;
  }
  return code_;
}

std::string_view TiffCompression::name() const {
  switch (kind_) {
    case None: return "None";
    case Huffman: return "Huffman";
    case Lzw: return "LZW";
    case OldJpeg: return "OldJPEG";
    case Jpeg: return "JPEG";
    case Deflate: return "Deflate";
    case WebP: return "WebP";
    case JpegXl: return "JPEG-XL";
    case PackBits: return "PackBits";
    case Unknown: return "Unknown";
  }
  return "Unknown";
}

GeoTiffResult<Bytes> decompress(TiffCompression compression, std::span<const uint8_t> data, uint64_t expected) {
  switch (compression.kind()) {
    case TiffCompression::None: return Bytes(data.begin(), data.end());
    case TiffCompression::Lzw: return lzw::decompress(data, expected);
    case TiffCompression::Deflate: return deflate::decompress(data, expected);
    case TiffCompression::PackBits: return packbits::decompress(data, expected);
    case TiffCompression::OldJpeg:
    case TiffCompression::Jpeg: return decompress_jpeg(data, expected);
    case TiffCompression::WebP: return decompress_webp(data, expected);
    case TiffCompression::JpegXl: return decompress_jpegxl(data, expected);
    default: return kxbase::Err(GeoTiffError::unsupported_compression(compression.code()));
  }
}

GeoTiffResult<Bytes> compress(TiffCompression compression, std::span<const uint8_t> data) {
  switch (compression.kind()) {
    case TiffCompression::None: return Bytes(data.begin(), data.end());
    case TiffCompression::Lzw: return lzw::compress(data);
    case TiffCompression::Deflate: return deflate::compress(data);
    case TiffCompression::PackBits: return packbits::compress(data);
    default: return kxbase::Err(GeoTiffError::unsupported_compression(compression.code()));
  }
}

GeoTiffResult<Bytes> compress_jpeg(std::span<const uint8_t> data, uint16_t width, uint16_t height,
                                   uint64_t samples_per_pixel, uint8_t quality, bool ycbcr) {
  if (samples_per_pixel != 1 && samples_per_pixel != 3 && samples_per_pixel != 4)
    return kxbase::Err(codec_error(
        "JPEG", "unsupported samples_per_pixel=" + std::to_string(samples_per_pixel) + ", expected 1, 3 or 4"));
  // Colour chunks labelled RGB (photometric 2) are decoded by TIFF readers
  // without a colour transform: their components must be R, G, B. Each
  // chunk carries Huffman tables made for it, as other TIFF writers do.
  auto out = kxraster::image::encode_jpeg(data, width, height, static_cast<int>(samples_per_pixel),
                                          std::clamp<int>(quality, 1, 100), /*rgb_components=*/!ycbcr,
                                          /*optimize_huffman=*/true);
  if (!out.ok()) return kxbase::Err(codec_error("JPEG", std::move(out).error()));
  return std::move(out).value();
}

GeoTiffResult<Bytes> compress_webp(std::span<const uint8_t> data, uint32_t width, uint32_t height,
                                   uint64_t samples_per_pixel, float quality) {
  kxraster::image::WebPSettings settings;
  Bytes rgba;
  std::span<const uint8_t> pixels = data;
  if (samples_per_pixel == 3) {
    const size_t n = data.size() / 3;
    rgba.reserve(n * 4);
    for (size_t i = 0; i < n; ++i) {
      rgba.insert(rgba.end(), data.begin() + 3 * i, data.begin() + 3 * i + 3);
      rgba.push_back(255);
    }
    pixels = rgba;
  } else if (samples_per_pixel == 4) {
    for (size_t i = 3; i < data.size() && !settings.lossless; i += 4) settings.lossless = data[i] != 255;
  } else {
    return kxbase::Err(codec_error("WebP", "unsupported samples_per_pixel=" + std::to_string(samples_per_pixel) +
                                               ", expected 3 (RGB) or 4 (RGBA)"));
  }
  if (settings.lossless) {
    settings.method = 2;
  } else {
    settings.quality = std::isnan(quality) ? 0.0f : std::round(std::clamp(quality, 0.0f, 100.0f));
    settings.method = 0;
  }
  auto out = kxraster::image::encode_webp_rgba(pixels, width, height, settings);
  if (!out.ok()) return kxbase::Err(codec_error("WebP", std::move(out).error()));
  return std::move(out).value();
}

int jpegxl_effort(uint8_t quality) { return quality == 0 ? 1 : std::min(9, (9 * quality + 99) / 100); }

GeoTiffResult<Bytes> compress_jpegxl(std::span<const uint8_t> data, uint32_t width, uint32_t height,
                                     uint64_t samples_per_pixel, uint8_t quality) {
  if (samples_per_pixel != 1 && samples_per_pixel != 3 && samples_per_pixel != 4)
    return kxbase::Err(codec_error("JPEG-XL", "unsupported samples_per_pixel=" + std::to_string(samples_per_pixel) +
                                                  ", expected 1, 3, or 4"));
  const uint64_t want = uint64_t{width} * height * samples_per_pixel;
  if (data.size() != want)
    return kxbase::Err(codec_error(
        "JPEG-XL", "invalid input length " + std::to_string(data.size()) + ", expected " + std::to_string(want)));
  // Lossless coding has no quality to set: the quality byte chooses the effort.
  auto out = codecs::encode_jxl_lossless(data, width, height, static_cast<uint32_t>(samples_per_pixel),
                                         jpegxl_effort(quality));
  if (!out.ok()) return kxbase::Err(codec_error("JPEG-XL", std::move(out).error()));
  return std::move(out).value();
}

GeoTiffResult<Bytes> decompress_jpeg(std::span<const uint8_t> data, uint64_t expected) {
  auto image = kxraster::image::decode_jpeg(data, kMaxChunkSide);
  if (!image.ok()) return kxbase::Err(codec_error("JPEG", std::move(image).error()));
  Bytes out = std::move(image->data);
  if (expected != 0) {
    if (out.size() < expected)
      return kxbase::Err(codec_error("JPEG", "decoded chunk shorter than expected: " + std::to_string(out.size()) +
                                                 " < " + std::to_string(expected)));
    out.resize(expected);
  }
  return out;
}

namespace {

// Pixels of `have` channels (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA) as
// `want` channels: 4 RGBA, 3 RGB, 1 the first sample.
Bytes adapt_channels(const Bytes& in, size_t pixels, int have, int want) {
  Bytes out(pixels * static_cast<size_t>(want));
  for (size_t p = 0; p < pixels; ++p) {
    const uint8_t* s = in.data() + p * static_cast<size_t>(have);
    uint8_t* d = out.data() + p * static_cast<size_t>(want);
    const bool grey = have <= 2;
    const uint8_t r = s[0], g = grey ? s[0] : s[1], b = grey ? s[0] : s[2];
    const uint8_t a = have == 2 ? s[1] : have == 4 ? s[3] : 255;
    d[0] = r;
    if (want >= 3) {
      d[1] = g;
      d[2] = b;
    }
    if (want == 4) d[3] = a;
  }
  return out;
}

}  // namespace

GeoTiffResult<Bytes> decompress_webp(std::span<const uint8_t> data, uint64_t expected) {
  auto image = kxraster::image::decode_webp(data, kMaxChunkSide);
  if (!image.ok()) return kxbase::Err(codec_error("WebP", std::move(image).error()));
  Bytes& px = image->data;
  if (expected == 0 || expected == px.size()) return std::move(px);
  const uint64_t t = uint64_t{image->width} * image->height;
  if (t != 0 && (expected == 4 * t || expected == 3 * t || expected == t))
    return adapt_channels(px, t, image->channels, static_cast<int>(expected / t));
  return kxbase::Err(codec_error(
      "WebP", "decoded length mismatch: got " + std::to_string(px.size()) + ", expected " + std::to_string(expected)));
}

GeoTiffResult<Bytes> decompress_jpegxl(std::span<const uint8_t> data, uint64_t expected) {
  auto image = codecs::decode_jxl_image(data, uint64_t{kMaxChunkSide} * kMaxChunkSide);
  if (!image.ok()) return kxbase::Err(codec_error("JPEG-XL", std::move(image).error()));
  const uint64_t t = uint64_t{image->width} * image->height;
  const uint64_t samples = image->pixels.size();
  if (t == 0 || samples != t * image->channels)
    return kxbase::Err(codec_error("JPEG-XL", "decoded framebuffer mismatch: samples=" + std::to_string(samples) +
                                                  ", expected " + std::to_string(t * image->channels)));
  if (expected == 0 || expected == 4 * t || expected == 3 * t || expected == t)
    return adapt_channels(image->pixels, t, static_cast<int>(image->channels),
                          expected == 0 ? 4 : static_cast<int>(expected / t));
  return kxbase::Err(codec_error(
      "JPEG-XL", "decoded length mismatch: got " + std::to_string(4 * t) + ", expected " + std::to_string(expected)));
}

namespace packbits {

Bytes compress(std::span<const uint8_t> data) { return compression::packbits_encode(data, 2); }

GeoTiffResult<Bytes> decompress(std::span<const uint8_t> data, uint64_t expected) {
  // The packet that reaches `expected` is kept whole: room for 127 more.
  Bytes out(static_cast<size_t>(expected) + (expected ? 127 : 0));
  auto n = compression::packbits_decode_runs(data, out, static_cast<size_t>(expected));
  if (!n.ok()) return kxbase::Err(codec_error("PackBits", std::move(n).error().message));
  out.resize(*n);
  return out;
}

}  // namespace packbits

namespace lzw {

GeoTiffResult<Bytes> compress(std::span<const uint8_t> data) { return compression::lzw_encode(data); }

GeoTiffResult<Bytes> decompress(std::span<const uint8_t> data, uint64_t expected) {
  auto out = compression::lzw_decode(data, static_cast<size_t>(expected ? expected : lzw_cap(data.size())));
  if (!out.ok()) return kxbase::Err(codec_error("LZW", std::move(out).error().message));
  return std::move(out).value();
}

}  // namespace lzw

namespace deflate {

GeoTiffResult<Bytes> compress(std::span<const uint8_t> data) {
  auto out = compression::zlib_encode(data, 6);
  if (!out.ok()) return kxbase::Err(codec_error("Deflate", std::move(out).error().message));
  return std::move(out).value();
}

GeoTiffResult<Bytes> decompress(std::span<const uint8_t> data, uint64_t expected) {
  // The whole stream, growing the output as it comes; bounded by what a
  // deflate stream of this length can hold.
  const uint64_t cap = deflate_cap(data.size());
  Bytes out;
  out.resize(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(expected, 4096), cap)));
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return kxbase::Err(codec_error("Deflate", "cannot initialise the decoder"));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), UINT32_MAX));
  size_t produced = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (produced == out.size()) {
      if (out.size() >= cap) break;
      out.resize(static_cast<size_t>(std::min<uint64_t>(cap, uint64_t{out.size()} * 2)));
    }
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - produced, UINT32_MAX));
    const uInt before = zs.avail_out;
    rc = inflate(&zs, Z_NO_FLUSH);
    produced += before - zs.avail_out;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  const std::string msg = zs.msg ? zs.msg : "";
  inflateEnd(&zs);
  if (rc != Z_STREAM_END)
    return kxbase::Err(codec_error("Deflate", msg.empty() ? std::string("incomplete or corrupt stream") : msg));
  out.resize(produced);
  return out;
}

}  // namespace deflate

GeoTiffResult<void> check_image_codec_samples(TiffCompression compression, uint16_t bits_per_sample,
                                              uint16_t format_code, uint16_t bands) {
  // Band counts allowed, as bits: 1 << bands.
  unsigned allowed;
  switch (compression.kind()) {
    case TiffCompression::Jpeg: allowed = 1u << 1 | 1u << 3 | 1u << 4; break;
    case TiffCompression::WebP: allowed = 1u << 3 | 1u << 4; break;
    case TiffCompression::JpegXl: allowed = 1u << 1 | 1u << 3 | 1u << 4; break;
    default: return {};
  }
  if (bits_per_sample != 8 || format_code != 1)
    return kxbase::Err(GeoTiffError::unsupported_sample_format(bits_per_sample, format_code));
  if (bands > 4 || !(allowed >> bands & 1u)) return kxbase::Err(GeoTiffError::unsupported_tag_value("SamplesPerPixel", bands));
  return {};
}

}  // namespace kxgeotiff
