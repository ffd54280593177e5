#include "vector_lib/gml/gml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kxvector::gml {
namespace {

std::string collection(const std::string& members, const std::string& root_attrs = "") {
  return "<gml:FeatureCollection xmlns:gml='http://www.opengis.net/gml'" + root_attrs + ">" + members +
         "</gml:FeatureCollection>";
}

std::string member(const std::string& body) { return "<gml:featureMember><f>" + body + "</f></gml:featureMember>"; }

std::string error_of(const std::string& text) {
  auto r = parse_str(text);
  if (r.ok()) return "ok";
  return std::to_string(r.error().number()) + ": " + r.error().message();
}

TEST(LibGmlReader, DocumentShapeAndErrors) {
  auto empty = parse_str("<gml:FeatureCollection/>");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().name, "layer");
  EXPECT_TRUE(empty.value().schema.empty());
  EXPECT_FALSE(empty.value().crs);
  EXPECT_FALSE(empty.value().geometry_type);
  EXPECT_TRUE(parse_str("<wfs:FeatureCollection></wfs:FeatureCollection>").ok());
  EXPECT_EQ(error_of("<FeatureCollectionX/>"), "0: expected FeatureCollection root, found FeatureCollectionX");
  // The offset of an empty member is its index among the members.
  EXPECT_EQ(error_of(collection(member("<a>1</a>") + "<gml:member>text only</gml:member>")), "1: empty featureMember");
  EXPECT_EQ(error_of(collection(member("<gml:Point><gml:pos>5</gml:pos></gml:Point>"))), "0: empty gml:pos");
  EXPECT_EQ(parse_str("<a>").error().text(), "GML parse error at offset 3: unterminated tags");
}

TEST(LibGmlReader, GeometriesItDoesNotBuildAreRefusedByName) {
  const std::string curve =
      "<gml:Curve><gml:segments><gml:ArcString><gml:posList>0 0 1 1 2 0</gml:posList></gml:ArcString>"
      "</gml:segments></gml:Curve>";
  for (const std::string& body : {"<geometry>" + curve + "</geometry>", "<the_geom>" + curve + "</the_geom>",
                                  std::string("<g><gml:MultiSurface/></g>")}) {
    SCOPED_TRACE(body);
    auto r = parse_str(collection(member("<a>1</a>" + body)));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), GeoError::Kind::NotImplemented);
    EXPECT_EQ(r.error().message().rfind("GML geometry element ", 0), 0u);
  }
}

TEST(LibGmlReader, FieldTypesAreInferredAndMerged) {
  struct Case {
    std::vector<const char*> values;
    FieldType type;
  };
  const Case cases[] = {
      {{"1", "2.5"}, FieldType::Float},
      {{"1", "abc"}, FieldType::Text},
      {{"true", "1"}, FieldType::Text},
      {{"TRUE", "false"}, FieldType::Boolean},
      {{"2020-01-31"}, FieldType::Date},
      {{"2020-01-31T10:00:00Z", "2020-01-31T10:00:00+02:00"}, FieldType::DateTime},
      {{"2020-01-31T10:00:00"}, FieldType::Text},
      {{"2020-01-31T10:00:00-05:00"}, FieldType::Text},
      {{"NaN", "inf", "1e5"}, FieldType::Float},
      {{"99999999999999999999"}, FieldType::Float},
      {{"0x10"}, FieldType::Text},
      {{"", ""}, FieldType::Text},
  };
  for (const Case& c : cases) {
    std::string members;
    for (const char* v : c.values) members += member(std::string("<v>") + v + "</v><keep>x</keep>");
    auto layer = parse_str(collection(members));
    ASSERT_TRUE(layer.ok()) << layer.error().text();
    const auto pos = layer.value().schema.field_index("v");
    if (std::string(c.values[0]).empty()) {
      // Elements without text are no properties at all.
      EXPECT_FALSE(pos);
      continue;
    }
    ASSERT_TRUE(pos);
    EXPECT_EQ(layer.value().schema.field(*pos).field_type, c.type) << c.values[0];
  }
}

TEST(LibGmlReader, DeclaredTypesValuesAndOrder) {
  auto layer = parse_str(collection(
      member("<gv:attr name='pop' type='Integer'>12</gv:attr><z>a</z><gv:attr name='n' type='Integer'>abc</gv:attr>") +
      member("<gv:attr name='pop' type='Integer'/><b>x</b><gv:attr name='empty' type='Float'></gv:attr>") +
      member("<gv:attr name='blob' type='Blob'>[1, 2]</gv:attr><gv:attr type='Text'>no name</gv:attr>")));
  ASSERT_TRUE(layer.ok()) << layer.error().text();
  const Layer& l = layer.value();
  std::vector<std::string> names;
  for (const FieldDef& f : l.schema.fields()) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"pop", "z", "n", "b", "empty", "blob"}));
  EXPECT_EQ(l.schema.field(0).field_type, FieldType::Integer);
  EXPECT_EQ(l.features[0].get(0), FieldValue::integer(12));
  EXPECT_TRUE(l.features[1].get(0).is_null());
  // A value that does not fit its declared type is kept as text.
  EXPECT_EQ(l.features[0].get(2), FieldValue::text("abc"));
  EXPECT_EQ(l.schema.field(4).field_type, FieldType::Text);
  EXPECT_EQ(l.features[2].get(5), FieldValue::blob(Blob{'[', '1', ',', ' ', '2', ']'}));
  for (size_t i = 0; i < l.features.size(); ++i) EXPECT_EQ(l.features[i].fid, i);
}

