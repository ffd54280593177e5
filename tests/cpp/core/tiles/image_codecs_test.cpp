#include "core/tiles/image_codecs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster_lib/image/codecs.h"

namespace gorvex::tiles {
namespace {

TEST(TileImageDecode, NormalisesToEightBits) {
  // 16-bit gray: the high byte survives.
  const std::vector<uint8_t> gray16 = {0x12, 0x34, 0xAB, 0xCD};
  auto png16 = kxraster::image::encode_png(gray16, 2, 1, 1, 16);
  ASSERT_TRUE(png16.ok());
  auto d = decode_image(*png16);
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->channels, 1);
  EXPECT_EQ(d->data, (std::vector<uint8_t>{0x12, 0xAB}));

  const std::vector<uint8_t> ga = {10, 0, 20, 255, 30, 128};
  auto d2 = decode_image(*kxraster::image::encode_png(ga, 3, 1, 2, 8));
  EXPECT_EQ(d2->channels, 2);
  EXPECT_EQ(d2->data, ga);

  const std::vector<uint8_t> rgba = {1, 2, 3, 4, 250, 251, 252, 0};
  auto webp = kxraster::image::encode_webp_lossless(rgba, 2, 1, 4);
  ASSERT_TRUE(webp.ok());
  auto d3 = decode_image(*webp);
  ASSERT_TRUE(d3.ok()) << d3.error();
  EXPECT_EQ(d3->channels, 4);
  EXPECT_EQ(d3->data[0], 1);
  EXPECT_EQ(d3->data[3], 4);

  std::vector<uint8_t> rgb(16 * 8 * 3, 200);
  auto d4 = decode_image(*kxraster::image::encode_jpeg(rgb, 16, 8, 3, 90));
  ASSERT_TRUE(d4.ok());
  EXPECT_EQ(d4->width, 16u);
  EXPECT_EQ(d4->height, 8u);
  EXPECT_EQ(d4->channels, 3);
  EXPECT_NEAR(d4->data[0], 200, 3);
}

TEST(TileImageDecode, PngRowFiltersRoundTrip) {
  // Gradients, noise and flat runs make the encoder choose every row filter
  // (none, sub, up, average, Paeth); each channel count must come back exact.
  for (int channels = 1; channels <= 4; ++channels) {
    const uint32_t w = 67, h = 45;
    std::vector<uint8_t> px(size_t(w) * h * channels);
    uint32_t noise = 12345;
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t c = 0; c < w; ++c)
        for (int k = 0; k < channels; ++k) {
          noise = noise * 1103515245u + 12345u;
          const uint32_t band = r / 9;
          const uint8_t v = band % 3 == 0 ? uint8_t(r * 3 + c * 5 + k * 40)
                            : band % 3 == 1 ? uint8_t(noise >> 24)
                                            : uint8_t(c < 30 ? 7 * k : r);
          px[(size_t(r) * w + c) * channels + k] = v;
        }
    auto png = kxraster::image::encode_png(px, w, h, channels, 8);
    ASSERT_TRUE(png.ok());
    auto d = decode_image(*png);
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(d->channels, channels);
    EXPECT_EQ(d->data, px) << channels << " channels";
  }
}

TEST(TileImageDecode, RefusesBadBytes) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {{'R', 'I', 'F'}, "tile image: unsupported tile format (PNG, JPEG and WebP are supported)"},
      {{}, "tile image: unsupported tile format (PNG, JPEG and WebP are supported)"},
      {{0xFF, 0xD8, 0xFF}, "tile image: "},
      {{0x89, 'P', 'N', 'G', 1, 2, 3}, "tile image: "},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 0}, "tile image: "},
  };
  for (const auto& c : cases) {
    auto r = decode_image(c.bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidData);
    EXPECT_TRUE(r.error().text().starts_with(c.prefix)) << r.error();
    EXPECT_GT(r.error().text().size(), std::string("tile image: ").size());
  }
  // Sizes are checked before pixel memory is taken.
  auto wide = kxraster::image::encode_png(std::vector<uint8_t>(4097, 0), 4097, 1, 1, 8);
  EXPECT_EQ(decode_image(*wide).error().text(), "tile image: too large");
  auto ok = kxraster::image::encode_png(std::vector<uint8_t>(4096, 0), 4096, 1, 1, 8);
  EXPECT_TRUE(decode_image(*ok).ok());
}

