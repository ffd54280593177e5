#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/drivers/vector/gml/gml.h"
#include "support/temp_dir.h"

namespace {

namespace gml = gorvex::drivers::gml;
using kxvector::Coord;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;
using kxvector::Layer;

const std::string kHead =
    "<?xml version=\"1.0\"?>\n<wfs:FeatureCollection xmlns:gml=\"http://www.opengis.net/gml\" "
    "xmlns:app=\"urn:app\" xmlns:wfs=\"urn:wfs\">";
const std::string kTail = "</wfs:FeatureCollection>";

std::vector<Layer> read(const std::string& body, std::optional<std::string> xsd = std::nullopt) {
  auto r = gml::parse(kHead + body + kTail, xsd ? std::optional<std::string_view>(*xsd) : std::nullopt);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : std::vector<Layer>{};
}

std::string member(const std::string& inner) { return "<gml:featureMember>" + inner + "</gml:featureMember>"; }

const FieldValue& value(const Layer& l, size_t feature, const std::string& field) {
  const auto i = l.schema.field_index(field);
  static const FieldValue null;
  EXPECT_TRUE(i.has_value()) << field;
  return i ? l.features.at(feature).get(*i) : null;
}

std::vector<std::pair<std::string, FieldType>> fields(const Layer& l) {
  std::vector<std::pair<std::string, FieldType>> out;
  for (size_t i = 0; i < l.schema.size(); ++i) out.emplace_back(l.schema.field(i).name, l.schema.field(i).field_type);
  return out;
}

TEST(GmlReader, FeatureIdsTypesAndMembers) {
  const auto layers = read(
      member("<app:road gml:id=\"r1\"><app:n>1</app:n></app:road>") +
      member("<app:town fid=\"t1\"><app:n>a</app:n></app:town>") +
      member("<app:road gml:id=\"r2\" fid=\"ignored\"/><app:road gml:id=\"not-taken\"/>") +
      "<gml:featureMembers><app:town/><app:road/><app:town fid=\"t3\"/></gml:featureMembers>");
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0].name, "road");
  EXPECT_EQ(layers[1].name, "town");
  // A member holding two features gives both.
  ASSERT_EQ(layers[0].features.size(), 4u);
  ASSERT_EQ(layers[1].features.size(), 3u);
  EXPECT_EQ(value(layers[0], 0, "gml_id"), FieldValue::text("r1"));
  EXPECT_EQ(value(layers[0], 1, "gml_id"), FieldValue::text("r2"));
  EXPECT_EQ(value(layers[0], 2, "gml_id"), FieldValue::text("not-taken"));
  EXPECT_TRUE(value(layers[0], 3, "gml_id").is_null());
  EXPECT_EQ(value(layers[1], 0, "gml_id"), FieldValue::text("t1"));
  EXPECT_EQ(value(layers[1], 2, "gml_id"), FieldValue::text("t3"));
  for (const Layer& l : layers) {
    for (size_t i = 0; i < l.features.size(); ++i) EXPECT_EQ(l.features[i].fid, i);
    EXPECT_FALSE(l.schema.field(0).nullable);
  }
  EXPECT_EQ(fields(layers[0]), (std::vector<std::pair<std::string, FieldType>>{{"gml_id", FieldType::Text},
                                                                              {"n", FieldType::Integer}}));
}

TEST(GmlReader, DocumentsWithoutMembers) {
  auto r = gml::parse(kHead + kTail, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), gorvex::Error::Kind::InvalidData);
  EXPECT_EQ(r.error().text(), "GML: no features");

  // A document that is one feature with a geometry property.
  r = gml::parse("<app:lake gml:id=\"L\"><app:name>x</app:name><app:shape><gml:Point><gml:pos>1 2</gml:pos>"
                 "</gml:Point></app:shape></app:lake>",
                 std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r.value().size(), 1u);
  EXPECT_EQ(r.value()[0].name, "lake");
  EXPECT_EQ(r.value()[0].features.at(0).geometry, Geometry::point(1, 2));

  // A root with children but no geometry anywhere is no feature.
  r = gml::parse("<a><b>1</b></a>", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "GML: no features");

  r = gml::parse("<a></a></b>", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().text().starts_with("XML: ")) << r.error().text();
}

