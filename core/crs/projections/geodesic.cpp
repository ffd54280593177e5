#include "core/crs/projections/geodesic.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace gorvex::crs::geodesic {

namespace {

struct Series {
  double a, b;
};

Series ab(double cos2_alpha, double b_axis) {
  double u2 = cos2_alpha * (1.0 - b_axis * b_axis) / (b_axis * b_axis);
  double a = 1.0 + u2 / 16384.0 * (4096.0 + u2 * (-768.0 + u2 * (320.0 - 175.0 * u2)));
  double b = u2 / 1024.0 * (256.0 + u2 * (-128.0 + u2 * (74.0 - 47.0 * u2)));
  return {a, b};
}

double delta_sigma(double b, double sin_s, double cos_s, double cos2sm) {
  double c2 = cos2sm * cos2sm;
  return b * sin_s *
         (cos2sm + b / 4.0 * (cos_s * (2.0 * c2 - 1.0) - b / 6.0 * cos2sm * (4.0 * sin_s * sin_s - 3.0) * (4.0 * c2 - 3.0)));
}

double c_of(double f, double cos2_alpha) { return f / 16.0 * cos2_alpha * (4.0 + f * (4.0 - 3.0 * cos2_alpha)); }

}  // namespace

Direct direct(double es, double phi1, double alpha1, double s) {
  const double f = 1.0 - std::sqrt(1.0 - es);
  const double b = 1.0 - f;
  double tan_u1 = b * std::tan(phi1);
  double cos_u1 = 1.0 / std::sqrt(1.0 + tan_u1 * tan_u1);
  double sin_u1 = tan_u1 * cos_u1;
  double sin_a1 = std::sin(alpha1), cos_a1 = std::cos(alpha1);
  double sigma1 = std::atan2(tan_u1, cos_a1);
  double sin_alpha = cos_u1 * sin_a1;
  double cos2_alpha = 1.0 - sin_alpha * sin_alpha;
  Series sr = ab(cos2_alpha, b);
  double base = s / (b * sr.a);
  double sigma = base, sigma_next = base;
  for (int i = 0; i < 201; ++i) {
    double cos2sm = std::cos(2.0 * sigma1 + sigma);
    sigma_next = base + delta_sigma(sr.b, std::sin(sigma), std::cos(sigma), cos2sm);
    if (std::fabs(sigma_next - sigma) < 1e-14) break;
    sigma = sigma_next;
  }
  sigma = sigma_next;
  double sin_s = std::sin(sigma), cos_s = std::cos(sigma);
  double cos2sm = std::cos(2.0 * sigma1 + sigma);
  double tmp = sin_u1 * sin_s - cos_u1 * cos_s * cos_a1;
  double phi2 = std::atan2(sin_u1 * cos_s + cos_u1 * sin_s * cos_a1, b * std::sqrt(sin_alpha * sin_alpha + tmp * tmp));
  double lam = std::atan2(sin_s * sin_a1, cos_u1 * cos_s - sin_u1 * sin_s * cos_a1);
  double c = c_of(f, cos2_alpha);
  double dlam = lam - (1.0 - c) * f * sin_alpha *
                          (sigma + c * sin_s * (cos2sm + c * cos_s * (2.0 * cos2sm * cos2sm - 1.0)));
  return {dlam, phi2};
}

