#include "core/tiles/raster/make_tiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/tiles/raster/zoom.h"

namespace gorvex::tiles::raster {
namespace {

// A Byte raster on the EPSG:3857 pixel grid of `zoom`, its north-west
// corner at global pixel (col, row).
RasterDataset mercator(uint8_t zoom, int64_t col, int64_t row, size_t w, size_t h, size_t bands,
                       const std::function<uint8_t(size_t, size_t, size_t)>& value) {
  const double r = pixel_size(zoom);
  kxraster::RasterConfig c;
  c.cols = w;
  c.rows = h;
  c.bands = bands;
  c.x_min = -kHalfWorld + double(col) * r;
  c.y_min = kHalfWorld - double(row + int64_t(h)) * r;
  c.cell_size = r;
  c.data_type = kxraster::DataType::U8;
  c.crs.epsg = 3857;
  std::vector<uint8_t> data(w * h * bands);
  for (size_t b = 0; b < bands; ++b)
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) data[(b * h + y) * w + x] = value(b, y, x);
  return RasterDataset{*kxraster::Raster::from_data_native(c, kxraster::RasterData(std::move(data))), false,
                       formats::RasterDriver::GTiff};
}

uint8_t pattern(size_t b, size_t y, size_t x) { return uint8_t((x * 7 + y * 13 + b * 50) % 251); }

std::map<std::tuple<int, uint32_t, uint32_t>, Image> decoded(const RasterTiles& t) {
  std::map<std::tuple<int, uint32_t, uint32_t>, Image> out;
  for (const CutTile& c : t.tiles) {
    auto img = decode_image(c.bytes);
    EXPECT_TRUE(img.ok());
    if (img.ok()) out.emplace(std::tuple<int, uint32_t, uint32_t>{c.z, c.x, c.y}, std::move(*img));
  }
  return out;
}

TEST(MakeTiles, RefusesBadInputBeforeAnyReprojection) {
  auto byte3 = mercator(3, 0, 0, 8, 8, 3, pattern);
  auto f32 = byte3;
  f32.raster = *kxraster::Raster::from_data(
      {.cols = 4, .rows = 4, .bands = 1, .cell_size = 1, .data_type = kxraster::DataType::F32}, std::vector<double>(16));
  auto five = mercator(3, 0, 0, 4, 4, 5, pattern);
  auto no_crs = byte3;
  no_crs.raster.crs = {};
  auto too_fine = byte3;
  too_fine.raster.cell_size_x = too_fine.raster.cell_size_y = 0.009;
  struct Case {
    const char* what;
    const RasterDataset* ds;
    std::function<void(TileWriteOptions&)> set;
    Error::Kind kind;
    std::string message;
  };
  const std::string advice = ": convert the data type first (for example with translate(src, ot=\"Byte\", scale=True))";
  const Case cases[] = {
      {"float", &f32, {}, Error::Kind::Unsupported,
       "tile archives hold 1 to 4 Byte bands (gray, gray and alpha, RGB or RGBA), not 1 band(s) of Float32" + advice},
      {"five bands", &five, {}, Error::Kind::Unsupported,
       "tile archives hold 1 to 4 Byte bands (gray, gray and alpha, RGB or RGBA), not 5 band(s) of Byte" + advice},
      {"auto format", &byte3, [](TileWriteOptions& o) { o.tile_format = "AUTO"; }, Error::Kind::InvalidArgument,
       "unknown tile format 'AUTO' (PNG, JPEG, WEBP)"},
      {"empty format", &byte3, [](TileWriteOptions& o) { o.tile_format = ""; }, Error::Kind::InvalidArgument,
       "unknown tile format '' (PNG, JPEG, WEBP)"},
      {"no crs", &no_crs, {}, Error::Kind::InvalidArgument,
       "the raster has no CRS: tiles need one to be reprojected to EPSG:3857"},
      {"resampling", &byte3, [](TileWriteOptions& o) { o.resampling = "Sharpest"; }, Error::Kind::InvalidArgument,
       "unknown resampling method 'sharpest'"},
      {"too fine", &too_fine, [](TileWriteOptions& o) { o.maxzoom = 3; }, Error::Kind::InvalidArgument,
       "could not find an appropriate zoom level"},
      {"too large", &byte3, [](TileWriteOptions& o) { o.maxzoom = 16; }, Error::Kind::Unsupported,
       "the raster would be 65536 x 65536 pixels at zoom level 16: choose a lower MAXZOOM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TileWriteOptions o;
    if (c.set) c.set(o);
    auto t = make_tiles(*c.ds, o);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().kind(), c.kind);
    EXPECT_EQ(t.error().text(), c.message);
  }
}

// Sources already on a zoom's grid keep their pixels at that zoom, for every
// band layout; the direct copy gives the bytes the two warps give.
TEST(MakeTiles, GridSourcesKeepTheirPixelsAndTheCopyMatchesTheWarps) {
  for (size_t bands : {1, 2, 3, 4}) {
    SCOPED_TRACE(std::to_string(bands) + " bands");
    auto value = [bands](size_t b, size_t y, size_t x) -> uint8_t {
      if ((bands == 2 || bands == 4) && b == bands - 1) return (x + y) % 5 == 0 ? 0 : uint8_t(100 + x % 100);
      return pattern(b, y, x);
    };
    const auto ds = mercator(5, 300, 260, 300, 200, bands, value);
    for (const char* rs : {"bilinear", "cubic", "near"}) {
      TileWriteOptions o;
      o.resampling = rs;
      auto direct = make_tiles(ds, o);
      auto warped = make_tiles(ds, o, MakeTilesTuning{.direct_copy = false});
      ASSERT_TRUE(direct.ok()) << direct.error();
      ASSERT_TRUE(warped.ok()) << warped.error();
      EXPECT_EQ(direct->maxzoom, 5);
      EXPECT_EQ(direct->minzoom, 4);
      ASSERT_EQ(direct->tiles.size(), warped->tiles.size()) << rs;
      for (size_t i = 0; i < direct->tiles.size(); ++i) EXPECT_EQ(direct->tiles[i].bytes, warped->tiles[i].bytes) << rs << i;
    }
    TileWriteOptions o;
    auto t = make_tiles(ds, o);
    ASSERT_TRUE(t.ok());
    const auto tiles = decoded(*t);
    // Zoom 5: columns 300..599 lie in tiles 1 and 2, rows 260..459 in tiles 1.
    const uint32_t n = bands == 1 || bands == 2 ? 2 : 4;
    for (const auto& [key, img] : tiles) {
      const auto [z, tx, ty] = key;
      if (z != 5) continue;
      ASSERT_EQ(img.channels, n);
      for (size_t i = 0; i < 256; ++i)
        for (size_t j = 0; j < 256; ++j) {
          const int64_t sx = int64_t(tx) * 256 + int64_t(j) - 300, sy = int64_t(ty) * 256 + int64_t(i) - 260;
          const uint8_t* px = img.data.data() + (i * 256 + j) * n;
          const bool inside = sx >= 0 && sx < 300 && sy >= 0 && sy < 200;
          const uint8_t a = !inside ? 0 : (n == 2 || n == 4) && (bands == 2 || bands == 4) ? value(bands - 1, sy, sx) : 255;
          ASSERT_EQ(px[n - 1], a) << tx << "," << ty << " " << i << "," << j;
          for (uint32_t b = 0; b + 1 < n; ++b)
            ASSERT_EQ(px[b], a == 0 ? 0 : value(b, sy, sx)) << tx << "," << ty << " " << i << "," << j;
        }
    }
    std::vector<std::pair<uint32_t, uint32_t>> z5;
    for (const auto& [key, img] : tiles)
      if (std::get<0>(key) == 5) z5.emplace_back(std::get<1>(key), std::get<2>(key));
    EXPECT_EQ(z5, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {2, 1}}));
  }
}