TEST(GmlReader, FirstGeometryWinsAndEnvelopesAreNotAttributes) {
  const auto layers = read(member(
      "<app:f><gml:boundedBy><gml:Envelope><gml:lowerCorner>0 0</gml:lowerCorner></gml:Envelope></gml:boundedBy>"
      "<app:box><gml:Envelope><gml:lowerCorner>0 0</gml:lowerCorner></gml:Envelope></app:box>"
      "<app:a><gml:Point><gml:pos>1 2</gml:pos></gml:Point></app:a>"
      "<app:b><gml:Point><gml:pos>3 4</gml:pos></gml:Point></app:b><app:v>x</app:v></app:f>"));
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0].features[0].geometry, Geometry::point(1, 2));
  EXPECT_EQ(fields(layers[0]), (std::vector<std::pair<std::string, FieldType>>{{"gml_id", FieldType::Text},
                                                                              {"v", FieldType::Text}}));
  const auto none = read(member("<app:f><app:box><gml:Envelope/></app:box><app:v>1</app:v></app:f>"));
  EXPECT_FALSE(none.at(0).features[0].geometry);
  // A GML element in its place that is no geometry read here is refused by
  // name; times and nulls are passed over like the bounds.
  const auto times = read(member("<app:f><app:t><gml:TimeInstant><gml:timePosition>2020</gml:timePosition>"
                                 "</gml:TimeInstant></app:t><app:g><gml:Null>missing</gml:Null></app:g></app:f>"));
  EXPECT_FALSE(times.at(0).features[0].geometry);
  auto solid = gml::parse(kHead + member("<app:f><app:g><gml:Solid/></app:g></app:f>") + kTail, std::nullopt);
  ASSERT_FALSE(solid.ok());
  EXPECT_EQ(solid.error().kind(), gorvex::Error::Kind::Unsupported);
  EXPECT_EQ(solid.error().text(), "GML geometry element Solid cannot be read");
}

TEST(GmlReader, InferredTypesAndValues) {
  const auto layers = read(
      member("<app:f><app:i>1</app:i><app:r>1</app:r><app:d>2024-01-02</app:d><app:t>2024/01/02 10:00:00</app:t>"
             "<app:s>a</app:s><app:rep>1</app:rep><app:rep>2</app:rep><app:e>5</app:e><app:e></app:e></app:f>") +
      member("<app:f><app:i>2</app:i><app:r>2.5</app:r><app:d>2024-01-03</app:d><app:s>7</app:s>"
             "<app:i2> </app:i2></app:f>") +
      member("<app:f><app:i/></app:f>"));
  ASSERT_EQ(layers.size(), 1u);
  const Layer& l = layers[0];
  EXPECT_EQ(fields(l), (std::vector<std::pair<std::string, FieldType>>{{"gml_id", FieldType::Text},
                                                                      {"i", FieldType::Integer},
                                                                      {"r", FieldType::Float},
                                                                      {"d", FieldType::Date},
                                                                      {"t", FieldType::Text},
                                                                      {"s", FieldType::Text},
                                                                      {"rep", FieldType::Integer},
                                                                      {"e", FieldType::Integer},
                                                                      {"i2", FieldType::Text}}));
  EXPECT_EQ(value(l, 0, "i"), FieldValue::integer(1));
  EXPECT_TRUE(value(l, 2, "i").is_null());
  EXPECT_EQ(value(l, 1, "r"), FieldValue::real(2.5));
  EXPECT_EQ(value(l, 0, "d"), FieldValue::date("2024-01-02"));
  EXPECT_EQ(value(l, 1, "s"), FieldValue::text("7"));
  // A repeated property keeps its last occurrence; an empty last one is Null.
  EXPECT_EQ(value(l, 0, "rep"), FieldValue::integer(2));
  EXPECT_TRUE(value(l, 0, "e").is_null());
  // A blank-only text is an empty text, as GDAL reads it.
  EXPECT_EQ(value(l, 1, "i2"), FieldValue::text(""));
}

