#include "core/crs/projections/geodesic.h"

#include <cmath>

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

std::optional<Inverse> inverse(double es, double phi1, double lam1, double phi2, double lam2) {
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
