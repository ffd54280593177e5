#include "vector_lib/kml/kml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kxvector::kml {
namespace {

std::string doc(const std::string& body) { return "<kml xmlns='http://www.opengis.net/kml/2.2'>" + body + "</kml>"; }
std::string placemark(const std::string& body) { return "<Placemark>" + body + "</Placemark>"; }
std::string data(const std::string& name, const std::string& value) {
  return "<ExtendedData><Data name='" + name + "'><value>" + value + "</value></Data></ExtendedData>";
}

std::string error_of(const std::string& text) {
  auto r = parse_str(text);
  if (r.ok()) return "ok";
  EXPECT_EQ(r.error().kind(), GeoError::Kind::GmlParse);
  return std::to_string(r.error().number()) + ": " + r.error().message();
}

TEST(LibKmlReader, PlacemarksNamesAndCrs) {
  auto layer = parse_str(doc(
      "<Document><name> </name><Folder><Document><name>Roads</name></Document>" + placemark("<name>a</name>") +
      "</Folder><Folder>" + placemark("<name>b</name><Placemark><name>inner</name></Placemark>") + "</Folder></Document>"));
  ASSERT_TRUE(layer.ok()) << layer.error().text();
  const Layer& l = layer.value();
  EXPECT_EQ(l.name, "Roads");
  ASSERT_EQ(l.features.size(), 3u);
  EXPECT_EQ(l.features[2].get(0), FieldValue::text("inner"));
  EXPECT_EQ(l.features[2].fid, 2u);
  EXPECT_EQ(l.crs->epsg, 4326u);
  EXPECT_FALSE(l.crs->wkt);
  EXPECT_FALSE(l.geometry_type);
  auto bare = parse_str("<kml/>");
  EXPECT_EQ(bare.value().name, "layer");
  EXPECT_EQ(bare.value().crs->epsg, 4326u);
}

TEST(LibKmlReader, ExtendedDataPassesAndFieldOrder) {
  auto layer = parse_str(doc(placemark(
      "<description>d</description><name>n</name><ExtendedData>"
      "<Data name='lanes'><value> 2 </value></Data><Data><value>ignored</value></Data>"
      "<Data name='name'><value>from data</value></Data><Data name='novalue'/>"
      "<SchemaData><SimpleData name='s'>schema</SimpleData><SimpleData name='lanes'>3</SimpleData></SchemaData>"
      "<SimpleData name='s'>direct</SimpleData></ExtendedData>")));
  ASSERT_TRUE(layer.ok()) << layer.error().text();
  const Layer& l = layer.value();
  std::vector<std::string> names;
  for (const FieldDef& f : l.schema.fields()) names.push_back(f.name);
  // Document order of first appearance within the placemark, name first.
  EXPECT_EQ(names, (std::vector<std::string>{"name", "description", "lanes", "novalue", "s"}));
  EXPECT_EQ(l.features[0].get(0), FieldValue::text("from data"));
  EXPECT_EQ(l.features[0].get(2), FieldValue::integer(3));
  EXPECT_TRUE(l.features[0].get(3).is_null());
  EXPECT_EQ(l.features[0].get(4), FieldValue::text("direct"));
}

TEST(LibKmlReader, FieldTypesAndValues) {
  struct Case {
    std::vector<const char*> values;
    FieldType type;
  };
  const Case cases[] = {
      {{"0", "1", "2"}, FieldType::Text},
      {{"1.5", "2"}, FieldType::Float},
      {{"yes", "No"}, FieldType::Boolean},
      {{"2024-05-01"}, FieldType::Date},
      {{"2024-05-0x"}, FieldType::Text},
      {{"2024-05-01T10:00:00", "2024-05-01T10:00Z"}, FieldType::DateTime},
      {{"2024-05-01T10"}, FieldType::Text},
      {{"nan", "Infinity", "1e400", "9223372036854775808"}, FieldType::Float},
      {{"-9223372036854775808", "12"}, FieldType::Integer},
      {{"", " "}, FieldType::Text},
  };
  for (const Case& c : cases) {
    std::string pms;
    for (const char* v : c.values) pms += placemark(data("v", v));
    auto layer = parse_str(doc(pms));
    ASSERT_TRUE(layer.ok()) << layer.error().text();
    EXPECT_EQ(layer.value().schema.field(0).field_type, c.type) << c.values[0];
  }
  auto yes_no = parse_str(doc(placemark(data("v", "yes")) + placemark(data("v", "No")) + placemark(data("v", ""))));
  EXPECT_EQ(yes_no.value().features[0].get(0), FieldValue::boolean(true));
  EXPECT_EQ(yes_no.value().features[1].get(0), FieldValue::boolean(false));
  EXPECT_TRUE(yes_no.value().features[2].get(0).is_null());
}

TEST(LibKmlReader, GeometriesAndCoordinates) {
  struct Case {
    const char* xml;
    std::optional<Geometry> expected;
  };
  const Case cases[] = {
      {"<LineString><coordinates>1,2 3,4,5</coordinates></LineString>",
       Geometry::line_string({Coord::xy(1, 2), Coord::xyz(3, 4, 5)})},
      {"<LineString><coordinates>1,2, 1,2,3,4</coordinates></LineString>",
       Geometry::line_string({Coord::xy(1, 2), Coord::xyz(1, 2, 3)})},
      {"<Polygon><outerBoundaryIs><LinearRing><coordinates>0,0 1,0 1,1 0,1</coordinates></LinearRing>"
       "</outerBoundaryIs><innerBoundaryIs><LinearRing><coordinates>0,0 1,1</coordinates></LinearRing>"
       "</innerBoundaryIs><innerBoundaryIs/></Polygon>",
       Geometry::polygon({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1), Coord::xy(0, 1), Coord::xy(0, 0)},
                         {{Coord::xy(0, 0), Coord::xy(1, 1)}})},
      {"<MultiGeometry><Point><coordinates>1,2</coordinates></Point><Point><coordinates>3,4</coordinates></Point>"
       "</MultiGeometry>",
       Geometry(MultiPoint{{Coord::xy(1, 2), Coord::xy(3, 4)}})},
      {"<MultiGeometry><Point><coordinates>1,2</coordinates></Point><LineString><coordinates>3,4</coordinates>"
       "</LineString></MultiGeometry>",
       Geometry(GeometryCollection{{Geometry::point(1, 2), Geometry::line_string({Coord::xy(3, 4)})}})},
      {"<MultiGeometry/>", Geometry(GeometryCollection{})},
      {"<LinearRing><coordinates>0,0 1,0 1,1</coordinates></LinearRing>", std::nullopt},
  };
  for (const Case& c : cases) {
    auto layer = parse_str(doc(placemark(c.xml)));
    ASSERT_TRUE(layer.ok()) << c.xml << ": " << layer.error().text();
    EXPECT_EQ(layer.value().features[0].geometry, c.expected) << c.xml;
  }
  const std::pair<const char*, const char*> errors[] = {
      {"<Point/>", "0: KML Point missing coordinates"},
      {"<Point><coordinates> </coordinates></Point>", "0: KML Point has empty coordinates"},
      {"<LineString/>", "0: KML LineString missing coordinates"},
      {"<Polygon/>", "0: KML Polygon missing outerBoundaryIs"},
      {"<Polygon><outerBoundaryIs/></Polygon>", "0: KML Polygon outerBoundaryIs missing LinearRing"},
      {"<Polygon><outerBoundaryIs><LinearRing/></outerBoundaryIs></Polygon>", "0: KML LinearRing missing coordinates"},
      {"<LineString><coordinates>1</coordinates></LineString>", "0: invalid KML coordinate tuple '1'"},
      {"<LineString><coordinates>a,2</coordinates></LineString>", "0: invalid longitude 'a'"},
      {"<LineString><coordinates>1,b</coordinates></LineString>", "0: invalid latitude 'b'"},
      {"<LineString><coordinates>1,2,c</coordinates></LineString>", "0: invalid elevation 'c'"},
  };
  for (const auto& [xml, message] : errors) EXPECT_EQ(error_of(doc(placemark(xml))), message) << xml;

