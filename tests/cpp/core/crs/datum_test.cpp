#include "core/crs/datum.h"

#include <gtest/gtest.h>

#include <cmath>

namespace gorvex::crs::datum {
namespace {

constexpr double kDeg = M_PI / 180.0;
constexpr double kArcSec = 4.84813681109536e-06;

Step step(const char* name, const char* params, bool inverted = false) {
  auto s = Step::build(name, inverted, Params::parse(params));
  EXPECT_TRUE(s) << name << " " << params;
  return s.value_or(Step{});
}

Op pipeline(std::initializer_list<Step> steps) {
  Op op;
  op.steps = steps;
  return op;
}

void expect_near(const Point& a, const Point& b, double tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

TEST(DatumStep, TranslationOnlyHelmertMovesByTheVector) {
  Step h = step("helmert", "x=1 y=-2 z=3.5");
  EXPECT_EQ(h.r, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(h.m, 1.0);
  expect_near(h.apply({10, 20, 30}, false), {11, 18, 33.5}, 0);
  expect_near(h.apply({10, 20, 30}, true), {9, 22, 26.5}, 0);
}

TEST(DatumStep, ConventionTransposesTheRotation) {
  const char* rot = "rx=1 ry=2 rz=3";
  Step pv = step("helmert", rot);
  Step pv_named = step("helmert", "rx=1 ry=2 rz=3 convention=position_vector");
  Step cf = step("helmert", "rx=1 ry=2 rz=3 convention=coordinate_frame");
  Step upper = step("helmert", "rx=1 ry=2 rz=3 convention=Coordinate_Frame");
  EXPECT_EQ(pv.r, pv_named.r);
  EXPECT_EQ(pv.r, upper.r);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(cf.r[i * 3 + j], pv.r[j * 3 + i]);
  // Position-vector small-angle matrix by rows: (1, -rz, ry), (rz, 1, -rx), (-ry, rx, 1).
  EXPECT_DOUBLE_EQ(pv.r[1], -3 * kArcSec);
  EXPECT_DOUBLE_EQ(pv.r[2], 2 * kArcSec);
  EXPECT_DOUBLE_EQ(pv.r[5], -1 * kArcSec);
}

TEST(DatumStep, ScaleAndEvaluationPoint) {
  Step h = step("helmert", "x=1 y=2 z=3 rx=0.5 s=2.5");
  Step mb0 = step("molobadekas", "x=1 y=2 z=3 rx=0.5 s=2.5 px=0 py=0 pz=0");
  EXPECT_EQ(h, mb0);
  EXPECT_DOUBLE_EQ(h.m, 1.0000025);

  Step mb = step("molobadekas", "x=1 y=2 z=3 s=10 px=1000 py=2000 pz=3000");
  // V' = m (V - P) + T + P with R = I.
  Point v{4000, 5000, 6000};
  expect_near(mb.apply(v, false), {1.00001 * 3000 + 1 + 1000, 1.00001 * 3000 + 2 + 2000, 1.00001 * 3000 + 3 + 3000},
              1e-9);
  expect_near(mb.apply(mb.apply(v, false), true), v, 1e-8);
}

TEST(DatumStep, ExactRotationAgreesWithSmallAnglesToSecondOrder) {
  Step zero = step("helmert", "exact");
  EXPECT_EQ(zero.r, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  Step exact = step("helmert", "rx=2 ry=-3 rz=4 exact");
  Step small = step("helmert", "rx=2 ry=-3 rz=4");
  const double r2 = 4 * kArcSec * 4 * kArcSec;
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(exact.r[i], small.r[i], 2 * r2) << i;
  EXPECT_NE(exact.r, small.r);
}

TEST(DatumStep, BuildRejectsUnknownNamesAndCartWithoutEllipsoid) {
  for (auto [name, params] : {std::pair{"Helmert", "x=1"}, {"proj", ""}, {"cart", "rf=298"}, {"cart", ""}})
    EXPECT_FALSE(Step::build(name, false, Params::parse(params))) << name << " " << params;
  EXPECT_TRUE(Step::build("cart", false, Params::parse("a=6378137 rf=298.257223563")));
}

TEST(DatumStep, CartRoundTripsIncludingPolesAndSpheres) {
  for (const char* ellps : {"ellps=WGS84", "ellps=airy", "R=6371000"}) {
    Step cart = step("cart", ellps);
    for (Point g : {Point{0.3, 0.9, 0.0}, Point{-3.1, -0.2, 1500.0}, Point{2.0, M_PI / 2, 10.0},
                    Point{1.0, -M_PI / 2 + 1e-9, -5.0}, Point{0.0, 0.0, 0.0}}) {
      Point back = cart.apply(cart.apply(g, false), true);
      EXPECT_NEAR(back[1], g[1], 1e-11) << ellps;
      if (std::fabs(std::cos(g[1])) > 1e-6) EXPECT_NEAR(back[0], g[0], 1e-11) << ellps;
      EXPECT_NEAR(back[2], g[2], 1e-6) << ellps;
    }
  }
}

TEST(DatumStep, InvertedStepRunsForwardsUnderInverse) {
  Step inv = step("geogoffset", "dlon=3600 dlat=-1800", true);
  Point p{0.1, 0.2, 7};
  expect_near(inv.apply(p, true), {0.1 + 3600 * kArcSec, 0.2 - 1800 * kArcSec, 7}, 1e-15);
  expect_near(inv.apply(p, false), {0.1 - 3600 * kArcSec, 0.2 + 1800 * kArcSec, 7}, 1e-15);
}

// Expected positions made with pyproj 3.7 from the same pipeline
// (cart on Airy 1830 by a and 1/f; helmert position_vector; inv cart WGS84: the OSGB36 to WGS 84
// parameters of EPSG:1314) and with a coordinate-frame variant on intl.
TEST(DatumOp, CartHelmertPipelineMatchesOracleAndRoundTrips) {
  Op osgb = pipeline({step("cart", "a=6377563.396 rf=299.3249646"),
                      step("helmert",
                           "x=446.448 y=-125.157 z=542.06 rx=0.15 ry=0.247 rz=0.842 s=-20.489 "
                           "convention=position_vector"),
                      step("cart", "ellps=WGS84", true)});
  struct Case {
    double lon, lat, want_lon, want_lat;
  };
  const Case cases[] = {
      {-2.0, 53.0, -2.0014488535139985, 53.00030802213418},
      {1.5, 51.2, 1.4982229596722696, 51.20057303448786},
      {-7.5, 58.5, -7.500947306487412, 58.49958618326999},
  };
  for (const Case& c : cases) {
    Point in{c.lon * kDeg, c.lat * kDeg, 0};
    Point out = osgb.apply(in, false);
    EXPECT_NEAR(out[0] / kDeg, c.want_lon, 1e-9);
    EXPECT_NEAR(out[1] / kDeg, c.want_lat, 1e-9);
    Point back = osgb.apply({out[0], out[1], out[2]}, true);
    EXPECT_NEAR(back[0], in[0], 1e-11);
    EXPECT_NEAR(back[1], in[1], 1e-11);
  }
  Op cf = pipeline({step("cart", "ellps=intl"),
                    step("helmert", "x=-87 y=-98 z=-121 rx=1 ry=-2 rz=3 s=1.5 convention=coordinate_frame"),
                    step("cart", "ellps=WGS84", true)});
  Point out = cf.apply({10 * kDeg, 45 * kDeg, 0}, false);
  EXPECT_NEAR(out[0] / kDeg, 9.998310162086343, 1e-9);
  EXPECT_NEAR(out[1] / kDeg, 44.998465710967864, 1e-9);
  EXPECT_NEAR(out[2], 56.54771934822202, 1e-4);
}

TEST(DatumOp, EmptyPipelineMovesNothingAndEqualityIsByValue) {
  Op none;
  Point p{0.5, -0.5, 12};
  EXPECT_EQ(none.apply(p, false), p);
  EXPECT_EQ(none.apply(p, true), p);
  Op a = pipeline({step("helmert", "x=1")}), b = pipeline({step("helmert", "x=1")});
  EXPECT_EQ(a, b);
  b.flag_u = true;
  EXPECT_NE(a, b);
  Op nan = pipeline({step("helmert", "x=nan")});
  EXPECT_NE(nan, nan);
}

TEST(Towgs84, StepsFollowTheValueCount) {
  const math::Ell intl = *math::Ell::named("intl");
  struct Case {
    std::vector<double> values;
    std::array<double, 3> t;
    double m;
    double rz;  // radians, from the seventh-value rule's rotation slot
  };
  const Case cases[] = {
      {{}, {0, 0, 0}, 1.0, 0},
      {{1, 2, 3}, {1, 2, 3}, 1.0, 0},
      {{1, 2, 3, 0, 0, 4}, {1, 2, 3}, 1.0, 4 * kArcSec},  // six values: no scale
      {{1, 2, 3, 0, 0, 4, 1.5}, {1, 2, 3}, 1.0000015, 4 * kArcSec},
      {{1, 2, 3, 0, 0, 4, 1.5, 99, 98}, {1, 2, 3}, 1.0000015, 4 * kArcSec},  // extras ignored
  };
  for (const Case& c : cases) {
    auto steps = towgs84_steps(intl, c.values);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].kind, Step::Kind::Cart);
    EXPECT_FALSE(steps[0].inverted);
    EXPECT_EQ(steps[0].ell, intl);
    EXPECT_EQ(steps[1].kind, Step::Kind::Helmert);
    EXPECT_EQ(steps[1].t, c.t);
    EXPECT_DOUBLE_EQ(steps[1].m, c.m);
    EXPECT_DOUBLE_EQ(steps[1].r[3], c.rz);  // position vector: row 2 starts with +rz
    EXPECT_EQ(steps[1].p, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(steps[2].kind, Step::Kind::Cart);
    EXPECT_TRUE(steps[2].inverted);
    EXPECT_EQ(steps[2].ell, math::wgs84());
  }
  // The same shift as a pipeline read from text gives the same steps.
  auto text = Step::build("helmert", false, Params::parse("x=1 y=2 z=3 rx=0 ry=0 rz=4 s=1.5"));
  EXPECT_EQ(towgs84_steps(intl, {1, 2, 3, 0, 0, 4, 1.5})[1], *text);
}

}  // namespace
}  // namespace gorvex::crs::datum
