#include "core/tiles/raster/write_raster.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/tiles/raster/zoom.h"
#include "tests/cpp/support/temp_dir.h"

namespace gorvex::tiles {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

TEST(RasterTileOptions, CompressPicksTheFormatAndKeysAreChecked) {
  RasterWriteOptions w;
  w.compress = "webp";
  auto o = raster_tile_options(w);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->tile_format, "WEBP");
  w.creation_options = {{"tile_format", "jpeg"}, {"ZLEVEL", "whatever"}, {"BLOCKSIZE", "x"}, {"quality", "90"}};
  o = raster_tile_options(w);
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->tile_format, "JPEG");
  EXPECT_EQ(o->quality, 90);

  struct Bad {
    Rows rows;
    std::string message;
  };
  const Bad bad[] = {
      {{{"LEVEL", "3"}}, "unknown creation option 'LEVEL' for tile archives"},
      {{{"MAXZOOM", "31"}, {"LEVEL", "3"}}, "invalid zoom level '31'"},
      {{{"Quality", "abc"}}, "invalid value 'abc' for Quality"},
  };
  for (const Bad& b : bad) {
    w.creation_options = b.rows;
    auto r = raster_tile_options(w);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidArgument);
    EXPECT_EQ(r.error().text(), b.message);
  }
}

TEST(RasterTileMetadata, EightRowsInOrder) {
  const std::pair<const char*, const char*> names[] = {{"out/world.pmtiles", "world"},
                                                       {"a.b.mbtiles", "a.b"},
                                                       {"noext", "noext"},
                                                       {"dir/", "tiles"},
                                                       {"dir/\xff\xfe.pmtiles", "tiles"}};
  for (const auto& [path, stem] : names) EXPECT_EQ(default_tileset_name(path), stem) << path;

  raster::RasterTiles t;
  t.bounds = {-180, -85.05112877980659, 12.5, 0.1};
  t.format = TileFormat::Jpeg;
  t.minzoom = 0;
  t.maxzoom = 7;
  TileWriteOptions o;
  EXPECT_EQ(raster_metadata(t, o, "world"),
            (Rows{{"name", "world"},
                  {"type", "overlay"},
                  {"description", "world"},
                  {"version", "1.1"},
                  {"format", "jpg"},
                  {"bounds", "-180,-85.05112877980659,12.5,0.1"},
                  {"minzoom", "0"},
                  {"maxzoom", "7"}}));
  o.name = "Roads";
  o.type = "baselayer";
  t.format = TileFormat::Webp;
  const Rows rows = raster_metadata(t, o, "world");
  EXPECT_EQ(rows[0].second, "Roads");
  EXPECT_EQ(rows[1].second, "baselayer");
  EXPECT_EQ(rows[2].second, "Roads");
  EXPECT_EQ(rows[4].second, "webp");
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every failure, of the options or of the pyramid, leaves the path as it was
// and no temporary file beside it.
TEST(WriteRaster, FailuresLeaveTheOldFileAlone) {
  gorvex_test::TempDir dir("rtiles");
  kxraster::RasterConfig c;
  c.cols = c.rows = 8;
  c.cell_size = raster::pixel_size(3);
  c.x_min = -raster::kHalfWorld;
  c.y_min = raster::kHalfWorld - 8 * c.cell_size;
  c.data_type = kxraster::DataType::U8;
  c.crs.epsg = 3857;
  const RasterDataset good{*kxraster::Raster::from_data(c, std::vector<double>(64, 7)), false, {}};
  RasterDataset no_crs = good;
  no_crs.raster.crs = {};
  for (const ArchiveKind kind : {ArchiveKind::PMTiles, ArchiveKind::MBTiles}) {
    const std::string path = dir.write(kind == ArchiveKind::PMTiles ? "old.pmtiles" : "old.mbtiles", "old bytes");
    RasterWriteOptions bad_key;
    bad_key.creation_options = {{"LEVEL", "1"}};
    EXPECT_FALSE(write_raster(good, path, kind, bad_key).ok());
    EXPECT_FALSE(write_raster(no_crs, path, kind, {}).ok());
    EXPECT_EQ(read(path), "old bytes");
    ASSERT_TRUE(write_raster(good, path, kind, {}).ok());
    EXPECT_NE(read(path), "old bytes");
    auto archive = TileArchive::open(path);
    ASSERT_TRUE(archive.ok()) << archive.error();
    EXPECT_EQ(archive->zoom_range(), (std::pair<uint8_t, uint8_t>{3, 3}));
  }
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace gorvex::tiles
