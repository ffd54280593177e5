#include "vector_lib/curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "vector_lib/test_support.h"

namespace kxvector::geometry {
namespace {

using testing::xy;
using testing::xyz;

constexpr double kPi = std::numbers::pi;

std::vector<Coord> arc(const Coord& a, const Coord& b, const Coord& c) {
  std::vector<Coord> out;
  append_arc(out, a, b, c);
  return out;
}

double length(const std::vector<Coord>& line) {
  double n = 0;
  for (size_t i = 1; i < line.size(); ++i) n += std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
  return n;
}

// Largest turn, in degrees, seen from (cx, cy) between neighbouring points.
double largest_step_degrees(const std::vector<Coord>& line, double cx, double cy) {
  double worst = 0;
  for (size_t i = 1; i < line.size(); ++i) {
    const double a = std::atan2(line[i - 1].y - cy, line[i - 1].x - cx);
    const double b = std::atan2(line[i].y - cy, line[i].x - cx);
    double d = std::abs(b - a);
    if (d > kPi) d = 2 * kPi - d;
    worst = std::max(worst, d * 180 / kPi);
  }
  return worst;
}

bool contains(const std::vector<Coord>& line, const Coord& c) {
  for (const Coord& p : line)
    if (p == c) return true;
  return false;
}

TEST(Curve, ArcThroughThreePointsFollowsTheirCircle) {
  struct Case {
    const char* name;
    Coord a, b, c;
    double cx, cy, r, sweep_degrees;
  };
  const Case cases[] = {
      {"half circle, clockwise", xy(0, 0), xy(1, 1), xy(2, 0), 1, 0, 1, 180},
      {"half circle, counter-clockwise", xy(0, 0), xy(1, -1), xy(2, 0), 1, 0, 1, 180},
      {"quarter circle off the origin", xy(10, 0), xy(10 * std::cos(kPi / 4), 10 * std::sin(kPi / 4)), xy(0, 10), 0,
       0, 10, 90},
      {"three-quarter circle", xy(1, 0), xy(-1, 0), xy(0, -1), 0, 0, 1, 270},
      // Projected metres far from the origin keep their accuracy.
      {"far from the origin", xy(5e6, 7e6), xy(5e6 + 100, 7e6 + 100), xy(5e6 + 200, 7e6), 5e6 + 100, 7e6, 100, 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto line = arc(c.a, c.b, c.c);
    // The defining points are kept exactly, in order.
    ASSERT_GE(line.size(), 3u);
    EXPECT_EQ(line.front(), c.a);
    EXPECT_EQ(line.back(), c.c);
    EXPECT_TRUE(contains(line, c.b));
    for (const Coord& p : line) {
      EXPECT_NEAR(std::hypot(p.x - c.cx, p.y - c.cy), c.r, 1e-9 * c.r);
      if (c.name == std::string("half circle, clockwise")) EXPECT_GE(p.y, -1e-12);
      if (c.name == std::string("half circle, counter-clockwise")) EXPECT_LE(p.y, 1e-12);
    }
    EXPECT_LE(largest_step_degrees(line, c.cx, c.cy), kArcStepDegrees + 1e-9);
    // Chords of at most 4 degrees: the length is within 0.03% of the arc's.
    const double arc_length = c.r * c.sweep_degrees * kPi / 180;
    EXPECT_LT(length(line), arc_length);
    EXPECT_GT(length(line), arc_length * (1 - 3e-4));
  }
}

TEST(Curve, FullCircleWhenTheArcEndsWhereItStarts) {
  const auto line = arc(xy(0, 0), xy(2, 0), xy(0, 0));
  EXPECT_EQ(line.front(), xy(0, 0));
  EXPECT_EQ(line.back(), xy(0, 0));
  EXPECT_TRUE(contains(line, xy(2, 0)));
  EXPECT_EQ(line.size(), 91u);  // 2 x 45 steps of 4 degrees, closed
  // Counter-clockwise, and the area of the unit circle within 0.09%.
  const double area = signed_area(line, YAxis::Up);
  EXPECT_GT(area, 0);
  EXPECT_NEAR(area, kPi, kPi * 9e-4);
  EXPECT_LE(largest_step_degrees(line, 1, 0), kArcStepDegrees + 1e-9);
}

TEST(Curve, CollinearOrRepeatedPointsGiveStraightSegments) {
  const struct {
    const char* name;
    Coord a, b, c;
    std::vector<Coord> want;
  } cases[] = {
      {"middle between the ends", xy(0, 0), xy(1, 1), xy(2, 2), {xy(0, 0), xy(1, 1), xy(2, 2)}},
      {"middle beyond the end", xy(0, 0), xy(3, 0), xy(2, 0), {xy(0, 0), xy(3, 0), xy(2, 0)}},
      {"middle repeats the start", xy(0, 0), xy(0, 0), xy(1, 1), {xy(0, 0), xy(1, 1)}},
      {"end repeats the middle", xy(0, 0), xy(1, 1), xy(1, 1), {xy(0, 0), xy(1, 1)}},
      {"all one point", xy(4, 4), xy(4, 4), xy(4, 4), {xy(4, 4)}},
      {"collinear within rounding", xy(0.1, 0.1), xy(0.2, 0.2), xy(0.7, 0.7), {xy(0.1, 0.1), xy(0.2, 0.2), xy(0.7, 0.7)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(arc(c.a, c.b, c.c), c.want);
  }
  // Coordinates that are not numbers give segments too, never a hang or an
  // unbounded step count.
  const auto nan = arc(xy(0, 0), xy(NAN, 1), xy(2, 0));
  EXPECT_EQ(nan.size(), 3u);
  const auto inf = arc(xy(0, 0), xy(INFINITY, 1), xy(2, 0));
  EXPECT_EQ(inf.size(), 3u);
}

TEST(Curve, ZAndMAreCarriedAlongTheTurn) {
  const auto line = arc(Coord::xyzm(0, 0, 0, 100), Coord::xyzm(1, 1, 10, 200), Coord::xyzm(2, 0, 30, 400));
  ASSERT_GT(line.size(), 3u);
  EXPECT_EQ(line.front(), Coord::xyzm(0, 0, 0, 100));
  EXPECT_EQ(line.back(), Coord::xyzm(2, 0, 30, 400));
  EXPECT_TRUE(contains(line, Coord::xyzm(1, 1, 10, 200)));
  for (size_t i = 1; i < line.size(); ++i) {
    ASSERT_TRUE(line[i].z && line[i].m);
    EXPECT_GT(*line[i].z, *line[i - 1].z);
    EXPECT_GT(*line[i].m, *line[i - 1].m);
    // Interpolated by angle: z and m stay in step with each other.
    const double t = *line[i].z <= 10 ? *line[i].z / 10 : 1 + (*line[i].z - 10) / 20;
    EXPECT_NEAR(*line[i].m, t <= 1 ? 100 + 100 * t : 200 + 200 * (t - 1), 1e-9);
  }
  // A 2-D arc has no z or m anywhere; a z-only arc has z only.
  for (const Coord& p : arc(xy(0, 0), xy(1, 1), xy(2, 0))) EXPECT_FALSE(p.z || p.m);
  for (const Coord& p : arc(xyz(0, 0, 1), xyz(1, 1, 1), xyz(2, 0, 1))) {
    EXPECT_EQ(p.z, 1.0);
    EXPECT_FALSE(p.m);
  }
}

TEST(Curve, CircularStringChainsItsArcs) {
  // Two half circles: an S from (0,0) to (4,0).
  const std::vector<Coord> s = {xy(0, 0), xy(1, 1), xy(2, 0), xy(3, -1), xy(4, 0)};
  const auto line = linearize_circular_string(s);
  ASSERT_TRUE(line.ok()) << line.error();
  EXPECT_EQ(line->front(), xy(0, 0));
  EXPECT_EQ(line->back(), xy(4, 0));
  for (const Coord& p : s) EXPECT_TRUE(contains(*line, p));
  // The shared point (2, 0) appears once.
  size_t twos = 0;
  for (const Coord& p : *line) twos += p == xy(2, 0);
  EXPECT_EQ(twos, 1u);
  EXPECT_NEAR(length(*line), 2 * kPi, 2 * kPi * 3e-4);

  EXPECT_TRUE(linearize_circular_string({})->empty());
  for (size_t n : {1u, 2u, 4u}) {
    SCOPED_TRACE(n);
    const std::vector<Coord> pts(n, xy(0, 0));
    const auto bad = linearize_circular_string(pts);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "CircularString has " + std::to_string(n) + " points (an odd number of at least 3 is needed)");
  }
}

TEST(Curve, CompoundPiecesJoinAtSharedPoints) {
  const auto joined = join_curve_pieces({{xy(0, 0), xy(1, 0)}, {}, {xy(1, 0), xy(1, 1)}, {xy(1, 1), xy(0, 1)}});
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(*joined, (std::vector<Coord>{xy(0, 0), xy(1, 0), xy(1, 1), xy(0, 1)}));
  const auto gap = join_curve_pieces({{xy(0, 0), xy(1, 0)}, {xy(2, 0), xy(3, 0)}});
  ASSERT_FALSE(gap.ok());
  EXPECT_NE(gap.error().find("do not join"), std::string::npos);
  EXPECT_TRUE(join_curve_pieces({})->empty());
  // A closed line becomes an open ring.
  EXPECT_EQ(ring_of_line({xy(0, 0), xy(1, 0), xy(1, 1), xy(0, 0)}), (Ring{xy(0, 0), xy(1, 0), xy(1, 1)}));
}

TEST(Curve, CurveKindsAreReadAsTheirLinearKinds) {
  EXPECT_EQ(linearized_kind(8u), GeometryType::LineString);
  EXPECT_EQ(linearized_kind(9u), GeometryType::LineString);
  EXPECT_EQ(linearized_kind(10u), GeometryType::Polygon);
  EXPECT_EQ(linearized_kind(11u), GeometryType::MultiLineString);
  EXPECT_EQ(linearized_kind(12u), GeometryType::MultiPolygon);
  EXPECT_EQ(linearized_kind(13u), std::nullopt);
  EXPECT_EQ(linearized_kind(std::string_view("MULTISURFACE")), GeometryType::MultiPolygon);
  EXPECT_EQ(linearized_kind(std::string_view("CURVE")), GeometryType::LineString);
  EXPECT_EQ(linearized_kind(std::string_view("TIN")), std::nullopt);
}

}  // namespace
}  // namespace kxvector::geometry
