#include "vector_lib/registry/vector_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace kxvector::vector_format {
namespace {

namespace fs = std::filesystem;

class VectorRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.ok());
    dir_ = tmp_.path();
  }
  std::string file(const std::string& name, const std::string& content) { return tmp_.write(name, content); }
  gorvex_test::TempDir tmp_{"kxvector-registry"};
  std::string dir_;
};

const std::string kFgbMagic("fgb\x03" "fgb\x00", 8);
const std::string kSqlite("SQLite format 3\0", 16);

TEST_F(VectorRegistry, DetectsByNameExtensionSidecarAndContent) {
  file("roads.shp", "");
  struct Row {
    std::string name;
    std::string content;
    VectorFormat expected;
  };
  const Row rows[] = {
      {"city.OSM.PBF", "", VectorFormat::OsmPbf},
      {"a.fgb", "", VectorFormat::FlatGeobuf},
      {"a.GML", "", VectorFormat::Gml},
      {"a.gpx", "", VectorFormat::Gpx},
      {"a.kml", "", VectorFormat::Kml},
      {"a.mif", "", VectorFormat::MapInfo},
      {"a.shp", "", VectorFormat::Shapefile},
      {"a.kmz", "", VectorFormat::Kmz},
      {"a.gpkg", "", VectorFormat::GeoPackage},
      {"a.geojson", "", VectorFormat::GeoJson},
      {"a.parquet", "", VectorFormat::GeoParquet},
      {"a.topojson", "", VectorFormat::TopoJson},
      {"topo.json", R"({"Type":"Topology","objects":{}})", VectorFormat::TopoJson},
      {"fc.json", R"({"type":"FeatureCollection","features":[]})", VectorFormat::GeoJson},
      {"one.json", R"({"TYPE": "Feature"})", VectorFormat::GeoJson},
      {"plain.json", R"({"a": 1})", VectorFormat::GeoJson},       // nothing found: GeoJSON
      {"geom.json", R"({"type":"Point"})", VectorFormat::GeoJson},  // quoted type, no collection: still GeoJSON
      {"late_topo.json", R"({"type":")" + std::string(5000, ' ') + R"(topology"})", VectorFormat::GeoJson},
      {"doc.xml", "<?xml?><KML xmlns='x'>", VectorFormat::Kml},
      {"doc2.xml", "<gpx version='1.1'>", VectorFormat::Gpx},
      {"doc3.xml", "<x xmlns:gml='http://www.opengis.net/gml'>", VectorFormat::Gml},
      {"roads", "", VectorFormat::Shapefile},  // no extension, roads.shp beside it
      {"a.bin", kFgbMagic + "rest", VectorFormat::FlatGeobuf},
      {"patch1", std::string("fgb\x03" "fgb\x01", 8) + "rest", VectorFormat::FlatGeobuf},
      {"a.db", kSqlite + "rest", VectorFormat::GeoPackage},
      {"a.dat", "PAR1....", VectorFormat::GeoParquet},
      {"a.zip", std::string("PK\x03\x04", 4) + "other zip", VectorFormat::Kmz},
      {"noext", "<gml:FeatureCollection>", VectorFormat::Gml},
      {"trace.txt", "<gpx>", VectorFormat::Gpx},
      // JSON documents under other names, by their content as GDAL takes them.
      {"download", R"({"type":"FeatureCollection","features":[]})", VectorFormat::GeoJson},
      {"fc.txt", "\xEF\xBB\xBF\n  {\"type\": \"Feature\", \"geometry\": null}", VectorFormat::GeoJson},
      {"topo.foo", R"({"type":"Topology","objects":{},"arcs":[]})", VectorFormat::TopoJson},
      {"point.txt", R"({"type": "Point", "coordinates": [1, 2]})", VectorFormat::GeoJson},
      {"geometry", R"({"coordinates": [[0, 0], [1, 1]], "type": "LineString"})", VectorFormat::GeoJson},
      {"members", R"({"type":"GeometryCollection","geometries":[]})", VectorFormat::GeoJson},
      {"seq.txt", "\x1E{\"type\":\"Feature\",\"properties\":{},\"geometry\":null}\n", VectorFormat::GeoJson},
  };
  for (const Row& r : rows) {
    auto got = detect(file(r.name, r.content));
    ASSERT_TRUE(got.ok()) << r.name << ": " << got.error().text();
    EXPECT_EQ(got.value(), r.expected) << r.name;
  }
  fs::create_directories(dir_ + "/tiles.gpkg");
  EXPECT_EQ(detect(dir_ + "/tiles.gpkg/").value(), VectorFormat::GeoPackage);  // trailing separator
  // A json file that cannot be opened is GeoJSON too.
  EXPECT_EQ(detect(dir_ + "/missing.json").value(), VectorFormat::GeoJson);
}