  auto mixed = parse_str(doc(placemark("<Point><coordinates>1,2</coordinates></Point>") +
                             placemark("<Polygon><outerBoundaryIs><LinearRing><coordinates>0,0 1,0 1,1"
                                       "</coordinates></LinearRing></outerBoundaryIs></Polygon>")));
  EXPECT_EQ(mixed.value().geometry_type, GeometryType::GeometryCollection);

  std::string deep;
  for (size_t i = 0; i <= kMaxGeometryNesting; ++i) deep += "<MultiGeometry>";
  for (size_t i = 0; i <= kMaxGeometryNesting; ++i) deep += "</MultiGeometry>";
  EXPECT_EQ(error_of(doc(placemark(deep))), "0: MultiGeometry nested deeper than 64");
}

TEST(LibKmlReader, ParserFaults) {
  EXPECT_EQ(error_of(""), "0: no root element");
  EXPECT_EQ(error_of("<kml><Document></kml>"), "15: mismatched end tag: expected </Document>");
  EXPECT_EQ(error_of("<!DOCTYPE kml><kml/>"), "20: unclosed tags");
  EXPECT_EQ(error_of("<kml><Placemark x><name a='b>c'/></Placemark></kml>"), "18: unterminated quoted attribute");
}

TEST(LibKmlWriter, RoadsExampleByteForByte) {
  Layer layer("roads");
  layer.add_field(FieldDef("name", FieldType::Text));
  layer.add_field(FieldDef("lanes", FieldType::Integer));
  Feature f;
  f.geometry = Geometry::line_string({Coord::xy(0, 0), Coord::xy(1.5, 2)});
  f.attributes = {FieldValue::text("Main & 1st"), FieldValue::integer(2)};
  layer.push(f);
  EXPECT_EQ(to_string(layer),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
            "  <Document>\n"
            "    <name>roads</name>\n"
            "    <Placemark>\n"
            "      <name>Main &amp; 1st</name>\n"
            "      <ExtendedData>\n"
            "        <Data name=\"lanes\"><value>2</value></Data>\n"
            "      </ExtendedData>\n"
            "      <LineString><coordinates>0,0 1.5,2</coordinates></LineString>\n"
            "    </Placemark>\n"
            "  </Document>\n"
            "</kml>\n");
}

