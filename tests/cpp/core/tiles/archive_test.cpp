#include "core/tiles/archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tiles/mbtiles.h"
#include "core/tiles/pmtiles_writer.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace gorvex::tiles {
namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TileArchive mbtiles_with(const std::vector<std::pair<std::string, std::string>>& meta,
                         std::vector<mbtiles::OutTile> tiles) {
  auto a = TileArchive::from_bytes(*mbtiles::write(meta, std::move(tiles)));
  EXPECT_TRUE(a.ok()) << a.error();
  return std::move(a).value();
}

TileArchive pmtiles_with(const std::string& metadata, uint8_t tile_type = pmtiles::kPng) {
  pmtiles::ArchiveInfo info;
  info.tile_type = tile_type;
  info.min_lon = -10.5;
  info.max_lat = 20.25;
  auto a = TileArchive::from_bytes(*pmtiles::write_archive({{bytes_of("t"), 0, 0, 0}}, bytes_of(metadata), info));
  EXPECT_TRUE(a.ok()) << a.error();
  return std::move(a).value();
}

TEST(TileArchiveKind, DecidedByName) {
  const std::vector<std::pair<std::string, std::optional<ArchiveKind>>> cases = {
      {"world.PMTILES?token=x#frag", ArchiveKind::PMTiles}, {".pmtiles", ArchiveKind::PMTiles},
      {"a.mbtiles#x.pmtiles", ArchiveKind::MBTiles},        {"a.mbtiles.zip", std::nullopt},
      {"pmtiles", std::nullopt},                            {"x.pmtiles/", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(archive_kind(name), want) << name;
}

TEST(TileArchiveFormat, FromTheFormatRowOrTheTiles) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> meta;
    std::vector<uint8_t> tile;
    TileFormat want;
  };
  const std::vector<Case> cases = {
      {{{"format", " JPEG "}}, bytes_of("x"), TileFormat::Jpeg},
      {{{"format", "pbf"}}, bytes_of("x"), TileFormat::Mvt},
      {{{"Format", "png"}}, {0x1A, 0}, TileFormat::Mvt},  // names are matched exactly
      {{{"format", "tiff"}}, {0x89, 'P', 'N', 'G'}, TileFormat::Png},
      {{}, {0xFF, 0xD8}, TileFormat::Jpeg},
      {{}, bytes_of("RIFF\1\1\1\1WEBPV"), TileFormat::Webp},
      {{}, {0x1F, 0x8B}, TileFormat::Mvt},
      {{}, bytes_of("?"), TileFormat::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(mbtiles_with(c.meta, {{2, 1, 1, c.tile}}).format(), c.want);
  EXPECT_EQ(mbtiles_with({}, {}).format(), TileFormat::Unknown);
  EXPECT_EQ(pmtiles_with("{}", pmtiles::kWebp).format(), TileFormat::Webp);
  EXPECT_EQ(pmtiles_with("{}", 9).format(), TileFormat::Unknown);
}

TEST(TileArchiveBounds, ValidatedFromTheBoundsRow) {
  using B = std::optional<std::array<double, 4>>;
  const std::vector<std::pair<std::string, B>> cases = {
      {"-180,-85.0511,180,85.0511", B({-180, -85.0511, 180, 85.0511})},
      {"-180,-90,180,90", std::nullopt},
      {"1,2,3", std::nullopt},
      {"west,-10,-20,10,20", B({-10, -20, 10, 20})},
      {" +1 , 2,3 ,4", B({1, 2, 3, 4})},
      {"10,0,5,1", std::nullopt},
      {"nan,0,1,1", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(mbtiles_with({{"bounds", text}}, {}).bounds(), want) << text;
  EXPECT_EQ(pmtiles_with("{}").bounds(), B({-10.5, -85.0511287, 180, 20.25}));
}

TEST(TileArchiveMetadata, JsonAndTextForms) {
  EXPECT_EQ(pmtiles_with(R"({"json":"{\"vector_layers\":[]}","n":1})").json(), Json::parse(R"({"vector_layers":[]})"));
  EXPECT_EQ(pmtiles_with(R"({"json":"{broken","n":1})").json(), Json::parse(R"({"json":"{broken","n":1})"));
  EXPECT_EQ(pmtiles_with(R"({"vector_layers":[],"json":"{}"})").json()["vector_layers"], Json::array());
  EXPECT_EQ(pmtiles_with(R"([1,2])").metadata().size(), 0u);
  EXPECT_EQ(pmtiles_with(R"({"a":"s","b":2.5,"c":null})").metadata(),
            (std::vector<std::pair<std::string, std::string>>{{"a", "s"}, {"b", "2.5"}, {"c", "null"}}));
  EXPECT_TRUE(mbtiles_with({{"json", "not json"}}, {}).json().is_null());
  EXPECT_EQ(mbtiles_with({{"json", R"({"x":1})"}, {"json", "2"}}, {}).json()["x"], 1);
  // Metadata of more than 128 nested arrays is refused, not recursed into.
  const std::string deep = "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}";
  pmtiles::ArchiveInfo info;
  auto r = TileArchive::from_bytes(*pmtiles::write_archive({}, bytes_of(deep), info));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().text().starts_with("PMTiles: metadata: ")) << r.error();
}

TEST(TileArchiveOpen, ByContentWhateverTheName) {
  gorvex_test::TempDir dir("archive");
  const auto mb = *mbtiles::write(std::vector<std::pair<std::string, std::string>>{{"format", "png"}},
                                  {{0, 0, 0, bytes_of("t")}});
  ASSERT_TRUE(gorvex_test::write_bytes(dir.file("really.pmtiles"), mb));
  auto a = TileArchive::open(dir.file("really.pmtiles"));
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->kind(), ArchiveKind::MBTiles);
  EXPECT_TRUE(a->tiles({})->empty());
  EXPECT_EQ(*a->tiles_at_zoom(0), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}}));

  ASSERT_TRUE(gorvex_test::write_file(dir.file("plain.bin"), std::string(200, 'x')));
  EXPECT_EQ(TileArchive::open(dir.file("plain.bin")).error().text(), "PMTiles: not a PMTiles archive");
  const auto missing = TileArchive::open(dir.file("gone.mbtiles"));
  EXPECT_TRUE(missing.error().is_not_found());
}

}  // namespace
}  // namespace gorvex::tiles