TEST_F(VectorRegistry, UnknownFormatCarriesThePath) {
  const std::string paths[] = {
      file("plain.xml", "<root><child/></root>"),
      file("config.txt", R"({"a": 1, "type": "settings"})"),  // a JSON object, but no geodata
      file("shape.txt", R"({"type": "polygon", "sides": 5})"),  // a geometry type without coordinates
      file("a.tab", "!table\n"),
      file("b.pbf", "\x0a\x09OSMHeader"),
      file("patch2", std::string("fgb\x03" "fgb\x02", 8) + "rest"),  // an unknown format revision
      dir_,  // a directory has no content to probe
      dir_ + "/missing.dat",
  };
  for (const std::string& p : paths) {
    auto got = detect(p);
    ASSERT_FALSE(got.ok()) << p;
    EXPECT_EQ(got.error().kind(), GeoError::Kind::UnknownFormat) << p;
    EXPECT_EQ(got.error().text(), "Unknown or unsupported vector format: " + p);
  }
}

TEST_F(VectorRegistry, SignatureAndSniffers) {
  auto sig = read_signature(file("s.bin", "abc"), 16);
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(sig.value(), (std::vector<uint8_t>{'a', 'b', 'c'}));
  auto missing = read_signature(dir_ + "/nope", 16);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), GeoError::Kind::Io);
  EXPECT_EQ(sniff_json(dir_ + "/nope").value(), std::nullopt);
  EXPECT_EQ(sniff_xml(dir_ + "/nope").value(), std::nullopt);
  // Invalid UTF-8 before the marker does not hide it.
  EXPECT_EQ(sniff_xml(file("bad.xml", "\xff\xfa<kml>")).value(), VectorFormat::Kml);
  // UTF-16 is sniffed as text, with or without a byte-order mark, even when
  // the read ends inside a character.
  EXPECT_EQ(sniff_xml(file("le.xml", std::string("\xff\xfe<\0g\0p\0x\0", 10))).value(), VectorFormat::Gpx);
  EXPECT_EQ(sniff_xml(file("be.xml", std::string("\0<\0?\0?\0>\0<\0k\0m\0l\xD8\0", 18))).value(), VectorFormat::Kml);
}

TEST_F(VectorRegistry, ReadsGeoJsonThroughDetection) {
  const std::string p = file("pts.json", R"({"type":"FeatureCollection","features":[
    {"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{"n":1}}]})");
  auto layer = kxvector::read(p);
  ASSERT_TRUE(layer.ok()) << layer.error().text();
  ASSERT_EQ(layer.value().features.size(), 1u);
  EXPECT_EQ(layer.value().features[0].geometry, Geometry::point(1, 2));

  auto not_utf8 = read(VectorFormat::GeoJson, file("bad.geojson", "{\"type\":\"\xff\"}"));
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_EQ(not_utf8.error().kind(), GeoError::Kind::Io);
  auto gone = read(VectorFormat::Gpx, dir_ + "/gone.gpx");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().kind(), GeoError::Kind::Io);
}

TEST_F(VectorRegistry, OsmPbfWriteIsRefusedAndTouchesNothing) {
  const std::string p = file("keep.osm.pbf", "old contents");
  Layer l("x");
  auto w = write(VectorFormat::OsmPbf, l, p);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().kind(), GeoError::Kind::NotImplemented);
  EXPECT_EQ(w.error().message(), "OSM PBF writer is not implemented");
  std::ifstream in(p);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old contents");
  EXPECT_EQ(fs::directory_iterator(dir_)->path(), p);  // no stray temporary file
}

TEST_F(VectorRegistry, FlatGeobufTooShortGivesTheReadersOwnError) {
  // FlatGeobuf too short for a header: the reader's own error.
  auto fgb = read(VectorFormat::FlatGeobuf, file("x.fgb", kFgbMagic));
  ASSERT_FALSE(fgb.ok());
  EXPECT_EQ(fgb.error().kind(), GeoError::Kind::NotFlatGeobuf);
}

}  // namespace
}  // namespace kxvector::vector_format
