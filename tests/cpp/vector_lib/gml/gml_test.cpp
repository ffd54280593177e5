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

// Geometry kinds this reader does not build, curve segments off the line and
// unknown GML elements in a property are errors, never a feature without its
// geometry.
TEST(LibGmlReader, GeometriesItDoesNotBuildAreRefused) {
  struct Case {
    std::string body;
    GeoError::Kind kind;
    const char* message;
  };
  const Case cases[] = {
      {"<geometry><gml:Solid/></geometry>", GeoError::Kind::NotImplemented, "GML geometry element Solid"},
      {"<the_geom><gml:PolyhedralSurface/></the_geom>", GeoError::Kind::NotImplemented,
       "GML geometry element PolyhedralSurface"},
      {"<g><gml:Curve><gml:segments><gml:ArcByCenterPoint/></gml:segments></gml:Curve></g>",
       GeoError::Kind::NotImplemented, "GML curve segment ArcByCenterPoint"},
      {"<g><gml:Pointy><gml:pos>1 2</gml:pos></gml:Pointy></g>", GeoError::Kind::GmlParse,
       "unsupported geometry element gml:Pointy"},
      {"<g><gml:MultiSurface><gml:surfaceMember><gml:Pointy/></gml:surfaceMember></gml:MultiSurface></g>",
       GeoError::Kind::GmlParse, "expected a surface, found gml:Pointy"},
      {"<geometry><Blob/></geometry>", GeoError::Kind::GmlParse, "unsupported geometry element Blob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = parse_str(collection(member("<a>1</a>" + c.body)));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // A nested property outside GML, or a GML value that is no geometry, is
  // passed over.
  auto other = parse_str(collection(member("<a>1</a><addr><street>x</street></addr><when><gml:TimeInstant>"
                                           "<gml:timePosition>2020</gml:timePosition></gml:TimeInstant></when>")));
  ASSERT_TRUE(other.ok()) << other.error().text();
  EXPECT_FALSE(other.value().features[0].geometry);
}

// The geometry forms of GML 2, GML 3 and GML 3.2 as GDAL and others write
// them, each with the geometry it must give.
TEST(LibGmlGeometry, Gml2AndGml3Forms) {
  const Coord a = Coord::xy(0, 0), b = Coord::xy(4, 0), c = Coord::xy(4, 4), d = Coord::xy(0, 4);
  const Ring square{a, b, c, d};
  const Ring hole{Coord::xy(1, 1), Coord::xy(1, 2), Coord::xy(2, 2)};
  const std::string square_pos = "<gml:posList>0 0 4 0 4 4 0 4 0 0</gml:posList>";
  const std::string hole_pos = "<gml:posList>1 1 1 2 2 2 1 1</gml:posList>";
  const std::string square_coords = "<gml:coordinates>0,0 4,0 4,4 0,4 0,0</gml:coordinates>";
  const std::string hole_coords = "<gml:coordinates>1,1 1,2 2,2 1,1</gml:coordinates>";
  const std::string polygon3 = "<gml:Polygon><gml:exterior><gml:LinearRing>" + square_pos +
                               "</gml:LinearRing></gml:exterior><gml:interior><gml:LinearRing>" + hole_pos +
                               "</gml:LinearRing></gml:interior></gml:Polygon>";
  const std::string polygon2 = "<gml:Polygon><gml:outerBoundaryIs><gml:LinearRing>" + square_coords +
                               "</gml:LinearRing></gml:outerBoundaryIs><gml:innerBoundaryIs><gml:LinearRing>" +
                               hole_coords + "</gml:LinearRing></gml:innerBoundaryIs></gml:Polygon>";
  const std::string triangle = "<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>9 9 10 9 10 10 9 9"
                               "</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>";
  const Polygon with_hole{square, {hole}};
  const Polygon tri{{Coord::xy(9, 9), Coord::xy(10, 9), Coord::xy(10, 10)}, {}};
  const std::vector<Coord> line{Coord::xy(0.5, 1), Coord::xy(2, 3), Coord::xy(4, 1)};
  struct Case {
    std::string xml;
    Geometry expected;
  };
  const Case cases[] = {
      // GML 2
      {"<gml:Point><gml:coordinates>1.5,2</gml:coordinates></gml:Point>", Geometry::point(1.5, 2)},
      {"<gml:Point><gml:coordinates>1,2,3</gml:coordinates></gml:Point>", Geometry::point(Coord::xyz(1, 2, 3))},
      {"<gml:Point><gml:coord><gml:X>1</gml:X><gml:Y>2</gml:Y></gml:coord></gml:Point>", Geometry::point(1, 2)},
      {"<gml:LineString><gml:coord><gml:X>0.5</gml:X><gml:Y>1</gml:Y></gml:coord><gml:coord><gml:X>2</gml:X>"
       "<gml:Y>3</gml:Y></gml:coord><gml:coord><gml:X>4</gml:X><gml:Y>1</gml:Y></gml:coord></gml:LineString>",
       Geometry::line_string(line)},
      {"<gml:LineString><gml:coordinates cs=';' ts='|' decimal=','>0,5;1|2;3|4;1</gml:coordinates></gml:LineString>",
       Geometry::line_string(line)},
      {polygon2, Geometry(with_hole)},
      {"<gml:MultiPolygon><gml:polygonMember>" + polygon2 + "</gml:polygonMember><gml:polygonMember>" + triangle +
           "</gml:polygonMember></gml:MultiPolygon>",
       Geometry(MultiPolygon{{with_hole, tri}})},
      {"<gml:MultiLineString><gml:lineStringMember><gml:LineString><gml:coordinates>0.5,1 2,3 4,1"
       "</gml:coordinates></gml:LineString></gml:lineStringMember></gml:MultiLineString>",
       Geometry(MultiLineString{{line}})},
      {"<gml:MultiPoint><gml:pointMember><gml:Point><gml:coordinates>1,2</gml:coordinates></gml:Point>"
       "</gml:pointMember><gml:pointMember><gml:Point><gml:coordinates>3,4</gml:coordinates></gml:Point>"
       "</gml:pointMember></gml:MultiPoint>",
       Geometry(MultiPoint{{Coord::xy(1, 2), Coord::xy(3, 4)}})},
      // GML 3 and 3.2
      {"<gml:Point srsDimension='3'><gml:pos>1 2 3</gml:pos></gml:Point>", Geometry::point(Coord::xyz(1, 2, 3))},
      {"<gml:Point><gml:pos>1 2 3</gml:pos></gml:Point>", Geometry::point(Coord::xyz(1, 2, 3))},
      {"<gml:LineString srsDimension='3'><gml:posList>0 0 1 2 2 3</gml:posList></gml:LineString>",
       Geometry::line_string({Coord::xyz(0, 0, 1), Coord::xyz(2, 2, 3)})},
      {"<gml:Curve><gml:segments><gml:LineStringSegment><gml:posList>0.5 1 2 3</gml:posList>"
       "</gml:LineStringSegment><gml:LineStringSegment><gml:posList>2 3 4 1</gml:posList></gml:LineStringSegment>"
       "</gml:segments></gml:Curve>",
       Geometry::line_string(line)},
      {"<gml:Surface><gml:patches><gml:PolygonPatch><gml:exterior><gml:LinearRing>" + square_pos +
           "</gml:LinearRing></gml:exterior><gml:interior><gml:LinearRing>" + hole_pos +
           "</gml:LinearRing></gml:interior></gml:PolygonPatch></gml:patches></gml:Surface>",
       Geometry(with_hole)},
      {"<gml:Polygon><gml:exterior><gml:LinearRing>" + square_coords + "</gml:LinearRing></gml:exterior></gml:Polygon>",
       Geometry(Polygon{square, {}})},
      {"<gml:Polygon><gml:exterior><gml:Ring><gml:curveMember><gml:LineString><gml:posList>0 0 4 0 4 4"
       "</gml:posList></gml:LineString></gml:curveMember><gml:curveMember><gml:LineString><gml:posList>4 4 0 4 0 0"
       "</gml:posList></gml:LineString></gml:curveMember></gml:Ring></gml:exterior></gml:Polygon>",
       Geometry(Polygon{square, {}})},
      {"<gml:MultiSurface><gml:surfaceMember>" + polygon3 + "</gml:surfaceMember><gml:surfaceMember>" + triangle +
           "</gml:surfaceMember></gml:MultiSurface>",
       Geometry(MultiPolygon{{with_hole, tri}})},
      {"<gml:MultiSurface><gml:surfaceMembers>" + polygon3 + triangle + "</gml:surfaceMembers></gml:MultiSurface>",
       Geometry(MultiPolygon{{with_hole, tri}})},
      {"<gml:CompositeSurface><gml:surfaceMember>" + triangle + "</gml:surfaceMember></gml:CompositeSurface>",
       Geometry(MultiPolygon{{tri}})},
      {"<gml:MultiCurve><gml:curveMember><gml:LineString><gml:posList>0.5 1 2 3 4 1</gml:posList></gml:LineString>"
       "</gml:curveMember><gml:curveMember><gml:Curve><gml:segments><gml:LineStringSegment><gml:posList>0 0 1 1"
       "</gml:posList></gml:LineStringSegment></gml:segments></gml:Curve></gml:curveMember></gml:MultiCurve>",
       Geometry(MultiLineString{{line, {a, Coord::xy(1, 1)}}})},
      {"<gml:MultiGeometry><gml:geometryMember><gml:Point><gml:pos>1 2</gml:pos></gml:Point></gml:geometryMember>"
       "<gml:geometryMember>" + triangle + "</gml:geometryMember></gml:MultiGeometry>",
       Geometry(GeometryCollection{{Geometry::point(1, 2), Geometry(tri)}})},
      {"<gml:MultiPoint><gml:pointMembers><gml:Point><gml:pos>1 2</gml:pos></gml:Point><gml:Point><gml:pos>3 4"
       "</gml:pos></gml:Point></gml:pointMembers></gml:MultiPoint>",
       Geometry(MultiPoint{{Coord::xy(1, 2), Coord::xy(3, 4)}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    auto layer = parse_str(collection(member("<geometryProperty>" + c.xml + "</geometryProperty>")));
    ASSERT_TRUE(layer.ok()) << layer.error().text();
    ASSERT_TRUE(layer.value().features[0].geometry);
    EXPECT_EQ(*layer.value().features[0].geometry, c.expected);
  }
  // An ArcString is linearised through its three points.
  auto arc = parse_str(collection(member("<g><gml:Curve><gml:segments><gml:ArcString><gml:posList>0 0 1 1 2 0"
                                         "</gml:posList></gml:ArcString></gml:segments></gml:Curve></g>")));
  ASSERT_TRUE(arc.ok()) << arc.error().text();
  const auto& arc_line = arc.value().features[0].geometry->as<LineString>().coords;
  EXPECT_GT(arc_line.size(), 3u);
  EXPECT_EQ(arc_line.front(), Coord::xy(0, 0));
  EXPECT_EQ(arc_line.back(), Coord::xy(2, 0));
}

// One feature type names the layer; the features' ids (gml:id, id or fid)
// fill a first field, as GDAL shows them.
TEST(LibGmlReader, FeatureTypeNamesTheLayerAndIdsComeFirst) {
  auto layer = parse_str(collection(member("<n>1</n>") + "<gml:featureMember><f gml:id='f.2'><n>2</n></f>"
                                    "</gml:featureMember><gml:featureMembers><f fid='f.3'/></gml:featureMembers>"));
  ASSERT_TRUE(layer.ok()) << layer.error().text();
  const Layer& l = layer.value();
  EXPECT_EQ(l.name, "f");
  EXPECT_EQ(l.schema.field(0), FieldDef("gml_id", FieldType::Text, 0, 0, false));
  ASSERT_EQ(l.features.size(), 3u);
  EXPECT_TRUE(l.features[0].get(0).is_null());
  EXPECT_EQ(l.features[1].get(0), FieldValue::text("f.2"));
  EXPECT_EQ(l.features[2].get(0), FieldValue::text("f.3"));
  auto mixed = parse_str(collection(member("<n>1</n>") + "<gml:featureMember><h><n>2</n></h></gml:featureMember>"));
  EXPECT_EQ(mixed.value().name, "layer");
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
  EXPECT_EQ(names, (std::vector<std::string>{"gml_id", "pop", "z", "n", "b", "empty", "blob"}));
  EXPECT_EQ(l.schema.field(1).field_type, FieldType::Integer);
  EXPECT_EQ(l.features[0].get(1), FieldValue::integer(12));
  EXPECT_TRUE(l.features[1].get(1).is_null());
  // A value that does not fit its declared type is kept as text.
  EXPECT_EQ(l.features[0].get(3), FieldValue::text("abc"));
  EXPECT_EQ(l.schema.field(5).field_type, FieldType::Text);
  EXPECT_EQ(l.features[2].get(6), FieldValue::blob(Blob{'[', '1', ',', ' ', '2', ']'}));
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
  EXPECT_EQ(l.schema.size(), 2u);  // gml_id, name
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
      {"<Polygon><outerBoundaryIs><LinearRing/></outerBoundaryIs></Polygon>",
       "LinearRing missing pos/posList/coordinates"},
      {"<Point><coord><X>1</X></coord></Point>", "coord missing Y"},
      {"<Curve/>", "Curve missing segments"},
      {"<Surface/>", "Surface missing patches"},
      {"<Box/>", "unsupported geometry element Box"},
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
  EXPECT_EQ(parse_geometry(plural.value()).value().as<MultiPoint>().points.size(), 2u);

  // Collections nested past the cap fail instead of recursing without bound.
  std::string deep;
  for (size_t i = 0; i <= kMaxGeometryNesting; ++i) deep += "<GeometryCollection><geometryMember>";
  deep += "<Point><pos>1 2</pos></Point>";
  for (size_t i = 0; i <= kMaxGeometryNesting; ++i) deep += "</geometryMember></GeometryCollection>";
  auto tree = xml::parse_xml(deep, xml::kGmlPolicy);
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(parse_geometry(tree.value()).error().message(), "geometry collections nested deeper than 64");
}

TEST(LibGmlWriter, FeatureAndSchema) {
  Layer layer("my roads");
  layer.add_field(FieldDef("name", FieldType::Text));
  layer.add_field(FieldDef("pop", FieldType::Integer));
  layer.add_field(FieldDef("big", FieldType::Integer));
  layer.add_field(FieldDef("flag", FieldType::Boolean));
  layer.add_field(FieldDef("gml_id", FieldType::Text));
  layer.add_field(FieldDef("2nd", FieldType::Date));
  Feature f;
  f.fid = 7;
  f.geometry = Geometry::point(1.5, 2);
  f.attributes = {FieldValue::text("A & B"), FieldValue::integer(12), FieldValue::integer(int64_t{1} << 40),
                  FieldValue::null(), FieldValue::text("not an id"), FieldValue::date("2024-02-29")};
  layer.push(f);
  const Documents d = to_documents(layer, "r.xsd");
  EXPECT_NE(d.gml.find("xsi:schemaLocation=\"http://ogr.maptools.org/ r.xsd\""), std::string::npos);
  EXPECT_NE(d.gml.find("<gml:boundedBy><gml:Envelope><gml:lowerCorner>1.5 2</gml:lowerCorner><gml:upperCorner>"
                       "1.5 2</gml:upperCorner></gml:Envelope></gml:boundedBy>"),
            std::string::npos);
  // Null values are left out; gml_id names the feature, not a property, and
  // one that is no XML ID gives way to the type and fid.
  EXPECT_NE(d.gml.find("<gml:featureMember><ogr:my_roads gml:id=\"my_roads.7\"><ogr:geometryProperty><gml:Point>"
                       "<gml:pos>1.5 2</gml:pos></gml:Point></ogr:geometryProperty><ogr:name>A &amp; B</ogr:name>"
                       "<ogr:pop>12</ogr:pop><ogr:big>1099511627776</ogr:big><ogr:_2nd>2024-02-29</ogr:_2nd>"
                       "</ogr:my_roads></gml:featureMember>"),
            std::string::npos)
      << d.gml;
  for (const char* declared :
       {"<xs:element name=\"my_roads\" type=\"ogr:my_roads_Type\" substitutionGroup=\"gml:_Feature\"/>",
        "<xs:element name=\"geometryProperty\" type=\"gml:PointPropertyType\"",
        "<xs:element name=\"name\" nillable=\"true\" minOccurs=\"0\" maxOccurs=\"1\"><xs:simpleType>"
        "<xs:restriction base=\"xs:string\"/>",
        "name=\"pop\" nillable=\"true\" minOccurs=\"0\" maxOccurs=\"1\"><xs:simpleType><xs:restriction "
        "base=\"xs:integer\"/>",
        "<xs:restriction base=\"xs:long\"/>", "<xs:restriction base=\"xs:boolean\"/>",
        "name=\"_2nd\" nillable=\"true\" minOccurs=\"0\" maxOccurs=\"1\"><xs:simpleType><xs:restriction "
        "base=\"xs:date\"/>"})
    EXPECT_NE(d.xsd.find(declared), std::string::npos) << declared << "\n" << d.xsd;
  EXPECT_EQ(d.xsd.find("gml_id"), std::string::npos);

  // Read back with its schema: types, values and the id.
  auto back = parse_str(d.gml, d.xsd);
  ASSERT_TRUE(back.ok()) << back.error().text();
  const Layer& l = back.value();
  EXPECT_EQ(l.name, "my_roads");
  std::vector<std::pair<std::string, FieldType>> fields;
  for (const FieldDef& def : l.schema.fields()) fields.emplace_back(def.name, def.field_type);
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, FieldType>>{{"gml_id", FieldType::Text},
                                                                    {"name", FieldType::Text},
                                                                    {"pop", FieldType::Integer},
                                                                    {"big", FieldType::Integer},
                                                                    {"flag", FieldType::Boolean},
                                                                    {"_2nd", FieldType::Date}}));
  EXPECT_EQ(l.features[0].attributes,
            (std::vector<FieldValue>{FieldValue::text("my_roads.7"), FieldValue::text("A & B"), FieldValue::integer(12),
                                     FieldValue::integer(int64_t{1} << 40), FieldValue::null(),
                                     FieldValue::date("2024-02-29")}));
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
  const Documents d = to_documents(layer, "x.xsd");
  const std::string& text = d.gml;
  EXPECT_NE(text.find("<gv:crsWkt>  &lt;&amp;&gt;  </gv:crsWkt>"), std::string::npos);
  EXPECT_EQ(text.find("srsName"), std::string::npos);
  EXPECT_NE(text.find("<gml:exterior><gml:LinearRing><gml:posList>0 0 1 0 1 1 0 0</gml:posList>"), std::string::npos);
  EXPECT_NE(text.find("<gml:interior><gml:LinearRing><gml:posList>0 0 1 0 1 1 0 0</gml:posList>"), std::string::npos);
  EXPECT_NE(text.find("<ogr:b>00FF</ogr:b>"), std::string::npos);
  EXPECT_NE(text.find("<ogr:f>3</ogr:f>"), std::string::npos);
  EXPECT_NE(text.find("<ogr:t>ab</ogr:t>"), std::string::npos);
  EXPECT_NE(text.find("<gml:pos srsDimension=\"3\">1 2 3</gml:pos>"), std::string::npos);
  EXPECT_NE(d.xsd.find("gml:GeometryPropertyType"), std::string::npos);

  // Read back: the schema's types hold, rings are open again, z survives.
  auto back = parse_str(text, d.xsd);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back.value().crs->wkt, "<&>");
  EXPECT_EQ(back.value().features[0].get(2), FieldValue::real(3.0));
  EXPECT_EQ(back.value().features[0].get(1), FieldValue::text("00FF"));
  EXPECT_EQ(back.value().features[0].geometry->as<Polygon>().exterior.size(), 3u);
  EXPECT_EQ(*back.value().features[1].geometry, Geometry::point(Coord::xyz(1, 2, 3)));
}

}  // namespace
}  // namespace kxvector::gml
