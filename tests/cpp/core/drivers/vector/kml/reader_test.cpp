#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/drivers/vector/kml/kml.h"
#include "support/temp_dir.h"

namespace {

namespace kml = gorvex::drivers::kml;
using kxvector::Coord;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;
using kxvector::Layer;

std::vector<Layer> read(const std::string& body, bool linked = false) {
  auto r = kml::parse_with("<?xml version=\"1.0\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\">" + body + "</kml>",
                           "stem", linked);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : std::vector<Layer>{};
}

std::vector<std::string> names(const std::vector<Layer>& layers) {
  std::vector<std::string> out;
  for (const Layer& l : layers) out.push_back(l.name + ":" + std::to_string(l.features.size()));
  return out;
}

const FieldValue& value(const Layer& l, size_t feature, const std::string& field) {
  const auto i = l.schema.field_index(field);
  static const FieldValue null;
  EXPECT_TRUE(i.has_value()) << field;
  return i ? l.features.at(feature).get(*i) : null;
}

std::vector<std::string> field_names(const Layer& l) {
  std::vector<std::string> out;
  for (size_t i = 0; i < l.schema.size(); ++i) out.push_back(l.schema.field(i).name);
  return out;
}

TEST(KmlReader, ContainersBecomeLayers) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> want;
  };
  const std::string pm = "<Placemark/>";
  const std::vector<Case> cases = {
      {"bare placemarks", pm + pm, {"stem:2"}},
      {"nothing at all", "", {"stem:0"}},
      {"document and folder", "<Document><name> Roads </name>" + pm + pm + "<Folder><name>F</name>" + pm +
                                  "</Folder></Document>",
       {"Roads:2", "F:1"}},
      {"document without name", "<Document>" + pm + "</Document>", {"stem:1"}},
      {"document of folders only", "<Document><Folder><name>a</name>" + pm + "</Folder><Folder/></Document>",
       {"a:1", "Folder:0"}},
      {"second document ignored", "<Document><name>one</name>" + pm + "</Document><Document><name>two</name>" + pm +
                                      "</Document>",
       {"one:1"}},
      {"same names numbered", "<Document><Folder><name>x</name></Folder><Folder><name>x</name></Folder>"
                              "<Folder><name>x</name></Folder><Folder><name>x (2)</name></Folder></Document>",
       {"x:0", "x (2):0", "x (3):0", "x (2) (2):0"}},
      {"nested folders in pre-order", "<Folder><name>top</name><Folder><name>a</name><Folder><name>b</name>" + pm +
                                          "</Folder></Folder><Folder><name>c</name></Folder></Folder>",
       {"a:0", "b:1", "c:0"}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(read(c.body)), c.want) << c.what;
  // A linked document's top container is a layer even without placemarks.
  EXPECT_EQ(names(read("<Document><name>d</name><Folder><name>f</name>" + pm + "</Folder></Document>", true)),
            (std::vector<std::string>{"d:0", "f:1"}));
}

