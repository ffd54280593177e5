// Grids with turned axes: a kind carrying GridAxes projects as the same kind
// with east-north axes, its output reflected about the false origin (and
// swapped for SouthWest), and its inverse undoes that.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "projection_lib/projections/kinds_oracle.h"

namespace kxprojection {
namespace {

using testing::plain;
using testing::wgs84_params;
using T = ProjectionTag;
using K = ProjectionKind;

Projection make(const ProjectionParams& p) {
  auto r = Projection::create(p);
  EXPECT_TRUE(r.ok()) << r.error().debug();
  return std::move(r).value();
}

struct TurnedCase {
  const char* what;
  ProjectionKind kind;
  double lon0, lat0, scale, fe, fn;
  double lon, lat;
};

class GridAxesTable : public ::testing::TestWithParam<TurnedCase> {};

TEST_P(GridAxesTable, TurnsTheEastNorthResultAboutTheFalseOrigin) {
  const TurnedCase& c = GetParam();
  const Projection en = make(wgs84_params(c.kind, c.lon0, c.lat0, c.scale, c.fe, c.fn));
  const Projection wn =
      make(wgs84_params(c.kind.oriented(GridAxes::WestNorth), c.lon0, c.lat0, c.scale, c.fe, c.fn));
  const Projection sw =
      make(wgs84_params(c.kind.oriented(GridAxes::SouthWest), c.lon0, c.lat0, c.scale, c.fe, c.fn));
  const XY p = en.forward(c.lon, c.lat).value();
  const XY w = wn.forward(c.lon, c.lat).value();
  const XY s = sw.forward(c.lon, c.lat).value();
  // Westing grows as easting falls; northing is untouched.
  EXPECT_DOUBLE_EQ(w.x, c.fe - (p.x - c.fe));
  EXPECT_EQ(w.y, p.y);
  // (southing, westing), in that order.
  EXPECT_DOUBLE_EQ(s.x, c.fn - (p.y - c.fn));
  EXPECT_DOUBLE_EQ(s.y, c.fe - (p.x - c.fe));
  for (const Projection* turned : {&wn, &sw}) {
    const XY xy = turned == &wn ? w : s;
    const XY back = turned->inverse(xy.x, xy.y).value();
    EXPECT_NEAR(back.x, c.lon, 1e-9);
    EXPECT_NEAR(back.y, c.lat, 1e-9);
  }
  // Errors of the projection come through unchanged.
  EXPECT_FALSE(wn.forward(c.lon, 91).ok());
  EXPECT_FALSE(sw.forward(c.lon, 91).ok());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, GridAxesTable,
    ::testing::Values(
        TurnedCase{"lcc_one_parallel", K::lambert_conformal_conic(62, std::nullopt), -9, 62, 1,
                   500000, 700000, -7, 61.5},
        // Krovak's false origin belongs to its southing and westing grid,
        // which the north-orientated one negates (the oracle rows
        // krovak_offset and krovak_sw_offset hold both against pyproj): the
        // two are reflections of each other about a false origin at zero.
        TurnedCase{"krovak", plain(T::Krovak), 24.8333333333333, 49.5, 0.9999, 0, 0, 16.6, 49.2},
        TurnedCase{"transverse_mercator", plain(T::TransverseMercator), 15, 0, 1, 300000, 0, 17,
                   -30}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(GridAxes, TurnedAxesAreAPartOfTheKind) {
  const K lcc = K::lambert_conformal_conic(62, std::nullopt);
  EXPECT_NE(lcc, lcc.oriented(GridAxes::WestNorth));
  EXPECT_EQ(lcc, lcc.oriented(GridAxes::WestNorth).oriented(GridAxes::EastNorth));
  EXPECT_EQ(lcc.oriented(GridAxes::WestNorth).debug(),
            "LambertConformalConic { lat1: 62.0, lat2: None, axes: WestNorth }");
  EXPECT_EQ(plain(T::Krovak).oriented(GridAxes::SouthWest).debug(), "Krovak { axes: SouthWest }");
  EXPECT_EQ(plain(T::Krovak).debug(), "Krovak");
}

}  // namespace
}  // namespace kxprojection