TEST(MakeTiles, OrderFormatAndThreadCountIndependence) {
  const auto ds = mercator(6, 100, 500, 700, 300, 3, pattern);
  TileWriteOptions o;
  o.tile_format = "JPG";
  o.minzoom = 2;
  kxbase::ThreadPool one(1), many(6);
  auto a = make_tiles(ds, o, {.pool = &one});
  auto b = make_tiles(ds, o, {.pool = &many});
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->format, TileFormat::Jpeg);
  EXPECT_EQ(a->minzoom, 2);
  EXPECT_EQ(a->maxzoom, 6);
  ASSERT_EQ(a->tiles.size(), b->tiles.size());
  for (size_t i = 0; i < a->tiles.size(); ++i) EXPECT_EQ(a->tiles[i].bytes, b->tiles[i].bytes);
  // Highest zoom first; rows from the north, then columns from the west.
  for (size_t i = 1; i < a->tiles.size(); ++i) {
    const CutTile &p = a->tiles[i - 1], &c = a->tiles[i];
    EXPECT_TRUE(p.z > c.z || (p.z == c.z && (p.y < c.y || (p.y == c.y && p.x < c.x)))) << i;
  }
  EXPECT_EQ(decoded(*a).begin()->second.channels, 3);
}

// A declared nodata value is transparent: it comes out with alpha 0 and
// without colour, and a tile holding nothing else is not written.
TEST(MakeTiles, NodataBecomesTransparent) {
  auto ds = mercator(4, 0, 0, 512, 256, 1, [](size_t, size_t, size_t x) { return uint8_t(x < 256 ? 0 : 9); });
  ds.nodata_set = true;
  ds.raster.nodata = 0;
  TileWriteOptions o;
  o.minzoom = 4;
  auto t = make_tiles(ds, o);
  ASSERT_TRUE(t.ok()) << t.error();
  ASSERT_EQ(t->tiles.size(), 1u);
  EXPECT_EQ(t->tiles[0].x, 1u);
  ds.nodata_set = false;
  t = make_tiles(ds, o);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->tiles.size(), 2u);
}

