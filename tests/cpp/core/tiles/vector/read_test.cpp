#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/tiles/archive.h"
#include "core/tiles/mbtiles.h"
#include "core/tiles/pmtiles_format.h"
#include "core/tiles/vector/builder.h"
#include "core/tiles/vector/read.h"
#include "support/temp_dir.h"

namespace gorvex::tiles::vector {
namespace {

namespace fs = std::filesystem;
using kxvector::FieldType;
using kxvector::FieldValue;
using mvt::MvtValue;
using mvt::TilePoint;

using Bytes = std::vector<uint8_t>;

mvt::MvtFeature feature(uint32_t type, std::vector<mvt::Path> paths, mvt::Tags tags = {},
                        std::optional<uint64_t> id = {}) {
  mvt::MvtFeature f;
  f.type = type;
  f.id = id;
  if (type == 1) {
    mvt::Path all;
    for (auto& p : paths) all.insert(all.end(), p.begin(), p.end());
    f.geometry = mvt::encode_points(all);
  } else {
    TilePoint cursor{0, 0};
    for (auto& p : paths) mvt::encode_path(f.geometry, p, type == 3, cursor);
  }
  if (!tags.empty()) f.tags = std::make_shared<const mvt::Tags>(std::move(tags));
  return f;
}

Bytes tile(std::vector<mvt::MvtLayer> layers) { return mvt::encode(layers); }

MvtValue S(std::string s) { return MvtValue(std::in_place_index<mvt::kString>, std::move(s)); }
MvtValue D(double d) { return MvtValue(std::in_place_index<mvt::kDouble>, d); }
MvtValue B(bool b) { return MvtValue(std::in_place_index<mvt::kBool>, b); }

const TilePosition kPos = tile_position(1, 0, 0);  // west -H, north H, size H

TEST(Builder, GzipPlainAndAtomicity) {
  const Bytes plain = tile({{"a", {feature(1, {{{10, 10}}}, {{"k", mvt::int_value(1)}})}, 4096}});
  const Bytes gz = pmtiles::compress(plain, pmtiles::kGzip).value();
  Builder x, y;
  ASSERT_TRUE(x.add_tile(plain, kPos, {}).ok());
  ASSERT_TRUE(y.add_tile(gz, kPos, {}).ok());
  ASSERT_EQ(x.layers.size(), 1u);
  EXPECT_EQ(x.layers[0].features, y.layers[0].features);
  EXPECT_EQ(x.layers[0].schema, y.layers[0].schema);
  // A third layer that does not decode: nothing of the tile is added.
  Bytes broken = tile({{"b", {feature(1, {{{1, 1}}})}, 4096}, {"c", {feature(1, {{{1, 1}}})}, 4096}});
  broken.insert(broken.end(), {0x1A, 0x05, 0x0A});
  Builder z;
  auto r = z.add_tile(broken, kPos, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "MVT: truncated field");
  EXPECT_TRUE(z.layers.empty());
}

TEST(Builder, LayerSelectionAndCrs) {
  const Bytes t = tile({{"keep", {feature(1, {{{1, 1}}})}, 4096}, {"skip", {feature(1, {{{1, 1}}})}, 4096}});
  Builder b;
  const std::vector<std::string> names = {"keep"};
  ASSERT_TRUE(b.add_tile(t, kPos, names).ok());
  ASSERT_EQ(b.layers.size(), 1u);
  EXPECT_EQ(b.layers[0].crs->epsg, std::optional<uint32_t>(3857));
  EXPECT_EQ(b.layers[0].schema.field(0).name, "mvt_id");
  Builder fixed;
  fixed.fixed_layers = true;
  ASSERT_TRUE(fixed.add_tile(t, kPos, {}).ok());
  EXPECT_TRUE(fixed.layers.empty());
  Builder loose;
  ASSERT_TRUE(loose.add_tile(t, std::nullopt, {}).ok());
  EXPECT_FALSE(loose.layers[0].crs);
  // Without position: tile coordinates with y flipped.
  EXPECT_EQ(loose.layers[0].features[0].geometry->as<kxvector::Point>().coord, kxvector::Coord::xy(1, 4095));
}

TEST(Builder, SchemaGrowsAndWidens) {
  Builder b;
  const Bytes t1 = tile({{"l",
                          {feature(1, {{{1, 1}}}, {{"pop", mvt::int_value(5)}, {"name", mvt::int_value(7)},
                                                   {"flag", B(true)}}, UINT64_MAX),
                           feature(1, {{{2, 2}}}, {{"pop", D(5.5)}, {"name", S("x")}, {"flag", mvt::int_value(3)}})},
                          4096}});
  const Bytes t2 = tile({{"l", {feature(1, {{{3, 3}}}, {{"name", B(true)}, {"flag", B(false)}})}, 4096}});
  ASSERT_TRUE(b.add_tile(t1, kPos, {}).ok());
  ASSERT_TRUE(b.add_tile(t2, kPos, {}).ok());
  const auto& l = b.layers[0];
  ASSERT_EQ(l.schema.size(), 4u);
  EXPECT_EQ(l.schema.field(1).field_type, FieldType::Float);
  EXPECT_EQ(l.schema.field(2).field_type, FieldType::Text);
  EXPECT_EQ(l.schema.field(3).field_type, FieldType::Text);
  ASSERT_EQ(l.features.size(), 3u);
  EXPECT_EQ(l.features[0].get(0), FieldValue::integer(-1));
  EXPECT_EQ(l.features[0].get(1), FieldValue::real(5.0));
  EXPECT_EQ(l.features[0].get(2), FieldValue::text("7"));
  EXPECT_EQ(l.features[0].get(3), FieldValue::text("true"));
  EXPECT_EQ(l.features[1].get(1), FieldValue::real(5.5));
  EXPECT_EQ(l.features[1].get(3), FieldValue::text("3"));
  EXPECT_EQ(l.features[2].get(2), FieldValue::text("true"));
  EXPECT_EQ(l.features[2].get(3), FieldValue::text("false"));
  EXPECT_EQ(l.features[2].fid, 2u);
}

TEST(Builder, ClippingToTheTileSquare) {
  // Tile (1, 0, 0) at extent 4096: the buffer lies beyond 0..4096.
  const Bytes t = tile({{"g",
                         {feature(2, {{{100, 100}, {5000, 100}}}),           // runs into the buffer
                          feature(1, {{{4200, 10}}}),                         // a point in the buffer
                          feature(2, {{{4096, 0}, {4096, 4000}}}),           // on the east edge
                          feature(2, {{{4100, 0}, {4100, 4000}}}, {{"late", S("k")}}),  // wholly in the buffer
                          feature(3, {{{-50, -50}, {5000, -50}, {5000, 5000}, {-50, 5000}}})},
                         4096}});
  Builder on;
  ASSERT_TRUE(on.add_tile(t, kPos, {}).ok());
  const auto& fs = on.layers[0].features;
  ASSERT_EQ(fs.size(), 3u);
  const double h = 20037508.342789244;
  const auto& cut = fs[0].geometry->as<kxvector::LineString>().coords;
  EXPECT_DOUBLE_EQ(cut.back().x, 0.0);  // the tile's east edge
  EXPECT_EQ(fs[1].geometry->as<kxvector::LineString>().coords.front().x, 0.0);
  EXPECT_EQ(fs[2].fid, 2u);  // dropped features use no fid
  const auto& square = fs[2].geometry->as<kxvector::Polygon>().exterior;
  for (const auto& c : square) {
    EXPECT_GE(c.x, -h);
    EXPECT_LE(c.x, 0.0);
    EXPECT_GE(c.y, 0.0);
    EXPECT_LE(c.y, h);
  }
  EXPECT_TRUE(on.layers[0].schema.field_index("late"));  // its keys still became a field
  Builder off;
  off.clip = false;
  ASSERT_TRUE(off.add_tile(t, kPos, {}).ok());
  EXPECT_EQ(off.layers[0].features.size(), 5u);
  EXPECT_GT(off.layers[0].features[0].geometry->as<kxvector::LineString>().coords.back().x, 0.0);
  // A declared geometry type gives multi-geometries.
  Builder declared;
  declared.layers.emplace_back("g");
  declared.layers[0].add_field(kxvector::FieldDef("mvt_id", FieldType::Integer, 0, 0, true));
  declared.declared_types.push_back(true);
  declared.index.emplace("g", 0);
  ASSERT_TRUE(declared.add_tile(t, kPos, {}).ok());
  EXPECT_TRUE(declared.layers[0].features[0].geometry->is<kxvector::MultiLineString>());
  EXPECT_TRUE(declared.layers[0].features[2].geometry->is<kxvector::MultiPolygon>());
}

TileArchive archive_of(std::vector<std::pair<std::string, std::string>> meta, std::vector<mbtiles::OutTile> tiles) {
  auto a = TileArchive::from_bytes(mbtiles::write(meta, std::move(tiles)).value());
  EXPECT_TRUE(a.ok());
  return std::move(a).value();
}

const char* kDoc =
    R"({"vector_layers": [{"id": "water", "fields": {"depth": "Number"}}, {"id": "land", "fields": {}}],
        "tilestats": {"layers": [{"layer": "water", "geometry": "Point"}]}})";

