// Robinson (spherical, tabular), with the table interpolated by cubic splines.
//
// Source: A. H. Robinson, "A new map projection: its development and
// characteristics", International Yearbook of Cartography 14 (1974)
// 145–155, Table 1 (parallel lengths X and distances Y every 5°), with
// x = 0.8487 R X λ and y = 1.3523 R Y as in J. P. Snyder, Flattening the
// Earth (1993). Between the rows each column is a cubic spline over the
// whole table mirrored about the equator (X even, Y odd), with not-a-knot
// ends, as the common implementations interpolate; they agree with it to
// about a metre (their coefficients are rounded to single precision), where
// linear interpolation is up to 20 km away between the polar rows. The
// longitude is not wrapped in either direction.
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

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

// Second derivatives of the not-a-knot spline through a column mirrored to
// -90..90 (37 rows); the system is small and solved once.
struct Spline {
  std::array<double, 19> y{};
  std::array<double, 19> m{};  // second derivatives at 0, 5, ..., 90 degrees

  Spline(const std::array<double, 19>& column, bool odd) : y(column) {
    constexpr int n = 37;
    constexpr double h = 5.0;
    std::array<double, n> v{};
    for (int i = 0; i < n; ++i) {
      const int k = i - 18;
      v[i] = k >= 0 ? column[k] : (odd ? -column[-k] : column[-k]);
    }
    std::array<std::array<double, n + 1>, n> a{};
    a[0][0] = 1, a[0][1] = -2, a[0][2] = 1;  // third derivative continuous at the second row
    a[n - 1][n - 3] = 1, a[n - 1][n - 2] = -2, a[n - 1][n - 1] = 1;
    for (int i = 1; i < n - 1; ++i) {
      a[i][i - 1] = 1, a[i][i] = 4, a[i][i + 1] = 1;
      a[i][n] = 6.0 / (h * h) * (v[i + 1] - 2 * v[i] + v[i - 1]);
    }
    // Gaussian elimination with partial pivoting.
    for (int c = 0; c < n; ++c) {
      int p = c;
      for (int r = c + 1; r < n; ++r)
        if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
      std::swap(a[c], a[p]);
      for (int r = c + 1; r < n; ++r) {
        const double f = a[r][c] / a[c][c];
        if (f == 0.0) continue;
        for (int k = c; k <= n; ++k) a[r][k] -= f * a[c][k];
      }
    }
    std::array<double, n> x{};
    for (int r = n - 1; r >= 0; --r) {
      double sum = a[r][n];
      for (int k = r + 1; k < n; ++k) sum -= a[r][k] * x[k];
      x[r] = sum / a[r][r];
    }
    for (int i = 0; i < 19; ++i) m[i] = x[i + 18];
  }

  // The value and the derivative (per degree) at `deg` in [0, 90].
  std::pair<double, double> at(double deg) const {
    constexpr double h = 5.0;
    const int i = row(deg);
    const double t = deg - 5 * i;
    const double slope = (y[i + 1] - y[i]) / h - h * (2 * m[i] + m[i + 1]) / 6;
    const double c3 = (m[i + 1] - m[i]) / (6 * h);
    return {y[i] + t * (slope + t * (m[i] / 2 + t * c3)), slope + t * (m[i] + 3 * t * c3)};
  }
};

const Spline& x_spline() {
  static const Spline s(kX, false);
  return s;
}
const Spline& y_spline() {
  static const Spline s(kY, true);
  return s;
}

struct Robinson {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double c = std::min(std::fabs(to_deg(phi)), 90.0);
    const double y = 1.3523 * y_spline().at(c).first;
    return XY{0.8487 * lam * x_spline().at(c).first, phi < 0 ? -y : y};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double yy = y / 1.3523;
    const double v = std::min(std::fabs(yy), 1.0);
    // Newton's method on the Y column, which rises steadily from 0 to 1.
    double f = 90 * v;
    for (int i = 0; i < 50; ++i) {
      const auto [value, slope] = y_spline().at(f);
      if (!(slope > 0)) break;
      const double step = (v - value) / slope;
      f = std::clamp(f + step, 0.0, 90.0);
      if (!(std::fabs(step) >= 1e-11)) break;
    }
    const double lam = x / (0.8487 * x_spline().at(f).first);
    return XY{lam, to_rad(yy < 0 ? -f : f)};
  }
};

}  // namespace

ProjResult<ImplPtr> make_robinson(const ProjectionParams& p) { return make_world<Robinson>(p); }

}  // namespace kxprojection::projections
