// Bipolar oblique conic conformal (spherical), the map of the Americas.
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), the bipolar oblique conic conformal (pp. 116-123): two
// oblique conformal cones with poles A (20° S, 110° W) and B (45° N,
// 19° 59' 36" W), 104° apart, standard lines 31° and 73° from each pole; the
// constants n, F, T, ρc, the azimuths between the poles and of the centre
// are those of the book. Points on the side of pole B's cone use it, the
// others pole A's, with the cone radius corrected inside the overlap. The
// grid's axes are skewed to the line between the poles unless `ns` (no
// skew) asks for them turned upright. The inverse iterates the radius
// correction (at most 30 steps).
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

constexpr double kLamB = -0.34894976726250681539;
constexpr double kN = 0.63055844881274687180;
constexpr double kF = 1.89724742567461030582;
constexpr double kAzab = 0.81650043674686363166;
constexpr double kAzba = 1.82261843856185925133;
constexpr double kT = 1.27246578267089012270;
constexpr double kRhoc = 1.20709121521568721927;
constexpr double kCAzc = 0.69691523038678375519;
constexpr double kSAzc = 0.71715351331143607555;
constexpr double kC45 = 0.70710678118654752469;
constexpr double kS45 = 0.70710678118654752410;
constexpr double kC20 = 0.93969262078590838411;
constexpr double kS20 = -0.34202014332566873287;
constexpr double kR110 = 1.91986217719376253360;
constexpr double kR104 = 1.81514242207410275904;
constexpr double kOneEps = 1.000000001;

// acos of a value that may exceed 1 by rounding; false beyond that.
bool acos_tolerant(double v, double& out) {
  if (std::fabs(v) > 1) {
    if (std::fabs(v) > kOneEps) return false;
    out = v < 0 ? kPi : 0;
    return true;
  }
  out = std::acos(v);
  return true;
}

// cos α of the overlap correction at half the distance to the other cone,
// `half` = (104° − z)/2, given tⁿ(z/2). The book has
// [tanⁿ(z/2) + tanⁿ(half)]/T; PROJ, and so every grid written by GDAL, takes
// the second term of the angle itself, halfⁿ, which moves points near the
// line between the cones by up to 43 km (at 90° W on the equator, 4.2 km).
// Grids are placed as those readers place them, and the inverse is the
// inverse of this same forward.
double overlap_cos(double tn, double half) { return (tn + std::pow(half, kN)) / kT; }

struct BipolarConic {
  static constexpr bool kWrap = true;
  bool no_skew = false;

  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double cphi = std::cos(phi), sphi = std::sin(phi);
    double sdlam = kLamB - lam;
    double cdlam = std::cos(sdlam);
    sdlam = std::sin(sdlam);
    double az = 0, tphi = HUGE_VAL;
    const bool at_pole = std::fabs(std::fabs(phi) - kHalfPi) < 1e-10;
    if (at_pole) {
      az = phi < 0 ? kPi : 0;
    } else {
      tphi = sphi / cphi;
      az = std::atan2(sdlam, kC45 * (tphi - cdlam));
    }
    const bool tag = az > kAzba;
    double z = 0, av = 0, y = 0;
    if (tag) {
      sdlam = lam + kR110;
      cdlam = std::cos(sdlam);
      sdlam = std::sin(sdlam);
      if (!acos_tolerant(kS20 * sphi + kC20 * cphi * cdlam, z)) return off_map();
      if (!at_pole) az = std::atan2(sdlam, kC20 * tphi - kS20 * cdlam);
      av = kAzab;
      y = kRhoc;
    } else {
      if (!acos_tolerant(kS45 * (sphi + cphi * cdlam), z)) return off_map();
      av = kAzba;
      y = -kRhoc;
    }
    const double t = std::pow(std::tan(0.5 * z), kN);
    double r = kF * t;
    const double half = 0.5 * (kR104 - z);
    if (half < 0) return off_map();
    double al = 0;
    if (!acos_tolerant(overlap_cos(t, half), al)) return off_map();
    const double u = kN * (av - az);
    if (std::fabs(u) < al) r /= std::cos(al + (tag ? u : -u));
    double x = r * std::sin(u);
    y += (tag ? -r : r) * std::cos(u);
    if (no_skew) {
      const double x0 = x;
      x = -x * kCAzc - y * kSAzc;
      y = -y * kCAzc + x0 * kSAzc;
    }
    if (!std::isfinite(x) || !std::isfinite(y)) return off_map();
    return XY{x, y};
  }

  ProjResult<XY> inv(double x, double y) const {
    if (no_skew) {
      const double x0 = x;
      x = -x * kCAzc + y * kSAzc;
      y = -y * kCAzc - x0 * kSAzc;
    }
    const bool neg = x < 0;
    double s = 0, c = 0, av = 0;
    if (neg) {
      y = kRhoc - y;
      s = kS20;
      c = kC20;
      av = kAzab;
    } else {
      y += kRhoc;
      s = kS45;
      c = kC45;
      av = kAzba;
    }
    const double rp = std::hypot(x, y);
    double r = rp, rl = rp;
    double az = std::atan2(x, y);
    const double faz = std::fabs(az);
    double z = 0;
    bool converged = false;
    for (int i = 0; i < 30 && !converged; ++i) {
      z = 2 * std::atan(std::pow(r / kF, 1 / kN));
      // Beyond the other cone's reach (z > 104°) there is no overlap to
      // correct, as in the forward.
      const double half = 0.5 * (kR104 - z);
      double al = 0;
      if (half >= 0 && acos_tolerant(overlap_cos(std::pow(std::tan(0.5 * z), kN), half), al) && faz < al) {
        r = rp * std::cos(al + (neg ? az : -az));
      }
      converged = std::fabs(rl - r) < 1e-14;
      rl = r;
    }
    if (!converged || !std::isfinite(z)) return kxbase::Err(ProjectionError::convergence_failure(30));
    az = av - az / kN;
    const double phi = asin_clamped(s * std::cos(z) + c * std::sin(z) * std::cos(az));
    double lam = std::atan2(std::sin(az), c / std::tan(z) - s * std::cos(az));
    lam = neg ? lam - kR110 : kLamB - lam;
    return XY{lam, phi};
  }

  static ProjResult<XY> off_map() {
    return kxbase::Err(ProjectionError::out_of_bounds("point outside the bipolar oblique conic map"));
  }
};

}  // namespace

ProjResult<ImplPtr> make_bipolar_conic(const ProjectionParams& p) {
  BipolarConic model;
  model.no_skew = p.kind.flag;
  return make_world<BipolarConic>(p, model);
}

}  // namespace kxprojection::projections
