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

std::vector<std::string> field_names(const Layer& l) {
  std::vector<std::string> names;
  for (const FieldDef& f : l.schema.fields()) names.push_back(f.name);
  return names;
}

const std::vector<std::string> kFixed = {"id",         "Name",    "description", "timestamp", "begin",     "end",
                                         "altitudeMode", "tessellate", "extrude", "visibility", "drawOrder", "icon"};

std::vector<std::string> fixed_and(std::vector<std::string> data) {
  std::vector<std::string> out = kFixed;
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A layer per Document or Folder holding features, in document order; the
// top Document only when it holds some itself.
TEST(LibKmlReader, ContainersAreLayers) {
  const std::string text = doc(
      "<Document><name> </name><Folder><Document><name>Roads</name></Document>" + placemark("<name>a</name>") +
      "</Folder><Folder>" + placemark("<name>b</name><Placemark><name>inner</name></Placemark>") +
      "</Folder><Folder><name>Roads</name>" + placemark("") + "</Folder></Document>");
  auto layers = parse_layers(text);
  ASSERT_TRUE(layers.ok()) << layers.error().text();
  std::vector<std::pair<std::string, size_t>> got;
  for (const Layer& l : layers.value()) {
    got.emplace_back(l.name, l.features.size());
    EXPECT_EQ(field_names(l), kFixed);
    EXPECT_EQ(l.crs->epsg, 4326u);
    EXPECT_FALSE(l.crs->wkt);
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, size_t>>{
                     {"Folder", 1}, {"Roads", 0}, {"Folder (2)", 1}, {"Roads (2)", 1}}));
  EXPECT_EQ(layers.value()[2].features[0].get(1), FieldValue::text("b"));

  // One layer: the first with features.
  EXPECT_EQ(parse_str(text).value().name, "Folder");
  // Features of a top Document are its layer; outside any container, the
  // default name's.
  auto top = parse_layers(doc("<Document><name>Top</name>" + placemark("") + "<Folder/></Document>"));
  ASSERT_EQ(top.value().size(), 2u);
  EXPECT_EQ(top.value()[0].name, "Top");
  auto bare = parse_layers(doc(placemark("") + placemark("")), "stem");
  ASSERT_EQ(bare.value().size(), 1u);
  EXPECT_EQ(bare.value()[0].name, "stem");
  EXPECT_EQ(bare.value()[0].features[1].fid, 1u);
  auto empty = parse_str("<kml/>");
  EXPECT_EQ(empty.value().name, "layer");
  EXPECT_EQ(empty.value().crs->epsg, 4326u);
  EXPECT_EQ(field_names(empty.value()), kFixed);
}

// The fixed fields from their KML elements, with the defaults other readers
// give a Placemark with a geometry; a name keeps the blanks around it.
TEST(LibKmlReader, FixedFields) {
  auto layer = parse_str(doc(
      "<Placemark id='p1'><name> A </name><description>d</description><visibility>0</visibility>"
      "<TimeStamp><when>2024-05-01T10:00:00Z</when></TimeStamp><TimeSpan><begin>2024</begin><end>2025</end></TimeSpan>"
      "<MultiGeometry><Point><extrude>1</extrude><altitudeMode>absolute</altitudeMode><coordinates>1,2</coordinates>"
      "</Point></MultiGeometry></Placemark>" +
      placemark("<name></name><Point><coordinates>1,2</coordinates></Point>") + placemark("") +
      "<GroundOverlay><drawOrder>3</drawOrder><Icon><href>a.png</href></Icon><LatLonBox><north>2</north>"
      "<south>1</south><east>4</east><west>3</west></LatLonBox></GroundOverlay>"));
  ASSERT_TRUE(layer.ok()) << layer.error().text();
  const Layer& l = layer.value();
  ASSERT_EQ(l.features.size(), 4u);
  const FieldValue null = FieldValue::null();
  EXPECT_EQ(l.features[0].attributes,
            (std::vector<FieldValue>{FieldValue::text("p1"), FieldValue::text(" A "), FieldValue::text("d"),
                                     FieldValue::date_time("2024-05-01T10:00:00Z"), FieldValue::date_time("2024"),
                                     FieldValue::date_time("2025"), FieldValue::text("absolute"),
                                     FieldValue::integer(-1), FieldValue::integer(1), FieldValue::integer(0), null,
                                     null}));
  EXPECT_EQ(l.features[1].attributes,
            (std::vector<FieldValue>{null, FieldValue::text(""), null, null, null, null, null, FieldValue::integer(-1),
                                     FieldValue::integer(0), FieldValue::integer(-1), null, null}));
  EXPECT_EQ(l.features[2].attributes,
            (std::vector<FieldValue>{null, null, null, null, null, null, null, null, null, FieldValue::integer(-1),
                                     null, null}));
  EXPECT_FALSE(l.features[2].geometry);
  EXPECT_EQ(l.features[3].get(10), FieldValue::integer(3));
  EXPECT_EQ(l.features[3].get(11), FieldValue::text("a.png"));
  EXPECT_EQ(l.features[3].geometry,
            Geometry::polygon({Coord::xy(3, 1), Coord::xy(4, 1), Coord::xy(4, 2), Coord::xy(3, 2), Coord::xy(3, 1)}));
}

