// Guyou, the Peirce quincuncial and Adams' square maps: the properties that
// define them, independent of how the elliptic integral is evaluated. They
// are conformal (equal scale along the meridian and the parallel, meeting
// at right angles), each hemisphere or the whole sphere fills its square
// with the corners where the map's own geometry puts them, and the inverse
// gives every point back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "projection_lib/print.h"
#include "projection_lib/projection.h"

namespace kxprojection {
namespace {

using T = ProjectionTag;

// K(1/√2), the half side of a hemisphere's square on the unit sphere.
constexpr double kK = 1.8540746773013719;

Projection unit_map(T tag, PeirceLayout layout = PeirceLayout::Diamond, double scroll_x = 0, double scroll_y = 0) {
  ProjectionKind k = ProjectionKind::plain(tag);
  k.layout = static_cast<uint8_t>(layout);
  k.shape_m = scroll_x;
  k.shape_n = scroll_y;
  return Projection::create(ProjectionParams{.datum = Datum::wgs84(),
                                             .kind = k,
                                             .ellipsoid = Ellipsoid::sphere(1),
                                             .lon0 = 0,
                                             .lat0 = 0,
                                             .false_easting = 0,
                                             .false_northing = 0,
                                             .scale = 1})
      .value();
}

struct Map {
  const char* name;
  T tag;
  PeirceLayout layout;
  double max_lon;  // the map's own longitudes
  // -1: mirrored, as PROJ draws the southern hemisphere alone.
  double orientation;
};

const Map kMaps[] = {
    {"guyou", T::Guyou, PeirceLayout::Diamond, 90, 1},
    {"adams_hemi", T::AdamsHemisphere, PeirceLayout::Diamond, 90, 1},
    {"adams_ws1", T::AdamsWorldSquareI, PeirceLayout::Diamond, 180, 1},
    {"adams_ws2", T::AdamsWorldSquareII, PeirceLayout::Diamond, 180, 1},
    {"peirce_q diamond", T::PeirceQuincuncial, PeirceLayout::Diamond, 180, 1},
    {"peirce_q square", T::PeirceQuincuncial, PeirceLayout::Square, 180, 1},
    {"peirce_q horizontal", T::PeirceQuincuncial, PeirceLayout::Horizontal, 180, 1},
    {"peirce_q vertical", T::PeirceQuincuncial, PeirceLayout::Vertical, 180, 1},
    {"peirce_q nhemisphere", T::PeirceQuincuncial, PeirceLayout::NorthHemisphere, 180, 1},
    {"peirce_q shemisphere", T::PeirceQuincuncial, PeirceLayout::SouthHemisphere, 180, -1},
};

TEST(EllipticWorldMaps, AreConformalEverywhereOffTheirCorners) {
  // Central differences of 1e-5° (in λ and φ): the scales along the
  // parallel (k, per radian of arc) and the meridian (h) agree and the two
  // directions are at right angles, to the differences' own error.
  constexpr double d = 1e-5, rad = 3.141592653589793 / 180;
  for (const Map& m : kMaps) {
    SCOPED_TRACE(m.name);
    const Projection p = unit_map(m.tag, m.layout);
    int checked = 0;
    for (double lon = -m.max_lon + 7; lon < m.max_lon - 5; lon += 13) {
      for (double lat = -83; lat <= 84; lat += 11) {
        if (m.layout == PeirceLayout::NorthHemisphere && lat < 5) continue;
        if (m.layout == PeirceLayout::SouthHemisphere && lat > -5) continue;
        const auto e = p.forward(lon + d, lat), w = p.forward(lon - d, lat);
        const auto n = p.forward(lon, lat + d), s = p.forward(lon, lat - d);
        ASSERT_TRUE(e.ok() && w.ok() && n.ok() && s.ok()) << lon << " " << lat;
        const double cosphi = std::cos(lat * rad);
        const double ex = (e->x - w->x) / (2 * d * rad * cosphi), ey = (e->y - w->y) / (2 * d * rad * cosphi);
        const double nx = (n->x - s->x) / (2 * d * rad), ny = (n->y - s->y) / (2 * d * rad);
        const double k = std::hypot(ex, ey), h = std::hypot(nx, ny);
        EXPECT_NEAR(k / h, 1, 1e-6) << lon << " " << lat;
        EXPECT_NEAR((ex * nx + ey * ny) / (k * h), 0, 1e-6) << lon << " " << lat;
        // East to north turns counter-clockwise on the map (clockwise on a
        // mirrored one).
        EXPECT_GT(m.orientation * (ex * ny - ey * nx), 0) << lon << " " << lat;
        ++checked;
      }
    }
    EXPECT_GT(checked, 40);
  }
}

TEST(EllipticWorldMaps, OutlinesAreTheirSquares) {
  // (map, lon, lat, x, y) on the unit sphere, in units of K: the corners
  // and the middles of the sides.
  struct Row {
    T tag;
    PeirceLayout layout;
    double lon, lat, x, y;
  };
  const double r2 = std::sqrt(2.0);
  const Row rows[] = {
      {T::Guyou, PeirceLayout::Diamond, 90, 45, 1, 1},
      {T::Guyou, PeirceLayout::Diamond, -90, -45, -1, -1},
      {T::Guyou, PeirceLayout::Diamond, 0, 90, 0, 1},
      {T::Guyou, PeirceLayout::Diamond, 90, 0, 1, 0},
      {T::AdamsHemisphere, PeirceLayout::Diamond, 0, 90, 0, r2},
      {T::AdamsHemisphere, PeirceLayout::Diamond, -90, 0, -r2, 0},
      {T::AdamsHemisphere, PeirceLayout::Diamond, 90, 45, r2 / 2, r2 / 2},
      {T::AdamsWorldSquareI, PeirceLayout::Diamond, 180, 0, 1, 0},
      {T::AdamsWorldSquareI, PeirceLayout::Diamond, 0, -90, 0, -1},
      {T::AdamsWorldSquareII, PeirceLayout::Diamond, -180, 0, -r2, 0},
      {T::AdamsWorldSquareII, PeirceLayout::Diamond, 30, 90, 0, r2},
      {T::PeirceQuincuncial, PeirceLayout::Diamond, 0, 90, 0, 0},
      {T::PeirceQuincuncial, PeirceLayout::Diamond, 0, 0, 0, -1},
      {T::PeirceQuincuncial, PeirceLayout::Diamond, 135, 0, 1, 1},
      {T::PeirceQuincuncial, PeirceLayout::Diamond, 0, -90, 0, -2},
      {T::PeirceQuincuncial, PeirceLayout::Diamond, 100, -90, 2, 0},
      {T::PeirceQuincuncial, PeirceLayout::Square, 0, -90, r2, -r2},
      {T::PeirceQuincuncial, PeirceLayout::Horizontal, 0, 90, -1, 0},
      {T::PeirceQuincuncial, PeirceLayout::Horizontal, 0, -90, 1, 0},
      {T::PeirceQuincuncial, PeirceLayout::Vertical, 0, -90, 0, 1},
      {T::PeirceQuincuncial, PeirceLayout::SouthHemisphere, 0, -90, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(projection_kind_name(r.tag));
    SCOPED_TRACE(std::to_string(r.lon) + " " + std::to_string(r.lat));
    const auto xy = unit_map(r.tag, r.layout).forward(r.lon, r.lat);
    ASSERT_TRUE(xy.ok()) << xy.error().text();
    // A corner that is no pole and no quarter turn on the equator (Guyou's
    // (90°, 45°), Peirce's (135°, 0)) has its sine and cosine rounded by
    // 1e-16, and the map's infinite derivative at a corner turns that into
    // 1e-8.
    const bool rounded = std::fabs(r.lat) != 90 && !(r.lat == 0 && std::fmod(r.lon, 90) == 0);
    const double tol = rounded ? 3e-8 : 1e-12;
    EXPECT_NEAR(xy->x, r.x * kK, tol);
    EXPECT_NEAR(xy->y, r.y * kK, tol);
  }
}

TEST(EllipticWorldMaps, SouthernHemisphereMirrorsTheNorthernAcrossTheEquatorsSquare) {
  // Schwarz's reflection: a southern point lies where its mirror (λ, −φ)
  // lies reflected in the side of the equator's square its meridian ends on.
  const Projection p = unit_map(T::PeirceQuincuncial);
  for (double lon : {-170.0, -100.0, -20.0, 10.0, 60.0, 130.0}) {
    for (double lat : {5.0, 30.0, 70.0}) {
      SCOPED_TRACE(std::to_string(lon) + " " + std::to_string(lat));
      const XY n = p.forward(lon, lat).value(), s = p.forward(lon, -lat).value();
      const bool vertical_side = (lon >= 45 && lon < 135) || (lon >= -135 && lon < -45);
      if (vertical_side) {
        EXPECT_NEAR(n.y, s.y, 1e-13);
        EXPECT_NEAR(std::fabs(n.x + s.x), 2 * kK, 1e-13);
      } else {
        EXPECT_NEAR(n.x, s.x, 1e-13);
        EXPECT_NEAR(std::fabs(n.y + s.y), 2 * kK, 1e-13);
      }
    }
  }
}

TEST(EllipticWorldMaps, InverseGivesEveryPointBack) {
  for (const Map& m : kMaps) {
    for (double scroll : {0.0, 0.35, -0.8}) {
      if (scroll != 0 && m.layout != PeirceLayout::Horizontal && m.layout != PeirceLayout::Vertical) continue;
      SCOPED_TRACE(std::string(m.name) + " scroll " + std::to_string(scroll));
      const Projection p = unit_map(m.tag, m.layout, scroll, scroll);
      for (double lon = -m.max_lon; lon <= m.max_lon; lon += 7.5) {
        for (double lat = -90; lat <= 90; lat += 7.5) {
          const auto xy = p.forward(lon, lat);
          if (!xy.ok()) continue;
          const auto back = p.inverse(xy->x, xy->y);
          ASSERT_TRUE(back.ok()) << lon << " " << lat << ": " << back.error().text();
          EXPECT_NEAR(back->y, lat, 1e-10) << lon;
          if (std::fabs(lat) < 90) {
            const double dlon = std::remainder(back->x - lon, 360.0);
            EXPECT_NEAR(dlon, 0, 1e-10) << lon << " " << lat;
          }
        }
      }
    }
  }
}

TEST(EllipticWorldMaps, HemisphereMapsRefuseTheOtherHemisphere) {
  for (T tag : {T::Guyou, T::AdamsHemisphere}) {
    SCOPED_TRACE(projection_kind_name(tag));
    const Projection p = unit_map(tag);
    EXPECT_TRUE(p.forward(90, 30).ok());
    EXPECT_FALSE(p.forward(90.0001, 30).ok());
    EXPECT_FALSE(p.forward(-135, 90).ok());
    EXPECT_FALSE(p.inverse(1.01 * kK, 1.01 * kK).ok());
  }
  EXPECT_FALSE(unit_map(T::PeirceQuincuncial, PeirceLayout::NorthHemisphere).forward(10, -0.001).ok());
  EXPECT_FALSE(unit_map(T::PeirceQuincuncial, PeirceLayout::SouthHemisphere).forward(10, 0).ok());
}

}  // namespace
}  // namespace kxprojection