TEST(ReadLayers, ZoomsLayersAndBoxes) {
  const Bytes t = tile({{"water", {feature(1, {{{2048, 4096}}}, {{"depth", D(1.5)}})}, 4096}});
  auto archive = archive_of({{"minzoom", "3"}, {"maxzoom", "5"}, {"json", kDoc}},
                            {{5, 3, 4, t}, {5, 3, 3, t}, {4, 0, 0, t}});
  auto top = read_layers(archive, std::nullopt, std::nullopt, {}, VectorOpenOptions{});
  ASSERT_TRUE(top.ok()) << top.error();
  ASSERT_EQ(top.value().size(), 2u);
  EXPECT_EQ(top.value()[0].name, "water");
  EXPECT_EQ(top.value()[0].features.size(), 2u);  // on the edge between two tiles: once per tile
  EXPECT_EQ(top.value()[0].schema.field(1).field_type, FieldType::Float);
  EXPECT_EQ(top.value()[0].features[0].geometry->type(), kxvector::GeometryType::MultiPoint);
  EXPECT_EQ(top.value()[1].crs->epsg, std::optional<uint32_t>(3857));

  EXPECT_EQ(read_layers(archive, 6u, std::nullopt, {}, VectorOpenOptions{}).error().text(),
            "invalid zoom level 6: the archive has zoom levels 3 to 5");
  const std::vector<std::string> roads = {"roads"};
  auto no = read_layers(archive, std::nullopt, std::nullopt, roads, VectorOpenOptions{});
  EXPECT_EQ(no.error().text(), "no layer named roads (layers: water, land)");
  EXPECT_EQ(no.error().kind(), Error::Kind::InvalidArgument);
  auto empty = read_layers(archive, 3u, std::nullopt, {}, VectorOpenOptions{});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().size(), 2u);
  EXPECT_TRUE(empty.value()[0].features.empty());
  EXPECT_EQ(empty.value()[0].schema.size(), 2u);

  // A box reduced to a point on the equator, the edge between rows 0 and 1
  // of zoom 1, selects both tiles; a point just south of it only row 1.
  auto halves = archive_of({{"minzoom", "1"}, {"maxzoom", "1"}}, {{1, 0, 0, t}, {1, 0, 1, t}, {1, 1, 1, t}});
  VectorOpenOptions o;
  o.bbox = std::array<double, 4>{-1e6, 0, -1e6, 0};
  auto boxed = read_layers(halves, std::nullopt, false, {}, o);
  EXPECT_EQ(boxed.value()[0].features.size(), 2u);
  o.bbox = std::array<double, 4>{-1e6, -10, -1e6, -10};
  EXPECT_EQ(read_layers(halves, std::nullopt, false, {}, o).value()[0].features.size(), 1u);
}

