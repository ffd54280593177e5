#include "core/tiles/mbtiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/file_io.h"
#include "support/oracle_skip.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"

namespace gorvex::tiles {
namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(MbtilesIdKey, JoinsAcrossStorageClasses) {
  const std::vector<std::pair<sqlite::Value, std::string>> cases = {
      {sqlite::Value(), ""},
      {sqlite::Value(int64_t(-12)), "-12"},
      {sqlite::Value(5.0), "5"},
      {sqlite::Value(0.5), "0.5"},
      {sqlite::Value(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {sqlite::Value(-INFINITY), "-inf"},
      {sqlite::Value(std::string("7")), "7"},
      {sqlite::Value(sqlite::Bytes{0x0a, 0x1b}), "0a1b"},
      {sqlite::Value(sqlite::Bytes{}), ""},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(mbtiles::id_key(v), want);
  EXPECT_EQ(mbtiles::id_key(sqlite::Value(int64_t(7))), mbtiles::id_key(sqlite::Value(7.0)));
}

TEST(MbtilesWrite, RoundTripsAndFlipsRows) {
  const std::vector<std::pair<std::string, std::string>> meta = {{"name", "t"}, {"format", "png"}, {"name", "again"}};
  std::vector<mbtiles::OutTile> tiles = {{1, 0, 0, bytes_of("b")}, {0, 0, 0, bytes_of("a")}, {3, 6, 1, bytes_of("c")}};
  auto file = mbtiles::write(meta, tiles);
  ASSERT_TRUE(file.ok()) << file.error();
  auto back = MbTiles::from_bytes(*file);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->metadata(), meta);
  EXPECT_EQ(*back->tile({0, 0, 0}), bytes_of("a"));
  EXPECT_EQ(*back->tile({1, 0, 0}), bytes_of("b"));
  EXPECT_EQ(*back->tile({3, 6, 1}), bytes_of("c"));
  EXPECT_EQ(back->tile({1, 0, 1}), nullptr);
  EXPECT_EQ(back->zoom_range(), (std::pair<uint8_t, uint8_t>{0, 3}));

  // The stored rows, checked by SQLite itself: TMS rows, sorted keys and a
  // sound file.
  gorvex_test::TempDir dir("mbtiles");
  const std::string path = dir.file("t.mbtiles");
  ASSERT_TRUE(gorvex_test::write_bytes(path, *file));
  const auto run = gorvex_test::run_python_code(
      "import sqlite3, sys\n"
      "c = sqlite3.connect(sys.argv[1])\n"
      "print(c.execute('PRAGMA integrity_check').fetchone()[0])\n"
      "print(list(c.execute('SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles ORDER BY rowid')))\n"
      "print(c.execute(\"SELECT sql FROM sqlite_master WHERE name='tiles'\").fetchone()[0])\n",
      {path});
  if (!run.ok()) GORVEX_ORACLE_SKIP() << "python3 with sqlite3 is not available: " << run.out;
  EXPECT_EQ(run.out,
            "ok\n[(0, 0, 0, b'a'), (1, 0, 1, b'b'), (3, 6, 6, b'c')]\n"
            "CREATE TABLE tiles (zoom_level INTEGER NOT NULL,tile_column INTEGER NOT NULL,tile_row INTEGER NOT "
            "NULL,tile_data BLOB NOT NULL,UNIQUE (zoom_level, tile_column, tile_row) )\n");
}

TEST(MbtilesWrite, RefusesKeysTheFileCannotHold) {
  const std::vector<std::pair<std::string, std::string>> meta;
  const std::vector<std::pair<std::vector<mbtiles::OutTile>, std::string>> cases = {
      {{{2, 1, 1, bytes_of("a")}, {2, 1, 1, bytes_of("b")}}, "MBTiles: tile 2/1/1 is listed twice"},
      {{{31, 0, 0, bytes_of("a")}}, "MBTiles: tile 31/0/0 is outside the tile grid"},
      {{{1, 0, 2, bytes_of("a")}}, "MBTiles: tile 1/0/2 is outside the tile grid"},
  };
  for (const auto& [tiles, want] : cases) {
    auto r = mbtiles::write(meta, tiles);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidArgument);
    EXPECT_EQ(r.error().text(), want);
  }
}

TEST(MbtilesRead, ZoomRangeFromMetadataOrTiles) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> meta;
    std::optional<std::pair<uint8_t, uint8_t>> want;
  };
  const std::vector<mbtiles::OutTile> tiles = {{4, 0, 0, bytes_of("a")}, {6, 0, 0, bytes_of("b")}};
  const std::vector<Case> cases = {
      {{{"minzoom", "2"}, {"maxzoom", " 14 "}}, std::make_pair(2, 14)},
      {{{"minzoom", "+3"}, {"maxzoom", "03"}}, std::make_pair(3, 3)},
      {{{"minzoom", "9"}, {"maxzoom", "1"}}, std::make_pair(9, 1)},
      {{{"minzoom", "2"}}, std::make_pair(4, 6)},
      {{{"minzoom", "-3"}, {"maxzoom", "14"}}, std::make_pair(4, 6)},
      {{{"minzoom", "2"}, {"maxzoom", "256"}}, std::make_pair(4, 6)},
      {{{"minzoom", "2"}, {"maxzoom", "4.0"}}, std::make_pair(4, 6)},
  };
  for (const auto& c : cases) {
    auto m = MbTiles::from_bytes(*mbtiles::write(c.meta, tiles));
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->zoom_range(), c.want) << c.meta[0].second;
  }
  auto empty = MbTiles::from_bytes(*mbtiles::write(std::vector<std::pair<std::string, std::string>>{}, {}));
  EXPECT_EQ(empty->zoom_range(), std::nullopt);
  EXPECT_EQ(empty->any_tile(0), nullptr);
}

TEST(MbtilesRead, RefusesWhatIsNoMbtiles) {
  EXPECT_EQ(MbTiles::from_bytes(bytes_of("not a database at all, but long enough to look at")).error().kind(),
            Error::Kind::InvalidData);
}

}  // namespace
}  // namespace gorvex::tiles
