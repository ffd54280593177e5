#include <gtest/gtest.h>

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/drivers/vector/kml/kml.h"
#include "core/memory.h"
#include "support/temp_dir.h"

namespace {

namespace kml = gorvex::drivers::kml;
using kxvector::Coord;
using kxvector::FieldDef;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;
using kxvector::Layer;

std::string text(const std::vector<Layer>& layers) {
  auto r = kml::to_string(layers);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? r.value() : std::string();
}

TEST(KmlWriter, DocumentByteExact) {
  Layer l("Bus stops #2");
  l.set_crs_epsg(4326);
  for (auto [n, t] : {std::pair{"Name", FieldType::Text}, {"description", FieldType::Text},
                      {"visibility", FieldType::Integer}, {"tessellate", FieldType::Integer},
                      {"extrude", FieldType::Integer}, {"altitudeMode", FieldType::Text},
                      {"OGR_STYLE", FieldType::Text}, {"count", FieldType::Integer}, {"ok", FieldType::Boolean},
                      {"r", FieldType::Float}, {"raw", FieldType::Blob}, {"TIMESTAMP", FieldType::Text}})
    l.add_field(FieldDef(n, t));
  kxvector::Feature a;
  a.geometry = Geometry::polygon({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)});
  a.attributes = {FieldValue::text("a<b"),  FieldValue::text("d"), FieldValue::integer(-1),
                  FieldValue::integer(-1),  FieldValue::integer(0), FieldValue::null(),
                  FieldValue::text("PEN(c:#00FF007F,w:3.000000px);BRUSH(fc:#FF0000FF)"),
                  FieldValue::integer(7),   FieldValue::boolean(true), FieldValue::real(2.0),
                  FieldValue::blob({1}),    FieldValue::text("2024")};
  l.push(a);
  kxvector::Feature b;
  b.geometry = Geometry::point(Coord::xyz(1.5, 2, 3));
  b.attributes = {FieldValue::null(), FieldValue::null(), FieldValue::integer(1), FieldValue::integer(1),
                  FieldValue::integer(1), FieldValue::text("absolute"), FieldValue::text("@shared")};
  l.push(b);
  EXPECT_EQ(text({l}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
            "<Document id=\"root_doc\">\n"
            "<Document id=\"Bus_stops__2\"><name>Bus stops #2</name>\n"
            "<Schema name=\"Bus_stops__2\" id=\"Bus_stops__2\">\n"
            "\t<SimpleField name=\"count\" type=\"int\"></SimpleField>\n"
            "\t<SimpleField name=\"ok\" type=\"bool\"></SimpleField>\n"
            "\t<SimpleField name=\"r\" type=\"float\"></SimpleField>\n"
            "\t<SimpleField name=\"raw\" type=\"string\"></SimpleField>\n"
            "\t<SimpleField name=\"TIMESTAMP\" type=\"string\"></SimpleField>\n"
            "</Schema>\n"
            "  <Placemark>\n"
            "\t<name>a&lt;b</name>\n"
            "\t<description>d</description>\n"
            "\t<TimeStamp><when>2024</when></TimeStamp>\n"
            "\t<Style><LineStyle><color>7f00ff00</color><width>3</width></LineStyle><PolyStyle><color>ff0000ff"
            "</color></PolyStyle></Style>\n"
            "\t<ExtendedData><SchemaData schemaUrl=\"#Bus_stops__2\">\n"
            "\t\t<SimpleData name=\"count\">7</SimpleData>\n"
            "\t\t<SimpleData name=\"ok\">1</SimpleData>\n"
            "\t\t<SimpleData name=\"r\">2</SimpleData>\n"
            "\t\t<SimpleData name=\"raw\">01</SimpleData>\n"
            "\t\t<SimpleData name=\"TIMESTAMP\">2024</SimpleData>\n"
            "\t</SchemaData></ExtendedData>\n"
            "\t<Polygon><outerBoundaryIs><LinearRing><coordinates>0,0 1,0 1,1 0,0</coordinates></LinearRing>"
            "</outerBoundaryIs></Polygon>\n"
            "  </Placemark>\n"
            "  <Placemark>\n"
            "\t<visibility>1</visibility>\n"
            "\t<styleUrl>#shared</styleUrl>\n"
            "\t<ExtendedData><SchemaData schemaUrl=\"#Bus_stops__2\">\n"
            "\t</SchemaData></ExtendedData>\n"
            "\t<Point><extrude>1</extrude><tessellate>1</tessellate><altitudeMode>absolute</altitudeMode>"
            "<coordinates>1.5,2,3</coordinates></Point>\n"
            "  </Placemark>\n"
            "</Document>\n"
            "</Document>\n"
            "</kml>\n");
}

TEST(KmlWriter, StylesGeometriesAndPlainLayers) {
  Layer l("plain");
  l.add_field(FieldDef("name", FieldType::Text));
  l.add_field(FieldDef("OGR_STYLE", FieldType::Text));
  kxvector::GeometryCollection gc;
  gc.geometries.push_back(kxvector::MultiPoint{{Coord::xy(1, 2), Coord::xy(3, 4)}});
  kxvector::Feature f;
  f.geometry = Geometry(gc);
  f.attributes = {FieldValue::text("n"), FieldValue::text("ident")};
  l.push(f);
  kxvector::Feature g;
  g.geometry = Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 1), Coord::xy(2, 0)});
  g.attributes = {FieldValue::null(), FieldValue::text("")};
  l.push(g);
  const std::string out = text({l});
  EXPECT_EQ(out.find("<Schema"), std::string::npos);
  EXPECT_EQ(out.find("ExtendedData"), std::string::npos);
  EXPECT_NE(out.find("\t<name>n</name>\n\t<styleUrl>ident</styleUrl>\n\t<MultiGeometry><MultiGeometry><Point>"
                     "<coordinates>1,2</coordinates></Point><Point><coordinates>3,4</coordinates></Point>"
                     "</MultiGeometry></MultiGeometry>\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\t<styleUrl></styleUrl>\n\t<LineString><coordinates>0,0 1,1 2,0</coordinates></LineString>\n"),
            std::string::npos)
      << out;
}

