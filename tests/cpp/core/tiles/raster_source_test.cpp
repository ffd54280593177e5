#include "core/tiles/raster_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "raster_lib/image/codecs.h"
#include "core/tiles/mbtiles.h"
#include "core/tiles/pmtiles_writer.h"

namespace gorvex::tiles {
namespace {

// A PNG tile of `side` pixels and `channels` channels whose every sample is
// `value` (alpha 255 where there is one).
std::vector<uint8_t> png_tile(uint32_t side, int channels, uint8_t value) {
  std::vector<uint8_t> px(size_t(side) * side * channels, value);
  if (channels == 2 || channels == 4)
    for (size_t i = channels - 1; i < px.size(); i += channels) px[i] = 255;
  return *kxraster::image::encode_png(px, side, side, channels, 8);
}

struct Spec {
  std::vector<pmtiles::OutTile> tiles;
  pmtiles::ArchiveInfo info;
  std::string metadata = "{}";
};

TileArchive pmtiles_archive(Spec s) {
  auto bytes = pmtiles::write_archive(std::move(s.tiles),
                                      std::vector<uint8_t>(s.metadata.begin(), s.metadata.end()), s.info);
  EXPECT_TRUE(bytes.ok());
  auto a = TileArchive::from_bytes(std::move(bytes).value());
  EXPECT_TRUE(a.ok()) << a.error();
  return std::move(a).value();
}

pmtiles::ArchiveInfo info(uint8_t min_zoom, uint8_t max_zoom, double w, double s, double e, double n) {
  pmtiles::ArchiveInfo i;
  i.min_zoom = min_zoom;
  i.max_zoom = max_zoom;
  i.min_lon = w;
  i.min_lat = s;
  i.max_lon = e;
  i.max_lat = n;
  i.tile_type = pmtiles::kPng;
  return i;
}

TEST(TileRaster, ReadsWindowsAcrossTilesAndLevels) {
  // Zoom 1: tiles (0,0)=10, (1,0)=20, (0,1)=30, (1,1) absent; zoom 0: one tile of 5.
  Spec s;
  s.tiles = {{png_tile(4, 1, 10), 0, 0, 1}, {png_tile(4, 1, 20), 1, 0, 1}, {png_tile(4, 1, 30), 0, 1, 1},
             {png_tile(4, 1, 5), 0, 0, 0}};
  s.info = info(0, 1, 0, 0, 0, 0);  // no usable bounds: the extent comes from the tiles
  auto t = TileRaster::make(pmtiles_archive(std::move(s)), std::nullopt);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->tile_size(), 4u);
  EXPECT_EQ(t->bands(), 1u);
  ASSERT_EQ(t->levels().size(), 2u);
  EXPECT_EQ(t->levels()[0].width, 8u);
  EXPECT_EQ(t->levels()[0].height, 8u);
  EXPECT_EQ(t->overviews(), (std::vector<std::pair<uint64_t, uint64_t>>{{4, 4}}));
  EXPECT_NEAR(t->resolution(), kWorldWidth / 8, 1e-6);

  const uint64_t one[] = {1};
  auto w = t->read(0, cog::Window{2, 2, 4, 4}, one);
  ASSERT_TRUE(w.ok()) << w.error();
  const std::vector<uint8_t> want = {10, 10, 20, 20, 10, 10, 20, 20, 30, 30, 0, 0, 30, 30, 0, 0};
  EXPECT_EQ(w->to_f64_vec(), std::vector<double>(want.begin(), want.end()));
  auto ov = t->read(1, cog::Window{0, 0, 4, 4}, one);
  EXPECT_EQ(ov->get_f64(15), 5);
  EXPECT_EQ(t->read(2, cog::Window{0, 0, 1, 1}, one).error().text(), "no level 2");

  auto all = t->read_all();
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(all->driver, formats::RasterDriver::PMTiles);
  EXPECT_EQ(all->raster.crs.epsg, 3857u);
  EXPECT_NEAR(all->raster.x_min, -kWorldHalf, 1e-6);
  EXPECT_NEAR(all->raster.y_max(), kWorldHalf, 1e-6);
  EXPECT_EQ(all->raster.metadata.front(), (std::pair<std::string, std::string>{"ZOOM_LEVEL", "1"}));
}

TEST(TileRaster, ChoosesZoomAndExtent) {
  // Valid bounds are snapped outward to whole pixels: a bound 0.005 pixel
  // past an edge adds no column.
  const double res = kWorldWidth / 256 / 4;  // zoom 2, 256-pixel tiles
  const double lon_per_px = res / kEarthRadius * 180 / M_PI;
  Spec s;
  s.tiles = {{png_tile(256, 3, 1), 2, 1, 2}};
  s.info = info(0, 2, 0, 0, 100 * lon_per_px + 0.005 * lon_per_px, 10);
  auto t = TileRaster::make(pmtiles_archive(s), std::nullopt);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->levels()[0].width, 100u);
  EXPECT_EQ(t->bands(), 3u);
  EXPECT_EQ(t->levels()[0].col_offset, 512);