// Styles become the feature-style field after the data, read as the core's
// KML driver reads them: inline, shared by id, through a StyleMap.
TEST(LibKmlReader, StylesAsFeatureStyleField) {
  auto layer = parse_str(doc(
      "<Document><Style id='red'><LineStyle><color>ff0000ff</color><width>2</width></LineStyle></Style>"
      "<StyleMap id='m'><Pair><key>normal</key><styleUrl>#red</styleUrl></Pair></StyleMap>" +
      placemark("<Style><PolyStyle><color>7f00ff00</color></PolyStyle></Style>" + data("v", "1")) +
      placemark("<styleUrl>#m</styleUrl>") + placemark("<styleUrl>#gone</styleUrl>") + placemark("") +
      "</Document>"));
  ASSERT_TRUE(layer.ok()) << layer.error().text();
  const Layer& l = layer.value();
  EXPECT_EQ(field_names(l), fixed_and({"v", "OGR_STYLE"}));
  std::vector<FieldValue> styles;
  for (const Feature& f : l.features) styles.push_back(f.get(13));
  EXPECT_EQ(styles, (std::vector<FieldValue>{FieldValue::text("BRUSH(fc:#00FF007F)"),
                                             FieldValue::text("PEN(c:#FF0000FF,w:2.000000px)"),
                                             FieldValue::text("@gone"), FieldValue::null()}));
  // Without any style there is no such field.
  EXPECT_FALSE(parse_str(doc(placemark(""))).value().schema.field_index("OGR_STYLE"));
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
  // SchemaData before Data, each in document order; a name met before in
  // any letter case is numbered.
  EXPECT_EQ(field_names(l), fixed_and({"s", "lanes", "name2", "novalue"}));
  EXPECT_EQ(l.features[0].get(1), FieldValue::text("n"));
  EXPECT_EQ(l.features[0].get(12), FieldValue::text("schema"));
  EXPECT_EQ(l.features[0].get(13), FieldValue::integer(2));  // Data after SchemaData
  EXPECT_EQ(l.features[0].get(14), FieldValue::text("from data"));
  EXPECT_TRUE(l.features[0].get(15).is_null());
}

// Declared SimpleField types hold over the values; undeclared data is typed
// by its values.
TEST(LibKmlReader, SchemaTypesAndValueTyping) {
  auto layer = parse_str(doc(
      "<Document><Schema name='t' id='t_id'><SimpleField name='pop' type='string'/>"
      "<SimpleField name='area' type='double'/><SimpleField name='n' type='int'/>"
      "<SimpleField name='ok' type='bool'/><SimpleField name='unused' type='float'/></Schema>" +
      placemark("<ExtendedData><SchemaData schemaUrl='#t_id'><SimpleData name='pop'>5000000123</SimpleData>"
                "<SimpleData name='area'>906.5</SimpleData><SimpleData name='n'>2.5</SimpleData>"
                "<SimpleData name='ok'>1</SimpleData><SimpleData name='extra'>12</SimpleData>"
                "</SchemaData></ExtendedData>") +
      placemark("<ExtendedData><SchemaData schemaUrl='t'><SimpleData name='n'>x</SimpleData>"
                "<SimpleData name='extra'>2024-01-01</SimpleData></SchemaData></ExtendedData>") +
      "</Document>"));
  ASSERT_TRUE(layer.ok()) << layer.error().text();
  const Layer& l = layer.value();
  EXPECT_EQ(field_names(l), fixed_and({"pop", "area", "n", "ok", "unused", "extra"}));
  const std::vector<FieldType> types = {FieldType::Text, FieldType::Float,   FieldType::Integer,
                                        FieldType::Integer, FieldType::Float, FieldType::Text};
  for (size_t k = 0; k < types.size(); ++k) EXPECT_EQ(l.schema.field(12 + k).field_type, types[k]) << k;
  const auto& a = l.features[0].attributes;
  EXPECT_EQ(std::vector<FieldValue>(a.begin() + 12, a.end()),
            (std::vector<FieldValue>{FieldValue::text("5000000123"), FieldValue::real(906.5), FieldValue::integer(2),
                                     FieldValue::integer(1), FieldValue::null(), FieldValue::text("12")}));
  // A value its declared type cannot hold is no value.
  EXPECT_TRUE(l.features[1].get(14).is_null());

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
    auto typed = parse_str(doc(pms));
    ASSERT_TRUE(typed.ok()) << typed.error().text();
    EXPECT_EQ(typed.value().schema.field(12).field_type, c.type) << c.values[0];
  }
  auto yes_no = parse_str(doc(placemark(data("v", "yes")) + placemark(data("v", "No")) + placemark(data("v", ""))));
  EXPECT_EQ(yes_no.value().features[0].get(12), FieldValue::boolean(true));
  EXPECT_EQ(yes_no.value().features[1].get(12), FieldValue::boolean(false));
  EXPECT_TRUE(yes_no.value().features[2].get(12).is_null());
}

