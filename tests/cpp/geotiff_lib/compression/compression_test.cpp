#include "geotiff_lib/compression/compression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "geotiff_lib/codecs/image_chunks.h"

namespace {

using kxgeotiff::Bytes;
using kxgeotiff::TiffCompression;

TEST(TiffCompression, CodesNamesAndRefusals) {
  struct Case {
    uint16_t code;
    TiffCompression::Kind kind;
    const char* name;
    uint16_t written;
  };
  const Case cases[] = {{1, TiffCompression::None, "None", 1},          {2, TiffCompression::Huffman, "Huffman", 2},
                        {5, TiffCompression::Lzw, "LZW", 5},            {6, TiffCompression::OldJpeg, "OldJPEG", 6},
                        {7, TiffCompression::Jpeg, "JPEG", 7},          {8, TiffCompression::Deflate, "Deflate", 8},
                        {32946, TiffCompression::Deflate, "Deflate", 8}, {50001, TiffCompression::WebP, "WebP", 50001},
                        {50002, TiffCompression::JpegXl, "JPEG-XL", 50002},
                        {32773, TiffCompression::PackBits, "PackBits", 32773},
                        {3, TiffCompression::Unknown, "Unknown", 3},    {4, TiffCompression::Unknown, "Unknown", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const TiffCompression t = TiffCompression::from_code(c.code);
    EXPECT_EQ(t.kind(), c.kind);
    EXPECT_EQ(t.name(), c.name);
    EXPECT_EQ(t.code(), c.written);
  }
  const Bytes some{1, 2, 3};
  for (uint16_t code : {2, 6, 7, 50001, 50002, 3}) {
    auto r = kxgeotiff::compress(TiffCompression::from_code(code), some);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "Unsupported compression: " + std::to_string(code));
  }
  for (uint16_t code : {2, 3}) {
    auto r = kxgeotiff::decompress(TiffCompression::from_code(code), some, 3);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "Unsupported compression: " + std::to_string(code));
  }
  EXPECT_TRUE(kxgeotiff::compress(TiffCompression::PackBits, some).ok());
}

TEST(PackBits, EncodesEveryPairAsARun) {
  const uint8_t x = 0x58;
  Bytes b130(130);
  for (size_t i = 0; i < b130.size(); ++i) b130[i] = static_cast<uint8_t>(i);
  struct Case {
    const char* label;
    Bytes in, out;
  };
  Bytes lit130{0x7F};
  lit130.insert(lit130.end(), b130.begin(), b130.begin() + 128);
  lit130.insert(lit130.end(), {0x01, 128, 129});
  const Case cases[] = {
      {"mixed", {0x41, 0x42, 0x43, 0x43, 0x44}, {0x01, 0x41, 0x42, 0xFF, 0x43, 0x00, 0x44}},
      {"200 equal", Bytes(200, x), {0x81, x, 0xB9, x}},
      {"130 distinct", b130, lit130},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(kxgeotiff::packbits::compress(c.in), c.out);
    auto back = kxgeotiff::packbits::decompress(c.out, c.in.size());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c.in);
  }
}

TEST(PackBits, DecodingStopsAfterThePacketThatReachesTheSize) {
  struct Case {
    Bytes in;
    uint64_t expected;
    Bytes out;
  };
  const Case cases[] = {
      {{0xFE, 0x41}, 3, {0x41, 0x41, 0x41}},
      {{0xFE, 0x41}, 0, {}},
      {{0xFE, 0x41}, 1, {0x41, 0x41, 0x41}},
      {{0x80, 0x01, 0x41, 0x42}, 2, {0x41, 0x42}},
  };
  for (const auto& c : cases) {
    auto r = kxgeotiff::packbits::decompress(c.in, c.expected);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.out);
  }
  auto lit = kxgeotiff::packbits::decompress(Bytes{0x03, 0x41, 0x42}, 10);
  ASSERT_FALSE(lit.ok());
  EXPECT_EQ(lit.error().text(),
            "Compression error (PackBits): Literal run extends beyond input (need 4 bytes at offset 1)");
  auto rep = kxgeotiff::packbits::decompress(Bytes{0x00, 0x41, 0xFF}, 10);
  ASSERT_FALSE(rep.ok());
  EXPECT_EQ(rep.error().text(), "Compression error (PackBits): Replicate run at end of input");
}

