#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/drivers/vector/gml/gml.h"
#include "vector_lib/curve.h"

namespace {

namespace gml = gorvex::drivers::gml;
using kxvector::Coord;
using kxvector::Geometry;

std::optional<Geometry> read(const std::string& text) {
  auto e = gorvex::xml::parse(text);
  EXPECT_TRUE(e.ok()) << text;
  if (!e.ok()) return std::nullopt;
  auto g = gml::geometry(e.value().root(), 2);
  EXPECT_TRUE(g.ok()) << text << ": " << g.error().text();
  if (!g.ok()) return std::nullopt;
  return std::move(g).value();
}

// The error text of a geometry the reader refuses.
std::string refusal(const std::string& text) {
  auto e = gorvex::xml::parse(text);
  EXPECT_TRUE(e.ok()) << text;
  auto g = gml::geometry(e.value().root(), 2);
  return g.ok() ? "read" : g.error().text();
}

Coord xy(double x, double y) { return Coord::xy(x, y); }
Coord xyz(double x, double y, double z) { return Coord::xyz(x, y, z); }

struct Case {
  const char* what;
  std::string xml;
  std::optional<Geometry> want;
};

TEST(GmlGeometry, CoordinateEncodings) {
  const std::vector<Case> cases = {
      {"pos", "<Point><pos>1 2</pos></Point>", Geometry::point(xy(1, 2))},
      {"pos 3D", "<Point srsDimension=\"3\"><pos>1 2 3</pos></Point>", Geometry::point(xyz(1, 2, 3))},
      {"2D pos under srsDimension 3", "<Point srsDimension=\"3\"><pos>1 2</pos></Point>", Geometry::point(xy(1, 2))},
      {"odd posList", "<LineString><posList>1 2 3 4 5</posList></LineString>",
       Geometry::line_string({xy(1, 2), xy(3, 4)})},
      {"srsDimension 4 keeps z, drops m",
       "<LineString><posList srsDimension=\"4\">1 2 3 9 4 5 6 9</posList></LineString>",
       Geometry::line_string({xyz(1, 2, 3), xyz(4, 5, 6)})},
      {"negative srsDimension ignored", "<LineString srsDimension=\"-3\"><posList>1 2 3 4</posList></LineString>",
       Geometry::line_string({xy(1, 2), xy(3, 4)})},
      {"fractional srsDimension ignored", "<LineString srsDimension=\"3.0\"><posList>1 2 3 4</posList></LineString>",
       Geometry::line_string({xy(1, 2), xy(3, 4)})},
      {"empty srsDimension ignored", "<LineString srsDimension=\"\"><posList>1 2 3 4</posList></LineString>",
       Geometry::line_string({xy(1, 2), xy(3, 4)})},
      {"bad numbers dropped", "<LineString><posList>1 x 2 3\t4</posList></LineString>",
       Geometry::line_string({xy(1, 2), xy(3, 4)})},
      {"GML 2 defaults", "<LineString><coordinates>1,2 3,4</coordinates></LineString>",
       Geometry::line_string({xy(1, 2), xy(3, 4)})},
      {"GML 2 separators",
       "<LineString><coordinates cs=\";\" ts=\"|\" decimal=\",\">1,5;2,5|3,5;4,5</coordinates></LineString>",
       Geometry::line_string({xy(1.5, 2.5), xy(3.5, 4.5)})},
      {"GML 2 single number dropped, triple gets z",
       "<LineString><coordinates>7 1,2,3 4,5</coordinates></LineString>",
       Geometry::line_string({xyz(1, 2, 3), xy(4, 5)})},
      {"coord X Y Z", "<Point><coord><X>1</X><Y>2</Y><Z>3</Z></coord></Point>", Geometry::point(xyz(1, 2, 3))},
      {"coord without Y", "<Point><coord><X>1</X></coord></Point>", std::nullopt},
      {"coord with empty Z", "<Point><coord><X>1</X><Y>2</Y><Z></Z></coord></Point>", Geometry::point(xy(1, 2))},
      {"curve segments joined",
       "<Curve><segments><LineStringSegment><posList>0 0 1 1</posList></LineStringSegment>"
       "<LineStringSegment><posList>1 1 2 0</posList></LineStringSegment></segments></Curve>",
       Geometry::line_string({xy(0, 0), xy(1, 1), xy(2, 0)})},  // the shared point once
      {"Envelope is no geometry", "<Envelope><lowerCorner>0 0</lowerCorner></Envelope>", std::nullopt},
      {"Box is no geometry", "<Box><coordinates>0,0 1,1</coordinates></Box>", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.xml), c.want) << c.what;
}

TEST(GmlGeometry, PolygonsAndRings) {
  const std::vector<Case> cases = {
      {"closed ring opened, hole opened",
       "<Polygon><exterior><LinearRing><posList>0 0 4 0 4 4 0 0</posList></LinearRing></exterior>"
       "<interior><LinearRing><posList>1 1 2 1 2 2 1 1</posList></LinearRing></interior></Polygon>",
       Geometry::polygon({xy(0, 0), xy(4, 0), xy(4, 4)}, {{xy(1, 1), xy(2, 1), xy(2, 2)}})},
      {"open ring kept", "<Polygon><exterior><LinearRing><posList>0 0 4 0 4 4</posList></LinearRing></exterior></Polygon>",
       Geometry::polygon({xy(0, 0), xy(4, 0), xy(4, 4)})},
      {"GML 2 boundaries",
       "<Polygon><outerBoundaryIs><LinearRing><coordinates>0,0 1,0 1,1 0,0</coordinates></LinearRing>"
       "</outerBoundaryIs><innerBoundaryIs><LinearRing><coordinates/></LinearRing></innerBoundaryIs></Polygon>",
       Geometry::polygon({xy(0, 0), xy(1, 0), xy(1, 1)}, {{}})},
      {"only inner boundary",
       "<Polygon><innerBoundaryIs><LinearRing><coordinates>0,0 1,0 1,1</coordinates></LinearRing>"
       "</innerBoundaryIs></Polygon>",
       std::nullopt},
      {"srsDimension on one ring only",
       "<Polygon><exterior><LinearRing srsDimension=\"3\"><posList>0 0 5 1 0 5 1 1 5</posList></LinearRing>"
       "</exterior><interior><LinearRing><posList>0 0 1 1 2 2</posList></LinearRing></interior></Polygon>",
       Geometry::polygon({xyz(0, 0, 5), xyz(1, 0, 5), xyz(1, 1, 5)}, {{xy(0, 0), xy(1, 1), xy(2, 2)}})},
      {"surface of two patches is both",
       "<Surface><patches><PolygonPatch><exterior><LinearRing><posList>0 0 1 0 1 1</posList></LinearRing>"
       "</exterior></PolygonPatch><PolygonPatch><exterior><LinearRing><posList>5 5 6 5 6 6</posList>"
       "</LinearRing></exterior></PolygonPatch></patches></Surface>",
       Geometry(kxvector::MultiPolygon{{kxvector::Polygon{{xy(0, 0), xy(1, 0), xy(1, 1)}, {}},
                                       kxvector::Polygon{{xy(5, 5), xy(6, 5), xy(6, 6)}, {}}}})},
      {"orientable surface",
       "<OrientableSurface orientation=\"-\"><baseSurface><Polygon><exterior><LinearRing><posList>0 0 1 0 1 1"
       "</posList></LinearRing></exterior></Polygon></baseSurface></OrientableSurface>",
       Geometry::polygon({xy(0, 0), xy(1, 0), xy(1, 1)})},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.xml), c.want) << c.what;
}

