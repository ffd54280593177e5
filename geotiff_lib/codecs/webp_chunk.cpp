// WebP chunks of TIFF (compression 50001): one WebP image per tile or strip,
// RGB or RGBA, lossy or lossless.
#include <webp/decode.h>

#include "geotiff_lib/codecs/image_chunks.h"

namespace kxgeotiff::codecs {

ChunkResult<size_t> decode_webp_chunk(std::span<const uint8_t> coded, const ChunkShape& shape,
                                      std::span<uint8_t> out) {
  if (shape.bits != 8 || (shape.samples != 3 && shape.samples != 4))
    return kxbase::Err("WebP chunks hold 3 or 4 samples of 8 bits, not " + std::to_string(shape.samples) + " of " +
                       std::to_string(shape.bits));
  const size_t stride = size_t(shape.width) * shape.samples;
  if (out.size() < stride * shape.height) return kxbase::Err(std::string("the chunk buffer is too small"));
  int w = 0, h = 0;
  if (!WebPGetInfo(coded.data(), coded.size(), &w, &h)) return kxbase::Err(std::string("WebP: not a WebP image"));
  if (w <= 0 || h <= 0 || uint32_t(w) > shape.width || uint32_t(h) > shape.height)
    return kxbase::Err("WebP: the image is " + std::to_string(w) + " x " + std::to_string(h) +
                       ", larger than its chunk (" + std::to_string(shape.width) + " x " +
                       std::to_string(shape.height) + ")");
  // The decoder writes h rows of `stride`; the buffer it is given is
  // exactly that, so it cannot write past the rows it owns.
  const size_t used = stride * size_t(h);
  const uint8_t* r = shape.samples == 3
                         ? WebPDecodeRGBInto(coded.data(), coded.size(), out.data(), used, int(stride))
                         : WebPDecodeRGBAInto(coded.data(), coded.size(), out.data(), used, int(stride));
  if (r == nullptr) return kxbase::Err(std::string("WebP: the image data is corrupt"));
  return used;
}

}  // namespace kxgeotiff::codecs
