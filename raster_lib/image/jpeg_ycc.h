// Colour (YCbCr) JPEG decoded the way libjpeg 9 decodes it, to the sample.
//
// Two things differ from libjpeg-turbo, whose decoder we use. libjpeg 9
// converts to RGB with the exact constants of the colour transform (green
// takes -0.344136286 Cb where turbo takes -0.34414: one level apart on about
// 0.06% of pixels). And libjpeg 9 brings 2 x 2 subsampled chroma (4:2:0) to
// full size inside the inverse DCT, with the 16 x 16 scaled transform, and
// needs no upsampling after it; libjpeg-turbo transforms 8 x 8 and then
// interpolates ("fancy" upsampling): up to ~50 levels apart at sharp colour
// edges. The reference readers of the formats we read are built on
// libjpeg 9, so we decode these streams its way: the stream is taken in
// whole, its luma comes from libjpeg-turbo's output pass at full size, and
// each chroma component's coefficients become a one-component stream of
// their own (a restart marker every few block rows), which libjpeg-turbo
// decodes at 16/8, strip by strip on the worker pool; the planes are
// converted to RGB here. Other YCbCr
// streams are decoded by libjpeg-turbo to YCbCr and converted here; 4:2:2
// and rarer layouts still differ at edges, as libjpeg 9 scales their chroma
// by a non-square transform that libjpeg-turbo does not have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <jpeglib.h>

#include "raster_lib/image/jpeg_blocks.h"

namespace kxraster::image {

// True when `d` (header read, colour spaces set) turns YCbCr into RGB.
bool converts_ycc(const jpeg_decompress_struct& d);
// `pixels` YCbCr triplets to RGB in place, as libjpeg 9 converts them.
void ycc_to_rgb(uint8_t* samples, size_t pixels);

// True for a stream this decodes: header read, 8-bit, three components
// YCbCr to RGB at full scale, the luma at the largest sampling factors and
// both chroma components at half of them each way.
bool chroma_scaled_by_idct(const jpeg_decompress_struct& d);

// Where decoded RGB goes: three planes, or the three channels of one
// interleaved buffer. Pixel (x, y) of channel c is band[c][y * stride + x * step].
struct RgbTarget {
  uint8_t* band[3];
  size_t step;
  size_t stride;
};

// Decodes such a stream into image_height rows of image_width pixels of
// `out`. Reads the coefficients of `d` (its own error manager reports
// failures there) into `blocks` and releases them; the caller then destroys
// `d`, and then `blocks`. Large images decode in strips on the worker pool.
// Returns an empty string, or the failure.
std::string decode_chroma_scaled_by_idct(jpeg_decompress_struct& d, const RgbTarget& out,
                                         JpegBlockArrays& blocks);

}  // namespace kxraster::image