TEST(KmlReader, FixedFields) {
  const auto layers = read(
      "<Document><Placemark id=\"p1\"><name> A </name><description></description>"
      "<TimeStamp><when>2024-01-02T03:04:05Z</when></TimeStamp><TimeSpan><begin>2020</begin><end> </end></TimeSpan>"
      "<Point><extrude>1</extrude><altitudeMode>absolute</altitudeMode><coordinates>1,2,3</coordinates></Point>"
      "</Placemark>"
      "<Placemark><visibility>0</visibility><LineString><tessellate>1</tessellate><coordinates>0,0 1,1"
      "</coordinates></LineString></Placemark>"
      "<Placemark id=\"\"><name>none</name></Placemark>"
      "<Placemark><MultiGeometry><Point><tessellate>12.7</tessellate><coordinates>1,1</coordinates></Point>"
      "</MultiGeometry></Placemark>"
      "<GroundOverlay><drawOrder>3</drawOrder><Icon><href>img.png</href></Icon><altitudeMode>clampToGround"
      "</altitudeMode><LatLonBox><north>10</north><south>0</south><east>20</east><west>5</west><rotation>9"
      "</rotation></LatLonBox></GroundOverlay>"
      "<GroundOverlay><LatLonBox><north>10</north><south>0</south><east>20</east></LatLonBox></GroundOverlay>"
      "<GroundOverlay><LatLonBox><north>1</north><south>0</south><east>1</east><west>0</west></LatLonBox>"
      "<gx:LatLonQuad><coordinates>0,0 1,0 1,1 0,0</coordinates></gx:LatLonQuad></GroundOverlay>"
      "</Document>");
  ASSERT_EQ(layers.size(), 1u);
  const Layer& l = layers[0];
  EXPECT_EQ(field_names(l), (std::vector<std::string>{"id", "Name", "description", "timestamp", "begin", "end",
                                                      "altitudeMode", "tessellate", "extrude", "visibility",
                                                      "drawOrder", "icon"}));
  ASSERT_TRUE(l.crs);
  EXPECT_EQ(l.crs->epsg, 4326u);
  EXPECT_EQ(value(l, 0, "id"), FieldValue::text("p1"));
  EXPECT_EQ(value(l, 0, "Name"), FieldValue::text(" A "));  // a text keeps its blanks, as GDAL reads it
  EXPECT_EQ(value(l, 0, "description"), FieldValue::text(""));
  EXPECT_EQ(value(l, 0, "timestamp"), FieldValue::date_time("2024-01-02T03:04:05Z"));
  EXPECT_EQ(value(l, 0, "begin"), FieldValue::date_time("2020"));
  EXPECT_TRUE(value(l, 0, "end").is_null());
  EXPECT_EQ(value(l, 0, "altitudeMode"), FieldValue::text("absolute"));
  EXPECT_EQ(value(l, 0, "extrude"), FieldValue::integer(1));
  EXPECT_EQ(value(l, 0, "tessellate"), FieldValue::integer(-1));
  EXPECT_EQ(value(l, 0, "visibility"), FieldValue::integer(-1));
  EXPECT_EQ(l.features[0].geometry, Geometry::point(Coord::xyz(1, 2, 3)));
  EXPECT_EQ(value(l, 1, "visibility"), FieldValue::integer(0));
  EXPECT_EQ(value(l, 1, "tessellate"), FieldValue::integer(1));
  EXPECT_EQ(value(l, 1, "extrude"), FieldValue::integer(0));
  EXPECT_TRUE(value(l, 1, "id").is_null());
  EXPECT_EQ(value(l, 2, "id"), FieldValue::text(""));
  EXPECT_TRUE(value(l, 2, "tessellate").is_null());
  EXPECT_TRUE(value(l, 2, "extrude").is_null());
  EXPECT_FALSE(l.features[2].geometry);
  EXPECT_EQ(value(l, 3, "tessellate"), FieldValue::integer(12));
  EXPECT_EQ(l.features[3].geometry, Geometry(kxvector::MultiPoint{{Coord::xy(1, 1)}}));
  EXPECT_EQ(value(l, 4, "drawOrder"), FieldValue::integer(3));
  EXPECT_EQ(value(l, 4, "icon"), FieldValue::text("img.png"));
  EXPECT_EQ(value(l, 4, "altitudeMode"), FieldValue::text("clampToGround"));
  EXPECT_TRUE(value(l, 4, "tessellate").is_null());
  EXPECT_EQ(l.features[4].geometry,
            Geometry::polygon({Coord::xy(5, 0), Coord::xy(20, 0), Coord::xy(20, 10), Coord::xy(5, 10)}));
  EXPECT_FALSE(l.features[5].geometry);
  // A LatLonQuad wins over the box and keeps its closing coordinate.
  EXPECT_EQ(l.features[6].geometry,
            Geometry::polygon({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1), Coord::xy(0, 0)}));
  for (size_t i = 0; i < l.features.size(); ++i) EXPECT_EQ(l.features[i].fid, i);
}