void write_text(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

void write_bytes(const fs::path& p, const Bytes& b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

TEST(ReadTileFile, PlacedByItsPath) {
  gorvex_test::TempDir dir("mvt-file");
  const fs::path root(dir.path());
  const Bytes t = tile({{"water", {feature(1, {{{0, 0}}})}, 4096}});
  write_text(root / "tiles" / "metadata.json", std::string(R"({"json": )") + Json(kDoc).dump() + "}");
  write_bytes(root / "tiles" / "14" / "8192" / "5461.mvt", t);
  write_bytes(root / "misc" / "tile.mvt", t);
  auto placed = read_tile_file(t, (root / "tiles" / "14" / "8192" / "5461.mvt").string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(placed.ok()) << placed.error();
  ASSERT_EQ(placed.value().size(), 2u);  // declared by the metadata
  const TilePosition p = tile_position(14, 8192, 5461);
  const auto c = placed.value()[0].features.at(0).geometry->as<kxvector::MultiPoint>().points[0];
  EXPECT_DOUBLE_EQ(c.x, p.west);
  EXPECT_DOUBLE_EQ(c.y, p.north);
  auto loose = read_tile_file(t, (root / "misc" / "tile.mvt").string(), std::nullopt, std::nullopt);
  EXPECT_EQ(loose.value()[0].features[0].geometry->as<kxvector::Point>().coord, kxvector::Coord::xy(0, 4096));
  for (const char* bad : {"31/0/0.mvt", "2/4/0.mvt", "2/0/-1.mvt"}) {
    auto r = read_tile_file(t, bad, std::nullopt, std::nullopt);
    EXPECT_FALSE(r.value()[0].crs) << bad;
  }
  auto plus = read_tile_file(t, "+2/+1/3.pbf", std::nullopt, std::nullopt);
  EXPECT_TRUE(plus.value()[0].crs) << "a leading + is accepted";
}

TEST(MvtDirectory, TreesZoomDirectoriesAndFiles) {
  gorvex_test::TempDir dir("mvt-tree");
  const fs::path root = fs::path(dir.path()) / "tree";
  const Bytes t = tile({{"water", {feature(1, {{{100, 100}}}, {{"depth", D(2)}})}, 4096}});
  write_text(root / "metadata.json",
             std::string(R"({"minzoom": 0, "maxzoom": 14, "json": )") + Json(kDoc).dump() + "}");
  for (int z = 0; z <= 4; ++z) write_bytes(root / std::to_string(z) / "0" / "0.pbf", t);
  write_bytes(root / "2" / "1" / "3.mvt.gz", pmtiles::compress(t, pmtiles::kGzip).value());
  write_bytes(root / "2" / "1" / "2", t);
  write_text(root / "2" / ".DS_Store", "x");
  auto whole = open_mvt_local(root.string(), VectorOpenOptions{});
  ASSERT_TRUE(whole && whole->ok()) << (whole ? whole->error().text() : "declined");
  EXPECT_EQ(whole->value()[0].features.size(), 1u);  // level 4
  auto level2 = open_mvt_local((root / "2").string(), VectorOpenOptions{});
  ASSERT_TRUE(level2 && level2->ok());
  EXPECT_EQ(level2->value()[0].features.size(), 3u);
  VectorOpenOptions too_high;
  too_high.zoom = 5;
  EXPECT_EQ(read_mvt_dir(root.string(), too_high).error().text(),
            "invalid zoom level 5: the archive has zoom levels 0 to 4");
  // "05" counts as level 5 but its tiles are looked for under "5".
  write_bytes(root / "05" / "0" / "0.pbf", t);
  auto five = read_mvt_dir(root.string(), VectorOpenOptions{});
  ASSERT_TRUE(five.ok()) << five.error();
  EXPECT_TRUE(five.value()[0].features.empty());
  // A numeric file where a column directory belongs is an I/O error.
  write_text(root / "3" / "7", "x");
  VectorOpenOptions three;
  three.zoom = 3;
  auto broken = read_mvt_dir(root.string(), three);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind(), Error::Kind::Io);
  write_text(root / "metadata.json", "{not json");
  auto bad = read_mvt_dir(root.string(), VectorOpenOptions{});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().text().starts_with("metadata.json: ")) << bad.error();
  EXPECT_EQ(bad.error().kind(), Error::Kind::InvalidData);
}

TEST(MvtDirectory, RecognisesTileFiles) {
  gorvex_test::TempDir dir("mvt-names");
  const fs::path d(dir.path());
  const Bytes t = tile({{"x", {feature(1, {{{1, 1}}})}, 4096}});
  write_bytes(d / "TILE.MVT", t);
  write_bytes(d / "a.mvt.gz", pmtiles::compress(t, pmtiles::kGzip).value());
  write_bytes(d / "roads.osm.pbf", t);
  write_bytes(d / "other.pbf", Bytes{0x0A, 0x00});
  write_bytes(d / "x.geojson", t);
  EXPECT_TRUE(open_mvt_local((d / "TILE.MVT").string(), {}));
  EXPECT_TRUE(open_mvt_local((d / "a.mvt.gz").string(), {}));
  EXPECT_FALSE(open_mvt_local((d / "roads.osm.pbf").string(), {}));
  EXPECT_FALSE(open_mvt_local((d / "other.pbf").string(), {}));
  EXPECT_FALSE(open_mvt_local((d / "x.geojson").string(), {}));
  EXPECT_FALSE(open_mvt_local(d.string(), {}));
  EXPECT_FALSE(open_mvt_local("", {}));
}

}  // namespace
}  // namespace gorvex::tiles::vector
