#include "core/crs/math.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "projection_lib/proj_string/datum_resolution.h"

namespace gorvex::crs::math {

namespace {

// (name, a, v): v >= 0 is the inverse flattening (0 for a sphere), v < 0 is
// minus the semi-minor axis. The names are those PROJ strings use after +ellps=.
struct NamedEllipsoid {
  std::string_view name;
  double a;
  double v;
};

constexpr NamedEllipsoid kEllipsoids[] = {
    {"MERIT", 6378137.0, 298.257},
    {"SGS85", 6378136.0, 298.257},
    {"GRS80", 6378137.0, 298.257222101},
    {"IAU76", 6378140.0, 298.257},
    {"airy", 6377563.396, -6356256.91},
    {"APL4.9", 6378137.0, 298.25},
    {"NWL9D", 6378145.0, 298.25},
    {"mod_airy", 6377340.189, -6356034.446},
    {"andrae", 6377104.43, 300.0},
    {"danish", 6377019.2563, 300.0},
    {"aust_SA", 6378160.0, 298.25},
    {"GRS67", 6378160.0, 298.247167427},
    {"GSK2011", 6378136.5, 298.2564151},
    {"bessel", 6377397.155, 299.1528128},
    {"bess_nam", 6377483.865, 299.1528128},
    {"clrk66", 6378206.4, -6356583.8},
    {"clrk80", 6378249.145, 293.4663},
    {"clrk80ign", 6378249.2, 293.4660212936269},
    {"CPM", 6375738.7, 334.29},
    {"delmbr", 6376428.0, 311.5},
    {"engelis", 6378136.05, 298.2566},
    {"evrst30", 6377276.345, 300.8017},
    {"evrst48", 6377304.063, 300.8017},
    {"evrst56", 6377301.243, 300.8017},
    {"evrst69", 6377295.664, 300.8017},
    {"evrstSS", 6377298.556, 300.8017},
    {"fschr60", 6378166.0, 298.3},
    {"fschr60m", 6378155.0, 298.3},
    {"fschr68", 6378150.0, 298.3},
    {"helmert", 6378200.0, 298.3},
    {"hough", 6378270.0, 297.0},
    {"intl", 6378388.0, 297.0},
    {"krass", 6378245.0, 298.3},
    {"kaula", 6378163.0, 298.24},
    {"lerch", 6378139.0, 298.257},
    {"mprts", 6397300.0, 191.0},
    {"new_intl", 6378157.5, -6356772.2},
    {"plessis", 6376523.0, -6355863.0},
    {"PZ90", 6378136.0, 298.25784},
    {"SEasia", 6378155.0, -6356773.3205},
    {"walbeck", 6376896.0, -6355834.8467},
    {"WGS60", 6378165.0, 298.3},
    {"WGS66", 6378145.0, 298.25},
    {"WGS72", 6378135.0, 298.26},
    {"WGS84", 6378137.0, 298.257223563},
    {"sphere", 6370997.0, 0.0},
};
static_assert(std::size(kEllipsoids) == 46);

}  // namespace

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
  for (const auto& row : kEllipsoids)
    if (row.name == name) return row.v >= 0.0 ? from_rf(row.a, row.v) : from_b(row.a, -row.v);
  return std::nullopt;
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
