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

namespace {

int write_to_vector(const uint8_t* data, size_t size, const WebPPicture* picture) {
  auto* out = static_cast<std::vector<uint8_t>*>(picture->custom_ptr);
  out->insert(out->end(), data, data + size);
  return 1;
}

const char* encoder_error_text(WebPEncodingError e) {
  switch (e) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory while flushing the bitstream";
    case VP8_ENC_ERROR_NULL_PARAMETER: return "a null parameter";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "bad picture dimension";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "partition 0 is too big";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "a partition is too big";
    case VP8_ENC_ERROR_BAD_WRITE: return "picture writer error";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "the file is too big";
    case VP8_ENC_ERROR_USER_ABORT: return "aborted";
    default: return "encoder failure";
  }
}

}  // namespace

CodecResult<std::vector<uint8_t>> encode_webp_rgba(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                                   const WebPSettings& settings) {
  if (rgba.size() < size_t(width) * height * 4) return kxbase::Err(std::string("too few samples"));
  WebPConfig config;
  if (!WebPConfigInit(&config)) return kxbase::Err(std::string("WebP library version mismatch"));
  if (settings.lossless) {
    if (!WebPConfigLosslessPreset(&config, settings.method)) return kxbase::Err(std::string("invalid configuration"));
  } else {
    config.quality = settings.quality;
    config.method = settings.method;
  }
  config.exact = settings.lossless ? 1 : 0;  // keep the colour under transparent pixels
  if (!WebPValidateConfig(&config)) return kxbase::Err(std::string("invalid configuration"));
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return kxbase::Err(std::string("WebP library version mismatch"));
  picture.use_argb = settings.lossless ? 1 : 0;
  picture.width = int(width);
  picture.height = int(height);
  if (!WebPPictureImportRGBA(&picture, rgba.data(), int(width) * 4)) {
    WebPPictureFree(&picture);
    return kxbase::Err(std::string(encoder_error_text(picture.error_code)));
  }
  std::vector<uint8_t> out;
  picture.writer = write_to_vector;
  picture.custom_ptr = &out;
  const int ok = WebPEncode(&config, &picture);
  const WebPEncodingError error = picture.error_code;
  WebPPictureFree(&picture);
  if (!ok) return kxbase::Err(std::string(encoder_error_text(error)));
  return out;
}

}  // namespace kxraster::image
