// Robinson (spherical, tabular), with linear interpolation between the rows
// of Robinson's table.
//
// Source: A. H. Robinson, "A new map projection: its development and
// characteristics", International Yearbook of Cartography 14 (1974)
// 145–155, Table 1 (parallel lengths X and distances Y every 5°), with
// x = 0.8487 R X λ and y = 1.3523 R Y as in J. P. Snyder, Flattening the
// Earth (1993). Departures: the table is interpolated linearly,
// not by central differences, so coordinates differ from spline
// implementations by up to about 20 km between the polar rows; y is 1.3523 R Y
// (a further factor 0.8487 on y would squash the map to 85 % of Robinson's
// height). The longitude is not wrapped in either direction.
#include <array>

#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

constexpr std::array<double, 19> kX = {1.0,    0.9986, 0.9954, 0.99,   0.9822, 0.973,  0.96,
                                       0.9427, 0.9216, 0.8962, 0.8679, 0.835,  0.7986, 0.7597,
                                       0.7186, 0.6732, 0.6213, 0.5722, 0.5322};
constexpr std::array<double, 19> kY = {0.0,    0.062,  0.124,  0.186,  0.248,  0.31,   0.372,
                                       0.434,  0.4958, 0.5571, 0.6176, 0.6769, 0.7346, 0.7903,
                                       0.8435, 0.8936, 0.9394, 0.9761, 1.0};

int row(double deg) { return std::min(static_cast<int>(deg / 5), 17); }

double interp(const std::array<double, 19>& t, double deg) {
  const int i = row(deg);
  const double f = (deg - 5 * i) / 5;
  return t[i] + f * (t[i + 1] - t[i]);
}

struct Robinson {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double c = std::min(std::fabs(to_deg(phi)), 90.0);
    const double y = 1.3523 * interp(kY, c);
    return XY{0.8487 * lam * interp(kX, c), phi < 0 ? -y : y};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double yy = y / 1.3523;
    const double v = std::min(std::fabs(yy), 1.0);
    double f = 90 * v;
    for (int i = 0; i < 20; ++i) {
      const int r = row(f);
      const double step = (v - interp(kY, f)) / ((kY[r + 1] - kY[r]) / 5);
      f = std::clamp(f + step, 0.0, 90.0);
      if (!(std::fabs(step) >= 1e-10)) break;
    }
    const double lam = x / (0.8487 * interp(kX, f));
    return XY{lam, to_rad(yy < 0 ? -f : f)};
  }
};

}  // namespace

ProjResult<ImplPtr> make_robinson(const ProjectionParams& p) { return make_world<Robinson>(p); }

}  // namespace kxprojection::projections