// A geometry inside a property of any name is the feature's geometry (the
// first one found); srsDimension sets the tuple size of pos and posList.
TEST(LibGmlReader, GeometryPropertiesAndDimensions) {
  auto layer = parse_str(collection(
      member("<name>a</name><the_geom><gml:Point><gml:pos>1 2</gml:pos></gml:Point></the_geom>"
             "<gml:geometryProperty><gml:Point><gml:pos>9 9</gml:pos></gml:Point></gml:geometryProperty>") +
      member("<gml:LineString><gml:posList>0 0 1 0 1 1</gml:posList></gml:LineString>") +
      member("<geometry><gml:LineString srsDimension='3'><gml:posList>0 0 1 0 1 1</gml:posList>"
             "</gml:LineString></geometry>") +
      member("<loc><gml:Point><gml:pos srsDimension='3'>1 2 3</gml:pos></gml:Point></loc>")));
  ASSERT_TRUE(layer.ok()) << layer.error().text();
  const Layer& l = layer.value();
  EXPECT_EQ(l.schema.size(), 1u);
  EXPECT_EQ(*l.features[0].geometry, Geometry::point(1, 2));
  // Without srsDimension a list is 2D: three vertices, not two 3D points.
  EXPECT_EQ(*l.features[1].geometry,
            Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)}));
  EXPECT_EQ(*l.features[2].geometry, Geometry::line_string({Coord::xyz(0, 0, 1), Coord::xyz(0, 1, 1)}));
  EXPECT_EQ(*l.features[3].geometry, Geometry::point(Coord::xyz(1, 2, 3)));
  EXPECT_EQ(l.geometry_type, GeometryType::Point);
}

TEST(LibGmlGeometry, CoordinateListsAndLegacyCoordinates) {
  EXPECT_EQ(parse_coord_list("1 2 3 4 5", 2).value(), (std::vector<Coord>{Coord::xy(1, 2), Coord::xy(3, 4)}));
  EXPECT_EQ(parse_coord_list("1 2 3 4", 3).value(), (std::vector<Coord>{Coord::xyz(1, 2, 3)}));
  EXPECT_TRUE(parse_coord_list("5", 2).value().empty());
  EXPECT_EQ(parse_coord_list("1 2 x", 2).error().message(), "invalid coordinate value 'x'");
  EXPECT_EQ(parse_coordinates_legacy("1,2 3,4,5").value(), (std::vector<Coord>{Coord::xy(1, 2), Coord::xyz(3, 4, 5)}));
  EXPECT_EQ(parse_coordinates_legacy("1,2 7 3,4").value().size(), 2u);
  EXPECT_TRUE(parse_coordinates_legacy("1;2").value().empty());
  EXPECT_EQ(parse_coordinates_legacy("1,a").error().message(), "invalid Y value 'a'");
  EXPECT_EQ(parse_coordinates_legacy("b,1").error().message(), "invalid X value 'b'");
  EXPECT_EQ(parse_coordinates_legacy("1,2,c").error().message(), "invalid Z value 'c'");
}

TEST(LibGmlGeometry, ElementsAndTheirErrors) {
  struct Case {
    const char* xml;
    const char* expected;  // geometry type name, or the error message
  };
  const Case cases[] = {
      {"<Point><coordinates>1;2</coordinates></Point>", "empty gml:coordinates"},
      {"<Point/>", "Point missing pos/coordinates"},
      {"<LineString/>", "LineString missing coordinates"},
      {"<LineString><posList/></LineString>", "LineString"},
      {"<Polygon/>", "Polygon missing exterior"},
      {"<Polygon><exterior/></Polygon>", "missing LinearRing"},
      {"<Polygon><outerBoundaryIs><LinearRing><coordinates>0,0 1,0 1,1</coordinates></LinearRing>"
       "</outerBoundaryIs></Polygon>",
       "LinearRing missing pos/posList"},
      {"<MultiPolygon/>", "MultiPolygon"},
      {"<GeometryCollection><geometryMember><GeometryCollection/></geometryMember></GeometryCollection>",
       "GeometryCollection"},
  };
  for (const Case& c : cases) {
    auto tree = xml::parse_xml(c.xml, xml::kGmlPolicy);
    ASSERT_TRUE(tree.ok());
    auto g = parse_geometry(tree.value());
    EXPECT_EQ(g.ok() ? std::string(geometry_type_name(g.value().type())) : g.error().message(), c.expected) << c.xml;
    if (!g.ok()) EXPECT_EQ(g.error().number(), 0);
  }
  auto ring = xml::parse_xml(
      "<Polygon><exterior><LinearRing><posList>0 0 1 0 1 1 0 0</posList></LinearRing></exterior>"
      "<interior><LinearRing><pos>0 0</pos><pos>1 1</pos></LinearRing></interior></Polygon>",
      xml::kGmlPolicy);
  const Polygon p = parse_geometry(ring.value()).value().as<Polygon>();
  EXPECT_EQ(p.exterior, (Ring{Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)}));
  ASSERT_EQ(p.interiors.size(), 1u);
  auto plural = xml::parse_xml(
      "<MultiPoint><pointMembers><Point><pos>1 2</pos></Point><Point><pos>3 4</pos></Point></pointMembers></MultiPoint>",
      xml::kGmlPolicy);
  EXPECT_EQ(parse_geometry(plural.value()).value().as<MultiPoint>().points.size(), 1u);

  // Collections nested past the cap fail instead of recursing without bound.
  std::string deep;
  for (size_t i = 0; i <= kMaxGeometryNesting; ++i) deep += "<GeometryCollection><geometryMember>";
  deep += "<Point><pos>1 2</pos></Point>";
  for (size_t i = 0; i <= kMaxGeometryNesting; ++i) deep += "</geometryMember></GeometryCollection>";
  auto tree = xml::parse_xml(deep, xml::kGmlPolicy);
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(parse_geometry(tree.value()).error().message(), "geometry collections nested deeper than 64");
}

