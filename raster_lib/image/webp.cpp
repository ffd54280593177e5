#include <webp/decode.h>
#include <webp/encode.h>

#include "raster_lib/image/codecs.h"

namespace kxraster::image {

CodecResult<Decoded> decode_webp(std::span<const uint8_t> bytes, uint32_t max_side) {
  WebPBitstreamFeatures f;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &f);
  if (status != VP8_STATUS_OK) return kxbase::Err("invalid WebP data (status " + std::to_string(int(status)) + ")");
  if (f.width <= 0 || f.height <= 0) return kxbase::Err(std::string("invalid WebP data"));
  if (uint32_t(f.width) > max_side || uint32_t(f.height) > max_side) return kxbase::Err(std::string(kTooLarge));
  Decoded out;
  out.width = uint32_t(f.width);
  out.height = uint32_t(f.height);
  out.channels = f.has_alpha ? 4 : 3;
  const size_t stride = size_t(out.width) * out.channels;
  out.data.resize(stride * out.height);
  const uint8_t* ok = f.has_alpha
                          ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.data.data(), out.data.size(), int(stride))
                          : WebPDecodeRGBInto(bytes.data(), bytes.size(), out.data.data(), out.data.size(), int(stride));
  if (!ok) return kxbase::Err(std::string("invalid WebP data"));
  return out;
}

CodecResult<std::vector<uint8_t>> encode_webp_lossless(std::span<const uint8_t> samples, uint32_t width,
                                                       uint32_t height, int channels) {
  if (channels != 3 && channels != 4) return kxbase::Err(std::string("WebP holds 3 or 4 channels"));
  if (samples.size() < size_t(width) * height * channels) return kxbase::Err(std::string("too few samples"));
  uint8_t* buffer = nullptr;
  const int stride = int(width) * channels;
  const size_t n = channels == 4 ? WebPEncodeLosslessRGBA(samples.data(), int(width), int(height), stride, &buffer)
                                 : WebPEncodeLosslessRGB(samples.data(), int(width), int(height), stride, &buffer);
  if (n == 0 || !buffer) {
    WebPFree(buffer);
    return kxbase::Err(std::string("the WebP encoder failed"));
  }
  std::vector<uint8_t> out(buffer, buffer + n);
  WebPFree(buffer);
  return out;
}

}  // namespace kxraster::image