namespace {

constexpr double kPi = 3.14159265358979323846;

double wrap_pi(double a) { return std::remainder(a, 2.0 * kPi); }

// The direct problem's miss of the target (longitude difference wrapped, then
// latitude), radians.
struct Miss {
  double dlam, dphi;
};

Miss miss_of(double es, double phi1, double alpha1, double s, double phi2, double l) {
  const Direct d = direct(es, phi1, alpha1, s);
  return {wrap_pi(d.dlam - l), d.phi2 - phi2};
}

// Newton's method on (azimuth, distance) over the direct problem, from one
// start; the solution when the miss falls below 1e-13 rad.
std::optional<Inverse> solve_by_direct(double es, double phi1, double phi2, double l, double alpha, double s) {
  Miss m = miss_of(es, phi1, alpha, s, phi2, l);
  for (int i = 0; i < 60; ++i) {
    if (std::fabs(m.dlam) < 1e-13 && std::fabs(m.dphi) < 1e-13) return Inverse{s, alpha};
    const double ha = 1e-7, hs = 1e-7;
    const Miss ma = miss_of(es, phi1, alpha + ha, s, phi2, l);
    const Miss ms = miss_of(es, phi1, alpha, s + hs, phi2, l);
    const double j11 = wrap_pi(ma.dlam - m.dlam) / ha, j21 = (ma.dphi - m.dphi) / ha;
    const double j12 = wrap_pi(ms.dlam - m.dlam) / hs, j22 = (ms.dphi - m.dphi) / hs;
    const double det = j11 * j22 - j12 * j21;
    if (!(std::fabs(det) > 0) || !std::isfinite(det)) return std::nullopt;
    double da = -(j22 * m.dlam - j12 * m.dphi) / det;
    double ds = -(-j21 * m.dlam + j11 * m.dphi) / det;
    // Steps are damped until the miss shrinks: close to the antipode the
    // map from (azimuth, distance) to points folds.
    const double before = std::hypot(m.dlam, m.dphi);
    bool improved = false;
    for (int k = 0; k < 30; ++k) {
      const double s_next = s + ds;
      if (s_next > 0) {
        const Miss next = miss_of(es, phi1, alpha + da, s_next, phi2, l);
        if (std::hypot(next.dlam, next.dphi) < before) {
          alpha += da;
          s = s_next;
          m = next;
          improved = true;
          break;
        }
      }
      da /= 2;
      ds /= 2;
    }
    if (!improved) return std::nullopt;
  }
  return std::nullopt;
}

// How far north a geodesic sets out, in the frame where the start lies on
// or south of the equator and the target east of it: the cosine of the
// azimuth there, which the tie-break below minimises.
double northing_in_canonical_frame(double alpha, double phi1, double l) {
  double a = l < 0 ? -alpha : alpha;
  if (phi1 >= 0) a = kPi - a;  // a start on the equator counts as north of it
  return std::cos(a);
}

// The shortest geodesic where Vincenty's iteration fails (nearly antipodal
// points): the direct problem is solved for the target
// from starts spread over every azimuth, and the shortest solution found is
// taken. Symmetric pairs of equal length (a target on the equator seen from
// the equator, an exact antipode) are told apart as GeographicLib does: in
// the frame with the start south of the equator and the target to the east,
// the one setting out furthest south.
std::optional<Inverse> inverse_by_direct(double es, double phi1, double phi2, double l) {
  const double b = std::sqrt(1.0 - es);
  std::vector<Inverse> found;
  for (int k = 0; k < 72; ++k) {
    const double alpha = -kPi + (k + 0.5) * (2.0 * kPi / 72.0);
    if (auto one = solve_by_direct(es, phi1, phi2, l, alpha, b * (kPi - 0.01))) found.push_back(*one);
  }
  // The meridians through either pole, which the spread starts may miss by
  // a hair at an exact antipode.
  for (const double alpha : {0.0, kPi})
    if (auto one = solve_by_direct(es, phi1, phi2, l, alpha, b * kPi)) found.push_back(*one);
  if (found.empty()) return std::nullopt;
  double shortest = found.front().s;
  for (const Inverse& g : found) shortest = std::min(shortest, g.s);
  std::optional<Inverse> best;
  for (const Inverse& g : found) {
    if (g.s > shortest + 1e-10) continue;
    if (!best || northing_in_canonical_frame(g.alpha1, phi1, l) < northing_in_canonical_frame(best->alpha1, phi1, l))
      best = g;
  }
  best->alpha1 = wrap_pi(best->alpha1);
  return best;
}

}  // namespace

std::optional<Inverse> inverse(double es, double phi1, double lam1, double phi2, double lam2) {
  // Where Vincenty's iteration converges its geodesic is the shortest one
  // (to 0.1 mm of GeographicLib's, also near the antipode); within about
  // 0.7° of the antipode it does not, and the direct problem is inverted
  // instead.
  if (auto solved = vincenty_inverse(es, phi1, lam1, phi2, lam2)) return solved;
  return inverse_by_direct(es, phi1, phi2, wrap_pi(lam2 - lam1));
}

std::optional<Inverse> vincenty_inverse(double es, double phi1, double lam1, double phi2, double lam2) {
  const double f = 1.0 - std::sqrt(1.0 - es);
  const double b = 1.0 - f;
  double l = lam2 - lam1;
  double u1 = std::atan(b * std::tan(phi1)), u2 = std::atan(b * std::tan(phi2));
  double sin_u1 = std::sin(u1), cos_u1 = std::cos(u1), sin_u2 = std::sin(u2), cos_u2 = std::cos(u2);
  double lam = l;
  for (int i = 0; i < 200; ++i) {
    double sin_l = std::sin(lam), cos_l = std::cos(lam);
    double t1 = cos_u2 * sin_l, t2 = cos_u1 * sin_u2 - sin_u1 * cos_u2 * cos_l;
    double sin2_s = t1 * t1 + t2 * t2;
    if (sin2_s == 0.0) return Inverse{0.0, 0.0};
    double sin_s = std::sqrt(sin2_s);
    double cos_s = sin_u1 * sin_u2 + cos_u1 * cos_u2 * cos_l;
    double sigma = std::atan2(sin_s, cos_s);
    double sin_alpha = cos_u1 * cos_u2 * sin_l / sin_s;
    double cos2_alpha = 1.0 - sin_alpha * sin_alpha;
    double cos2sm = cos2_alpha == 0.0 ? 0.0 : cos_s - 2.0 * sin_u1 * sin_u2 / cos2_alpha;
    double c = c_of(f, cos2_alpha);
    double lam_next =
        l + (1.0 - c) * f * sin_alpha * (sigma + c * sin_s * (cos2sm + c * cos_s * (2.0 * cos2sm * cos2sm - 1.0)));
    if (std::fabs(lam_next - lam) < 1e-14) {
      Series sr = ab(cos2_alpha, b);
      double s = b * sr.a * (sigma - delta_sigma(sr.b, sin_s, cos_s, cos2sm));
      double alpha1 = std::atan2(cos_u2 * std::sin(lam_next), cos_u1 * sin_u2 - sin_u1 * cos_u2 * std::cos(lam_next));
      return Inverse{s, alpha1};
    }
    lam = lam_next;
  }
  return std::nullopt;
}

}  // namespace gorvex::crs::geodesic