Pixels solid(uint64_t w, uint64_t h, uint8_t bands, uint8_t value, uint8_t alpha) {
  Pixels p;
  p.width = w;
  p.height = h;
  p.bands = bands;
  p.color.assign(size_t(w * h * bands), value);
  p.alpha.assign(size_t(w * h), alpha);
  return p;
}

TEST(CutTiles, PlacesPixelsByOffset) {
  struct Case {
    uint8_t zoom;
    int64_t col, row;
    uint64_t w, h;
    std::vector<std::pair<uint32_t, uint32_t>> want;  // (x, y) in order
  };
  const std::vector<Case> cases = {
      {1, 255, 0, 1, 1, {{0, 0}}},
      {1, 256, 0, 1, 1, {{1, 0}}},
      {1, 255, 255, 2, 2, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {1, -300, 0, 301, 1, {{0, 0}}},  // west of the world edge is never written
      {0, 0, 0, 300, 300, {{0, 0}}},   // beyond column 2^z - 1 is cut
      {2, 600, 600, 10, 10, {{2, 2}}},
      {1, 512, 0, 10, 10, {}},
  };
  for (const auto& c : cases) {
    auto tiles = cut_tiles(solid(c.w, c.h, 1, 9, 255), c.zoom, c.col, c.row, TileFormat::Png, 75);
    ASSERT_TRUE(tiles.ok()) << tiles.error();
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const auto& t : *tiles) {
      EXPECT_EQ(t.z, c.zoom);
      got.emplace_back(t.x, t.y);
    }
    EXPECT_EQ(got, c.want) << int(c.zoom) << " " << c.col << "," << c.row;
  }
  // A pixel lands where its offset says, the rest is transparent black.
  auto one = cut_tiles(solid(1, 1, 3, 77, 200), 1, 256 + 5, 7, TileFormat::Png, 75);
  ASSERT_EQ(one->size(), 1u);
  auto img = decode_image((*one)[0].bytes);
  ASSERT_EQ(img->channels, 4);
  const size_t at = (7 * 256 + 5) * 4;
  EXPECT_EQ(std::vector<uint8_t>(img->data.begin() + at, img->data.begin() + at + 4),
            (std::vector<uint8_t>{77, 77, 77, 200}));
  EXPECT_EQ(img->data[at + 4 + 3], 0);
}

TEST(CutTiles, SkipsTransparentTilesAndEncodesEachFormat) {
  // Colour without alpha is still an empty tile.
  EXPECT_TRUE(cut_tiles(solid(256, 256, 3, 255, 0), 0, 0, 0, TileFormat::Png, 75)->empty());

  auto jpeg = cut_tiles(solid(256, 256, 1, 120, 255), 0, 0, 0, TileFormat::Jpeg, 90);
  ASSERT_EQ(jpeg->size(), 1u);
  auto j = decode_image((*jpeg)[0].bytes);
  EXPECT_EQ(j->channels, 1);
  EXPECT_NEAR(j->data[1000], 120, 2);

  auto webp = cut_tiles(solid(10, 10, 1, 50, 255), 0, 0, 0, TileFormat::Webp, 75);
  ASSERT_EQ(webp->size(), 1u);
  auto w = decode_image((*webp)[0].bytes);
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(w->channels, 4);
  EXPECT_EQ(std::vector<uint8_t>(w->data.begin(), w->data.begin() + 4), (std::vector<uint8_t>{50, 50, 50, 255}));
  EXPECT_EQ(w->data[(255 * 256 + 255) * 4 + 3], 0);

  auto rgb = cut_tiles(solid(256, 256, 3, 30, 255), 0, 0, 0, TileFormat::Webp, 75);
  EXPECT_EQ(decode_image((*rgb)[0].bytes)->data[0], 30);
}

}  // namespace
}  // namespace gorvex::tiles