TEST(LibGmlWriter, FeatureExampleByteForByte) {
  Layer layer("x");
  layer.add_field(FieldDef("name", FieldType::Text));
  layer.add_field(FieldDef("pop", FieldType::Integer));
  layer.add_field(FieldDef("flag", FieldType::Boolean));
  Feature f;
  f.fid = 7;
  f.geometry = Geometry::point(1.5, 2);
  f.attributes = {FieldValue::text("A & B"), FieldValue::integer(12)};
  layer.push(f);
  const std::string text = to_string(layer);
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gml:FeatureCollection xmlns:gml=\"http://www.opengis.net/gml\" "
      "xmlns:gv=\"https://gorvex.org/gml\">";
  EXPECT_EQ(text, head +
                      "<gml:featureMember><gv:feature fid=\"7\"><gv:geometry><gml:Point><gml:pos>1.5 2</gml:pos>"
                      "</gml:Point></gv:geometry><gv:attr name=\"name\" type=\"Text\">A &amp; B</gv:attr>"
                      "<gv:attr name=\"pop\" type=\"Integer\">12</gv:attr><gv:attr name=\"flag\" "
                      "type=\"Boolean\"></gv:attr></gv:feature></gml:featureMember></gml:FeatureCollection>\n");
}

TEST(LibGmlWriter, RingsZBlobsWktAndControls) {
  Layer layer("x");
  layer.set_crs_wkt("  <&>  ");
  layer.add_field(FieldDef("b", FieldType::Blob));
  layer.add_field(FieldDef("f", FieldType::Float));
  layer.add_field(FieldDef("t", FieldType::Text));
  Feature f;
  f.geometry = Geometry::polygon({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)},
                                 {{Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1), Coord::xy(0, 0)}});
  f.attributes = {FieldValue::blob({0, 255}), FieldValue::real(3.0), FieldValue::text(std::string("a\x01" "b", 3))};
  layer.push(f);
  Feature g;
  g.fid = 1;
  g.geometry = Geometry::point(Coord::xyzm(1, 2, 3, 4));
  layer.push(g);
  const std::string text = to_string(layer);
  EXPECT_NE(text.find("<gv:crsWkt>  &lt;&amp;&gt;  </gv:crsWkt>"), std::string::npos);
  EXPECT_EQ(text.find("srsName"), std::string::npos);
  EXPECT_NE(text.find("<gml:exterior><gml:LinearRing><gml:posList>0 0 1 0 1 1 0 0</gml:posList>"), std::string::npos);
  EXPECT_NE(text.find("<gml:interior><gml:LinearRing><gml:posList>0 0 1 0 1 1 0 0</gml:posList>"), std::string::npos);
  EXPECT_NE(text.find(">[0, 255]<"), std::string::npos);
  EXPECT_NE(text.find("type=\"Float\">3<"), std::string::npos);
  EXPECT_NE(text.find("type=\"Text\">ab<"), std::string::npos);
  EXPECT_NE(text.find("<gml:pos srsDimension=\"3\">1 2 3</gml:pos>"), std::string::npos);

  // Read back: declared types hold, rings are open again, z survives.
  auto back = parse_str(text);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back.value().crs->wkt, "<&>");
  EXPECT_EQ(back.value().features[0].get(1), FieldValue::real(3.0));
  EXPECT_EQ(back.value().features[0].geometry->as<Polygon>().exterior.size(), 3u);
  EXPECT_EQ(*back.value().features[1].geometry, Geometry::point(Coord::xyz(1, 2, 3)));
}

}  // namespace
}  // namespace kxvector::gml
