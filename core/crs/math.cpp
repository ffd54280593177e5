#include "core/crs/math.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "projection_lib/proj_string/datum_resolution.h"

namespace gorvex::crs::math {

Ell Ell::from_es(double a, double es) {
  if (std::fabs(es) < 1e-15) es = 0.0;
  return Ell{a, es, std::sqrt(es), 1.0 - es};
}

Ell Ell::from_rf(double a, double rf) {
  double f = rf == 0.0 ? 0.0 : 1.0 / rf;
  return from_es(a, 2.0 * f - f * f);
}

Ell Ell::from_b(double a, double b) { return from_es(a, 1.0 - (b * b) / (a * a)); }

std::optional<Ell> Ell::named(std::string_view name) {
  const kxprojection::proj_string::ProjEllipsoid* row = kxprojection::proj_string::proj_ellipsoid(name);
  if (!row) return std::nullopt;
  return row->v >= 0.0 ? from_rf(row->a, row->v) : from_b(row->a, -row->v);
}

Ell wgs84() { return Ell{6378137.0, 0.0066943799901413165, 0.08181919084262149, 0.9933056200098587}; }

std::optional<double> unit_to_meter(std::string_view name) { return kxprojection::proj_string::unit_metres(name); }

std::optional<double> prime_meridian(std::string_view name) {
  // Names are matched as written, and all of them are lower case.
  if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return std::nullopt;
  return kxprojection::proj_string::named_meridian(name);
}

double sinhpsi2tanphi(double taup, double e) {
  constexpr int kMaxIterations = 5;
  const double e2m = 1.0 - e * e;
  auto atanh_ = [](double x) { return 0.5 * std::log1p(2.0 * x / (1.0 - x)); };
  double tau = std::fabs(taup) > 70.0 ? taup * std::exp(e * atanh_(e)) : taup / e2m;
  if (std::fabs(tau) >= 134217728.0) return tau;  // 2^27: tau is already exact enough
  const double stol = 1.4901161193847657e-9 * std::max(1.0, std::fabs(taup));
  for (int i = 0; i < kMaxIterations; ++i) {
    double tau1 = std::sqrt(1.0 + tau * tau);
    double sig = std::sinh(e * atanh_(e * tau / tau1));
    double taupa = std::sqrt(1.0 + sig * sig) * tau - sig * tau1;
    double dtau = (taup - taupa) * (1.0 + e2m * tau * tau) / (e2m * tau1 * std::sqrt(1.0 + taupa * taupa));
    tau += dtau;
    if (std::fabs(dtau) < stol) break;
  }
  return tau;
}

}  // namespace gorvex::crs::math
