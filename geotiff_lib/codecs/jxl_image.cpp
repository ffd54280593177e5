// Whole JPEG XL images of 8-bit samples: the lossless encoder of the
// writers' chunks and a decoder that takes the image as it comes.
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/encode.h>
#include <jxl/encode_cxx.h>

#include <string>
#include <vector>

#include "geotiff_lib/codecs/image_chunks.h"

namespace kxgeotiff::codecs {

ChunkResult<std::vector<uint8_t>> encode_jxl_lossless(std::span<const uint8_t> pixels, uint32_t width,
                                                      uint32_t height, uint32_t channels, int effort) {
  if (channels != 1 && channels != 3 && channels != 4)
    return kxbase::Err(std::to_string(channels) + " channels");
  JxlEncoderPtr enc = JxlEncoderMake(nullptr);
  if (!enc) return kxbase::Err(std::string("cannot create an encoder"));
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = width;
  info.ysize = height;
  info.bits_per_sample = 8;
  info.num_color_channels = channels == 1 ? 1 : 3;
  info.num_extra_channels = channels == 4 ? 1 : 0;
  info.alpha_bits = channels == 4 ? 8 : 0;
  info.uses_original_profile = JXL_TRUE;  // required for lossless coding
  if (JxlEncoderSetBasicInfo(enc.get(), &info) != JXL_ENC_SUCCESS)
    return kxbase::Err(std::string("the image header was refused"));
  JxlColorEncoding colour;
  JxlColorEncodingSetToSRGB(&colour, channels == 1 ? JXL_TRUE : JXL_FALSE);
  if (JxlEncoderSetColorEncoding(enc.get(), &colour) != JXL_ENC_SUCCESS)
    return kxbase::Err(std::string("the colour encoding was refused"));
  JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
  if (JxlEncoderSetFrameLossless(frame, JXL_TRUE) != JXL_ENC_SUCCESS ||
      JxlEncoderFrameSettingsSetOption(frame, JXL_ENC_FRAME_SETTING_EFFORT, effort) != JXL_ENC_SUCCESS)
    return kxbase::Err(std::string("the frame settings were refused"));
  const JxlPixelFormat format{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  if (JxlEncoderAddImageFrame(frame, &format, pixels.data(), pixels.size()) != JXL_ENC_SUCCESS)
    return kxbase::Err(std::string("the frame was refused"));
  JxlEncoderCloseInput(enc.get());
  std::vector<uint8_t> out(4096 + pixels.size() / 2);
  uint8_t* next = out.data();
  size_t avail = out.size();
  for (;;) {
    const JxlEncoderStatus s = JxlEncoderProcessOutput(enc.get(), &next, &avail);
    if (s == JXL_ENC_SUCCESS) break;
    if (s != JXL_ENC_NEED_MORE_OUTPUT) return kxbase::Err(std::string("encoding failed"));
    const size_t used = static_cast<size_t>(next - out.data());
    out.resize(out.size() * 2);
    next = out.data() + used;
    avail = out.size() - used;
  }
  out.resize(static_cast<size_t>(next - out.data()));
  return out;
}

ChunkResult<JxlImage> decode_jxl_image(std::span<const uint8_t> coded, uint64_t max_pixels) {
  JxlDecoderPtr dec = JxlDecoderMake(nullptr);
  if (!dec) return kxbase::Err(std::string("cannot create a decoder"));
  if (JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS)
    return kxbase::Err(std::string("cannot set up the decoder"));
  if (JxlDecoderSetInput(dec.get(), coded.data(), coded.size()) != JXL_DEC_SUCCESS)
    return kxbase::Err(std::string("cannot set the input"));
  JxlDecoderCloseInput(dec.get());
  JxlImage image;
  JxlPixelFormat format{1, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  bool have_image = false;
  for (int step = 0; step < 64; ++step) {
    const JxlDecoderStatus s = JxlDecoderProcessInput(dec.get());
    switch (s) {
      case JXL_DEC_BASIC_INFO: {
        JxlBasicInfo info;
        if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS)
          return kxbase::Err(std::string("cannot read the image header"));
        image.width = info.xsize;
        image.height = info.ysize;
        image.color_channels = info.num_color_channels;
        image.channels = info.num_color_channels + (info.alpha_bits > 0 ? 1 : 0);
        if (uint64_t{image.width} * image.height > max_pixels)
          return kxbase::Err("the image is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                             ", larger than expected");
        format.num_channels = image.channels;
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        size_t need = 0;
        if (JxlDecoderImageOutBufferSize(dec.get(), &format, &need) != JXL_DEC_SUCCESS)
          return kxbase::Err(std::string("cannot size the output"));
        image.pixels.resize(need);
        if (JxlDecoderSetImageOutBuffer(dec.get(), &format, image.pixels.data(), need) != JXL_DEC_SUCCESS)
          return kxbase::Err(std::string("cannot set the output buffer"));
        break;
      }
      case JXL_DEC_FULL_IMAGE: have_image = true; break;
      case JXL_DEC_SUCCESS:
        if (!have_image) return kxbase::Err(std::string("the stream holds no image"));
        return image;
      case JXL_DEC_NEED_MORE_INPUT: return kxbase::Err(std::string("the stream ends early"));
      case JXL_DEC_ERROR: return kxbase::Err(std::string("the stream is corrupt"));
      default: return kxbase::Err("unexpected decoder event " + std::to_string(int(s)));
    }
  }
  return kxbase::Err(std::string("the decoder did not finish"));
}

}  // namespace kxgeotiff::codecs