TEST(LibKmlWriter, ValuesRingsAndCollections) {
  Layer layer("A & B");
  layer.add_field(FieldDef("name", FieldType::Text));
  layer.add_field(FieldDef("q\"", FieldType::Blob));
  layer.add_field(FieldDef("f", FieldType::Float));
  layer.add_field(FieldDef("e", FieldType::Text));
  Feature f;
  f.geometry = Geometry(GeometryCollection{
      {Geometry(MultiPoint{{Coord::xyz(1, 2, 0), Coord::xym(3, 4, 9)}}),
       Geometry::polygon({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)})}});
  f.attributes = {FieldValue::text(""), FieldValue::blob({1, 2, 3}), FieldValue::real(2.0),
                  FieldValue::text(std::string("x\x02y", 3))};
  layer.push(f);
  Feature short_values;
  short_values.attributes = {FieldValue::null(), FieldValue::null()};
  layer.push(short_values);
  const std::string text = to_string(layer);
  EXPECT_NE(text.find("<name>A &amp; B</name>"), std::string::npos);
  EXPECT_EQ(text.find("<name></name>"), std::string::npos);
  EXPECT_NE(text.find("<Data name=\"q&quot;\"><value>&lt;blob 3 bytes&gt;</value></Data>"), std::string::npos);
  EXPECT_NE(text.find("<Data name=\"f\"><value>2</value></Data>"), std::string::npos);
  EXPECT_NE(text.find("<Data name=\"e\"><value>xy</value></Data>"), std::string::npos);
  EXPECT_NE(text.find("      <MultiGeometry>\n        <MultiGeometry>\n          <Point><coordinates>1,2,0</coordinates>"
                      "</Point>\n          <Point><coordinates>3,4</coordinates></Point>\n        </MultiGeometry>\n"),
            std::string::npos);
  EXPECT_NE(text.find("<coordinates>0,0 1,0 1,1 0,0</coordinates>"), std::string::npos);
  EXPECT_NE(text.find("    <Placemark>\n    </Placemark>\n"), std::string::npos);

  // The written document reads back with the same geometry and values.
  auto back = parse_str(text);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back.value().name, "A & B");
  EXPECT_EQ(back.value().features[0].get(back.value().schema.field_index("f").value()), FieldValue::integer(2));
}

}  // namespace
}  // namespace kxvector::kml
