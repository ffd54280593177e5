// YCbCr JPEG decoding as the reference reader's libjpeg (9) decodes it. The
// expected pixels were read from that reader; the pixel-for-pixel
// comparisons over whole images are in tests/python/raster/test_jpeg_chroma.py.
#include <gtest/gtest.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "raster_lib/image/codecs.h"
#include "raster_lib/image/jpeg_ycc.h"

namespace {

using kxraster::image::decode_jpeg;
using kxraster::image::decode_jpeg_planes;
using kxraster::image::encode_jpeg;
using kxraster::image::ycc_to_rgb;

// Green sits on a rounding edge for these: the transform's exact constant
// (0.344136286 Cb) gives the reference's value, libjpeg-turbo's 0.34414 one
// level more.
TEST(JpegYcc, GreenUsesTheExactTransformConstant) {
  struct Case {
    std::array<uint8_t, 3> ycc, rgb;
  };
  const Case cases[] = {
      {{223, 7, 145}, {247, 252, 9}},
      {{223, 29, 140}, {240, 248, 48}},
      {{220, 7, 145}, {244, 249, 6}},
      {{128, 128, 128}, {128, 128, 128}},  // grey stays grey
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 3> px = c.ycc;
    ycc_to_rgb(px.data(), 1);
    EXPECT_EQ(px, c.rgb) << int(c.ycc[0]) << "," << int(c.ycc[1]) << "," << int(c.ycc[2]);
  }
}

// Saturated colour blocks off the 8 x 8 grid, odd size: 4:2:0 chroma (what
// the encoder makes by default) with sharp edges in every block.
std::vector<uint8_t> blocks(uint32_t w, uint32_t h) {
  static const uint8_t palette[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {250, 250, 250}};
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) rgb[(size_t(y) * w + x) * 3 + c] = palette[(x / 7 + y / 5) % 4][c];
  return rgb;
}

TEST(JpegYcc, SubsampledColourDecodesCloseToTheSourceAndCutStreamsDoNotCrash) {
  const uint32_t w = 45, h = 29;
  const std::vector<uint8_t> src = blocks(w, h);
  auto coded = encode_jpeg(src, w, h, 3, 90, false, false);
  ASSERT_TRUE(coded.ok()) << coded.error();
  auto image = decode_jpeg(*coded, 1 << 16);
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->width, w);
  EXPECT_EQ(image->height, h);
  ASSERT_EQ(image->channels, 3);
  // Inside each block the colour is the source's, give or take the ringing
  // of the edges nearby (planes swapped or misplaced would be hundreds off).
  for (const auto [x, y] : {std::pair{3u, 2u}, {10u, 12u}, {24u, 17u}, {38u, 27u}}) {
    const size_t at = (size_t(y) * w + x) * 3;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(image->data[at + c], src[at + c], 24) << x << "," << y << " " << c;
  }
  // Every cut of the stream decodes (grey where it ends) or fails cleanly.
  for (size_t n = 2; n < coded->size(); n += 37) {
    auto cut = decode_jpeg(std::span<const uint8_t>(coded->data(), n), 1 << 16);
    if (cut.ok()) EXPECT_EQ(cut->data.size(), size_t(w) * h * 3);
  }
}

// An image of a million pixels decodes in strips on the pool: into planes
// and interleaved alike, pixel for pixel; a stream cut anywhere decodes or
// fails cleanly on either path.
TEST(JpegYcc, StripsGiveTheSamePixelsInPlanesAndInterleaved) {
  const uint32_t w = 1211, h = 853;
  const std::vector<uint8_t> src = blocks(w, h);
  auto coded = encode_jpeg(src, w, h, 3, 80, false, false);
  ASSERT_TRUE(coded.ok()) << coded.error();
  auto image = decode_jpeg(*coded, 1 << 16);
  ASSERT_TRUE(image.ok()) << image.error();
  ASSERT_EQ(image->data.size(), size_t(w) * h * 3);
  std::vector<uint8_t> planes;
  auto planar = decode_jpeg_planes(*coded, 1 << 16, [&](uint32_t pw, uint32_t ph) {
    planes.assign(size_t(pw) * ph * 3, 0);
    return planes.data();
  });
  ASSERT_TRUE(planar.ok()) << planar.error();
  ASSERT_TRUE(planar->planar);
  ASSERT_EQ(planes.size(), size_t(w) * h * 3);
  const size_t cells = size_t(w) * h;
  size_t differ = 0;
  for (size_t i = 0; i < cells; ++i)
    for (size_t c = 0; c < 3; ++c) differ += planes[c * cells + i] != image->data[i * 3 + c];
  EXPECT_EQ(differ, 0u);
  for (const size_t n : {size_t(700), coded->size() / 3, coded->size() / 2 + 1, coded->size() - 3}) {
    const std::span<const uint8_t> cut(coded->data(), n);
    auto a = decode_jpeg(cut, 1 << 16);
    if (a.ok()) EXPECT_EQ(a->data.size(), cells * 3);
    auto b = decode_jpeg_planes(cut, 1 << 16, [&](uint32_t pw, uint32_t ph) {
      planes.assign(size_t(pw) * ph * 3, 0);
      return planes.data();
    });
    EXPECT_EQ(a.ok(), b.ok()) << n;
  }
}