TEST(GmlGeometry, MultiGeometriesFlattenByKind) {
  const std::string poly = "<Polygon><exterior><LinearRing><posList>0 0 1 0 1 1</posList></LinearRing></exterior></Polygon>";
  const auto p = Geometry::polygon({xy(0, 0), xy(1, 0), xy(1, 1)});
  const auto& pp = p.as<kxvector::Polygon>();
  auto g = read("<MultiSurface><surfaceMember>" + poly + "</surfaceMember><surfaceMember><MultiPolygon>"
                "<polygonMember>" + poly + "</polygonMember><polygonMember>" + poly +
                "</polygonMember></MultiPolygon></surfaceMember></MultiSurface>");
  EXPECT_EQ(g, Geometry(kxvector::MultiPolygon{{pp, pp, pp}}));

  g = read("<MultiPoint><pointMembers><Point><pos>1 1</pos></Point><Point><pos>2 2</pos></Point>"
           "<Point><pos>3 3</pos></Point></pointMembers><pointMember><Point><pos>4 4</pos></Point>"
           "<Point><pos>5 5</pos></Point></pointMember><pointMember><LineString><posList>0 0 1 1</posList>"
           "</LineString></pointMember></MultiPoint>");
  EXPECT_EQ(g, Geometry(kxvector::MultiPoint{{xy(1, 1), xy(2, 2), xy(3, 3), xy(4, 4)}}));

  g = read("<MultiGeometry><geometryMember><Point><pos>1 2</pos></Point></geometryMember><geometryMember>"
           "<MultiCurve><curveMember><LineString><posList>0 0 1 1</posList></LineString></curveMember>"
           "</MultiCurve></geometryMember></MultiGeometry>");
  kxvector::GeometryCollection want;
  want.geometries.push_back(Geometry::point(xy(1, 2)));
  want.geometries.push_back(kxvector::MultiLineString{{{xy(0, 0), xy(1, 1)}}});
  EXPECT_EQ(g, Geometry(want));

  // No usable member: an empty multi-geometry of its kind, not nothing.
  EXPECT_EQ(read("<MultiCurve><curveMember/></MultiCurve>"), Geometry(kxvector::MultiLineString{}));
}