const std::string kXsd =
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
    "<xs:element name=\"f\" type=\"app:fType2\"/>"
    "<xs:complexType name=\"fType2\"><xs:complexContent><xs:extension base=\"gml:AbstractFeatureType\"><xs:sequence>"
    "<xs:element name=\"geom\" type=\"gml:PointPropertyType\"/>"
    "<xs:element name=\"flag\" type=\"xs:boolean\"/>"
    "<xs:element name=\"count\"><xs:simpleType><xs:restriction base=\"xs:unsignedShort\"/></xs:simpleType></xs:element>"
    "<xs:element name=\"when\" type=\"xs:dateTime\"/>"
    "<xs:element name=\"size\" type=\"xs:decimal\"/>"
    "<xs:element name=\"code\" type=\"app:CodeType\"/>"
    "<xs:element name=\"plain\"/>"
    "<xs:element name=\"never\" type=\"xs:int\"/>"
    "</xs:sequence></xs:extension></xs:complexContent></xs:complexType></xs:schema>";

TEST(GmlReader, SchemaTypesTheFields) {
  const std::string body =
      member("<app:f><app:flag>true</app:flag><app:count>12</app:count><app:when>2020/01/02T03:04:05</app:when>"
             "<app:size>abc</app:size><app:code>7</app:code><app:plain>1</app:plain><app:extra>x</app:extra></app:f>") +
      member("<app:f><app:flag>1</app:flag><app:count>99999999999999999999</app:count></app:f>") +
      member("<app:f><app:flag>True</app:flag><app:count>+5</app:count></app:f>") +
      member("<app:f><app:flag>yes</app:flag><app:count>1.5</app:count></app:f>");
  const auto layers = read(body, kXsd);
  ASSERT_EQ(layers.size(), 1u);
  const Layer& l = layers[0];
  EXPECT_EQ(fields(l), (std::vector<std::pair<std::string, FieldType>>{{"gml_id", FieldType::Text},
                                                                      {"flag", FieldType::Boolean},
                                                                      {"count", FieldType::Integer},
                                                                      {"when", FieldType::DateTime},
                                                                      {"size", FieldType::Float},
                                                                      {"code", FieldType::Text},
                                                                      {"plain", FieldType::Text},
                                                                      {"never", FieldType::Integer}}));
  EXPECT_EQ(value(l, 0, "flag"), FieldValue::boolean(true));
  EXPECT_EQ(value(l, 1, "flag"), FieldValue::boolean(true));
  EXPECT_EQ(value(l, 2, "flag"), FieldValue::boolean(true));  // True, capitalised
  EXPECT_EQ(value(l, 3, "flag"), FieldValue::boolean(false));
  EXPECT_EQ(value(l, 0, "count"), FieldValue::integer(12));
  EXPECT_EQ(value(l, 1, "count"), FieldValue::text("99999999999999999999"));
  EXPECT_EQ(value(l, 2, "count"), FieldValue::integer(5));
  EXPECT_EQ(value(l, 3, "count"), FieldValue::text("1.5"));
  EXPECT_EQ(value(l, 0, "when"), FieldValue::date_time("2020-01-02T03:04:05"));
  EXPECT_EQ(value(l, 0, "size"), FieldValue::text("abc"));
  EXPECT_EQ(value(l, 0, "plain"), FieldValue::text("1"));
  EXPECT_TRUE(value(l, 0, "never").is_null());
  EXPECT_FALSE(l.schema.field_index("extra"));

  // A schema of another type, one of geometry only, and a broken one: inferred.
  const std::string geometry_only =
      "<xs:schema><xs:complexType name=\"fType\"><xs:sequence><xs:element name=\"g\" type=\"gml:PointPropertyType\"/>"
      "</xs:sequence></xs:complexType></xs:schema>";
  for (const std::string& other : {std::string("<xs:schema><xs:complexType name=\"gType\"/></xs:schema>"),
                                   geometry_only, std::string("<xs:schema><unclosed>")}) {
    const auto inferred = read(member("<app:f><app:count>4</app:count><app:extra>x</app:extra></app:f>"), other);
    EXPECT_EQ(fields(inferred.at(0)), (std::vector<std::pair<std::string, FieldType>>{
                                          {"gml_id", FieldType::Text}, {"count", FieldType::Integer},
                                          {"extra", FieldType::Text}}))
        << other;
  }
  // Without a schema a DateTime value keeps nothing special and a Date keeps its slashes.
  const auto dates = read(member("<app:f><app:d>2020/01/02</app:d></app:f>"),
                          "<xs:schema><xs:complexType name=\"fType\"><xs:sequence><xs:element name=\"d\" "
                          "type=\"xs:date\"/></xs:sequence></xs:complexType></xs:schema>");
  EXPECT_EQ(value(dates.at(0), 0, "d"), FieldValue::date("2020/01/02"));
}