  auto bad = TileRaster::make(pmtiles_archive(s), uint8_t(3));
  EXPECT_EQ(bad.error().kind(), Error::Kind::InvalidArgument);
  EXPECT_EQ(bad.error().text(), "invalid zoom level 3: the archive has zoom levels 0 to 2");
  // The header may promise zooms beyond 30: they are capped.
  s.info.max_zoom = 40;
  EXPECT_EQ(TileRaster::make(pmtiles_archive(s), uint8_t(31)).error().text(),
            "invalid zoom level 31: the archive has zoom levels 0 to 30");
  EXPECT_EQ(TileRaster::make(pmtiles_archive(s), uint8_t(1)).error().text(),
            "the archive has no tiles at zoom level 1");

  Spec vec = s;
  vec.info.tile_type = pmtiles::kMvt;
  EXPECT_EQ(TileRaster::make(pmtiles_archive(vec), std::nullopt).error().text(),
            "the archive holds vector tiles, not a raster");
  vec.info.tile_type = pmtiles::kAvif;
  EXPECT_EQ(TileRaster::make(pmtiles_archive(vec), std::nullopt).error().kind(), Error::Kind::Unsupported);

  // A world level at zoom 8 with 256-pixel RGBA tiles is too large to read whole.
  Spec world;
  world.tiles = {{png_tile(256, 4, 1), 0, 0, 8}};
  world.info = info(8, 8, -180, -85.0511287798066, 180, 85.0511287798066);
  auto w = TileRaster::make(pmtiles_archive(world), std::nullopt);
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(w->read_all().error().text(),
            "the zoom level 8 raster is 65536 x 65536 pixels: read it by window (LazyRaster) or open a lower zoom "
            "level");
}

TEST(TileRaster, MbtilesAreFourBands) {
  std::vector<mbtiles::OutTile> tiles = {{3, 4, 2, png_tile(8, 1, 77)}};
  const std::vector<std::pair<std::string, std::string>> meta = {{"format", "png"}, {"json", "{}"}, {"name", "g"}};
  auto bytes = mbtiles::write(meta, tiles);
  auto archive = TileArchive::from_bytes(*bytes);
  ASSERT_TRUE(archive.ok());
  auto t = TileRaster::make(std::move(archive).value(), std::nullopt);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->bands(), 4u);
  const uint64_t bands[] = {4, 1, 2};
  auto px = t->read(0, cog::Window{0, 0, 1, 1}, bands);
  EXPECT_EQ(px->to_f64_vec(), (std::vector<double>{255, 77, 77}));
  EXPECT_EQ(t->header().driver, formats::RasterDriver::MBTiles);
  EXPECT_EQ(t->metadata(), (kxraster::Metadata{{"ZOOM_LEVEL", "3"}, {"format", "png"}, {"name", "g"}}));
}

TEST(TileRaster, ManyTilesStayCorrectWithABoundedCache) {
  // 5000 one-pixel tiles at zoom 7, each holding its own gray value.
  Spec s;
  for (uint32_t i = 0; i < 5000; ++i) s.tiles.push_back({png_tile(1, 1, uint8_t(i % 251)), i % 128, i / 128, 7});
  s.info = info(7, 7, 0, 0, 0, 0);
  auto t = TileRaster::make(pmtiles_archive(std::move(s)), std::nullopt);
  ASSERT_TRUE(t.ok()) << t.error();
  const uint64_t one[] = {1};
  for (int pass = 0; pass < 2; ++pass) {
    auto px = t->read(0, cog::Window{0, 0, 128, 40}, one);
    ASSERT_TRUE(px.ok()) << px.error();
    for (uint32_t i = 0; i < 5000; i += 37) ASSERT_EQ(px->get_f64(i), double(i % 251)) << i;
    EXPECT_EQ(px->get_f64(5000), 0);  // absent tiles are zero
    EXPECT_LE(t->cached_tiles(), TileRaster::kCacheEntries);
  }
}

TEST(TileRaster, MetadataListsMembersAsText) {
  Spec s;
  s.tiles = {{png_tile(4, 3, 1), 0, 0, 0}};
  s.info = info(0, 0, -10, -10, 10, 10);
  s.metadata = R"({"json":{"a":1},"minzoom":2,"name":"n","list":[1,"x"]})";
  auto t = TileRaster::make(pmtiles_archive(s), std::nullopt);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->metadata(),
            (kxraster::Metadata{{"ZOOM_LEVEL", "0"}, {"minzoom", "2"}, {"name", "n"}, {"list", "[1,\"x\"]"}}));
}

}  // namespace
}  // namespace gorvex::tiles
