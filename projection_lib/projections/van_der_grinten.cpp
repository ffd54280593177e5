// Van der Grinten I (spherical), with a closed-form inverse refined numerically.
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 29-1 to 29-8 (forward); the inverse is the closed
// form of eqs. 29-9 to 29-18 refined by Newton's method on the forward
// (world_frame.h).
// y is taken from x (Snyder's alternative form of 29-2), which keeps its
// precision near the equator.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct VanDerGrinten {
  static constexpr bool kWrap = true;
  static ProjResult<XY> normalized_forward(double lam, double phi) {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    if (std::fabs(phi) < 1e-14) return XY{lam, 0.0};
    const double theta = std::asin(std::min(2 * std::fabs(phi) / kPi, 1.0));
    if (std::fabs(lam) < 1e-14 || std::fabs(std::fabs(phi) - kHalfPi) < 1e-14) {
      return XY{0.0, std::copysign(kPi * std::tan(theta / 2), phi)};
    }
    const double st = std::sin(theta), ct = std::cos(theta);
    if (std::fabs(st) < 1e-14) return XY{lam, 0.0};
    const double a = 0.5 * std::fabs(kPi / lam - lam / kPi);
    const double g = ct / (st + ct - 1);
    const double p = g * (2 / st - 1);
    const double m = p * p + a * a;
    const double x = kPi * (a * (g - p * p) + std::sqrt(std::max(0.0, a * a * (g - p * p) * (g - p * p) - m * (g * g - p * p)))) / m;
    // y from x on the parallel's circle (Snyder's alternative to eq. 29-2):
    // 29-2 subtracts two nearly equal terms near the equator and loses
    // centimetres there.
    const double xn = x / kPi;
    const double y = kPi * std::sqrt(std::max(0.0, 1 - xn * (xn + 2 * a)));
    return XY{std::copysign(x, lam), std::copysign(y, phi)};
  }
  ProjResult<XY> fwd(double lam, double phi) const { return normalized_forward(lam, phi); }
  ProjResult<XY> inv(double x, double y) const {
    if (std::hypot(x, y) > 3.141592653689793) {
      return kxbase::Err(ProjectionError::out_of_bounds("point outside Van der Grinten valid world disk"));
    }
    // Snyder's closed form (eqs. 29-9 to 29-18) starts Newton's method; where
    // Newton cannot refine it (the forward's y is a square root that flattens
    // near the equator), the closed form stands.
    const XY start = closed_form_inverse(x, y);
    auto refined = newton_inverse(normalized_forward, x, y, start.x, start.y, 60);
    if (refined.ok()) return refined;
    return start;
  }
  static XY closed_form_inverse(double x, double y) {
    const double X = x / kPi, Y = y / kPi, X2 = X * X, Y2 = Y * Y, r2 = X2 + Y2;
    const double lam = std::fabs(X) < 1e-15 ? 0.0 : kPi * (r2 - 1 + std::sqrt(1 + 2 * (X2 - Y2) + r2 * r2)) / (2 * X);
    if (std::fabs(Y) < 1e-15) return XY{std::clamp(lam, -kPi, kPi), 0.0};
    const double c1 = -std::fabs(Y) * (1 + r2);
    const double c2 = c1 - 2 * Y2 + X2;
    const double c3 = -2 * c1 + 1 + 2 * Y2 + r2 * r2;
    const double d = Y2 / c3 + (2 * c2 * c2 * c2 / (c3 * c3 * c3) - 9 * c1 * c2 / (c3 * c3)) / 27;
    const double a1 = (c1 - c2 * c2 / (3 * c3)) / c3;
    const double m1 = 2 * std::sqrt(-a1 / 3);
    const double theta = std::acos(std::clamp(3 * d / (a1 * m1), -1.0, 1.0)) / 3;
    const double phi = kPi * (-m1 * std::cos(theta + kPi / 3) - c2 / (3 * c3));
    return XY{std::clamp(lam, -kPi, kPi), std::copysign(std::clamp(phi, 0.0, kHalfPi), y)};
  }
};

}  // namespace

ProjResult<ImplPtr> make_van_der_grinten(const ProjectionParams& p) { return make_world<VanDerGrinten>(p); }

}  // namespace kxprojection::projections