TEST(KmlReader, Geometries) {
  struct Case {
    const char* what;
    std::string xml;
    std::optional<Geometry> want;
  };
  const std::vector<Case> cases = {
      {"spaces after commas", "<LineString><coordinates>10, 20, 30 11,21 a,b ,,5,6</coordinates></LineString>",
       Geometry::line_string({Coord::xyz(10, 20, 30), Coord::xy(11, 21), Coord::xy(5, 6)})},
      {"spaces around commas", "<Point><coordinates> 1.5 , 2.5 </coordinates></Point>", Geometry::point(1.5, 2.5)},
      {"bad z kept without z", "<Point><coordinates>1,2,x</coordinates></Point>", Geometry::point(1, 2)},
      {"point without coordinates", "<Point><coordinates>x</coordinates></Point>", std::nullopt},
      {"closed ring opened",
       "<Polygon><outerBoundaryIs><LinearRing><coordinates>0,0 1,0 1,1 0,0</coordinates></LinearRing>"
       "</outerBoundaryIs><innerBoundaryIs/><innerBoundaryIs><LinearRing><coordinates>0.1,0.1 0.2,0.1 0.2,0.2"
       "</coordinates></LinearRing></innerBoundaryIs></Polygon>",
       Geometry::polygon({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)},
                         {{Coord::xy(0.1, 0.1), Coord::xy(0.2, 0.1), Coord::xy(0.2, 0.2)}})},
      // The empty polygon, as KML readers read a polygon without a boundary.
      {"polygon without outer ring", "<Polygon><outerBoundaryIs/></Polygon>", Geometry(kxvector::Polygon{})},
      {"polygon without boundaries", "<Polygon></Polygon>", Geometry(kxvector::Polygon{})},
      {"two points", "<MultiGeometry><Point><coordinates>1,2</coordinates></Point><Point><coordinates>3,4"
                     "</coordinates></Point></MultiGeometry>",
       Geometry(kxvector::MultiPoint{{Coord::xy(1, 2), Coord::xy(3, 4)}})},
      {"empty multi", "<MultiGeometry><Point/></MultiGeometry>", Geometry(kxvector::GeometryCollection{})},
      {"track", "<gx:Track><when>t</when><gx:coord>1 2 3</gx:coord><gx:coord>4 5</gx:coord><gx:coord>6</gx:coord>"
                "</gx:Track>",
       Geometry::line_string({Coord::xyz(1, 2, 3), Coord::xy(4, 5)})},
      {"multitrack", "<gx:MultiTrack><gx:Track><gx:coord>1 2</gx:coord></gx:Track><gx:Track/></gx:MultiTrack>",
       Geometry(kxvector::MultiLineString{{{Coord::xy(1, 2)}, {}}})},
  };
  for (const Case& c : cases) {
    auto e = gorvex::xml::parse(c.xml);
    ASSERT_TRUE(e.ok()) << c.what;
    EXPECT_EQ(kml::geometry(e.value().root()), c.want) << c.what;
  }
  auto mixed = gorvex::xml::parse("<MultiGeometry><Point><coordinates>1,2</coordinates></Point><LineString>"
                                  "<coordinates>0,0 1,1</coordinates></LineString></MultiGeometry>");
  ASSERT_TRUE(mixed.ok());
  kxvector::GeometryCollection gc;
  gc.geometries = {Geometry::point(1, 2), Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 1)})};
  EXPECT_EQ(kml::geometry(mixed.value().root()), Geometry(gc));
}