TEST(KmlWriter, ProjectedLayersAreWrittenInLonLat) {
  Layer l("m");
  l.set_crs_epsg(3857);
  ASSERT_TRUE(l.add_feature(Geometry::point(0, 0)).ok());
  EXPECT_NE(text({l}).find("<coordinates>0,0</coordinates>"), std::string::npos);
  Layer moved("m");
  moved.set_crs_epsg(3857);
  ASSERT_TRUE(moved.add_feature(Geometry::point(20037508.342789244, 0)).ok());
  EXPECT_NE(text({moved}).find("<coordinates>180"), std::string::npos) << text({moved});
  Layer none("n");
  ASSERT_TRUE(none.add_feature(Geometry::point(500000, 4000000)).ok());
  EXPECT_NE(text({none}).find("<coordinates>500000,4000000</coordinates>"), std::string::npos);
}

TEST(KmlWriter, WriteThenReadKeepsLayersFieldsAndStyles) {
  std::vector<Layer> layers;
  for (const char* name : {"roads", "roads"}) {
    Layer l(name);
    l.set_crs_epsg(4326);
    l.add_field(FieldDef("Name", FieldType::Text));
    l.add_field(FieldDef("lanes", FieldType::Integer));
    l.add_field(FieldDef("OGR_STYLE", FieldType::Text));
    ASSERT_TRUE(l.add_feature(Geometry::line_string({Coord::xy(1, 2), Coord::xy(3, 4)}),
                              {{"Name", FieldValue::text("main")},
                               {"lanes", FieldValue::integer(2)},
                               {"OGR_STYLE", FieldValue::text("PEN(c:#FF0000FF,w:2.000000px)")}})
                    .ok());
    layers.push_back(std::move(l));
  }
  gorvex_test::TempDir dir;
  const std::string path = dir.file("out.kml");
  ASSERT_TRUE(kml::write(layers, path).ok());
  auto back = kml::read(path);
  ASSERT_TRUE(back.ok()) << back.error().text();
  ASSERT_EQ(back.value().size(), 2u);
  EXPECT_EQ(back.value()[0].name, "roads");
  EXPECT_EQ(back.value()[1].name, "roads (2)");
  const Layer& r = back.value()[0];
  ASSERT_EQ(r.features.size(), 1u);
  EXPECT_EQ(r.features[0].geometry, layers[0].features[0].geometry);
  EXPECT_EQ(r.features[0].get(*r.schema.field_index("Name")), FieldValue::text("main"));
  EXPECT_EQ(r.features[0].get(*r.schema.field_index("lanes")), FieldValue::integer(2));
  EXPECT_EQ(r.features[0].get(*r.schema.field_index("OGR_STYLE")), FieldValue::text("PEN(c:#FF0000FF,w:2.000000px)"));
}

// --- KMZ ---------------------------------------------------------------------

std::string zipped(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const auto& [n, t] : entries) files.emplace_back(n, std::vector<uint8_t>(t.begin(), t.end()));
  auto r = gorvex::memory::native::zip_entries(files);
  EXPECT_TRUE(r.ok());
  return r.ok() ? std::string(r.value().begin(), r.value().end()) : std::string();
}

std::vector<std::string> layer_names(const std::vector<Layer>& layers) {
  std::vector<std::string> out;
  for (const Layer& l : layers) out.push_back(l.name + ":" + std::to_string(l.features.size()));
  return out;
}

TEST(Kmz, MainDocumentChoice) {
  const std::string one = "<kml><Document><name>one</name><Placemark/></Document></kml>";
  const std::string two = "<kml><Document><name>two</name><Placemark/></Document></kml>";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"only entry in a folder, upper case", {{"img.png", "x"}, {"sub/Main.KML", one}}, "one:1"},
      {"DOC.KML wins over an earlier entry", {{"a.kml", one}, {"DOC.KML", two}}, "two:1"},
      {"doc.kml only at the top", {{"sub/doc.kml", one}, {"b.kml", two}}, "one:1"},
  };
  for (const Case& c : cases) {
    auto r = kml::parse_kmz(zipped(c.entries), "arch");
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().text();
    EXPECT_EQ(layer_names(r.value()), std::vector<std::string>{c.want}) << c.what;
  }
  auto none = kml::parse_kmz(zipped({{"a.txt", "x"}}), "arch");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "the KMZ archive holds no KML document");
  auto junk = kml::parse_kmz("not a zip at all", "arch");
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error().kind(), gorvex::Error::Kind::InvalidData);
  EXPECT_TRUE(junk.error().text().starts_with("zip: ")) << junk.error().text();
}

