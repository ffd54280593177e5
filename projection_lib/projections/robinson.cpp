// Robinson (spherical, tabular).
//
// Source: A. H. Robinson, "A new map projection: its development and
// characteristics", International Yearbook of Cartography 14 (1974)
// 145–155, Table 1 (parallel lengths X and distances Y every 5°), with
// x = 0.8487 R X λ and y = 1.3523 R Y as in J. P. Snyder, Flattening the
// Earth (1993). Between the rows each column is the cubic in the degrees past
// the row, z in [0, 5), whose single-precision coefficients the widely used
// implementations share (their first coefficient is the table's value); the
// maps of other tools agree with these to the nanometre, where a spline
// through the table is up to a metre away. The cubics of neighbouring rows
// do not quite meet, so the map has steps of up to 2 m along the table's
// parallels; other tools' maps have the same steps. At the pole the last
// row's value itself is used. The longitude is not wrapped in either
// direction.
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

// c0 + z (c1 + z (c2 + z c3)), z in degrees past row i (5 i degrees). The
// values are single-precision numbers, as those implementations hold them.
using Row = std::array<float, 4>;

constexpr std::array<Row, 19> kX = {{
    {1.0f, 0.0f, -7.15515e-05f, 3.1103e-06f},
    {0.9986f, -0.000482243f, -2.4897e-05f, -1.3309e-06f},
    {0.9954f, -0.00083103f, -4.48605e-05f, -9.86701e-07f},
    {0.99f, -0.00135364f, -5.9661e-05f, 3.6777e-06f},
    {0.9822f, -0.00167442f, -4.49547e-06f, -5.72411e-06f},
    {0.973f, -0.00214868f, -9.03571e-05f, 1.8736e-08f},
    {0.96f, -0.00305085f, -9.00761e-05f, 1.64917e-06f},
    {0.9427f, -0.00382792f, -6.53386e-05f, -2.6154e-06f},
    {0.9216f, -0.00467746f, -0.00010457f, 4.81243e-06f},
    {0.8962f, -0.00536223f, -3.23831e-05f, -5.43432e-06f},
    {0.8679f, -0.00609363f, -0.000113898f, 3.32484e-06f},
    {0.835f, -0.00698325f, -6.40253e-05f, 9.34959e-07f},
    {0.7986f, -0.00755338f, -5.00009e-05f, 9.35324e-07f},
    {0.7597f, -0.00798324f, -3.5971e-05f, -2.27626e-06f},
    {0.7186f, -0.00851367f, -7.01149e-05f, -8.6303e-06f},
    {0.6732f, -0.00986209f, -0.000199569f, 1.91974e-05f},
    {0.6213f, -0.010418f, 8.83923e-05f, 6.24051e-06f},
    {0.5722f, -0.00906601f, 0.000182f, 6.24051e-06f},
    {0.5322f, 0.0f, 0.0f, 0.0f},
}};

constexpr std::array<Row, 19> kY = {{
    {0.0f, 0.0124f, 0.0f, -8.45284e-11f},
    {0.062f, 0.0124f, -1.26793e-09f, 4.22642e-10f},
    {0.124f, 0.0124f, 5.07171e-09f, -1.60604e-09f},
    {0.186f, 0.0123999f, -1.90189e-08f, 6.00152e-09f},
    {0.248f, 0.0124002f, 7.10039e-08f, -2.24e-08f},
    {0.31f, 0.0123992f, -2.64997e-07f, 8.35986e-08f},
    {0.372f, 0.0124029f, 9.88983e-07f, -3.11994e-07f},
    {0.434f, 0.0123893f, -3.69093e-06f, -4.35621e-07f},
    {0.4958f, 0.0123198f, -1.02252e-05f, -3.45523e-07f},
    {0.5571f, 0.0121916f, -1.54081e-05f, -5.82288e-07f},
    {0.6176f, 0.0119938f, -2.41424e-05f, -5.25327e-07f},
    {0.6769f, 0.011713f, -3.20223e-05f, -5.16405e-07f},
    {0.7346f, 0.0113541f, -3.97684e-05f, -6.09052e-07f},
    {0.7903f, 0.0109107f, -4.89042e-05f, -1.04739e-06f},
    {0.8435f, 0.0103431f, -6.4615e-05f, -1.40374e-09f},
    {0.8936f, 0.00969686f, -6.4636e-05f, -8.547e-06f},
    {0.9394f, 0.00840947f, -0.000192841f, -4.2106e-06f},
    {0.9761f, 0.00616527f, -0.000256f, -4.2106e-06f},
    {1.0f, 0.0f, 0.0f, 0.0f},
}};

constexpr double kRowStep = 5.0 * 0.017453292519943295;  // five degrees, radians

double cubic(const Row& c, double z) {
  return c[0] + z * (c[1] + z * (c[2] + z * static_cast<double>(c[3])));
}
double slope(const Row& c, double z) { return c[1] + z * (2.0 * c[2] + 3.0 * z * static_cast<double>(c[3])); }

// The row and the degrees past it of |phi| (radians, at most pi/2). A
// latitude on a row's parallel belongs to that row: the cubics of two
// neighbouring rows do not quite meet there (up to 2e-7 of the table's unit,
// about 2 m on the Earth), and the maps of other tools take the upper one.
std::pair<int, double> row_of(double abs_phi) {
  const int i = std::clamp(static_cast<int>(std::floor(abs_phi / kRowStep)), 0, 18);
  return {i, to_deg(abs_phi - kRowStep * i)};
}

double value(const std::array<Row, 19>& column, double abs_phi) {
  const auto [i, z] = row_of(abs_phi);
  return cubic(column[i], z);
}

struct Robinson {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double a = std::min(std::fabs(phi), kHalfPi);
    const double y = 1.3523 * value(kY, a);
    return XY{0.8487 * lam * value(kX, a), phi < 0 ? -y : y};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double yy = y / 1.3523;
    // Above the pole lines (PROJ allows a relative 1e-6 of rounding there).
    if (!(std::fabs(yy) <= 1.000001)) return outside_outline();
    const double v = std::min(std::fabs(yy), 1.0);
    // Each row's Y cubic rises steadily over its five degrees; the rows do not
    // quite meet, so a value near a row's parallel may have a solution on
    // either side of it. The upper row is taken (the last one starting at or
    // below the value), as the forward takes the upper row on the parallel.
    double deg = 90.0;
    if (v < 1.0) {
      int i = 17;
      // The margin absorbs the rounding of y / (1.3523 R) on the parallels.
      while (i > 0 && v < kY[i][0] - 1e-12) --i;
      const Row& c = kY[i];
      // Newton's method within the row.
      double z = std::clamp((v - c[0]) / c[1], 0.0, 5.0);
      for (int k = 0; k < 50; ++k) {
        const double d = slope(c, z);
        if (!(d > 0)) break;
        const double step = (v - cubic(c, z)) / d;
        z = std::clamp(z + step, 0.0, 5.0);
        if (!(std::fabs(step) >= 1e-13)) break;
      }
      deg = 5.0 * i + z;
    }
    const double phi = to_rad(deg);
    const double lam = x / (0.8487 * value(kX, std::min(phi, kHalfPi)));
    if (beyond_edge_meridian(lam)) return outside_outline();
    return XY{lam, yy < 0 ? -phi : phi};
  }
};

}  // namespace

ProjResult<ImplPtr> make_robinson(const ProjectionParams& p) { return make_world<Robinson>(p); }

}  // namespace kxprojection::projections