TEST(LibKmlReader, GeometriesAndCoordinates) {
  struct Case {
    const char* xml;
    std::optional<Geometry> expected;
  };
  const Case cases[] = {
      {"<LineString><coordinates>1,2 3,4,5</coordinates></LineString>",
       Geometry::line_string({Coord::xy(1, 2), Coord::xyz(3, 4, 5)})},
      // White space beside a comma belongs to it: one tuple, its first three values.
      {"<LineString><coordinates>1.5 , 2.5 3, 4 ,5</coordinates></LineString>",
       Geometry::line_string({Coord::xy(1.5, 2.5), Coord::xyz(3, 4, 5)})},
      {"<LinearRing><coordinates>0,0 1,0 1,1</coordinates></LinearRing>",
       Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)})},
      {"<Track><coord>1 2 3</coord><coord>4 5</coord></Track>",
       Geometry::line_string({Coord::xyz(1, 2, 3), Coord::xy(4, 5)})},
      {"<MultiTrack><Track><coord>1 2</coord><coord>4 5</coord></Track></MultiTrack>",
       Geometry(MultiLineString{{{Coord::xy(1, 2), Coord::xy(4, 5)}}})},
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
  EXPECT_EQ(mixed.value().features[1].geometry->type(), GeometryType::Polygon);

  std::string deep;
  for (size_t i = 0; i <= kMaxGeometryNesting; ++i) deep += "<MultiGeometry>";
  for (size_t i = 0; i <= kMaxGeometryNesting; ++i) deep += "</MultiGeometry>";
  EXPECT_EQ(error_of(doc(placemark(deep))), "0: MultiGeometry nested deeper than 64");
}

TEST(LibKmlReader, ParserFaults) {
  EXPECT_EQ(error_of(""), "0: no root element");
  EXPECT_EQ(error_of("<kml><Document></kml>"), "15: mismatched end tag: expected </Document>");
  EXPECT_EQ(error_of("<!DOCTYPE kml"), "0: unterminated declaration");
  EXPECT_EQ(error_of("<kml><Placemark x><name a='b/></Placemark></kml>"), "18: unterminated start tag");
}

