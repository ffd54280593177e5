#include "geotiff_lib/codecs/image_chunks.h"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <vector>

namespace kxgeotiff::codecs {
namespace {

std::vector<uint8_t> lossless_webp(int width, int height) {
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
  uint8_t* out = nullptr;
  const size_t n = WebPEncodeLosslessRGB(rgb.data(), width, height, width * 3, &out);
  std::vector<uint8_t> v(out, out + n);
  WebPFree(out);
  return v;
}

TEST(ImageChunks, NarrowerImageFillsRowsOfTheChunkStride) {
  // A 10 x 6 image in a 16 x 8 chunk: rows land at the chunk's stride and
  // the padding after them is left alone.
  const auto coded = lossless_webp(10, 6);
  std::vector<uint8_t> out(16 * 8 * 3, 0xAB);
  auto n = decode_webp_chunk(coded, ChunkShape{16, 8, 3}, out);
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 16u * 3 * 6);
  EXPECT_EQ(out[1 * 48 + 0], static_cast<uint8_t>(30 * 7));  // row 1 starts at the stride
  EXPECT_EQ(out[0 * 48 + 30], 0xAB);                         // padding after row 0
  EXPECT_EQ(out[7 * 48 + 0], 0xAB);                          // rows below the image
}

TEST(ImageChunks, RefusesImagesThatDoNotMatchTheChunk) {
  const auto coded = lossless_webp(40, 8);
  std::vector<uint8_t> out(32 * 32 * 4);
  struct Case {
    ChunkShape shape;
    const char* message;
  };
  for (const Case& c : {Case{{32, 32, 3}, "larger than its chunk (32 x 32)"},
                        Case{{64, 32, 1}, "WebP chunks hold 3 or 4 samples of 8 bits, not 1 of 8"},
                        Case{{64, 32, 3, 16}, "not 3 of 16"}}) {
    std::vector<uint8_t> big(size_t(c.shape.width) * c.shape.height * 4);
    auto n = decode_webp_chunk(coded, c.shape, big);
    ASSERT_FALSE(n.ok());
    EXPECT_NE(n.error().find(c.message), std::string::npos) << n.error();
  }
}

TEST(ImageChunks, GarbageAndEmptyStreamsAreErrors) {
  std::vector<uint8_t> garbage(300);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  const ChunkShape shape{16, 16, 3};
  std::vector<uint8_t> out(16 * 16 * 3);
  for (const std::vector<uint8_t>& in : {garbage, std::vector<uint8_t>{}}) {
    EXPECT_FALSE(decode_jpeg_chunk(in, {}, JpegColour::kYCbCr, shape, out).ok());
    EXPECT_FALSE(decode_webp_chunk(in, shape, out).ok());
    EXPECT_FALSE(decode_jxl_chunk(in, shape, out).ok());
  }
  // A buffer smaller than the chunk is refused before anything is decoded.
  std::vector<uint8_t> small(10);
  EXPECT_FALSE(decode_jpeg_chunk(garbage, {}, JpegColour::kRgb, shape, small).ok());
  EXPECT_FALSE(decode_jxl_chunk(garbage, shape, small).ok());
}

}  // namespace
}  // namespace kxgeotiff::codecs