TEST(GmlReader, SrsNameDecidesCrsAndAxisOrder) {
  struct Case {
    std::string srs;
    std::optional<uint32_t> epsg;
    bool swapped;
  };
  const std::vector<Case> cases = {
      {"urn:ogc:def:crs:EPSG::4326", 4326u, true},
      {"http://www.opengis.net/def/crs/EPSG/0/4326", 4326u, true},
      {"EPSG:4326", 4326u, false},
      {"urn:ogc:def:crs:EPSG::32633", 32633u, false},
      {"urn:ogc:def:crs:OGC:1.3:CRS84", std::nullopt, false},
      {"no such crs", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const auto layers = read(member("<app:f><app:g><gml:Point srsName=\"" + c.srs + "\"><gml:pos>50 7</gml:pos>"
                                    "</gml:Point></app:g></app:f>"));
    ASSERT_EQ(layers.size(), 1u);
    const Layer& l = layers[0];
    EXPECT_EQ(l.features[0].geometry, c.swapped ? Geometry::point(7, 50) : Geometry::point(50, 7)) << c.srs;
    if (c.srs == "no such crs") {
      EXPECT_FALSE(l.crs) << c.srs;
    } else {
      ASSERT_TRUE(l.crs) << c.srs;
      if (c.epsg) EXPECT_EQ(l.crs->epsg, c.epsg) << c.srs;
      EXPECT_TRUE(l.crs->wkt) << c.srs;
    }
  }
}

TEST(GmlReader, SrsNameFromDescendantsThenRootEnvelopeOnly) {
  // Found on a ring below the polygon; the first feature without one is passed over.
  auto layers = read(member("<app:f><app:g><gml:Point><gml:pos>1 2</gml:pos></gml:Point></app:g></app:f>") +
                     member("<app:f><app:g><gml:Polygon><gml:exterior><gml:LinearRing srsName=\"EPSG:3857\">"
                            "<gml:posList>0 0 1 0 1 1</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>"
                            "</app:g></app:f>"));
  ASSERT_TRUE(layers.at(0).crs);
  EXPECT_EQ(layers[0].crs->epsg, 3857u);

  // The root envelope counts, a feature's own boundedBy never does.
  const std::string root_env =
      "<gml:boundedBy><gml:Envelope srsName=\"urn:ogc:def:crs:EPSG::4326\"/></gml:boundedBy>";
  layers = read(root_env + member("<app:f><gml:boundedBy><gml:Envelope srsName=\"EPSG:3857\"/></gml:boundedBy>"
                                  "<app:g><gml:Point><gml:pos>50 7</gml:pos></gml:Point></app:g></app:f>"));
  ASSERT_TRUE(layers.at(0).crs);
  EXPECT_EQ(layers[0].crs->epsg, 4326u);
  EXPECT_EQ(layers[0].features[0].geometry, Geometry::point(7, 50));
  layers = read(member("<app:f><gml:boundedBy><gml:Envelope srsName=\"EPSG:3857\"/></gml:boundedBy>"
                       "<app:g><gml:Point><gml:pos>50 7</gml:pos></gml:Point></app:g></app:f>"));
  EXPECT_FALSE(layers.at(0).crs);
}

TEST(GmlReader, ReadsTheSchemaBesideTheFile) {
  gorvex_test::TempDir dir;
  const std::string path = dir.write("a.gml", kHead + member("<app:f><app:count>3</app:count></app:f>") + kTail);
  dir.write("a.xsd", kXsd);
  auto r = gml::read(path);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value()[0].schema.size(), 8u);
  auto missing = gml::read(dir.file("none.gml"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), gorvex::Error::Kind::Io);
}

}  // namespace