// Arc segments as GDAL writes curves: read through the one linearisation,
// so a GML arc equals the WKB CircularString through the same points.
TEST(GmlGeometry, ArcSegmentsAreLinearised) {
  std::vector<Coord> half;
  kxvector::geometry::append_arc(half, xy(0, 0), xy(1, 1), xy(2, 0));
  auto d_shape = half;
  d_shape.push_back(xy(0, 0));
  EXPECT_EQ(read("<Curve><segments><ArcString><posList>0 0 1 1 2 0</posList></ArcString></segments></Curve>"),
            Geometry::line_string(half));
  EXPECT_EQ(read("<Curve><segments><Arc><pos>0 0</pos><pos>1 1</pos><pos>2 0</pos></Arc>"
                 "<LineStringSegment><posList>2 0 0 0</posList></LineStringSegment></segments></Curve>"),
            Geometry::line_string(d_shape));
  // A composite curve of an arc and a line keeps the shared point once.
  EXPECT_EQ(read("<CompositeCurve><curveMember><Curve><segments><ArcString><posList>0 0 1 1 2 0</posList>"
                 "</ArcString></segments></Curve></curveMember><curveMember><LineString><posList>2 0 0 0</posList>"
                 "</LineString></curveMember></CompositeCurve>"),
            Geometry::line_string(d_shape));
  // A Circle through three points: closed, of the circle's area.
  const auto circle = read("<Polygon><exterior><Ring><curveMember><Curve><segments><Circle><posList>10 0 11 1 12 0"
                           "</posList></Circle></segments></Curve></curveMember></Ring></exterior></Polygon>");
  ASSERT_TRUE(circle && circle->is<kxvector::Polygon>());
  EXPECT_NEAR(std::abs(kxvector::signed_area(circle->as<kxvector::Polygon>().exterior, kxvector::YAxis::Up)),
              3.14159265, 3e-3);
  EXPECT_EQ(refusal("<Curve><segments><ArcString><posList>0 0 1 1</posList></ArcString></segments></Curve>"),
            "GML ArcString: CircularString has 2 points (an odd number of at least 3 is needed)");
  EXPECT_EQ(refusal("<Curve><segments><Circle><posList>0 0 1 1 2 2</posList></Circle></segments></Curve>"),
            "GML Circle: Circle through collinear or repeated points");
  EXPECT_EQ(refusal("<MultiCurve><curveMember><Curve><segments><ArcByCenterPoint numArc=\"1\"><pos>0 0</pos>"
                    "<radius uom=\"m\">5</radius><startAngle uom=\"deg\">0</startAngle><endAngle uom=\"deg\">90"
                    "</endAngle></ArcByCenterPoint></segments></Curve></curveMember></MultiCurve>"),
            "GML curve segment ArcByCenterPoint cannot be read");
}

TEST(GmlGeometry, DeepCollectionsStopAtTheNestingCap) {
  std::string open, close;
  for (int i = 0; i < 200; ++i) {
    open += "<MultiGeometry><geometryMember>";
    close = "</geometryMember></MultiGeometry>" + close;
  }
  auto g = read(open + "<Point><pos>1 2</pos></Point>" + close);
  ASSERT_TRUE(g);
  size_t depth = 0;
  const Geometry* at = &*g;
  while (at->is<kxvector::GeometryCollection>() && !at->as<kxvector::GeometryCollection>().geometries.empty()) {
    at = &at->as<kxvector::GeometryCollection>().geometries.front();
    ++depth;
  }
  EXPECT_LT(depth, gml::kMaxNesting + 1);
}

TEST(GmlGeometry, SwapXyReachesEveryRingAndKeepsZ) {
  kxvector::GeometryCollection gc;
  gc.geometries.push_back(Geometry::polygon({xyz(1, 2, 3), xy(4, 5), xy(6, 7)}, {{xy(8, 9), xy(10, 11), xy(12, 13)}}));
  Geometry g(gc);
  gml::swap_xy(g);
  kxvector::GeometryCollection want;
  want.geometries.push_back(Geometry::polygon({xyz(2, 1, 3), xy(5, 4), xy(7, 6)}, {{xy(9, 8), xy(11, 10), xy(13, 12)}}));
  EXPECT_EQ(g, Geometry(want));
}

}  // namespace