// The stream `coded` with chroma (Cb) coefficient `k` of block (0, 0) set to
// `value`, Huffman tables fitted to the result. Empty on failure.
std::vector<uint8_t> with_cb_coefficient(const std::vector<uint8_t>& coded, int k, JCOEF value) {
  struct Fail {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
  };
  jpeg_decompress_struct d;
  jpeg_compress_struct c;
  Fail de, ce;
  d.err = jpeg_std_error(&de.pub);
  c.err = jpeg_std_error(&ce.pub);
  de.pub.error_exit = ce.pub.error_exit = [](j_common_ptr info) {
    std::longjmp(reinterpret_cast<Fail*>(info->err)->jump, 1);
  };
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_create_decompress(&d);
  jpeg_create_compress(&c);
  std::vector<uint8_t> result;
  if (!setjmp(de.jump) && !setjmp(ce.jump)) {
    jpeg_mem_src(&d, coded.data(), static_cast<unsigned long>(coded.size()));
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr* coefs = jpeg_read_coefficients(&d);
    JBLOCKARRAY row = (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), coefs[1], 0, 1, TRUE);
    row[0][0][k] = value;
    jpeg_copy_critical_parameters(&d, &c);
    c.optimize_coding = TRUE;
    jpeg_mem_dest(&c, &out, &size);
    jpeg_write_coefficients(&c, coefs);
    jpeg_finish_compress(&c);
    result.assign(out, out + size);
  }
  jpeg_destroy_compress(&c);
  jpeg_destroy_decompress(&d);
  std::free(out);
  return result;
}

// Chroma coefficients of 1024 or more in magnitude (a DC value an 8-bit
// stream can code, though no 8-bit image makes it) take the per-component
// streams rather than the direct transform. Chroma is brought to full size
// inside each block, so only the 16 x 16 pixels of the changed block may
// move: every other pixel equals the unchanged stream's, whichever path ran,
// in planes and interleaved alike.
TEST(JpegYcc, LargeChromaCoefficientsChangeOnlyTheirBlock) {
  const uint32_t w = 96, h = 80;
  auto coded = encode_jpeg(blocks(w, h), w, h, 3, 90, false, false);
  ASSERT_TRUE(coded.ok()) << coded.error();
  auto base = decode_jpeg(*coded, 1 << 16);
  ASSERT_TRUE(base.ok()) << base.error();
  const size_t cells = size_t(w) * h;
  for (const auto [k, value] : {std::pair{0, JCOEF(-1800)}, {0, JCOEF(1023)}, {5, JCOEF(-1023)}}) {
    const std::vector<uint8_t> odd = with_cb_coefficient(*coded, k, value);
    ASSERT_FALSE(odd.empty()) << k;
    auto image = decode_jpeg(odd, 1 << 16);
    ASSERT_TRUE(image.ok()) << image.error();
    ASSERT_EQ(image->data.size(), cells * 3);
    std::vector<uint8_t> planes;
    auto planar = decode_jpeg_planes(odd, 1 << 16, [&](uint32_t pw, uint32_t ph) {
      planes.assign(size_t(pw) * ph * 3, 0);
      return planes.data();
    });
    ASSERT_TRUE(planar.ok()) << planar.error();
    size_t differ = 0, moved = 0, inside = 0;
    for (size_t i = 0; i < cells; ++i) {
      const bool in_block = i % w < 16 && i / w < 16;
      for (size_t c = 0; c < 3; ++c) {
        differ += planes[c * cells + i] != image->data[i * 3 + c];
        const bool changed = image->data[i * 3 + c] != base->data[i * 3 + c];
        (in_block ? inside : moved) += changed;
      }
    }
    EXPECT_EQ(differ, 0u) << k << " " << value;
    EXPECT_EQ(moved, 0u) << k << " " << value;
    EXPECT_GT(inside, 0u) << k << " " << value;
  }
}

}  // namespace
