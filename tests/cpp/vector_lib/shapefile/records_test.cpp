#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/shape_records.h"
#include "vector_lib/ring.h"
#include "vector_lib/shapefile/records.h"

namespace {

using namespace kxvector::shapefile;
using kxvector::Coord;
using kxvector::Geometry;
using Ring = std::vector<Coord>;
using gorvex_test::closed;
using gorvex_test::Content;
using gorvex_test::cw_square;
using gorvex_test::poly_content;
using gorvex_test::reversed;

std::optional<Geometry> geometry(const Content& c) { return decode_shape(c.b).geometry; }

TEST(ShapeRecord, DecodesPointsWithOptionalZAndMeasure) {
  EXPECT_EQ(geometry(Content().i32(1).f64(1).f64(2)), Geometry::point(1, 2));
  EXPECT_EQ(geometry(Content().i32(11).f64(1).f64(2).f64(3)), Geometry::point(Coord::xyz(1, 2, 3)));  // no m
  EXPECT_EQ(geometry(Content().i32(11).f64(1).f64(2).f64(3).f64(4)), Geometry::point(Coord::xyzm(1, 2, 3, 4)));
  EXPECT_EQ(geometry(Content().i32(21).f64(1).f64(2).f64(-1e39)), Geometry::point(1, 2));  // no-data measure
  EXPECT_EQ(geometry(Content().i32(21).f64(1).f64(2).f64(7)), Geometry::point(Coord::xym(1, 2, 7)));
  EXPECT_FALSE(geometry(Content().i32(0).f64(1).f64(2)));  // null shape, not a fault
  EXPECT_FALSE(decode_shape(Content().i32(0).b).fault);
}

TEST(ShapeRecord, DecodesLinesPartByPart) {
  Ring pts = {Coord::xy(0, 0), Coord::xy(1, 1), Coord::xy(2, 0), Coord::xy(3, 3)};
  EXPECT_EQ(geometry(poly_content(3, {0}, pts)), Geometry::line_string(pts));
  EXPECT_EQ(geometry(poly_content(3, {0, 2}, pts)),
            Geometry(kxvector::MultiLineString{{{pts[0], pts[1]}, {pts[2], pts[3]}}}));
  // Decreasing part starts: the sound parts are kept and the record is marked faulty.
  auto skipped = decode_shape(poly_content(3, {0, 3, 1}, pts).b);
  EXPECT_EQ(skipped.geometry,
            Geometry(kxvector::MultiLineString{{{pts[0], pts[1], pts[2]}, {pts[1], pts[2], pts[3]}}}));
  ASSERT_TRUE(skipped.fault);
  EXPECT_EQ(skipped.fault->message(), "record truncated");
}

TEST(ShapeRecord, ReadsZAndMeasureBlocksWhereTheyFit) {
  Ring pts = {Coord::xy(0, 0), Coord::xy(1, 1)};
  Content c = poly_content(13, {0}, pts);
  c.f64(0).f64(0).f64(10).f64(11).f64(0).f64(0).f64(5).f64(-2e38);
  EXPECT_EQ(geometry(c), Geometry::line_string({Coord::xyzm(0, 0, 10, 5), Coord::xyz(1, 1, 11)}));
  c.b.resize(c.b.size() - 24);  // the m block cut off: z only
  EXPECT_EQ(geometry(c), Geometry::line_string({Coord::xyz(0, 0, 10), Coord::xyz(1, 1, 11)}));

  Content mp;
  mp.i32(28).box().i32(2).f64(1).f64(2).f64(3).f64(4).f64(0).f64(0).f64(9).f64(8);
  EXPECT_EQ(geometry(mp), Geometry(kxvector::MultiPoint{{Coord::xym(1, 2, 9), Coord::xym(3, 4, 8)}}));
}

// A MultiPatch record of the given parts (start, type) over points with z.
Content multipatch(const std::vector<std::pair<int32_t, int32_t>>& parts, const std::vector<Coord>& pts) {
  Content c;
  c.i32(31).box().i32(static_cast<int32_t>(parts.size())).i32(static_cast<int32_t>(pts.size()));
  for (const auto& p : parts) c.i32(p.first);
  for (const auto& p : parts) c.i32(p.second);
  for (const Coord& q : pts) c.f64(q.x).f64(q.y);
  c.f64(0).f64(0);
  for (const Coord& q : pts) c.f64(q.z.value_or(0));
  return c;
}

TEST(ShapeRecord, MultiPatchReadsAsTheMultiPolygonOfItsFaces) {
  using kxvector::MultiPolygon;
  using kxvector::Polygon;
  const auto p = [](double x, double y, double z) { return Coord::xyz(x, y, z); };
  const std::vector<Coord> four = {p(0, 0, 0), p(0, 0, 1), p(0, 1, 0), p(1, 1, 0)};
  // A fan shares its first vertex, a strip walks along.
  EXPECT_EQ(geometry(multipatch({{0, 1}}, four)),
            Geometry(MultiPolygon{{Polygon{{four[0], four[1], four[2]}, {}}, Polygon{{four[0], four[2], four[3]}, {}}}}));
  EXPECT_EQ(geometry(multipatch({{0, 0}}, four)),
            Geometry(MultiPolygon{{Polygon{{four[0], four[1], four[2]}, {}}, Polygon{{four[1], four[2], four[3]}, {}}}}));
  // Outer ring and inner ring make one polygon; a first ring followed by a
  // ring likewise; the closing vertex is dropped.
  const std::vector<Coord> rings = {p(0, 0, 1), p(0, 4, 1), p(4, 4, 1), p(4, 0, 1), p(0, 0, 1),
                                    p(1, 1, 1), p(2, 1, 1), p(2, 2, 1), p(1, 1, 1)};
  const Polygon holed{{rings[0], rings[1], rings[2], rings[3]}, {{rings[5], rings[6], rings[7]}}};
  EXPECT_EQ(geometry(multipatch({{0, 2}, {5, 3}}, rings)), Geometry(MultiPolygon{{holed}}));
  EXPECT_EQ(geometry(multipatch({{0, 4}, {5, 5}}, rings)), Geometry(MultiPolygon{{holed}}));
  // A triangle strip then rings: faces of both kinds, in part order.
  auto mixed = geometry(multipatch({{0, 0}, {3, 2}}, {p(0, 0, 0), p(1, 0, 0), p(0, 1, 0), p(5, 5, 0), p(6, 5, 0),
                                                    p(6, 6, 0)}));
  ASSERT_TRUE(mixed);
  EXPECT_EQ(std::get<MultiPolygon>(*mixed).polygons.size(), 2u);
  // An unknown part type faults the record; the header type reads as MultiPolygon.
  const DecodedShape bad = decode_shape(multipatch({{0, 9}}, four).b);
  ASSERT_TRUE(bad.fault);
  EXPECT_EQ(bad.fault->message(), "MultiPatch part type 9");
  EXPECT_FALSE(bad.geometry);
  EXPECT_EQ(geometry_type_of_code(31), kxvector::GeometryType::MultiPolygon);
}

// Every way a record can be unsound, with the fault the strict reader reports.
TEST(ShapeRecord, ReportsWhatIsWrongWithDamagedRecords) {
  Ring pts = {Coord::xy(0, 0), Coord::xy(1, 1)};
  Content cut_points = poly_content(3, {0}, pts);
  cut_points.b.resize(cut_points.b.size() - 1);
  Content huge_count;
  huge_count.i32(3).box().i32(1).i32(0x7fffffff).i32(0);
  Content huge_parts;
  huge_parts.i32(5).box().i32(0x7fffffff).i32(1);
  Content mp_past_end;
  mp_past_end.i32(8).box().i32(3).f64(1).f64(2);
  struct Case {
    const char* what;
    Content content;
    kxvector::GeoError::Kind kind;
    std::string message;
    int64_t code = 0;
    bool keeps_point = false;  // what lenient readers still get
  };
  using K = kxvector::GeoError::Kind;
  const std::vector<Case> cases = {
      {"short point", Content().i32(1).f64(1), K::NotShapefile, "Point too short"},
      {"short point m", Content().i32(21).f64(1), K::NotShapefile, "Point too short"},
      {"short point z", Content().i32(11).f64(1).f64(2), K::NotShapefile, "PointZ too short", 0, true},
      {"short multipoint", Content().i32(8).f64(1), K::NotShapefile, "MultiPoint too short"},
      {"short polyline", Content().i32(13).box(), K::NotShapefile, "PolyLine too short"},
      {"short polygon", Content().i32(25).box(), K::NotShapefile, "Polygon too short"},
      {"points past the end", cut_points, K::NotShapefile, "record truncated"},
      {"point count past the end", huge_count, K::NotShapefile, "record truncated"},
      {"part count past the end", huge_parts, K::NotShapefile, "record truncated"},
      {"multipoint past the end", mp_past_end, K::NotShapefile, "record truncated"},
      {"part start past the points", poly_content(3, {4}, {Coord::xy(0, 0)}), K::NotShapefile, "record truncated"},
      {"short multipatch", Content().i32(31).box(), K::NotShapefile, "MultiPatch too short"},
      {"unknown code", Content().i32(7).f64(1).f64(2), K::UnsupportedShapeType, "", 7},
      {"negative code", Content().i32(-9).f64(1).f64(2), K::UnsupportedShapeType, "", -9},
  };
  for (const Case& c : cases) {
    const DecodedShape d = decode_shape(c.content.b);
    ASSERT_TRUE(d.fault) << c.what;
    EXPECT_EQ(d.fault->kind(), c.kind) << c.what;
    EXPECT_EQ(d.fault->message(), c.message) << c.what;
    if (c.kind == K::UnsupportedShapeType) EXPECT_EQ(d.fault->number(), c.code) << c.what;
    // A PointZ without its z still gives the point; nothing else is usable.
    if (c.keeps_point) EXPECT_EQ(d.geometry, Geometry::point(1, 2)) << c.what;
    else EXPECT_FALSE(d.geometry) << c.what;
  }
}

// More records lenient readers cannot use: no geometry at all, never a
// partial one.
TEST(ShapeRecord, UnusableRecordsGiveNoGeometry) {
  const Ring pts = {Coord::xy(0, 0), Coord::xy(1, 1), Coord::xy(2, 0), Coord::xy(3, 3)};
  Content line_parts_past_end;
  line_parts_past_end.i32(3).box().i32(0x7fffffff).i32(1);
  Content empty_multipoint;
  empty_multipoint.i32(8).box().i32(0);
  const std::pair<const char*, Content> cases[] = {
      {"multipatch", Content().i32(31).f64(1).f64(2)},
      {"part start at the point count", poly_content(3, {4}, pts)},
      {"line part count past the end", line_parts_past_end},
      {"empty multipoint", empty_multipoint},
  };
  for (const auto& [what, content] : cases) EXPECT_FALSE(geometry(content)) << what;
}

TEST(ShapeRecord, OrganizesRingsByOrientationAndContainment) {
  const Ring outer = cw_square(0, 0, 10);
  const Ring hole = reversed(cw_square(2, 2, 2));  // counter-clockwise
  EXPECT_EQ(organize_rings({closed(outer), closed(hole)}), Geometry(kxvector::Polygon{outer, {hole}}));
  // A lone counter-clockwise ring is an outer ring as it stands.
  EXPECT_EQ(organize_rings({hole}), Geometry(kxvector::Polygon{hole, {}}));
  // A counter-clockwise ring outside every outer ring becomes a polygon of its own, reversed.
  const Ring away = reversed(cw_square(50, 50, 1));
  EXPECT_EQ(organize_rings({outer, away}),
            Geometry(kxvector::MultiPolygon{{kxvector::Polygon{outer, {}}, kxvector::Polygon{reversed(away), {}}}}));
  // Several shells: each hole goes to the shell that holds it, not dropped.
  const Ring second = cw_square(20, 0, 10);
  const Ring hole2 = reversed(cw_square(22, 2, 2));
  EXPECT_EQ(organize_rings({outer, second, hole2, hole}),
            Geometry(kxvector::MultiPolygon{{kxvector::Polygon{outer, {hole}}, kxvector::Polygon{second, {hole2}}}}));
  // Nested shells: a hole goes to the smallest outer ring that holds its first point.
  const Ring inner_outer = cw_square(1, 1, 5);
  EXPECT_EQ(organize_rings({outer, inner_outer, hole}),
            Geometry(kxvector::MultiPolygon{{kxvector::Polygon{outer, {}}, kxvector::Polygon{inner_outer, {hole}}}}));
}

TEST(ShapeRecord, OrientsAndClosesRings) {
  const Ring ccw = reversed(cw_square(0, 0, 1));
  EXPECT_EQ(oriented(ccw, true), reversed(closed(ccw)));
  EXPECT_EQ(oriented(closed(cw_square(0, 0, 1)), true), closed(cw_square(0, 0, 1)));
  EXPECT_EQ(oriented(cw_square(0, 0, 1), false), reversed(closed(cw_square(0, 0, 1))));
}

}  // namespace
