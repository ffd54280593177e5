#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/drivers/vector/gml/gml.h"
#include "support/temp_dir.h"

namespace {

namespace gml = gorvex::drivers::gml;
using kxvector::Coord;
using kxvector::FieldDef;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;
using kxvector::Layer;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string geometry_markup(const Geometry& g, bool swap = false) {
  std::string out;
  size_t counter = 0;
  gml::write_geometry(out, g, std::nullopt, swap, "X.geom.0", counter);
  return out;
}

TEST(GmlWriter, GeographicLayerIsWrittenLatitudeFirst) {
  Layer l("my roads");
  l.set_crs_epsg(4326);
  l.add_field(FieldDef("name", FieldType::Text));
  ASSERT_TRUE(l.add_feature(Geometry::point(7, 50), {{"name", FieldValue::text("a<b")}}).ok());
  gorvex_test::TempDir dir;
  const std::string path = dir.file("out.gml");
  ASSERT_TRUE(gml::write(l, path).ok());
  EXPECT_EQ(slurp(path),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
            "<ogr:FeatureCollection gml:id=\"aFeatureCollection\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xsi:schemaLocation=\"http://ogr.maptools.org/ out.xsd\" xmlns:ogr=\"http://ogr.maptools.org/\" "
            "xmlns:gml=\"http://www.opengis.net/gml/3.2\">\n"
            "  <gml:boundedBy><gml:Envelope srsName=\"urn:ogc:def:crs:EPSG::4326\"><gml:lowerCorner>50 7"
            "</gml:lowerCorner><gml:upperCorner>50 7</gml:upperCorner></gml:Envelope></gml:boundedBy>\n"
            "  <ogr:featureMember>\n"
            "    <ogr:my_roads gml:id=\"my_roads.0\">\n"
            "      <ogr:geometryProperty><gml:Point srsName=\"urn:ogc:def:crs:EPSG::4326\" "
            "gml:id=\"my_roads.geom.0\"><gml:pos>50 7</gml:pos></gml:Point></ogr:geometryProperty>\n"
            "      <ogr:name>a&lt;b</ogr:name>\n"
            "    </ogr:my_roads>\n"
            "  </ogr:featureMember>\n"
            "</ogr:FeatureCollection>\n");
  EXPECT_EQ(slurp(dir.file("out.xsd")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<xs:schema targetNamespace=\"http://ogr.maptools.org/\" xmlns:ogr=\"http://ogr.maptools.org/\" "
            "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:gml=\"http://www.opengis.net/gml/3.2\" "
            "elementFormDefault=\"qualified\" version=\"1.0\">\n"
            "<xs:import namespace=\"http://www.opengis.net/gml/3.2\" "
            "schemaLocation=\"http://schemas.opengis.net/gml/3.2.1/gml.xsd\"/>\n"
            "<xs:element name=\"FeatureCollection\" type=\"ogr:FeatureCollectionType\" "
            "substitutionGroup=\"gml:AbstractFeature\"/>\n"
            "<xs:complexType name=\"FeatureCollectionType\">\n"
            "  <xs:complexContent>\n"
            "    <xs:extension base=\"gml:AbstractFeatureType\">\n"
            "      <xs:sequence minOccurs=\"0\" maxOccurs=\"unbounded\">\n"
            "        <xs:element name=\"featureMember\">\n"
            "          <xs:complexType>\n"
            "            <xs:complexContent>\n"
            "              <xs:extension base=\"gml:AbstractFeatureMemberType\">\n"
            "                <xs:sequence>\n"
            "                  <xs:element ref=\"gml:AbstractFeature\"/>\n"
            "                </xs:sequence>\n"
            "              </xs:extension>\n"
            "            </xs:complexContent>\n"
            "          </xs:complexType>\n"
            "        </xs:element>\n"
            "      </xs:sequence>\n"
            "    </xs:extension>\n"
            "  </xs:complexContent>\n"
            "</xs:complexType>\n"
            "<xs:element name=\"my_roads\" type=\"ogr:my_roads_Type\" substitutionGroup=\"gml:AbstractFeature\"/>\n"
            "<xs:complexType name=\"my_roads_Type\">\n"
            "  <xs:complexContent>\n"
            "    <xs:extension base=\"gml:AbstractFeatureType\">\n"
            "      <xs:sequence>\n"
            "        <xs:element name=\"geometryProperty\" type=\"gml:PointPropertyType\" nillable=\"true\" "
            "minOccurs=\"0\" maxOccurs=\"1\"/>\n"
            "        <xs:element name=\"name\" nillable=\"true\" minOccurs=\"0\" maxOccurs=\"1\"><xs:simpleType>"
            "<xs:restriction base=\"xs:string\"/></xs:simpleType></xs:element>\n"
            "      </xs:sequence>\n"
            "    </xs:extension>\n"
            "  </xs:complexContent>\n"
            "</xs:complexType>\n"
            "</xs:schema>\n");
}

TEST(GmlWriter, ProjectedOrUncodedLayersKeepXFirst) {
  Layer projected("p");
  projected.set_crs_epsg(32633);
  ASSERT_TRUE(projected.add_feature(Geometry::point(7, 50)).ok());
  auto d = gml::to_strings(projected, "p.xsd");
  EXPECT_NE(d.gml.find("<gml:Point srsName=\"urn:ogc:def:crs:EPSG::32633\" gml:id=\"p.geom.0\"><gml:pos>7 50</gml:pos>"),
            std::string::npos)
      << d.gml;

  Layer plain("p");
  ASSERT_TRUE(plain.add_feature(Geometry::point(7, 50)).ok());
  d = gml::to_strings(plain, "p.xsd");
  EXPECT_EQ(d.gml.find("srsName"), std::string::npos);
  EXPECT_NE(d.gml.find("<gml:lowerCorner>7 50</gml:lowerCorner>"), std::string::npos);

  // A WKT no code matches gives no srsName either.
  Layer custom("p");
  custom.set_crs_wkt("LOCAL_CS[\"nothing\"]");
  ASSERT_TRUE(custom.add_feature(Geometry::point(7, 50)).ok());
  d = gml::to_strings(custom, "p.xsd");
  EXPECT_EQ(d.gml.find("srsName"), std::string::npos);
}

TEST(GmlWriter, FieldsAndValues) {
  Layer l("2020 roads");
  l.add_field(FieldDef("gml_id", FieldType::Text));
  l.add_field(FieldDef("2nd value", FieldType::Integer));
  l.add_field(FieldDef("a/b", FieldType::Float));
  l.add_field(FieldDef("bytes", FieldType::Blob));
  l.add_field(FieldDef("ok", FieldType::Boolean));
  l.add_field(FieldDef("text", FieldType::Text));
  l.add_field(FieldDef("when", FieldType::DateTime));
  l.add_field(FieldDef("doc", FieldType::Json));
  kxvector::Feature f;
  f.attributes = {FieldValue::text("not an id"), FieldValue::integer(-3), FieldValue::real(2.0),
                  FieldValue::blob({0, 171, 255}), FieldValue::boolean(false), FieldValue::text("")};
  l.push(f);
  kxvector::Feature nulls;
  nulls.attributes = {FieldValue::null(), FieldValue::null()};
  l.push(nulls);
  const auto d = gml::to_strings(l, "x.xsd");
  EXPECT_NE(d.gml.find("<ogr:_2020_roads gml:id=\"_2020_roads.0\">\n"
                       "      <ogr:_2nd_value>-3</ogr:_2nd_value>\n"
                       "      <ogr:a_b>2</ogr:a_b>\n"
                       "      <ogr:bytes>00ABFF</ogr:bytes>\n"
                       "      <ogr:ok>false</ogr:ok>\n"
                       "      <ogr:text></ogr:text>\n"
                       "    </ogr:_2020_roads>\n"
                       "  </ogr:featureMember>\n"
                       "  <ogr:featureMember>\n"
                       "    <ogr:_2020_roads gml:id=\"_2020_roads.1\">\n"
                       "    </ogr:_2020_roads>\n"),
            std::string::npos)
      << d.gml;
  // No geometry anywhere: no envelope, no geometry property, yet declared.
  EXPECT_EQ(d.gml.find("boundedBy"), std::string::npos);
  EXPECT_EQ(d.gml.find("geometryProperty"), std::string::npos);
  EXPECT_NE(d.xsd.find("name=\"geometryProperty\""), std::string::npos);
  EXPECT_EQ(d.xsd.find("gml_id"), std::string::npos);
  for (const char* decl : {"name=\"_2nd_value\" nillable=\"true\" minOccurs=\"0\" maxOccurs=\"1\"><xs:simpleType>"
                           "<xs:restriction base=\"xs:integer\"/>",
                           "name=\"a_b\" nillable=\"true\" minOccurs=\"0\" maxOccurs=\"1\"><xs:simpleType>"
                           "<xs:restriction base=\"xs:decimal\"/>",
                           "<xs:restriction base=\"xs:boolean\"/>", "<xs:restriction base=\"xs:dateTime\"/>"})
    EXPECT_NE(d.xsd.find(decl), std::string::npos) << decl;
}

TEST(GmlWriter, GeometryMarkup) {
  using kxvector::Polygon;
  struct Case {
    const char* what;
    Geometry g;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"open ring closed", Geometry::polygon({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1), Coord::xy(0, 1)}),
       "<gml:Polygon gml:id=\"X.geom.0\"><gml:exterior><gml:LinearRing><gml:posList>0 0 1 0 1 1 0 1 0 0"
       "</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>"},
      {"closed ring kept", Geometry::polygon({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1), Coord::xy(0, 0)}),
       "<gml:Polygon gml:id=\"X.geom.0\"><gml:exterior><gml:LinearRing><gml:posList>0 0 1 0 1 1 0 0"
       "</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>"},
      {"z on the second coordinate", Geometry::line_string({Coord::xy(1, 2), Coord::xyz(3, 4, 5)}),
       "<gml:LineString gml:id=\"X.geom.0\"><gml:posList srsDimension=\"3\">1 2 0 3 4 5</gml:posList>"
       "</gml:LineString>"},
      {"3D exterior, 2D hole",
       Geometry::polygon({Coord::xyz(0, 0, 1), Coord::xyz(4, 0, 1), Coord::xyz(4, 4, 1)},
                         {{Coord::xy(1, 1), Coord::xy(2, 1), Coord::xy(2, 2)}}),
       "<gml:Polygon gml:id=\"X.geom.0\"><gml:exterior><gml:LinearRing><gml:posList srsDimension=\"3\">"
       "0 0 1 4 0 1 4 4 1 0 0 1</gml:posList></gml:LinearRing></gml:exterior><gml:interior><gml:LinearRing>"
       "<gml:posList>1 1 2 1 2 2 1 1</gml:posList></gml:LinearRing></gml:interior></gml:Polygon>"},
      {"numbers", Geometry::point(1e21, 1e-7),
       "<gml:Point gml:id=\"X.geom.0\"><gml:pos>1000000000000000000000 0.0000001</gml:pos></gml:Point>"},
      {"multi point", Geometry(kxvector::MultiPoint{{Coord::xy(1, 2), Coord::xy(3, 4)}}),
       "<gml:MultiPoint gml:id=\"X.geom.0\"><gml:pointMember><gml:Point gml:id=\"X.geom.0.0\"><gml:pos>1 2"
       "</gml:pos></gml:Point></gml:pointMember><gml:pointMember><gml:Point gml:id=\"X.geom.0.1\"><gml:pos>3 4"
       "</gml:pos></gml:Point></gml:pointMember></gml:MultiPoint>"},
      {"multi line", Geometry(kxvector::MultiLineString{{{Coord::xy(1, 2), Coord::xy(3, 4)}}}),
       "<gml:MultiCurve gml:id=\"X.geom.0\"><gml:curveMember><gml:LineString gml:id=\"X.geom.0.0\"><gml:posList>"
       "1 2 3 4</gml:posList></gml:LineString></gml:curveMember></gml:MultiCurve>"},
  };
  for (const Case& c : cases) EXPECT_EQ(geometry_markup(c.g), c.want) << c.what;

  // Member ids run in pre-order across nesting levels.
  const Polygon tri{{Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)}, {}};
  kxvector::GeometryCollection gc;
  gc.geometries.push_back(kxvector::MultiPolygon{{tri, tri}});
  gc.geometries.push_back(Geometry::point(5, 6));
  const std::string m = geometry_markup(Geometry(gc), true);
  std::vector<std::string> ids;
  for (size_t at = m.find("gml:id=\""); at != std::string::npos; at = m.find("gml:id=\"", at + 1)) {
    const size_t s = at + 8;
    ids.push_back(m.substr(s, m.find('"', s) - s));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"X.geom.0", "X.geom.0.0", "X.geom.0.0.1", "X.geom.0.0.2", "X.geom.0.3"}));
  EXPECT_NE(m.find("<gml:geometryMember><gml:Point gml:id=\"X.geom.0.3\"><gml:pos>6 5</gml:pos>"), std::string::npos)
      << m;
}

