// JPEG XL chunks of TIFF (compression 50002, and 52546 as DNG numbers it):
// one codestream or container per tile or strip, of 1 to 4 channels (grey,
// grey and alpha, RGB, RGBA).
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include "geotiff_lib/codecs/image_chunks.h"

namespace kxgeotiff::codecs {

ChunkResult<size_t> decode_jxl_chunk(std::span<const uint8_t> coded, const ChunkShape& shape,
                                     std::span<uint8_t> out) {
  const bool ok_type = shape.is_float ? shape.bits == 32 : (shape.bits == 8 || shape.bits == 16);
  if (!ok_type || shape.samples < 1 || shape.samples > 4)
    return kxbase::Err("JPEG XL chunks of " + std::to_string(shape.samples) + " samples of " +
                       std::to_string(shape.bits) + " bits are not supported");
  const size_t bytes_per = shape.bits / 8;
  const size_t stride = size_t(shape.width) * shape.samples * bytes_per;
  if (out.size() < stride * shape.height) return kxbase::Err(std::string("the chunk buffer is too small"));
  JxlDecoderPtr dec = JxlDecoderMake(nullptr);
  if (!dec) return kxbase::Err(std::string("JPEG XL: cannot create a decoder"));
  if (JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS)
    return kxbase::Err(std::string("JPEG XL: cannot set up the decoder"));
  // Whole chunks are in memory: the input is complete, so a cut stream is
  // an error rather than a request for more.
  if (JxlDecoderSetInput(dec.get(), coded.data(), coded.size()) != JXL_DEC_SUCCESS)
    return kxbase::Err(std::string("JPEG XL: cannot set the input"));
  JxlDecoderCloseInput(dec.get());
  // Rows of the chunk's width: `align` set to the chunk's row stride makes
  // a narrower image's rows start where the chunk's rows do.
  JxlPixelFormat format{shape.samples,
                        shape.is_float ? JXL_TYPE_FLOAT : (bytes_per == 2 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8),
                        JXL_NATIVE_ENDIAN, stride};
  uint32_t h = 0;
  bool have_image = false;
  for (int step = 0; step < 64; ++step) {
    const JxlDecoderStatus s = JxlDecoderProcessInput(dec.get());
    switch (s) {
      case JXL_DEC_BASIC_INFO: {
        JxlBasicInfo info;
        if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS)
          return kxbase::Err(std::string("JPEG XL: cannot read the image header"));
        const uint32_t channels = info.num_color_channels + (info.alpha_bits > 0 ? 1 : 0);
        if (channels != shape.samples)
          return kxbase::Err("JPEG XL: the image has " + std::to_string(channels) +
                             " samples per pixel, expected " + std::to_string(shape.samples));
        if (info.xsize > shape.width || info.ysize > shape.height)
          return kxbase::Err("JPEG XL: the image is " + std::to_string(info.xsize) + " x " +
                             std::to_string(info.ysize) + ", larger than its chunk (" + std::to_string(shape.width) +
                             " x " + std::to_string(shape.height) + ")");
        h = info.ysize;
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        size_t need = 0;
        if (JxlDecoderImageOutBufferSize(dec.get(), &format, &need) != JXL_DEC_SUCCESS || need > out.size())
          return kxbase::Err(std::string("JPEG XL: the image does not fit its chunk"));
        if (JxlDecoderSetImageOutBuffer(dec.get(), &format, out.data(), need) != JXL_DEC_SUCCESS)
          return kxbase::Err(std::string("JPEG XL: cannot set the output buffer"));
        break;
      }
      case JXL_DEC_FULL_IMAGE: have_image = true; break;
      case JXL_DEC_SUCCESS:
        if (!have_image) return kxbase::Err(std::string("JPEG XL: the stream holds no image"));
        return stride * h;
      case JXL_DEC_NEED_MORE_INPUT: return kxbase::Err(std::string("JPEG XL: the stream ends early"));
      case JXL_DEC_ERROR: return kxbase::Err(std::string("JPEG XL: the stream is corrupt"));
      default: return kxbase::Err("JPEG XL: unexpected decoder event " + std::to_string(int(s)));
    }
  }
  return kxbase::Err(std::string("JPEG XL: the decoder did not finish"));
}

}  // namespace kxgeotiff::codecs
