// Points at the edges of the projections' domains: where a projection yields
// nothing, and the fixed points its formulas promise.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "core/crs/def.h"

namespace gorvex::crs {
namespace {

struct Edge {
  const char* proj;
  double lon, lat;                          // degrees
  std::optional<std::array<double, 2>> xy;  // metres; none: the point does not project
};

TEST(ProjectionEdges, ForwardFixedPointsAndRefusals) {
  const Edge edges[] = {
      {"+proj=utm +zone=31 +south +ellps=WGS84", 3, 0, {{500000, 10000000}}},
      {"+proj=tmerc +ellps=WGS84", 89.9, 0, std::nullopt},  // beyond the easting limit
      {"+proj=lcc +lat_1=45 +ellps=WGS84", 0, 45, {{0, 0}}},
      {"+proj=lcc +lat_1=30 +lat_2=60 +ellps=WGS84", 10, -90, std::nullopt},
      // Mercator's poles lie far out but finite, where PROJ puts them.
      {"+proj=merc +ellps=WGS84", 0, 90, {{0, 242485887.60835055}}},
      {"+proj=merc +ellps=WGS84", 0, -90, {{0, -242485887.60835055}}},
      {"+proj=stere +lat_0=90 +R=6371000", 30, 90, {{0, 0}}},
      {"+proj=stere +lat_0=90 +R=6371000", 30, -90, std::nullopt},
      // The ellipsoidal polar aspect: its own pole is the origin, the other
      // one lies at infinity.
      {"+proj=stere +lat_0=90 +ellps=WGS84", 30, 90, {{0, 0}}},
      {"+proj=stere +lat_0=90 +lat_ts=70 +lon_0=-45 +ellps=WGS84", -170, 90, {{0, 0}}},
      {"+proj=stere +lat_0=90 +ellps=WGS84", 30, -90, std::nullopt},
      {"+proj=stere +lat_0=-90 +lat_ts=-71 +ellps=WGS84", 30, -90, {{0, 0}}},
      {"+proj=stere +lat_0=-90 +lat_ts=-71 +ellps=WGS84", 30, 90, std::nullopt},
      {"+proj=stere +lat_0=0 +R=6371000", 180, 0, std::nullopt},
      {"+proj=ups +ellps=WGS84", 0, 90, {{2000000, 2000000}}},
      {"+proj=ups +south +ellps=WGS84", 135, -90, {{2000000, 2000000}}},
      {"+proj=ups +ellps=WGS84", 0, -90, std::nullopt},
      {"+proj=sterea +lat_0=52 +lon_0=5 +ellps=bessel", 5, 52, {{0, 0}}},
      {"+proj=laea +lat_0=90 +ellps=WGS84", 10, 90, {{0, 0}}},
      {"+proj=laea +lat_0=90 +ellps=WGS84", 10, -90, std::nullopt},
      {"+proj=laea +lat_0=0 +R=6371000", 180, 0, std::nullopt},
      {"+proj=aea +lat_1=30 +lat_2=50 +ellps=GRS80", 0, 0, {{0, 0}}},
      {"+proj=eqc +R=1", 90, 45, {{kHalfPi, kHalfPi / 2}}},
      {"+proj=ortho +lat_0=40 +lon_0=-100 +ellps=WGS84", 80, -40, std::nullopt},
      {"+proj=somerc +lat_0=46.95 +lon_0=7.44 +ellps=bessel +x_0=600000 +y_0=200000", 7.44, 46.95,
       {{600000, 200000}}},
      {"+proj=col_urban +lat_0=4.68 +lon_0=-74.15 +h_0=2550 +ellps=GRS80", -74.15, 4.68, {{0, 0}}},
      {"+proj=aeqd +lat_0=90 +ellps=WGS84", 25, 90, {{0, 0}}},
      {"+proj=aeqd +lat_0=-33 +lon_0=151 +ellps=WGS84", 151, -33, {{0, 0}}},
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.proj);
    auto d = Def::from_proj(e.proj);
    ASSERT_TRUE(d.ok());
    auto p = d->project(e.lon * kDegToRad, e.lat * kDegToRad);
    if (!e.xy) {
      EXPECT_FALSE(p) << e.lon << "," << e.lat;
      continue;
    }
    ASSERT_TRUE(p) << e.lon << "," << e.lat;
    EXPECT_NEAR((*p)[0], (*e.xy)[0], 1e-6);
    EXPECT_NEAR((*p)[1], (*e.xy)[1], 1e-6);
  }
}

TEST(ProjectionEdges, PolesAndApexesOfTheConics) {
  // Lcc with n > 0: the north pole is the apex at (0, k0 rho0); its inverse is
  // the pole with lambda 0.
  auto lcc = Def::from_proj("+proj=lcc +lat_1=30 +lat_2=60 +lat_0=40 +ellps=WGS84");
  ASSERT_TRUE(lcc.ok());
  auto apex = lcc->proj->fwd(0.3, kHalfPi);
  ASSERT_TRUE(apex);
  EXPECT_NEAR(apex->x, 0.0, 1e-15);
  auto pole = lcc->proj->inv(apex->x, apex->y);
  ASSERT_TRUE(pole);
  EXPECT_EQ(pole->x, 0.0);
  EXPECT_NEAR(pole->y, kHalfPi, 1e-15);

  auto aea = Def::from_proj("+proj=aea +lat_1=30 +lat_2=50 +lat_0=40 +ellps=GRS80");
  ASSERT_TRUE(aea.ok());
  auto top = aea->proj->fwd(0.0, kHalfPi);
  ASSERT_TRUE(top);
  auto back = aea->proj->inv(0.0, top->y);
  ASSERT_TRUE(back);
  EXPECT_NEAR(back->y, kHalfPi, 1e-9);

  // UPS: 89.9 N on the prime meridian lies straight below the pole.
  auto ups = Def::from_proj("+proj=ups +ellps=WGS84");
  ASSERT_TRUE(ups.ok());
  auto near_pole = ups->project(0.0, 89.9 * kDegToRad);
  ASSERT_TRUE(near_pole);
  EXPECT_NEAR((*near_pole)[0], 2000000.0, 1e-6);
  EXPECT_LT((*near_pole)[1], 2000000.0);

  // The oblique Mercator maps the poles to its pole lines without the general formula.
  auto om = Def::from_proj("+proj=omerc +lat_0=45 +lonc=20 +alpha=30 +no_rot +ellps=WGS84");
  ASSERT_TRUE(om.ok());
  auto n = om->proj->fwd(0.1, kHalfPi), s = om->proj->fwd(0.1, -kHalfPi);
  ASSERT_TRUE(n && s);
  EXPECT_LT(n->y, 0.0);
  EXPECT_GT(s->y, 0.0);
  EXPECT_NEAR(n->y, -s->y, 1e-12);
}

TEST(ProjectionEdges, InversesAtTheOriginAndBeyondTheDisc) {
  struct Inv {
    const char* proj;
    double x, y;
    std::optional<double> lat;  // degrees; none: nothing
  };
  const Inv cases[] = {
      {"+proj=laea +lat_0=90 +ellps=WGS84", 0, 0, 90.0},
      {"+proj=laea +lat_0=0 +R=1", 2.5, 0, std::nullopt},
      {"+proj=sterea +lat_0=52 +lon_0=5 +ellps=bessel", 0, 0, 52.0},
      {"+proj=aeqd +lat_0=40 +lon_0=-100 +ellps=WGS84", 0, 0, 40.0},
      {"+proj=cea +R=1", 0, 1.5, std::nullopt},
      {"+proj=merc +ellps=WGS84", 0, 0, 0.0},
      {"+proj=stere +lat_0=90 +lat_ts=70 +ellps=WGS84", 0, 0, 90.0},
      {"+proj=stere +lat_0=-90 +lat_ts=-71 +ellps=WGS84", 0, 0, -90.0},
      {"+proj=ups +south +ellps=WGS84", 2000000, 2000000, -90.0},
      // The pole's northing as another implementation rounds it: the
      // authalic inverse ends 6.6e-11 rad past the pole without the clamp.
      {"+proj=cea +ellps=WGS84", 0, -6363885.33192604, -90.0},
      {"+proj=laea +lat_0=52 +lon_0=10 +ellps=WGS84", 0.19892265768798026, -12038174.452995976, -90.0},
  };
  for (const Inv& c : cases) {
    SCOPED_TRACE(c.proj);
    auto d = Def::from_proj(c.proj);
    ASSERT_TRUE(d.ok());
    auto g = d->unproject(c.x, c.y);
    if (!c.lat) {
      EXPECT_FALSE(g);
      continue;
    }
    ASSERT_TRUE(g);
    EXPECT_NEAR((*g)[1] * kRadToDeg, *c.lat, 1e-9);
    EXPECT_LE(std::fabs((*g)[1]), kHalfPi);
  }
}

}  // namespace
}  // namespace gorvex::crs