// A geographic world is cut at the Mercator limit; its levels reach every
// edge of the square.
TEST(MakeTiles, GeographicWorldReachesTheEdgesOfTheSquare) {
  kxraster::RasterConfig c;
  c.cols = 720;
  c.rows = 360;
  c.x_min = -180;
  c.y_min = -90;
  c.cell_size = 0.5;
  c.data_type = kxraster::DataType::U8;
  c.crs.epsg = 4326;
  std::vector<uint8_t> data(720 * 360);
  for (size_t y = 0; y < 360; ++y)
    for (size_t x = 0; x < 720; ++x) data[y * 720 + x] = uint8_t(y / 2);  // brightness by latitude
  const RasterDataset ds{*kxraster::Raster::from_data_native(c, kxraster::RasterData(std::move(data))), false,
                         formats::RasterDriver::GTiff};
  auto t = make_tiles(ds, TileWriteOptions{});
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->bounds[0], -180);
  EXPECT_EQ(t->bounds[2], 180);
  EXPECT_NEAR(t->bounds[1], -85.0511287798066, 1e-9);
  EXPECT_NEAR(t->bounds[3], 85.0511287798066, 1e-9);
  const int z = t->maxzoom;
  const uint32_t last = (1u << z) - 1;
  std::map<std::pair<uint32_t, uint32_t>, const CutTile*> top;
  for (const CutTile& k : t->tiles)
    if (k.z == z) top[{k.x, k.y}] = &k;
  EXPECT_EQ(top.size(), size_t(1) << (2 * z));  // every tile of the level
  // The top-left and bottom-right corner pixels are opaque; rows follow
  // latitude: the northern tile row is brighter than the southern one.
  auto nw = *decode_image(top.at({0, 0})->bytes), se = *decode_image(top.at({last, last})->bytes);
  EXPECT_EQ(nw.data[1], 255);
  EXPECT_EQ(se.data.back(), 255);
  EXPECT_LT(nw.data[0], 12);
  EXPECT_GT(se.data[se.data.size() - 2], 165);
}

// A south-eastern quarter ending exactly at 180 degrees and below the
// Mercator limit is cut at the bottom only; its level ends at the east and
// south edges of the square.
TEST(MakeTiles, GeographicEastEdgeAtTheAntimeridian) {
  kxraster::RasterConfig c;
  c.cols = 360;
  c.rows = 180;
  c.x_min = 0;
  c.y_min = -90;
  c.cell_size = 0.5;
  c.data_type = kxraster::DataType::U8;
  c.crs.epsg = 4326;
  const RasterDataset ds{*kxraster::Raster::from_data(c, std::vector<double>(360 * 180, 50)), false,
                         formats::RasterDriver::GTiff};
  TileWriteOptions o;
  o.minzoom = 3;
  auto t = make_tiles(ds, o);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->bounds[0], 0);
  EXPECT_EQ(t->bounds[2], 180);
  EXPECT_NEAR(t->bounds[1], -85.0511287798066, 1e-9);
  EXPECT_NEAR(t->bounds[3], 0, 1e-9);
  const int z = t->maxzoom;
  const uint32_t last = (1u << z) - 1;
  const CutTile* corner = nullptr;
  for (const CutTile& k : t->tiles)
    if (k.z == z && k.x == last && k.y == last) corner = &k;
  ASSERT_NE(corner, nullptr);
  const Image se = *decode_image(corner->bytes);
  EXPECT_EQ(se.data[se.data.size() - 1], 255);  // the south-east corner pixel is covered
  EXPECT_EQ(se.data[se.data.size() - 2], 50);
}

// A geographic raster gets alpha 0 outside its footprint, and tiles wholly
// outside it are not written.
TEST(MakeTiles, GeographicFootprintIsTransparentAround) {
  kxraster::RasterConfig c;
  c.cols = 200;
  c.rows = 100;
  c.x_min = 10;
  c.y_min = 40;
  c.cell_size = 0.01;
  c.data_type = kxraster::DataType::U8;
  c.crs.epsg = 4326;
  const RasterDataset ds{*kxraster::Raster::from_data(c, std::vector<double>(20000, 120)), false,
                         formats::RasterDriver::GTiff};
  TileWriteOptions o;
  o.minzoom = 6;
  auto t = make_tiles(ds, o);
  ASSERT_TRUE(t.ok()) << t.error();
  bool any_clear = false;
  for (const CutTile& k : t->tiles) {
    auto img = *decode_image(k.bytes);
    ASSERT_EQ(img.channels, 2);
    bool opaque = false;
    for (size_t p = 0; p < 256 * 256; ++p) {
      const uint8_t g = img.data[2 * p], a = img.data[2 * p + 1];
      if (a == 0) {
        any_clear = true;
        EXPECT_EQ(g, 0);
      } else {
        opaque = true;
      }
    }
    EXPECT_TRUE(opaque);
  }
  EXPECT_TRUE(any_clear);
}

}  // namespace
}  // namespace gorvex::tiles::raster