TEST(LibKmlWriter, RoadsExampleByteForByte) {
  Layer layer("main roads");
  layer.add_field(FieldDef("name", FieldType::Text));
  layer.add_field(FieldDef("lanes", FieldType::Integer));
  layer.add_field(FieldDef("length", FieldType::Integer));
  layer.add_field(FieldDef("ID", FieldType::Text));
  Feature f;
  f.geometry = Geometry::line_string({Coord::xy(0, 0), Coord::xy(1.5, 2)});
  f.attributes = {FieldValue::text("Main & 1st"), FieldValue::integer(2), FieldValue::integer(int64_t{1} << 31),
                  FieldValue::text("r1")};
  layer.push(f);
  EXPECT_EQ(to_string(layer),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
            "  <Document>\n"
            "    <name>main roads</name>\n"
            "    <Schema name=\"main_roads\" id=\"main_roads\">\n"
            "      <SimpleField name=\"lanes\" type=\"int\"></SimpleField>\n"
            "      <SimpleField name=\"length\" type=\"uint\"></SimpleField>\n"
            "    </Schema>\n"
            "    <Placemark id=\"r1\">\n"
            "      <name>Main &amp; 1st</name>\n"
            "      <ExtendedData><SchemaData schemaUrl=\"#main_roads\">\n"
            "        <SimpleData name=\"lanes\">2</SimpleData>\n"
            "        <SimpleData name=\"length\">2147483648</SimpleData>\n"
            "      </SchemaData></ExtendedData>\n"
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
  layer.add_field(FieldDef("ok", FieldType::Boolean));
  layer.add_field(FieldDef("tessellate", FieldType::Integer));
  layer.add_field(FieldDef("when", FieldType::Date));
  Feature f;
  f.geometry = Geometry(GeometryCollection{
      {Geometry(MultiPoint{{Coord::xyz(1, 2, 0), Coord::xym(3, 4, 9)}}),
       Geometry::polygon({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)})}});
  f.attributes = {FieldValue::text(""), FieldValue::blob({1, 2, 3}), FieldValue::real(2.0),
                  FieldValue::text(std::string("x\x02y", 3)), FieldValue::boolean(false), FieldValue::integer(1),
                  FieldValue::date("2024-02-29")};
  layer.push(f);
  Feature short_values;
  short_values.attributes = {FieldValue::null(), FieldValue::null()};
  layer.push(short_values);
  const std::string text = to_string(layer);
  EXPECT_NE(text.find("<name>A &amp; B</name>"), std::string::npos);
  EXPECT_EQ(text.find("<name></name>"), std::string::npos);
  EXPECT_NE(text.find("<Schema name=\"A___B\" id=\"A___B\">\n      <SimpleField name=\"q&quot;\" type=\"string\">"
                      "</SimpleField>\n      <SimpleField name=\"f\" type=\"float\"></SimpleField>\n"),
            std::string::npos);
  EXPECT_NE(text.find("<SimpleField name=\"ok\" type=\"bool\">"), std::string::npos);
  EXPECT_NE(text.find("<SimpleData name=\"q&quot;\">010203</SimpleData>"), std::string::npos);
  EXPECT_NE(text.find("<SimpleData name=\"f\">2</SimpleData>"), std::string::npos);
  EXPECT_NE(text.find("<SimpleData name=\"e\">xy</SimpleData>"), std::string::npos);
  EXPECT_NE(text.find("<SimpleData name=\"ok\">0</SimpleData>"), std::string::npos);
  EXPECT_EQ(text.find("SimpleData name=\"tessellate\""), std::string::npos);
  EXPECT_NE(text.find("      <MultiGeometry>\n        <MultiGeometry>\n          <Point><tessellate>1</tessellate>"
                      "<coordinates>1,2,0</coordinates></Point>\n          <Point><tessellate>1</tessellate>"
                      "<coordinates>3,4</coordinates></Point>\n        </MultiGeometry>\n"),
            std::string::npos);
  EXPECT_NE(text.find("<coordinates>0,0 1,0 1,1 0,0</coordinates>"), std::string::npos);
  EXPECT_NE(text.find("    <Placemark>\n    </Placemark>\n"), std::string::npos);

  // The written document reads back with the same geometry and values, in
  // the types the Schema gives.
  auto back = parse_str(text);
  ASSERT_TRUE(back.ok()) << back.error().text();
  const Layer& b = back.value();
  EXPECT_EQ(b.name, "A & B");
  EXPECT_EQ(field_names(b), fixed_and({"q\"", "f", "e", "ok", "when"}));
  EXPECT_EQ(b.features[0].geometry->type(), GeometryType::GeometryCollection);
  EXPECT_EQ(b.features[0].get(*b.schema.field_index("f")), FieldValue::real(2));
  EXPECT_EQ(b.features[0].get(*b.schema.field_index("ok")), FieldValue::integer(0));
  EXPECT_EQ(b.features[0].get(*b.schema.field_index("when")), FieldValue::text("2024-02-29"));
  EXPECT_TRUE(b.features[0].get(*b.schema.field_index("Name")).is_null());
}

// A layer read from KML is written with its fixed fields as KML elements
// and reads back the same.
TEST(LibKmlWriter, FixedFieldsRoundTrip) {
  auto read = parse_str(doc(
      "<Document><name>trips</name><Placemark id='t1'><name>Out</name><visibility>0</visibility>"
      "<description>a &amp; b</description><TimeStamp><when>2024-05-01T10:00:00Z</when></TimeStamp>"
      "<TimeSpan><begin>2024-05-01</begin></TimeSpan><ExtendedData><Data name='km'><value>12</value></Data>"
      "</ExtendedData><LineString><extrude>1</extrude><tessellate>1</tessellate><altitudeMode>absolute"
      "</altitudeMode><coordinates>1,2,3 4,5,6</coordinates></LineString></Placemark>" +
      placemark("<Point><coordinates>1,2</coordinates></Point>") + "</Document>"));
  ASSERT_TRUE(read.ok()) << read.error().text();
  const std::string text = to_string(read.value());
  EXPECT_NE(text.find("<Placemark id=\"t1\">\n      <name>Out</name>\n      <visibility>0</visibility>\n"
                      "      <description>a &amp; b</description>\n"
                      "      <TimeStamp><when>2024-05-01T10:00:00Z</when></TimeStamp>\n"
                      "      <TimeSpan><begin>2024-05-01</begin></TimeSpan>\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<LineString><extrude>1</extrude><tessellate>1</tessellate><altitudeMode>absolute"
                      "</altitudeMode><coordinates>"),
            std::string::npos)
      << text;
  auto back = parse_str(text);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back.value().schema, read.value().schema);
  EXPECT_EQ(back.value().features, read.value().features);
}

}  // namespace
}  // namespace kxvector::kml