Bytes noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (i / 37) % 3 == 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(i / 50);
  return v;
}

TEST(ByteCodecs, LzwAndDeflateRoundTripAndTheirSizeRules) {
  const Bytes in = noise(5000, 7);
  auto lzw = kxgeotiff::lzw::compress(in);
  ASSERT_TRUE(lzw.ok());
  EXPECT_EQ(*kxgeotiff::lzw::decompress(*lzw, in.size()), in);
  EXPECT_EQ(*kxgeotiff::lzw::decompress(*lzw, 0), in);
  EXPECT_EQ(*kxgeotiff::lzw::decompress(*lzw, 100), Bytes(in.begin(), in.begin() + 100));

  auto z = kxgeotiff::deflate::compress(in);
  ASSERT_TRUE(z.ok());
  EXPECT_EQ((*z)[0] & 0x0F, 8) << "a zlib stream";
  EXPECT_EQ(*kxgeotiff::deflate::decompress(*z, 10), in) << "the whole stream whatever the size says";
  auto bare = kxgeotiff::deflate::decompress(Bytes(z->begin() + 2, z->end()), in.size());
  ASSERT_FALSE(bare.ok());
  EXPECT_TRUE(bare.error().text().starts_with("Compression error (Deflate): "));
  auto cut = kxgeotiff::deflate::decompress(Bytes(z->begin(), z->begin() + z->size() / 2), in.size());
  EXPECT_FALSE(cut.ok());
}

Bytes gradient(uint32_t w, uint32_t h, int spp) {
  Bytes v(size_t{w} * h * spp);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int s = 0; s < spp; ++s)
        v[(size_t{y} * w + x) * spp + s] = static_cast<uint8_t>(s == 3 ? 200 + x % 50 : (x * 3 + y * (s + 1)) % 256);
  return v;
}

TEST(ImageCodecs, JpegRefusesOtherBandCountsAndChecksTheDecodedSize) {
  for (uint64_t spp : {2, 5}) {
    auto r = kxgeotiff::compress_jpeg(gradient(8, 8, int(spp)), 8, 8, spp, 85);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "Compression error (JPEG): unsupported samples_per_pixel=" + std::to_string(spp) +
                                    ", expected 1, 3 or 4");
  }
  auto grey = kxgeotiff::compress_jpeg(gradient(64, 64, 1), 64, 64, 1, 85);
  ASSERT_TRUE(grey.ok());
  auto whole = kxgeotiff::decompress(TiffCompression::Jpeg, *grey, 4096);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->size(), 4096u);
  EXPECT_EQ(kxgeotiff::decompress(TiffCompression::OldJpeg, *grey, 0)->size(), 4096u);
  // Noise at quality 100 codes larger than the encoder's first buffer.
  const Bytes noisy = noise(64 * 64 * 3, 11);
  auto big = kxgeotiff::compress_jpeg(noisy, 64, 64, 3, 100);
  ASSERT_TRUE(big.ok());
  EXPECT_GT(big->size(), 64u * 64 * 3 / 4 + 4096);
  auto back = kxgeotiff::decompress(TiffCompression::Jpeg, *big, noisy.size());
  ASSERT_TRUE(back.ok());
  double err = 0;
  for (size_t i = 0; i < noisy.size(); ++i) err += std::abs(int((*back)[i]) - int(noisy[i]));
  EXPECT_LT(err / noisy.size(), 4.0) << "RGB components, coded without a colour transform";
  auto shorter = kxgeotiff::decompress(TiffCompression::Jpeg, *grey, 5000);
  ASSERT_FALSE(shorter.ok());
  EXPECT_EQ(shorter.error().text(), "Compression error (JPEG): decoded chunk shorter than expected: 4096 < 5000");
}