TEST(Kmz, NetworkLinksReadEntriesOfTheArchiveOnly) {
  gorvex_test::TempDir dir;
  dir.write("outside.kml", "<kml><Placemark/></kml>");
  const std::string doc =
      "<kml><Document><name>main</name><Placemark/>"
      "<NetworkLink><name>Roads</name><Link><href>./layers/roads.kml</href></Link></NetworkLink>"
      "<NetworkLink><Url><href>layers/roads.kml</href></Url></NetworkLink>"
      "<NetworkLink><Link><href>../outside.kml</href></Link></NetworkLink>"
      "<NetworkLink><Link><href>" + dir.file("outside.kml") + "</href></Link></NetworkLink>"
      "<NetworkLink><Link><href>http://example.com/x.kml</href></Link></NetworkLink>"
      "<NetworkLink><Link><href></href></Link></NetworkLink>"
      "</Document></kml>";
  const std::string roads =
      "<kml><Document><Folder><name>f</name><Placemark/><Placemark/></Folder>"
      "<NetworkLink><Link><href>doc.kml</href></Link></NetworkLink></Document></kml>";
  auto r = kml::parse_kmz(zipped({{"doc.kml", doc}, {"layers/roads.kml", roads}}), "arch");
  ASSERT_TRUE(r.ok()) << r.error().text();
  // The linked document's top Document is a layer, named by the link
  // (then by the entry's stem); its own links are not followed.
  EXPECT_EQ(layer_names(r.value()), (std::vector<std::string>{"main:1", "Roads:0", "f:2", "roads:0", "f:2"}));
}

TEST(Kmz, WrittenArchive) {
  std::vector<Layer> layers;
  for (int i = 0; i < 2; ++i) {
    Layer l("Bus stops #2");
    l.set_crs_epsg(4326);
    l.add_field(FieldDef("Name", FieldType::Text));
    ASSERT_TRUE(l.add_feature(Geometry::point(i, i), {{"Name", FieldValue::text("s" + std::to_string(i))}}).ok());
    layers.push_back(std::move(l));
  }
  auto entries = kml::kmz_entries(layers);
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries.value().size(), 3u);
  EXPECT_EQ(entries.value()[0].first, "doc.kml");
  EXPECT_EQ(entries.value()[1].first, "layers/Bus_stops__2.kml");
  EXPECT_EQ(entries.value()[2].first, "layers/Bus_stops__2_2.kml");
  EXPECT_EQ(entries.value()[0].second,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
            "<Document id=\"root_doc\">\n"
            "  <NetworkLink><name>Bus stops #2</name><Link><href>layers/Bus_stops__2.kml</href></Link></NetworkLink>\n"
            "  <NetworkLink><name>Bus stops #2</name><Link><href>layers/Bus_stops__2_2.kml</href></Link>"
            "</NetworkLink>\n"
            "</Document>\n</kml>\n");
  EXPECT_EQ(entries.value()[1].second,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
            "<Document id=\"Bus_stops__2\">\n<name>Bus stops #2</name>\n"
            "  <Placemark>\n\t<name>s0</name>\n\t<Point><coordinates>0,0</coordinates></Point>\n  </Placemark>\n"
            "</Document>\n</kml>\n");

  gorvex_test::TempDir dir;
  const std::string path = dir.file("out.kmz");
  ASSERT_TRUE(kml::write_kmz(layers, path).ok());
  auto back = kml::read_kmz(path);
  ASSERT_TRUE(back.ok()) << back.error().text();
  // Each linked document's top Document is its layer; the link names them.
  EXPECT_EQ(layer_names(back.value()), (std::vector<std::string>{"Bus stops #2:1", "Bus stops #2:1"}));
}

TEST(Kmz, EntriesAreInflatedOnlyUpToTheirDeclaredSize) {
  // An entry whose local and central headers declare fewer bytes than its
  // data inflates to: the read stops at the declared size and fails.
  const std::string doc = "<kml><Placemark><name>" + std::string(5000, 'a') + "</name></Placemark></kml>";
  std::string z = zipped({{"doc.kml", doc}});
  const uint32_t declared = 100;
  auto patch = [&](size_t at) {
    for (int i = 0; i < 4; ++i) z[at + i] = static_cast<char>((declared >> (8 * i)) & 0xFF);
  };
  patch(22);  // local header: uncompressed size
  const size_t central = z.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(central, std::string::npos);
  patch(central + 24);  // central directory: uncompressed size
  auto r = kml::parse_kmz(z, "arch");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "zip: entry 'doc.kml' holds more data than its declared size");
}

}  // namespace