TEST(GmlWriter, WriteThenReadKeepsTypesIdsGeometriesAndCrs) {
  Layer l("parcels");
  l.set_crs_epsg(4326);
  l.add_field(FieldDef("n", FieldType::Integer));
  l.add_field(FieldDef("r", FieldType::Float));
  l.add_field(FieldDef("b", FieldType::Boolean));
  l.add_field(FieldDef("d", FieldType::Date));
  l.add_field(FieldDef("t", FieldType::DateTime));
  l.add_field(FieldDef("s", FieldType::Text));
  l.add_field(FieldDef("blob", FieldType::Blob));
  l.add_field(FieldDef("json", FieldType::Json));
  kxvector::GeometryCollection gc;
  gc.geometries.push_back(Geometry::point(1, 2));
  gc.geometries.push_back(kxvector::MultiLineString{{{Coord::xyz(1, 2, 7), Coord::xyz(3, 4, 5)}}});
  const std::vector<Geometry> geoms = {
      Geometry::polygon({Coord::xy(10, 50), Coord::xy(11, 50), Coord::xy(11, 51)},
                        {{Coord::xy(10.2, 50.2), Coord::xy(10.4, 50.2), Coord::xy(10.4, 50.4)}}),
      Geometry(kxvector::MultiPoint{{Coord::xy(1.5, 2.25)}}), Geometry(gc)};
  for (size_t i = 0; i < geoms.size(); ++i) {
    ASSERT_TRUE(l.add_feature(geoms[i], {{"n", FieldValue::integer(static_cast<int64_t>(i) - 1)},
                                         {"r", FieldValue::real(0.1 * static_cast<double>(i))},
                                         {"b", FieldValue::boolean(i == 1)},
                                         {"d", FieldValue::date("2024-02-0" + std::to_string(i + 1))},
                                         {"t", FieldValue::date_time("2024-02-01T10:00:00Z")},
                                         {"s", FieldValue::text("x & <y>\x01")},
                                         {"blob", FieldValue::blob({1, 2})},
                                         {"json", FieldValue::text("{\"a\":1}")}})
                    .ok());
  }
  gorvex_test::TempDir dir;
  const std::string path = dir.file("parcels");  // no extension: the schema is parcels.xsd
  ASSERT_TRUE(gml::write(l, path).ok());
  EXPECT_TRUE(std::filesystem::exists(dir.file("parcels.xsd")));
  EXPECT_NE(slurp(path).find("xsi:schemaLocation=\"http://ogr.maptools.org/ parcels.xsd\""), std::string::npos);
  auto back = gml::read(path);
  ASSERT_TRUE(back.ok()) << back.error().text();
  ASSERT_EQ(back.value().size(), 1u);
  const Layer& r = back.value()[0];
  EXPECT_EQ(r.name, "parcels");
  ASSERT_TRUE(r.crs);
  EXPECT_EQ(r.crs->epsg, 4326u);
  const std::vector<std::pair<std::string, FieldType>> want = {
      {"gml_id", FieldType::Text}, {"n", FieldType::Integer}, {"r", FieldType::Float},
      {"b", FieldType::Boolean},   {"d", FieldType::Date},     {"t", FieldType::DateTime},
      {"s", FieldType::Text},      {"blob", FieldType::Text},  {"json", FieldType::Text}};
  ASSERT_EQ(r.schema.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(r.schema.field(i).name, want[i].first);
    EXPECT_EQ(r.schema.field(i).field_type, want[i].second) << want[i].first;
  }
  ASSERT_EQ(r.features.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto& f = r.features[i];
    EXPECT_EQ(f.geometry, geoms[i]) << i;
    EXPECT_EQ(f.get(0), FieldValue::text("parcels." + std::to_string(i)));
    for (size_t k = 1; k <= 5; ++k) EXPECT_EQ(f.get(k), l.features[i].get(k - 1)) << i << " " << k;
    EXPECT_EQ(f.get(6), FieldValue::text("x & <y>\xEF\xBF\xBD"));
    EXPECT_EQ(f.get(7), FieldValue::text("0102"));
    EXPECT_EQ(f.get(8), FieldValue::text("{\"a\":1}"));
  }
}

TEST(GmlWriter, UnwritableSchemaLeavesNoGml) {
  gorvex_test::TempDir dir;
  std::filesystem::create_directory(dir.file("out.xsd"));  // a folder where the schema should go
  Layer l("a");
  ASSERT_TRUE(l.add_feature(Geometry::point(1, 2)).ok());
  auto r = gml::write(l, dir.file("out.gml"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), gorvex::Error::Kind::Io);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.gml")));
}

}  // namespace