TEST(KmlReader, ExtendedDataFields) {
  const auto layers = read(
      "<Document><Schema name=\"s\" id=\"sid\"><SimpleField name=\"d\" type=\"double\"/><SimpleField name=\"n\" "
      "type=\"INT\"/><SimpleField name=\"t\"/></Schema>"
      "<Placemark><ExtendedData><Data name=\"t\"><value>first</value></Data><SchemaData schemaUrl=\"#sid\">"
      "<SimpleData name=\"d\">2.5</SimpleData><SimpleData name=\"n\">3.9</SimpleData><SimpleData name=\"t\">x"
      "</SimpleData></SchemaData><Data name=\"description\"><value>d2</value></Data><Data name=\"Description\">"
      "<value>d3</value></Data><Data name=\"name\"><value> v </value></Data><Data name=\"novalue\"/></ExtendedData>"
      "</Placemark>"
      "<Placemark><ExtendedData><SchemaData schemaUrl=\"s\"><SimpleData name=\"n\">n/a</SimpleData>"
      "<SimpleData name=\"d\"></SimpleData><SimpleData name=\"t\"></SimpleData></SchemaData></ExtendedData>"
      "<ExtendedData><Data name=\"late\"><value>1</value></Data></ExtendedData></Placemark>"
      "</Document>");
  ASSERT_EQ(layers.size(), 1u);
  const Layer& l = layers[0];
  const auto all = field_names(l);
  EXPECT_EQ(std::vector<std::string>(all.begin() + 12, all.end()),
            (std::vector<std::string>{"d", "n", "t", "description2", "Description3", "name2", "novalue"}));
  EXPECT_EQ(l.schema.field(*l.schema.field_index("t")).field_type, FieldType::Text);
  EXPECT_EQ(l.schema.field(*l.schema.field_index("d")).field_type, FieldType::Float);
  EXPECT_EQ(l.schema.field(*l.schema.field_index("n")).field_type, FieldType::Integer);
  EXPECT_EQ(value(l, 0, "d"), FieldValue::real(2.5));
  EXPECT_EQ(value(l, 0, "n"), FieldValue::integer(3));
  EXPECT_EQ(value(l, 0, "t"), FieldValue::text("first"));  // Data comes after SchemaData
  EXPECT_EQ(value(l, 0, "description2"), FieldValue::text("d2"));
  EXPECT_EQ(value(l, 0, "Description3"), FieldValue::text("d3"));
  EXPECT_EQ(value(l, 0, "name2"), FieldValue::text(" v "));  // a Data value too; SimpleData is trimmed
  EXPECT_TRUE(value(l, 0, "novalue").is_null());
  EXPECT_TRUE(value(l, 1, "n").is_null());
  EXPECT_TRUE(value(l, 1, "d").is_null());
  EXPECT_EQ(value(l, 1, "t"), FieldValue::text(""));
  EXPECT_FALSE(l.schema.field_index("late"));
}

TEST(KmlReader, StylesBecomeOgrStyle) {
  const auto layers = read(
      "<Document><Style id=\"s\"><LineStyle><color>7f00ff00</color><width>3</width></LineStyle><PolyStyle><color>"
      "ff0000ff</color></PolyStyle></Style><Placemark><styleUrl>#s</styleUrl></Placemark><Placemark><styleUrl>"
      "#missing</styleUrl></Placemark><Placemark/><Folder><name>plain</name><Placemark/></Folder></Document>");
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(value(layers[0], 0, "OGR_STYLE"), FieldValue::text("PEN(c:#00FF007F,w:3.000000px);BRUSH(fc:#FF0000FF)"));
  EXPECT_EQ(value(layers[0], 1, "OGR_STYLE"), FieldValue::text("@missing"));
  EXPECT_TRUE(value(layers[0], 2, "OGR_STYLE").is_null());
  EXPECT_FALSE(layers[1].schema.field_index("OGR_STYLE"));
}

TEST(KmlReader, FileErrors) {
  gorvex_test::TempDir dir;
  auto missing = kml::read(dir.file("none.kml"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), gorvex::Error::Kind::Io);
  auto bad = kml::read(dir.write("bad.kml", "<kml></kml></x>"));
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().text().starts_with("XML: ")) << bad.error().text();
  auto ok = kml::read(dir.write("My File.kml", "<kml><Placemark/></kml>"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value()[0].name, "My File");
}

}  // namespace