TEST(ImageCodecs, WebpIsLosslessOnlyWhenAlphaIsBelow255) {
  Bytes rgba = gradient(16, 16, 4);
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  auto opaque = kxgeotiff::compress_webp(rgba, 16, 16, 4, 85);
  ASSERT_TRUE(opaque.ok());
  rgba[3] = 254;
  auto translucent = kxgeotiff::compress_webp(rgba, 16, 16, 4, 85);
  ASSERT_TRUE(translucent.ok());
  // "VP8L" is the lossless bitstream, "VP8 " / "VP8X" the lossy ones.
  auto fourcc = [](const Bytes& b) { return std::string(b.begin() + 12, b.begin() + 16); };
  EXPECT_NE(fourcc(*opaque), "VP8L");
  EXPECT_EQ(fourcc(*translucent), "VP8L");
  auto back = kxgeotiff::decompress(TiffCompression::WebP, *translucent, 1024);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, rgba);

  // Channel adaptation on decoding.
  const size_t t = 256;
  EXPECT_EQ(kxgeotiff::decompress(TiffCompression::WebP, *translucent, 0)->size(), 4 * t);
  auto rgb = kxgeotiff::decompress(TiffCompression::WebP, *translucent, 3 * t);
  ASSERT_TRUE(rgb.ok());
  for (size_t p = 0; p < t; ++p) EXPECT_EQ((*rgb)[3 * p + 1], rgba[4 * p + 1]);
  auto red = kxgeotiff::decompress(TiffCompression::WebP, *translucent, t);
  ASSERT_TRUE(red.ok());
  for (size_t p = 0; p < t; ++p) EXPECT_EQ((*red)[p], rgba[4 * p]);
  auto bad = kxgeotiff::decompress(TiffCompression::WebP, *translucent, 512);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "Compression error (WebP): decoded length mismatch: got 1024, expected 512");

  auto two = kxgeotiff::compress_webp(gradient(4, 4, 2), 4, 4, 2, 85);
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().text(),
            "Compression error (WebP): unsupported samples_per_pixel=2, expected 3 (RGB) or 4 (RGBA)");
}

TEST(ImageCodecs, JpegXlIsLosslessAndAdaptsChannels) {
  EXPECT_EQ(kxgeotiff::jpegxl_effort(0), 1);
  EXPECT_EQ(kxgeotiff::jpegxl_effort(11), 1);
  EXPECT_EQ(kxgeotiff::jpegxl_effort(12), 2);
  EXPECT_EQ(kxgeotiff::jpegxl_effort(85), 8);
  EXPECT_EQ(kxgeotiff::jpegxl_effort(89), 9);
  EXPECT_EQ(kxgeotiff::jpegxl_effort(200), 9);
  for (int spp : {1, 3, 4}) {
    SCOPED_TRACE(spp);
    const Bytes px = gradient(24, 20, spp);
    auto coded = kxgeotiff::compress_jpegxl(px, 24, 20, spp, 85);
    ASSERT_TRUE(coded.ok()) << coded.error().text();
    auto back = kxgeotiff::decompress(TiffCompression::JpegXl, *coded, px.size());
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(*back, px);
  }
  // A grey image as RGB repeats the grey value; as RGBA adds opaque alpha.
  const Bytes grey = gradient(8, 8, 1);
  auto coded = kxgeotiff::compress_jpegxl(grey, 8, 8, 1, 50);
  ASSERT_TRUE(coded.ok());
  auto rgba = kxgeotiff::decompress(TiffCompression::JpegXl, *coded, 0);
  ASSERT_TRUE(rgba.ok());
  for (size_t p = 0; p < 64; ++p) {
    EXPECT_EQ((*rgba)[4 * p + 2], grey[p]);
    EXPECT_EQ((*rgba)[4 * p + 3], 255);
  }
  auto short_input = kxgeotiff::compress_jpegxl(Bytes(63), 8, 8, 1, 85);
  ASSERT_FALSE(short_input.ok());
  EXPECT_EQ(short_input.error().text(), "Compression error (JPEG-XL): invalid input length 63, expected 64");
  auto two = kxgeotiff::compress_jpegxl(Bytes(128), 8, 8, 2, 85);
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().text(), "Compression error (JPEG-XL): unsupported samples_per_pixel=2, expected 1, 3, or 4");
}

}  // namespace
